// DDE between processes of one user over Unix sockets; the wire format is
// described in the README. One listening socket per server process, one
// thread per client connection with a hidden proxy window standing for the
// client in the server's message traffic.
#include "win/dde.h"

#include "win/codepage.h"
#include "win/kernel.h"
#include "win/thread.h"
#include "win/time.h"
#include "win/message.h"
#include "win/utf16.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ---- atoms ----------------------------------------------------------------

struct AtomEntry {
    // The spelling of the first GlobalAddAtomW call is kept; later calls that differ only in case
    // share this entry.
    std::wstring name;
    // Counts the adds not yet matched by a GlobalDeleteAtom; the entry is erased when it drops to
    // zero.
    int refs = 0;
};

// The mutex and the map are function-local statics, so they are built on first use whatever order
// other static objects are initialised in.
std::mutex& AtomMutex() {
    static std::mutex m;
    return m;
}
std::map<ATOM, AtomEntry>& Atoms() {
    static std::map<ATOM, AtomEntry> atoms;
    return atoms;
}

// Lengths must match first, then each character is compared after towlower. For example, "System"
// matches "SYSTEM", but "Sys" does not.
bool SameNoCase(const std::wstring& a, const wchar_t* b) {
    size_t n = wcslen(b);
    if (a.size() != n) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        if (towlower(a[i]) != towlower(b[i])) {
            return false;
        }
    }
    return true;
}

// Global atoms live in 0xC000..0xFFFF, as on Windows.
constexpr ATOM kFirstAtom = 0xC000;

// ---- packed lParams -------------------------------------------------------

struct PackedPair {
    // Holds full pointer-width values that MAKELPARAM would cut to 16 bits, such as the HGLOBAL
    // echoed back in an execute's ack.
    UINT_PTR lo;
    UINT_PTR hi;
};
std::mutex& PackMutex() {
    static std::mutex m;
    return m;
}
// Records every pair PackDDElParam hands out, so Unpack and Free can tell a pair pointer from a
// plain MAKELPARAM value.
std::set<PackedPair*>& Packed() {
    static std::set<PackedPair*> s;
    return s;
}

// ---- wire -----------------------------------------------------------------

enum : uint8_t {
    // Each reply code is its request code with the top bit set, for example 0x01 and 0x81.
    kReqInitiate = 0x01,
    kReqExecute = 0x02,
    kReqTerminate = 0x03,
    kReqFindWindow = 0x04,
    kRepInitiate = 0x81,
    kRepExecute = 0x82,
    kRepTerminate = 0x83,
    kRepFindWindow = 0x84,
};
// Caps a frame body at 1 MiB. ReadFrame rejects a larger length prefix before resizing its buffer.
constexpr uint32_t kMaxFrame = 1u << 20;

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL makes a closed peer come back as an
// error instead of raising SIGPIPE.
bool WriteAll(int fd, const void* data, size_t len) {
    const char* p = (const char*)data;
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= (size_t)n;
    }
    return true;
}

// Reads exactly len bytes; timeoutMs < 0 waits for ever.
bool ReadAll(int fd, void* data, size_t len, int timeoutMs) {
    char* p = (char*)data;
    // The deadline is fixed once, so the limit covers the whole read rather than each recv. When
    // timeoutMs is negative, end is never consulted.
    ULONGLONG end = GetTickCount64() + (ULONGLONG)(timeoutMs < 0 ? 0 : timeoutMs);
    while (len > 0) {
        if (timeoutMs >= 0) {
            ULONGLONG now = GetTickCount64();
            if (now >= end) {
                return false;
            }
            pollfd pfd{fd, POLLIN, 0};
            // Waits only for the time left; a poll result of 0 means the deadline passed.
            int r = poll(&pfd, 1, (int)(end - now));
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0) {
                return false;
            }
        }
        // A recv result of 0 means the peer closed while bytes were still owed, so it counts as
        // failure.
        ssize_t n = recv(fd, p, len, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= (size_t)n;
    }
    return true;
}

// A frame is a 4-byte little-endian length followed by the body. For example, a 300-byte body gets
// the prefix 2C 01 00 00.
bool SendFrame(int fd, const std::string& body) {
    uint32_t n = (uint32_t)body.size();
    unsigned char len[4] = {(unsigned char)n, (unsigned char)(n >> 8), (unsigned char)(n >> 16),
                            (unsigned char)(n >> 24)};
    return WriteAll(fd, len, 4) && WriteAll(fd, body.data(), body.size());
}

// One whole frame within timeoutMs (< 0: no limit), its length and its body
// together.
bool ReadFrame(int fd, std::string& body, int timeoutMs) {
    ULONGLONG start = GetTickCount64();
    unsigned char len[4];
    if (!ReadAll(fd, len, 4, timeoutMs)) {
        return false;
    }
    // The top byte is widened to uint32_t before the shift by 24, so it does not land in an int's
    // sign bit.
    uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | ((uint32_t)len[3] << 24);
    // Rejecting length 0 guarantees every accepted body has at least one byte, which
    // ServeConnection relies on when it reads req[0].
    if (n == 0 || n > kMaxFrame) {
        return false;
    }
    // The body gets only what the header left of the budget. For example, with 5000 ms and 1200 ms
    // spent on the header, the body has 3800 ms.
    int rest = timeoutMs;
    if (timeoutMs >= 0) {
        ULONGLONG spent = GetTickCount64() - start;
        if (spent >= (ULONGLONG)timeoutMs) {
            return false;
        }
        rest = timeoutMs - (int)spent;
    }
    body.resize(n);
    return ReadAll(fd, body.data(), n, rest);
}

void PutU32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        s.push_back((char)(v >> (8 * i)));
    }
}
// Writes a byte count followed by the UTF-16LE bytes, with no terminator. A null text is sent the
// same as an empty one.
void PutString(std::string& s, const wchar_t* text) {
    std::string bytes = utf16::ToLEBytes(text ? text : L"");
    PutU32(s, (uint32_t)bytes.size());
    s += bytes;
}
bool GetU32(const std::string& s, size_t& pos, uint32_t& v) {
    if (pos + 4 > s.size()) {
        return false;
    }
    const unsigned char* p = (const unsigned char*)s.data() + pos;
    v = p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
    pos += 4;
    return true;
}
bool GetString(const std::string& s, size_t& pos, std::wstring& out) {
    uint32_t n;
    // Written as n > size - pos rather than pos + n > size so the sum cannot overflow; GetU32 has
    // already left pos at or below size.
    if (!GetU32(s, pos, n) || n > s.size() - pos) {
        return false;
    }
    out = utf16::FromLEBytes((const uint8_t*)s.data() + pos, n);
    pos += n;
    return true;
}

// SO_PEERCRED reports the peer's credentials from when the connection was made; they are compared
// with this process's effective uid.
bool PeerIsUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
        return false;
    }
    return cred.uid == geteuid();
}

// An existing directory is accepted. lstat makes sure a symlink is not followed, so the path must
// be a real directory owned by us, and a mode other than 0700 is tightened.
bool MakePrivateDir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        return false;
    }
    if ((st.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0) {
        return false;
    }
    return true;
}

// For example, folder F and pid 4242 give F/4242.sock; OtherServerSockets parses the pid back out
// of such names.
std::string SocketPathOf(const std::string& folder, long pid) {
    return folder + "/" + std::to_string(pid) + ".sock";
}

// ---- server ---------------------------------------------------------------

constexpr wchar_t kProxyClass[] = L"VpdfDdeClient";
// ListenLoop closes any connection accepted while this many are already being served.
constexpr int kMaxConnections = 16;
// How long a connection may take to send its next request whole. A client
// sends its requests one after another; one that holds a connection open
// without finishing a request keeps a slot from everyone else.
constexpr int kRequestTimeoutMs = 5000;
// How long ServeConnection pumps messages waiting for the server window's execute ack, and for its
// terminate echo.
constexpr DWORD kExecuteTimeoutMs = 10000;
constexpr DWORD kTerminateTimeoutMs = 2000;

// Serialises DdeStartServer and DdeStopServer. gConnections and gStopping are atomics because the
// listener and connection threads read them without this lock.
std::mutex gServerMutex;
int gListenFd = -1;
int gWakePipe[2] = {-1, -1};
std::string gSocketPath;
// The thread that called DdeStartServer; ServerWindows offers initiates only to top-level windows
// of this thread.
DWORD gServerThread = 0;
std::thread gListener;
std::atomic<int> gConnections{0};
std::atomic<bool> gStopping{false};

// The conversation a connection thread holds with the server's window.
struct ProxyState {
    // Tells ProxyProc how to read a WM_DDE_ACK. While Initiating, the lParam holds two atoms;
    // otherwise it is a packed pair.
    enum class Phase { Idle, Initiating, Executing, Terminating } phase = Phase::Idle;
    // The first window that acknowledged the initiate; it stays set until a terminate or a new
    // initiate.
    HWND server = nullptr;
    // acked and status are filled in by ProxyProc when the execute ack comes from the server
    // window.
    bool acked = false;
    WORD status = 0;
    bool terminated = false;
};
// Each connection thread creates its own proxy window and points this at its own state, so
// ProxyProc, running on that thread, sees that thread's conversation.
thread_local ProxyState* tProxy = nullptr;

LRESULT ProxyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    ProxyState* st = tProxy;
    if (msg == WM_DDE_ACK && st) {
        if (st->phase == ProxyState::Phase::Initiating) {
            // The atoms of the answer are ours now.
            GlobalDeleteAtom(LOWORD(lParam));
            GlobalDeleteAtom(HIWORD(lParam));
            // Only the first responder is kept. Any later one gets a terminate at once, so just
            // one conversation per connection stays open.
            if (!st->server) {
                st->server = (HWND)wParam;
            } else {
                PostMessageW((HWND)wParam, WM_DDE_TERMINATE, (WPARAM)hwnd, 0);
            }
            return 0;
        }
        UINT_PTR lo = 0, hi = 0;
        // lo is the status word and hi the command's memory block coming back with the ack. The
        // block is freed here whether or not the ack is wanted.
        UnpackDDElParam(WM_DDE_ACK, lParam, &lo, &hi);
        FreeDDElParam(WM_DDE_ACK, lParam);
        if (hi) {
            GlobalFree((HGLOBAL)hi);
        }
        // Acks from other windows, or outside Executing, are cleaned up above but otherwise
        // ignored.
        if (st->phase == ProxyState::Phase::Executing && (HWND)wParam == st->server) {
            st->status = (WORD)lo;
            st->acked = true;
        }
        return 0;
    }
    if (msg == WM_DDE_TERMINATE && st) {
        if ((HWND)wParam == st->server) {
            st->terminated = true;
        }
        return 0;
    }
    // Proxies never answer an initiate, so they cannot become a DDE server themselves.
    if (msg == WM_DDE_INITIATE) {
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// call_once registers the class once, even when several connection threads start together.
void RegisterProxyClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ProxyProc;
        wc.lpszClassName = kProxyClass;
        RegisterClassW(&wc);
    });
}

// Proxies are recognised by class name so they are left out of ServerWindows and of FindWindow
// replies.
bool IsProxyWindow(HWND w) {
    wchar_t name[64];
    return GetClassNameW(w, name, 64) > 0 && wcscmp(name, kProxyClass) == 0;
}

// Pumps this thread's messages until done() or the time-out.
template <typename F>
void PumpUntil(F done, DWORD timeoutMs) {
    // Drains the queue, rechecks done(), then sleeps at most 50 ms. This way a condition that no
    // message announces, such as IsWindow turning false, is still seen soon.
    ULONGLONG end = GetTickCount64() + timeoutMs;
    MSG m;
    while (!done()) {
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&m);
        }
        if (done()) {
            break;
        }
        ULONGLONG now = GetTickCount64();
        if (now >= end) {
            break;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, (DWORD)std::min<ULONGLONG>(end - now, 50), QS_ALLINPUT);
    }
}

// FindWindowExW with a null parent walks the top-level windows; only the server thread's non-proxy
// windows are kept.
std::vector<HWND> ServerWindows() {
    std::vector<HWND> out;
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, nullptr, nullptr)) != nullptr) {
        if (GetWindowThreadProcessId(w, nullptr) == gServerThread && !IsProxyWindow(w)) {
            out.push_back(w);
        }
    }
    return out;
}

// Runs on a detached thread per accepted socket. It answers one request at a time until the peer
// closes, sends a malformed or unknown frame, leaves a request unfinished for kRequestTimeoutMs,
// or the server stops.
void ServeConnection(int fd) {
    RegisterProxyClass();
    HWND proxy = CreateWindowExW(0, kProxyClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ProxyState state;
    tProxy = &state;
    std::string req;
    while (proxy && !gStopping && ReadFrame(fd, req, kRequestTimeoutMs)) {
        // Skips the code byte; ReadFrame guarantees it exists.
        size_t pos = 1;
        std::string rep;
        switch ((uint8_t)req[0]) {
            case kReqInitiate: {
                std::wstring app, topic;
                if (!GetString(req, pos, app) || !GetString(req, pos, topic)) {
                    goto done;
                }
                // A new initiate on a connection that already has a conversation ends the old one
                // first.
                if (state.server) {
                    PostMessageW(state.server, WM_DDE_TERMINATE, (WPARAM)proxy, 0);
                    state.server = nullptr;
                }
                // An empty name becomes atom 0, which in a DDE initiate stands for any application
                // or any topic.
                ATOM aApp = app.empty() ? 0 : GlobalAddAtomW(app.c_str());
                ATOM aTopic = topic.empty() ? 0 : GlobalAddAtomW(topic.c_str());
                state.phase = ProxyState::Phase::Initiating;
                // ProxyProc treats acks as initiate answers only while the phase is Initiating,
                // which lasts just for this loop of SendMessageW calls.
                for (HWND w : ServerWindows()) {
                    SendMessageW(w, WM_DDE_INITIATE, (WPARAM)proxy, MAKELPARAM(aApp, aTopic));
                }
                state.phase = ProxyState::Phase::Idle;
                // Drops the references taken above; the atom is erased unless another holder still
                // has it.
                if (aApp) {
                    GlobalDeleteAtom(aApp);
                }
                if (aTopic) {
                    GlobalDeleteAtom(aTopic);
                }
                rep.push_back((char)kRepInitiate);
                rep.push_back(state.server ? 1 : 0);
                break;
            }
            case kReqExecute: {
                if (req.size() < 2) {
                    goto done;
                }
                // Byte 1 is the clipboard format. CF_UNICODETEXT bodies are UTF-16LE; anything
                // else is treated as ANSI text and converted through CP_ACP.
                uint8_t fmt = (uint8_t)req[1];
                const char* data = req.data() + 2;
                size_t len = req.size() - 2;
                std::wstring text;
                if (fmt == CF_UNICODETEXT) {
                    text = utf16::FromLEBytes((const uint8_t*)data, len);
                } else {
                    std::string bytes(data, len);
                    // With length -1 the conversion stops at the first NUL and counts the
                    // terminator, so n includes it.
                    int n = MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, nullptr, 0);
                    if (n > 0) {
                        text.resize((size_t)n);
                        MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, text.data(), n);
                    }
                }
                // Cuts the text at its first NUL, dropping the terminator the client appends and
                // the one the ANSI conversion keeps.
                size_t z = text.find(L'\0');
                if (z != std::wstring::npos) {
                    text.resize(z);
                }
                bool replied = false;
                state.status = 0;
                if (state.server && IsWindow(state.server)) {
                    // The block holds the command plus its terminator. After a successful post it
                    // comes back in the ack and ProxyProc frees it; if the post fails it is freed
                    // here.
                    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
                    if (mem) {
                        wchar_t* p = (wchar_t*)GlobalLock(mem);
                        memcpy(p, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
                        GlobalUnlock(mem);
                        state.acked = false;
                        state.phase = ProxyState::Phase::Executing;
                        if (PostMessageW(state.server, WM_DDE_EXECUTE, (WPARAM)proxy,
                                         PackDDElParam(WM_DDE_EXECUTE, 0, (UINT_PTR)mem))) {
                            HWND server = state.server;
                            // The wait ends on the ack, when the server window disappears, or
                            // after kExecuteTimeoutMs.
                            PumpUntil([&] { return state.acked || !IsWindow(server); }, kExecuteTimeoutMs);
                        } else {
                            GlobalFree(mem);
                        }
                        state.phase = ProxyState::Phase::Idle;
                        // replied stays false when there is no live server, allocation fails or
                        // the ack never comes; status then stays 0.
                        replied = state.acked;
                    }
                }
                // The execute reply is four bytes: code, status low byte, status high byte and
                // replied flag, matching what DdeClientTransaction checks.
                rep.push_back((char)kRepExecute);
                rep.push_back((char)(state.status & 0xFF));
                rep.push_back((char)(state.status >> 8));
                rep.push_back(replied ? 1 : 0);
                break;
            }
            case kReqTerminate: {
                if (state.server && IsWindow(state.server)) {
                    state.terminated = false;
                    state.phase = ProxyState::Phase::Terminating;
                    HWND server = state.server;
                    PostMessageW(server, WM_DDE_TERMINATE, (WPARAM)proxy, 0);
                    PumpUntil([&] { return state.terminated || !IsWindow(server); }, kTerminateTimeoutMs);
                    state.phase = ProxyState::Phase::Idle;
                }
                // The conversation is dropped even if the server never echoed the terminate.
                state.server = nullptr;
                rep.push_back((char)kRepTerminate);
                break;
            }
            case kReqFindWindow: {
                std::wstring cls, title;
                if (!GetString(req, pos, cls) || !GetString(req, pos, title)) {
                    goto done;
                }
                HWND found = nullptr;
                HWND w = nullptr;
                // Empty class or title strings are passed as null, meaning any. The reply is only
                // yes or no, since a window handle means nothing to another process.
                while ((w = FindWindowExW(nullptr, w, cls.empty() ? nullptr : cls.c_str(),
                                          title.empty() ? nullptr : title.c_str())) != nullptr) {
                    if (!IsProxyWindow(w)) {
                        found = w;
                        break;
                    }
                }
                rep.push_back((char)kRepFindWindow);
                rep.push_back(found ? 1 : 0);
                break;
            }
            default:
                goto done;
        }
        if (!SendFrame(fd, rep)) {
            break;
        }
    }
// Ends any open conversation, then clears tProxy before the window is destroyed. After this,
// ProxyProc never reaches the local state, which is about to go out of scope.
done:
    if (state.server && IsWindow(state.server)) {
        PostMessageW(state.server, WM_DDE_TERMINATE, (WPARAM)proxy, 0);
    }
    tProxy = nullptr;
    if (proxy) {
        DestroyWindow(proxy);
    }
    close(fd);
    // Frees the slot ListenLoop counted when it accepted this socket.
    gConnections--;
}

// Blocks in poll on the listening socket and the wake pipe. A byte on the pipe, a poll error or
// gStopping ends the loop; connection threads are detached and are not waited for.
void ListenLoop(int listenFd, int wakeFd) {
    for (;;) {
        pollfd pfds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int r = poll(pfds, 2, -1);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0 || (pfds[1].revents & POLLIN) || gStopping) {
            return;
        }
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Only this user's processes may talk to us.
        if (!PeerIsUs(fd) || gConnections >= kMaxConnections) {
            close(fd);
            continue;
        }
        // Counted here, before the thread starts, and released at the end of ServeConnection.
        gConnections++;
        std::thread(ServeConnection, fd).detach();
    }
}

// Signal 0 only tests whether the process exists; EPERM means it exists but belongs to someone
// else.
bool ProcessAlive(long pid) {
    return pid > 0 && (kill((pid_t)pid, 0) == 0 || errno == EPERM);
}

// Sockets of other live server processes, oldest first; stale ones of dead
// processes are removed on the way.
std::vector<std::string> OtherServerSockets() {
    // Pairs sort by modification time, then by path, so older servers are tried first.
    std::vector<std::pair<time_t, std::string>> found;
    std::string folder = DdeSocketFolder();
    if (folder.empty()) {
        return {};
    }
    DIR* d = opendir(folder.c_str());
    if (!d) {
        return {};
    }
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        // Only names made of a number followed exactly by ".sock" are used; this process's own
        // socket is skipped.
        if (end == e->d_name || strcmp(end, ".sock") != 0 || pid == (long)getpid()) {
            continue;
        }
        std::string path = folder + "/" + e->d_name;
        struct stat st;
        // lstat ignores symlinks; sockets of other owners are skipped.
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
            continue;
        }
        if (!ProcessAlive(pid)) {
            unlink(path.c_str());
            continue;
        }
        found.push_back({st.st_mtime, path});
    }
    closedir(d);
    std::stable_sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) {
        out.push_back(f.second);
    }
    return out;
}

// Returns -1 if the path plus its terminator does not fit in sun_path, if the connect fails, or if
// the peer is another user.
int ConnectTo(const std::string& path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) {
        return -1;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (connect(fd, (sockaddr*)&addr, sizeof(addr)) != 0 || !PeerIsUs(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

// ---- client ---------------------------------------------------------------

struct ClientInstance {
    // Set by client calls that fail; DdeGetLastError returns it and resets it.
    UINT lastError = DMLERR_NO_ERROR;
};
std::mutex gClientMutex;
std::map<DWORD, ClientInstance> gInstances;
// Instance ids start at 1 and only grow.
DWORD gNextInstance = 1;

void SetInstanceError(DWORD inst, UINT err) {
    std::lock_guard<std::mutex> lock(gClientMutex);
    auto it = gInstances.find(inst);
    if (it != gInstances.end()) {
        it->second.lastError = err;
    }
}

constexpr int kReplyTimeoutMs = 10000;

}  // namespace

// An HSZ owning a copy of its text; DdeFreeStringHandle deletes it.
struct DdeStringHandle {
    std::wstring text;
};
// An HCONV owning the socket to one other server; DdeDisconnect closes the socket and deletes the
// object.
struct DdeConversation {
    DWORD inst;
    int fd;
};
// Empty; only the address of one static instance is handed out, as a success token.
struct DdeDataHandle {};

// Null or empty names give 0. A name already present, ignoring case, gets its count raised and
// keeps its atom. Otherwise the lowest free value from 0xC000 is taken, and 0 comes back once all
// 16384 are used.
ATOM GlobalAddAtomW(LPCWSTR name) {
    if (!name || !*name) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(AtomMutex());
    auto& atoms = Atoms();
    for (auto& [atom, e] : atoms) {
        if (SameNoCase(e.name, name)) {
            e.refs++;
            return atom;
        }
    }
    for (unsigned a = kFirstAtom; a <= 0xFFFF; a++) {
        if (!atoms.count((ATOM)a)) {
            atoms[(ATOM)a] = AtomEntry{name, 1};
            return (ATOM)a;
        }
    }
    return 0;
}

ATOM GlobalFindAtomW(LPCWSTR name) {
    if (!name || !*name) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(AtomMutex());
    for (auto& [atom, e] : Atoms()) {
        if (SameNoCase(e.name, name)) {
            return atom;
        }
    }
    return 0;
}

// Returns 0 on success and the atom itself if it is unknown. For example, an atom added twice
// survives one delete.
ATOM GlobalDeleteAtom(ATOM atom) {
    std::lock_guard<std::mutex> lock(AtomMutex());
    auto it = Atoms().find(atom);
    if (it == Atoms().end()) {
        return atom;
    }
    if (--it->second.refs <= 0) {
        Atoms().erase(it);
    }
    return 0;
}

// An execute lParam is the memory handle itself. An ack gets a heap pair tracked in Packed, and
// anything else is split into 16-bit halves.
LPARAM PackDDElParam(UINT msg, UINT_PTR lo, UINT_PTR hi) {
    if (msg == WM_DDE_EXECUTE) {
        return (LPARAM)hi;
    }
    if (msg == WM_DDE_ACK) {
        auto* p = new PackedPair{lo, hi};
        std::lock_guard<std::mutex> lock(PackMutex());
        Packed().insert(p);
        return (LPARAM)p;
    }
    return MAKELPARAM(lo, hi);
}

// For any message but an execute, the lParam is first looked up as a tracked pair; failing that,
// it is read as two 16-bit halves. Always returns TRUE.
BOOL UnpackDDElParam(UINT msg, LPARAM lParam, UINT_PTR* lo, UINT_PTR* hi) {
    UINT_PTR l = 0, h = 0;
    if (msg == WM_DDE_EXECUTE) {
        h = (UINT_PTR)lParam;
    } else {
        std::lock_guard<std::mutex> lock(PackMutex());
        auto it = Packed().find((PackedPair*)lParam);
        if (it != Packed().end()) {
            l = (*it)->lo;
            h = (*it)->hi;
        } else {
            l = LOWORD(lParam);
            h = HIWORD(lParam);
        }
    }
    if (lo) {
        *lo = l;
    }
    if (hi) {
        *hi = h;
    }
    return TRUE;
}

// Only tracked pairs are deleted; any other lParam is left alone. A pair must not be unpacked
// after it is freed here.
BOOL FreeDDElParam(UINT msg, LPARAM lParam) {
    if (msg == WM_DDE_EXECUTE) {
        return TRUE;
    }
    std::lock_guard<std::mutex> lock(PackMutex());
    auto it = Packed().find((PackedPair*)lParam);
    if (it != Packed().end()) {
        delete *it;
        Packed().erase(it);
    }
    return TRUE;
}

LPARAM ReuseDDElParam(LPARAM lParam, UINT msgIn, UINT msgOut, UINT_PTR lo, UINT_PTR hi) {
    FreeDDElParam(msgIn, lParam);
    return PackDDElParam(msgOut, lo, hi);
}

// Uses an app subfolder of XDG_RUNTIME_DIR when that is absolute. Otherwise it falls back to a run
// folder under XDG_CACHE_HOME or HOME/.cache. Relative values are ignored, and the result is empty
// when no base exists or a folder cannot be made private.
std::string DdeSocketFolder() {
    std::string base;
    const char* rt = getenv("XDG_RUNTIME_DIR");
    if (rt && *rt == '/') {
        base = std::string(rt) + "/velloranpdf";
    } else {
        const char* cache = getenv("XDG_CACHE_HOME");
        std::string cacheDir;
        if (cache && *cache == '/') {
            cacheDir = cache;
        } else {
            const char* home = getenv("HOME");
            if (!home || *home != '/') {
                return {};
            }
            cacheDir = std::string(home) + "/.cache";
            // The result is not checked here; MakePrivateDir on the app folder below decides.
            mkdir(cacheDir.c_str(), 0700);
        }
        std::string app = cacheDir + "/velloranpdf";
        if (!MakePrivateDir(app)) {
            return {};
        }
        base = app + "/run";
    }
    return MakePrivateDir(base) ? base : std::string();
}

// Does nothing if already listening. The calling thread becomes gServerThread, so its top-level
// windows are the ones remote initiates reach.
BOOL DdeStartServer() {
    std::lock_guard<std::mutex> lock(gServerMutex);
    if (gListenFd >= 0) {
        return TRUE;
    }
    std::string folder = DdeSocketFolder();
    if (folder.empty()) {
        return FALSE;
    }
    std::string path = SocketPathOf(folder, (long)getpid());
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) {
        return FALSE;
    }
    struct stat st;
    // The socket is named after our pid, so an existing one can only be left over.
    if (lstat(path.c_str(), &st) == 0) {
        // A left-over of an earlier process with our id; anything else
        // (another owner, not a socket) is not ours to replace.
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid() || unlink(path.c_str()) != 0) {
            return FALSE;
        }
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return FALSE;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // While bind creates the socket file, umask 0177 leaves it readable and writable by the owner
    // only. The umask is process-wide until restored on the next line.
    mode_t old = umask(0177);
    int b = bind(fd, (sockaddr*)&addr, sizeof(addr));
    umask(old);
    // On failure gListenFd stays -1, so a later call tries again.
    if (b != 0 || listen(fd, 16) != 0 || pipe2(gWakePipe, O_CLOEXEC) != 0) {
        close(fd);
        return FALSE;
    }
    gListenFd = fd;
    gSocketPath = path;
    gServerThread = GetCurrentThreadId();
    gStopping = false;
    gListener = std::thread(ListenLoop, fd, gWakePipe[0]);
    return TRUE;
}

// Wakes the listener through the pipe and joins it before closing the descriptors it polls.
// Connection threads still running see gStopping at their next request.
void DdeStopServer() {
    std::lock_guard<std::mutex> lock(gServerMutex);
    if (gListenFd < 0) {
        return;
    }
    gStopping = true;
    char c = 1;
    ssize_t ignored = write(gWakePipe[1], &c, 1);
    (void)ignored;
    if (gListener.joinable()) {
        gListener.join();
    }
    close(gListenFd);
    close(gWakePipe[0]);
    close(gWakePipe[1]);
    gListenFd = -1;
    unlink(gSocketPath.c_str());
    gSocketPath.clear();
}

// Asks each other server in turn, oldest first, allowing 2000 ms for each reply, and returns the
// marker on the first yes.
HWND DdeFindRemoteWindow(LPCWSTR className, LPCWSTR windowName) {
    // Stands for a window of another process; never a window here.
    static char remoteMark;
    for (const std::string& path : OtherServerSockets()) {
        int fd = ConnectTo(path);
        if (fd < 0) {
            continue;
        }
        std::string req(1, (char)kReqFindWindow), rep;
        PutString(req, className);
        PutString(req, windowName);
        bool found = SendFrame(fd, req) && ReadFrame(fd, rep, 2000) && rep.size() >= 2 &&
                     (uint8_t)rep[0] == kRepFindWindow && rep[1] == 1;
        close(fd);
        if (found) {
            return (HWND)&remoteMark;
        }
    }
    return nullptr;
}

// Only client-only instances are supported; the callback and the last flags are not used.
UINT DdeInitializeW(DWORD* inst, PFNCALLBACK, DWORD cmd, DWORD) {
    if (!inst) {
        return DMLERR_INVALIDPARAMETER;
    }
    if (!(cmd & APPCMD_CLIENTONLY)) {
        return DMLERR_DLL_USAGE;
    }
    std::lock_guard<std::mutex> lock(gClientMutex);
    *inst = gNextInstance++;
    gInstances[*inst] = ClientInstance{};
    return DMLERR_NO_ERROR;
}

BOOL DdeUninitialize(DWORD inst) {
    std::lock_guard<std::mutex> lock(gClientMutex);
    return gInstances.erase(inst) ? TRUE : FALSE;
}

// The text is copied; the instance and codepage arguments are not used.
HSZ DdeCreateStringHandleW(DWORD, LPCWSTR text, int) {
    if (!text) {
        return nullptr;
    }
    return new DdeStringHandle{text};
}

// Deleting null does nothing; FALSE is returned for it.
BOOL DdeFreeStringHandle(DWORD, HSZ hsz) {
    delete hsz;
    return hsz ? TRUE : FALSE;
}

// Tries each other server, oldest first, keeping the first connection whose server thread had a
// window accept the initiate.
HCONV DdeConnect(DWORD inst, HSZ service, HSZ topic, void*) {
    for (const std::string& path : OtherServerSockets()) {
        int fd = ConnectTo(path);
        if (fd < 0) {
            continue;
        }
        std::string req(1, (char)kReqInitiate), rep;
        PutString(req, service ? service->text.c_str() : L"");
        PutString(req, topic ? topic->text.c_str() : L"");
        if (SendFrame(fd, req) && ReadFrame(fd, rep, kReplyTimeoutMs) && rep.size() >= 2 &&
            (uint8_t)rep[0] == kRepInitiate && rep[1] == 1) {
            return new DdeConversation{inst, fd};
        }
        close(fd);
    }
    SetInstanceError(inst, DMLERR_NO_CONV_ESTABLISHED);
    return nullptr;
}

BOOL DdeDisconnect(HCONV conv) {
    if (!conv) {
        return FALSE;
    }
    // The reply is awaited up to 3000 ms but not checked; the socket is closed and the
    // conversation freed in every case.
    std::string req(1, (char)kReqTerminate), rep;
    if (SendFrame(conv->fd, req)) {
        ReadFrame(conv->fd, rep, 3000);
    }
    close(conv->fd);
    delete conv;
    return TRUE;
}

HDDEDATA
DdeClientTransaction(const BYTE* data, DWORD len, HCONV conv, HSZ, UINT fmt, UINT type, DWORD timeout, DWORD* result) {
    // Every successful execute returns this same address, and DdeFreeDataHandle has nothing to
    // release.
    static DdeDataHandle positive;
    if (result) {
        *result = 0;
    }
    // Only synchronous XTYP_EXECUTE with CF_TEXT or CF_UNICODETEXT data is handled.
    if (!conv || type != XTYP_EXECUTE || !data || (fmt != CF_UNICODETEXT && fmt != CF_TEXT) ||
        timeout == TIMEOUT_ASYNC) {
        if (conv) {
            SetInstanceError(conv->inst, DMLERR_INVALIDPARAMETER);
        }
        return nullptr;
    }
    std::string req(1, (char)kReqExecute);
    req.push_back((char)fmt);
    if (fmt == CF_UNICODETEXT) {
        const wchar_t* w = (const wchar_t*)data;
        // Trailing NULs are stripped and exactly one terminator is added. For example, L"[x]" with
        // two NULs and len 10 gives n = 3: six bytes plus two.
        size_t n = len / sizeof(wchar_t);
        while (n > 0 && w[n - 1] == 0) {
            n--;
        }
        req += utf16::ToLEBytes(w, (ptrdiff_t)n);
        req.append(2, '\0');
    } else {
        size_t n = len;
        while (n > 0 && data[n - 1] == 0) {
            n--;
        }
        req.append((const char*)data, n);
        req.push_back('\0');
    }
    std::string rep;
    // The wait is capped at 600000 ms so the cast to int stays positive.
    if (!SendFrame(conv->fd, req) || !ReadFrame(conv->fd, rep, (int)std::min<DWORD>(timeout, 600000)) ||
        rep.size() < 4 || (uint8_t)rep[0] != kRepExecute) {
        SetInstanceError(conv->inst, DMLERR_EXECACKTIMEOUT);
        return nullptr;
    }
    WORD status = (WORD)((uint8_t)rep[1] | ((uint8_t)rep[2] << 8));
    if (result) {
        *result = status;
    }
    // A flag other than 1 means the server had no live window or did not ack within its time-out.
    if (rep[3] != 1) {
        SetInstanceError(conv->inst, DMLERR_EXECACKTIMEOUT);
        return nullptr;
    }
    // The server answered but did not set DDE_FACK in its status.
    if (!(status & DDE_FACK)) {
        SetInstanceError(conv->inst, DMLERR_NOTPROCESSED);
        return nullptr;
    }
    return &positive;
}

BOOL DdeFreeDataHandle(HDDEDATA) {
    return TRUE;
}

// Returns the last error and resets it; an unknown instance gives DMLERR_DLL_USAGE.
UINT DdeGetLastError(DWORD inst) {
    std::lock_guard<std::mutex> lock(gClientMutex);
    auto it = gInstances.find(inst);
    if (it == gInstances.end()) {
        return DMLERR_DLL_USAGE;
    }
    UINT e = it->second.lastError;
    it->second.lastError = DMLERR_NO_ERROR;
    return e;
}
