// Inflater for ZIP method 9 ("Deflate64", enhanced deflate), which zlib and
// minizip do not read: deflate with a 64 KiB window, length code 285 taking
// 16 extra bits (lengths 3 to 65538) and distance codes 30 and 31.
//
// The output goes into a caller's buffer of the entry's declared size and no
// write ever passes its end: a stream that would produce more fails.
#pragma once

#include <cstddef>
#include <cstdint>

enum class Inflate64Result {
    Ok,          // the final block ended; *produced bytes written
    BadData,     // invalid codes, lengths or distances
    OutputFull,  // the stream wants to write more than outLen bytes
    InputEnded,  // the input ran out before the final block ended
};

Inflate64Result Inflate64(const uint8_t* in, size_t inLen, uint8_t* out, size_t outLen, size_t* produced);
