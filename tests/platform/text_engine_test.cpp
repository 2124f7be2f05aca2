/*
 * Tests font lookup, metrics, shaping and drawing in the text engine against a fixed set of
 * installed fonts. Each test gets a face with FindFace and shapes a string with Shape into a
 * Layout made of runs of glyphs. It then checks widths, the face of each run, the direction, and
 * the horizontal pieces that RangeExtents reports for a character range. The drawing test renders
 * a Layout with Draw onto a cairo ARGB32 image and uses InkOf to find where pixels were painted.
 * It then repeats the shaping and drawing on four threads and compares their results with the
 * single-threaded ones.
 */
#include "../../platform/win/src/text_engine.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <thread>
#include <vector>

#include "pinned_fonts.h"

using namespace textengine;

namespace {

// Bounding box of painted pixels in surface coordinates, filled by InkOf; all four fields stay -1
// when no pixel passes the alpha threshold.
struct Ink {
    int left = -1, top = -1, right = -1, bottom = -1;  // inclusive; -1: nothing drawn
};

// The flush makes cairo's pending drawing visible in the pixel data before it is read. Rows are
// scanned top to bottom, so top is set once at the first row with ink and bottom is overwritten by
// each later one. Left and right need comparisons because any row may reach farther.
Ink InkOf(cairo_surface_t* s) {
    cairo_surface_flush(s);
    Ink ink;
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // Each ARGB32 pixel is a native-endian 32-bit word with alpha in the top byte, so on a
            // little-endian host offset 3 is alpha; the threshold of 64 ignores faint
            // antialiasing.
            if (d[y * stride + x * 4 + 3] > 64) {
                // The left < 0 check is needed because -1 is below every x, while right starts at
                // -1 and any x beats it.
                if (ink.left < 0 || x < ink.left) ink.left = x;
                if (x > ink.right) ink.right = x;
                if (ink.top < 0) ink.top = y;
                ink.bottom = y;
            }
        }
    }
    return ink;
}

}  // namespace

// The canonical name starts as "unchanged", so each row proves that FindFace writes it on success
// and clears it to empty on failure. Matching ignores case, and a style word inside the name or an
// empty name finds nothing.
TEST(TextEngine, FamiliesResolveOnlyWhenInstalled) {
    struct Case {
        const wchar_t* family;
        const wchar_t* canonical;  // null: not installed
        const wchar_t* fileFamily;
    } cases[] = {
        {L"Arial", L"Arial", L"Liberation Sans"},
        {L"arial", L"Arial", L"Liberation Sans"},
        {L"Times New Roman", L"Times New Roman", L"Liberation Serif"},
        {L"Courier New", L"Courier New", L"Liberation Mono"},
        {L"MS Shell Dlg", L"MS Shell Dlg", L"DejaVu Sans"},
        {L"Segoe UI", L"Segoe UI", L"DejaVu Sans"},
        {L"SimSun", L"SimSun", L"WenQuanYi Micro Hei"},
        {L"KaiTi", L"KaiTi", L"AR PL UKai CN"},
        {L"dejavu sans mono", L"DejaVu Sans Mono", L"DejaVu Sans Mono"},
        {L"Georgia", nullptr, nullptr},
        {L"Lucida Grande", nullptr, nullptr},
        {L"Courier New Bold", nullptr, nullptr},
        {L"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::wstring canonical = L"unchanged";
        FaceRef face = FindFace(c.family, 0, &canonical);
        if (!c.canonical) {
            EXPECT_EQ(face, nullptr) << "family " << testing::PrintToString(std::wstring(c.family));
            EXPECT_EQ(canonical, L"");
            continue;
        }
        ASSERT_NE(face, nullptr) << "family " << testing::PrintToString(std::wstring(c.family));
        EXPECT_EQ(canonical, c.canonical);
        EXPECT_EQ(face->FileFamily(), c.fileFamily);
    }
    // Styles pick the file of that style, or synthesize what a family lacks.
    FaceRef bold = FindFace(L"Arial", kBold | kItalic);
    ASSERT_NE(bold, nullptr);
    // Synthesized reports the style bits the engine must fake: none for Arial bold italic, but
    // kBold for SimSun.
    EXPECT_TRUE(bold->IsBold() && bold->IsItalic());
    EXPECT_EQ(bold->Synthesized(), 0);
    FaceRef cjkBold = FindFace(L"SimSun", kBold);
    ASSERT_NE(cjkBold, nullptr);
    EXPECT_EQ(cjkBold->Synthesized(), kBold);
}

TEST(TextEngine, CellMetricsAreTheWindowsOnes) {
    // The stand-in for Arial keeps Arial's metrics: Windows ascent 1854,
    // descent 434, and hhea's line gap of 67 on a 2048 em.
    FaceRef face = FindFace(L"Arial", 0);
    ASSERT_NE(face, nullptr);
    const FaceMetrics& m = face->Metrics();
    EXPECT_EQ(m.unitsPerEm, 2048);
    EXPECT_EQ(m.cellAscent, 1854);
    EXPECT_EQ(m.cellDescent, 434);
    // The line spacing 2355 is the sum 1854 + 434 + 67.
    EXPECT_EQ(m.lineSpacing, 2355);
    EXPECT_GT(m.underlineThickness, 0);
    // A size of 20.48 on a 2048-unit em makes one font unit 0.01 pixel, so 1854 becomes 18.54 and
    // 2355 becomes 23.55.
    Layout l = Shape(face, 0, 20.48, L"x", 1);
    EXPECT_NEAR(l.ascent, 18.54, 1e-9);
    EXPECT_NEAR(l.lineSpacing, 23.55, 1e-9);
    EXPECT_TRUE(FindFace(L"Courier New", 0)->IsFixedPitch());
    EXPECT_FALSE(face->IsFixedPitch());
}

TEST(TextEngine, WidthsScaleLinearlyAndAdd) {
    FaceRef face = FindFace(L"Times New Roman", 0);
    ASSERT_NE(face, nullptr);
    Layout small = Shape(face, 0, 10, L"Hello, world", 12);
    Layout big = Shape(face, 0, 30, L"Hello, world", 12);
    EXPECT_GT(small.width, 30);
    // Tripling the size from 10 to 30 must triple the width to within 1e-6, so nothing is rounded
    // to whole pixels.
    EXPECT_NEAR(big.width, 3 * small.width, 1e-6);
    double l1 = Shape(face, 0, 16, L"l", 1).width;
    // Four copies of a glyph measure exactly four single advances.
    EXPECT_NEAR(Shape(face, 0, 16, L"llll", 4).width, 4 * l1, 1e-6);
    // Zero characters give a width of exactly 0.
    EXPECT_EQ(Shape(face, 0, 16, L"", 0).width, 0);
    // A blank has a width of its own.
    EXPECT_GT(Shape(face, 0, 16, L" ", 1).width, 0);
}

TEST(TextEngine, MissingGlyphsComeFromAFallbackFont) {
    FaceRef face = FindFace(L"Times New Roman", 0);
    ASSERT_NE(face, nullptr);
    const wchar_t text[] = L"ab\u4E2D\u6587cd";
    // The length of 6 counts UTF-16 units: two Latin letters, the two characters in the middle and
    // two more Latin letters. The test expects the middle pair to be missing from this face.
    Layout l = Shape(face, 0, 20, text, 6);
    // Each change of face starts a new run: the requested face, then the fallback, then the
    // requested face again.
    ASSERT_EQ(l.runs.size(), 3u);
    EXPECT_EQ(l.runs[0].face, face);
    EXPECT_EQ(l.runs[1].face->FileFamily(), L"WenQuanYi Micro Hei");
    EXPECT_EQ(l.runs[2].face, face);
    for (const textengine::Run& r : l.runs) {
        for (const Glyph& g : r.glyphs) {
            // Glyph index 0 is a font's missing-glyph box, so any 0 means fallback failed for that
            // character.
            EXPECT_NE(g.index, 0u) << "a character was left without a glyph";
        }
    }
    // A CJK ideograph is about one em wide.
    EXPECT_NEAR(l.runs[1].width, 40, 4);
}

TEST(TextEngine, RightToLeftRunsAreInVisualOrder) {
    FaceRef face = FindFace(L"Arial", 0);
    ASSERT_NE(face, nullptr);
    // Hebrew "shalom", a blank, then Latin: in a right-to-left paragraph the
    // Hebrew comes rightmost, its first letter at the right edge.
    const wchar_t text[] = L"\u05E9\u05DC\u05D5\u05DD abc";
    // No direction is passed, so the direction comes from the text; with a Hebrew letter first,
    // the layout is expected to be right to left.
    Layout l = Shape(face, 0, 20, text, 8);
    EXPECT_TRUE(l.rtl);
    // RangeExtents returns one (left, right) pair in pixels for each visually contiguous piece of
    // the character range [start, end).
    auto first = RangeExtents(l, 0, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NEAR(first[0].second, l.width, 1e-6);
    // Indices 5 to 8 are the three Latin letters; index 4 is the blank.
    auto latin = RangeExtents(l, 5, 8);
    ASSERT_EQ(latin.size(), 1u);
    EXPECT_NEAR(latin[0].first, 0, 1e-6);
    // The same text forced left to right starts with the Hebrew word on the
    // left, its last letter at the word's right end.
    Layout ltr = Shape(face, 0, 20, text, 8, Direction::LeftToRight);
    EXPECT_FALSE(ltr.rtl);
    // Forcing the direction reorders the runs but must not change the total width.
    EXPECT_NEAR(ltr.width, l.width, 1e-6);
    auto word = RangeExtents(ltr, 0, 4);
    ASSERT_EQ(word.size(), 1u);
    EXPECT_NEAR(word[0].first, 0, 1e-6);
    auto last = RangeExtents(ltr, 3, 4);
    ASSERT_EQ(last.size(), 1u);
    // The test expects the word's fourth letter to start at x 0, since inside the Hebrew word the
    // letters still run right to left.
    EXPECT_NEAR(last[0].first, 0, 1e-6);
    // A range split by the bidirectional reordering gives two pieces.
    const wchar_t mixed[] = L"ab \u05D0\u05D1 cd";
    // Visual order is a, b, blank, the second Hebrew letter, the first, blank, c, d. Range 1 to 5
    // fills visual positions 1 to 4, so it is one piece. Range 4 to 7 takes position 3 and
    // positions 5 to 6 but skips position 4, so it is two pieces.
    Layout m = Shape(face, 0, 20, mixed, 8, Direction::LeftToRight);
    EXPECT_EQ(RangeExtents(m, 1, 5).size(), 1u);
    EXPECT_EQ(RangeExtents(m, 0, 8).size(), 1u);
    EXPECT_EQ(RangeExtents(m, 4, 7).size(), 2u);
}

TEST(TextEngine, DrawnInkLiesWhereTheLayoutSaysAndThreadsAgree) {
    FaceRef face = FindFace(L"Arial", 0);
    ASSERT_NE(face, nullptr);
    const wchar_t* text = L"Hamburgefonts";
    Layout l = Shape(face, 0, 24, text, 13);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 260, 60);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // The origin (10, 40) is the left end of the baseline, as the checks below rely on: ink above
    // it within the ascent, ink below it within the descent.
    Draw(cr, l, 10, 40);
    cairo_destroy(cr);
    Ink ink = InkOf(s);
    cairo_surface_destroy(s);
    ASSERT_GE(ink.left, 0);
    // Ink may start a few pixels right of the origin because of the first glyph's side bearing.
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.left, 13);
    EXPECT_LE(ink.right, 10 + (int)std::ceil(l.width));
    // The rightmost ink may fall up to 3 pixels short of the end of the advance.
    EXPECT_GE(ink.right, 10 + (int)(l.width) - 3);
    EXPECT_GE(ink.top, 40 - (int)std::ceil(l.ascent));
    EXPECT_LE(ink.bottom, 40 + (int)std::ceil(l.descent));

    // One face shaped and drawn from several threads at once gives the same
    // results as on one thread.
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; t++) {
        // Each thread calls FindFace itself and counts mismatches only in its own slot of bad, so
        // no two threads write the same int.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; i++) {
                Layout mine = Shape(FindFace(L"Arial", 0), 0, 24, text, 13);
                if (std::fabs(mine.width - l.width) > 1e-9) bad[t]++;
                cairo_surface_t* ts = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 260, 60);
                cairo_t* tc = cairo_create(ts);
                Draw(tc, mine, 10, 40);
                cairo_destroy(tc);
                Ink ti = InkOf(ts);
                cairo_surface_destroy(ts);
                // Only the horizontal extents are compared with the single-threaded drawing.
                if (ti.left != ink.left || ti.right != ink.right) bad[t]++;
            }
        });
    }
    for (auto& th : threads) th.join();
    // Comparing whole vectors shows which thread disagreed and how often.
    EXPECT_EQ(bad, std::vector<int>(4, 0));
}
