// Signing times as the signature dialogs and the signatures tree show them:
// "%Y/%m/%d %H:%M:%S " in local time followed by the zone offset in the PDF
// date form ("+08'00'").
#pragma once

#include <cstdint>

// The offset text of a C runtime time-zone bias (seconds west of UTC) from
// the table of the usual zones; null for a bias not in it.
const char* ConvertTimeZoneToString(long bias);
// The offset text of any bias: the table's, else computed from the bias
// (sign, hours and minutes, seconds dropped). buf holds at least 8 bytes;
// returns buf.
char* TimeZoneText(long bias, char* buf);

// The signing-time text of a time in seconds since 1970, in one process-wide
// buffer that the next call overwrites (UI thread). The offset is the one in
// effect at that time, so a summer time shows its summer offset. An empty
// text for a time the system cannot convert.
const char* FormatSigningTime(int64_t time);
