#pragma once
// A decoded audio file as the decoder reads it: native rate and channels, an exact length in
// sample frames, and interleaved float samples (full scale = 1.0) read forward in blocks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mirrodal {

// Where a channel is heard, as far as mixing down to stereo cares.
enum class Speaker {
  kLeft,
  kRight,
  kCenter,
  kSurroundLeft,
  kSurroundRight,
  kLowFrequency,
  kUnknown,
};

class AudioSource {
 public:
  virtual ~AudioSource() = default;

  virtual long Rate() const = 0;
  virtual int Channels() const = 0;
  // Exact length in sample frames at the native rate.
  virtual uint64_t Frames() const = 0;
  // True when every sample is an integer of 16 bits or fewer, so a float sample times 32768
  // is an exact 16-bit value and nothing is lost without dither.
  virtual bool IsExact16Bit() const = 0;
  // Speaker of each channel; empty when the file does not say (mixing then assumes the
  // WAVE order: front left, front right, centre, LFE, back left, back right, ...).
  virtual std::vector<Speaker> Layout() const { return {}; }

  // Reads up to `frames` frames into `out` (frames x Channels floats); answers the frames
  // read, 0 at the end of the stream or after a decoding failure.
  virtual size_t Read(float* out, size_t frames) = 0;
};

// Files libsndfile reads (WAV of every layout, FLAC, Ogg, AIFF...), except MPEG streams.
// Answers nullptr with a reason in `error` when it is not such a file.
std::unique_ptr<AudioSource> OpenSndfileSource(const std::string& path, std::string& error);

// MPEG audio through libmpg123, gapless: the encoder delay and padding named by a LAME/Xing
// header are cut away, so the length is that of the audio that was encoded.
std::unique_ptr<AudioSource> OpenMpegSource(const std::string& path, std::string& error);

}  // namespace mirrodal
