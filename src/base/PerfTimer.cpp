#include "base/PerfTimer.h"

#include <ctime>

// The counter counts nanoseconds.
static int64_t CounterNow() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static constexpr double kCounterFrequency = 1e9;

void PerfTimer::Start() {
    start = CounterNow();
    end = 0;
}

void PerfTimer::Stop() {
    end = CounterNow();
}

double PerfTimer::ElapsedMs() const {
    int64_t stop = end != 0 ? end : CounterNow();
    return (double)(stop - start) / kCounterFrequency * 1000.0;
}
