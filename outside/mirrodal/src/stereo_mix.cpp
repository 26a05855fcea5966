#include "stereo_mix.h"

#include <algorithm>
#include <cmath>

namespace mirrodal {
namespace {

constexpr float kMinus3dB = 0.70710678f;

// WAVE channel order, used when a file names no speakers.
Speaker WaveOrderSpeaker(int index) {
  using S = Speaker;
  static const S kOrder[] = {
      S::kLeft,         S::kRight,         S::kCenter,        S::kLowFrequency, S::kSurroundLeft,
      S::kSurroundRight, S::kLeft,         S::kRight,         S::kCenter,       S::kSurroundLeft,
      S::kSurroundRight, S::kCenter,       S::kLeft,          S::kCenter,       S::kRight,
      S::kSurroundLeft,  S::kCenter,       S::kSurroundRight,
  };
  return index < int(std::size(kOrder)) ? kOrder[index] : S::kUnknown;
}

void Weights(Speaker speaker, float& left, float& right) {
  switch (speaker) {
    case Speaker::kLeft: left = 1.0f; right = 0.0f; break;
    case Speaker::kRight: left = 0.0f; right = 1.0f; break;
    case Speaker::kSurroundLeft: left = kMinus3dB; right = 0.0f; break;
    case Speaker::kSurroundRight: left = 0.0f; right = kMinus3dB; break;
    case Speaker::kLowFrequency: left = 0.0f; right = 0.0f; break;
    case Speaker::kCenter:
    case Speaker::kUnknown: left = kMinus3dB; right = kMinus3dB; break;
  }
}

}  // namespace

StereoMix::StereoMix(int channels, const std::vector<Speaker>& layout) : channels_(channels) {
  if (IsCopy()) return;
  const bool named = layout.size() == size_t(channels);
  toLeft_.resize(size_t(channels));
  toRight_.resize(size_t(channels));
  float sumLeft = 0.0f, sumRight = 0.0f;
  for (int c = 0; c < channels; ++c) {
    Weights(named ? layout[size_t(c)] : WaveOrderSpeaker(c), toLeft_[size_t(c)], toRight_[size_t(c)]);
    sumLeft += toLeft_[size_t(c)];
    sumRight += toRight_[size_t(c)];
  }
  if (sumLeft == 0.0f || sumRight == 0.0f) {
    // Nothing reaches one side (only LFE, say): give every channel to both sides.
    std::fill(toLeft_.begin(), toLeft_.end(), 1.0f);
    std::fill(toRight_.begin(), toRight_.end(), 1.0f);
    sumLeft = sumRight = float(channels);
  }
  const float scale = 1.0f / std::max({sumLeft, sumRight, 1.0f});
  for (int c = 0; c < channels; ++c) {
    toLeft_[size_t(c)] *= scale;
    toRight_[size_t(c)] *= scale;
  }
}

void StereoMix::Mix(const float* in, float* out, size_t frames) const {
  if (channels_ == 2) {
    std::copy(in, in + frames * 2, out);
    return;
  }
  if (channels_ == 1) {
    for (size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
    return;
  }
  const size_t channels = size_t(channels_);
  for (size_t i = 0; i < frames; ++i) {
    const float* frame = in + i * channels;
    float left = 0.0f, right = 0.0f;
    for (size_t c = 0; c < channels; ++c) {
      left += toLeft_[c] * frame[c];
      right += toRight_[c] * frame[c];
    }
    out[2 * i] = left;
    out[2 * i + 1] = right;
  }
}

}  // namespace mirrodal
