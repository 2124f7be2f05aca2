// Deflate64 inflater: canonical Huffman decoding one bit at a time over the
// whole output buffer, which doubles as the window (the 64 KiB window of the
// format never reaches before the start of the entry).

#include "ebook/Inflate64.h"

#include <cstring>

namespace {

// Code lengths run from 1 to 15 bits. The tables are bounded by 288 literal/length and 32 distance
// symbols, and the symbol array is sized for the larger so one Huffman type serves both.
constexpr int kMaxBits = 15;
constexpr int kMaxLitLen = 288;
constexpr int kMaxDist = 32;

// A canonical code in counting form: count[len] is how many symbols have a code of len bits
// (count[0] counts unused symbols), and symbol lists the used symbols by code length, then by
// symbol value, which is the order in which their codes ascend.
struct Huffman {
    short count[kMaxBits + 1];
    short symbol[kMaxLitLen];
};

// Decoding state shared by every block: the input cursor with a bit buffer filled lowest bit
// first, the output cursor, and the first error. Once an error is set it stays set, so later calls
// only stop the loops.
struct State {
    const uint8_t* in;
    size_t inLen;
    size_t inPos = 0;
    uint64_t bitBuf = 0;
    int bitCnt = 0;
    uint8_t* out;
    size_t outLen;
    size_t outPos = 0;
    Inflate64Result err = Inflate64Result::Ok;

    // Returns the next need bits with the first bit lowest, loading whole bytes only while too few
    // are buffered, so fewer than 8 bits stay buffered afterwards. need 0 reads nothing and
    // returns 0. When the input runs out it records InputEnded and returns 0, so callers must
    // check err before trusting the value.
    unsigned Bits(int need) {
        while (bitCnt < need) {
            if (inPos >= inLen) {
                if (err == Inflate64Result::Ok) {
                    err = Inflate64Result::InputEnded;
                }
                return 0;
            }
            bitBuf |= (uint64_t)in[inPos++] << bitCnt;
            bitCnt += 8;
        }
        unsigned v = (unsigned)(bitBuf & ((1ull << need) - 1));
        bitBuf >>= need;
        bitCnt -= need;
        return v;
    }

    // Keeps the first error, so a later secondary failure never hides the cause.
    void Fail(Inflate64Result r) {
        if (err == Inflate64Result::Ok) {
            err = r;
        }
    }
};

// Builds the decoding tables from code lengths. Returns 0 for a complete
// code, a positive number for an incomplete one, -1 for an over-subscribed
// one.
int Construct(Huffman* h, const short* length, int n) {
    // count[0] == n means no symbol is used, which is reported as complete, so an all-zero
    // distance code can still be built.
    memset(h->count, 0, sizeof(h->count));
    for (int s = 0; s < n; s++) {
        h->count[length[s]]++;
    }
    if (h->count[0] == n) {
        return 0;
    }
    // left counts unused codes at each length: one empty code to begin, doubled per extra bit,
    // minus the codes taken. Example: lengths {1,2,2} leave 2-1=1, then 2-2=0, complete; {1,2}
    // leave 1 at 2 bits, which keeps doubling to a positive, incomplete result.
    int left = 1;
    for (int len = 1; len <= kMaxBits; len++) {
        left <<= 1;
        left -= h->count[len];
        if (left < 0) {
            return -1;
        }
    }
    // offs[len] is where symbols of that length start in symbol. Walking the symbols in order then
    // fills each length's run in ascending symbol order, the canonical order Decode relies on.
    short offs[kMaxBits + 1];
    offs[1] = 0;
    for (int len = 1; len < kMaxBits; len++) {
        offs[len + 1] = (short)(offs[len] + h->count[len]);
    }
    for (int s = 0; s < n; s++) {
        if (length[s] != 0) {
            h->symbol[offs[length[s]]++] = (short)s;
        }
    }
    return left;
}

// Appends one bit at a time to code; at each length, first is that length's first code and index
// is where its symbols start. Example with lengths A=1, B=2, C=2: bit 0 gives code 0 below 0+1, so
// A; bits 1,0 give code 2 with first 2 at length 2, so symbol[1+0], B. A prefix longer than 15
// bits is BadData.
int Decode(State* s, const Huffman* h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; len++) {
        code |= (int)s->Bits(1);
        if (s->err != Inflate64Result::Ok) {
            return -1;
        }
        int count = h->count[len];
        if (code - count < first) {
            return h->symbol[index + (code - first)];
        }
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    s->Fail(Inflate64Result::BadData);
    return -1;
}

// Length symbols 257 to 285 index these as base plus that many extra bits. Example: symbol 266 is
// index 9, base 13 plus 1 extra bit, so length 13 or 14.
const unsigned short kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
const unsigned short kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Symbols 30 and 31 cover distances 32769 to 65536, so a copy can reach up to 64 KiB back into
// out.
const unsigned int kDistBase[kMaxDist] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                          49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                          2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const unsigned short kDistExtra[kMaxDist] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                             7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Decodes the literal, length and distance symbols of one compressed block until end-of-block
// symbol 256 or an error, writing literals and copies straight into out.
void Codes(State* s, const Huffman* lencode, const Huffman* distcode) {
    for (;;) {
        int symbol = Decode(s, lencode);
        if (symbol < 0) {
            return;
        }
        if (symbol < 256) {
            if (s->outPos >= s->outLen) {
                s->Fail(Inflate64Result::OutputFull);
                return;
            }
            s->out[s->outPos++] = (uint8_t)symbol;
            continue;
        }
        if (symbol == 256) {
            return;
        }
        symbol -= 257;
        // Symbols 286 and 287 have codes in the fixed table but no meaning in a stream.
        if (symbol >= 29) {
            s->Fail(Inflate64Result::BadData);
            return;
        }
        // Example: symbol 265 becomes index 8, base 11 plus 1 extra bit, so length 11 or 12. An
        // exhausted input yields 0 here and is caught by the err check below.
        size_t len = kLenBase[symbol] + s->Bits(kLenExtra[symbol]);
        int dsym = Decode(s, distcode);
        if (dsym < 0) {
            return;
        }
        if (dsym >= kMaxDist) {
            s->Fail(Inflate64Result::BadData);
            return;
        }
        size_t dist = kDistBase[dsym] + s->Bits(kDistExtra[dsym]);
        if (s->err != Inflate64Result::Ok) {
            return;
        }
        // The output itself is the window, so a distance longer than what has been written would
        // read before out.
        if (dist > s->outPos) {
            s->Fail(Inflate64Result::BadData);
            return;
        }
        // Written as a subtraction from the room left, so the comparison cannot overflow for large
        // lengths.
        if (len > s->outLen - s->outPos) {
            s->Fail(Inflate64Result::OutputFull);
            return;
        }
        // Byte by byte: overlapping copies repeat what they just wrote.
        uint8_t* to = s->out + s->outPos;
        const uint8_t* from = to - dist;
        for (size_t i = 0; i < len; i++) {
            to[i] = from[i];
        }
        s->outPos += len;
    }
}

// A stored block starts at a byte boundary. Clearing the bit buffer skips the rest of the current
// byte, and because Bits leaves fewer than 8 bits buffered, no whole byte is lost. Then come LEN
// and its ones' complement NLEN, little-endian, and LEN raw bytes.
void Stored(State* s) {
    s->bitBuf = 0;
    s->bitCnt = 0;
    if (s->inLen - s->inPos < 4) {
        s->Fail(Inflate64Result::InputEnded);
        return;
    }
    unsigned len = s->in[s->inPos] | (s->in[s->inPos + 1] << 8);
    unsigned nlen = s->in[s->inPos + 2] | (s->in[s->inPos + 3] << 8);
    s->inPos += 4;
    // Example: LEN 0x0005 must come with NLEN 0xFFFA.
    if (len != (~nlen & 0xFFFF)) {
        s->Fail(Inflate64Result::BadData);
        return;
    }
    if (len > s->inLen - s->inPos) {
        s->Fail(Inflate64Result::InputEnded);
        return;
    }
    if (len > s->outLen - s->outPos) {
        s->Fail(Inflate64Result::OutputFull);
        return;
    }
    memcpy(s->out + s->outPos, s->in + s->inPos, len);
    s->inPos += len;
    s->outPos += len;
}

// Fixed code of block type 1: literal/length lengths 8, 9, 7 and 8 over symbols 0-143, 144-255,
// 256-279 and 280-287.
struct FixedTables {
    Huffman lencode, distcode;
    FixedTables() {
        short lengths[kMaxLitLen];
        int sym = 0;
        for (; sym < 144; sym++) {
            lengths[sym] = 8;
        }
        for (; sym < 256; sym++) {
            lengths[sym] = 9;
        }
        for (; sym < 280; sym++) {
            lengths[sym] = 7;
        }
        for (; sym < kMaxLitLen; sym++) {
            lengths[sym] = 8;
        }
        Construct(&lencode, lengths, kMaxLitLen);
        // All 32 distance codes of 5 bits: a complete code in this format.
        for (sym = 0; sym < kMaxDist; sym++) {
            lengths[sym] = 5;
        }
        Construct(&distcode, lengths, kMaxDist);
    }
};

void Fixed(State* s) {
    // Built once on first use and shared by every later fixed block.
    static const FixedTables tables;
    Codes(s, &tables.lencode, &tables.distcode);
}

// Reads the header counts, then the code-length code in the kOrder permutation. That code decodes
// the literal/length and distance lengths as one run, so repeats may cross from one to the other.
// It then builds both codes and decodes the block.
void Dynamic(State* s) {
    static const short kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    short lengths[kMaxLitLen + kMaxDist];
    int nlen = (int)s->Bits(5) + 257;
    int ndist = (int)s->Bits(5) + 1;
    int ncode = (int)s->Bits(4) + 4;
    if (s->err != Inflate64Result::Ok) {
        return;
    }
    if (nlen > kMaxLitLen || ndist > kMaxDist) {
        s->Fail(Inflate64Result::BadData);
        return;
    }
    int index = 0;
    for (; index < ncode; index++) {
        lengths[kOrder[index]] = (short)s->Bits(3);
    }
    for (; index < 19; index++) {
        lengths[kOrder[index]] = 0;
    }
    if (s->err != Inflate64Result::Ok) {
        return;
    }
    Huffman lencode, distcode;
    // The code-length code must be complete; no incomplete form is accepted for it.
    if (Construct(&lencode, lengths, 19) != 0) {
        s->Fail(Inflate64Result::BadData);
        return;
    }
    index = 0;
    while (index < nlen + ndist) {
        int symbol = Decode(s, &lencode);
        if (symbol < 0) {
            return;
        }
        if (symbol < 16) {
            lengths[index++] = (short)symbol;
            continue;
        }
        short len = 0;
        int repeat;
        // 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18 writes 11 to
        // 138 zeros; len stays 0 for the last two.
        if (symbol == 16) {
            if (index == 0) {
                s->Fail(Inflate64Result::BadData);
                return;
            }
            len = lengths[index - 1];
            repeat = 3 + (int)s->Bits(2);
        } else if (symbol == 17) {
            repeat = 3 + (int)s->Bits(3);
        } else {
            repeat = 11 + (int)s->Bits(7);
        }
        if (s->err != Inflate64Result::Ok) {
            return;
        }
        // A repeat may not run past the declared number of lengths.
        if (index + repeat > nlen + ndist) {
            s->Fail(Inflate64Result::BadData);
            return;
        }
        while (repeat--) {
            lengths[index++] = len;
        }
    }
    // Without a code for end-of-block the block could never end.
    if (lengths[256] == 0) {
        s->Fail(Inflate64Result::BadData);
        return;
    }
    // An incomplete code is allowed only when it has a single symbol.
    int err = Construct(&lencode, lengths, nlen);
    if (err && (err < 0 || nlen != lencode.count[0] + lencode.count[1])) {
        s->Fail(Inflate64Result::BadData);
        return;
    }
    err = Construct(&distcode, lengths + nlen, ndist);
    // An all-unused distance code returns 0 and is accepted here; any copy in such a block then
    // fails in Decode with BadData.
    if (err && (err < 0 || ndist != distcode.count[0] + distcode.count[1])) {
        s->Fail(Inflate64Result::BadData);
        return;
    }
    Codes(s, &lencode, &distcode);
}

}  // namespace

// Reads blocks until one with the final bit set ends or an error is recorded, and reports the
// bytes written even on failure. A null buffer counts as empty, so null input ends at once with
// InputEnded.
Inflate64Result Inflate64(const uint8_t* in, size_t inLen, uint8_t* out, size_t outLen, size_t* produced) {
    State s;
    s.in = in;
    s.inLen = in ? inLen : 0;
    s.out = out;
    s.outLen = out ? outLen : 0;
    int last;
    do {
        last = (int)s.Bits(1);
        int type = (int)s.Bits(2);
        if (s.err != Inflate64Result::Ok) {
            break;
        }
        // Block type 3 is reserved and rejected.
        if (type == 0) {
            Stored(&s);
        } else if (type == 1) {
            Fixed(&s);
        } else if (type == 2) {
            Dynamic(&s);
        } else {
            s.Fail(Inflate64Result::BadData);
        }
    } while (!last && s.err == Inflate64Result::Ok);
    if (produced) {
        *produced = s.outPos;
    }
    return s.err;
}
