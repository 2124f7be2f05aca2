// The byte-range readers: ranges come out in order whatever the read size,
// over a MuPDF stream and over a file, and a range the file cannot deliver
// is an error rather than a short result.

#include "seal/pdf-sign.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char kData[] = "0123456789abcdefghij";

// Reads everything in chunks of the given size; the bytes, or "ERROR".
std::string ReadAll(BIO* b, int chunk) {
    std::string out;
    std::vector<char> buf((size_t)chunk);
    for (;;) {
        int n = BIO_read(b, buf.data(), chunk);
        if (n < 0) {
            return "ERROR";
        }
        if (n == 0) {
            return out;
        }
        out.append(buf.data(), (size_t)n);
    }
}

struct Case {
    std::vector<int64_t> ranges;
    std::string expect;
};
const Case kCases[] = {
    {{0, 3, 10, 5}, "012abcde"}, {{0, 20}, kData},
    {{5, 0, 18, 2}, "ij"},       {{19, 1, 0, 1}, "j0"},  // strictly in the order given
    {{0, 3, 15, 10}, "ERROR"},   {{25, 1}, "ERROR"},
};

TEST(SegmentReader, ReadsRangesOfAMuPdfStream) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ASSERT_NE(ctx, nullptr);
    for (const Case& c : kCases) {
        for (int chunk : {1, 2, 7, 4096}) {
            fz_stream* stm = fz_open_memory(ctx, (const unsigned char*)kData, 20);
            BIO* src = BIO_new_stream(ctx, stm);
            BIO* seg = BIO_new_segments(c.ranges.data(), (int)c.ranges.size() / 2);
            ASSERT_TRUE(src && seg);
            BIO_push(seg, src);
            EXPECT_EQ(ReadAll(seg, chunk), c.expect) << chunk;
            BIO_free_all(seg);
            fz_drop_stream(ctx, stm);
        }
    }
    fz_drop_context(ctx);
}

TEST(SegmentReader, ReadsRangesOfAFile) {
    char path[] = "/tmp/vpdf-bio-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, kData, 20), 20);
    close(fd);
    for (const Case& c : kCases) {
        BIO* file = BIO_new_file(path, "rb");
        BIO* seg = BIO_new_segments(c.ranges.data(), (int)c.ranges.size() / 2);
        ASSERT_TRUE(file && seg);
        BIO_push(seg, file);
        EXPECT_EQ(ReadAll(seg, 3), c.expect);
        BIO_free_all(seg);
    }
    unlink(path);
    const int64_t negative[] = {0, -1};
    EXPECT_EQ(BIO_new_segments(negative, 1), nullptr);
    EXPECT_EQ(stream_reader_method(), stream_reader_method());
}

// A release frees the record only when no reader of it is open: one still
// being read keeps working, and the release after it is freed frees the
// record. The next reader makes the record again.
TEST(SegmentReader, RecordIsReleasedOnlyWhenNoReaderIsOpen) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ASSERT_NE(ctx, nullptr);
    const int64_t ranges[] = {0, 3, 10, 5};
    for (int round = 0; round < 2; round++) {
        fz_stream* stm = fz_open_memory(ctx, (const unsigned char*)kData, 20);
        BIO* src = BIO_new_stream(ctx, stm);
        BIO* seg = BIO_new_segments(ranges, 2);
        ASSERT_TRUE(src && seg);
        BIO_push(seg, src);
        segment_reader_method_free();
        stream_reader_method_free();
        EXPECT_EQ(vp_bio_method_records(), 2);
        EXPECT_EQ(ReadAll(seg, 4), "012abcde");
        BIO_free_all(seg);
        fz_drop_stream(ctx, stm);
        EXPECT_EQ(vp_bio_method_records(), 2);
        segment_reader_method_free();
        EXPECT_EQ(vp_bio_method_records(), 1);
        stream_reader_method_free();
        EXPECT_EQ(vp_bio_method_records(), 0);
    }
    fz_drop_context(ctx);
}

}  // namespace
