#pragma once
// Every wait of the system goes through here, so that tests can shrink the waits the
// product keeps (2 s before the writer starts, burn polls, drive-ready polls).
#include <chrono>

namespace platform {

// Sleep for ms milliseconds multiplied by the current time scale.
void Sleep(unsigned long ms);

// Scale applied to every Sleep: 1.0 in the product; tests set a small value.
// The environment variable TORVIK_TIME_SCALE sets the initial value.
void SetTimeScale(double scale);
double GetTimeScale();

// ms scaled as Sleep would scale it (for deadline computations).
std::chrono::microseconds Scaled(unsigned long ms);

}  // namespace platform
