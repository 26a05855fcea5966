#pragma once
// Stereo float sample-rate conversion with libsoxr at its very-high quality setting.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct soxr;

namespace mirrodal {

class Resampler {
 public:
  // Answers nullptr (and a reason) when libsoxr refuses the rates.
  static std::unique_ptr<Resampler> Create(double inRate, double outRate, std::string& error);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Converts `frames` stereo frames, appending what is ready to `out`; answers false on error.
  bool Process(const float* in, size_t frames, std::vector<float>& out);
  // After the last input: appends what the filter still holds.
  bool Drain(std::vector<float>& out);

 private:
  Resampler(soxr* converter, double ratio) : converter_(converter), ratio_(ratio) {}
  bool Run(const float* in, size_t frames, std::vector<float>& out);

  soxr* converter_;
  double ratio_;
};

}  // namespace mirrodal
