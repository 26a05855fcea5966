#include "resampler.h"

#include <soxr.h>

#include <cmath>

namespace mirrodal {
namespace {
constexpr unsigned kStereo = 2;
constexpr size_t kDrainBlock = 4096;
}  // namespace

std::unique_ptr<Resampler> Resampler::Create(double inRate, double outRate, std::string& error) {
  soxr_error_t failure = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  soxr_t converter = soxr_create(inRate, outRate, kStereo, &failure, &io, &quality, nullptr);
  if (!converter || failure) {
    error = failure ? failure : "cannot convert the sample rate";
    if (converter) soxr_delete(converter);
    return nullptr;
  }
  return std::unique_ptr<Resampler>(new Resampler(converter, outRate / inRate));
}

Resampler::~Resampler() { soxr_delete(converter_); }

bool Resampler::Process(const float* in, size_t frames, std::vector<float>& out) {
  return frames == 0 || Run(in, frames, out);
}

bool Resampler::Drain(std::vector<float>& out) { return Run(nullptr, 0, out); }

// One call gives libsoxr room for what the input makes; it keeps what does not fit and
// hands it out on the next turn. With no input (draining) it runs until nothing comes.
bool Resampler::Run(const float* in, size_t frames, std::vector<float>& out) {
  size_t consumed = 0;
  for (;;) {
    const size_t room = in ? size_t(std::ceil(double(frames - consumed) * ratio_)) + 64 : kDrainBlock;
    const size_t start = out.size();
    out.resize(start + room * kStereo);
    size_t used = 0, made = 0;
    soxr_error_t failure = soxr_process(converter_, in ? in + consumed * kStereo : nullptr,
                                        frames - consumed, in ? &used : nullptr,
                                        out.data() + start, room, &made);
    out.resize(start + made * kStereo);
    if (failure) return false;
    // libsoxr always takes input it is given room for; a call that moves nothing would loop.
    if (in && used == 0 && made == 0) return false;
    consumed += used;
    if (in ? consumed >= frames : made == 0) return true;
  }
}

}  // namespace mirrodal
