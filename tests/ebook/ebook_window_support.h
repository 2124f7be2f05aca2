// Shared pieces of the ebook window tests: fonts pinned by the toolkit's
// fonts.conf, the toolkit and the task dispatch started once, FB2 books
// written to a temporary folder, and waiting for a layout to finish.
#pragma once

#include "base/TextOps.h"
#include "base/UITask.h"
#include "ebook/EbookFrame.h"
#include "mui/Mui.h"
#include "win/commctrl.h"
#include "win/driver.h"
#include "win/window.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>

namespace ebooktest {

inline std::string TestsDir() {
    std::string here = __FILE__;
    std::string dir = here.substr(0, here.find_last_of('/'));
    dir = dir.substr(0, dir.find_last_of('/'));
    if (!dir.empty() && dir[0] == '/') {
        return dir;
    }
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) {
        return dir;
    }
    std::string build(exe, (size_t)n);
    build = build.substr(0, build.find_last_of('/'));
    build = build.substr(0, build.find_last_of('/'));
    return build + "/" + dir;
}

inline const bool kFontsPinned = [] {
    setenv("FONTCONFIG_FILE", (TestsDir() + "/mui/fonts.conf").c_str(), 1);
    setenv("VPDF_HEADLESS", "1", 0);
    return true;
}();

// A settings record the tests change freely (the shipped defaults first).
inline GlobalPrefs* TestPrefs() {
    static GlobalPrefs* prefs = [] {
        static GlobalPrefs* p = (GlobalPrefs*)calloc(1, sizeof(GlobalPrefs));
        *p = *EbookPrefs();
        p->ebookUI.fontName = text::DupW(L"Georgia");
        gEbookPrefsSource = &p;
        return p;
    }();
    return prefs;
}

inline void InitEbookWindows() {
    static bool done = [] {
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        mui::InitializeToolkit();
        mui::CreateDefaultStyles();
        InitUITaskDispatch();
        RegisterEbookFrameClass(nullptr);
        TestPrefs();
        return true;
    }();
    (void)done;
}

// An FB2 book of `paragraphs` numbered paragraphs of `words` words each.
inline std::string WriteBook(const std::string& name, int paragraphs, int words = 60) {
    // Removed when the test program ends.
    static TempDir temp("vpdf-ebookwin");
    const std::string& dir = temp.path;
    std::string path = dir + "/" + name + ".fb2";
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook><description><title-info>"
        "<book-title>" +
        name + "</book-title></title-info></description><body><section>";
    for (int i = 0; i < paragraphs; i++) {
        s += "<p>Paragraph " + std::to_string(i + 1) + ":";
        for (int w = 0; w < words; w++) {
            s += w % 7 == 0 ? " reading" : (w % 3 == 0 ? " position" : " page");
        }
        s += "</p>\n";
    }
    s += "</section></body></FictionBook>\n";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(s.data(), 1, s.size(), f);
    fclose(f);
    return path;
}

inline wchar_t* Wide(const std::string& s) {
    return text::Utf8ToWide(s.c_str());
}

// Waits until the controller's layout run ended (its last batch taken).
inline bool WaitFormatted(EbookController* c, DWORD ms = 60000) {
    return drv::WaitUntil([c] { return !c->IsFormatting(); }, ms);
}

// Opens the book in a new frame whose client area is dx by dy and waits for
// its layout. The frame is hidden unless `shown`: painting every page the
// tests turn to is slow and tells nothing about the controller.
inline EbookFrame* OpenBook(const std::string& path, int dx, int dy, bool shown = false) {
    InitEbookWindows();
    wchar_t* w = Wide(path);
    size_t before = gEbookFrameList.Len();
    OpenEbookInFrame(DocHandle::CreateFromFile(w), nullptr);
    free(w);
    if (gEbookFrameList.Len() != before + 1) {
        return nullptr;
    }
    EbookFrame* f = gEbookFrameList.Last();
    if (!shown) {
        ShowWindow(f->hwnd, SW_HIDE);
    }
    RECT wr, cr;
    GetWindowRect(f->hwnd, &wr);
    GetClientRect(f->hwnd, &cr);
    SetWindowPos(f->hwnd, nullptr, 0, 0, dx + (wr.right - wr.left) - cr.right, dy + (wr.bottom - wr.top) - cr.bottom,
                 SWP_NOZORDER | SWP_NOMOVE);
    f->mainWnd->LayoutNow();
    f->controller->StartFormatting();
    WaitFormatted(f->controller);
    return f;
}

// Gives the frame a new client size and starts the new layout at once (the
// page-size timer would do so later).
inline void Resize(EbookFrame* f, int dx, int dy) {
    RECT wr, cr;
    GetWindowRect(f->hwnd, &wr);
    GetClientRect(f->hwnd, &cr);
    SetWindowPos(f->hwnd, nullptr, 0, 0, dx + (wr.right - wr.left) - cr.right, dy + (wr.bottom - wr.top) - cr.bottom,
                 SWP_NOZORDER | SWP_NOMOVE);
    f->mainWnd->LayoutNow();
    f->controller->StartFormatting();
}

inline std::string StatusText(EbookFrame* f) {
    char* s = text::WideToUtf8(f->ctrls->status->text);
    std::string r = s ? s : "";
    free(s);
    return r;
}

}  // namespace ebooktest
