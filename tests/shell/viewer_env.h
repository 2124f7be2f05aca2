// What the document window tests share: a private data folder with freshly
// loaded settings, the window classes, the UI task window and the render
// cache of a started program, a writer of small PDF files and message-loop
// helpers. Headless.
#pragma once

#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"

#include "base/TextOps.h"
#include "shell/AppGlobals.h"
#include "shell/AppMain.h"
#include "shell/AppTools.h"
#include "shell/DocumentOpening.h"
#include "shell/Restrictions.h"
#include "shell/WindowInfo.h"
#include "base/UITask.h"
#include "temp_dir.h"
#include "test_env.h"

#include "win/file.h"

#include "win/commctrl.h"
#include "win/message.h"
#include "win/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

struct TestPage {
    int dx, dy, rotate;
};

// A PDF with one text line per page and an Info Title (none when empty).
inline std::string MakeTestPdf(const std::vector<TestPage>& pages, const std::string& title) {
    std::vector<std::string> objs;
    auto add = [&objs](const std::string& s) {
        objs.push_back(s);
        return (int)objs.size();
    };
    int font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    int pagesId = font + 1 + 2 * (int)pages.size();
    std::string kids;
    for (size_t i = 0; i < pages.size(); i++) {
        std::string content =
            "BT /F1 24 Tf 40 " + std::to_string(pages[i].dy - 60) + " Td (Page " + std::to_string(i + 1) + ") Tj ET";
        int c = add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        int p = add("<< /Type /Page /Parent " + std::to_string(pagesId) + " 0 R /MediaBox [0 0 " +
                    std::to_string(pages[i].dx) + " " + std::to_string(pages[i].dy) + "] /Rotate " +
                    std::to_string(pages[i].rotate) + " /Contents " + std::to_string(c) +
                    " 0 R /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >> >>");
        kids += std::to_string(p) + " 0 R ";
    }
    add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    int cat = add("<< /Type /Catalog /Pages " + std::to_string(pagesId) + " 0 R >>");
    int info = title.empty() ? 0 : add("<< /Title (" + title + ") >>");
    std::string data = "%PDF-1.4\n";
    std::vector<size_t> offs;
    for (size_t i = 0; i < objs.size(); i++) {
        offs.push_back(data.size());
        data += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    size_t xref = data.size();
    data += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offs) {
        char line[32];
        snprintf(line, sizeof(line), "%010zu 00000 n \n", o);
        data += line;
    }
    data += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root " + std::to_string(cat) + " 0 R";
    if (info) {
        data += " /Info " + std::to_string(info) + " 0 R";
    }
    data += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return data;
}

inline void WriteTextFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Dispatches what is queued now.
inline void PumpNow() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Pumps until pred holds or ms pass; whether it holds.
inline bool PumpUntil(const std::function<bool()>& pred, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        PumpNow();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ViewerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dataEnv = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (root + "/data").c_str());
        configEnv = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (root + "/config").c_str());
        regEnv = std::make_unique<ScopedEnv>("VPDF_REGISTRY", (root + "/reg").c_str());
        ResetPortableInstallForTesting();
        gRestrictionBits = Perm_All;
        // Other fixtures of this executable keep their settings for the
        // whole run: theirs come back after each test here.
        savedPrefs = gGlobalPrefs;
        gGlobalPrefs = nullptr;
        ASSERT_TRUE(prefs::Load());
        static bool started = false;
        if (!started) {
            started = true;
            INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), 0x7FF};
            InitCommonControlsEx(&icc);
            InitUITaskDispatch();
            HINSTANCE instance = GetModuleHandleW(nullptr);
            RegisterWindowClasses(instance);
            InitGlobalResources(instance);
            CreateRenderCache();
        }
    }
    void TearDown() override {
        while (gDocumentWindows.Len() > 0) {
            WindowInfo* win = gDocumentWindows.At(0);
            HWND frame = win->frameWnd;
            DestroyDocumentWindow(win);
            DestroyWindow(frame);
        }
        PumpNow();
        prefs::UnregisterForFileChanges();
        FreeGlobalPrefs();
        gGlobalPrefs = savedPrefs;
        // The rendering thread may still be writing the thumbnail of a
        // document just closed (it encodes and writes it there, off the UI
        // thread): a file it adds while the folder is removed fails the
        // removal, which is tried again once that write is done.
        std::string cmd = "rm -rf '" + root + "' 2>/dev/null";
        int rc = system(cmd.c_str());
        for (int tries = 0; rc != 0 && tries < 100; tries++) {
            usleep(20 * 1000);
            rc = system(cmd.c_str());
        }
        ASSERT_EQ(rc, 0) << "cannot remove " << root;
    }
    std::wstring Path(const std::string& name) { return OsPathToWide((root + "/" + name).c_str()); }
    std::wstring WritePdf(const std::string& name, const std::vector<TestPage>& pages, const std::string& title = "") {
        WriteTextFile(root + "/" + name, MakeTestPdf(pages, title));
        return Path(name);
    }
    static std::wstring Title(HWND hwnd) {
        wchar_t buf[512] = {0};
        GetWindowTextW(hwnd, buf, 512);
        return buf;
    }

    TempDir tmp{"viewer_test"};
    std::string root = tmp.Path();
    GlobalPrefs* savedPrefs = nullptr;
    std::unique_ptr<ScopedEnv> dataEnv, configEnv, regEnv;
};
