#include "platform/sleep.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace platform {
namespace {

double InitialScale() {
  if (const char* text = std::getenv("TORVIK_TIME_SCALE")) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end != text && value >= 0.0) return value;
  }
  return 1.0;
}

std::atomic<double>& Scale() {
  static std::atomic<double> scale{InitialScale()};
  return scale;
}

}  // namespace

void SetTimeScale(double scale) { Scale().store(scale < 0.0 ? 0.0 : scale); }
double GetTimeScale() { return Scale().load(); }

std::chrono::microseconds Scaled(unsigned long ms) {
  return std::chrono::microseconds(static_cast<long long>(ms * 1000.0 * GetTimeScale()));
}

void Sleep(unsigned long ms) {
  auto duration = Scaled(ms);
  if (duration.count() > 0) std::this_thread::sleep_for(duration);
  else std::this_thread::yield();
}

}  // namespace platform
