// The ebook frame: keys, wheel, commands, full screen and the hidden menu
// bar, closing rules, the reading position and page mode kept in the file
// history, failed loads, and the 212 x 150 cover thumbnail.
#include "ebook_window_support.h"

#include "win/input.h"
#include "win/message.h"

#include <chrono>
#include <memory>
#include <thread>

using namespace ebooktest;

namespace {

// What the shell would do, recorded.
struct FakeShell {
    FileState state{};
    bool haveState = false;
    int prefsSaved = 0;
    int newWindows = 0;
    bool newWindowMenuHidden = false;
    int docWindows = 0;
    std::wstring missing;
};
FakeShell* gFake = nullptr;

class ShellHooks {
  public:
    ShellHooks() {
        fake = FakeShell();
        gFake = &fake;
        gEbookShell = EbookShellServices();
        gEbookShell.findFileState = [](const wchar_t*) { return gFake->haveState ? &gFake->state : nullptr; };
        gEbookShell.markFileLoaded = [](const wchar_t*) {
            gFake->haveState = true;
            return &gFake->state;
        };
        gEbookShell.markFileInexistent = [](const wchar_t* p, bool) {
            gFake->missing = p;
            return true;
        };
        gEbookShell.savePrefs = [] { gFake->prefsSaved++; };
        gEbookShell.documentWindowCount = [] { return gFake->docWindows; };
        gEbookShell.newDocumentWindow = [](bool hidden) {
            gFake->newWindows++;
            gFake->newWindowMenuHidden = hidden;
            return true;
        };
    }
    ~ShellHooks() {
        free(fake.state.displayMode);
        gEbookShell = EbookShellServices();
        gFake = nullptr;
    }
    ShellHooks(const ShellHooks&) = delete;
    ShellHooks& operator=(const ShellHooks&) = delete;
    FakeShell fake;
};

void Key(EbookFrame* f, WPARAM vk) {
    SendMessageW(f->hwnd, WM_KEYDOWN, vk, 0);
}

void Command(EbookFrame* f, int id) {
    SendMessageW(f->hwnd, WM_COMMAND, (WPARAM)id, 0);
}

bool Open(EbookFrame* f) {
    for (EbookFrame* x : gEbookFrameList) {
        if (x == f) {
            return true;
        }
    }
    return false;
}

TEST(EbookFrame, KeysWheelAndCommands) {
    ShellHooks hooks;
    hooks.fake.docWindows = 1;  // closing the frame is not the last window
    std::string path = WriteBook("keys", 60);
    EbookFrame* f = OpenBook(path, 600, 800);
    ASSERT_NE(f, nullptr);
    EbookController* c = f->controller;
    int n = c->GetPageCount();
    ASSERT_GT(n, 6);

    struct {
        const char* what;
        bool isKey;
        int code;
        int pageNo;
    } steps[] = {
        {"Right", true, VK_RIGHT, 2}, {"Space", true, VK_SPACE, 3},         {"Page Down", true, VK_NEXT, 4},
        {"N", true, 'N', 5},          {"Left", true, VK_LEFT, 4},           {"Backspace", true, VK_BACK, 3},
        {"P", true, 'P', 2},          {"Home", true, VK_HOME, 1},           {"End", true, VK_END, n},
        {"Up", true, VK_UP, n - 1},   {"first page", false, 432, 1},        {"next page", false, 430, 2},
        {"last page", false, 433, n}, {"previous page", false, 431, n - 1},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.isKey) {
            Key(f, (WPARAM)s.code);
        } else {
            Command(f, s.code);
        }
        EXPECT_EQ(c->currPageNo, s.pageNo);
    }

    c->GoToPage(3);
    SendMessageW(f->hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)(short)-120), 0);
    EXPECT_EQ(c->currPageNo, 4);
    SendMessageW(f->hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    EXPECT_EQ(c->currPageNo, 3);

    // Facing: two pages a step.
    Command(f, 407);
    EXPECT_FALSE(c->IsSinglePage());
    Key(f, VK_RIGHT);
    EXPECT_EQ(c->currPageNo, 5);
    EXPECT_NE(f->ctrls->pagesLayout->page2->page, nullptr);
    Command(f, 406);
    EXPECT_TRUE(c->IsSinglePage());

    // Full screen: no caption, no menu; Esc (without EscToExit) leaves it and
    // then does nothing.
    TestPrefs()->escToExit = false;
    Command(f, 417);
    EXPECT_TRUE(f->fullScreen);
    EXPECT_EQ(GetWindowLongW(f->hwnd, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_EQ(GetMenu(f->hwnd), nullptr);
    Key(f, VK_ESCAPE);
    EXPECT_FALSE(f->fullScreen);
    EXPECT_NE(GetWindowLongW(f->hwnd, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_EQ(GetMenu(f->hwnd), f->menu);
    Key(f, VK_ESCAPE);
    ASSERT_TRUE(Open(f));

    // The hidden menu bar.
    Command(f, 419);
    EXPECT_TRUE(f->menuBarHidden);
    EXPECT_EQ(GetMenu(f->hwnd), nullptr);
    Command(f, 419);
    EXPECT_EQ(GetMenu(f->hwnd), f->menu);

    // Esc with EscToExit closes like Q.
    TestPrefs()->escToExit = true;
    Key(f, VK_ESCAPE);
    TestPrefs()->escToExit = false;
    EXPECT_FALSE(Open(f));
    drv::WaitIdle(2000);
}

TEST(EbookFrame, ClosingTheLastFrame) {
    ShellHooks hooks;
    std::string path = WriteBook("closing", 5);

    // Ctrl+W on the last window opens an empty document window with the
    // frame's menu-bar state.
    EbookFrame* f = OpenBook(path, 400, 500);
    ASSERT_NE(f, nullptr);
    Command(f, 419);
    Command(f, 398);
    EXPECT_FALSE(Open(f));
    EXPECT_EQ(hooks.fake.newWindows, 1);
    EXPECT_TRUE(hooks.fake.newWindowMenuHidden);

    // Q saves the settings and ends the message loop.
    f = OpenBook(path, 400, 500);
    ASSERT_NE(f, nullptr);
    int saved = hooks.fake.prefsSaved;
    Key(f, 'Q');
    EXPECT_FALSE(Open(f));
    EXPECT_EQ(hooks.fake.newWindows, 1);
    EXPECT_EQ(hooks.fake.prefsSaved, saved + 1);
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST(EbookFrame, ReadingPositionInTheHistory) {
    ShellHooks hooks;
    std::string path = WriteBook("history", 60);
    EbookFrame* f = OpenBook(path, 600, 800);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(hooks.fake.haveState);  // marked loaded
    f->controller->GoToPage(4);
    int pos = f->controller->currPageReparseIdx;
    Command(f, 407);
    DeleteEbookFrame(f, true);
    EXPECT_EQ(hooks.fake.state.reparseIdx, pos);
    ASSERT_NE(hooks.fake.state.displayMode, nullptr);
    EXPECT_STREQ(hooks.fake.state.displayMode, L"facing");
    EXPECT_GT(hooks.fake.state.windowPos.dx, 0);

    // Opened again: two (narrower) pages shown, the left one holding the
    // stored position.
    hooks.fake.state.windowPos = RectI{};
    f = OpenBook(path, 600, 800);
    ASSERT_NE(f, nullptr);
    EbookController* c = f->controller;
    EXPECT_FALSE(c->IsSinglePage());
    ASSERT_GT(c->currPageNo, 1);
    EXPECT_LE(c->currPageReparseIdx, pos);
    EXPECT_GT(c->pages->At((size_t)c->currPageNo)->reparseIdx, pos);

    // With the state per document off, the book opens at its start.
    DeleteEbookFrame(f, true);
    TestPrefs()->rememberStatePerDocument = false;
    f = OpenBook(path, 600, 800);
    TestPrefs()->rememberStatePerDocument = true;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->controller->currPageNo, 1);
    DeleteEbookFrame(f, true);
}

TEST(EbookFrame, ClosedFromOutside) {
    ShellHooks hooks;
    hooks.fake.docWindows = 1;
    EbookFrame* f = OpenBook(WriteBook("closebox", 3), 400, 500);
    ASSERT_NE(f, nullptr);
    HWND hwnd = f->hwnd;
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(Open(f));
    EXPECT_FALSE(IsWindow(hwnd));
}

// The loading thread hands the book to a new frame; an asking frame that
// went away while the book loaded counts as no asking window.
TEST(EbookFrame, LoadingThread) {
    ShellHooks hooks;
    hooks.fake.docWindows = 1;
    std::string path = WriteBook("loading", 10);
    EbookFrame* asking = OpenBook(path, 400, 500);
    ASSERT_NE(asking, nullptr);
    AnyWindowRef ref;
    ref.kind = AnyWindowRef::EbookFrameKind;
    ref.win = asking;
    wchar_t* w = Wide(path);
    StartLoadingEbook(&ref, w);
    DeleteEbookFrame(asking, true);
    size_t before = gEbookFrameList.Len();
    ASSERT_TRUE(drv::WaitUntil([before] { return gEbookFrameList.Len() == before + 1; }, 20000));
    EbookFrame* f = gEbookFrameList.Last();
    ShowWindow(f->hwnd, SW_HIDE);
    EXPECT_STREQ(f->controller->doc.GetFilePath(), w);

    // From a live frame: the book replaces the frame's own.
    ref.win = f;
    f->controller->GoToPage(3);
    void* old = f->controller->doc.doc;
    StartLoadingEbook(&ref, w);
    ASSERT_TRUE(drv::WaitUntil([f, old] { return f->controller->doc.doc != old; }, 20000));
    ASSERT_TRUE(WaitFormatted(f->controller));
    EXPECT_EQ(gEbookFrameList.Len(), before + 1);
    EXPECT_EQ(f->controller->currPageNo, 1);

    // A file that does not load opens nothing.
    StartLoadingEbook(nullptr, L"/nonexistent/x.fb2");
    ASSERT_TRUE(drv::WaitUntil([&hooks] { return !hooks.fake.missing.empty(); }, 20000));
    EXPECT_EQ(gEbookFrameList.Len(), before + 1);
    free(w);
    DeleteEbookFrame(f, true);
    // A thread's handle is signalled just before the thread leaves the
    // layer's wake-up code: when this is the program's last test, its exit
    // should not destroy that code's globals under a thread still in it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(EbookFrame, FailedLoadMakesNoFrame) {
    ShellHooks hooks;
    InitEbookWindows();
    size_t before = gEbookFrameList.Len();
    OpenEbookInFrame(DocHandle::CreateFromFile(L"/nonexistent/book.epub"), nullptr);
    EXPECT_EQ(gEbookFrameList.Len(), before);
    EXPECT_EQ(hooks.fake.missing, L"/nonexistent/book.epub");
}

TEST(EbookFrame, FileNames) {
    EXPECT_TRUE(IsEbookFileName(L"/a/B.EPUB"));
    EXPECT_TRUE(IsEbookFileName(L"b.fb2"));
    EXPECT_TRUE(IsEbookFileName(L"b.fb2.zip"));
    EXPECT_TRUE(IsEbookFileName(L"c.mobi"));
    EXPECT_FALSE(IsEbookFileName(L"d.pdf"));
    EXPECT_FALSE(IsEbookFileName(L"epub"));
}

// ---- thumbnail ----

std::string Base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = (uint8_t)in[i] << 16;
        if (i + 1 < in.size())
            v |= (uint8_t)in[i + 1] << 8;
        if (i + 2 < in.size())
            v |= (uint8_t)in[i + 2];
        out += t[(v >> 18) & 63];
        out += t[(v >> 12) & 63];
        out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? t[v & 63] : '=';
    }
    return out;
}

// A 24-bit BMP: the top `topRows` rows red, the rest blue.
std::string Bmp(int w, int h, int topRows) {
    int stride = (w * 3 + 3) & ~3;
    std::string px;
    for (int y = h - 1; y >= 0; y--) {  // bottom-up
        std::string row;
        for (int x = 0; x < w; x++) {
            row += y < topRows ? std::string("\x00\x00\xff", 3) : std::string("\xff\x00\x00", 3);
        }
        row.resize((size_t)stride, '\0');
        px += row;
    }
    auto le32 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{(char)v, (char)(v >> 8)}; };
    std::string s = "BM" + le32(54 + (uint32_t)px.size()) + le32(0) + le32(54);
    s += le32(40) + le32((uint32_t)w) + le32((uint32_t)h) + le16(1) + le16(24) + le32(0) + le32((uint32_t)px.size());
    s += le32(2835) + le32(2835) + le32(0) + le32(0);
    return s + px;
}

std::string WriteCoverBook(const std::string& name, const std::string& image) {
    std::string path = WriteBook(name, 1);
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\">"
        "<description><title-info><book-title>c</book-title><coverpage><image l:href=\"#cover.bmp\"/></coverpage>"
        "</title-info></description><body><section><p>Text</p></section></body>"
        "<binary id=\"cover.bmp\" content-type=\"image/bmp\">" +
        Base64(image) + "</binary></FictionBook>\n";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(s.data(), 1, s.size(), f);
    fclose(f);
    return path;
}

struct Thumb {
    explicit Thumb(const std::string& path) {
        wchar_t* w = Wide(path);
        DocHandle doc = DocHandle::CreateFromFile(w);
        free(w);
        HBITMAP hbm = MakeEbookThumbnail(doc);
        doc.Delete();
        if (hbm) {
            bmp.reset(Gdiplus::Bitmap::FromHBITMAP(hbm, nullptr));
            DeleteObject(hbm);
        }
    }
    uint32_t At(int x, int y) {
        Gdiplus::Color c;
        bmp->GetPixel(x, y, &c);
        return c.GetValue() & 0xFFFFFF;
    }
    std::unique_ptr<Gdiplus::Bitmap> bmp;
};

TEST(EbookFrame, CoverThumbnail) {
    InitEbookWindows();
    // 100 x 300: only the top 150 rows (all red) are stretched to 212 x 150.
    Thumb tall(WriteCoverBook("tall", Bmp(100, 300, 150)));
    ASSERT_NE(tall.bmp, nullptr);
    EXPECT_EQ(tall.bmp->GetWidth(), 212u);
    EXPECT_EQ(tall.bmp->GetHeight(), 150u);
    EXPECT_EQ(tall.At(106, 10), 0xFF0000u);
    EXPECT_EQ(tall.At(106, 140), 0xFF0000u);

    // 424 x 600, wider than 212: the source height is 600 x 212 / 424 = 300
    // rows, half of them red.
    Thumb wide(WriteCoverBook("wide", Bmp(424, 600, 150)));
    ASSERT_NE(wide.bmp, nullptr);
    EXPECT_EQ(wide.At(106, 10), 0xFF0000u);
    EXPECT_EQ(wide.At(106, 140), 0x0000FFu);

    // Without a cover: the first page, black text on white.
    Thumb page(WriteBook("nocover", 20));
    ASSERT_NE(page.bmp, nullptr);
    EXPECT_EQ(page.bmp->GetWidth(), 212u);
    EXPECT_EQ(page.bmp->GetHeight(), 150u);
    EXPECT_EQ(page.At(1, 1), 0xFFFFFFu);
    bool ink = false;
    for (int y = 0; y < 150 && !ink; y++) {
        for (int x = 0; x < 212 && !ink; x++) {
            ink = page.At(x, y) != 0xFFFFFFu;
        }
    }
    EXPECT_TRUE(ink);
}

}  // namespace
