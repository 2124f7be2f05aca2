// dde-send: sends command texts to a running instance over DDE and prints
// each acknowledgement. dde-serve: a stand-in viewer that answers the DDE
// command protocol and logs what it was asked to do, so that clients and
// the transport can be checked without the full program.

#include "commands.h"
#include "features/DdeCommands.h"
#include "win/dde.h"
#include "win/file.h"
#include "win/message.h"
#include "win/time.h"
#include "win/utf8.h"
#include "win/window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// Encodes each wchar_t unit on its own as one code point with utf8::Encode and appends the byte
// count it returns; a null pointer gives an empty string.
std::string Narrow(const wchar_t* s) {
    std::string out;
    for (; s && *s; s++) {
        char buf[4];
        out.append(buf, utf8::Encode((uint32_t)*s, buf));
    }
    return out;
}

// argv holds only the command texts. Each text gets its own conversation and an XTYP_EXECUTE
// transaction with a 10000 ms timeout. A NOACK sets rc to 1 and the loop goes on. A failed connect
// sets rc to 2 and stops the loop, so 2 replaces an earlier 1 and the later texts are never sent.
int CmdDdeSend(int argc, char** argv) {
    if (argc < 1) {
        return Usage(*FindCommand("dde-send"));
    }
    // DdeInitializeW starts a new instance only when the identifier passed in is zero.
    DWORD inst = 0;
    if (DdeInitializeW(&inst, nullptr, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR) {
        return Fail("DDE could not be initialised");
    }
    // Both string handles are made once, shared by every connection in the loop and freed after
    // it.
    HSZ service = DdeCreateStringHandleW(inst, L"CORVINA", CP_WINUNICODE);
    HSZ topic = DdeCreateStringHandleW(inst, L"control", CP_WINUNICODE);
    int rc = 0;
    for (int i = 0; i < argc; i++) {
        HCONV conv = DdeConnect(inst, service, topic, nullptr);
        if (!conv) {
            fprintf(stderr, "vpdftool: no running instance answered\n");
            rc = 2;
            break;
        }
        std::wstring cmd = OsPathToWide(argv[i]);
        DWORD status = 0;
        // The byte count includes the terminating null: a text of 11 characters sends 12 times
        // sizeof(wchar_t) bytes.
        HDDEDATA answer = DdeClientTransaction((const BYTE*)cmd.c_str(), (DWORD)((cmd.size() + 1) * sizeof(wchar_t)),
                                               conv, nullptr, CF_UNICODETEXT, XTYP_EXECUTE, 10000, &status);
        // A server that refuses the command makes the transaction return no data and leaves
        // DMLERR_NOTPROCESSED. That still counts as an answer and prints the status it sent back,
        // so only a timeout or another failure is a NOACK.
        UINT err = DdeGetLastError(inst);
        if (answer || err == DMLERR_NOTPROCESSED) {
            printf("ACK 0x%04x\n", (unsigned)status);
        } else {
            printf("NOACK\n");
            rc = 1;
        }
        // Closed whether or not the command was acknowledged.
        DdeDisconnect(conv);
    }
    DdeFreeStringHandle(inst, topic);
    DdeFreeStringHandle(inst, service);
    DdeUninitialize(inst);
    return rc;
}

// Every file "opens" with the given number of pages; each call is logged.
class LoggingHost : public DdeHost {
  public:
    // The count PageCount reports for every document; --pages sets it.
    int pages = 5;
    // The window handles given out are addresses of this map's entries. std::map keeps an entry's
    // address fixed while others are inserted, so earlier handles stay usable.
    std::map<std::wstring, int> open;  // path -> current page

    // Flushed after each line so a process reading the pipe sees each action, and the ready line,
    // as it happens.
    void Log(const std::string& line) {
        printf("%s\n", line.c_str());
        fflush(stdout);
    }
    // Null for a path that was never opened; otherwise the entry's address, which FilePath and
    // GoToPage cast back to the pair.
    void* WindowForFile(const wchar_t* path) override {
        auto it = open.find(path);
        return it == open.end() ? nullptr : (void*)&*it;
    }
    void* WindowForSyncFile(const wchar_t*) override { return nullptr; }
    // Logs, then sets the page to 1, also for a path already open, and returns the same handle
    // WindowForFile gives.
    void* OpenDocument(const wchar_t* path) override {
        Log("open " + Narrow(path));
        open[path] = 1;
        return WindowForFile(path);
    }
    bool HasDocument(void*) override { return true; }
    // Valid only for handles from WindowForFile or OpenDocument, since it casts the pointer back
    // to a map entry.
    const wchar_t* FilePath(void* w) override { return ((std::pair<const std::wstring, int>*)w)->first.c_str(); }
    void ReopenDocument(void* w, bool) override { Log("reload " + Narrow(FilePath(w))); }
    void ShowWindow(void*) override {}
    void GoToNamedDest(void* w, const wchar_t* name) override {
        Log("dest " + Narrow(FilePath(w)) + " " + Narrow(name));
    }
    int PageCount(void*) override { return pages; }
    // Stores the page in the entry and logs it; no range check against pages is made here.
    void GoToPage(void* w, int page) override {
        ((std::pair<const std::wstring, int>*)w)->second = page;
        Log("page " + Narrow(FilePath(w)) + " " + std::to_string(page));
    }
    // Only "automatic" maps to 0. Every other name, known or not, maps to 1, so the logged mode
    // tells just those two apart.
    int ParseDisplayMode(const wchar_t* name) override { return wcscmp(name, L"automatic") == 0 ? 0 : 1; }
    void SetDisplayMode(void* w, int mode) override { Log("mode " + Narrow(FilePath(w)) + " " + std::to_string(mode)); }
    // Logged with two decimals: 1.5 prints as 1.50.
    void SetZoom(void* w, float zoom) override {
        char buf[64];
        snprintf(buf, sizeof buf, "%.2f", zoom);
        Log("zoom " + Narrow(FilePath(w)) + " " + buf);
    }
    void SetScroll(void* w, int x, int y) override {
        Log("scroll " + Narrow(FilePath(w)) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    // With no synchronizer, ForwardSearch does nothing and logs nothing.
    bool HasSynchronizer(void*) override { return false; }
    void ForwardSearch(void*, const wchar_t*, unsigned, unsigned) override {}
};

// ServeProc has no context pointer, so it reaches the host through this global. CmdDdeServe points
// it at its local host before the window exists, and it is valid only while that function runs.
LoggingHost* gHost = nullptr;

// wParam carries the client's window handle for all three DDE messages, and HandleDdeInitiate gets
// it both as a handle and as the raw value. Any other message goes to DefWindowProcW.
LRESULT ServeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_DDE_INITIATE:
            return HandleDdeInitiate(hwnd, (HWND)wParam, wParam, lParam);
        case WM_DDE_EXECUTE:
            return HandleDdeExecute(*gHost, hwnd, (HWND)wParam, lParam);
        case WM_DDE_TERMINATE:
            return HandleDdeTerminate(hwnd, (HWND)wParam);
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

int CmdDdeServe(int argc, char** argv) {
    LoggingHost host;
    // How long to serve is the caller's to say: a server started without a
    // bound would wait for clients that may never come.
    int seconds = 0;
    // A value is parsed with strtol and must use the whole text: "3x" stops at 'x' and fails, and
    // an empty text parses as 0 and fails the lower bound. An option with no value after it falls
    // through to Usage.
    for (int i = 0; i < argc; i++) {
        char* end = nullptr;
        if (!strcmp(argv[i], "--pages") && i + 1 < argc) {
            host.pages = (int)strtol(argv[++i], &end, 10);
            if (*end || host.pages < 1) {
                return Fail("dde-serve: --pages needs a page count of 1 or more, not '%s'", argv[i]);
            }
        } else if (!strcmp(argv[i], "--seconds") && i + 1 < argc) {
            // Range checked as a long before it is narrowed to int.
            long s = strtol(argv[++i], &end, 10);
            if (*end || s < 1 || s > 86400) {
                return Fail("dde-serve: --seconds needs 1 to 86400 seconds, not '%s'", argv[i]);
            }
            seconds = (int)s;
        } else {
            return Usage(*FindCommand("dde-serve"));
        }
    }
    // The return value of Fail is discarded; the exit code comes from Usage.
    if (seconds == 0) {
        Fail("dde-serve: --seconds S is needed: how long to wait for clients");
        return Usage(*FindCommand("dde-serve"));
    }
    // Set before the window is created, so no DDE message can reach ServeProc while the host is
    // null.
    gHost = &host;
    WNDCLASSW wc{};
    wc.lpfnWndProc = ServeProc;
    wc.lpszClassName = L"VELLORAN_PDF_FRAME";
    // The result is not checked. If registration fails, CreateWindowExW returns null and the check
    // below reports it.
    RegisterClassW(&wc);
    HWND frame = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    if (!frame || !DdeStartServer()) {
        return Fail("the DDE server could not start (socket folder %s)", DdeSocketFolder().c_str());
    }
    // Printed only once the server has started, so a client that waits for this line can connect.
    host.Log("ready " + DdeSocketFolder());
    // An absolute deadline in milliseconds: --seconds 30 gives the current tick count plus 30000.
    ULONGLONG end = GetTickCount64() + (ULONGLONG)seconds * 1000;
    MSG m;
    // Drains every queued message, then sleeps up to 50 ms or until new input arrives. The
    // deadline is checked only between these rounds, so serving can run past it by about one wait
    // plus the time to dispatch.
    while (GetTickCount64() < end) {
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&m);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    // The server is stopped while the frame window still exists.
    DdeStopServer();
    DestroyWindow(frame);
    return 0;
}

}  // namespace

VPDF_COMMAND(dde_send,
             "dde-send",
             "dde-send COMMAND...",
             "send DDE command texts to a running instance; prints ACK 0x<status> or NOACK per command",
             CmdDdeSend,
             "  COMMAND  a command text such as [Open(\"file.pdf\")], one conversation each\n"
             "  exit 0 when every command was acknowledged; 1 after a NOACK, 2 when no instance answered\n");
VPDF_COMMAND(dde_serve,
             "dde-serve",
             "dde-serve --seconds S [--pages N]",
             "answer the DDE command protocol for S seconds, logging each action (every file has N pages)",
             CmdDdeServe,
             "  --seconds S  how long to serve (1 to 86400); needed, so that the server always ends\n"
             "  --pages N    the page count every opened file reports (default 5)\n"
             "  prints \"ready FOLDER\" (the socket folder) once clients can connect, then one line per action:\n"
             "  open, reload, dest, page, mode, zoom, scroll\n"
             "  exit 0 after S seconds; 1 when the server cannot start, 2 for bad arguments\n");
