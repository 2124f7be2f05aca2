// The Deflate64 inflater on hand-made streams: the long length code 285,
// distance codes 30 and 31, writes bounded by the output size, broken
// streams; and plain deflate data from zlib (the shared subset).
#include "ebook/Inflate64.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Deflate bit order: fields least significant bit first, Huffman codes most
// significant bit first.
class BitWriter {
  public:
    void Bits(uint32_t v, int n) {
        for (int i = 0; i < n; i++) {
            Bit((v >> i) & 1);
        }
    }
    void Code(uint32_t code, int n) {
        for (int i = n - 1; i >= 0; i--) {
            Bit((code >> i) & 1);
        }
    }
    // A symbol of the fixed literal/length code.
    void Fixed(int sym) {
        if (sym < 144) {
            Code(0x30 + sym, 8);
        } else if (sym < 256) {
            Code(0x190 + sym - 144, 9);
        } else if (sym < 280) {
            Code(sym - 256, 7);
        } else {
            Code(0xC0 + sym - 280, 8);
        }
    }
    void Stored(const std::vector<uint8_t>& data, bool last) {
        Bits(last ? 1 : 0, 1);
        Bits(0, 2);
        Align();
        bytes.push_back(data.size() & 0xFF);
        bytes.push_back(data.size() >> 8);
        bytes.push_back(~data.size() & 0xFF);
        bytes.push_back((~data.size() >> 8) & 0xFF);
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    void Align() {
        if (nbits) {
            bytes.push_back(cur);
            cur = 0;
            nbits = 0;
        }
    }
    std::vector<uint8_t> Done() {
        Align();
        return bytes;
    }

  private:
    void Bit(uint32_t b) {
        cur |= (uint8_t)(b << nbits);
        if (++nbits == 8) {
            bytes.push_back(cur);
            cur = 0;
            nbits = 0;
        }
    }
    std::vector<uint8_t> bytes;
    uint8_t cur = 0;
    int nbits = 0;
};

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        b = (uint8_t)rng();
    }
    return v;
}

// One 'a', then a copy of length 3 + extra (code 285) at distance 1.
std::vector<uint8_t> LongRunStream(uint32_t extra) {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    w.Fixed('a');
    w.Fixed(285);
    w.Bits(extra, 16);
    w.Code(0, 5);  // distance code 0: distance 1
    w.Fixed(256);
    return w.Done();
}

TEST(Inflate64, LengthCode285TakesSixteenExtraBits) {
    std::vector<uint8_t> in = LongRunStream(65535);
    std::vector<uint8_t> out(65539);
    size_t produced = 0;
    ASSERT_EQ(Inflate64(in.data(), in.size(), out.data(), out.size(), &produced), Inflate64Result::Ok);
    EXPECT_EQ(produced, 65539u);
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string(65539, 'a'));
}

TEST(Inflate64, DistanceCodes30And31ReachBack64K) {
    struct Case {
        size_t history;
        uint32_t dist;
        int code;
        uint32_t base;
    } cases[] = {{40000, 33000, 30, 32769}, {65535, 60000, 31, 49153}, {65535, 65535, 31, 49153}};
    for (const Case& c : cases) {
        std::vector<uint8_t> history = RandomBytes(c.history, c.dist);
        BitWriter w;
        w.Stored(history, false);
        w.Bits(1, 1);
        w.Bits(1, 2);
        w.Fixed(264);  // length 10
        w.Code(c.code, 5);
        w.Bits(c.dist - c.base, 14);
        w.Fixed(256);
        std::vector<uint8_t> in = w.Done();
        std::vector<uint8_t> out(c.history + 10);
        size_t produced = 0;
        ASSERT_EQ(Inflate64(in.data(), in.size(), out.data(), out.size(), &produced), Inflate64Result::Ok) << c.dist;
        ASSERT_EQ(produced, out.size());
        EXPECT_TRUE(std::equal(out.begin() + c.history, out.end(), history.begin() + (c.history - c.dist))) << c.dist;
    }
}

TEST(Inflate64, WritesStopAtTheDeclaredSize) {
    std::vector<uint8_t> in = LongRunStream(65535);
    std::vector<uint8_t> out(1000 + 16, 0xA5);
    size_t produced = 0;
    EXPECT_EQ(Inflate64(in.data(), in.size(), out.data(), 1000, &produced), Inflate64Result::OutputFull);
    EXPECT_LE(produced, 1000u);
    for (size_t i = 1000; i < out.size(); i++) {
        ASSERT_EQ(out[i], 0xA5) << i;
    }
    // A stored block larger than the output is refused the same way.
    BitWriter w;
    w.Stored(RandomBytes(100, 1), true);
    std::vector<uint8_t> stored = w.Done();
    EXPECT_EQ(Inflate64(stored.data(), stored.size(), out.data(), 99, &produced), Inflate64Result::OutputFull);
}

TEST(Inflate64, BrokenStreamsFail) {
    std::vector<uint8_t> out(100);
    size_t produced;
    // A copy before anything was written.
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    w.Fixed(257);
    w.Code(0, 5);
    w.Fixed(256);
    std::vector<uint8_t> in = w.Done();
    EXPECT_EQ(Inflate64(in.data(), in.size(), out.data(), out.size(), &produced), Inflate64Result::BadData);
    // Block type 3.
    uint8_t bad = 0x07;
    EXPECT_EQ(Inflate64(&bad, 1, out.data(), out.size(), &produced), Inflate64Result::BadData);
    // Stored length and its complement disagree.
    uint8_t nlen[] = {0x01, 0x05, 0x00, 0x00, 0x00, 'x'};
    EXPECT_EQ(Inflate64(nlen, sizeof(nlen), out.data(), out.size(), &produced), Inflate64Result::BadData);
    // Cut short.
    std::vector<uint8_t> run = LongRunStream(10);
    EXPECT_EQ(Inflate64(run.data(), 2, out.data(), out.size(), &produced), Inflate64Result::InputEnded);
    EXPECT_EQ(Inflate64(nullptr, 0, out.data(), out.size(), &produced), Inflate64Result::InputEnded);
}

TEST(Inflate64, ReadsZlibDeflateWithoutMaximalLengths) {
    // Random words never repeat 258 bytes, so zlib never writes length code
    // 285, the one code whose meaning differs between the two formats; the
    // dynamic Huffman blocks are shared.
    static const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"};
    std::mt19937 rng(7);
    std::string text;
    while (text.size() < 200000) {
        text += kWords[rng() % 8];
        text += ' ';
    }
    z_stream zs = {};
    ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> comp(deflateBound(&zs, text.size()));
    zs.next_in = (Bytef*)text.data();
    zs.avail_in = (uInt)text.size();
    zs.next_out = comp.data();
    zs.avail_out = (uInt)comp.size();
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    comp.resize(zs.total_out);
    deflateEnd(&zs);

    std::vector<uint8_t> out(text.size());
    size_t produced = 0;
    ASSERT_EQ(Inflate64(comp.data(), comp.size(), out.data(), out.size(), &produced), Inflate64Result::Ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
}

}  // namespace
