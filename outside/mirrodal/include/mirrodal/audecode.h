#pragma once
// Mirrodal's audio decoder: turns an MP3, WAV, FLAC or Ogg file into CD audio (44,100 Hz,
// 16-bit, stereo PCM, little-endian, left sample first) handed out one 2352-byte sector at a
// time. The file is decoded as it is read, never held whole in memory.
//
// Use: Init(path), GetSectorLength(), then GetData once per sector, DecodeClose. Init closes
// whatever was open before. One object is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <string>

namespace mirrodal {
class CdAudioStream;
}

class CAuDecode {
 public:
  CAuDecode();
  ~CAuDecode();
  CAuDecode(const CAuDecode&) = delete;
  CAuDecode& operator=(const CAuDecode&) = delete;

  // Opens the file and learns its exact decoded length. Answers nothing: a file that cannot
  // be decoded shows as a sector length of 0 (and GetErrorText says why).
  void Init(const std::string& path);

  // The decoded length in 2352-byte CD audio sectors, the last one partly filled with
  // silence; 0 when no file is open or it cannot be decoded.
  uint32_t GetSectorLength() const;

  // Fills the next `length` bytes of the CD audio stream (normally one 2352-byte sector);
  // after the end of the audio the bytes are silence. Answers 0 when the bytes come from an
  // open file (or are the silence after its end), non-zero when nothing decodable is open or
  // the arguments are unusable (the destination is then zero-filled where possible), and
  // non-zero for every sector from the one where decoding failed or the file ended before
  // its measured length (silence in their place; GetErrorText says why).
  uint32_t GetData(uint8_t* destination, int length);

  // Closes the file; safe to call at any time, also twice.
  void DecodeClose();

  // The exact decoded length in stereo sample frames at 44,100 Hz (0 as GetSectorLength).
  uint64_t GetFrameLength() const;

  // Why the last Init could not decode the file, or why GetData failed; empty otherwise.
  const std::string& GetErrorText() const;

 private:
  std::unique_ptr<mirrodal::CdAudioStream> stream_;
  std::string errorText_;
};
