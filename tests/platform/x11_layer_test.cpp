// The layer pieces the display backend builds on, tested headless: the
// clipboard, dropped files, standard cursors, and the presenter's own
// keysym and uri-list translations.
#include "win/clipboard.h"
#include "win/cursor.h"
#include "win/dragdrop.h"
#include "win/file.h"
#include "win/heap.h"
#include "win/input.h"
#include "win/kernel.h"
#include "win/presenter.h"
#include "win/window.h"
#include "x11/x11.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <thread>

namespace {

HGLOBAL Text(const wchar_t* s) {
    size_t bytes = (wcslen(s) + 1) * sizeof(wchar_t);
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
    memcpy(GlobalLock(h), s, bytes);
    GlobalUnlock(h);
    return h;
}

TEST(Clipboard, OpenRulesAndOwnership) {
    EXPECT_FALSE(EmptyClipboard());  // not open
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLIPBOARD_NOT_OPEN);
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(OpenClipboard(nullptr));  // again on the same thread
    bool otherThread = true;
    std::thread([&] { otherThread = OpenClipboard(nullptr); }).join();
    EXPECT_FALSE(otherThread);
    ASSERT_TRUE(EmptyClipboard());
    HGLOBAL first = Text(L"one");
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, first), first);
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, nullptr), nullptr);  // no delayed rendering
    HGLOBAL second = Text(L"two");
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, second), second);  // the first is freed
    CloseClipboard();
    CloseClipboard();
    EXPECT_FALSE(CloseClipboard());
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);  // needs it open
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    std::wstring text;
    ASSERT_TRUE(wm::ClipboardTextForExport(&text));
    EXPECT_EQ(text, L"two");
    // Another program took the clipboard: ours is gone.
    wm::ClipboardOwnershipLost();
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_FALSE(wm::ClipboardTextForExport(&text));
}

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcW(h, m, w, l);
}

TEST(DroppedFiles, OnlyToWindowsThatAcceptThem) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = L"DropTestWindow";
    RegisterClassExW(&wc);
    HWND top = CreateWindowExW(0, L"DropTestWindow", L"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr,
                               nullptr);
    HWND child = CreateWindowExW(0, L"DropTestWindow", L"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, top, nullptr,
                                 nullptr, nullptr);
    EXPECT_FALSE(wm::DropFiles(top, POINT{5, 5}, {L"/tmp/a.pdf"}));
    EXPECT_EQ(wm::DropTargetOf(child), nullptr);
    DragAcceptFiles(top, TRUE);
    EXPECT_EQ(wm::DropTargetOf(child), top);
    ASSERT_TRUE(wm::DropFiles(top, POINT{5, 6}, {L"/tmp/a.pdf", L"/tmp/\u00fcber long name.epub"}));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, top, WM_DROPFILES, WM_DROPFILES, PM_REMOVE));
    HDROP drop = (HDROP)msg.wParam;
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
    wchar_t buf[8];
    EXPECT_EQ(DragQueryFileW(drop, 1, nullptr, 0), 24u);
    EXPECT_EQ(DragQueryFileW(drop, 1, buf, 8), 7u);  // cut and terminated
    EXPECT_STREQ(buf, L"/tmp/\u00fcb");
    EXPECT_EQ(DragQueryFileW(drop, 2, buf, 8), 0u);
    DragFinish(drop);
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 0u);  // a finished drop is no drop
    DestroyWindow(top);
}

TEST(Cursors, StandardCursorsAreShared) {
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    ASSERT_TRUE(arrow);
    EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), arrow);
    EXPECT_EQ(wm::StandardCursorId(LoadCursorW(nullptr, IDC_HAND)), 32649u);
    EXPECT_EQ(wm::StandardCursorId(nullptr), 0u);
    EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
}

TEST(X11Translation, Keysyms) {
    struct {
        unsigned long keysym;
        unsigned vk;
    } cases[] = {
        {XK_a, 'A'},           {XK_Z, 'Z'},          {XK_7, '7'},           {XK_F10, VK_F10},
        {XK_KP_4, VK_NUMPAD4}, {XK_KP_Left, VK_LEFT}, {XK_KP_Divide, VK_DIVIDE}, {XK_equal, VK_OEM_PLUS},
        {XK_minus, VK_OEM_MINUS}, {XK_BackSpace, VK_BACK}, {XK_ISO_Left_Tab, VK_TAB}, {XK_Alt_L, VK_LMENU},
        {0x1008FF26 /* XF86Back */, VK_BROWSER_BACK}, {XK_adiaeresis, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(x11::VirtualKeyFromKeysym(c.keysym), c.vk) << std::hex << c.keysym;
    }
}

TEST(X11Translation, UriListToPaths) {
    std::string list =
        "# comment\r\n"
        "file:///home/u/My%20Doc.pdf\r\n"
        "file://localhost/tmp/%C3%BCber.epub\r\n"
        "file://otherhost/etc/passwd\r\n"
        "http://example.com/x.pdf\r\n"
        "file:///bad%2\r\n"
        "file:///nul%00cut\n"
        "file:///last";
    std::vector<std::wstring> want = {L"/home/u/My Doc.pdf", L"/tmp/\u00fcber.epub", L"/last"};
    EXPECT_EQ(x11::PathsFromUriList(list), want);

    // A name that is not UTF-8 comes back as the same bytes when opened.
    std::vector<std::wstring> latin1 = x11::PathsFromUriList("file:///tmp/caf%E9.pdf\r\n");
    ASSERT_EQ(latin1.size(), 1u);
    EXPECT_EQ(WideToOsPath(latin1[0].c_str()), "/tmp/caf\xE9.pdf");
}

// Other X programs get lines ending in LF and give back lines ending in CR
// LF; only the pair is a line end, so a lone CR survives both ways.
TEST(X11Translation, ClipboardLineEnds) {
    enum Way { Both, Out, In };
    struct {
        const wchar_t* program;  // the program's clipboard text
        const wchar_t* x;        // the text other X programs see
        Way way;                 // which way it holds: offered (Out), read (In)
    } cases[] = {
        {L"", L"", Both},
        {L"Page 1\r\nline two\r\n", L"Page 1\nline two\n", Both},
        {L"\r\n\r\nend", L"\n\nend", Both},
        {L"lone\rCR", L"lone\rCR", Both},
        {L"trailing CR\r", L"trailing CR\r", Both},
        {L"\u00fcber \u4e2d\U0001F600\r\n\U0001F600", L"\u00fcber \u4e2d\U0001F600\n\U0001F600", Both},
        {L"lone\nLF", L"lone\nLF", Out},
        {L"two\r\r\nCRs", L"two\r\nCRs", Out},
        {L"already\r\nWindows\r\n", L"already\r\nWindows\r\n", In},
        {L"mixed\r\nand\r\nboth", L"mixed\r\nand\nboth", In},
    };
    for (const auto& c : cases) {
        if (c.way != In) {
            EXPECT_EQ(x11::TextWithUnixLineEnds(c.program), c.x) << c.program;
        }
        if (c.way != Out) {
            EXPECT_EQ(x11::TextWithWindowsLineEnds(c.x), c.program) << c.x;
        }
    }
}

}  // namespace
