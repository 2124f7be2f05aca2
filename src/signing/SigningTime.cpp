/*
 * Turns a time in seconds since 1970 into signing-time text: the local date and time from
 * strftime, followed by a zone offset in PDF date form. The offset comes from the table of common
 * zones when the bias matches an entry exactly. Otherwise it is computed from the bias's hours and
 * minutes. The result lives in one static buffer that every call rewrites.
 */
#include "signing/SigningTime.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

struct ZoneText {
    float hours;
    const char* text;
};

// Hours west of UTC, as the runtime's bias counts them.
const ZoneText kZones[] = {
    {12, "-12'00'"},    {11, "-11'00'"},  {10, "-10'00'"},    {9, "-09'00'"},      {8, "-08'00'"},
    {7, "-07'00'"},     {6, "-06'00'"},   {5, "-05'00'"},     {4.5f, "-04'30'"},   {4, "-04'00'"},
    {3.5f, "-03'30'"},  {3, "-03'00'"},   {2, "-02'00'"},     {1, "-01'00'"},      {0, "+00'00'"},
    {-1, "+01'00'"},    {-2, "+02'00'"},  {-3, "+03'00'"},    {-3.5f, "+03'30'"},  {-4, "+04'00'"},
    {-4.5f, "+04'30'"}, {-5, "+05'00'"},  {-5.5f, "+05'30'"}, {-5.75f, "+05'45'"}, {-6, "+06'00'"},
    {-6.5f, "+06'30'"}, {-7, "+07'00'"},  {-8, "+08'00'"},    {-9, "+09'00'"},     {-9.5f, "+09'30'"},
    {-10, "+10'00'"},   {-11, "+11'00'"}, {-12, "+12'00'"},   {-13, "+13'00'"},    {-14, "+14'00'"},
};

// 28 bytes: 20 for "YYYY/MM/DD HH:MM:SS ", 7 for an offset such as "+08'00'", and 1 for the
// terminator.
char gSigningTime[28];

}  // namespace

const char* ConvertTimeZoneToString(long bias) {
    // Example: a bias of -19800 gives exactly -5.5 and yields "+05'30'". The exact float compare
    // works because every table value is a multiple of a quarter hour, which a float holds
    // exactly.
    float h = (float)bias / 3600;
    for (const ZoneText& z : kZones) {
        if (z.hours == h) {
            return z.text;
        }
    }
    return nullptr;
}

char* TimeZoneText(long bias, char* buf) {
    const char* known = ConvertTimeZoneToString(bias);
    if (known) {
        strcpy(buf, known);
        return buf;
    }
    // East of UTC is a negative bias.
    long a = labs(bias) % (100 * 3600);
    snprintf(buf, 8, "%c%02ld'%02ld'", bias <= 0 ? '+' : '-', a / 3600, a % 3600 / 60);
    return buf;
}

const char* FormatSigningTime(int64_t t) {
    gSigningTime[0] = 0;
    time_t tt = (time_t)t;
    struct tm local;
    // The round-trip cast fails when time_t cannot hold t, and the text is then left empty.
    if ((int64_t)tt != t || !localtime_r(&tt, &local)) {
        return gSigningTime;
    }
    size_t n = strftime(gSigningTime, sizeof(gSigningTime), "%Y/%m/%d %H:%M:%S ", &local);
    // A four-digit year gives exactly 20 characters. A longer year, or a result that did not fit
    // (0), empties the text rather than leaving no room for the offset.
    if (n == 0 || n > 20) {
        gSigningTime[0] = 0;
        return gSigningTime;
    }
    char zone[8];
    // tm_gmtoff counts seconds east of UTC, so negating it gives the west-positive bias the table
    // uses. UTC+8 has tm_gmtoff 28800, which becomes bias -28800.
    TimeZoneText(-local.tm_gmtoff, zone);
    snprintf(gSigningTime + n, sizeof(gSigningTime) - n, "%s", zone);
    return gSigningTime;
}
