// The toolbar: which buttons show and are enabled without a document, on
// the first and last page and without rights; the page box going to a page
// by number or label; custom image strips from the data folder and the UI
// scale; the grey the toolbar is painted in.
#include "window_fixture.h"

#include "base/TextOps.h"
#include "shell/Notifications.h"

#include "shell/AppTools.h"
#include "shell/Restrictions.h"
#include "shell/Toolbar.h"

#include "win/commctrl.h"
#include "win/input.h"
#include "win/metrics.h"

#include <fstream>

#include "win/commctrl.h"

using namespace shelltest;

namespace {
// The common controls as the program's start-up registers them, and the
// driver answering the prompts these tests queue.
struct DriverAndControls {
    DriverAndControls() {
        // Other fixtures of this executable may have dropped the settings.
        SetUpShellProcess();
        if (!gGlobalPrefs) {
            prefs::Load();
        }
        INITCOMMONCONTROLSEX icc{};
        icc.dwSize = sizeof(icc);
        icc.dwICC = 0x7FF;
        InitCommonControlsEx(&icc);
        drv::SetActive(true);
    }
    ~DriverAndControls() {
        // Every prompt was answered as the test expected.
        EXPECT_TRUE(drv::Failures().empty()) << drv::Failures().front();
        drv::Reset();
    }
};
}  // namespace

namespace {

struct RightsScope {
    explicit RightsScope(uint32_t bits) : saved(gRestrictionBits) { gRestrictionBits = bits; }
    ~RightsScope() { gRestrictionBits = saved; }
    uint32_t saved;
};

// The enabled image buttons, in toolbar order.
std::vector<int> EnabledButtons(WindowInfo* win) {
    std::vector<int> out;
    for (const ToolbarButtonInfo& row : gToolbarButtons) {
        if (row.bmpIndex >= 0 && SendMessageW(win->toolbarWnd, TB_ISBUTTONENABLED, (WPARAM)row.cmdId, 0)) {
            out.push_back(row.cmdId);
        }
    }
    return out;
}

bool Enabled(WindowInfo* win, int cmd) {
    return SendMessageW(win->toolbarWnd, TB_ISBUTTONENABLED, (WPARAM)cmd, 0) != 0;
}

bool Hidden(WindowInfo* win, int cmd) {
    return SendMessageW(win->toolbarWnd, TB_ISBUTTONHIDDEN, (WPARAM)cmd, 0) != 0;
}

// Page labels i, ii, iii on the fixture's three pages.
std::wstring WriteLabelledPdf() {
    std::string path = TestDir() + "/roman.pdf";
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >>] >> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>",
        "<< /Title (Roman) >>",
        "<< /Title (Roman) >>",
        "<< /Title (Roman) >>",
        "<< /Title (Roman) >>",
    };
    std::ofstream(path, std::ios::binary) << MakePdf(objs);
    return std::wstring(path.begin(), path.end());
}

class ToolbarTest : public WindowTest {
  protected:
    DriverAndControls env;

  protected:
    WindowInfo* WithToolbar(WindowInfo* win) {
        if (!win->toolbarWnd) {
            CreateToolbar(win);
        }
        IntRect rc = GetClientIntRect(win->frameWnd);
        LayoutFrameChildren(win, rc.dx, rc.dy);
        UpdateToolbarButtonStates(win, true);
        drv::WaitIdle();
        return win;
    }
    // A toolbar made afresh (after the scale or the data folder changed).
    WindowInfo* NewToolbar(WindowInfo* win) {
        if (win->toolbarHostWnd) {
            DestroyWindow(win->toolbarHostWnd);
            win->toolbarHostWnd = win->toolbarWnd = win->menuBarWnd = nullptr;
            win->pageBoxWnd = win->findBoxWnd = nullptr;
        }
        return WithToolbar(win);
    }
    int ImageSize(WindowInfo* win) {
        auto list = (HIMAGELIST)SendMessageW(win->toolbarWnd, TB_GETIMAGELIST, 0, 0);
        int cx = 0, cy = 0;
        ImageList_GetIconSize(list, &cx, &cy);
        return cy;
    }
};

}  // namespace

TEST_F(ToolbarTest, WithoutDocumentOnlyOpenIsEnabled) {
    RightsScope all(Perm_All);
    WindowInfo* win = WithToolbar(NewDocumentWindow());
    ASSERT_TRUE(win->toolbarWnd && win->toolbarHostWnd && win->pageBoxWnd && win->findBoxWnd);
    EXPECT_EQ(EnabledButtons(win), std::vector<int>{IDM_OPEN});
    EXPECT_FALSE(SendMessageW(win->toolbarWnd, TB_ISBUTTONCHECKED, IDM_FIND_MATCH, 0));
    EXPECT_FALSE(SendMessageW(win->toolbarWnd, TB_ISBUTTONCHECKED, IDM_SIGN_FILE, 0));
    EXPECT_TRUE(Hidden(win, IDM_MENU_SETTINGS));
    EXPECT_FALSE(Hidden(win, IDM_SIGN_FILE));
    EXPECT_FALSE(Hidden(win, IDM_FIND_NEXT));
    EXPECT_EQ(SendMessageW(win->toolbarWnd, TB_BUTTONCOUNT, 0, 0), kToolbarButtons);
}

TEST_F(ToolbarTest, PageButtonsFollowThePage) {
    RightsScope all(Perm_All);
    WindowInfo* win = WithToolbar(Open());
    ASSERT_TRUE(win && win->dm);
    EXPECT_FALSE(Enabled(win, IDM_GOTO_PREV_PAGE));
    EXPECT_TRUE(Enabled(win, IDM_GOTO_NEXT_PAGE));
    EXPECT_TRUE(Enabled(win, IDM_OPEN));
    EXPECT_TRUE(Enabled(win, IDT_VIEW_ZOOMIN));
    // Find next and previous need text in the find box.
    EXPECT_FALSE(Enabled(win, IDM_FIND_NEXT));
    SetWindowTextW(win->findBoxWnd, L"word");
    UpdateToolbarButtonStates(win, false);
    EXPECT_TRUE(Enabled(win, IDM_FIND_NEXT));
    EXPECT_TRUE(Enabled(win, IDM_FIND_PREV));

    Command(win, IDM_VIEW_CONTINUOUS);  // single pages: the last one is current
    Command(win, IDM_GOTO_LAST_PAGE);
    ASSERT_EQ(win->dm->CurrentPage(), 3);
    UpdateToolbarButtonStates(win, false);
    EXPECT_TRUE(Enabled(win, IDM_GOTO_PREV_PAGE));
    EXPECT_FALSE(Enabled(win, IDM_GOTO_NEXT_PAGE));
}

TEST_F(ToolbarTest, MissingRightsDisableOpenAndPrint) {
    WindowInfo* win = nullptr;
    {
        RightsScope all(Perm_All);
        win = WithToolbar(Open());
    }
    ASSERT_TRUE(win && win->dm);
    RightsScope some(Perm_All & ~(Perm_DiskAccess | Perm_PrinterAccess));
    UpdateToolbarButtonStates(win, true);
    EXPECT_FALSE(Enabled(win, IDM_OPEN));
    EXPECT_FALSE(Enabled(win, IDM_PRINT));
    EXPECT_TRUE(Enabled(win, IDM_VIEW_ROTATE_LEFT));
}

TEST_F(ToolbarTest, PageBoxGoesToANumberOrALabel) {
    RightsScope all(Perm_All);
    pdfPath = WriteLabelledPdf();
    WindowInfo* win = WithToolbar(Open());
    ASSERT_TRUE(win && win->dm);
    ASSERT_TRUE(win->dm->GetEngine()->HasCustomPageLabels());
    struct Case {
        const wchar_t* typed;
        int page;
    } cases[] = {{L"iii", 3}, {L"ii", 2}, {L"x", 2}, {L"i", 1}};
    for (const Case& c : cases) {
        SetFocus(win->pageBoxWnd);
        SetWindowTextW(win->pageBoxWnd, c.typed);
        SendMessageW(win->pageBoxWnd, WM_KEYDOWN, VK_RETURN, 0);
        drv::WaitIdle();
        EXPECT_EQ(win->dm->CurrentPage(), c.page) << c.typed;
    }
    // The count label shows the page and count for labelled documents.
    UpdateToolbarPageText(win, win->dm->PageCount(), true);
    wchar_t count[64] = L"";
    GetWindowTextW(GetDlgItem(win->toolbarWnd, kPageCountId), count, 64);
    EXPECT_STREQ(count, L" (1 / 3)");
}

TEST_F(ToolbarTest, ImagesFromTheDataFolderAndTheUiScale) {
    RightsScope all(Perm_All);
    WindowInfo* win = WithToolbar(NewDocumentWindow());
    EXPECT_EQ(ImageSize(win), 16);

    WindowInfo* scaled = NewDocumentWindow();
    scaled->uiScale = 2.0f;
    NewToolbar(scaled);
    EXPECT_EQ(ImageSize(scaled), 32);

    // A custom strip of 24-pixel images.
    wchar_t* path = AppDataFilePath(L"toolbar_11.bmp");
    ASSERT_TRUE(path);
    HBITMAP big = (HBITMAP)LoadImageW(gInstanceHandle, MAKEINTRESOURCEW(2000), IMAGE_BITMAP, 0, 0, 0);
    ASSERT_TRUE(big);
    BITMAP bm{};
    GetObjectW(big, sizeof(bm), &bm);
    EXPECT_EQ(bm.bmHeight, 16);
    DeleteObject(big);
    {
        // A 24-bit bottom-up BMP of 3 images of 24 x 24.
        int w = 72, h = 24, row = (w * 3 + 3) & ~3;
        std::string data(14 + 40 + row * h, '\0');
        auto put32 = [&](size_t at, uint32_t v) { memcpy(&data[at], &v, 4); };
        data[0] = 'B';
        data[1] = 'M';
        put32(2, (uint32_t)data.size());
        put32(10, 54);
        put32(14, 40);
        put32(18, (uint32_t)w);
        put32(22, (uint32_t)h);
        data[26] = 1;
        data[28] = 24;
        char* u = text::WideToUtf8(path);
        std::ofstream(u, std::ios::binary) << data;
        free(u);
    }
    WindowInfo* custom = NewToolbar(NewDocumentWindow());
    EXPECT_EQ(ImageSize(custom), 24);
    char* u = text::WideToUtf8(path);
    unlink(u);
    free(u);
    free(path);
}

TEST_F(ToolbarTest, PaintedInTheToolbarGrey) {
    RightsScope all(Perm_All);
    WindowInfo* win = WithToolbar(NewDocumentWindow());
    // Right of the last button, inside the toolbar.
    RECT last{};
    int n = (int)SendMessageW(win->toolbarWnd, TB_BUTTONCOUNT, 0, 0);
    SendMessageW(win->toolbarWnd, TB_GETITEMRECT, (WPARAM)(n - 2), (LPARAM)&last);
    POINT pt = {last.right + 6, last.top + 2};
    MapWindowPoints(win->toolbarWnd, win->frameWnd, &pt, 1);
    InvalidateRect(win->frameWnd, nullptr, TRUE);
    UpdateWindow(win->frameWnd);
    drv::WaitIdle();
    EXPECT_EQ(PixelAt(win->frameWnd, pt.x, pt.y), 0xDEDEDEu) << pt.x << "," << pt.y << "\n" << drv::Dump(win->frameWnd);
}

// The toolbar's system probes answer as the Windows 10 the layer stands for,
// and follow the version the layer reports.
TEST(ToolbarSystemProbes, AnswerAsWindows10) {
    EXPECT_TRUE(IsWindowsVistaOrLater());
    EXPECT_TRUE(IsWindows10After1511());
    DWORD major = 0, minor = 0;
    ASSERT_EQ(GetComCtl32Version(&major, &minor), S_OK);
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(minor, 16u);
    EXPECT_FALSE(IsAppThemed());

    wm::SetSystemVersion(5, 1);
    EXPECT_FALSE(IsWindowsVistaOrLater());
    EXPECT_FALSE(IsWindows10After1511());
    wm::SetSystemVersion(6, 1);
    EXPECT_TRUE(IsWindowsVistaOrLater());
    EXPECT_FALSE(IsWindows10After1511());
    wm::ResetSystemSettings();
    EXPECT_TRUE(IsWindows10After1511());
}
