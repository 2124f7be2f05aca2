// The DDE command protocol: each command's forms are tried in order with the
// format matcher; a text nobody recognises is skipped through its "]".
// Names are read as quoted strings where a doubled quote is one quote, so a
// name is always one argument, whatever it holds; names without quotes (all
// that editors have ever sent) read as before.
#include "features/DdeCommands.h"

#include "base/Log.h"

#include "base/Owners.h"
#include "base/TextOps.h"

#include "win/message.h"

namespace {

// A window showing a document: reloads the file once when none is loaded.
bool EnsureDocument(DdeHost& host, void* win) {
    // Reloads without forcing (false), then checks again, so a reload that still leaves no
    // document gives false.
    if (!host.HasDocument(win)) {
        host.ReopenDocument(win, false);
    }
    return host.HasDocument(win);
}

}  // namespace

// Tries four forms in order: with the document name (four or six values), then without it (three
// or five). The closing ")]" makes a form fail when more values follow, so the longer form is
// tried next. Returns the text after the command, or null when no form matches.
const wchar_t* HandleDdeForwardSearch(DdeHost& host, const wchar_t* cmd, WORD& ack) {
    ScopedFree<wchar_t> pdfFile, srcFile;
    unsigned line = 0, col = 0, newWindow = 0, setFocus = 0;
    const wchar_t* next =
        text::ParseW(cmd, L"[ForwardSearch(%Q,%? %Q,%u,%u)]", &pdfFile, &srcFile, &line, &col);
    if (!next) {
        next = text::ParseW(cmd, L"[ForwardSearch(%Q,%? %Q,%u,%u,%u,%u)]", &pdfFile, &srcFile, &line, &col,
                            &newWindow, &setFocus);
    }
    if (!next) {
        // Clears any name the failed forms may have left, so the branch below takes the
        // source-file path.
        pdfFile.Set(nullptr);
        next = text::ParseW(cmd, L"[ForwardSearch(%Q,%u,%u)]", &srcFile, &line, &col);
    }
    if (!next) {
        next = text::ParseW(cmd, L"[ForwardSearch(%Q,%u,%u,%u,%u)]", &srcFile, &line, &col, &newWindow, &setFocus);
    }
    if (!next) {
        return nullptr;
    }
    void* win = nullptr;
    if (pdfFile) {
        win = host.WindowForFile(pdfFile);
        // newWindow opens another window even when one already shows the file.
        if (newWindow || !win) {
            win = host.OpenDocument(pdfFile);
        } else if (!host.HasDocument(win)) {
            host.ReopenDocument(win, false);
        }
    } else {
        // Without a document name, the window is found by the source file. newWindow opens that
        // window's file again in a second window.
        win = host.WindowForSyncFile(srcFile);
        if (win && newWindow) {
            win = host.OpenDocument(host.FilePath(win));
        }
    }
    // The answer is positive only when the search could run. A command that matched but found no
    // usable window still returns next, so it counts as consumed.
    if (win && host.HasDocument(win) && host.HasSynchronizer(win)) {
        ack |= kDdeAckPositive;
        host.ForwardSearch(win, srcFile, line, col);
        if (setFocus) {
            host.ShowWindow(win);
        }
    }
    return next;
}

const wchar_t* HandleDdeOpen(DdeHost& host, const wchar_t* cmd, WORD& ack) {
    ScopedFree<wchar_t> pdfFile;
    unsigned newWindow = 0, setFocus = 0, forceRefresh = 0;
    const wchar_t* next = text::ParseW(cmd, L"[Open(%Q)]", &pdfFile);
    if (!next) {
        next = text::ParseW(cmd, L"[Open(%Q,%u,%u,%u)]", &pdfFile, &newWindow, &setFocus, &forceRefresh);
    }
    if (!next) {
        return nullptr;
    }
    void* win = host.WindowForFile(pdfFile);
    if (newWindow || !win) {
        win = host.OpenDocument(pdfFile);
    } else if (!host.HasDocument(win)) {
        host.ReopenDocument(win, false);
        // The document was just reloaded, so a forced refresh would load it a second time.
        forceRefresh = 0;
    }
    if (win) {
        ack |= kDdeAckPositive;
        if (forceRefresh) {
            host.ReopenDocument(win, true);
        }
        if (setFocus) {
            host.ShowWindow(win);
        }
    }
    return next;
}

const wchar_t* HandleDdeGotoNamedDest(DdeHost& host, const wchar_t* cmd, WORD& ack) {
    ScopedFree<wchar_t> pdfFile, destName;
    // Only a window that already shows the file is used; no new one is opened.
    const wchar_t* next = text::ParseW(cmd, L"[GotoNamedDest(%Q,%? %Q)]", &pdfFile, &destName);
    if (!next) {
        return nullptr;
    }
    void* win = host.WindowForFile(pdfFile);
    if (win && EnsureDocument(host, win)) {
        host.GoToNamedDest(win, destName);
        ack |= kDdeAckPositive;
        host.ShowWindow(win);
    }
    return next;
}

const wchar_t* HandleDdeGotoPage(DdeHost& host, const wchar_t* cmd, WORD& ack) {
    ScopedFree<wchar_t> pdfFile;
    unsigned page = 0;
    const wchar_t* next = text::ParseW(cmd, L"[GotoPage(%Q,%u)]", &pdfFile, &page);
    if (!next) {
        return nullptr;
    }
    void* win = host.WindowForFile(pdfFile);
    // Pages count from 1. With PageCount 10, page 0 or 11 is rejected without a positive answer,
    // but the command is still consumed.
    if (win && EnsureDocument(host, win) && page >= 1 && page <= (unsigned)host.PageCount(win)) {
        host.GoToPage(win, (int)page);
        ack |= kDdeAckPositive;
        host.ShowWindow(win);
    }
    return next;
}

const wchar_t* HandleDdeSetView(DdeHost& host, const wchar_t* cmd, WORD& ack) {
    ScopedFree<wchar_t> pdfFile, viewMode;
    // -99 and -1 mark values the command did not give. An explicit zoom of -99 is treated as no
    // zoom.
    float zoom = -99.0f;
    int scrollX = -1, scrollY = -1;
    const wchar_t* next = text::ParseW(cmd, L"[SetView(%Q,%? %Q,%f)]", &pdfFile, &viewMode, &zoom);
    if (!next) {
        next =
            text::ParseW(cmd, L"[SetView(%Q,%? %Q,%f,%d,%d)]", &pdfFile, &viewMode, &zoom, &scrollX, &scrollY);
    }
    if (!next) {
        return nullptr;
    }
    void* win = host.WindowForFile(pdfFile);
    if (!win || !EnsureDocument(host, win)) {
        return next;
    }
    int mode = host.ParseDisplayMode(viewMode);
    // A mode of 0 leaves the display mode unchanged.
    if (mode != 0) {
        host.SetDisplayMode(win, mode);
    }
    if (zoom != -99.0f) {
        host.SetZoom(win, zoom);
    }
    // Scrolls when either coordinate was given, and passes -1 for the other.
    if (scrollX != -1 || scrollY != -1) {
        host.SetScroll(win, scrollX, scrollY);
    }
    // Positive once the document is loaded, even when no setting was applied.
    ack |= kDdeAckPositive;
    return next;
}

// Wraps the name in quotes and doubles each quote inside it: a"b becomes "a""b". A null name
// becomes "".
std::wstring DdeQuoted(const wchar_t* name) {
    std::wstring out = L"\"";
    for (const wchar_t* p = name ? name : L""; *p; p++) {
        out += *p;
        if (*p == L'"') {
            out += L'"';
        }
    }
    out += L'"';
    return out;
}

// Each handler either consumes one command and returns the text after it, or returns null so the
// next handler is tried. ack is combined with OR, so any command that succeeds makes the whole
// answer positive.
WORD RunDdeCommands(DdeHost& host, const wchar_t* cmd) {
    WORD ack = 0;
    while (cmd && *cmd) {
        const wchar_t* next = HandleDdeForwardSearch(host, cmd, ack);
        if (!next) {
            next = HandleDdeOpen(host, cmd, ack);
        }
        if (!next) {
            next = HandleDdeGotoNamedDest(host, cmd, ack);
        }
        if (!next) {
            next = HandleDdeGotoPage(host, cmd, ack);
        }
        if (!next) {
            next = HandleDdeSetView(host, cmd, ack);
        }
        if (!next) {
            // Not a command we know: skip through its closing bracket.
            ScopedFree<wchar_t> skipped;
            // When even this fails, next is null and the loop ends.
            next = text::ParseW(cmd, L"%S]", &skipped);
        }
        cmd = next;
    }
    return ack;
}

LRESULT HandleDdeInitiate(HWND frame, HWND client, WPARAM, LPARAM lParam) {
    ATOM server = GlobalAddAtomW(kDdeServerName);
    ATOM topic = GlobalAddAtomW(kDdeTopicControl);
    // The low word is the server atom and the high word the topic atom.
    if (LOWORD(lParam) == server && HIWORD(lParam) == topic) {
        // The atoms go with the answer.
        SendMessageW(client, WM_DDE_ACK, (WPARAM)frame, MAKELPARAM(server, topic));
    } else {
        // Our own references are released when the request is not for us.
        GlobalDeleteAtom(server);
        GlobalDeleteAtom(topic);
    }
    return 0;
}

LRESULT HandleDdeExecute(DdeHost& host, HWND frame, HWND client, LPARAM lParam) {
    UINT_PTR lo = 0, hi = 0;
    // Only the high part, the handle of the command text, is used.
    UnpackDDElParam(WM_DDE_EXECUTE, lParam, &lo, &hi);
    HGLOBAL mem = (HGLOBAL)hi;
    WORD ack = 0;
    // Every window of ours takes wide text; the transport converts what an
    // ANSI client sends.
    const wchar_t* text = mem ? (const wchar_t*)GlobalLock(mem) : nullptr;
    if (text) {
        // The text is parsed from a copy bounded by the block's size.
        size_t cap = GlobalSize(mem) / sizeof(wchar_t);
        std::wstring copy(text, wcsnlen(text, cap));
        // The block is unlocked before the commands run; the same handle goes back to the client
        // in the answer.
        GlobalUnlock(mem);
        ack = RunDdeCommands(host, copy.c_str());
        LogF("DDE answer: 0x%04x", ack);
    }
    // Sent even when the block could not be locked, then with an answer of 0.
    PostMessageW(client, WM_DDE_ACK, (WPARAM)frame, ReuseDDElParam(lParam, WM_DDE_EXECUTE, WM_DDE_ACK, ack, hi));
    return 0;
}

LRESULT HandleDdeTerminate(HWND frame, HWND client) {
    // A terminate is answered with a terminate.
    PostMessageW(client, WM_DDE_TERMINATE, (WPARAM)frame, 0);
    return 0;
}
