#pragma once
// Runs a conversion of CAuEncode on a worker thread and shows its progress on standard
// error until it ends (shared by the encode and rip commands).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "platform/sleep.h"
#include "sorvanel/auencode.h"

namespace cli {

inline bool RunWithProgress(CAuEncode& encoder, const char* what, const std::function<bool()>& conversion) {
  std::atomic<bool> done{false};
  bool result = false;
  std::thread worker([&] {
    result = conversion();
    done = true;
  });
  int shown = -1;
  while (!done) {
    platform::Sleep(100);
    int progress = std::min(encoder.GetEncodeProgress(), 100);
    if (!done && progress != shown && progress >= 0) {
      std::fprintf(stderr, "\r%s: %3d%%", what, progress);
      shown = progress;
    }
  }
  worker.join();
  if (shown >= 0 || result) std::fprintf(stderr, "\r%s: %s\n", what, result ? "done" : "failed");
  return result;
}

}  // namespace cli
