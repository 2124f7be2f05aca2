// Page text with character boxes, address detection, the font list and the
// preferred layout.

#include "engines/PdfLinks.h"
#include "engines/PdfPageText.h"
#include "engines/MuPdfUtil.h"
#include "page_fixtures.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace pagefx;

namespace {

TEST(PageText, SpacesControlCharactersAndLigatures) {
    auto e = Open("text.pdf");
    ASSERT_TRUE(e);
    IntRect* boxes = nullptr;
    wchar_t* text = e->GetPageText(1, L"\r\n", &boxes, RenderPurpose::View);
    ASSERT_TRUE(text);
    std::wstring t(text);
    EXPECT_EQ(0u, t.find(L"Leading and repeated spaces\r\n")) << U(text);
    EXPECT_NE(std::wstring::npos, t.find(L"\r\nfi\r\n"));
    size_t fi = t.find(L"\r\nfi\r\n") + 2;
    EXPECT_EQ(boxes[fi], boxes[fi + 1]) << "both letters of the ligature get its box";
    EXPECT_GT(boxes[fi].dx, 5);
    EXPECT_EQ(IntRect(), boxes[fi + 2]) << "separators have no box";
    EXPECT_EQ(t.size(), wcslen(text));
    free(boxes);
    free(text);
}

// Find, copy and Save As text read the page text: what lies wholly beside
// the page box (media box cut by the crop box) is not part of it, what
// reaches into it is.
TEST(PageText, OnlyTextTouchingThePageBox) {
    auto e = Open("offpage.pdf");
    ASSERT_TRUE(e);
    struct Case {
        int page;
        const wchar_t* expected;
    } cases[] = {
        {1, L"On the page\nOverhang\n"},
        {2, L"x\n"},
    };
    for (const auto& c : cases) {
        IntRect* boxes = nullptr;
        wchar_t* text = e->GetPageText(c.page, L"\n", &boxes, RenderPurpose::View);
        ASSERT_TRUE(text) << c.page;
        EXPECT_EQ(std::wstring(c.expected), std::wstring(text)) << "page " << c.page;
        free(boxes);
        free(text);
    }
}

// Whether a glyph lies on the page is judged by its own outline, not by
// its line's height: a word set 9 points below the bottom edge is
// invisible although its line box reaches onto the page, and is neither
// found nor copied; words that reach onto the page at any edge are kept,
// each from the first to the last glyph that does.
TEST(PageText, GlyphOutlinesDecideAtEveryEdge) {
    static const std::filesystem::path dir = testfx::GenerateFixtures(
        "edge-text", std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures/pdf/make_edge_text.py");
    auto e = std::make_unique<PdfEngineImpl>();
    ASSERT_TRUE(e->Load(W((dir / "edge-text.pdf").string()).c_str()));
    IntRect* boxes = nullptr;
    wchar_t* text = e->GetPageText(1, L"\n", &boxes, RenderPurpose::View);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::wstring(L"ONPAGE\nLOWEDGE\nTOPEDGE\nEFTEDGE\nRIG\n"), std::wstring(text));
    free(boxes);
    free(text);
}

// Builds a structured text page from characters; each gets a box of its
// own on one line, set as Courier sets them.
fz_stext_page* StextOf(fz_context* ctx, const std::vector<int>& chars) {
    fz_stext_page* page = fz_new_stext_page(ctx, fz_make_rect(0, 0, 1000, 100));
    fz_stext_options opts = {};
    opts.flags = FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_PRESERVE_LIGATURES;
    fz_device* dev = fz_new_stext_device(ctx, page, &opts);
    fz_font* font = fz_new_base14_font(ctx, "Courier");
    fz_text* text = fz_new_text(ctx);
    for (size_t i = 0; i < chars.size(); i++) {
        fz_matrix trm = fz_make_matrix(10, 0, 0, 10, 6.0f * i, 50);
        fz_show_glyph(ctx, text, font, trm, fz_encode_character(ctx, font, 'x'), chars[i], 0, 0, FZ_BIDI_LTR,
                      FZ_LANG_UNSET);
    }
    fz_fill_text(ctx, dev, text, fz_identity, fz_device_gray(ctx), (const float[]){0}, 1, fz_default_color_params);
    fz_close_device(ctx, dev);
    fz_drop_device(ctx, dev);
    fz_drop_text(ctx, text);
    fz_drop_font(ctx, font);
    return page;
}

TEST(PageText, ExtractionRules) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ASSERT_TRUE(ctx);
    struct Case {
        std::vector<int> chars;
        const wchar_t* sep;
        const wchar_t* expected;
    } cases[] = {
        {{' ', ' ', 'a', ' ', ' ', 'b', ' '}, L"\n", L"a b\n"},
        {{'a', 1, 'b', 31, 9}, L"\n", L"a?b?\n"},
        {{'a', ' '}, nullptr, L"a "},
        {{0xFB03, 'x'}, L"|", L"ffix|"},
    };
    for (const auto& c : cases) {
        fz_stext_page* page = StextOf(ctx, c.chars);
        IntRect* boxes = nullptr;
        wchar_t* text = ExtractPageText(page, c.sep, &boxes);
        ASSERT_TRUE(text);
        EXPECT_EQ(std::wstring(c.expected), std::wstring(text));
        free(text);
        free(boxes);
        fz_drop_stext_page(ctx, page);
    }
}

// Builds a structured text page from drawings, each one text shown (in
// Courier at size 10, 6 points a glyph): its glyphs' characters and x
// positions in the order drawn, all on one baseline.
fz_stext_page* StextOfDrawings(fz_context* ctx, const std::vector<std::vector<std::pair<int, float>>>& drawings) {
    fz_stext_page* page = fz_new_stext_page(ctx, fz_make_rect(0, 0, 1000, 100));
    fz_stext_options opts = {};
    opts.flags = FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_PRESERVE_LIGATURES;
    fz_device* dev = fz_new_stext_device(ctx, page, &opts);
    fz_font* font = fz_new_base14_font(ctx, "Courier");
    for (const auto& drawing : drawings) {
        fz_text* text = fz_new_text(ctx);
        for (const auto& [c, x] : drawing) {
            fz_matrix trm = fz_make_matrix(10, 0, 0, 10, 100 + x, 50);
            fz_show_glyph(ctx, text, font, trm, fz_encode_character(ctx, font, 'x'), c, 0, 0, FZ_BIDI_LTR,
                          FZ_LANG_UNSET);
        }
        fz_fill_text(ctx, dev, text, fz_identity, fz_device_gray(ctx), (const float[]){0}, 1,
                     fz_default_color_params);
        fz_drop_text(ctx, text);
    }
    fz_close_device(ctx, dev);
    fz_drop_device(ctx, dev);
    fz_drop_font(ctx, font);
    return page;
}

// One visual line read in reading order: a second drawing over the first
// counts once, a gap reads as a space, a bracket drawn left to right in a
// right-to-left run is its mirror while one stored leftwards (the
// producer's own reading order) is as it is, and pieces drawn apart are one
// line.
TEST(PageText, RightToLeftLineRules) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ASSERT_TRUE(ctx);
    const int alef = 0x5D0, bet = 0x5D1, gimel = 0x5D2, dalet = 0x5D3;
    struct Case {
        const char* what;
        std::vector<std::vector<std::pair<int, float>>> drawings;
        const wchar_t* expected;
    } cases[] = {
        {"drawn twice, 0.3 apart", {{{bet, 0}, {alef, 6}}, {{bet, 0.3f}, {alef, 6.3f}}}, L"\u05D0\u05D1\n"},
        {"a gap of two glyphs", {{{bet, 0}, {alef, 6}, {dalet, 24}, {gimel, 30}}}, L"\u05D2\u05D3 \u05D0\u05D1\n"},
        {"brackets drawn left to right", {{{'(', 0}, {alef, 6}, {')', 12}}}, L"(\u05D0)\n"},
        {"brackets stored leftwards", {{{'(', 12}, {alef, 6}, {')', 0}}}, L"(\u05D0)\n"},
        {"a list number drawn apart at the right", {{{bet, 0}, {alef, 6}}, {{'.', 20}, {'1', 26}}},
         L"1. \u05D0\u05D1\n"},
        // Its leftmost letter is Latin and its rightmost Hebrew: the page's
        // most letters (Hebrew) decide.
        {"a Latin word stored first", {{{'a', 0}, {'b', 6}}, {{' ', 12}, {gimel, 18}, {bet, 24}, {alef, 30}}},
         L"\u05D0\u05D1\u05D2 ab\n"},
    };
    for (const auto& c : cases) {
        fz_stext_page* page = StextOfDrawings(ctx, c.drawings);
        IntRect* boxes = nullptr;
        wchar_t* text = ExtractPageText(page, L"\n", &boxes);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(U(c.expected), U(text)) << c.what;
        free(text);
        free(boxes);
        fz_drop_stext_page(ctx, page);
    }
}

// Text on one line per string, each character 10 wide and 10 high.
struct Laid {
    std::wstring text;
    std::vector<IntRect> boxes;
};

Laid Lay(const std::vector<std::pair<std::wstring, IntRect>>& lines) {
    Laid l;
    for (const auto& [s, at] : lines) {
        for (size_t i = 0; i < s.size(); i++) {
            l.text += s[i];
            l.boxes.push_back(IntRect(at.x + 10 * (int)i, at.y, 10, at.dy));
        }
        l.text += L'\n';
        l.boxes.push_back(IntRect());
    }
    return l;
}

TEST(PageText, DetectLinks) {
    struct Case {
        std::vector<std::pair<std::wstring, IntRect>> lines;
        std::vector<std::wstring> links;
    } cases[] = {
        {{{L"Visit www.example.com.", {0, 0, 0, 10}}}, {L"http://www.example.com"}},
        {{{L"at www.nodot here", {0, 0, 0, 10}}}, {}},
        {{{L"see (https://a.example/x) and (http://b.example/f(1))", {0, 0, 0, 10}}},
         {L"https://a.example/x", L"http://b.example/f(1))"}},
        {{{L"write to jane.doe@mail.example.org, or x@localhost", {0, 0, 0, 10}}},
         {L"mailto:jane.doe@mail.example.org"}},
        {{{L"mailto:a@b.c", {0, 0, 0, 10}}}, {L"mailto:a@b.c"}},
        {{{L"said \"https://q.example/a\" twice", {0, 0, 0, 10}}}, {L"https://q.example/a"}},
        {{{L"xhttp://no.example/", {0, 0, 0, 10}}}, {}},
        // Broken over two lines in the same size: one address, two areas.
        {{{L"Long https://long.example/path/", {0, 0, 0, 10}}, {L"more/page.html end", {0, 11, 0, 10}}},
         {L"https://long.example/path/more/page.html", L"https://long.example/path/more/page.html"}},
        // The next line is much smaller: two separate things.
        {{{L"https://long.example/path/", {0, 0, 0, 10}}, {L"more", {0, 11, 0, 5}}}, {L"https://long.example/path/"}},
    };
    for (const auto& c : cases) {
        Laid l = Lay(c.lines);
        DetectedLinks* found = DetectLinks(l.text.c_str(), l.boxes.data());
        std::vector<std::wstring> got;
        for (size_t i = 0; i < found->links.Len(); i++) {
            got.push_back(found->links.At(i));
        }
        EXPECT_EQ(c.links, got) << U(l.text.c_str());
        EXPECT_EQ(found->links.Len(), found->coords.Len());
        delete found;
    }
    // The rectangles: first to last character of each piece.
    Laid l = Lay({{L"Long https://long.example/path/", {0, 0, 0, 10}}, {L"more/p end", {0, 11, 0, 10}}});
    DetectedLinks* found = DetectLinks(l.text.c_str(), l.boxes.data());
    ASSERT_EQ(2u, found->coords.Len());
    EXPECT_EQ(50, found->coords.At(0).x0);
    EXPECT_EQ(310, found->coords.At(0).x1);
    EXPECT_EQ(0, found->coords.At(1).x0);
    EXPECT_EQ(60, found->coords.At(1).x1);
    EXPECT_EQ(11, found->coords.At(1).y0);
    delete found;
}

TEST(PageText, AddressLinksOnlyWhereNoLinkIs) {
    auto e = Open("text.pdf");
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->LoadPdfPage(1, false, true));
    std::vector<std::string> uris;
    for (const PageLink* l = e->GetPageLinks(1); l; l = l->next) {
        uris.push_back(l->dest.uri ? l->dest.uri : "");
    }
    std::vector<std::string> expected = {
        "https://long.example/path/continued/page.html",
        "https://long.example/path/continued/page.html",
        "mailto:jane.doe@mail.example.org",
        "https://paren.example/a",
        "http://www.example.com",
        "https://covered.example/",  // the file's own link; no second one
    };
    EXPECT_EQ(expected, uris);
}

TEST(DocProperties, FontListAndLayout) {
    auto e = Open("fonts.pdf");
    ASSERT_TRUE(e);
    wchar_t* fonts = e->GetDocProperty(DocPropertyId::FontList);
    ASSERT_TRUE(fonts);
    EXPECT_EQ("Bare\nTimes-Roman (TrueType; Ansi; embedded)\n\xE5\xAE\x8B\xE4\xBD\x93 (Type1)", U(fonts));
    free(fonts);
    EXPECT_EQ(0, e->GetPreferredLayout());
    auto l = Open("layout.pdf");
    ASSERT_TRUE(l);
    EXPECT_EQ(0x12, l->GetPreferredLayout());
}

// The character boxes are rounded without a call into MuPDF per character;
// the rounding must stay MuPDF's to the last bit: at whole numbers and
// within its thousandth of them, at halves, for negatives and minus zero,
// past the clamp, for infinities and NaN, and for random values of every
// magnitude.
TEST(PageText, BoxRoundingIsMuPdfs) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> edges = {0.0f,        -0.0f,       0.0005f,    -0.0005f,  0.001f,      -0.001f,   0.0011f,
                                0.999f,      0.9995f,     1.0f,       1.0009f,   1.0011f,     -1.0009f,  -1.0011f,
                                0.5f,        -0.5f,       1.5f,       -1.5f,     612.0f,      791.999f,  792.0005f,
                                8388607.5f,  8388608.0f,  -8388609.0f, 16777215.0f, 16777216.0f, 16777218.0f,
                                -16777218.0f, 3e9f,       -3e9f,      inf,       -inf,        nan};
    std::mt19937 rng(110);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> power(-12, 30);
    for (int i = 0; i < 20000; i++) {
        edges.push_back(std::ldexp(unit(rng), power(rng)));
    }
    std::uniform_int_distribution<size_t> pick(0, edges.size() - 1);
    for (size_t i = 0; i < edges.size() * 2; i++) {
        float a = edges[i % edges.size()], b = edges[pick(rng)];
        fz_rect r = fz_make_rect(a, b, b, a);
        fz_irect want = fz_round_rect(r), got = RoundRectOutwards(r);
        ASSERT_TRUE(want.x0 == got.x0 && want.y0 == got.y0 && want.x1 == got.x1 && want.y1 == got.y1)
            << "rect " << a << " " << b << ": MuPDF " << want.x0 << " " << want.y0 << " " << want.x1 << " "
            << want.y1 << ", ours " << got.x0 << " " << got.y0 << " " << got.x1 << " " << got.y1;
    }
}

}  // namespace
