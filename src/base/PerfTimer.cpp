/*
 * Reads the performance counter for PerfTimer: Start and Stop store raw counter ticks, and
 * ElapsedMs divides their difference by the counter frequency to get milliseconds.
 */
#include "base/PerfTimer.h"

#include "win/time.h"

static int64_t CounterNow() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

static double CounterFrequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return (double)frequency.QuadPart;
}

void PerfTimer::Start() {
    start = CounterNow();
    end = 0;
}

void PerfTimer::Stop() {
    end = CounterNow();
}

double PerfTimer::ElapsedMs() const {
    int64_t stop = end != 0 ? end : CounterNow();
    return (double)(stop - start) / CounterFrequency() * 1000.0;
}
