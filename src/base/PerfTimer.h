// A high-resolution timer for load and render times: a start and an end
// reading of a monotonic counter; end is 0 while the timer runs.
#pragma once

#include <cstdint>

class PerfTimer {
  public:
    // A new timer is running.
    PerfTimer() { Start(); }

    // start = now, end = 0.
    void Start();
    // end = now.
    void Stop();
    // Milliseconds from start to end, or to now while the timer runs.
    double ElapsedMs() const;

    int64_t start = 0;
    int64_t end = 0;
};
