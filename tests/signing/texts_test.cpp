// Signing-time texts and the text appearance renderer: the zone table and
// its computed fallback, the signing time in a zone with and without summer
// time, line splitting, font fitting and its lower bound, and the PNG.

#include "signing/SigningTime.h"
#include "signing/TextAppearance.h"
#include "test_env.h"

#include "win/gdi.h"
#include "win/window.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

namespace {

// TZ set for the life of the object.
class ScopedZone {
  public:
    explicit ScopedZone(const char* zone) : env("TZ", zone) { tzset(); }
    ~ScopedZone() { tzset(); }

  private:
    ScopedEnv env;
};

// A memory DC with a bitmap, for measuring and drawing.
struct MemDC {
    HDC dc;
    HBITMAP bmp;
    HGDIOBJ old;
    MemDC(int w, int h) {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        bmp = CreateCompatibleBitmap(screen, w, h);
        old = SelectObject(dc, bmp);
        ReleaseDC(nullptr, screen);
    }
    ~MemDC() {
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
};

struct PngReader {
    const unsigned char* p;
    size_t left;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
    auto* r = (PngReader*)closure;
    if (length > r->left) {
        return CAIRO_STATUS_READ_ERROR;
    }
    memcpy(data, r->p, length);
    r->p += length;
    r->left -= length;
    return CAIRO_STATUS_SUCCESS;
}

// Dark pixels of the decoded PNG inside [x0, x1) x [y0, y1).
int DarkPixels(cairo_surface_t* img, int x0, int y0, int x1, int y1) {
    unsigned char* d = cairo_image_surface_get_data(img);
    int stride = cairo_image_surface_get_stride(img);
    int n = 0;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            uint32_t v = ((uint32_t*)(d + (size_t)y * stride))[x];
            if (((v >> 16) & 0xFF) < 128 && ((v >> 8) & 0xFF) < 128 && (v & 0xFF) < 128) {
                n++;
            }
        }
    }
    return n;
}

}  // namespace

TEST(SigningTime, ZoneTexts) {
    struct Case {
        long bias;
        const char* table;  // null: not in the table
        const char* text;
    } cases[] = {
        {-28800, "+08'00'", "+08'00'"}, {18000, "-05'00'", "-05'00'"}, {-20700, "+05'45'", "+05'45'"},
        {0, "+00'00'", "+00'00'"},      {43200, "-12'00'", "-12'00'"}, {-50400, "+14'00'", "+14'00'"},
        {16200, "-04'30'", "-04'30'"},  {-31500, nullptr, "+08'45'"},  {-45900, nullptr, "+12'45'"},
        {9000, nullptr, "-02'30'"},     {-3630, nullptr, "+01'00'"},
    };
    for (const Case& c : cases) {
        const char* t = ConvertTimeZoneToString(c.bias);
        if (c.table) {
            ASSERT_NE(t, nullptr) << c.bias;
            EXPECT_STREQ(t, c.table);
        } else {
            EXPECT_EQ(t, nullptr) << c.bias;
        }
        char buf[8];
        EXPECT_STREQ(TimeZoneText(c.bias, buf), c.text) << c.bias;
    }
}

TEST(SigningTime, LocalTimeWithTheOffsetInEffect) {
    {
        ScopedZone zone("Asia/Shanghai");
        EXPECT_STREQ(FormatSigningTime(1704135845), "2024/01/02 03:04:05 +08'00'");
    }
    {
        ScopedZone zone("Asia/Kathmandu");
        EXPECT_STREQ(FormatSigningTime(1704135845), "2024/01/02 00:49:05 +05'45'");
    }
    {
        // Summer time shows its own offset, so the text names the right
        // instant.
        ScopedZone zone("America/New_York");
        EXPECT_STREQ(FormatSigningTime(1720000000), "2024/07/03 05:46:40 -04'00'");
        EXPECT_STREQ(FormatSigningTime(1704135845), "2024/01/01 14:04:05 -05'00'");
    }
    {
        ScopedZone zone("UTC");
        EXPECT_STREQ(FormatSigningTime(0), "1970/01/01 00:00:00 +00'00'");
        EXPECT_EQ(strlen(FormatSigningTime(0)), 27u);
        // A year past the 20 characters leaves the text empty.
        EXPECT_STREQ(FormatSigningTime(INT64_C(400000000000)), "");
    }
}

TEST(TextAppearance, SplitsWordsWholeAndCjkAnywhere) {
    MemDC m(400, 200);
    HFONT font = MakeTextAppearanceFont(m.dc, 20);
    ASSERT_NE(font, nullptr);
    HGDIOBJ old = SelectObject(m.dc, font);
    RECT r{0, 0, 0, 0};
    DrawTextW(m.dc, L"Zhang ", 6, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    int zhangBlank = r.right;
    r = RECT{0, 0, 0, 0};
    DrawTextW(m.dc, L"Zhang S", 7, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    ASSERT_LT(zhangBlank, r.right);
    std::vector<std::wstring> lines;
    int h = 0;
    // Room for "Zhang " but not for the next letter.
    SplitTextToLines(m.dc, L"Zhang San", lines, &h, 0, 0, zhangBlank, 100);
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"Zhang ", L"San"}));
    EXPECT_GT(h, 0);

    lines.clear();
    SplitTextToLines(m.dc, L"Zhang San", lines, &h, 0, 0, 1000, 100);
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"Zhang San"}));

    // CJK characters break anywhere: three to a line.
    r = RECT{0, 0, 0, 0};
    DrawTextW(m.dc, L"张三丰", 3, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    lines.clear();
    SplitTextToLines(m.dc, L"张三丰李四王五", lines, &h, 0, 0, r.right, 100);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], L"张三丰");
    std::wstring joined;
    for (const auto& l : lines) {
        joined += l;
    }
    EXPECT_EQ(joined, L"张三丰李四王五");

    // A box narrower than any character still keeps every character.
    lines.clear();
    SplitTextToLines(m.dc, L"ab", lines, &h, 0, 0, 1, 100);
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"a", L"b"}));
    lines.clear();
    SplitTextToLines(m.dc, L"", lines, &h, 0, 0, 100, 100);
    EXPECT_TRUE(lines.empty());
    SelectObject(m.dc, old);
    DeleteObject(font);
}

TEST(TextAppearance, FitsTheLargestSizeWithALowerBound) {
    MemDC m(400, 200);
    std::vector<std::wstring> lines;
    int size = 0;
    // A short name in a roomy box: 48, one line.
    EXPECT_EQ(FitFontToRect(L"Li", &size, m.dc, lines, 0, 0, 400, 200), 48);
    EXPECT_EQ(lines.size(), 1u);
    // Smaller boxes give smaller sizes whose lines take at most half.
    int prev = 48;
    for (int height : {80, 40, 20}) {
        FitFontToRect(L"张三丰李四王五赵六", &size, m.dc, lines, 0, 0, 120, height);
        EXPECT_LE(size, prev) << height;
        EXPECT_LT(size, 48) << height;
        prev = size;
    }
    // Nothing fits a 2-pixel box: the smallest size, text kept.
    EXPECT_EQ(FitFontToRect(L"张三丰李四王五赵六", &size, m.dc, lines, 0, 0, 30, 2), kMinTextFontSize);
    std::wstring joined;
    for (const auto& l : lines) {
        joined += l;
    }
    EXPECT_EQ(joined, L"张三丰李四王五赵六");
}

TEST(TextAppearance, PngOfTheRequestedSizeWithCjkGlyphs) {
    struct Case {
        int w, h;
        const wchar_t *t1, *t2;
        // Dark pixels expected in the first half, the second half.
        bool ink1, ink2;
    } cases[] = {
        {192, 96, L"张三", L"李四", true, true},  // side by side
        {96, 192, L"张三", L"李四", true, true},  // one above the other
        {192, 96, L"", L"王五赵六", true, true},  // one text over the whole image
        {192, 96, L"张三", nullptr, true, true}, {150, 60, L"", L"", false, false},
    };
    for (const Case& c : cases) {
        BYTE* png = nullptr;
        DWORD len = 0;
        ASSERT_EQ(TransTextToPngImageData(c.h, c.t1, c.t2, c.w, &png, &len), 0);
        ASSERT_TRUE(png && len > 8);
        EXPECT_EQ(memcmp(png, "\x89PNG", 4), 0);
        PngReader r{png, len};
        cairo_surface_t* img = cairo_image_surface_create_from_png_stream(ReadPng, &r);
        ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_width(img), c.w);
        EXPECT_EQ(cairo_image_surface_get_height(img), c.h);
        bool across = c.w >= c.h;
        int a = across ? DarkPixels(img, 0, 0, c.w / 2, c.h) : DarkPixels(img, 0, 0, c.w, c.h / 2);
        int b = across ? DarkPixels(img, c.w / 2, 0, c.w, c.h) : DarkPixels(img, 0, c.h / 2, c.w, c.h);
        EXPECT_EQ(a > 20, c.ink1) << c.w << "x" << c.h << " " << a;
        EXPECT_EQ(b > 20, c.ink2) << c.w << "x" << c.h << " " << b;
        cairo_surface_destroy(img);
        delete[] png;
    }
    BYTE* png = nullptr;
    DWORD len = 0;
    EXPECT_EQ(TransTextToPngImageData(0, L"x", nullptr, 10, &png, &len), -1);
    EXPECT_EQ(png, nullptr);
    CLSID clsid;
    EXPECT_GE(GetPngEncoderClsid(&clsid), 0);
}
