#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"

#include "shell/AppMain.h"
#include "shell/LazyLibraries.h"
#include "shell/LinkNavigator.h"
#include "shell/Menus.h"
#include "shell/UpdateCheck.h"

#include "base/CrashHandler.h"
#include "shell/AppUtil.h"
#include "base/FileUtil.h"
#include "base/Log.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "features/CorvinaDialogsUI.h"
#include "features/DdeCommands.h"
#include "features/FavoritesUI.h"
#include "features/FindUI.h"
#include "features/SelectionUI.h"
#include "features/SidebarUI.h"
#include "features/StressTestUI.h"
#include "base/UITask.h"
#include "base/WinUtil.h"
#include "features/Print.h"
#include "features/PrintUI.h"
#include "mui/Mui.h"
#include "features/ThumbnailCache.h"
#include "resources/resource.h"
#include "shell/AppGlobals.h"
#include "signing/SigningHandlersUI.h"
#include "signing/SignatureVerify.h"
#include "signing/SignaturesPanelUI.h"
#include "signing/TimeStampWrap.h"
#include "signing/TrustedStore.h"
#include "shell/AppTools.h"
#include "shell/CommandLine.h"
#include "shell/DocumentOpening.h"
#include "shell/EbookWindows.h"
#include "shell/FileHistory.h"
#include "shell/Notifications.h"
#include "shell/RenderCache.h"
#include "shell/Restrictions.h"
#include "shell/ShellWindows.h"
#include "shell/StartPageGlue.h"
#include "shell/Toolbar.h"
#include "shell/WindowInfo.h"
#include "signlib/CertMaintenance.h"
#include "features/Benchmark.h"
#include "features/ExternalViewersUI.h"

#include "win/com.h"
#include "win/commctrl.h"
#include "win/cursor.h"
#include "win/dde.h"
#include "win/nativehost.h"
#include "win/driver.h"
#include "win/file.h"
#include "win/gdi.h"
#include "win/gdiplus.h"
#include "win/kernel.h"
#include "win/menu.h"
#include "win/metrics.h"
#include "win/resource.h"
#include "win/msgbox.h"
#include "win/shell.h"
#include "win/thread.h"
#include "win/utf8.h"
#include "x11/x11.h"

#include "win/dynlibs.h"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

bool (*gSendDdeCommandHook)(const wchar_t* command) = SendDdeCommand;

namespace {

// Brings the machine's certificate stores up to date and ends; it creates no
// window, so it runs without a display. The results only go to the trace:
// the mode is started by installers, which look at nothing but the exit code.
int RunCertificateMaintenance(HINSTANCE instance) {
    OleInitialize(nullptr);
    setlocale(LC_ALL, "C");
    // The start-up every run of the program makes, up to the point where
    // this mode branches off.
    ULONG_PTR gdiplusToken = 0;
    Gdiplus::GdiplusStartupInput gdiplusInput;
    bool gdiplus = GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr) == Gdiplus::Ok;

    HRESULT hr = DeleteRSADiscardCert();
    LogFW(L"DeleteRSADiscardCert: 0x%08x", hr);
    hr = DeleteSM2DiscardCert();
    LogFW(L"DeleteSM2DiscardCert: 0x%08x", hr);
    hr = ImportCertificateChainfromResoure(instance, IDR_CERTIFICATE_CHAINS_RSA);
    LogFW(L"ImportCertificateChainfromResoure(RSA_Operation): 0x%08x", hr);
    hr = ImportCertificateChainfromResoure(instance, IDR_CERTIFICATE_CHAINS_SM2);
    LogFW(L"ImportCertificateChainfromResoure(SM2_Operation): 0x%08x", hr);

    if (gdiplus) {
        GdiplusShutdown(gdiplusToken);
    }
    OleUninitialize();
    return 0;
}

// Before every save the windows store their views into the history.
void StoreAllWindowStates() {
    for (WindowInfo* win : gDocumentWindows) {
        UpdateFileStateFromWindow(win);
    }
    for (EbookFrame* frame : gEbookFrameList) {
        SaveEbookWindowDisplayState(frame);
    }
}

// A library bound on first use that does not load ends the program at the
// first call that needs it (LazyLibraries.h); the views of the open
// documents are saved first, as when it quits. Only the UI thread reads the
// windows' state and the settings, so only it saves them: when the call is
// another thread's, the UI thread saves between two messages, or, when its
// own call needs a missing library too, while it waits for the end. A UI
// thread that answers neither within the wait (it may be waiting for that
// very thread) leaves the settings file as its last save wrote it.
DWORD gUiThreadId = 0;
std::atomic<bool> gSessionSaveClaimed{false};
std::atomic<bool> gSessionSaved{false};
constexpr int kSessionSaveWaitMs = 7000;

void SaveSessionOnce() {
    if (gSessionSaveClaimed.exchange(true)) {
        return;
    }
    if ((gDocumentWindows.Len() > 0 || gEbookFrameList.Len() > 0) && gGlobalPrefs) {
        prefs::Save();
    }
    prefs::SavePendingFirstStart();
    LogF("AppMain: the session was saved before the end, on the UI thread");
    gSessionSaved = true;
}

class SaveSessionTask : public UITask {
  public:
    SaveSessionTask() { name = "SaveSessionTask"; }
    void Perform() override { SaveSessionOnce(); }
};

// Waits until the save is done or ms have passed; true when done.
bool WaitForSessionSave(int ms) {
    for (int waited = 0; waited < ms && !gSessionSaved; waited += 10) {
        Sleep(10);
    }
    return gSessionSaved;
}

void SaveSessionBeforeLibraryExit(const char*) {
    if (GetCurrentThreadId() == gUiThreadId) {
        SaveSessionOnce();
        return;
    }
    UITask* task = new SaveSessionTask();
    if (!PostUITask(task)) {
        delete task;
        LogF("AppMain: the session was not saved before the end: the UI thread takes no tasks");
        return;
    }
    if (!WaitForSessionSave(kSessionSaveWaitMs)) {
        LogF("AppMain: the session was not saved before the end: the UI thread did not save it within %d ms",
             kSessionSaveWaitMs);
    }
}

// A UI thread whose own call cannot be bound while another thread ends the
// program saves the session while it waits for the end.
void SaveSessionWhileLibraryExitWaits() {
    if (GetCurrentThreadId() == gUiThreadId) {
        SaveSessionOnce();
    }
}

void TraceLazyLibraryLine(const char* line) {
    LogF("%s", line);
}

// Another program changed the settings file and it was read again: every
// window takes the new settings at once, so that what the screen shows and
// what the menus tick stay the settings in force.
void ApplyReloadedPrefs(const char* oldLanguage, bool oldShowToolbar) {
    GlobalPrefs* p = gGlobalPrefs;
    if (!p) {
        return;
    }
    bool languageChanged = !text::Equal(oldLanguage ? oldLanguage : "", p->uiLanguage ? p->uiLanguage : "");
    LogF("prefs: settings reloaded (language %s%s, toolbar %s)", p->uiLanguage ? p->uiLanguage : "",
         languageChanged ? ", changed" : "", p->showToolbar ? "shown" : "hidden");
    if (languageChanged && p->uiLanguage) {
        translations::SetCurrentLanguage(p->uiLanguage);
        for (WindowInfo* win : gDocumentWindows) {
            ClearRtlLayout(win);
        }
        RebuildEbookFrameMenus();
    }
    if (p->showToolbar != oldShowToolbar) {
        ShowOrHideToolbars();
    }
    // Texts, toolbar state and layout of every window.
    RefreshAllWindowsUI();
    UpdateRenderColors();
    RefreshFavoritesTrees();
    UpdateEbookBackgroundColors();
    // Everything painted anew, the children's edges included; the start page
    // at once: it lists the history that was just read, the old one is gone.
    for (WindowInfo* win : gDocumentWindows) {
        RedrawWindow(win->frameWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN);
        if (!win->dm && win->canvasWnd) {
            UpdateWindow(win->canvasWnd);
        }
    }
}

// Every path of the interactive run ends here: the windows go (each model
// waits for the render thread to leave it), then the process ends at once,
// the render thread possibly still running.
// The desktop's list of recent documents is written by a worker thread (a
// program holding its lock, or a slow disk, never holds the window): the
// documents just opened get what remains of the half second quitting may
// take (none while another program keeps the list locked), and are given
// up after that.
constexpr int kQuitBudgetMs = 250;

void WaitForRecentDocumentsBeforeExit(ULONGLONG quitStart) {
    ULONGLONG spent = GetTickCount64() - quitStart;
    int left = spent >= (ULONGLONG)kQuitBudgetMs ? 0 : kQuitBudgetMs - (int)spent;
    if (!WaitForRecentDocuments(left)) {
        LogF("AppMain: the list of recent documents was not written within %d ms", left);
    }
}

[[noreturn]] void Shutdown(int exitCode) {
    ULONGLONG quitStart = GetTickCount64();
    // Later starts must not find an instance that no longer answers.
    DdeStopServer();
    prefs::UnregisterForFileChanges();
    if ((gDocumentWindows.Len() > 0 || gEbookFrameList.Len() > 0) && gGlobalPrefs) {
        // Whatever ended the loop, the views of the open documents are kept.
        prefs::Save();
    }
    // A start that ends before its first page still leaves its settings.
    prefs::SavePendingFirstStart();
    // A page stuck inside a drawing call that never looks at the abort
    // request would hold the windows' documents forever: with the settings
    // and history saved, the process ends without taking the windows down.
    if (gRenderCache && (!gRenderCache->StopRendering(500) || gRenderCache->AbandonedCount() > 0)) {
        WaitForRecentDocumentsBeforeExit(quitStart);
        LogF("AppMain: exit code %d (a page was still being drawn)", exitCode);
        ExitProcess((UINT)exitCode);
    }
    while (gDocumentWindows.Len() > 0) {
        DestroyDocumentWindow(gDocumentWindows.At(0));
    }
    while (gEbookFrameList.Len() > 0) {
        DeleteEbookFrame(gEbookFrameList.At(0), true);
    }
    WaitForRecentDocumentsBeforeExit(quitStart);
    LogF("AppMain: exit code %d", exitCode);
    ExitProcess((UINT)exitCode);
}

}  // namespace

bool IsImportCertCommandLine(int argc, char** argv) {
    return argc > 1 && argv[1] && strncmp(argv[1], kImportCertArgument, sizeof(kImportCertArgument) - 1) == 0;
}

bool CreateRenderCache() {
    if (!gRenderCache) {
        gRenderCache = new RenderCache();
        LogF("gRenderCache = 0x%08x", (unsigned)(uintptr_t)gRenderCache);
    }
    return gRenderCache != nullptr;
}

bool InitGlobalResources(HINSTANCE instance) {
    gInstanceHandle = instance;
    gCursorArrow = LoadCursorW(nullptr, IDC_ARROW);
    gCursorIBeam = LoadCursorW(nullptr, IDC_IBEAM);
    gCursorHand = LoadCursorW(nullptr, IDC_HAND);
    gCursorSizeAll = LoadCursorW(nullptr, IDC_SIZEALL);
    gCursorSizeWE = LoadCursorW(nullptr, IDC_SIZEWE);
    gCursorSizeNS = LoadCursorW(nullptr, IDC_SIZENS);
    gCursorNo = LoadCursorW(nullptr, IDC_NO);
    gCursorDrag = LoadCursorW(instance, MAKEINTRESOURCEW(200));
    gCursorScroll = LoadCursorW(instance, MAKEINTRESOURCEW(202));
    if (!gCursorHand) {
        gCursorHand = gCursorDrag;
    }
    // Without the program's own cursor images the pointer must not vanish
    // while a page is dragged: the system's nearest shapes stand in.
    if (!gCursorDrag) {
        gCursorDrag = gCursorHand ? gCursorHand : gCursorSizeAll;
    }
    if (!gCursorScroll) {
        gCursorScroll = gCursorSizeAll;
    }
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof(ncm);
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0);
    gDefaultGuiFont = CreateFontIndirectW(&ncm.lfMessageFont);
    gBitmapReloadingCue = (HBITMAP)LoadImageW(instance, MAKEINTRESOURCEW(2003), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR);
    return true;
}

bool RegisterWindowClasses(HINSTANCE instance) {
    HICON icon = (HICON)LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = FrameWndProc;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kFrameClassName;
    RegisterClassExW(&wc);

    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = CanvasWndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kCanvasClassName;
    RegisterClassExW(&wc);

    // The Document Properties window ("VELLORAN_PDF_PROPERTIES") and the
    // sidebar splitter ("SidebarSplitter") register their classes here once
    // they exist.
    RegisterNotificationWindowClass(instance);
    RegisterEbookFrameClass(instance);
    InstallSelectionUI();
    InstallFindUI();
    InstallPrintUI();
    InstallSidebarUI();
    InstallViewerDialogs();
    InstallExternalViewersUI();
    InstallStressTestUI();
    return true;
}

void SetupAppCrashHandler() {
    wchar_t* appData = GetSpecialFolder(CSIDL_APPDATA, true);
    wchar_t* symbols = appData ? PathJoin(appData, kAppDataFolderName) : nullptr;
    wchar_t* dump = AppDataFilePath(L"crash.dmp");
    SetCrashReportVersion(kOwnVersion);
    SetupCrashHandler(symbols, dump);
    free(appData);
    free(symbols);
    free(dump);
}

int ShowCrashBox(const wchar_t* text, const wchar_t* caption) {
    // Without a display there is no one to press OK, and nothing to open.
    x11::Install();
    if (!x11::ConnectNow()) {
        std::string line = utf8::FromWide(caption) + "\n" + utf8::FromWide(text) + "\n";
        fputs(line.c_str(), stderr);
        return 0;
    }
    return MessageBoxW(nullptr, text, caption, MB_ICONERROR | MB_OK);
}

void InitUIAutomationEntryPoints() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    HMODULE lib = LoadSystemLibrary(L"uiautomationcore.dll");
    if (!lib) {
        return;
    }
    gUiaReturnRawElementProvider = (void*)GetProcAddress(lib, "UiaReturnRawElementProvider");
    gUiaHostProviderFromHwnd = (void*)GetProcAddress(lib, "UiaHostProviderFromHwnd");
    gUiaRaiseAutomationEvent = (void*)GetProcAddress(lib, "UiaRaiseAutomationEvent");
    gUiaRaiseStructureChangedEvent = (void*)GetProcAddress(lib, "UiaRaiseStructureChangedEvent");
    gUiaGetReservedNotSupportedValue = (void*)GetProcAddress(lib, "UiaGetReservedNotSupportedValue");
}

// The start-up time to the first page on screen, for the start-up
// benchmark: traced once, when a canvas is about to paint with the bitmap
// of its current page in the cache.
static bool TraceFirstPaintedPage(WindowInfo* win) {
    DisplayModel* dm = win->dm;
    if (!dm || !gRenderCache) {
        return false;
    }
    int page = dm->CurrentPage();
    if (!dm->ValidPageNo(page) || !gRenderCache->Has(dm, page, dm->GetRotation())) {
        return false;
    }
    LogF("AppMain: first page painted (page %d)", page);
    return true;
}

int PumpMessages() {
    HACCEL accel = LoadAcceleratorsW(gInstanceHandle, MAKEINTRESOURCEW(IDR_ACCELERATORS));
    MSG msg;
    bool firstPagePainted = false;
    bool showsDocument = false;
    for (WindowInfo* win : gDocumentWindows) {
        showsDocument = showsDocument || win->dm;
    }
    if (!showsDocument) {
        prefs::SavePendingFirstStart();
        StartBuildingTrustedStore();
        StartLoadingLazyLibraries();
    }
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        WindowInfo* win = WindowInfoForHwnd(msg.hwnd);
        bool paintsFirstPage = false;
        if (!firstPagePainted && msg.message == WM_PAINT && win && msg.hwnd == win->canvasWnd) {
            firstPagePainted = paintsFirstPage = TraceFirstPaintedPage(win);
        }
        HWND target = win ? win->frameWnd : msg.hwnd;
        if (accel && TranslateAcceleratorW(target, accel, &msg)) {
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        if (paintsFirstPage) {
            prefs::SavePendingFirstStart();
            StartBuildingTrustedStore();
            StartLoadingLazyLibraries();
        }
    }
    return (int)msg.wParam;
}

void ParseCommandLineWithPrefs(StartupOptions& options, const std::vector<std::wstring>& args) {
    GlobalPrefs* p = gGlobalPrefs;
    options.bgColor = p->mainWindowBackground;
    options.fwdsearchOffset = p->forwardSearch.highlightOffset;
    options.fwdsearchWidth = p->forwardSearch.highlightWidth;
    options.fwdsearchColor = p->forwardSearch.highlightColor;
    options.fwdsearchPermanent = p->forwardSearch.highlightPermanent;
    options.escToExit = p->escToExit;
    options.mangaMode = p->comicBookUI.cbxMangaMode;
    if (p->useSysColors) {
        options.colorRange[0] = GetSysColor(COLOR_WINDOWTEXT);
        options.colorRange[1] = GetSysColor(COLOR_WINDOW);
    } else {
        options.colorRange[0] = p->fixedPageUI.textColor;
        options.colorRange[1] = p->fixedPageUI.backgroundColor;
    }
    options.Parse(args);
}

std::vector<std::wstring> ForwardCommandsForFile(const StartupOptions& options, const wchar_t* file, bool isFirst) {
    std::vector<std::wstring> cmds;
    wchar_t* full = PathNormalize(file);
    // Every name goes in quoted, with its own quotes doubled: a file named
    // 'x.pdf", 0, 1, 0)][Open("y.pdf' is one name, never a second command.
    const std::wstring path = DdeQuoted(full ? full : file);
    auto add = [&cmds](wchar_t* cmd) {
        if (cmd) {
            cmds.emplace_back(cmd);
            free(cmd);
        }
    };
    add(text::FormatW(L"[Open(%s, 0, 1, 0)]", path.c_str()));
    if (isFirst) {
        if (options.namedDest) {
            add(text::FormatW(L"[GotoNamedDest(%s, %s)]", path.c_str(), DdeQuoted(options.namedDest).c_str()));
        } else if (options.page >= 1) {
            add(text::FormatW(L"[GotoPage(%s, %d)]", path.c_str(), options.page));
        }
        if (options.view != DM_AUTOMATIC || options.zoom != INVALID_ZOOM ||
            (options.scroll.x != -1 && options.scroll.y != -1)) {
            wchar_t* mode =
                text::Utf8ToWide(options.view == DM_AUTOMATIC ? "automatic" : DisplayModeName(options.view));
            add(text::FormatW(L"[SetView(%s, %s, %.2f, %d, %d)]", path.c_str(), DdeQuoted(mode).c_str(),
                              (double)options.zoom, options.scroll.x, options.scroll.y));
            free(mode);
        }
    }
    if (options.forwardSearchFile && options.forwardSearchLine) {
        wchar_t* source = PathNormalize(options.forwardSearchFile);
        add(text::FormatW(L"[ForwardSearch(%s, %s, %d, 0, 0, 1)]", path.c_str(),
                          DdeQuoted(source ? source : options.forwardSearchFile).c_str(), options.forwardSearchLine));
        free(source);
    }
    free(full);
    return cmds;
}

void ForwardFileToRunningInstance(const StartupOptions& options, const wchar_t* file, bool isFirst) {
    for (const std::wstring& cmd : ForwardCommandsForFile(options, file, isFirst)) {
        // One conversation per command.
        if (!gSendDdeCommandHook || !gSendDdeCommandHook(cmd.c_str())) {
            LogFW(L"ForwardFileToRunningInstance: could not send %s", cmd.c_str());
        }
    }
}

WindowInfo* OpenFileFromCommandLine(const wchar_t* file, StartupOptions& options, bool isFirst) {
    OpenDocumentParams params;
    params.fileName = file;
    params.showWindow = !((options.printDialog && options.exitWhenDone) || gRunsAsPlugin);
    params.replaceDocument = false;
    params.windowIsNew = false;
    params.acceptFailure = true;
    params.useRememberedState = true;
    WindowInfo* win = OpenDocument(params);
    if (!win) {
        return nullptr;
    }
    DisplayModel* dm = win->dm;
    if (dm) {
        if (options.namedDest && isFirst) {
            PageDestination* dest = nullptr;
            if (win->links) {
                win->links->GoToNamedDest(options.namedDest);
            } else {
                dest = dm->GetEngine()->FindNamedDest(options.namedDest);
            }
            if (dest) {
                int page = dest->GetTargetPage();
                if (dm->ValidPageNo(page)) {
                    dm->JumpToPage(page, 0, true);
                }
                delete dest;
            }
        } else if (options.page > 0 && isFirst && dm->ValidPageNo(options.page)) {
            dm->JumpToPage(options.page, 0, false, -1);
        }
    }
    if (options.pluginParent) {
        AdoptPluginHostWindow(win, options.pluginParent);
    }
    if (!dm || !isFirst) {
        return win;
    }
    if (options.presentation || options.fullscreen) {
        StartFullScreenMode(win, options.presentation);
    }
    if (options.view != DM_AUTOMATIC) {
        win->dm->SetDisplayMode(options.view);
        // The toolbar's buttons follow the mode here once the toolbar exists.
    }
    if (options.zoom != INVALID_ZOOM) {
        // Without a selection the point in view stays where it is.
        win->dm->SetZoom(options.zoom, nullptr);
    }
    if (options.scroll.x != -1 || options.scroll.y != -1) {
        ViewScrollPos pos = win->dm->SaveScrollPos();
        pos.x = options.scroll.x;
        pos.y = options.scroll.y;
        win->dm->RestoreScrollPos(pos);
    }
    if (options.forwardSearchFile && options.forwardSearchLine && win->synchronizer) {
        wchar_t* source = PathNormalize(options.forwardSearchFile);
        ShowForwardSearch(win, source ? source : options.forwardSearchFile, (unsigned)options.forwardSearchLine, 0);
        free(source);
    }
    return win;
}

void ParsePluginUrlFragment(const wchar_t* url, int* page, wchar_t** namedDest) {
    const wchar_t* hash = url ? wcschr(url, L'#') : nullptr;
    if (!hash) {
        return;
    }
    wchar_t* frag = text::DupW(hash + 1);
    for (wchar_t* s = frag; *s; s++) {
        if (*s == L'#') {
            *s = L'&';
        }
    }
    wchar_t* piece = frag;
    while (piece) {
        wchar_t* next = wcschr(piece, L'&');
        if (next) {
            *next++ = 0;
        }
        if (text::StartsWithIW(piece, L"page=")) {
            const wchar_t* num = piece + 5;
            bool digits = *num != 0;
            for (const wchar_t* d = num; *d; d++) {
                if (*d < L'0' || *d > L'9') {
                    digits = false;
                }
            }
            if (digits) {
                *page = (int)wcstol(num, nullptr, 10);
            }
        } else if (text::StartsWithIW(piece, L"nameddest=")) {
            if (piece[10]) {
                free(*namedDest);
                *namedDest = text::DupW(piece + 10);
            }
        } else if (*piece && !wcschr(piece, L'=')) {
            free(*namedDest);
            *namedDest = text::DupW(piece);
        }
        piece = next;
    }
    free(frag);
}

wchar_t* PluginUrlLocalPath(const wchar_t* url) {
    const wchar_t* start = url;
    if (text::StartsWithIW(url, L"file://")) {
        start = url + 7;
    }
    if (*start != L'/') {
        return nullptr;  // another scheme, or a relative name
    }
    const wchar_t* hash = wcschr(start, L'#');
    wchar_t* path = hash ? text::DupNW(start, (size_t)(hash - start)) : text::DupW(start);
    if (!FileExists(path)) {
        free(path);
        return nullptr;
    }
    return path;
}

bool EnterPluginMode(StartupOptions& options) {
    if (!IsWindow(options.pluginParent)) {
        // The host is another program: its window is one of the display's.
        options.pluginParent = CreateNativeHostWindow((uintptr_t)options.pluginParent);
    }
    if (!options.pluginParent || !IsWindow(options.pluginParent)) {
        return false;
    }
    gRunsAsPlugin = true;
    SetCrashReportPluginMode(true);
    // Inside a host, the user's timestamp settings are not ours to use: the
    // host gives no timestamp server, so signatures made here carry none.
    SetPluginTimeStampMode(true, nullptr);
    while (options.files.Len() > 1) {
        free(options.files.Pop());
    }
    options.exitWhenDone = false;
    options.reuseInstance = false;
    gRestrictionBits &= ~(uint32_t)Perm_FullscreenAccess;
    gRestrictionBits |= Perm_RestrictedUse;

    gGlobalPrefs->reuseInstance = false;
    gGlobalPrefs->showToolbar = true;
    gGlobalPrefs->escToExit = false;
    gGlobalPrefs->sidebarType = 0;
    gGlobalPrefs->ebookUI.useFixedPageUI = true;
    gGlobalPrefs->chmUI.useFixedPageUI = true;
    if (gGlobalPrefs->defaultDisplayModeEnum == DM_AUTOMATIC) {
        gGlobalPrefs->defaultDisplayModeEnum = DM_CONTINUOUS;
        gGlobalPrefs->defaultZoomFloat = ZOOM_FIT_WIDTH;
    }
    if (options.pluginUrl) {
        ParsePluginUrlFragment(options.pluginUrl, &options.page, &options.namedDest);
        // A host that names a local file only by its URL (a path or a
        // file:// URL, with the fragment) gets that file shown.
        if (options.files.Len() == 0) {
            if (wchar_t* path = PluginUrlLocalPath(options.pluginUrl)) {
                options.files.Append(path);
            }
        }
    }
    return true;
}

void AdoptPluginHostWindow(WindowInfo* win, HWND host) {
    // Links to web addresses go to the host from now on (WM_COPYDATA to the
    // frame's parent), never to a browser of our own.
    gPluginHostWindow = host;
    gPluginFrameWindow = win->frameWnd;
    HideMenuBars();
    LONG_PTR style = GetWindowLongPtrW(win->frameWnd, GWL_STYLE);
    style = (style & 0x3F3BFFFF) | 0x40000000;
    SetWindowLongPtrW(win->frameWnd, GWL_STYLE, style);
    RECT rc;
    GetClientRect(win->frameWnd, &rc);
    MoveWindow(win->frameWnd, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, FALSE);
    SetParent(win->frameWnd, host);
    GetClientRect(host, &rc);
    MoveWindow(win->frameWnd, 0, 0, rc.right - rc.left, rc.bottom - rc.top, TRUE);
    ShowWindow(win->frameWnd, SW_SHOW);
    UpdateWindow(win->frameWnd);
    SetFocus(win->frameWnd);
}

namespace {

// The command line's arguments after the program's name.
std::vector<std::wstring> WideArgs(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; i++) {
        args.push_back(OsPathToWide(argv[i]));
    }
    return args;
}

// What the first window needs and takes a while to read, started on threads
// of their own before the set-up they would otherwise wait for: the fonts
// and text libraries of its interface, and the document it opens. A start
// that shows no window (benchmark, printing, stress test) skips it; the
// command line is read again, with the settings, where the start-up reads it.
void ReadAheadForFirstWindow(int argc, char** argv) {
    StartupOptions options;
    options.Parse(WideArgs(argc, argv));
    if (options.benchFiles.Len() > 0 || options.stressTestPath || options.printerName || options.exitImmediately ||
        options.registerForPdf) {
        return;
    }
    GdiWarmUpText();
    if (options.files.Len() > 0 && !options.reuseInstance && !options.pluginParent) {
        PreloadDocument(options.files.At(0));
    }
}

// The interactive branch; never returns.
[[noreturn]] void RunInteractive(HINSTANCE instance, int argc, char** argv) {
    LogF("AppMain: start-up");
    // Every signature the viewer shows is checked against the user's ROOT
    // and CA views, through the one verification entry. The store is read on
    // a thread of its own: as soon as the document read ahead turns out to
    // carry signatures, else once the first page is on screen (reading it
    // meanwhile slows the start down); a check that comes first reads it.
    PrepareTrustedStore();
    ReadAheadForFirstWindow(argc, argv);
    // 1.
    OleInitialize(nullptr);
    ULONG_PTR gdiplusToken = 0;
    Gdiplus::GdiplusStartupInput gdiplusInput;
    gdiplusInput.SuppressBackgroundThread = TRUE;
    Gdiplus::GdiplusStartupOutput gdiplusOutput;
    ULONG_PTR hookToken = 0;
    if (GdiplusStartup(&gdiplusToken, &gdiplusInput, &gdiplusOutput) == Gdiplus::Ok && gdiplusOutput.NotificationHook) {
        gdiplusOutput.NotificationHook(&hookToken);
    }

    // 2.
    StartupOptions options;
    EnableDataExecutionPrevention();
    setlocale(LC_ALL, "C");

    // 4.
    srand((unsigned)time(nullptr));
    InitUIAutomationEntryPoints();
    SetupAppCrashHandler();
    if (!CreateRenderCache()) {
        Shutdown(1);
    }

    // 5.
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof(icc);
    icc.dwICC = 0x7FF;
    InitCommonControlsEx(&icc);
    mui::InitializeToolkit();
    mui::CreateDefaultStyles();
    InstallEbookShellServices();
    InitUITaskDispatch();
    gDeleteThumbnail = DeleteThumbnailBitmap;
    InstallStartPageHooks();
    prefs::gBeforeSave = StoreAllWindowStates;
    prefs::gAfterReload = ApplyReloadedPrefs;
    gUiThreadId = GetCurrentThreadId();
    gBeforeLazyLibraryExit = SaveSessionBeforeLibraryExit;
    gWhileLazyLibraryExitWaits = SaveSessionWhileLibraryExitWaits;
    gLazyLibraryLog = TraceLazyLibraryLine;
    // A first start's settings file is written once the first page is on
    // screen (PumpMessages), or at once when there is no page to wait for:
    // the file is synced to disk, which would hold the first page back.
    prefs::Load(true);
    if (!gGlobalPrefs) {
        Shutdown(1);
    }
    dyncurl::global_init(CURL_GLOBAL_DEFAULT);
    InstallSignatureVerifier();
    InstallSignatureUI();

    // 6.
    ParseCommandLineWithPrefs(options, WideArgs(argc, argv));

    // 7. A language the program does not have is refused, with the codes it
    // has, rather than shown in English and kept in the settings; the usual
    // ways of writing them ("zh-CN", "zh_TW") are taken as them.
    if (options.lang) {
        const char* code = translations::LanguageCodeFor(options.lang);
        if (!code) {
            std::string codes;
            for (int i = 0; i < translations::kLanguageCount; i++) {
                codes += std::string(i ? ", " : "") + translations::GetLanguageCode(i);
            }
            std::string message = std::string("-lang: unknown language \"") + options.lang + "\"; the languages are " +
                                  codes + " (also written as en-US, zh-CN, zh-TW)\n";
            fputs(message.c_str(), stderr);
            LogF("AppMain: unknown language \"%s\" refused", options.lang);
            Shutdown(1);
        }
        free(options.lang);
        options.lang = text::Dup(code);
    }
    const char* lang = options.lang ? options.lang : gGlobalPrefs->uiLanguage;
    if (lang) {
        if (lang != gGlobalPrefs->uiLanguage) {
            char* copy = text::Dup(lang);
            free(gGlobalPrefs->uiLanguage);
            gGlobalPrefs->uiLanguage = copy;
        }
        translations::SetCurrentLanguage(gGlobalPrefs->uiLanguage);
    }

    // 8.
    if (options.console) {
        AttachConsoleIO();
    }
    if (options.registerForPdf) {
        gRestrictionBits = LoadRestrictionsPolicy(options.restrict);
        RegisterAsPdfHandler();
        prefs::Save();
    }
    if (options.benchFiles.Len() > 0) {
        std::vector<BenchmarkItem> items;
        for (size_t i = 0; i + 1 < options.benchFiles.Len(); i += 2) {
            items.push_back({options.benchFiles[i], options.benchFiles[i + 1]});
        }
        RunBenchmarkList(items);
        if (options.console) {
            // Wait for Enter, as a console window would before it closes.
            std::string line;
            std::getline(std::cin, line);
        }
    }
    if (options.exitImmediately) {
        Shutdown(1);
    }

    // 9.
    GlobalPrefs* p = gGlobalPrefs;
    p->mainWindowBackground = options.bgColor;
    if (p->forwardSearch.highlightOffset != options.fwdsearchOffset ||
        p->forwardSearch.highlightWidth != options.fwdsearchWidth ||
        p->forwardSearch.highlightColor != options.fwdsearchColor ||
        p->forwardSearch.highlightPermanent != options.fwdsearchPermanent) {
        p->enableTeXEnhancements = true;
    }
    p->forwardSearch.highlightOffset = options.fwdsearchOffset;
    p->forwardSearch.highlightWidth = options.fwdsearchWidth;
    p->forwardSearch.highlightColor = options.fwdsearchColor;
    p->forwardSearch.highlightPermanent = options.fwdsearchPermanent;
    p->escToExit = options.escToExit;
    p->comicBookUI.cbxMangaMode = options.mangaMode;
    gCrashOnOpenRequested = options.crashOnOpen;
    gRestrictionBits = LoadRestrictionsPolicy(options.restrict);
    SetCrashHandlerRestrictions(gRestrictionBits);
    gRenderCache->textColor = options.colorRange[0];
    gRenderCache->backgroundColor = options.colorRange[1];
    if (options.inverseSearch) {
        free(p->inverseSearchCmdLine);
        p->inverseSearchCmdLine = text::DupW(options.inverseSearch);
        p->enableTeXEnhancements = true;
    }

    // 10.
    x11::Install();
    if (!RegisterWindowClasses(instance) || !InitGlobalResources(instance)) {
        Shutdown(1);
    }
    InstallShellCommands();
    if (options.pluginParent && !EnterPluginMode(options)) {
        Shutdown(1);
    }
    // A test script drives the program from here on; it may answer the
    // prompts the opening of the files shows.
    drv::StartFromEnvironment();

    // 11. Print mode.
    if (options.printerName) {
        // Each file prints on its own; the exit code counts the failures.
        SetPrinterAccessCheck([] { return HasPermission(Perm_PrinterAccess); });
        int failed = 0;
        for (wchar_t* file : options.files) {
            if (!PrintFileToPrinter(file, options.printerName, !options.silent, options.printSettings)) {
                failed++;
            }
        }
        Shutdown(failed);
    }

    // 12. Windows are placed by the display's work area: connect first.
    x11::ConnectNow();
    int exitCode = 1;
    bool showStartPage = false;
    if (options.files.Len() == 0 && p->rememberOpenedFiles && p->showStartPage) {
        // The shell's image list of file icons would be loaded here before
        // the start page paints; the start page draws its own icons.
        showStartPage = true;
    }
    bool reusing = options.reuseInstance;
    if (!reusing && p->reuseInstance && FindWindowW(kFrameClassName, nullptr)) {
        reusing = true;
    }
    // Other programs and later starts reach the frames over DDE (not in
    // plugin mode: the host owns the viewer there). The server listens
    // before the files are opened: a start with -reuse-instance that comes
    // while a long document still loads finds this instance, and its
    // commands wait for the messages to be read, that is, for the load and
    // this start's own page, view and zoom to be applied, so they come last.
    bool ddeServer = !(reusing && !options.printDialog) && !gRunsAsPlugin && DdeStartServer();
    bool isFirst = true;
    int handled = 0;
    WindowInfo* win = nullptr;
    for (wchar_t* file : options.files) {
        if (reusing && !options.printDialog) {
            ForwardFileToRunningInstance(options, file, isFirst);
            isFirst = false;
            handled++;
            continue;
        }
        win = OpenFileFromCommandLine(file, options, isFirst);
        if (!win) {
            exitCode++;
            continue;
        }
        handled++;
        if (options.printDialog) {
            PrintDocumentWithDialog(win, options.exitWhenDone);
        }
        isFirst = false;
    }
    DiscardPreloadedDocument();
    if (options.files.Len() > 0 && handled == 0) {
        Shutdown(exitCode);
    }
    if ((reusing && !options.printDialog) || (options.printDialog && options.exitWhenDone)) {
        Shutdown(exitCode);
    }
    bool createdEmpty = false;
    if (gDocumentWindows.Len() == 0) {
        win = NewDocumentWindow();
        if (!win) {
            Shutdown(exitCode);
        }
        createdEmpty = true;
    }
    // The signing code installs its handlers for signature clicks here.
    InstallReaderDefaultHandler();
    RefreshAllWindowsUI();
    if (createdEmpty) {
        UpdateEmptyWindowUI(win);
    }
    if (p->associatedExtensions && win) {
        OfferDefaultReaderAssociation(win->frameWnd);
    }
    if (p->checkForUpdates && win) {
        StartUpdateCheck(win->frameWnd, true);
    }
    if (options.stressTestPath && win) {
        gRestrictionBits &= ~(uint32_t)Perm_SavePreferences;
        gRestrictionBits |= Perm_RestrictedUse;
        BeginStressTest(options, win);
    }
    if (showStartPage && p->fileStates && p->fileStates->Len() > 0) {
        gHistoryFileChecker = new FileExistenceChecker();
        if (!gHistoryFileChecker->Start()) {
            delete gHistoryFileChecker;
            gHistoryFileChecker = nullptr;
        }
    }
    prefs::RegisterForFileChanges();
    PruneThumbnailCache();

    exitCode = PumpMessages();
    if (ddeServer) {
        DdeStopServer();
    }
    PruneThumbnailCache();
    (void)hookToken;
    Shutdown(exitCode);
}

}  // namespace

int AppMain(HINSTANCE instance, int argc, char** argv) {
    if (IsImportCertCommandLine(argc, argv)) {
        return RunCertificateMaintenance(instance);
    }
    RunInteractive(instance, argc, argv);
}
