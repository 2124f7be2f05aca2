// Windows of ours inside a display window of another program.

#include "win/nativehost.h"
#include "win/presenter.h"
#include "win/window.h"

#include <map>
#include <mutex>
#include <vector>

namespace {

const wchar_t kHostClass[] = L"LayerNativeHost";

std::mutex gHostsLock;
std::map<HWND, uintptr_t> gHosts;

std::vector<HWND> Children(HWND hwnd) {
    std::vector<HWND> list;
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        list.push_back(c);
    }
    return list;
}

LRESULT HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_SIZE:
            // The embedded windows fill the host.
            for (HWND c : Children(hwnd)) {
                MoveWindow(c, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
            }
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_COPYDATA: {
            // Meant for the other program: passed on to its window.
            const wm::DisplayBackend* backend = wm::GetDisplayBackend();
            const COPYDATASTRUCT* cds = (const COPYDATASTRUCT*)lParam;
            uintptr_t native = wm::NativeParentOf(hwnd);
            if (!cds || !native || !backend || !backend->sendNativeData) {
                return FALSE;
            }
            return backend->sendNativeData(native, cds->dwData, cds->lpData, cds->cbData) ? TRUE : FALSE;
        }
        case WM_CLOSE:
            // The other program's window went away: what lived in it closes
            // as if its user had closed it.
            for (HWND c : Children(hwnd)) {
                SendMessageW(c, WM_CLOSE, 0, 0);
            }
            if (IsWindow(hwnd) && !GetWindow(hwnd, GW_CHILD)) {
                DestroyWindow(hwnd);
            }
            return 0;
        case WM_NCDESTROY: {
            std::lock_guard<std::mutex> guard(gHostsLock);
            gHosts.erase(hwnd);
            break;
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

HWND CreateNativeHostWindow(uintptr_t nativeId) {
    const wm::DisplayBackend* backend = wm::GetDisplayBackend();
    RECT r;
    if (!nativeId || !backend || !backend->nativeWindowRect || !backend->nativeWindowRect(nativeId, &r)) {
        return nullptr;
    }
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = HostProc;
        wc.lpszClassName = kHostClass;
        RegisterClassW(&wc);
    });
    HWND hwnd = CreateWindowExW(0, kHostClass, L"", WS_POPUP | WS_CLIPCHILDREN, r.left, r.top, r.right - r.left,
                                r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    if (!hwnd) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(gHostsLock);
        gHosts[hwnd] = nativeId;
    }
    // Shown now, so that its display window exists inside the other one.
    ShowWindow(hwnd, SW_SHOWNA);
    return hwnd;
}

uintptr_t wm::NativeParentOf(HWND topLevel) {
    std::lock_guard<std::mutex> guard(gHostsLock);
    auto it = gHosts.find(topLevel);
    return it == gHosts.end() ? 0 : it->second;
}
