#include "base/ImageUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "test_env.h"
#include "temp_dir.h"

using namespace Gdiplus;

namespace {

// A TGA file: true colour, uncompressed, top-down, with an optional
// extension area (attributes type, author) and the 2.0 footer.
std::vector<uint8_t> MakeTga(int depth, int alphaBits, const std::vector<uint8_t>& pixels, int w, int h,
                             int attributesType = -1, const char* author = nullptr) {
    std::vector<uint8_t> f;
    f.reserve(18 + pixels.size() + 495 + 26);
    f.resize(18);
    f[2] = 2;
    f[12] = (uint8_t)w;
    f[14] = (uint8_t)h;
    f[16] = (uint8_t)depth;
    f[17] = (uint8_t)(alphaBits | 0x20);
    for (uint8_t b : pixels) {
        f.push_back(b);
    }
    if (attributesType >= 0) {
        size_t ext = f.size();
        std::vector<uint8_t> area(495, 0);
        area[0] = 495 & 0xFF;
        area[1] = 495 >> 8;
        if (author) {
            memcpy(&area[2], author, strlen(author));
        }
        area[494] = (uint8_t)attributesType;
        for (uint8_t b : area) {
            f.push_back(b);
        }
        uint8_t footer[26] = {};
        footer[0] = (uint8_t)ext;
        footer[1] = (uint8_t)(ext >> 8);
        memcpy(footer + 8, "TRUEVISION-XFILE.", 18);
        for (uint8_t b : footer) {
            f.push_back(b);
        }
    }
    return f;
}

std::unique_ptr<Bitmap> Decode(const std::vector<uint8_t>& bytes) {
    return std::unique_ptr<Bitmap>(DecodeImageToBitmap(bytes.data(), bytes.size()));
}

std::string Convert(const std::string& args, const std::string& name) {
    TempDir dir("image_decode");
    std::string path = dir.Os(name);
    EXPECT_EQ(system(("convert " + args + " " + path + " 2>/dev/null").c_str()), 0) << "ImageMagick is needed";
    return ReadFile(path);
}

}  // namespace

TEST(ImageDecode, TgaBitmapsKeepTheFilesPixelFormat) {
    // 16 bits with one alpha bit: the alpha counts unless the extension area
    // says the file has none (attributes type 0).
    std::vector<uint8_t> px16 = {0x1F, 0x00, 0x00, 0x80 | 0x7C};  // blue, alpha 0 / red, alpha 1
    struct Case {
        std::vector<uint8_t> file;
        PixelFormat format;
        ARGB first;
    } cases[] = {
        {MakeTga(16, 1, px16, 2, 1), PixelFormat16bppARGB1555, 0x000000FF},
        {MakeTga(16, 1, px16, 2, 1, 0), PixelFormat16bppRGB555, 0xFF0000FF},
        {MakeTga(24, 0, {1, 2, 3, 4, 5, 6}, 2, 1), PixelFormat24bppRGB, 0xFF030201},
        {MakeTga(32, 8, {1, 2, 3, 0x80, 4, 5, 6, 7}, 2, 1), PixelFormat32bppARGB, 0x80030201},
        {MakeTga(32, 0, {1, 2, 3, 0x80, 4, 5, 6, 7}, 2, 1), PixelFormat32bppRGB, 0xFF030201},
        {MakeTga(32, 8, {0x40, 0x40, 0x40, 0x80, 0, 0, 0, 0}, 2, 1, 4), PixelFormat32bppPARGB, 0x80808080},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Bitmap> b = Decode(c.file);
        ASSERT_TRUE(b) << std::hex << c.format;
        EXPECT_EQ(b->GetPixelFormat(), c.format);
        Color col;
        ASSERT_EQ(b->GetPixel(0, 0, &col), Ok);
        EXPECT_EQ(col.GetValue(), c.first) << std::hex << c.format;
    }
    // The author from the extension area becomes an ASCII property item.
    std::vector<uint8_t> withAuthor = MakeTga(24, 0, {1, 2, 3}, 1, 1, 3, "Jane");
    std::unique_ptr<Bitmap> b(TgaToBitmap(withAuthor.data(), withAuthor.size()));
    ASSERT_TRUE(b);
    UINT size = b->GetPropertyItemSize(PropertyTagArtist);
    ASSERT_GT(size, sizeof(PropertyItem));
    std::vector<uint8_t> buf(size);
    auto* item = (PropertyItem*)buf.data();
    ASSERT_EQ(b->GetPropertyItem(PropertyTagArtist, size, item), Ok);
    EXPECT_EQ(item->type, PropertyTagTypeASCII);
    EXPECT_EQ(item->length, 5u);
    EXPECT_STREQ((const char*)item->value, "Jane");
    // A pixel short: nothing.
    std::vector<uint8_t> cut = MakeTga(24, 0, {1, 2, 3, 4, 5}, 2, 1);
    EXPECT_FALSE(Decode(cut));
}

TEST(ImageDecode, MuPdfJpegPathsAndFailures) {
    // CMYK comes out as a CMYK bitmap in the file's colours.
    std::string cmyk = Convert("-size 8x8 xc:'rgb(0,128,255)' -colorspace CMYK", "c.jpg");
    std::unique_ptr<Bitmap> c(FitzDecodeImage(cmyk.data(), cmyk.size()));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetPixelFormat(), PixelFormat32bppCMYK);
    Color px;
    c->GetPixel(4, 4, &px);
    EXPECT_LT(px.GetR(), 12);
    EXPECT_NEAR(px.GetG(), 128, 12);
    EXPECT_GT(px.GetB(), 240);
    // The GDI+ path agrees.
    std::unique_ptr<Bitmap> viaGdiplus(DecodeImageToBitmap(cmyk.data(), cmyk.size()));
    ASSERT_TRUE(viaGdiplus);
    Color px2;
    viaGdiplus->GetPixel(4, 4, &px2);
    EXPECT_NEAR(px2.GetG(), px.GetG(), 3);

    std::string grey = Convert("-size 4x4 xc:'gray(200)' -colorspace Gray", "g.jpg");
    std::unique_ptr<Bitmap> g(FitzDecodeImage(grey.data(), grey.size()));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->GetPixelFormat(), PixelFormat32bppARGB);
    g->GetPixel(1, 1, &px);
    EXPECT_NEAR(px.GetR(), 200, 3);
    EXPECT_EQ(px.GetR(), px.GetB());
    EXPECT_EQ(px.GetA(), 255);

    // Short, cut and foreign data: null.
    EXPECT_FALSE(FitzDecodeImage(grey.data(), 11));
    std::string cutJpeg = grey.substr(0, grey.size() / 2);
    EXPECT_FALSE(FitzDecodeImage(cutJpeg.data(), cutJpeg.size()));
    std::string png = Convert("-size 4x4 xc:red", "r.png");
    EXPECT_FALSE(FitzDecodeImage(png.data(), png.size()));
    std::unique_ptr<Bitmap> fromPng(DecodeImageToBitmap(png.data(), png.size()));
    ASSERT_TRUE(fromPng);
    EXPECT_EQ(fromPng->GetWidth(), 4u);
    EXPECT_FALSE(WebpToBitmap(png.data(), png.size()));
    EXPECT_FALSE(DecodeImageToBitmap("RIFF\0\0\0\0WEBPVP8 junk", 20));

    // A GIF naming a 30000 × 30000 screen and holding no image: its header
    // gives no size, and decoding refuses the screen before allocating it.
    const uint8_t hugeGif[] = {'G', 'I', 'F', '8', '9', 'a', 0x30, 0x75, 0x30, 0x75, 0, 0, 0, ';', 0, 0};
    SIZE size = GetImageSizeFromData(hugeGif, sizeof(hugeGif));
    EXPECT_EQ(size.cx, 0);
    EXPECT_EQ(size.cy, 0);
}

// An animated GIF decodes as its first frame, as GDI+ gives it: whether the
// later frames cover the whole screen or a part of it, come after comments
// and loop extensions, or are cut short; a single frame is unchanged.
TEST(ImageDecode, AnimatedGifGivesItsFirstFrame) {
    struct Case {
        const char* what;
        std::string args;
    } cases[] = {
        {"two whole frames", "-size 8x6 xc:red xc:lime -loop 0"},
        {"a second frame over a part", "-size 8x6 xc:red \\( -size 4x3 xc:lime -set page +2+1 \\) -loop 0"},
        {"a comment and three frames", "-comment note -size 8x6 xc:red xc:lime xc:blue -delay 10 -loop 3"},
    };
    for (const Case& c : cases) {
        std::string gif = Convert(c.args, "a.gif");
        ASSERT_GT(gif.size(), 13u) << c.what;
        for (size_t cut : {gif.size(), gif.size() - 4}) {
            std::unique_ptr<Bitmap> b(DecodeImageToBitmap(gif.data(), cut));
            ASSERT_TRUE(b) << c.what << " " << cut;
            EXPECT_EQ(b->GetWidth(), 8u) << c.what;
            EXPECT_EQ(b->GetHeight(), 6u) << c.what;
            for (int x : {0, 3, 7}) {
                Color px;
                b->GetPixel(x, 2, &px);
                EXPECT_EQ(px.GetValue() & 0xFFFFFF, 0xFF0000u) << c.what << " " << cut << " x " << x;
            }
        }
    }
    std::string one = Convert("-size 4x4 xc:blue", "b.gif");
    std::unique_ptr<Bitmap> b(DecodeImageToBitmap(one.data(), one.size()));
    ASSERT_TRUE(b);
    Color px;
    b->GetPixel(1, 1, &px);
    EXPECT_EQ(px.GetValue() & 0xFFFFFF, 0x0000FFu);
}

// A 9 × 7 GIF whose first frame names itself 38145 × 64693 and holds no
// data. It is refused at once rather than padded out to the frame's size,
// whether its LZW code size is out of range (as found) or a valid 2.
TEST(ImageDecode, GifWithAHugeEmptyFrameFails) {
    std::vector<uint8_t> gif = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x09, 0x00, 0x07, 0x00, 0xf3, 0x00, 0x00, 0xff, 0x00, 0x00, 0xd5,
        0x00, 0x2a, 0xd5, 0x00, 0x2b, 0xaa, 0x00, 0x55, 0x80, 0x00, 0x7f, 0x55, 0x00, 0xaa, 0x2b, 0x00, 0xd4,
        0x2a, 0x00, 0xd5, 0x00, 0x00, 0xff, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x0a, 0x00, 0x00,
        0x00, 0x21, 0xff, 0x0b, 0x4e, 0x45, 0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32, 0x2e, 0x30, 0x03, 0x01,
        0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x95, 0xb5, 0xfc, 0x1d, 0x56, 0x00, 0x00, 0xc8,
        0x39, 0x83, 0xbd, 0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x09, 0x00, 0x07, 0x00, 0xf3, 0x00, 0x00, 0xff,
        0x00, 0x00, 0xd5, 0x00, 0x2a, 0xd5, 0x00, 0x2b, 0xaa, 0x77, 0xe8, 0xbd, 0x00, 0x55, 0x80, 0x00, 0x7f,
        0x55, 0x00, 0xaa, 0x2b, 0x00, 0xd4, 0x2a, 0x00, 0xd5, 0x00,
    };
    ASSERT_EQ(gif.size(), 146u);
    ASSERT_EQ(gif[0x58], ',');
    EXPECT_FALSE(std::unique_ptr<Bitmap>(DecodeImageToBitmap(gif.data(), gif.size())));
    gif[0x62] = 2;
    EXPECT_FALSE(std::unique_ptr<Bitmap>(DecodeImageToBitmap(gif.data(), gif.size())));
    // Cut inside the frame's data, the whole input goes to the decoder.
    EXPECT_FALSE(std::unique_ptr<Bitmap>(DecodeImageToBitmap(gif.data(), 0x63)));
}

// A PNG of the given header whose image data is the given raw rows
// (filter bytes included), deflated.
std::vector<uint8_t> MakePng(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, const std::string& raw) {
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&](const char* name, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> c(name, name + 4);
        c.insert(c.end(), data.begin(), data.end());
        uint32_t len = (uint32_t)data.size(), crc = (uint32_t)crc32(0, c.data(), (uInt)c.size());
        for (int i = 3; i >= 0; i--) {
            f.push_back((uint8_t)(len >> (8 * i)));
        }
        f.insert(f.end(), c.begin(), c.end());
        for (int i = 3; i >= 0; i--) {
            f.push_back((uint8_t)(crc >> (8 * i)));
        }
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {w, h}) {
        for (int i = 3; i >= 0; i--) {
            ihdr.push_back((uint8_t)(v >> (8 * i)));
        }
    }
    ihdr.insert(ihdr.end(), {depth, type, 0, 0, 0});
    chunk("IHDR", ihdr);
    uLongf zlen = compressBound((uLong)raw.size());
    std::vector<uint8_t> z(zlen);
    EXPECT_EQ(compress2(z.data(), &zlen, (const Bytef*)raw.data(), (uLong)raw.size(), 9), Z_OK);
    z.resize(zlen);
    chunk("IDAT", z);
    chunk("IEND", {});
    return f;
}

// A PNG whose image data cannot fill what its header declares, even at
// deflate's highest ratio, is refused before any pixel memory is taken: as
// found, a few rows of data under a header of 9 × 4,259,847 16-bit RGBA
// pixels (seconds and 460 MB to pad out). Images the data can fill decode
// as before, highly compressed ones and those whose data stops early among
// them.
TEST(ImageDecode, PngDataMustBeAbleToFillTheImage) {
    std::string fewRows;
    for (int y = 0; y < 4; y++) {
        fewRows += '\0' + std::string(9 * 8, '\x40');
    }
    EXPECT_FALSE(Decode(MakePng(9, 4259847, 16, 6, fewRows)));
    // The same rows as a whole 9 × 4 image.
    std::unique_ptr<Bitmap> small = Decode(MakePng(9, 4, 16, 6, fewRows));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->GetHeight(), 4u);
    // 3000 × 3000 of one grey: 9 MB from 9 KB of data.
    std::string flat(3000 * 3001, '\x80');
    for (size_t y = 0; y < 3000; y++) {
        flat[y * 3001] = 0;
    }
    std::vector<uint8_t> big = MakePng(3000, 3000, 8, 0, flat);
    EXPECT_LT(big.size(), 16000u);
    std::unique_ptr<Bitmap> decoded = Decode(big);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->GetWidth(), 3000u);
    // Data for the first half of its rows only: the image still shows, its
    // top rows drawn.
    std::string half;
    for (int y = 0; y < 32; y++) {
        half += '\0' + std::string(64, '\x10');
    }
    std::unique_ptr<Bitmap> cut = Decode(MakePng(64, 64, 8, 0, half));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->GetHeight(), 64u);
    Color px;
    cut->GetPixel(5, 5, &px);
    EXPECT_EQ(px.GetR(), 0x10);
}

TEST(ImageDecode, PngEncoderClassId) {
    CLSID png = GetPngEncoderClsid();
    CLSID zero{};
    EXPECT_NE(memcmp(&png, &zero, sizeof(CLSID)), 0);
    // Saving with it writes a PNG that decodes to the same pixels.
    Bitmap b(2, 2, PixelFormat32bppARGB);
    b.SetPixel(1, 1, Color(0x80, 10, 20, 30));
    TempDir dir("png_encoder");
    ASSERT_EQ(b.Save(dir.W("out.png").c_str(), &png), Ok);
    std::string bytes = ReadFile(dir.Os("out.png"));
    EXPECT_EQ(SniffImageKind(bytes.size(), bytes.data()), ImageKind::PNG);
    std::unique_ptr<Bitmap> back(DecodeImageToBitmap(bytes.data(), bytes.size()));
    ASSERT_TRUE(back);
    Color px;
    back->GetPixel(1, 1, &px);
    EXPECT_EQ(px.GetValue(), 0x800A141Eu);
}
