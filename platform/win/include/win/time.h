// Time: SYSTEMTIME and FILETIME (100 ns units since 1601-01-01 UTC, see
// win/file.h) and the conversions between them, local time through the
// system's time zone rules (TZ, /etc/localtime), tick counts and the
// performance counter (CLOCK_MONOTONIC).
#pragma once

#include "win/file.h"
#include "win/types.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1..12
    WORD wDayOfWeek;  // 0 Sunday .. 6 Saturday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

// Windows' time zone descriptions are not offered: every function that
// takes one accepts only null, meaning the system's current time zone.
struct TIME_ZONE_INFORMATION;

void GetSystemTime(LPSYSTEMTIME time);
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);

// Values with the top bit set fail with ERROR_INVALID_PARAMETER; the largest
// other value is in the year 30828.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
// Years 1601..30827 and every other field in its range (seconds 0..59,
// the day within its month); wDayOfWeek is not read. Else FALSE with
// ERROR_INVALID_PARAMETER.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
// UTC to local time with the offset that applies at that time (not today's
// offset): converting a winter date in summer gives winter time.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
// zone must be null (ERROR_INVALID_PARAMETER otherwise). A local time that
// occurs twice when the clocks go back is taken as the first of the two
// (daylight time); one that a change skips is moved forward by the change.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc, LPSYSTEMTIME local);
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local, LPSYSTEMTIME utc);

// -1, 0 or 1 as a is earlier than, equal to or later than b.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

// Milliseconds since the system started; the 32-bit form wraps after 49.7
// days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// The high-resolution counter: the monotonic clock in nanoseconds, so its
// frequency is 1e9 counts a second. Both fail (FALSE) only for a null
// argument.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

