// The signatures panel and the banner on a document window: a document
// with an altered, an untrusted and a valid signature (made by
// tests/signing/make_signature_ui_fixtures.sh with vpdftool) shows its three
// fields with the invalid, issue and valid images, the banner sums them up
// as invalid, the keypad keys open and close the whole tree, Enter on the
// details node opens the properties dialog, and a closed banner comes back
// with the next load.

#include "window_fixture.h"

#include "base/Translations.h"
#include "engines/EngineElements.h"
#include "pdflib/seal/pdf-verify.h"
#include "signing/SignatureVerify.h"
#include "signing/SignaturesPanelUI.h"
#include "signing/TrustedStore.h"
#include "win/commctrl.h"
#include "win/dialog.h"

#include <unistd.h>

#include <climits>
#include <string>

namespace shelltest {
namespace {

std::string ToolDir() {
    char self[PATH_MAX] = {0};
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path(self, n > 0 ? (size_t)n : 0);
    return path.substr(0, path.rfind('/'));
}

std::string SourceDir() {
    std::string file = __FILE__;
    return file.substr(0, file.rfind("/tests/shell/"));
}

// Makes the documents once and trusts the test root in the ROOT store.
const std::string& Fixtures() {
    static std::string dir;
    if (dir.empty()) {
        dir = TestDir() + "/sigui";
        std::string tool = ToolDir() + "/vpdftool";
        std::string cmd = "bash '" + SourceDir() + "/tests/signing/make_signature_ui_fixtures.sh' '" + dir + "' '" +
                          tool + "' >/dev/null 2>&1 && '" + tool + "' http-store-add ROOT '" + dir +
                          "/pki/root.pem' >/dev/null 2>&1";
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        gTrustedStore = BuildTrustedStore();
        InstallSignatureVerifier();
    }
    return dir;
}

HTREEITEM Next(HWND tree, HTREEITEM item, UINT code) {
    return (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, code, (LPARAM)item);
}

TVITEMW Item(HWND tree, HTREEITEM item) {
    TVITEMW it{};
    it.mask = TVIF_IMAGE | TVIF_PARAM | TVIF_STATE | TVIF_HANDLE;
    it.stateMask = TVIS_EXPANDED;
    it.hItem = item;
    SendMessageW(tree, TVM_GETITEMW, 0, (LPARAM)&it);
    return it;
}

int CountExpanded(HWND tree, HTREEITEM first) {
    int n = 0;
    for (HTREEITEM it = first; it; it = Next(tree, it, TVGN_NEXT)) {
        HTREEITEM child = Next(tree, it, TVGN_CHILD);
        if (child) {
            n += (Item(tree, it).state & TVIS_EXPANDED) ? 1 : 0;
            n += CountExpanded(tree, child);
        }
    }
    return n;
}

std::wstring Text(HWND hwnd) {
    wchar_t buf[256] = {0};
    GetWindowTextW(hwnd, buf, 256);
    return buf;
}

// Stands in for the sidebar: hosts the tree and hands its notifications to
// the panel, as the sidebar does.
WindowInfo* gHostWin = nullptr;
LRESULT HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NOTIFY && gHostWin) {
        LRESULT r = OnTosTreeNotify((NMHDR*)lParam, gHostWin);
        if (r != -1) {
            return r;
        }
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND MakeSidebarHost(WindowInfo* win) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = HostProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SigPanelHost";
        RegisterClassExW(&wc);
        registered = true;
    }
    gHostWin = win;
    HWND host = CreateWindowExW(0, L"SigPanelHost", L"", WS_CHILD | WS_VISIBLE, 0, 100, 400, 420, win->frameWnd,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    // The tree is a child of the sidebar's tab control.
    win->sidebarTabsWnd = host;
    return host;
}

class SignaturePanelTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), 0x7FF};
        InitCommonControlsEx(&icc);
        InstallSignatureUI();
        std::string path = Fixtures() + "/three.pdf";
        pdfPath.assign(path.begin(), path.end());
    }
};

TEST_F(SignaturePanelTest, TreeImagesBannerAndKeys) {
    WindowInfo* win = Open();
    ASSERT_TRUE(win && win->dm);
    ASSERT_TRUE(win->bannerWnd);
    EXPECT_TRUE(win->bannerVisible);
    EXPECT_EQ(Text(win->bannerWnd), L"At least one signature is invalid.");

    HWND host = MakeSidebarHost(win);
    CreateTosTree(win);
    HWND tree = win->signatureTreeWnd;
    ASSERT_TRUE(tree);
    EXPECT_EQ(GetParent(tree), host);
    EXPECT_EQ(GetDlgCtrlID(tree), IDC_TOS_TREE);
    MoveWindow(tree, 0, 0, 400, 420, TRUE);
    LoadTosTree(win);
    std::vector<int> images;
    for (HTREEITEM it = Next(tree, nullptr, TVGN_ROOT); it; it = Next(tree, it, TVGN_NEXT)) {
        images.push_back(Item(tree, it).iImage);
    }
    EXPECT_EQ(images, (std::vector<int>{3, 2, 0}));

    // Keypad: Shift+multiply opens everything, Shift+divide closes the
    // roots (there are three).
    drv::Focus(tree);
    drv::Keys("shift+multiply");
    drv::WaitIdle();
    HTREEITEM root = Next(tree, nullptr, TVGN_ROOT);
    EXPECT_EQ(CountExpanded(tree, root), 6);  // three fields and their headings
    if (getenv("SIGUI_SHOT")) {
        drv::WaitIdle();
        drv::Capture(tree, true, getenv("SIGUI_SHOT"));
    }
    drv::Keys("shift+divide");
    drv::WaitIdle();
    EXPECT_EQ(CountExpanded(tree, root), 0);

    // Only the ids whose state differs from the default are kept.
    win->signatureTreeExpanded.Reset();
    CollectTosExpansionState(win, root);
    int differing = 0;
    for (HTREEITEM it = root; it; it = Next(tree, it, TVGN_NEXT)) {
        auto* node = (DocTosItem*)Item(tree, it).lParam;
        differing += node->open ? 1 : 0;
    }
    EXPECT_EQ((int)win->signatureTreeExpanded.Len(), differing);

    // Enter on the details node of the first signature: the properties
    // dialog, closed with Close.
    HTREEITEM details = nullptr;
    for (HTREEITEM c = Next(tree, root, TVGN_CHILD); c && !details; c = Next(tree, c, TVGN_NEXT)) {
        auto* node = (DocTosItem*)Item(tree, c).lParam;
        if (node && node->signatureInfo) {
            details = c;
        }
    }
    ASSERT_TRUE(details);
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)details);
    drv::SetActive(true);
    drv::ExpectDialog(143, {drv::DialogAction{drv::DialogAction::Press, IDCANCEL, L"", 0}});
    drv::Focus(tree);
    drv::Keys("enter");
    drv::WaitIdle();
    EXPECT_EQ(drv::PendingAnswers(), 0u);
    EXPECT_TRUE(drv::Failures().empty());
    drv::Reset();

    // A click on the field's page node jumps there (the task runs on the UI
    // thread).
    win->dm->JumpToPage(2, 0, false);
    drv::WaitIdle();
    HTREEITEM pageNode = nullptr;
    for (HTREEITEM c = Next(tree, root, TVGN_CHILD); c; c = Next(tree, c, TVGN_NEXT)) {
        auto* node = (DocTosItem*)Item(tree, c).lParam;
        if (node && node->pageNo == 1 && !node->signatureInfo) {
            pageNode = c;
        }
    }
    ASSERT_TRUE(pageNode);
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)pageNode);
    ASSERT_FALSE(win->dm->IsPageVisible(1));
    drv::Focus(tree);
    drv::Keys("enter");
    drv::WaitIdle();
    EXPECT_TRUE(win->dm->IsPageVisible(1));

    ClearTosTree(win);
    EXPECT_FALSE(win->signatureTreeLoaded);
    EXPECT_FALSE(Next(tree, nullptr, TVGN_ROOT));
}

TEST_F(SignaturePanelTest, ClosedBannerReturnsWithTheNextLoad) {
    WindowInfo* win = Open();
    ASSERT_TRUE(win && win->bannerWnd);
    HWND close = GetDlgItem(win->bannerWnd, IDC_SIGNATURE_BANNER_CLOSE);
    ASSERT_TRUE(close);
    RECT canvasBefore;
    GetWindowRect(win->canvasWnd, &canvasBefore);
    drv::Click(close, 8, 8);
    drv::WaitIdle();
    EXPECT_FALSE(win->bannerVisible);
    EXPECT_FALSE(IsWindowVisible(win->bannerWnd));
    RECT canvasAfter;
    GetWindowRect(win->canvasWnd, &canvasAfter);
    EXPECT_EQ(canvasAfter.top, canvasBefore.top - kSignatureBannerHeight);
    Command(win, IDM_REFRESH);
    drv::WaitIdle();
    EXPECT_TRUE(win->bannerVisible);
    EXPECT_EQ(Text(win->bannerWnd), L"At least one signature is invalid.");
    // The banner's own colour under its text area.
    EXPECT_EQ(PixelAt(win->bannerWnd, 300, 3), 0xC7E3F8u);

    // A new language: the banner and the engine's tree follow it.
    translations::SetCurrentLanguage("cn");
    RefreshWindowUI(win);
    EXPECT_EQ(Text(win->bannerWnd), translations::Translate("At least one signature is invalid."));
    EXPECT_NE(Text(win->bannerWnd), L"At least one signature is invalid.");
    translations::SetCurrentLanguage("en");
}

}  // namespace
}  // namespace shelltest
