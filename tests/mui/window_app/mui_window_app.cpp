// Shows the ebook window's controls, built from the definition text in the
// program's resources, in a window titled "mui ebook window" with a client
// area of 800 x 600 (--size WxH changes it). The pages are stand-ins that
// draw a line of text with a text renderer; the progress bar is half full.
//
//   --png FILE     paint headless (or on the display), write the client area
//                  as PNG and exit
//   --seconds N    close after N seconds (default 30)
//
// It prints, flushed at once:
//   progress X Y DX DY / status ... / next ... / prev ...   control rectangles
//                                                  (client coordinates)
//   next-screen X Y                                centre of the next arrow on
//                                                  the screen, once shown
//   clicked NAME                                   a named click signal
#include "base/WinUtil.h"
#include "mui/Mui.h"
#include "win/driver.h"
#include "win/window.h"
#include "x11/x11.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace mui;

// The vector button of that name (without case), or null.
static ButtonVector* FindButtonVectorNamed(MuiBuildResult& res, const char* name) {
    for (ButtonVector* b : res.vecButtons) {
        if (b->IsNamed(name)) {
            return b;
        }
    }
    return nullptr;
}

namespace {

HwndWrapper* gWnd = nullptr;

// Stand-in for the ebook's page control: paints the style's background and
// one line of text in the content box.
class DemoPage : public Control {
  public:
    DemoPage() { wantedInputBits = WantsMouseMoveBit; }
    void Paint(Gdiplus::Graphics* gfx, int x, int y) override {
        ResolvedStyle* s = cachedStyle;
        Gdiplus::Rect r(x, y, pos.dx, pos.dy);
        gfx->FillRectangle(BrushForFill(s->bgColor, r), r);
        std::unique_ptr<ITextRender> tr(CreateTextRenderer(TextRenderMethodGdiplus, gfx));
        tr->SetFont(FindOrCreateFont(L"Georgia", 12.5f, Gdiplus::FontStyleRegular));
        tr->SetTextColor(0xFF000000);
        Gdiplus::RectF at((Gdiplus::REAL)(x + s->padding.left), (Gdiplus::REAL)(y + s->padding.top), 0, 0);
        tr->BeginDraw();
        const wchar_t* line = IsNamed("page1") ? L"First page 第一页" : L"Second page";
        tr->DrawW(line, wcslen(line), at);
        tr->EndDraw();
    }
};

Control* MakePage(TextDefNode* def) {
    struct PageDef {
        char* name;
        char* style;
    };
    static const TextDefFieldInfo fields[] = {
        {offsetof(PageDef, name), TextDefFieldString, 0},
        {offsetof(PageDef, style), TextDefFieldString, 0},
    };
    static const TextDefStructInfo info = {sizeof(PageDef), 2, "name\0style\0", fields};
    auto* d = (PageDef*)TextDefToStruct(def, &info);
    if (!d) {
        return nullptr;
    }
    auto* page = new DemoPage();
    page->SetName(d->name);
    page->ApplyStyle(FindStyle(d->style));
    FreeTextDefStruct(d, &info);
    return page;
}

// Stand-in for the ebook's two-page layout: the pages side by side.
class DemoPages : public ILayout {
  public:
    Size Measure(const Size available) override {
        desired = available;
        return desired;
    }
    Size GetDesiredSize() override { return desired; }
    void Arrange(const IntRect r) override {
        int w = r.dx / 2 - 12;
        if (page1) {
            page1->Arrange(IntRect(r.x, r.y, w, r.dy));
        }
        if (page2) {
            page2->Arrange(IntRect(r.x + w + 12, r.y, w, r.dy));
        }
    }
    Size desired;
    Control* page1 = nullptr;
    Control* page2 = nullptr;
};

ILayout* MakePages(MuiBuildResult* res, TextDefNode* def) {
    auto* l = new DemoPages();
    l->SetName("pagesLayout");
    l->page1 = LookupControlByName(*res, "page1");
    l->page2 = LookupControlByName(*res, "page2");
    return l;
}

class Clicks : public sigslot::has_slots {
  public:
    void Clicked(Control* c, int, int) {
        std::printf("clicked %s\n", c->namedEventClick ? c->namedEventClick : "?");
        std::fflush(stdout);
    }
};

void PrintRect(const char* what, Control* c) {
    if (!c) {
        return;
    }
    IntRect r = c->WindowRect();
    std::printf("%s %d %d %d %d\n", what, r.x, r.y, r.dx, r.dy);
}

LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (gWnd && gWnd->evtMgr) {
        bool handled = false;
        LRESULT res = gWnd->evtMgr->HandleMessage(msg, wParam, lParam, handled);
        if (handled) {
            return res;
        }
    }
    switch (msg) {
        case WM_ERASEBKGND:
            return 0;
        case WM_TIMER:
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* png = nullptr;
    int seconds = 30, dx = 800, dy = 600;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
            png = argv[++i];
        } else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (sscanf(argv[++i], "%dx%d", &dx, &dy) != 2) {
                std::fprintf(stderr, "bad size\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: mui_window_app [--png FILE] [--seconds N] [--size WxH]\n");
            return 2;
        }
    }
    x11::Install();
    InitializeToolkit();
    CreateDefaultStyles();
    RegisterControlCreator("EbookPage", MakePage);
    RegisterLayoutCreator("PagesLayout", MakePages);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = L"MuiEbookWindow";
    RegisterClassExW(&wc);
    RECT rc = {0, 0, dx, dy};
    AdjustWindowRectEx(&rc, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND hwnd = CreateWindowExW(0, L"MuiEbookWindow", L"mui ebook window", WS_OVERLAPPEDWINDOW, 50, 50,
                                rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr, nullptr, nullptr);
    if (!hwnd) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }

    char* text = LoadUiDefinitionResource();
    MuiBuildResult res;
    if (!text || !BuildControlsFromText(text, res)) {
        std::fprintf(stderr, "the definition did not build\n");
        return 1;
    }
    free(text);
    gWnd = new HwndWrapper(hwnd);
    gWnd->SetMinSize(Size(320, 200));
    gWnd->ApplyStyle(FindStyle("styleMainWnd"));
    gWnd->SetLayout(LookupLayoutByName(res, "mainLayout"));
    for (Control* c : res.allControls) {
        gWnd->AddChild(c);
    }
    ScrollBar* progress = FindScrollBarNamed(res, "progressScrollBar");
    Button* status = FindButtonNamed(res, "statusButton");
    status->SetText(L"Page: 1 / 2");
    Clicks clicks;
    gWnd->evtMgr->ClickSignalFor("next")->connect(&clicks, &Clicks::Clicked);
    gWnd->evtMgr->ClickSignalFor("prev")->connect(&clicks, &Clicks::Clicked);

    ShowWindow(hwnd, SW_SHOW);
    SendMessageW(hwnd, WM_SIZE, 0, 0);
    UpdateWindow(hwnd);
    progress->SetFilled(0.5f);
    UpdateWindow(hwnd);

    ButtonVector* next = FindButtonVectorNamed(res, "nextButton");
    PrintRect("progress", progress);
    PrintRect("status", status);
    PrintRect("next", next);
    PrintRect("prev", FindButtonVectorNamed(res, "prevButton"));
    IntRect nr = next->WindowRect();
    POINT centre = {nr.x + nr.dx / 2, nr.y + nr.dy / 2};
    ClientToScreen(hwnd, &centre);
    std::printf("next-screen %d %d\n", (int)centre.x, (int)centre.y);
    std::fflush(stdout);

    int rc2 = 0;
    if (png) {
        drv::WaitIdle(5000);
        rc2 = drv::Capture(hwnd, true, png) ? 0 : 1;
        DestroyWindow(hwnd);
    } else {
        SetTimer(hwnd, 1, (UINT)seconds * 1000, nullptr);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    gWnd->SetLayout(nullptr);
    delete gWnd;
    res.layouts.DeleteMembers();
    return rc2;
}
