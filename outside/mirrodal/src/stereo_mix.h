#pragma once
// Any channel count to stereo: mono is duplicated, stereo passes unchanged, more channels are
// mixed down by speaker position (centre and surrounds at -3 dB, LFE left out), scaled so
// that the mix cannot clip.
#include <cstddef>
#include <vector>

#include "audio_source.h"

namespace mirrodal {

class StereoMix {
 public:
  StereoMix(int channels, const std::vector<Speaker>& layout);

  // True when the mix only copies samples (one or two channels).
  bool IsCopy() const { return channels_ <= 2; }

  // `in` holds frames x channels samples, `out` receives frames x 2.
  void Mix(const float* in, float* out, size_t frames) const;

 private:
  int channels_;
  std::vector<float> toLeft_;
  std::vector<float> toRight_;
};

}  // namespace mirrodal
