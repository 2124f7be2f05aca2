/*
 * Checks conversions between calendar times and 64-bit tick counts, the local-time conversions
 * driven by the TZ variable, CompareFileTime, and the clocks. St builds a calendar time with the
 * day of the week left at zero. ToTicks and FromTicks convert through 100-nanosecond ticks counted
 * from 1601-01-01 and fail the test if a conversion fails. Show formats a time for messages and
 * comparisons and leaves out the day of the week, which is checked separately. ScopedTimeZone sets
 * TZ and calls tzset so the local-time functions pick up the rules, and puts the old value back
 * afterwards.
 */
#include "win/time.h"

#include "win/kernel.h"
#include "win/thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    // Zero-initialisation leaves wDayOfWeek at 0 in every time built here.
    SYSTEMTIME st = {};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    return st;
}

// Comparing Show strings compares every field except the day of the week.
std::string Show(const SYSTEMTIME& st) {
    char buf[64];
    snprintf(buf, sizeof(buf), "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
             st.wSecond, st.wMilliseconds);
    return buf;
}

ULONGLONG ToTicks(const SYSTEMTIME& st) {
    FILETIME ft = {};
    // The time is added to the failure message. On failure ft stays zero, so the result is 0.
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft)) << Show(st);
    return FileTimeToU64(ft);
}

SYSTEMTIME FromTicks(ULONGLONG v) {
    FILETIME ft = FileTimeFromU64(v);
    SYSTEMTIME st = {};
    EXPECT_TRUE(FileTimeToSystemTime(&ft, &st));
    return st;
}

// Sets TZ for the lifetime of the object.
class ScopedTimeZone {
  public:
    // Remembers whether TZ was set and to what. tzset makes the C library read the new TZ.
    explicit ScopedTimeZone(const char* tz) {
        const char* old = getenv("TZ");
        hadOld = old != nullptr;
        if (old) {
            oldValue = old;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (hadOld) {
            setenv("TZ", oldValue.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    // Tells an unset TZ apart from an empty one, so the destructor restores exactly the state it
    // found.
    bool hadOld;
    std::string oldValue;
};

// Central Europe, with the rules written out so that no zone data is needed:
// UTC+1, summer time UTC+2 from the last Sunday of March 02:00 to the last
// Sunday of October 03:00.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

}  // namespace

TEST(KernelTime, KnownDatesConvertBothWays) {
    struct Case {
        SYSTEMTIME st;
        ULONGLONG ticks;
        WORD dayOfWeek;
    };
    // Ticks are 100 ns units since 1601-01-01 in the proleptic Gregorian calendar, so 1752 has no
    // calendar gap. For example, 1970-01-01 is 11644473600 s, which is 116444736000000000 ticks.
    // Day of week 0 is Sunday, so 1601-01-01 is 1, a Monday. 30827 is the last year accepted.
    const Case cases[] = {
        {St(1601, 1, 1), 0, 1},
        {St(1752, 9, 14), 47872512000000000ULL, 4},
        {St(1900, 2, 28, 23, 59, 59, 999), 94405823999990000ULL, 3},
        {St(1900, 3, 1), 94405824000000000ULL, 4},  // 1900 has no leap day
        {St(1970, 1, 1), 116444736000000000ULL, 4},
        {St(2000, 1, 1), 125911584000000000ULL, 6},
        {St(2000, 2, 29, 12, 34, 56, 789), 125963012967890000ULL, 2},  // 2000 has one
        {St(2024, 2, 29, 23, 59, 59, 999), 133537247999990000ULL, 4},
        {St(2100, 3, 1, 0, 0, 0, 1), 157520160000010000ULL, 1},
        {St(9999, 12, 31, 23, 59, 59, 999), 2650467743999990000ULL, 5},
        {St(30827, 12, 31, 23, 59, 59, 999), 9223149887999990000ULL, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.st));
        EXPECT_EQ(ToTicks(c.st), c.ticks);
        SYSTEMTIME back = FromTicks(c.ticks);
        EXPECT_EQ(Show(back), Show(c.st));
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek);
    }
}

// Every day from 1601 to 2401 at an odd time of day: the conversions are
// inverse to each other, days follow each other and weekdays cycle.
TEST(KernelTime, RoundTripsEveryDay) {
    // One day is 86400 s times 10^7 ticks.
    const ULONGLONG day = 864000000000ULL;
    // The time of day is 13:07:09.123 in ticks: 13 hours, 7 minutes, 9 seconds and 123
    // milliseconds.
    const ULONGLONG timeOfDay = 13 * 36000000000ULL + 7 * 600000000ULL + 9 * 10000000ULL + 123 * 10000ULL;
    SYSTEMTIME prev = FromTicks(timeOfDay);
    for (ULONGLONG v = timeOfDay + day; v < ToTicks(St(2401, 1, 1)); v += day) {
        SYSTEMTIME st = FromTicks(v);
        ASSERT_EQ(ToTicks(st), v) << Show(st);
        // The day of the week must move on by exactly one, wrapping from 6 back to 0.
        ASSERT_EQ(st.wDayOfWeek, (prev.wDayOfWeek + 1) % 7) << Show(st);
        // The date is either the next day in the same month, or the 1st of the next month or of
        // January of the next year.
        bool nextDay = st.wDay == prev.wDay + 1 && st.wMonth == prev.wMonth && st.wYear == prev.wYear;
        bool nextMonth =
            st.wDay == 1 && (st.wMonth == prev.wMonth + 1 || (st.wMonth == 1 && st.wYear == prev.wYear + 1));
        ASSERT_TRUE(nextDay || nextMonth) << Show(prev) << " -> " << Show(st);
        ASSERT_EQ(st.wHour, 13);
        ASSERT_EQ(st.wMilliseconds, 123);
        prev = st;
    }
}

TEST(KernelTime, LargestFileTime) {
    // 2^63-1 ticks is the largest value accepted.
    SYSTEMTIME st = FromTicks(0x7FFFFFFFFFFFFFFFULL);
    EXPECT_EQ(Show(st), "30828-09-14 02:48:05.477");

    // A value with the top bit set is refused with ERROR_INVALID_PARAMETER.
    FILETIME topBit = FileTimeFromU64(0x8000000000000000ULL);
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&topBit, &st));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(KernelTime, RejectsInvalidSystemTimes) {
    // Covers years outside 1601 to 30827, month 0 and 13, day 0 and 32, April 31, February 29 in
    // 2023 and in 1900 (a century year not divisible by 400), February 30 even in leap 2000, hour
    // 24, minute 60, second 60 and millisecond 1000. Both time-zone conversions must refuse the
    // same inputs.
    const SYSTEMTIME cases[] = {
        St(1600, 12, 31),         St(30828, 1, 1),
        St(2024, 0, 1),           St(2024, 13, 1),
        St(2024, 1, 0),           St(2024, 1, 32),
        St(2024, 4, 31),          St(2023, 2, 29),
        St(1900, 2, 29),          St(2000, 2, 30),
        St(2024, 1, 1, 24),       St(2024, 1, 1, 0, 60),
        St(2024, 1, 1, 0, 0, 60), St(2024, 1, 1, 0, 0, 0, 1000),
    };
    for (const SYSTEMTIME& st : cases) {
        SCOPED_TRACE(Show(st));
        FILETIME ft = {1, 2};
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
        SYSTEMTIME out;
        EXPECT_FALSE(TzSpecificLocalTimeToSystemTime(nullptr, &st, &out));
        EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &st, &out));
    }
    // The day of the week is output only.
    SYSTEMTIME st = St(2000, 1, 1);
    st.wDayOfWeek = 3;
    // A wrong wDayOfWeek on input has no effect on the result.
    EXPECT_EQ(ToTicks(st), 125911584000000000ULL);
}

TEST(KernelTime, CompareFileTimeIsUnsigned64Bit) {
    struct Case {
        ULONGLONG a, b;
        LONG expected;
    };
    // The two halves combine into one unsigned 64-bit value. 0x100000000 has high part 1 and beats
    // 0xFFFFFFFF despite its smaller low part. 0x8000000000000000 beats 0x7FFFFFFFFFFFFFFF, the
    // opposite of what a signed comparison would give. Swapping the arguments must negate the
    // result.
    const Case cases[] = {
        {0, 0, 0},
        {0, 1, -1},
        {0x100000000ULL, 0xFFFFFFFFULL, 1},  // the high part decides
        {0x1FFFFFFFFULL, 0x200000000ULL, -1},
        {0x8000000000000000ULL, 0x7FFFFFFFFFFFFFFFULL, 1},
        {125911584000000000ULL, 125911584000000000ULL, 0},
    };
    for (const Case& c : cases) {
        FILETIME a = FileTimeFromU64(c.a), b = FileTimeFromU64(c.b);
        EXPECT_EQ(CompareFileTime(&a, &b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(CompareFileTime(&b, &a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(KernelTime, CurrentTimeAgreesWithTheSystemClock) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    time_t now = time(nullptr);
    // Dividing the ticks by 10^7 gives seconds since 1601. Subtracting kFileTimeUnixEpochSeconds
    // turns them into Unix seconds, which may differ from time() by at most 5 s.
    int64_t seconds = (int64_t)(FileTimeToU64(ft) / 10000000ULL) - kFileTimeUnixEpochSeconds;
    EXPECT_LE(std::llabs(seconds - (int64_t)now), 5);

    SYSTEMTIME st;
    GetSystemTime(&st);
    seconds = (int64_t)(ToTicks(st) / 10000000ULL) - kFileTimeUnixEpochSeconds;
    EXPECT_LE(std::llabs(seconds - (int64_t)now), 5);
}

TEST(KernelTime, LocalTimeFollowsTheZoneOfEachDate) {
    ScopedTimeZone tz(kCentralEurope);
    struct Case {
        SYSTEMTIME utc;
        SYSTEMTIME local;
    };
    // The offset is +1 in January and +2 in July. On 2024-03-31 the local clock jumps at 01:00 UTC
    // from 02:00 to 03:00. On 2024-10-27, 00:30 UTC and 01:30 UTC both show 02:30 local time,
    // first as summer time and then as winter time.
    const Case cases[] = {
        {St(2024, 1, 15, 12, 0, 0, 250), St(2024, 1, 15, 13, 0, 0, 250)},
        {St(2024, 7, 15, 12, 0), St(2024, 7, 15, 14, 0)},
        {St(2024, 12, 31, 23, 30), St(2025, 1, 1, 0, 30)},   // across the year
        {St(2024, 3, 31, 0, 59), St(2024, 3, 31, 1, 59)},    // the minute before summer time
        {St(2024, 3, 31, 1, 0), St(2024, 3, 31, 3, 0)},      // its first minute
        {St(2024, 10, 27, 0, 30), St(2024, 10, 27, 2, 30)},  // 02:30 the first time
        {St(2024, 10, 27, 1, 30), St(2024, 10, 27, 2, 30)},  // and the second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.utc));
        SYSTEMTIME local;
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local));
        EXPECT_EQ(Show(local), Show(c.local));

        FILETIME utcFt, localFt;
        SystemTimeToFileTime(&c.utc, &utcFt);
        // FileTimeToLocalFileTime must also use each date's own offset.
        ASSERT_TRUE(FileTimeToLocalFileTime(&utcFt, &localFt));
        EXPECT_EQ(FileTimeToU64(localFt), ToTicks(c.local));
    }
}

TEST(KernelTime, LocalToUtcPicksOneAnswerAroundClockChanges) {
    ScopedTimeZone tz(kCentralEurope);
    struct Case {
        const char* name;
        SYSTEMTIME local;
        SYSTEMTIME utc;
    };
    // The repeated 02:30 in October is read as summer time (00:30 UTC), and 03:00 afterwards is
    // winter time (02:00 UTC). The March 02:30 never occurs; it is read with the winter offset,
    // giving 01:30 UTC, which the local clock shows as 03:30.
    const Case cases[] = {
        {"winter", St(2024, 1, 15, 13, 0, 0, 999), St(2024, 1, 15, 12, 0, 0, 999)},
        {"summer", St(2024, 7, 15, 14, 0), St(2024, 7, 15, 12, 0)},
        {"twice: the first (summer time)", St(2024, 10, 27, 2, 30), St(2024, 10, 27, 0, 30)},
        {"after the repeat", St(2024, 10, 27, 3, 0), St(2024, 10, 27, 2, 0)},
        {"skipped: moved past the change", St(2024, 3, 31, 2, 30), St(2024, 3, 31, 1, 30)},
        {"after the skip", St(2024, 3, 31, 3, 0), St(2024, 3, 31, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SYSTEMTIME utc;
        ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &c.local, &utc));
        EXPECT_EQ(Show(utc), Show(c.utc));
    }
}

TEST(KernelTime, LocalTimeIsUtcPlusTheOffset) {
    // In a POSIX TZ string the sign is reversed, so "XYZ-5" means UTC+5. The difference must be
    // within 5 s of 18000.
    ScopedTimeZone tz("XYZ-5");  // UTC+5, no summer time
    SYSTEMTIME local, utc;
    GetLocalTime(&local);
    GetSystemTime(&utc);
    long long diff = (long long)(ToTicks(local) / 10000000ULL) - (long long)(ToTicks(utc) / 10000000ULL);
    EXPECT_LE(std::llabs(diff - 5 * 3600), 5);
}

TEST(KernelTime, OnlyTheCurrentZoneIsOffered) {
    // A zero-filled buffer passed as a zone is refused; only null, meaning the current zone, is
    // accepted.
    alignas(8) char notAZone[256] = {};
    auto* zone = reinterpret_cast<const TIME_ZONE_INFORMATION*>(notAZone);
    SYSTEMTIME in = St(2024, 1, 1), out;
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(zone, &in, &out));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(TzSpecificLocalTimeToSystemTime(zone, &in, &out));
}

TEST(KernelTime, TickCountMovesForward) {
    ULONGLONG tickA = GetTickCount64();
    Sleep(20);
    ULONGLONG tickB = GetTickCount64();
    // Sleep never returns early, so the count has moved by at least that much.
    EXPECT_GE(tickB - tickA, 20u);
}

TEST(KernelTime, PerformanceCounterCountsNanoseconds) {
    LARGE_INTEGER frequency, a, b;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    // A frequency of 10^9 means the counter counts nanoseconds, so 20 ms must show at least
    // 20000000 counts.
    EXPECT_EQ(frequency.QuadPart, 1000000000);
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    Sleep(20);
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    EXPECT_GE(b.QuadPart - a.QuadPart, 20 * frequency.QuadPart / 1000);
    // A null output pointer is refused with FALSE.
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}
