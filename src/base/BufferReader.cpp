/*
 * Implements the checked reads of BufferReader. Each read first asks Has whether its bytes lie
 * inside the buffer. ReadWord and ReadDWord build their value byte by byte in the requested byte
 * order, so the result depends neither on the machine's order nor on alignment. Unpack walks its
 * format string and uses those same reads for each value, storing the values one after another in
 * the output.
 */
#include "BufferReader.h"

#include <cstring>

uint16_t BufferReader::ReadWord(size_t off, bool bigEndian) const {
    if (!Has(off, 2)) {
        return 0;
    }
    const uint8_t* p = data + off;
    // For the bytes 12 34, big-endian gives 0x1234 and little-endian gives 0x3412.
    return bigEndian ? (uint16_t)((p[0] << 8) | p[1]) : (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t BufferReader::ReadDWord(size_t off, bool bigEndian) const {
    if (!Has(off, 4)) {
        return 0;
    }
    const uint8_t* p = data + off;
    if (bigEndian) {
        return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
    }
    return p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

bool BufferReader::Matches(size_t off, const void* s, size_t n) const {
    return Has(off, n) && memcmp(data + off, s, n) == 0;
}

bool BufferReader::Unpack(const char* format, void* out, size_t outSize, size_t off, bool bigEndian) const {
    if (!format || !out) {
        return false;
    }
    uint8_t* dst = (uint8_t*)out;
    size_t written = 0;
    for (const char* f = format; *f;) {
        // A repeat count larger than the output could take fails below on
        // the first value that does not fit; capping it keeps it from
        // overflowing while it is read.
        size_t count = 1;
        if (*f >= '0' && *f <= '9') {
            count = 0;
            while (*f >= '0' && *f <= '9') {
                // Once the count passes outSize, further digits are still consumed but no longer
                // added in, so a long run of digits cannot wrap the count.
                if (count <= outSize) {
                    count = count * 10 + (size_t)(*f - '0');
                }
                f++;
            }
        }
        size_t size;
        switch (*f) {
            case 'b':
                size = 1;
                break;
            case 'w':
                size = 2;
                break;
            case 'd':
                size = 4;
                break;
            default:
                // An unknown code, or a count with no code after it.
                return false;
        }
        f++;
        // A count of zero, as in "0d", reads and writes nothing for that code.
        for (size_t i = 0; i < count; i++) {
            // Written never exceeds outSize, because it only grows after this check passes, so
            // outSize - written cannot wrap.
            if (!Has(off, size) || size > outSize - written) {
                return false;
            }
            if (size == 1) {
                dst[written] = data[off];
            } else if (size == 2) {
                uint16_t v = ReadWord(off, bigEndian);
                memcpy(dst + written, &v, 2);
            } else {
                uint32_t v = ReadDWord(off, bigEndian);
                memcpy(dst + written, &v, 4);
            }
            off += size;
            written += size;
        }
    }
    // For the format "2w", an outSize of 4 gives true. An outSize of 6 gives false even though
    // both words were read, because two bytes of the output are left unfilled.
    return written == outSize;
}
