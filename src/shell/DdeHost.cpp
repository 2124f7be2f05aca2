// The DDE command protocol on the viewer's windows: the frame hands its
// WM_DDE_* messages here, the commands act through the shell's functions.
#include "shell/DdeHost.h"

#include "base/Log.h"
#include "features/DdeCommands.h"
#include "features/FindUI.h"
#include "features/PdfSync.h"
#include "shell/AppGlobals.h"
#include "shell/Commands.h"
#include "shell/DisplayModel.h"
#include "shell/DocumentOpening.h"
#include "shell/GlobalPrefs.h"
#include "shell/LinkNavigator.h"
#include "shell/ShellWindows.h"
#include "shell/WindowInfo.h"

#include "win/dde.h"
#include "win/input.h"
#include "win/window.h"

#include <vector>

namespace {

WindowInfo* W(void* win) {
    return (WindowInfo*)win;
}

class ShellDdeHost : public DdeHost {
  public:
    // Gives back the WindowInfo for an open file. The DDE command layer then treats it only as an
    // opaque handle that it passes back to the other methods.
    void* WindowForFile(const wchar_t* path) override { return WindowInfoForFile(path); }
    void* WindowForSyncFile(const wchar_t* src) override { return WindowInfoForSyncFile(src); }
    // showWindow is set so that a document opened by a DDE command gets a visible window. Whatever
    // ::OpenDocument returns becomes the handle that later calls on this host receive.
    void* OpenDocument(const wchar_t* path) override {
        OpenDocumentParams params;
        params.fileName = path;
        params.showWindow = true;
        return ::OpenDocument(params);
    }
    bool HasDocument(void* win) override { return W(win)->IsDocLoaded(); }
    const wchar_t* FilePath(void* win) override { return W(win)->filePath; }
    void ReopenDocument(void* win, bool autoRefresh) override { ::ReopenDocument(W(win), autoRefresh); }
    // A minimized frame is restored first. SetFocus alone would leave it as an icon on the
    // taskbar.
    void ShowWindow(void* win) override {
        HWND frame = W(win)->frameWnd;
        if (IsIconic(frame)) {
            ::ShowWindow(frame, SW_RESTORE);
        }
        SetFocus(frame);
    }
    // The same lookup as the command line's: a named destination, or else
    // the first outline entry whose title matches the name.
    void GoToNamedDest(void* win, const wchar_t* name) override {
        // Without a link navigator there is nothing to look the name up in, so the request is
        // dropped silently.
        if (W(win)->links) {
            W(win)->links->GoToNamedDest(name);
        }
    }
    int PageCount(void* win) override { return W(win)->dm->PageCount(); }
    void GoToPage(void* win, int pageNo) override { W(win)->dm->JumpToPage(pageNo, 0, true); }
    int ParseDisplayMode(const wchar_t* name) override { return ::ParseDisplayMode(name, 0); }
    // The toolbar is refreshed after the model changes mode, so that its mode buttons match the
    // new layout.
    void SetDisplayMode(void* win, int mode) override {
        W(win)->dm->SetDisplayMode(mode);
        UpdateToolbarState(W(win));
    }
    void SetZoom(void* win, float zoom) override { ZoomKeepingSelection(W(win), zoom, false); }
    // The saved position's page is kept and only x and y are replaced. The DDE coordinates are
    // therefore taken relative to the page that SaveScrollPos reported.
    void SetScroll(void* win, int x, int y) override {
        ViewScrollPos pos = W(win)->dm->SaveScrollPos();
        pos.x = x;
        pos.y = y;
        W(win)->dm->RestoreScrollPos(pos);
    }
    bool HasSynchronizer(void* win) override { return W(win)->synchronizer != nullptr; }
    void ForwardSearch(void* win, const wchar_t* src, unsigned line, unsigned col) override {
        ShowForwardSearch(W(win), src, line, col);
    }
};

// One host instance serves every frame. It has no state of its own and only forwards each call to
// the window the handle names.
ShellDdeHost gHost;

// A held WM_DDE_EXECUTE is kept exactly as received (target frame, client window from wParam,
// packed lParam), so that it can be posted again unchanged.
struct HeldExecute {
    HWND frame;
    WPARAM client;
    LPARAM lParam;
};
// Counts nested holds. Commands are queued while it is above zero.
int gHoldDepth = 0;
std::vector<HeldExecute> gHeld;

}  // namespace

void HoldDdeCommands() {
    gHoldDepth++;
}

void ReleaseDdeCommands() {
    // A release with no matching hold is ignored. Inner releases only count down, and only the
    // outermost one drains the queue.
    if (gHoldDepth == 0 || --gHoldDepth > 0) {
        return;
    }
    // Swapping empties gHeld before anything is posted, so the queue is empty once the depth
    // reaches zero.
    std::vector<HeldExecute> held;
    held.swap(gHeld);
    for (const HeldExecute& h : held) {
        // Reposting puts each command at the back of its frame's queue in arrival order. It then
        // reaches HandleFrameDdeMessage again with the depth at zero and runs normally.
        if (!IsWindow(h.frame) || !PostMessageW(h.frame, WM_DDE_EXECUTE, h.client, h.lParam)) {
            // The frame went away meanwhile: the command is answered as not
            // carried out.
            UINT_PTR lo = 0, hi = 0;
            UnpackDDElParam(WM_DDE_EXECUTE, h.lParam, &lo, &hi);
            // The acknowledgement carries status 0 (not accepted) and the command's handle in the
            // high part, reusing the original lParam.
            PostMessageW((HWND)h.client, WM_DDE_ACK, 0, ReuseDDElParam(h.lParam, WM_DDE_EXECUTE, WM_DDE_ACK, 0, hi));
        }
    }
}

// Returns true for the four DDE message kinds it consumes, so the caller skips default handling,
// and false for every other message. *result is always 0.
bool HandleFrameDdeMessage(HWND frame, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    *result = 0;
    switch (msg) {
        case WM_DDE_INITIATE:
            // As a plugin the frame swallows WM_DDE_INITIATE without answering, so no conversation
            // is ever opened with it.
            if (!gRunsAsPlugin) {
                HandleDdeInitiate(frame, (HWND)wParam, wParam, lParam);
            }
            return true;
        case WM_DDE_EXECUTE: {
            UINT_PTR lo = 0, hi = 0;
            // The high part of lParam is the global handle of the command text. It is locked only
            // for as long as logging takes.
            UnpackDDElParam(WM_DDE_EXECUTE, lParam, &lo, &hi);
            if (const wchar_t* text = hi ? (const wchar_t*)GlobalLock((HGLOBAL)hi) : nullptr) {
                LogFW(gHoldDepth > 0 ? L"DDE execute (held while a password is asked): %s" : L"DDE execute: %s",
                      text);
                GlobalUnlock((HGLOBAL)hi);
            }
            // A held command gets no acknowledgement now. One is sent only after it is reposted
            // and runs, or when its frame has gone.
            if (gHoldDepth > 0) {
                gHeld.push_back({frame, wParam, lParam});
                return true;
            }
            HandleDdeExecute(gHost, frame, (HWND)wParam, lParam);
            return true;
        }
        case WM_DDE_TERMINATE:
            HandleDdeTerminate(frame, (HWND)wParam);
            return true;
        // Acknowledgements from clients need no action here.
        case WM_DDE_ACK:
            return true;
    }
    return false;
}
