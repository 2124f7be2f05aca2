// DDE from outside: the input goes, as it is, down the per-user socket to
// the server of this process, as a client would send it (frames of
// requests: initiate, execute, terminate, window lookups), while this
// thread runs a frame window answering with the viewer's command protocol
// over a stand-in for the viewer. The same bytes, read as UTF-8, also run
// directly as an execute text. The server must answer or hang up, never
// wait past its deadlines, and the commands must hand the viewer only
// texts and values it can use.
#include "features/DdeCommands.h"

#include "win/dde.h"
#include "win/message.h"
#include "win/utf8.h"
#include "win/window.h"
#include "temp_dir.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

// Every text the commands hand over is read to its end, so that a text
// without its terminator shows up under the memory checker.
size_t Touch(const wchar_t* s) {
    Check(s != nullptr);
    return wcslen(s);
}

// One document window, showing "doc.pdf" of three pages.
class FakeHost : public DdeHost {
  public:
    char window = 0;
    bool loaded = true;
    void* WindowForFile(const wchar_t* path) override {
        Touch(path);
        return wcscmp(path, L"doc.pdf") == 0 ? &window : nullptr;
    }
    void* WindowForSyncFile(const wchar_t* sourcePath) override {
        Touch(sourcePath);
        return wcsstr(sourcePath, L".tex") ? &window : nullptr;
    }
    void* OpenDocument(const wchar_t* path) override {
        return Touch(path) > 0 && wcscmp(path, L"missing.pdf") != 0 ? &window : nullptr;
    }
    bool HasDocument(void* win) override {
        Check(win == &window);
        return loaded;
    }
    const wchar_t* FilePath(void* win) override {
        Check(win == &window);
        return L"doc.pdf";
    }
    void ReopenDocument(void* win, bool) override {
        Check(win == &window);
        loaded = true;
    }
    void ShowWindow(void* win) override { Check(win == &window); }
    void GoToNamedDest(void* win, const wchar_t* name) override {
        Check(win == &window);
        Touch(name);
    }
    int PageCount(void* win) override {
        Check(win == &window);
        return 3;
    }
    void GoToPage(void* win, int pageNo) override {
        Check(win == &window);
        Check(pageNo >= 1 && pageNo <= 3);
    }
    int ParseDisplayMode(const wchar_t* name) override {
        Touch(name);
        return wcscmp(name, L"single page") == 0 ? 1 : 0;
    }
    void SetDisplayMode(void* win, int mode) override {
        Check(win == &window);
        Check(mode != 0);
    }
    void SetZoom(void* win, float) override { Check(win == &window); }
    void SetScroll(void* win, int, int) override { Check(win == &window); }
    bool HasSynchronizer(void* win) override {
        Check(win == &window);
        return true;
    }
    void ForwardSearch(void* win, const wchar_t* sourcePath, unsigned, unsigned) override {
        Check(win == &window);
        Touch(sourcePath);
    }
};

FakeHost gHost;

LRESULT FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_DDE_INITIATE:
            return HandleDdeInitiate(hwnd, (HWND)wParam, wParam, lParam);
        case WM_DDE_EXECUTE:
            return HandleDdeExecute(gHost, hwnd, (HWND)wParam, lParam);
        case WM_DDE_TERMINATE:
            return HandleDdeTerminate(hwnd, (HWND)wParam);
        case WM_DDE_ACK:
            return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The socket of this process's server, started with the first input.
std::string ServerSocket() {
    static const TempDir runtime("vpdf-fuzz-dde");
    static const std::string path = [] {
        setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
        WNDCLASSW wc{};
        wc.lpfnWndProc = FrameProc;
        wc.lpszClassName = L"FuzzDdeFrame";
        RegisterClassW(&wc);
        HWND frame = CreateWindowExW(0, L"FuzzDdeFrame", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                     nullptr, nullptr);
        Check(frame != nullptr);
        Check(DdeStartServer());
        // The listening thread must be stopped before the program ends.
        atexit([] { DdeStopServer(); });
        return DdeSocketFolder() + "/" + std::to_string((long)getpid()) + ".sock";
    }();
    return path;
}

// The threads of this process.
size_t ThreadCount() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            n += e->d_name[0] != '.';
        }
        closedir(d);
    }
    return n;
}

// Sends the bytes, closes the sending side and reads every answer until
// the server hangs up; false when it does not within the deadline.
bool Converse(const std::string& socketPath, const uint8_t* data, size_t size) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Check(fd >= 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    Check(connect(fd, (sockaddr*)&addr, sizeof(addr)) == 0);
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += (size_t)n;
    }
    shutdown(fd, SHUT_WR);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool closed = false;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) {
            continue;
        }
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            closed = true;
            break;
        }
    }
    close(fd);
    return closed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string socketPath = ServerSocket();

    size_t threads = ThreadCount();
    std::atomic<bool> done{false};
    bool answered = false;
    std::thread client([&] {
        answered = Converse(socketPath, data, size);
        done = true;
    });
    // The frame window lives on this thread: pump its messages meanwhile.
    MSG m;
    while (!done) {
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&m);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
    client.join();
    Check(answered);
    // The server's thread for the connection ends just after it hangs up:
    // wait for it, so that nothing of this input outlives it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ThreadCount() > threads && std::chrono::steady_clock::now() < deadline) {
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&m);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
    Check(ThreadCount() <= threads);

    std::wstring text = utf8::ToWide(std::string_view((const char*)data, size));
    WORD ack = RunDdeCommands(gHost, text.c_str());
    Check((ack & ~kDdeAckPositive) == 0);
    return 0;
}
