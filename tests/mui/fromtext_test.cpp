// Controls, layouts and styles from a definition text; vector paths.
#include "mui_test_support.h"

#include "base/WinUtil.h"

#include <cmath>
#include <string>
#include <vector>

using namespace mui;

// The vector button of that name (without case), or null.
static ButtonVector* FindButtonVectorNamed(MuiBuildResult& res, const char* name) {
    // Returns the first vector button whose name matches, so if two share a name the later one is
    // never returned; the lookup ignores case, which is why the tests below can ask for "NEXTB".
    for (ButtonVector* b : res.vecButtons) {
        if (b->IsNamed(name)) {
            return b;
        }
    }
    return nullptr;
}

namespace {

// A point whose equality allows a difference of 1e-4 on each axis, so EXPECT_EQ on point lists is
// not upset by float rounding; for example 13.00005 equals 13.
struct Pt {
    float x, y;
    bool operator==(const Pt& o) const { return std::fabs(x - o.x) < 1e-4 && std::fabs(y - o.y) < 1e-4; }
};

// The path's points without repeats, and whether its last figure is closed.
std::vector<Pt> PathPoints(Gdiplus::GraphicsPath* gp, bool* closed) {
    // The point count sizes both buffers; an empty path gives zero and two empty vectors.
    INT n = gp->GetPointCount();
    std::vector<Gdiplus::PointF> pts((size_t)n);
    std::vector<BYTE> types((size_t)n);
    // Points and type bytes are read through the flat API on the wrapped native path, into buffers
    // that hold exactly n entries.
    GdipGetPathPoints(gp->native, pts.data(), n);
    GdipGetPathTypes(gp->native, types.data(), n);
    std::vector<Pt> out;
    // Only a point equal to the one just kept is dropped, so repeated or zero-length segments
    // collapse while a point that comes back later in the figure is kept.
    for (const auto& p : pts) {
        Pt q{p.X, p.Y};
        if (out.empty() || !(out.back() == q)) {
            out.push_back(q);
        }
    }
    *closed = n > 0 && (types.back() & 0x80) != 0;
    return out;
}

TEST(MuiPath, TrianglesAndIgnoredCurves) {
    // The third case uses relative commands: m1 1 starts at (1,1), l2 0 goes to (3,1), v3 to (3,4)
    // and h-2 to (1,4); the first two mix spaces and commas as separators and use upper and lower
    // case Z.
    const struct {
        const char* text;
        std::vector<Pt> points;
    } cases[] = {
        {"M0 0  L10 13 L0 ,26 Z", {{0, 0}, {10, 13}, {0, 26}}},
        {"M10 0 L0,  13 L10 26 z", {{10, 0}, {0, 13}, {10, 26}}},
        {"  m1 1 l2 0 v3 h-2 Z", {{1, 1}, {3, 1}, {3, 4}, {1, 4}}},
        // Curves and arcs are read and add nothing.
        {"M0 0 C1 1,2 2,3 3 L4 0 A5 5 0 1 0 9 9 Z", {{0, 0}, {4, 0}}},
    };
    for (const auto& c : cases) {
        // The caller owns the returned path and deletes it once the case is checked.
        Gdiplus::GraphicsPath* gp = BuildPathFromText(c.text);
        ASSERT_NE(gp, nullptr) << c.text;
        bool closed = false;
        // Because repeats are dropped, the point back at the start that Z may add does not show in
        // the list; closing is checked through the flag instead.
        EXPECT_EQ(PathPoints(gp, &closed), c.points) << c.text;
        EXPECT_TRUE(closed) << c.text;
        delete gp;
    }
    // The triangle spans x 0 to 10 and y 0 to 26, so its bounds are 10 by 26; the same path gives
    // the vector button below its size.
    Gdiplus::GraphicsPath* tri = BuildPathFromText("M0 0  L10 13 L0 ,26 Z");
    Gdiplus::RectF b;
    tri->GetBounds(&b);
    EXPECT_EQ(b.Width, 10.f);
    EXPECT_EQ(b.Height, 26.f);
    delete tri;

    // Each of these texts must give null rather than a partial path, unlike the C and A commands
    // above, which are read without failing.
    for (const char* bad : {"M0 0 X1 1", "M0", "L1 2 3", "Q1 2"}) {
        EXPECT_EQ(BuildPathFromText(bad), nullptr) << bad;
    }
    // Empty text is not an error: it gives a real path with no points.
    Gdiplus::GraphicsPath* empty = BuildPathFromText("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetPointCount(), 0);
    delete empty;
}

TEST(MuiBuild, StylesFromText) {
    muitest::InitToolkit();
    MuiBuildResult res;
    // Builds four styles; tPad1 names tPad2 as its parent, and the last one is named with an
    // upper-case key and reuses the name "default".
    ASSERT_TRUE(BuildControlsFromText(R"(
Style [
  name: tPad2
  padding: 32 16
  font_weight: bold
  text_align: middle
]
Style [
  name: tPad1
  parent: tPad2
  padding: 7
  border_width: 2.5
  vert_align: bottom
]
Style [
  name: tPad4
  padding: 1 2 3 4
  text_align: Right
]
Style [
  NAME: default
  bg_col: red
]
)",
                                      res));
    // Two padding values are repeated to fill four sides, so 32 16 becomes 32, 16, 32, 16; the
    // test also pins that "bold" and "middle" leave regular weight and AlignNotApplicable.
    ResolvedStyle* r2 = ResolveStyle(FindStyle("tPad2"));
    EXPECT_EQ(r2->padding, (Padding{32, 16, 32, 16}));
    EXPECT_EQ(r2->fontWeight, Gdiplus::FontStyleRegular);
    EXPECT_EQ(r2->textAlign, AlignNotApplicable);
    // tPad1's own single padding value 7 fills all four sides and replaces the parent's 32 16;
    // border_width 2.5 shows up in the fourth border entry.
    ResolvedStyle* r1 = ResolveStyle(FindStyle("tPad1"));
    EXPECT_EQ(r1->padding, (Padding{7, 7, 7, 7}));
    EXPECT_EQ(r1->borderWidth[3], 2.5f);
    EXPECT_EQ(r1->vertAlign, GetElAlign(ElAlign::Bottom));
    EXPECT_EQ(r1->fontWeight, Gdiplus::FontStyleRegular);
    // Four padding values are kept in the order given, and the alignment value "Right" is accepted
    // with a capital letter.
    ResolvedStyle* r4 = ResolveStyle(FindStyle("tPad4"));
    EXPECT_EQ(r4->padding, (Padding{1, 2, 3, 4}));
    EXPECT_EQ(r4->textAlign, AlignRight);
    // A second "default" changes nothing.
    EXPECT_EQ(ResolveStyle(nullptr)->bgColor->type, ColorGradientLinear);
}

// Stand-ins for the kinds the ebook window registers.
Control* MakePage(TextDefNode*) {
    // Stands in for a registered control creator: it ignores the definition node and only sets a
    // name, which the test later finds as "MadePage".
    Control* c = new Control();
    c->SetName("madePage");
    return c;
}

// The layout creator gets the build result and the node; this one ignores both and returns a named
// empty horizontal layout.
ILayout* MakePages(MuiBuildResult*, TextDefNode*) {
    auto* l = new HorizontalLayout();
    l->SetName("madePages");
    return l;
}

TEST(MuiBuild, ControlsLayoutsAndCreators) {
    muitest::InitToolkit();
    // The text holds two vector buttons, one button, one scroll bar, two kinds that only work with
    // registered creators, two layouts and one kind that is never registered.
    const char* def = R"(
ButtonVector [
  name: nextB
  clicked: next
  path: M0 0  L10 13 L0 ,26 Z
  style_default: missingStyle
]
ButtonVector [
  name: badPath
  path: M0 0 X
]
Button [
  name: status
  text: Hello
]
ScrollBar [
  name: progress
  cursor: hand
]
TestPage [
  name: p
]
TestPages [
  name: p
]
HorizontalLayout [
  name: row
  children [
    nextB self 1 bottom
    later 1 1 top
    status 2 0.5 whatever
    col 1 1 top
  ]
]
VerticalLayout [
  name: later
]
Unknown [
  name: nothing
]
)";
    {
        // Kinds without creators are ignored.
        MuiBuildResult res;
        // With nothing registered, the count is 4 controls (two vector buttons, the button and the
        // scroll bar) and 2 layouts (row and later); TestPage, TestPages and Unknown produce
        // nothing.
        ASSERT_TRUE(BuildControlsFromText(def, res));
        EXPECT_EQ(res.allControls.Len(), 4u);
        EXPECT_EQ(res.layouts.Len(), 2u);
        // What a build creates belongs to the caller and is freed through the result's lists.
        res.allControls.DeleteMembers();
        res.layouts.DeleteMembers();
    }
    // The registered names differ in case from TestPage and TestPages in the text, yet both are
    // found; the registrations stay in place for later builds in this process.
    RegisterControlCreator("testpage", MakePage);
    RegisterLayoutCreator("TESTPAGES", MakePages);
    MuiBuildResult res;
    ASSERT_TRUE(BuildControlsFromText(def, res));
    // Now 5 controls, with madePage added, and 3 layouts, with madePages added, even though both
    // definitions carry the same name p.
    ASSERT_EQ(res.allControls.Len(), 5u);
    EXPECT_EQ(res.vecButtons.Len(), 2u);
    EXPECT_EQ(res.buttons.Len(), 1u);
    EXPECT_EQ(res.scrollBars.Len(), 1u);
    ASSERT_EQ(res.layouts.Len(), 3u);

    ButtonVector* next = FindButtonVectorNamed(res, "NEXTB");
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(next->namedEventClick, "next");
    ASSERT_NE(next->graphicsPath, nullptr);
    // "default": border 1 on each side, no padding, the 10 x 26 triangle.
    EXPECT_EQ(next->desiredSize, Size(12, 28));
    // style_default names a style that does not exist, so the button resolves to the default
    // style.
    EXPECT_EQ(next->cachedStyle, ResolveStyle(nullptr));
    // An unreadable path does not stop the control from being built; it is counted among the two
    // vector buttons, with no path.
    EXPECT_EQ(FindButtonVectorNamed(res, "badPath")->graphicsPath, nullptr);
    EXPECT_STREQ(FindButtonNamed(res, "status")->text, L"Hello");
    EXPECT_NE(FindScrollBarNamed(res, "progress"), nullptr);
    EXPECT_NE(LookupControlByName(res, "MadePage"), nullptr);
    EXPECT_NE(LookupLayoutByName(res, "madePages"), nullptr);
    EXPECT_EQ(LookupControlByName(res, "none"), nullptr);

    // The cast relies on HorizontalLayout being a DirectionalLayout, whose els holds the parsed
    // children in order.
    auto* row = (DirectionalLayout*)LookupLayoutByName(res, "row");
    ASSERT_NE(row, nullptr);
    // "later" and "col" are skipped: the one comes after, the other is nowhere.
    ASSERT_EQ(row->els.Len(), 2u);
    // "nextB self 1 bottom" means: self size along the row, fraction 1 across it, aligned to the
    // bottom.
    EXPECT_EQ(row->els[0].layout, next);
    EXPECT_EQ(row->els[0].sizeLayoutAxis, SizeSelf);
    EXPECT_EQ(row->els[0].sizeNonLayoutAxis, 1.f);
    EXPECT_EQ(row->els[0].align, GetElAlign(ElAlign::Bottom));
    // "status 2 0.5 whatever": the unknown alignment word gives Left alignment.
    EXPECT_EQ(row->els[1].sizeLayoutAxis, 2.f);
    EXPECT_EQ(row->els[1].sizeNonLayoutAxis, 0.5f);
    EXPECT_EQ(row->els[1].align, GetElAlign(ElAlign::Left));
    res.allControls.DeleteMembers();
    res.layouts.DeleteMembers();
}

TEST(MuiBuild, UnbalancedTextBuildsNothing) {
    muitest::InitToolkit();
    MuiBuildResult res;
    // Both an unclosed bracket and an extra closing bracket make the whole build fail.
    EXPECT_FALSE(BuildControlsFromText("Button [\n name: b\n", res));
    EXPECT_FALSE(BuildControlsFromText("Button [\n name: b\n]\n]\n", res));
    // A failed build leaves nothing in the result, not even the button that was fully defined.
    EXPECT_EQ(res.allControls.Len(), 0u);
    EXPECT_FALSE(BuildControlsFromText(nullptr, res));
}

TEST(MuiBuild, EbookWindowDefinitionResource) {
    muitest::InitToolkit();
    // The text comes from the program's resource, is freed with free once the build returns, and
    // must contain each style and control checked below.
    char* text = LoadUiDefinitionResource();
    ASSERT_NE(text, nullptr);
    MuiBuildResult res;
    ASSERT_TRUE(BuildControlsFromText(text, res));
    free(text);
    for (const char* style :
         {"styleMainWnd", "stylePage", "styleNextDefault", "styleNextMouseOver", "styleStatus", "styleProgress"}) {
        EXPECT_NE(FindStyle(style), nullptr) << style;
    }
    ResolvedStyle* next = ResolveStyle(FindStyle("styleNextDefault"));
    EXPECT_EQ(next->padding, (Padding{0, 8, 0, 8}));
    // 0u is an ARGB value with zero alpha, so this style's background is fully transparent.
    EXPECT_EQ(next->fill->color, 0xFF808080u);
    EXPECT_EQ(next->bgColor->color, 0u);
    EXPECT_STREQ(next->fontName, L"Lucida Grande");
    EXPECT_EQ(ResolveStyle(FindStyle("styleNextMouseOver"))->fill->color, 0xFF000000u);
    ResolvedStyle* status = ResolveStyle(FindStyle("styleStatus"));
    EXPECT_EQ(status->bgColor->color, 0xFFF0F0F0u);
    EXPECT_EQ(status->textAlign, AlignCenter);
    EXPECT_EQ(status->padding, (Padding{3, 0, 3, 0}));
    EXPECT_EQ(ResolveStyle(FindStyle("stylePage"))->padding, (Padding{32, 16, 32, 16}));
    EXPECT_EQ(ResolveStyle(FindStyle("styleProgress"))->color->color, 0xFF64C7EFu);

    EXPECT_NE(FindButtonNamed(res, "statusButton"), nullptr);
    EXPECT_NE(FindScrollBarNamed(res, "progressScrollBar"), nullptr);
    EXPECT_STREQ(FindButtonVectorNamed(res, "prevButton")->namedEventClick, "prev");
    // The main layout has exactly three direct children; "top" is a layout of its own that is
    // looked up by name.
    auto* main = (DirectionalLayout*)LookupLayoutByName(res, "mainLayout");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->els.Len(), 3u);
    EXPECT_NE(LookupLayoutByName(res, "top"), nullptr);
    res.allControls.DeleteMembers();
    res.layouts.DeleteMembers();
}

}  // namespace
