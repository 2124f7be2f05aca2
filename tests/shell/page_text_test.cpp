// The display model's page text: the text of a region, and hit tests over
// text only once the page's text is in the store.
#include "shell/DisplayModel.h"

#include "fake_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// "ab", an empty line, "cd": glyphs 10 x 10 points, lines 20 points apart.
class TextEngine : public FakeEngine {
  public:
    TextEngine() : FakeEngine(1, 200, 200) {}
    wchar_t* GetPageText(int, const wchar_t*, IntRect** coordsOut, RenderPurpose) override {
        calls++;
        const wchar_t* text = L"ab\n\ncd";
        const IntRect boxes[] = {{10, 10, 10, 10}, {20, 10, 10, 10}, {0, 0, 0, 0},
                                 {0, 0, 0, 0},     {10, 50, 10, 10}, {20, 50, 10, 10}};
        if (coordsOut) {
            *coordsOut = (IntRect*)malloc(sizeof(boxes));
            memcpy(*coordsOut, boxes, sizeof(boxes));
        }
        return wcsdup(text);
    }
    int calls = 0;
};

struct TextDoc {
    RecordingCallback cb;
    TextEngine* engine = new TextEngine();
    std::unique_ptr<DisplayModel> dm;
    TextDoc() {
        dm = std::make_unique<DisplayModel>(&cb, engine, Engine_PDF);
        dm->ApplyInitialView(DM_SINGLE_PAGE, 1, IntSize(400, 400), 96);
        dm->SetZoom(100, nullptr);
    }
    std::wstring TextIn(DoubleRect r) {
        wchar_t* t = dm->TextInRect(1, r);
        std::wstring s = t ? t : L"(null)";
        free(t);
        return s;
    }
};

TEST(PageText, TextInRectJoinsLinesOnceAndWantsMostOfAGlyph) {
    TextDoc d;
    // The blank line between gives one line break, none at the start.
    EXPECT_EQ(d.TextIn(DoubleRect(0, 0, 200, 200)), L"ab\r\ncd");
    // A third of "a" and all of "b": 0.3 of a glyph's area is enough. The
    // line break after them still counts.
    EXPECT_EQ(d.TextIn(DoubleRect(17, 0, 50, 30)), L"ab\r\n");
    EXPECT_EQ(d.TextIn(DoubleRect(18, 0, 50, 30)), L"b\r\n");
    // Only the second line: no line break before it.
    EXPECT_EQ(d.TextIn(DoubleRect(0, 40, 200, 40)), L"cd");
    EXPECT_EQ(d.engine->calls, 1);
}

TEST(PageText, OverTextOnlyOnceThePageTextIsStored) {
    TextDoc d;
    IntPoint onA = d.dm->PageToScreenPoint(1, DoublePoint(15, 15));
    EXPECT_FALSE(d.dm->IsOverText(onA.x, onA.y));
    EXPECT_EQ(d.engine->calls, 0);
    d.dm->textStore->GetPageText(1);
    EXPECT_TRUE(d.dm->IsOverText(onA.x, onA.y));
    IntPoint empty = d.dm->PageToScreenPoint(1, DoublePoint(150, 150));
    EXPECT_FALSE(d.dm->IsOverText(empty.x, empty.y));
}

}  // namespace
