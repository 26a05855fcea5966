#pragma once
// Runs a conversion of CAuEncode on a worker thread and shows its progress on standard
// error until it ends (shared by the commands that encode). The worker's end wakes the
// wait at once; the progress is looked at every 100 ms meanwhile.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/sleep.h"
#include "sorvanel/auencode.h"

namespace cli {

inline bool RunWithProgress(CAuEncode& encoder, const char* what, const std::function<bool()>& conversion) {
  constexpr unsigned long kPollMs = 100;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool result = false;
  std::thread worker([&] {
    const bool converted = conversion();
    std::lock_guard<std::mutex> lock(mutex);
    result = converted;
    done = true;
    ended.notify_all();
  });
  int shown = -1;
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (!ended.wait_for(lock, platform::Scaled(kPollMs), [&] { return done; })) {
      const int progress = std::min(encoder.GetEncodeProgress(), 100);
      if (progress != shown && progress >= 0) {
        std::fprintf(stderr, "\r%s: %3d%%", what, progress);
        shown = progress;
      }
    }
  }
  worker.join();
  if (shown >= 0 || result) std::fprintf(stderr, "\r%s: %s\n", what, result ? "done" : "failed");
  return result;
}

}  // namespace cli
