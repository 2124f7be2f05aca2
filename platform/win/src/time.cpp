#include "win/time.h"

#include "win/kernel.h"

#include <ctime>

namespace {

constexpr ULONGLONG kTicksPerSecond = 10000000ULL;
constexpr ULONGLONG kTicksPerDay = 86400ULL * kTicksPerSecond;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar; the
// year is shifted to start in March so that the leap day ends it.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = (unsigned)(y - era * 400);
    unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = (unsigned)(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = (int64_t)yoe + era * 400 + (*m <= 2);
}

bool IsLeap(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(unsigned y, unsigned m) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool ValidSystemTime(const SYSTEMTIME& st) {
    return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
           st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
           st.wMilliseconds < 1000;
}

ULONGLONG TicksOf(const SYSTEMTIME& st) {
    int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDays1601To1970;
    ULONGLONG seconds = (ULONGLONG)days * 86400 + st.wHour * 3600ULL + st.wMinute * 60ULL + st.wSecond;
    return seconds * kTicksPerSecond + st.wMilliseconds * 10000ULL;
}

// Any value below 2^63.
SYSTEMTIME SystemTimeOf(ULONGLONG ticks) {
    int64_t days = (int64_t)(ticks / kTicksPerDay);
    ULONGLONG rest = ticks % kTicksPerDay;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days - kDays1601To1970, &y, &m, &d);
    SYSTEMTIME st;
    st.wYear = (WORD)y;
    st.wMonth = (WORD)m;
    st.wDay = (WORD)d;
    st.wDayOfWeek = (WORD)((days + 1) % 7);  // 1601-01-01 was a Monday
    st.wHour = (WORD)(rest / (3600 * kTicksPerSecond));
    st.wMinute = (WORD)(rest / (60 * kTicksPerSecond) % 60);
    st.wSecond = (WORD)(rest / kTicksPerSecond % 60);
    st.wMilliseconds = (WORD)(rest / 10000 % 1000);
    return st;
}

// Whole seconds since 1970 of a FILETIME value (negative before 1970).
int64_t UnixSeconds(ULONGLONG ticks) {
    return (int64_t)(ticks / kTicksPerSecond) - (int64_t)kFileTimeUnixEpochSeconds;
}

// The local offset from UTC in seconds at a time.
long OffsetAt(int64_t unixSeconds) {
    time_t t = (time_t)unixSeconds;
    struct tm tm;
    if (!localtime_r(&t, &tm)) {
        return 0;
    }
    return tm.tm_gmtoff;
}

ULONGLONG Now() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return FileTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}

ULONGLONG Monotonic() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (ULONGLONG)ts.tv_sec * 1000000000ULL + (ULONGLONG)ts.tv_nsec;
}

// Moves a FILETIME value by an offset in seconds; false when it would leave
// the range FileTimeToSystemTime accepts.
bool Shift(ULONGLONG ticks, long offsetSeconds, ULONGLONG* out) {
    int64_t delta = (int64_t)offsetSeconds * (int64_t)kTicksPerSecond;
    if (delta < 0 && ticks < (ULONGLONG)-delta) {
        return false;
    }
    ULONGLONG r = ticks + (ULONGLONG)delta;
    if (r >> 63) {
        return false;
    }
    *out = r;
    return true;
}

}  // namespace

void GetSystemTimeAsFileTime(LPFILETIME time) {
    *time = FileTimeFromU64(Now());
}

void GetSystemTime(LPSYSTEMTIME time) {
    *time = SystemTimeOf(Now());
}

void GetLocalTime(LPSYSTEMTIME time) {
    ULONGLONG now = Now();
    ULONGLONG local = now;
    Shift(now, OffsetAt(UnixSeconds(now)), &local);
    *time = SystemTimeOf(local);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
    ULONGLONG ticks = FileTimeToU64(*fileTime);
    if (ticks >> 63) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *systemTime = SystemTimeOf(ticks);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
    if (!ValidSystemTime(*systemTime)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *fileTime = FileTimeFromU64(TicksOf(*systemTime));
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
    ULONGLONG ticks = FileTimeToU64(*fileTime);
    ULONGLONG local;
    if ((ticks >> 63) || !Shift(ticks, OffsetAt(UnixSeconds(ticks)), &local)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *localFileTime = FileTimeFromU64(local);
    return TRUE;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc, LPSYSTEMTIME local) {
    ULONGLONG localTicks;
    if (zone || !ValidSystemTime(*utc) || !Shift(TicksOf(*utc), OffsetAt(UnixSeconds(TicksOf(*utc))), &localTicks)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *local = SystemTimeOf(localTicks);
    return TRUE;
}

// The offsets in force a day before and a day after the local time are the
// only ones that can apply to it (zones change at most once within two
// days). An offset applies when the UTC time it gives has that offset; of
// two that apply the earlier time is taken, and when none does (a skipped
// time) the offset from before the change moves the time past it.
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local, LPSYSTEMTIME utc) {
    if (zone || !ValidSystemTime(*local)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONGLONG localTicks = TicksOf(*local);
    int64_t localSeconds = UnixSeconds(localTicks);
    long before = OffsetAt(localSeconds - 86400);
    long after = OffsetAt(localSeconds + 86400);
    long chosen = before;
    bool found = false;
    for (long offset : {before, after}) {
        if (OffsetAt(localSeconds - offset) == offset && (!found || offset > chosen)) {
            chosen = offset;
            found = true;
        }
    }
    ULONGLONG utcTicks;
    if (!Shift(localTicks, -chosen, &utcTicks)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *utc = SystemTimeOf(utcTicks);
    return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    ULONGLONG x = FileTimeToU64(*a);
    ULONGLONG y = FileTimeToU64(*b);
    return x < y ? -1 : x > y ? 1 : 0;
}

DWORD GetTickCount() {
    return (DWORD)GetTickCount64();
}

ULONGLONG GetTickCount64() {
    return Monotonic() / 1000000ULL;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) {
        return FALSE;
    }
    count->QuadPart = (LONGLONG)Monotonic();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) {
        return FALSE;
    }
    frequency->QuadPart = 1000000000;
    return TRUE;
}
