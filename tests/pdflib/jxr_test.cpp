// JPEG XR decoding against the reference codec's own tools: JxrEncApp makes
// the image, JxrDecApp decodes it, and load_jxr must give the same pixels.
#include "jxr/pdf-jxr.h"

#include "temp_dir.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

class JxrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        ASSERT_NE(ctx, nullptr);
        dir = tmp.Path();
    }
    void TearDown() override {
        fz_drop_context(ctx);
    }

    // A w x h RGB test pattern as a binary PNM file.
    std::string WritePnm(int w, int h) {
        std::string path = dir + "/in.pnm";
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                // The casts keep each sample mod 256; for example x*y*3 reaches 36*20*3 = 2160 and
                // wraps, which gives the pattern varied values.
                unsigned char px[3] = {(unsigned char)(x * 7), (unsigned char)(y * 12), (unsigned char)(x * y * 3)};
                out.write((const char*)px, 3);
            }
        }
        return path;
    }

    // Output is discarded, and success means an exit status of 0, so a tool that is missing or
    // fails makes the ASSERT around the call fail.
    static bool Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

    // The RGB samples of a binary PNM file written by JxrDecApp.
    static std::vector<unsigned char> ReadPnmPixels(const std::string& path, int* w, int* h) {
        std::string data = ReadFile(path);
        int maxval = 0, consumed = 0;
        // Spaces in the format match any whitespace, including the newlines JxrDecApp writes. %n
        // records where maxval ends, and any header that does not parse or has a maxval other than
        // 255 gives an empty result.
        if (sscanf(data.c_str(), "P6 %d %d %d%n", w, h, &maxval, &consumed) != 3 || maxval != 255) {
            return {};
        }
        // Skips the single whitespace byte that ends a binary PNM header.
        size_t start = (size_t)consumed + 1;
        return std::vector<unsigned char>(data.begin() + (long)start, data.end());
    }

    // Returns the caught message, or an empty string on success. All the info outputs are null
    // here, which makes load_jxr decode and return a pixmap.
    std::string Decode(const std::string& bytes, fz_pixmap** pix) {
        std::string err;
        *pix = nullptr;
        fz_try(ctx) {
            *pix = load_jxr(ctx, (const unsigned char*)bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr,
                            nullptr);
        }
        fz_catch(ctx) {
            err = fz_caught_message(ctx);
        }
        return err;
    }

    fz_context* ctx = nullptr;
    TempDir tmp{"vpdf-jxr"};
    std::string dir;
};

TEST_F(JxrTest, DecodesToTheReferenceDecodersPixels) {
    // Lossless and lossy: the reference decoder's output is the expectation
    // either way.
    for (const char* quality : {"1.0", "0.6"}) {
        std::string in = WritePnm(37, 21);
        std::string jxr = dir + "/a.jxr", ref = dir + "/ref.pnm";
        ASSERT_TRUE(Run("JxrEncApp -i " + in + " -o " + jxr + " -q " + quality));
        ASSERT_TRUE(Run("JxrDecApp -i " + jxr + " -o " + ref));
        int rw = 0, rh = 0;
        std::vector<unsigned char> expected = ReadPnmPixels(ref, &rw, &rh);
        ASSERT_EQ((int)expected.size(), rw * rh * 3);

        std::string bytes = ReadFile(jxr);
        int w = 0, h = 0, xres = 0, yres = 0;
        fz_colorspace* cs = nullptr;
        // Given the output pointers, load_jxr only reports size, resolution and colorspace, and
        // returns no pixmap.
        EXPECT_EQ(load_jxr(ctx, (const unsigned char*)bytes.data(), bytes.size(), &w, &h, &xres, &yres, &cs), nullptr);
        EXPECT_EQ(w, 37);
        EXPECT_EQ(h, 21);
        EXPECT_EQ(cs, fz_device_bgr(ctx));
        EXPECT_GT(xres, 0);
        EXPECT_EQ(xres, yres);

        fz_pixmap* pix = nullptr;
        ASSERT_EQ(Decode(bytes, &pix), "") << quality;
        ASSERT_NE(pix, nullptr);
        EXPECT_EQ(fz_pixmap_width(ctx, pix), rw);
        EXPECT_EQ(fz_pixmap_height(ctx, pix), rh);
        EXPECT_EQ(fz_pixmap_components(ctx, pix), 4);
        EXPECT_EQ(fz_pixmap_colorspace(ctx, pix), fz_device_bgr(ctx));
        EXPECT_EQ(pix->xres, xres);
        const unsigned char* s = fz_pixmap_samples(ctx, pix);
        int mismatches = 0;
        for (int y = 0; y < rh; y++) {
            for (int x = 0; x < rw; x++) {
                const unsigned char* p = s + y * fz_pixmap_stride(ctx, pix) + x * 4;
                const unsigned char* e = &expected[(size_t)(y * rw + x) * 3];
                // The pixmap is stored as BGR plus alpha while the PNM is RGB, so p[0] is compared
                // with e[2]; alpha must be 255 because the source has none.
                if (p[0] != e[2] || p[1] != e[1] || p[2] != e[0] || p[3] != 255) {
                    mismatches++;
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << quality;
        fz_drop_pixmap(ctx, pix);
    }
}

TEST_F(JxrTest, AlphaChannelIsKept) {
    // A 32-bit BGRA bitmap (bottom-up rows) with varying alpha, encoded
    // losslessly: MuPDF gets BGR plus alpha, premultiplied as it keeps them.
    const int w = 5, h = 3;
    std::string rows;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // The bytes follow BMP order for a 32-bit pixel: blue, green, red, alpha.
            rows += (char)(x * 40);
            rows += (char)(y * 80);
            rows += (char)100;
            rows += (char)((x * 50 + y * 20) % 256);
        }
    }
    auto le32 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{(char)v, (char)(v >> 8)}; };
    // A 14-byte file header plus a 40-byte info header puts the pixels at offset 54; the positive
    // height makes the rows bottom-up, with 32 bits per pixel and no compression.
    std::string bmp = "BM" + le32(54 + (uint32_t)rows.size()) + le32(0) + le32(54) + le32(40) + le32(w) + le32(h) +
                      le16(1) + le16(32) + le32(0) + le32((uint32_t)rows.size()) + le32(2835) + le32(2835) + le32(0) +
                      le32(0) + rows;
    std::string in = dir + "/a.bmp", jxr = dir + "/a.jxr";
    std::ofstream(in, std::ios::binary) << bmp;
    ASSERT_TRUE(Run("JxrEncApp -i " + in + " -o " + jxr + " -c 22"));

    fz_pixmap* pix = nullptr;
    ASSERT_EQ(Decode(ReadFile(jxr), &pix), "");
    ASSERT_NE(pix, nullptr);
    ASSERT_EQ(fz_pixmap_width(ctx, pix), w);
    ASSERT_EQ(fz_pixmap_height(ctx, pix), h);
    EXPECT_TRUE(fz_pixmap_alpha(ctx, pix));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const unsigned char* p = fz_pixmap_samples(ctx, pix) + y * fz_pixmap_stride(ctx, pix) + x * 4;
            // Row h-1-y of the data is image row y because the bitmap is stored bottom-up.
            const unsigned char* e = (const unsigned char*)rows.data() + ((h - 1 - y) * w + x) * 4;
            EXPECT_EQ(p[3], e[3]) << x << "," << y;
            for (int c = 0; c < 3; c++) {
                // Expected premultiplied value with rounding. At x=1, y=1 the alpha is 70, so red
                // 100 becomes (7000 + 127) / 255 = 27, within the tolerance of 1.
                EXPECT_NEAR(p[c], (e[c] * e[3] + 127) / 255, 1) << x << "," << y << " component " << c;
            }
        }
    }
    fz_drop_pixmap(ctx, pix);
}

TEST_F(JxrTest, DamagedInputFailsCleanly) {
    std::string in = WritePnm(64, 48);
    std::string jxr = dir + "/a.jxr";
    ASSERT_TRUE(Run("JxrEncApp -i " + in + " -o " + jxr + " -q 0.8"));
    std::string bytes = ReadFile(jxr);
    // The image must be longer than the 300 single-byte cuts so that the stepped cuts below also
    // run.
    ASSERT_GT(bytes.size(), 400u);

    // Cut at every length up to well past the header, then a few later:
    // each fails with one of the two messages and never crashes.
    std::vector<size_t> cuts;
    for (size_t n = 0; n < 300; n++) {
        cuts.push_back(n);
    }
    // Past the header, cuts are taken every 97 bytes rather than at every length.
    for (size_t n = 300; n < bytes.size(); n += 97) {
        cuts.push_back(n);
    }
    for (size_t n : cuts) {
        fz_pixmap* pix = nullptr;
        std::string err = Decode(bytes.substr(0, n), &pix);
        if (pix) {
            // A cut inside the last tile data can still decode; it must then
            // be a whole image.
            EXPECT_EQ(fz_pixmap_width(ctx, pix), 64);
            fz_drop_pixmap(ctx, pix);
            continue;
        }
        EXPECT_TRUE(err == "JPEG-XR codec is not available" || err == "JPEG-XR codec failed to decode the image")
            << n << ": " << err;
    }

    // Not an image at all: the decoder cannot even be created.
    fz_pixmap* pix = nullptr;
    // Bytes that are not a JPEG XR image, and also empty input, fail when the decoder is created
    // and give the "not available" message.
    EXPECT_EQ(Decode("II\xbc\x01garbage garbage garbage", &pix), "JPEG-XR codec is not available");
    EXPECT_EQ(Decode(std::string(), &pix), "JPEG-XR codec is not available");
}

}  // namespace
