// A read-only view of a byte buffer for the image header parsers. Every read
// is checked against the buffer's length: a read that would pass its end
// gives 0 (or false for Unpack) instead of touching memory outside it.
#pragma once

#include <cstddef>
#include <cstdint>

class BufferReader {
  public:
    BufferReader(const void* data, size_t len) : data((const uint8_t*)data), len(data ? len : 0) {}

    size_t Length() const { return len; }
    // The byte at off, 0 past the end.
    uint8_t ReadByte(size_t off) const { return off < len ? data[off] : 0; }
    // 16-bit values; 0 when fewer than 2 bytes remain at off.
    uint16_t ReadWordLE(size_t off) const { return ReadWord(off, false); }
    uint16_t ReadWord(size_t off, bool bigEndian) const;
    // 32-bit values; 0 when fewer than 4 bytes remain at off.
    uint32_t ReadDWordBE(size_t off) const { return ReadDWord(off, true); }
    uint32_t ReadDWord(size_t off, bool bigEndian) const;
    // The n bytes at off, or null when they do not all lie inside the buffer.
    const uint8_t* Bytes(size_t off, size_t n) const { return Has(off, n) ? data + off : nullptr; }
    // True when the n bytes at off lie inside the buffer and equal s.
    bool Matches(size_t off, const void* s, size_t n) const;

    // Reads values described by format from off onwards into out, packed one
    // after the other. The format is a sequence of the codes b (byte),
    // w (16-bit) and d (32-bit), each optionally preceded by a decimal repeat
    // count, e.g. "3d2w6d". Multi-byte values are big-endian when bigEndian
    // is set and are stored in the machine's byte order. True only when the
    // whole format was read and exactly outSize bytes were written; an
    // unknown code, a read past the buffer or a write past outSize give
    // false.
    bool Unpack(const char* format, void* out, size_t outSize, size_t off, bool bigEndian) const;

  private:
    bool Has(size_t off, size_t n) const { return off <= len && n <= len - off; }

    const uint8_t* data;
    size_t len;
};
