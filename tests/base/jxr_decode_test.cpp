// The JPEG XR decoder on damaged data: every cut and every overwritten
// stretch of a real image either decodes to a whole image or fails with a
// result, never takes the process down. libjxr crashes on many of these
// (wild table reads in its entropy decoder, assertions in its header
// parser), so this loop is what shows they stay contained.
#include "base/ImageUtilJxr.h"

#include "test_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

class JxrDecodeTest : public ::testing::Test {
  protected:
    // A tall, narrow RGB pattern (neither side a multiple of the 16-pixel
    // macroblock) encoded by JxrEncApp at the given quality.
    std::string Encode(const char* quality) {
        std::string pnm = dir + "/in.pnm", jxr = dir + "/out.jxr";
        std::ofstream out(pnm, std::ios::binary);
        out << "P6\n5 61\n255\n";
        for (int y = 0; y < 61; y++) {
            for (int x = 0; x < 5; x++) {
                unsigned char px[3] = {(unsigned char)(x * 53 + y * 7), (unsigned char)(y * 29 + x * x * 3),
                                       (unsigned char)(x * y * 11 + y * y)};
                out.write((const char*)px, 3);
            }
        }
        out.close();
        std::string cmd = "JxrEncApp -i " + pnm + " -o " + jxr + " -q " + quality + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            return {};
        }
        return ReadFile(jxr);
    }

    TempDir tmp{"vpdf-jxrdec"};
    std::string dir = tmp.path;
};

// Whatever the result, what comes back is consistent with it.
void ExpectConsistent(const std::string& bytes, const std::string& what) {
    JxrImage img;
    JxrResult res = JxrDecode((const uint8_t*)bytes.data(), bytes.size(), true, (size_t)1 << 26, &img);
    if (res == JxrResult::Ok) {
        EXPECT_GT(img.width, 0) << what;
        EXPECT_GT(img.height, 0) << what;
        EXPECT_EQ(img.bgra.size(), (size_t)img.width * img.height * 4) << what;
    } else {
        EXPECT_TRUE(img.bgra.empty()) << what;
    }
}

TEST_F(JxrDecodeTest, WholeImagesDecodeWithTheirSizeAndResolution) {
    for (const char* quality : {"1.0", "0.8"}) {
        std::string bytes = Encode(quality);
        ASSERT_FALSE(bytes.empty()) << quality;
        JxrImage img;
        ASSERT_EQ(JxrDecode((const uint8_t*)bytes.data(), bytes.size(), false, 0, &img), JxrResult::Ok);
        EXPECT_EQ(img.width, 5);
        EXPECT_EQ(img.height, 61);
        EXPECT_TRUE(img.bgra.empty());
        ASSERT_EQ(JxrDecode((const uint8_t*)bytes.data(), bytes.size(), true, (size_t)1 << 26, &img), JxrResult::Ok);
        ASSERT_EQ(img.bgra.size(), 5u * 61 * 4);
        EXPECT_NEAR(img.dpiX, 96, 0.5);
        // Opaque image: every alpha byte is 255.
        for (size_t i = 3; i < img.bgra.size(); i += 4) {
            ASSERT_EQ(img.bgra[i], 255) << i;
        }
        // Too many pixels for the caller's limit: refused before decoding.
        EXPECT_EQ(JxrDecode((const uint8_t*)bytes.data(), bytes.size(), true, 5 * 61 - 1, &img),
                  JxrResult::DecodeFailed);
        EXPECT_TRUE(img.bgra.empty());
    }
}

// Decoding into the caller's memory: asked for once the size is known, a
// refusal fails the image, and premultiplied rows are the straight ones
// multiplied by their alpha. The image is taller than one strip of the
// decoder, with a half-transparent band.
TEST_F(JxrDecodeTest, DecodesIntoTheCallersRows) {
    std::string tif = dir + "/in.tif", jxr = dir + "/a.jxr";
    std::string cmd = "convert -size 23x150 gradient:'#ff8000'-'#0040ff' \\( -size 23x150 xc:white -fill '#808080' "
                      "-draw 'rectangle 0,40 22,99' \\) -alpha off -compose CopyOpacity -composite -depth 8 "
                      "-compress none -endian LSB -define tiff:alpha=unassociated " + tif +
                      " && JxrEncApp -i " + tif + " -o " + jxr + " -c 22 -a 2 >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string bytes = ReadFile(jxr);
    JxrImage straight;
    ASSERT_EQ(JxrDecode((const uint8_t*)bytes.data(), bytes.size(), true, (size_t)1 << 26, &straight), JxrResult::Ok);
    ASSERT_EQ(straight.bgra.size(), 23u * 150 * 4);

    std::vector<uint8_t> rows;
    int asked = 0;
    auto target = [&](const JxrImage& info) -> uint8_t* {
        asked++;
        EXPECT_EQ(info.width, 23);
        EXPECT_EQ(info.height, 150);
        rows.assign((size_t)info.width * info.height * 4, 0);
        return rows.data();
    };
    JxrImage img;
    ASSERT_EQ(JxrDecodeInto((const uint8_t*)bytes.data(), bytes.size(), (size_t)1 << 26, true, &img, target),
              JxrResult::Ok);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(img.bgra.empty());
    int translucent = 0;
    for (size_t i = 0; i < rows.size(); i += 4) {
        unsigned a = straight.bgra[i + 3];
        ASSERT_EQ(rows[i + 3], a) << i;
        translucent += a != 255;
        for (int c = 0; c < 3; c++) {
            ASSERT_NEAR(rows[i + c], (straight.bgra[i + c] * a + 127) / 255, 1) << i;
        }
    }
    EXPECT_EQ(translucent, 23 * 60);

    // Refused by the caller, or over the pixel limit: the target is not
    // asked for at all in the second case.
    asked = 0;
    auto refuse = [&](const JxrImage&) -> uint8_t* {
        asked++;
        return nullptr;
    };
    EXPECT_EQ(JxrDecodeInto((const uint8_t*)bytes.data(), bytes.size(), (size_t)1 << 26, true, &img, refuse),
              JxrResult::DecodeFailed);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(JxrDecodeInto((const uint8_t*)bytes.data(), bytes.size(), 23 * 150 - 1, false, &img, refuse),
              JxrResult::DecodeFailed);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(img.width, 23);
}

TEST_F(JxrDecodeTest, DamagedCopiesNeverCrash) {
    for (const char* quality : {"1.0", "0.8"}) {
        std::string bytes = Encode(quality);
        ASSERT_FALSE(bytes.empty()) << quality;
        for (size_t n = 0; n < bytes.size(); n += 11) {
            ExpectConsistent(bytes.substr(0, n), std::string("cut at ") + std::to_string(n));
        }
        // The same eight bytes written over offsets all through the file,
        // and single bytes flipped: both reach the header fields, the index
        // and the packets.
        for (size_t off = 0; off + 8 <= bytes.size(); off += 5) {
            std::string mangled = bytes;
            mangled.replace(off, 8, std::string("\xff\x00\xff\x00\xff\x00\xff\x00", 8));
            ExpectConsistent(mangled, std::string("overwritten at ") + std::to_string(off));
            if (off % 3) {
                continue;
            }
            std::string flipped = bytes;
            flipped[off] = (char)(flipped[off] ^ 0x5a);
            ExpectConsistent(flipped, std::string("flipped at ") + std::to_string(off));
        }
    }
    // Not an image at all, and nothing.
    JxrImage img;
    EXPECT_EQ(JxrDecode((const uint8_t*)"II\xbc\x01garbage garbage garbage", 27, true, 100, &img),
              JxrResult::NotReadable);
    EXPECT_EQ(JxrDecode(nullptr, 0, true, 100, &img), JxrResult::NotReadable);
}

}  // namespace
