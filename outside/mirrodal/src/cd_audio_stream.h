#pragma once
// One audio file as a stream of CD audio bytes: decode, mix to stereo, convert to 44,100 Hz,
// quantise to 16 bits, little-endian. Exactly Frames() frames come out, then silence: a
// decoder that stops early is padded (and the stream reports it as failed), one that gives
// more is cut.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_source.h"
#include "dither.h"
#include "resampler.h"
#include "stereo_mix.h"

namespace mirrodal {

class CdAudioStream {
 public:
  // Answers nullptr with a reason when the file cannot be decoded.
  static std::unique_ptr<CdAudioStream> Open(const std::string& path, std::string& error);

  // Length in 44,100 Hz stereo frames.
  uint64_t Frames() const { return frames_; }

  // The next `bytes` bytes of the stream; zeros after its end. False when the bytes are not
  // all the file's audio: the decoder failed or the file ended before its measured length
  // (the rest is silence, and Failure says why).
  bool Read(uint8_t* destination, size_t bytes);
  const std::string& Failure() const { return failure_; }

 private:
  CdAudioStream(std::unique_ptr<AudioSource> source, std::unique_ptr<Resampler> resampler,
                uint64_t frames);
  bool Refill();
  const float* Convert(size_t nativeFrames, size_t& stereoFrames);
  void Emit(const float* stereo, size_t stereoFrames);

  std::unique_ptr<AudioSource> source_;
  StereoMix mix_;
  std::unique_ptr<Resampler> resampler_;
  Quantizer quantizer_;
  uint64_t frames_;
  uint64_t produced_ = 0;
  bool sourceEnded_ = false;
  uint64_t nativeRead_ = 0;  // frames the source has given
  std::string failure_;
  bool exhausted_ = false;
  std::vector<float> native_;
  std::vector<float> stereo_;
  std::vector<float> converted_;
  std::vector<int16_t> samples_;
  std::vector<uint8_t> pending_;
  size_t pendingOffset_ = 0;
};

}  // namespace mirrodal
