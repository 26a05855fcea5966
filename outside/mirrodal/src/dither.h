#pragma once
// Float samples (full scale 1.0) to 16-bit: rounded exactly when the source has no more than
// 16 bits, otherwise with TPDF dither (two uniform values, +-1 LSB peak). The noise comes from
// a fixed seed, so decoding the same file twice gives the same bytes.
#include <cstddef>
#include <cstdint>

namespace mirrodal {

class Quantizer {
 public:
  explicit Quantizer(bool dither) : dither_(dither) {}

  void Convert(const float* in, int16_t* out, size_t samples);

 private:
  float NextUniform();

  bool dither_;
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace mirrodal
