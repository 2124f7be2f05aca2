// Dropped files: the HDROP objects WM_DROPFILES carries.
#include "win/dragdrop.h"

#include "win/presenter.h"
#include "window_internal.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

// Carries dropped files to a window as WM_DROPFILES. DropFiles copies the paths into a heap
// DropFilesData, notes whether the point lies in the target's client rectangle, registers the
// pointer in the live set and posts it as the WPARAM, so an HDROP is that pointer. DragQueryFileW
// reads only registered drops, and DragFinish unregisters and deletes each one once.
// DragAcceptFiles sets or clears WS_EX_ACCEPTFILES. DropFiles requires that style on the target,
// and DropTargetOf looks for it from a window up through its parents, stopping at a top-level
// window or the desktop.
struct DropFilesData {
    std::vector<std::wstring> paths;
    POINT point;
    bool inClient;
};

namespace {

// Live drops, so that a stale or foreign handle is refused, not read.
std::mutex gDropsLock;
std::set<DropFilesData*>& Drops() {
    static auto* s = new std::set<DropFilesData*>();
    return *s;
}

bool Live(HDROP drop) {
    std::lock_guard<std::mutex> guard(gDropsLock);
    return drop && Drops().count(drop);
}

}  // namespace

using namespace wm::detail;

void DragAcceptFiles(HWND hwnd, BOOL accept) {
    Guard lock(Mutex());
    if (Window* w = FindLive(hwnd)) {
        if (accept) {
            w->exStyle |= WS_EX_ACCEPTFILES;
        } else {
            w->exStyle &= ~WS_EX_ACCEPTFILES;
        }
    }
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size) {
    if (!Live(drop)) {
        return 0;
    }
    if (index == 0xFFFFFFFF) {
        return (UINT)drop->paths.size();
    }
    if (index >= drop->paths.size()) {
        return 0;
    }
    const std::wstring& path = drop->paths[index];
    if (buffer && size > 0) {
        // Truncates to leave room for the terminator: a 10-character path with size 5 copies 4
        // characters and returns 4.
        size_t n = std::min<size_t>(path.size(), size - 1);
        memcpy(buffer, path.c_str(), n * sizeof(wchar_t));
        buffer[n] = L'\0';
        return (UINT)n;
    }
    // With no buffer, or size 0, returns the full length and writes nothing.
    return (UINT)path.size();
}

void DragFinish(HDROP drop) {
    {
        std::lock_guard<std::mutex> guard(gDropsLock);
        // A second DragFinish, or an unknown handle, finds nothing to erase and returns without
        // deleting.
        if (!drop || !Drops().erase(drop)) {
            return;
        }
    }
    delete drop;
}

HWND wm::DropTargetOf(HWND hwnd) {
    Guard lock(Mutex());
    for (Window* w = FindLive(hwnd); w && !w->isDesktop; w = FindLive(w->parent)) {
        if (w->exStyle & WS_EX_ACCEPTFILES) {
            return w->hwnd;
        }
        if (IsTopLevel(w)) {
            break;
        }
    }
    return nullptr;
}

bool wm::DropFiles(HWND hwnd, POINT at, const std::vector<std::wstring>& paths) {
    if (paths.empty()) {
        return false;
    }
    auto* drop = new DropFilesData{paths, at, false};
    {
        Guard lock(Mutex());
        Window* w = FindLive(hwnd);
        if (!w || !(w->exStyle & WS_EX_ACCEPTFILES)) {
            delete drop;
            return false;
        }
        RECT client = ClientSize(w);
        drop->inClient = PtInRect(&client, at) != FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(gDropsLock);
        Drops().insert(drop);
    }
    if (!PostMessageW(hwnd, WM_DROPFILES, (WPARAM)drop, 0)) {
        DragFinish(drop);
        return false;
    }
    return true;
}
