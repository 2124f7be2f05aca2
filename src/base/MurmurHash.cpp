#include "MurmurHash.h"

namespace {

constexpr uint32_t kSeed = 5381;
constexpr uint32_t kMul = 0x5BD1E995;
constexpr int kShift = 24;

// Assembled byte by byte so the result is the same on any host and the input
// needs no alignment.
uint32_t ReadLE32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

uint32_t MurmurHash2(const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The length takes part as 32 bits, so hashes agree with 32-bit builds.
    uint32_t h = kSeed ^ (uint32_t)len;

    while (len >= 4) {
        uint32_t k = ReadLE32(p);
        k *= kMul;
        k ^= k >> kShift;
        k *= kMul;
        h *= kMul;
        h ^= k;
        p += 4;
        len -= 4;
    }

    // The tail bytes count as unsigned, so bytes of 0x80 and above do not
    // spread their sign over the hash.
    switch (len) {
        case 3:
            h ^= (uint32_t)p[2] << 16;
            [[fallthrough]];
        case 2:
            h ^= (uint32_t)p[1] << 8;
            [[fallthrough]];
        case 1:
            h ^= (uint32_t)p[0];
            h *= kMul;
    }

    h ^= h >> 13;
    h *= kMul;
    h ^= h >> 15;
    return h;
}
