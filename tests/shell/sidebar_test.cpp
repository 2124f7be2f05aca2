// The sidebar in a document window: the tab a document opens with, width
// clamping and the splitter, the colours, the bookmarks tree against
// pdftohtml's outline, its expansion state across a restart, the selection
// following the page and jumps from the tree; favorites in the settings.
#include "features/FavoritesUI.h"
#include "features/SidebarUI.h"
#include "features/TocTreeUI.h"
#include "signing/SignaturesPanelUI.h"

#include "window_fixture.h"

#include "engines/EngineElements.h"
#include "shell/FileHistory.h"
#include "win/commctrl.h"
#include "win/input.h"
#include "win/metrics.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using shelltest::MakePdf;
using shelltest::PixelAt;
using shelltest::TestDir;
using shelltest::WindowTest;

std::string FixturePath(const char* name) {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../fixtures/tex/" + name;
}

std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// A copy of a fixture in the test folder (its history entry is its own).
std::wstring CopyFixture(const char* name, const char* as) {
    std::ifstream in(FixturePath(name), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string path = TestDir() + "/" + as;
    std::ofstream(path, std::ios::binary) << bytes;
    return Wide(path);
}

// One page with an unsigned signature field and no outline.
std::wstring WriteSignatureFieldPdf() {
    std::string path = TestDir() + "/field.pdf";
    std::string pdf = MakePdf({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 1 >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Approval) /Rect [100 100 300 160] /P 3 0 R /F 4 >>",
        "<< >>",
        "<< >>",
        "<< >>",
        "<< >>",
        "<< /Title (Field) >>",
    });
    std::ofstream(path, std::ios::binary) << pdf;
    return Wide(path);
}

HTREEITEM Next(HWND tree, HTREEITEM item, UINT how) {
    return (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, how, (LPARAM)item);
}

DocTocItem* NodeOf(HWND tree, HTREEITEM item) {
    TVITEMW tvi{};
    tvi.mask = TVIF_PARAM | TVIF_HANDLE;
    tvi.hItem = item;
    SendMessageW(tree, TVM_GETITEMW, 0, (LPARAM)&tvi);
    return (DocTocItem*)tvi.lParam;
}

std::string Narrow(const wchar_t* s) {
    std::string out;
    for (; s && *s; s++) {
        out += (char)*s;
    }
    return out;
}

// "depth page title" lines of the tree, depth first.
void DumpTree(HWND tree, HTREEITEM item, int depth, std::string* out) {
    for (; item; item = Next(tree, item, TVGN_NEXT)) {
        wchar_t text[256] = {};
        TVITEMW tvi{};
        tvi.mask = TVIF_TEXT | TVIF_HANDLE;
        tvi.hItem = item;
        tvi.pszText = text;
        tvi.cchTextMax = 256;
        SendMessageW(tree, TVM_GETITEMW, 0, (LPARAM)&tvi);
        *out += std::to_string(depth) + " " + std::to_string(NodeOf(tree, item)->pageNo) + " " + Narrow(text) + "\n";
        DumpTree(tree, Next(tree, item, TVGN_CHILD), depth + 1, out);
    }
}

// The same lines from pdftohtml's <outline> (nested lists are the depth).
std::string PdftohtmlOutline(const std::string& pdf) {
    std::string cmd = "pdftohtml -xml -i -stdout '" + pdf + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string xml;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) {
        xml.append(buf, n);
    }
    if (p) {
        pclose(p);
    }
    std::string out;
    int depth = -1;
    size_t pos = xml.find("<outline>");
    while (pos != std::string::npos && pos < xml.size()) {
        if (xml.compare(pos, 9, "<outline>") == 0) {
            depth++;
            pos += 9;
        } else if (xml.compare(pos, 10, "</outline>") == 0) {
            depth--;
            pos += 10;
        } else if (xml.compare(pos, 12, "<item page=\"") == 0) {
            size_t q = xml.find('"', pos + 12);
            size_t gt = xml.find('>', q);
            size_t end = xml.find("</item>", gt);
            out += std::to_string(depth) + " " + xml.substr(pos + 12, q - pos - 12) + " " +
                   xml.substr(gt + 1, end - gt - 1) + "\n";
            pos = end + 7;
        } else {
            pos++;
        }
        if (depth < 0) {
            break;
        }
    }
    return out;
}

HTREEITEM FindItem(HWND tree, HTREEITEM item, const char* title) {
    for (; item; item = Next(tree, item, TVGN_NEXT)) {
        if (Narrow(NodeOf(tree, item)->title) == title) {
            return item;
        }
        if (HTREEITEM found = FindItem(tree, Next(tree, item, TVGN_CHILD), title)) {
            return found;
        }
    }
    return nullptr;
}

std::string SelectedTitle(HWND tree) {
    HTREEITEM sel = Next(tree, nullptr, TVGN_CARET);
    return sel ? Narrow(NodeOf(tree, sel)->title) : "";
}

bool Expanded(HWND tree, HTREEITEM item) {
    return (SendMessageW(tree, TVM_GETITEMSTATE, (WPARAM)item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
}

IntRect WindowRectIn(HWND hwnd, HWND parent) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    MapWindowPoints(nullptr, parent, (POINT*)&r, 2);
    return IntRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

class SidebarTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        InstallSidebarUI();
        gGlobalPrefs->enableSidebar = 1;
        gGlobalPrefs->sidebarDx = 0;
        gGlobalPrefs->rememberOpenedFiles = true;
        gGlobalPrefs->rememberStatePerDocument = true;
    }

    WindowInfo* OpenFile(const std::wstring& path) {
        OpenDocumentParams params;
        params.fileName = path.c_str();
        WindowInfo* win = OpenDocument(params);
        drv::WaitIdle();
        if (win) {
            MoveWindow(win->frameWnd, 0, 0, 1000, 700, TRUE);
            drv::WaitIdle();
        }
        return win;
    }

    void CloseAll() {
        while (gDocumentWindows.Len() > 0) {
            WindowInfo* win = gDocumentWindows.At(0);
            HWND frame = win->frameWnd;
            UpdateFileStateFromWindow(win);
            DestroyDocumentWindow(win);
            DestroyWindow(frame);
            drv::WaitIdle();
        }
    }
};

TEST(SidebarGeometry, WidthAndSplitterLimits) {
    struct {
        int current, client, want;
    } widths[] = {
        {0, 1000, 250},                      // a quarter of the client width
        {0, 600, 200},                       // never below 200
        {150, 1000, 200},                    // widened when shown
        {300, 1000, 300}, {700, 1000, 500},  // at most half the client width
        {260, 400, 200},                     // 200 or more is capped, even below 200
    };
    for (const auto& c : widths) {
        EXPECT_EQ(c.want, ClampSidebarWidth(c.current, c.client)) << c.current << " in " << c.client;
    }
    struct {
        int x, current, client;
        bool ok;
    } moves[] = {
        {199, 300, 1000, false}, {200, 300, 1000, true},  {500, 300, 1000, true}, {501, 300, 1000, false},
        {150, 150, 1000, true},  {149, 150, 1000, false},  // below the current width when that is smaller
        {640, 640, 1000, true},  {641, 640, 1000, false},  // above half when the width already is
    };
    for (const auto& m : moves) {
        EXPECT_EQ(m.ok, SplitterPositionAllowed(m.x, m.current, m.client)) << m.x << " " << m.current;
    }
}

// The tree shows the outline as pdftohtml reads it: titles, pages, nesting.
TEST_F(SidebarTest, BookmarksTreeMatchesPdftohtml) {
    std::wstring path = CopyFixture("outline.pdf", "outline.pdf");
    WindowInfo* win = OpenFile(path);
    ASSERT_TRUE(win && win->dm);
    EXPECT_EQ(Sidebar_Bookmarks, win->sidebarMode);
    EXPECT_TRUE(IsWindowVisible(win->sidebarTabsWnd));
    EXPECT_TRUE(IsWindowVisible(win->outlineTreeWnd));
    EXPECT_EQ(0, (int)SendMessageW(win->sidebarTabsWnd, TCM_GETCURSEL, 0, 0));
    std::string tree;
    DumpTree(win->outlineTreeWnd, Next(win->outlineTreeWnd, nullptr, TVGN_ROOT), 0, &tree);
    std::string want = PdftohtmlOutline(FixturePath("outline.pdf"));
    ASSERT_FALSE(want.empty()) << "pdftohtml gave no outline";
    EXPECT_EQ(want, tree);
}

// The signatures panel is hosted in the Signatures tab's tree area, as the
// outline is in the Bookmarks tab's.
TEST_F(SidebarTest, SignaturesPanelFillsTheTreeArea) {
    InstallSignatureUI();
    WindowInfo* win = OpenFile(WriteSignatureFieldPdf());
    ASSERT_TRUE(win && win->dm && win->signatureTreeWnd);
    EXPECT_EQ(Sidebar_Signatures, win->sidebarMode);
    EXPECT_EQ(win->sidebarTabsWnd, GetParent(win->signatureTreeWnd));
    EXPECT_TRUE(IsWindowVisible(win->signatureTreeWnd));
    RECT tree, toc, tabs;
    GetWindowRect(win->signatureTreeWnd, &tree);
    GetWindowRect(win->outlineTreeWnd, &toc);
    GetWindowRect(win->sidebarTabsWnd, &tabs);
    EXPECT_EQ(toc.left, tree.left);
    EXPECT_EQ(toc.top, tree.top);
    EXPECT_TRUE(tree.right <= tabs.right && tree.bottom <= tabs.bottom);
    EXPECT_GT(SendMessageW(win->signatureTreeWnd, TVM_GETCOUNT, 0, 0), 0);
}

// The extend window mirrors the canvas after a canvas repaint, a banner
// refresh and a sidebar refresh, but only once the window's handle is set.
TEST_F(SidebarTest, ExtendWindowMirrorsTheCanvasOnceSet) {
    InstallSignatureUI();
    WindowInfo* win = OpenFile(WriteSignatureFieldPdf());
    ASSERT_TRUE(win && win->dm);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"ExtendMirrorShellTest";
    RegisterClassExW(&wc);
    HWND mirror = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_TRUE(mirror);
    UpdateWindow(mirror);
    const uint32_t green = 0x00FF00;
    auto paintGreen = [&] {
        HDC dc = GetDC(mirror);
        RECT rc{0, 0, 400, 300};
        HBRUSH b = CreateSolidBrush(RGB(0, 255, 0));
        FillRect(dc, &rc, b);
        DeleteObject(b);
        ReleaseDC(mirror, dc);
    };
    auto greenLeft = [&] {
        int n = 0;
        for (POINT p : {POINT{2, 2}, POINT{200, 150}, POINT{397, 297}, POINT{200, 10}, POINT{10, 150}}) {
            n += PixelAt(mirror, p.x, p.y) == green;
        }
        return n;
    };
    auto repaintCanvas = [&] {
        InvalidateRect(win->canvasWnd, nullptr, FALSE);
        UpdateWindow(win->canvasWnd);
    };

    paintGreen();
    repaintCanvas();
    RefreshSignatureBanner(win);
    RefreshSidebarMode(win);
    EXPECT_EQ(greenLeft(), 5) << "mirrored without the handle";

    win->extendWnd = mirror;
    struct Step {
        const char* name;
        std::function<void()> run;
    } steps[] = {
        {"canvas repaint", repaintCanvas},
        {"banner refresh", [&] { RefreshSignatureBanner(win); }},
        {"sidebar refresh", [&] { RefreshSidebarMode(win); }},
    };
    for (const Step& step : steps) {
        paintGreen();
        ASSERT_EQ(greenLeft(), 5);
        step.run();
        EXPECT_EQ(greenLeft(), 0) << step.name;
    }
    // What came is the canvas: its background beside the page, not only the
    // window colour the mirror is cleared with.
    COLORREF c = GetSysColor(COLOR_WINDOW);
    uint32_t window = (uint32_t)GetRValue(c) << 16 | (uint32_t)GetGValue(c) << 8 | GetBValue(c);
    int other = 0;
    for (int x = 0; x < 400; x += 4) {
        other += PixelAt(mirror, x, 150) != window;
    }
    EXPECT_GT(other, 0);
    win->extendWnd = nullptr;
    DestroyWindow(mirror);
}

TEST_F(SidebarTest, TabChoicePresentationAndPreference) {
    // A signature field and no outline: the Signatures tab.
    WindowInfo* win = OpenFile(WriteSignatureFieldPdf());
    ASSERT_TRUE(win && win->dm);
    EXPECT_EQ(Sidebar_Signatures, win->sidebarMode);
    EXPECT_EQ(1, (int)SendMessageW(win->sidebarTabsWnd, TCM_GETCURSEL, 0, 0));
    EXPECT_FALSE(IsWindowVisible(win->outlineTreeWnd));

    // The language changes, the tab stays.
    RetranslateSidebarTabs(win);
    EXPECT_EQ(1, (int)SendMessageW(win->sidebarTabsWnd, TCM_GETCURSEL, 0, 0));

    // Presentation (its black and white screens too) hides it whatever is
    // asked; the focus leaves the sidebar for the canvas.
    for (int state : {PM_ENABLED, PM_BLACK_SCREEN}) {
        SetSidebarMode(win, Sidebar_Signatures);
        EXPECT_TRUE(IsWindowVisible(win->sidebarTabsWnd));
        SetFocus(win->sidebarTabsWnd);
        win->presentationState = state;
        SetSidebarMode(win, Sidebar_Bookmarks);
        EXPECT_EQ(Sidebar_Hidden, win->sidebarMode);
        EXPECT_FALSE(IsWindowVisible(win->sidebarTabsWnd));
        EXPECT_EQ(win->canvasWnd, GetFocus());
        win->presentationState = PM_DISABLED;
    }

    // Nothing to show: hidden unless the preference says always.
    CloseAll();
    win = Open();
    EXPECT_EQ(Sidebar_Hidden, win->sidebarMode);
    EXPECT_FALSE(IsWindowVisible(win->sidebarTabsWnd));
    gGlobalPrefs->enableSidebar = 2;
    RefreshSidebarMode(win);
    EXPECT_EQ(Sidebar_Bookmarks, win->sidebarMode);
    EXPECT_TRUE(IsWindowVisible(win->sidebarTabsWnd));

    // The toggle command hides it and turns the preference off.
    Command(win, IDM_VIEW_BOOKMARKS);
    EXPECT_EQ(Sidebar_Hidden, win->sidebarMode);
    EXPECT_EQ(0, gGlobalPrefs->enableSidebar);
    RECT frame, canvas;
    GetClientRect(win->frameWnd, &frame);
    GetWindowRect(win->canvasWnd, &canvas);
    EXPECT_EQ(frame.right, canvas.right - canvas.left);
    Command(win, IDM_VIEW_BOOKMARKS);
    EXPECT_EQ(Sidebar_Bookmarks, win->sidebarMode);
    EXPECT_EQ(1, gGlobalPrefs->enableSidebar);
}

// Width, splitter drags and the colours of the sidebar.
TEST_F(SidebarTest, SplitterAndColours) {
    WindowInfo* win = OpenFile(CopyFixture("outline.pdf", "colours.pdf"));
    ASSERT_TRUE(win && win->dm && win->sidebarMode == Sidebar_Bookmarks);
    HWND splitter = SidebarSplitterOf(win);
    ASSERT_TRUE(splitter);
    RECT client;
    GetClientRect(win->frameWnd, &client);
    IntRect tabs = WindowRectIn(win->sidebarTabsWnd, win->frameWnd);
    // Its first width depends on the client area it was first shown in.
    EXPECT_EQ(ClampSidebarWidth(tabs.dx, client.right), tabs.dx);
    IntRect split = WindowRectIn(splitter, win->frameWnd);
    EXPECT_EQ(tabs.dx, split.x);
    EXPECT_EQ(kSidebarSplitterDx, split.dx);
    EXPECT_EQ(tabs.dx + kSidebarSplitterDx, WindowRectIn(win->canvasWnd, win->frameWnd).x);

    // Drag: press on the splitter, move in its coordinates.
    auto dragTo = [&](int frameX) {
        IntRect s = WindowRectIn(splitter, win->frameWnd);
        SendMessageW(splitter, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 10));
        SendMessageW(splitter, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(frameX - s.x, 10));
        SendMessageW(splitter, WM_LBUTTONUP, 0, MAKELPARAM(frameX - s.x, 10));
        drv::WaitIdle();
        return WindowRectIn(win->sidebarTabsWnd, win->frameWnd).dx;
    };
    EXPECT_EQ(320, dragTo(320));
    EXPECT_EQ(320 + kSidebarSplitterDx, WindowRectIn(win->canvasWnd, win->frameWnd).x);
    EXPECT_EQ(320, dragTo(150));                   // below 200: refused
    EXPECT_EQ(320, dragTo(client.right / 2 + 1));  // past half the frame: refused
    EXPECT_EQ(200, dragTo(200));
    EXPECT_EQ(nullptr, GetCapture());

    // The colours: the outer background below the tabs, the frame colour in
    // the heading band, the border line of the frame.
    InvalidateRect(win->sidebarTabsWnd, nullptr, FALSE);
    drv::WaitIdle();
    IntRect t = WindowRectIn(win->sidebarTabsWnd, win->frameWnd);
    RECT d{0, 0, t.dx, t.dy};
    SendMessageW(win->sidebarTabsWnd, TCM_ADJUSTRECT, FALSE, (LPARAM)&d);
    auto at = [&](int x, int y) { return PixelAt(win->frameWnd, t.x + x, t.y + y); };
    EXPECT_EQ(0x333333u, at(10, t.dy - 20));              // outer (51, 51, 51)
    EXPECT_EQ(0x262626u, at(d.right - 2, d.top + 16));    // frame area (38, 38, 38)
    EXPECT_EQ(0x666666u, at(d.left - 2, t.dy / 2));       // frame border (102, 102, 102)
    EXPECT_EQ(0x262626u, at(10, kSidebarTabDy / 2 + 4));  // the selected tab's fill
    bool heading = false;                                 // text (230, 230, 230) in the band
    for (int x = d.left + 5; x < d.left + 60 && !heading; x++) {
        for (int y = d.top + 4; y < d.top + 26 && !heading; y++) {
            heading = at(x, y) == 0xE6E6E6u;
        }
    }
    EXPECT_TRUE(heading);
}

// Expanded entries are stored with the file ("TocState") and come back
// after the settings are read again; the selection follows the page, but
// not into collapsed entries; choosing an entry jumps.
TEST_F(SidebarTest, ExpansionSelectionAndJumps) {
    std::wstring path = CopyFixture("outline.pdf", "expand.pdf");
    WindowInfo* win = OpenFile(path);
    ASSERT_TRUE(win && win->dm);
    HWND tree = win->outlineTreeWnd;
    HTREEITEM root = Next(tree, nullptr, TVGN_ROOT);
    HTREEITEM design = FindItem(tree, root, "Design");
    HTREEITEM layers = FindItem(tree, root, "Layers");
    ASSERT_TRUE(design && layers);
    EXPECT_FALSE(Expanded(tree, design));

    // Page 3 with Design collapsed: Design (page 2).
    win->dm->JumpToPage(3, 0, true);
    drv::WaitIdle();
    EXPECT_EQ("Design", SelectedTitle(tree));
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, (LPARAM)design);
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, (LPARAM)layers);
    SelectTocItemForPage(win, 3);
    EXPECT_EQ("Upper layer", SelectedTitle(tree));
    SelectTocItemForPage(win, 4);
    EXPECT_EQ("Results", SelectedTitle(tree));

    // The keyboard moves the selection and jumps; so does a chosen entry.
    SetFocus(tree);
    SendMessageW(tree, WM_KEYDOWN, VK_DOWN, 0);  // Results -> Appendix
    drv::WaitIdle();
    EXPECT_EQ("Appendix", SelectedTitle(tree));
    EXPECT_EQ(5, win->dm->CurrentPage());
    // A jump from the tree leaves the chosen entry selected, though the
    // page's first entry is another one.
    HTREEITEM terms = FindItem(tree, root, "Terms");
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)terms);
    GoToTocItem(terms, tree, win, false);
    drv::WaitIdle();
    EXPECT_EQ(1, win->dm->CurrentPage());
    EXPECT_EQ("Terms", SelectedTitle(tree));

    // Close, write the settings, read them again, open again.
    CloseAll();
    ASSERT_TRUE(prefs::Save());
    {
        std::ifstream in(TestDir() + "/data/VelloranPDF.Zol/VelloranPDF_Settings.txt");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(std::string::npos, text.find("TocState = ")) << text;
    }
    ASSERT_TRUE(prefs::Load());
    FileState* ds = RecentFiles::Find(path.c_str());
    ASSERT_TRUE(ds && ds->tocState);
    EXPECT_EQ(3u, ds->tocState->Len());  // Design, Layers, and Overview opened to show Terms
    win = OpenFile(path);
    ASSERT_TRUE(win && win->dm);
    tree = win->outlineTreeWnd;
    root = Next(tree, nullptr, TVGN_ROOT);
    EXPECT_TRUE(Expanded(tree, FindItem(tree, root, "Design")));
    EXPECT_TRUE(Expanded(tree, FindItem(tree, root, "Layers")));
    EXPECT_TRUE(Expanded(tree, FindItem(tree, root, "Overview")));
    EXPECT_FALSE(Expanded(tree, FindItem(tree, root, "Appendix")));
}

TEST_F(SidebarTest, FavoritesRenameSortAndRoundTrip) {
    std::wstring path = Wide(TestDir() + "/favorites.pdf");
    const wchar_t* p = path.c_str();
    ASSERT_TRUE(AddFavorite(p, 7, L"First", nullptr));
    ASSERT_TRUE(AddFavorite(p, 7, L"Second", nullptr));  // the same page: renamed
    ASSERT_TRUE(AddFavorite(p, 3, nullptr, L"iii"));
    ASSERT_TRUE(AddFavorite(p, 12, L"Twelve", L"12"));  // a label like the number is not kept
    FileState* ds = RecentFiles::Find(p);
    ASSERT_TRUE(ds && ds->favorites);
    ASSERT_EQ(3u, ds->favorites->Len());
    auto fav = [&](size_t i) { return (Favorite*)ds->favorites->At(i); };
    EXPECT_EQ(3, fav(0)->pageNo);
    EXPECT_EQ(7, fav(1)->pageNo);
    EXPECT_STREQ(L"Second", fav(1)->name);
    EXPECT_EQ(nullptr, fav(2)->pageLabel);

    auto text = [](wchar_t* s) {
        std::wstring r = s ? s : L"";
        free(s);
        return r;
    };
    EXPECT_EQ(L"Page iii", text(FavoriteDisplayName(fav(0))));
    EXPECT_EQ(L"Second (page 7)", text(FavoriteDisplayName(fav(1))));
    EXPECT_EQ(L"favorites.pdf : Second (page 7)", text(FavoriteTreeTitle(fav(1), ds)));

    // The settings file keeps them with their labels.
    ASSERT_TRUE(prefs::Save());
    ASSERT_TRUE(prefs::Load());
    ds = RecentFiles::Find(p);
    ASSERT_TRUE(ds && ds->favorites);
    ASSERT_EQ(3u, ds->favorites->Len());
    EXPECT_EQ(3, fav(0)->pageNo);
    EXPECT_STREQ(L"iii", fav(0)->pageLabel);
    EXPECT_EQ(nullptr, fav(0)->name);
    EXPECT_STREQ(L"Second", fav(1)->name);
    EXPECT_EQ(12, fav(2)->pageNo);

    // A label finds its favorite before the page number does.
    EXPECT_EQ(fav(0), FindFavorite(ds, 99, L"iii"));
    EXPECT_EQ(fav(1), FindFavorite(ds, 7, L"vii"));

    // Without remembered files the last favorite takes the entry along.
    gGlobalPrefs->rememberOpenedFiles = false;
    RemoveFavorite(p, 3);
    RemoveFavorite(p, 7);
    EXPECT_TRUE(RecentFiles::Find(p));
    RemoveFavorite(p, 12);
    EXPECT_FALSE(RecentFiles::Find(p));
    gGlobalPrefs->rememberOpenedFiles = true;
}

}  // namespace
