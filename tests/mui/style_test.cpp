// Colour texts, style inheritance and the resolution cache, fonts and the
// per-thread measuring graphics.
#include "mui_test_support.h"

#include <thread>
#include <vector>

using namespace mui;

namespace {

TEST(MuiStyle, ColorTexts) {
    // Short hex is doubled digit by digit, 8 hex digits carry alpha first, and percentages scale
    // so that 50% gives 0x7F and 100% gives 0xFE; names ignore case and keep their spaces; unknown
    // names, four-digit hex and empty text give 0, the same as transparent.
    const struct {
        const char* text;
        Gdiplus::ARGB argb;
    } cases[] = {
        {"#abc", 0xFFAABBCC},
        {"0x#abc", 0xFFAABBCC},
        {"#80ff0000", 0x80FF0000},
        {"rgba(255,0,0,128)", 0x80FF0000},
        {"rgb(50%,0%,100%)", 0xFF7F00FE},
        {"rgba(100%,0%,0%,50%)", 0x7FFE0000},
        {"rgb(1, 2, 3)", 0xFF010203},
        {"#102030", 0xFF102030},
        {"Light Gray", 0xFFF0F0F0},
        {"LIGHT BLUE", 0xFF64C7EF},
        {"sepia", 0xFFFBF0D9},
        {"transparent", 0x00000000},
        {"black", 0xFF000000},
        {"grey", 0x00000000},
        {"#abcd", 0x00000000},
        {"", 0x00000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseColorText(c.text), c.argb) << c.text;
    }
    // Null text also gives 0 instead of failing.
    EXPECT_EQ(ParseColorText(nullptr), 0u);
}

TEST(MuiStyle, InheritsFromParentAndDefault) {
    muitest::InitToolkit();
    // The new style's parent is buttonDefault, and it sets only its fill; everything else must
    // come from the parent chain or from the default style.
    Style* s = new Style(FindStyle("buttonDefault"));
    s->Set(Prop::AllocColorSolid(PropFill, "red"));
    ResolvedStyle* r = ResolveStyle(s);
    EXPECT_STREQ(r->fontName, L"Lucida Grande");
    EXPECT_EQ(r->fontSize, 8.f);
    EXPECT_EQ(r->fontWeight, Gdiplus::FontStyleBold);
    EXPECT_EQ(r->padding, (Padding{4, 8, 4, 8}));
    ASSERT_NE(r->bgColor, nullptr);
    EXPECT_EQ(r->bgColor->type, ColorGradientLinear);
    EXPECT_EQ(r->bgColor->startColor, 0xFFF5F6F6u);
    EXPECT_EQ(r->bgColor->endColor, 0xFFE4E4E3u);
    EXPECT_EQ(r->fill->color, 0xFFFF0000u);
    // The bottom and top border colours differ (index 2 is 0xFF888888, index 0 is 0xFF999999), so
    // each side is resolved on its own.
    EXPECT_EQ(r->borderColors[2]->color, 0xFF888888u);
    EXPECT_EQ(r->borderColors[0]->color, 0xFF999999u);
    // A style without a name takes "default"'s, never its parent's.
    EXPECT_STREQ(r->styleName, "default");
    // Looking up "default" by name gives the same object as GetStyleDefault.
    EXPECT_EQ(FindStyle("default"), GetStyleDefault());
}

TEST(MuiStyle, GenerationSumCache) {
    muitest::InitToolkit();
    Style* parent = new Style();
    parent->SetName("genParent");
    Style* child = new Style(parent);
    child->SetName("genChild");
    bool changed = false;
    // The first resolve of a style reports a change; a second resolve with no edits gives the same
    // pointer and no change.
    ResolvedStyle* r1 = ResolveStyle(child, &changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(ResolveStyle(child, &changed), r1);
    EXPECT_FALSE(changed);

    // Interned: the same value twice is one property and no new generation.
    child->Set(Prop::AllocWidth(PropStrokeWidth, 3.f));
    // Records the generation after the first Set, which does count as a change, as the resolve at
    // 593 shows.
    size_t gen = child->gen;
    size_t pool = PropPoolSize();
    // Setting an equal value again leaves both the generation and the property pool size
    // unchanged.
    child->Set(Prop::AllocWidth(PropStrokeWidth, 3.f));
    EXPECT_EQ(child->gen, gen);
    EXPECT_EQ(PropPoolSize(), pool);
    ResolveStyle(child, &changed);
    EXPECT_TRUE(changed);
    ResolveStyle(child, &changed);
    EXPECT_FALSE(changed);

    // A change of an ancestor resolves the descendant again, in place.
    parent->Set(Prop::AllocColorSolid(PropColor, "blue"));
    ResolvedStyle* r2 = ResolveStyle(child, &changed);
    EXPECT_TRUE(changed);
    // Same pointer as before: the cached result is rewritten in place, so holders of r1 see the
    // new colour.
    EXPECT_EQ(r2, r1);
    EXPECT_EQ(r2->color->color, 0xFF0000FFu);
    EXPECT_EQ(r2->strokeWidth, 3.f);
    EXPECT_EQ(FindStyle("genChild"), child);
    // Style lookup is case-sensitive, unlike the control and layout lookups of the build tests.
    EXPECT_EQ(FindStyle("GENCHILD"), nullptr);
    EXPECT_EQ(FindStyle("neverResolved"), nullptr);
}

TEST(MuiStyle, GradientBrushKeptPerRectangle) {
    muitest::InitToolkit();
    ResolvedStyle* def = ResolveStyle(nullptr);
    // Gradient brushes depend on the rectangle; asking again for the same rectangle gives the
    // cached brush back.
    Gdiplus::Brush* b1 = BrushForFill(def->bgColor, Gdiplus::RectF(0, 0, 10, 10));
    EXPECT_EQ(BrushForFill(def->bgColor, Gdiplus::RectF(0, 0, 10, 10)), b1);
    EXPECT_NE(BrushForFill(def->bgColor, Gdiplus::RectF(0, 0, 10, 20)), nullptr);
    // A solid fill ignores the rectangle and gives its own solidBrush.
    EXPECT_EQ(BrushForFill(def->fill, Gdiplus::RectF()), def->fill->solidBrush);
}

TEST(MuiFont, MissingFamilyFallsBackUnderItsOwnName) {
    muitest::InitToolkit();
    // The cache key holds the requested family, size and style, so the same three give the same
    // entry and a bold request gives another one.
    CachedFont* f = FindOrCreateFont(L"Georgia", 12.5f, Gdiplus::FontStyleRegular);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->font, nullptr);
    EXPECT_STREQ(f->name, L"Georgia");
    EXPECT_EQ(FindOrCreateFont(L"Georgia", 12.5f, Gdiplus::FontStyleRegular), f);
    EXPECT_NE(FindOrCreateFont(L"Georgia", 12.5f, Gdiplus::FontStyleBold), f);

    ScopedMeasureGraphics g;
    LOGFONTW lf{};
    // The font actually created reports Times New Roman as its face while the entry keeps the
    // requested name.
    ASSERT_EQ(GdipGetLogFontW(f->font->native, g.Get()->native, &lf), Gdiplus::Ok);
    EXPECT_STREQ(lf.lfFaceName, L"Times New Roman");
    CachedFont* tnr = FindOrCreateFont(L"Times New Roman", 12.5f, Gdiplus::FontStyleRegular);
    // A request made under the real face name is a separate cache entry, yet it measures the same
    // within 0.01.
    EXPECT_NE(tnr, f);
    EXPECT_NEAR(GetFontHeight(f, g.Get()), GetFontHeight(tnr, g.Get()), 0.01);
    EXPECT_GT(GetFontHeight(f, g.Get()), 10.f);
    EXPECT_NE(FontHandleForGdi(f), nullptr);
    // The GDI handle is made once per cached font and handed back on each later call.
    EXPECT_EQ(FontHandleForGdi(f), FontHandleForGdi(f));
}

TEST(MuiGraphics, OneMeasuringGraphicsPerThreadAndIdleOnesDropped) {
    muitest::InitToolkit();
    // Nested acquires on one thread return the same graphics; each acquire is matched by a
    // release.
    Gdiplus::Graphics* mine = AcquireMeasureGraphics();
    Gdiplus::Graphics* again = AcquireMeasureGraphics();
    EXPECT_EQ(mine, again);
    ReleaseMeasureGraphics(again);
    ReleaseMeasureGraphics(mine);

    Gdiplus::Graphics* other = nullptr;
    // Another thread gets a different measuring graphics.
    std::thread([&] {
        other = AcquireMeasureGraphics();
        ReleaseMeasureGraphics(other);
    }).join();
    EXPECT_NE(other, mine);

    // Threads that have come and gone: the list stays bounded.
    for (int i = 0; i < 80; i++) {
        std::thread([] { ReleaseMeasureGraphics(AcquireMeasureGraphics()); }).join();
    }
    // After 80 short-lived threads the count stays at 64 or fewer.
    EXPECT_LE(MeasureGraphicsCount(), 64u);
    // This thread's own entry survives.
    EXPECT_EQ(AcquireMeasureGraphics(), mine);
    ReleaseMeasureGraphics(mine);
}

}  // namespace
