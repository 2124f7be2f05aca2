// The start page's grid, its links, the About page's single link, the
// program information text and the About window.

#include "features/AboutWindow.h"
#include "features/StartPage.h"

#include "shell/WindowInfo.h"
#include "win/gdi.h"
#include "win/message.h"
#include "win/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(StartPageGrid, ColumnsRowsAndBand) {
    struct Case {
        int clientDx, height, entries;
        int columns, rows, shown, bandY;
    } cases[] = {
        {291, 900, 10, 1, 4, 4, 4 * 200 + 50},    // 241 after the margin: still one column
        {100, 900, 3, 1, 3, 3, 3 * 200 + 50},     // narrower still: one column
        {5000, 900, 20, 5, 2, 10, 2 * 200 + 50},  // never more than 5 columns, 10 thumbnails
        {776, 900, 20, 3, 3, 9, 3 * 200 + 50},    // 3 columns: at most 3 rows, 9 thumbnails
        {1260, 900, 7, 5, 2, 7, 2 * 200 + 50},    // 7 in 5 columns: band below two rows
        {1260, 900, 5, 5, 1, 5, 1 * 200 + 50},    // 5 in 5 columns: one full row
        {1260, 299, 7, 5, 0, 0, 50},              // too low: no thumbnails, band below the line
        {1260, 900, 0, 5, 0, 0, 50},              // empty history
    };
    for (const Case& c : cases) {
        StartPageGrid g = ComputeStartPageGrid(c.clientDx, c.height, c.entries, 1.0f);
        SCOPED_TRACE(testing::Message() << c.clientDx << "x" << c.height << " " << c.entries);
        EXPECT_EQ(c.columns, g.columns);
        EXPECT_EQ(c.rows, g.rows);
        EXPECT_EQ(c.shown, g.shown);
        EXPECT_EQ(c.bandY, g.bandY);
    }
}

TEST(StartPageGrid, BoxesAndLeftOffset) {
    // 1000 wide: 3 columns, (1000 - 726 - 50) / 2 + 40 = 152.
    StartPageGrid g = ComputeStartPageGrid(1000, 900, 4, 1.0f);
    ASSERT_EQ(4, g.shown);
    EXPECT_EQ(152, g.leftOffset);
    EXPECT_EQ(IntRect(152, 60, 212, 150), g.boxes[0]);
    EXPECT_EQ(IntRect(152 + 242, 60, 212, 150), g.boxes[1]);
    EXPECT_EQ(IntRect(152, 60 + 200, 212, 150), g.boxes[3]);
    // The pitch grows with the UI scale (30 and 50 pixels scaled).
    g = ComputeStartPageGrid(1000, 900, 4, 2.0f);
    EXPECT_EQ(IntRect(152 + 272, 60, 212, 150), g.boxes[1]);
    EXPECT_EQ(IntRect(152, 60 + 250, 212, 150), g.boxes[3]);
    // An empty history keeps the margin at 40; a narrow canvas at 6.
    EXPECT_EQ(40, ComputeStartPageGrid(1000, 900, 0, 1.0f).leftOffset);
    EXPECT_EQ(6, ComputeStartPageGrid(200, 900, 1, 1.0f).leftOffset);
}

class PaintTest : public ::testing::Test {
  protected:
    void SetUp() override {
        screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        bmp = CreateCompatibleBitmap(screen, 1000, 800);
        old = SelectObject(dc, bmp);
    }
    void TearDown() override {
        for (LinkArea& a : links) {
            free(a.target);
            free(a.tooltip);
        }
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
    }
    HDC screen = nullptr, dc = nullptr;
    HBITMAP bmp = nullptr;
    HGDIOBJ old = nullptr;
    std::vector<LinkArea> links;
};

TEST_F(PaintTest, AboutPageKeepsExactlyOneLink) {
    RECT client{0, 0, 1000, 800};
    for (int i = 0; i < 3; i++) {
        PaintAboutPage(dc, client, 0xB0B0B0, true, &links);
        ASSERT_EQ(1u, links.size());
        EXPECT_STREQ(L"<View,ShowList>", links[0].target);
        EXPECT_EQ(nullptr, links[0].tooltip);
        // In the lower right corner, 6 pixels in and grown by 6.
        EXPECT_EQ(1000, links[0].rect.x + links[0].rect.dx);
        EXPECT_EQ(800, links[0].rect.y + links[0].rect.dy);
    }
    PaintAboutPage(dc, client, 0xB0B0B0, false, &links);
    EXPECT_TRUE(links.empty());
}

TEST_F(PaintTest, StartPageLinksEveryEntryAndTheOpenCommand) {
    FileState a{}, b{};
    a.filePath = (wchar_t*)L"/nowhere/a.pdf";
    b.filePath = (wchar_t*)L"/nowhere/b.pdf";
    GrowArray<FileState*> order;
    order.Append(&a);
    order.Append(&b);
    StartPageInput in;
    in.client = RECT{0, 0, 1000, 800};
    in.order = &order;
    in.links = &links;
    PaintStartPage(dc, in);
    ASSERT_EQ(3u, links.size());
    EXPECT_STREQ(L"/nowhere/a.pdf", links[0].target);
    EXPECT_STREQ(L"/nowhere/a.pdf", links[0].tooltip);
    EXPECT_STREQ(L"/nowhere/b.pdf", links[1].target);
    EXPECT_STREQ(L"<File,Open>", links[2].target);
    // Thumbnail and label: 212 wide, 150 + 3 + 20 high; the second one
    // column pitch to the right.
    EXPECT_EQ(212, links[0].rect.dx);
    EXPECT_EQ(150 + 3 + 20, links[0].rect.dy);
    EXPECT_EQ(242, links[1].rect.x - links[0].rect.x);
    // The Open band lies below the one row.
    EXPECT_GT(links[2].rect.y, links[0].rect.y + links[0].rect.dy);
}

TEST(ProgramInfo, DashLineMatchesTheFirstLine) {
    std::wstring s = ProgramInfoText();
    EXPECT_EQ(0u, s.find(L"VelloranPDF v3.2.3.6\r\n--------------------\r\n"));
    EXPECT_NE(std::wstring::npos, s.find(L"     website: CorvinaPDF website\r\n"));
    EXPECT_NE(std::wstring::npos, s.find(L"translations: The Translators\r\n"));
}

}  // namespace

namespace {

TEST(AboutWindow, OneWindowSizedToItsLayout) {
    ShowAboutWindow(0xB0B0B0);
    HWND first = FindWindowW(L"CORVINA_PDF_ABOUT", nullptr);
    ASSERT_NE(nullptr, first);
    ShowAboutWindow(0xB0B0B0);
    EXPECT_EQ(first, FindWindowW(L"CORVINA_PDF_ABOUT", nullptr));
    // The client area holds the layout with 8 pixels on every side.
    HDC hdc = GetDC(first);
    RECT layout = ComputeAboutLayout(first, hdc);
    ReleaseDC(first, hdc);
    RECT client{};
    GetClientRect(first, &client);
    EXPECT_EQ(client.right, layout.right - layout.left + 16);
    EXPECT_EQ(client.bottom, layout.bottom - layout.top + 16);
    EXPECT_EQ(8, layout.left);
    SendMessageW(first, WM_KEYDOWN, 0x1B, 0);
    EXPECT_EQ(nullptr, FindWindowW(L"CORVINA_PDF_ABOUT", nullptr));
}

}  // namespace
