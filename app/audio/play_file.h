#pragma once
// CPlayFile: reads a recorded WAV file block by block for listening, from its first sample on
// (byte 44, after the recorder's header). The file is opened and closed on every read, so the
// recording may still be growing.
#include <cstdint>
#include <string>

class CPlayFile {
 public:
  // Where the sound starts: right after the recorder's 44-byte header. (Starting 22 bytes
  // later, inside the sound, would put every sample half a frame off: noise.)
  static constexpr uint64_t kFirstByte = 44;

  // Remember the path, read its length, start at the first sample; false when it cannot be opened.
  bool Open(const std::string& path);
  // Zero n bytes of buffer, then read up to n bytes from the read position and advance;
  // false when nothing is left or the file cannot be opened.
  bool Read(uint8_t* buffer, size_t n);
  // The read position has reached the length.
  bool AtEnd() const { return position_ >= length_; }
  uint64_t GetLength() const { return length_; }
  uint64_t GetPosition() const { return position_; }

 private:
  std::string path_;
  uint64_t position_ = 0;
  uint64_t length_ = 0;
};
