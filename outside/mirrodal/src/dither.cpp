#include "dither.h"

#include <cmath>

namespace mirrodal {
namespace {
constexpr float kFullScale = 32768.0f;
constexpr float kMax = 32767.0f;
constexpr float kMin = -32768.0f;

int16_t Clip(float value) {
  if (std::isnan(value)) return 0;
  if (value >= kMax) return int16_t(kMax);
  if (value <= kMin) return int16_t(kMin);
  return int16_t(std::lrint(value));
}
}  // namespace

// xorshift64*: plenty for dither noise, cheap enough for every sample.
float Quantizer::NextUniform() {
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  const uint64_t bits = state_ * 0x2545F4914F6CDD1Dull;
  return float(bits >> 40) * (1.0f / 16777216.0f);
}

void Quantizer::Convert(const float* in, int16_t* out, size_t samples) {
  if (!dither_) {
    for (size_t i = 0; i < samples; ++i) out[i] = Clip(in[i] * kFullScale);
    return;
  }
  for (size_t i = 0; i < samples; ++i) {
    const float noise = NextUniform() - NextUniform();
    out[i] = Clip(in[i] * kFullScale + noise);
  }
}

}  // namespace mirrodal
