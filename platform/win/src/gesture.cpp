// Touch gestures: the handles WM_GESTURE carries, the functions that read
// and free them, and the translation of touchpad pinches and swipes into
// the gesture messages.
#include <cmath>
#include <map>
#include <mutex>

#include "win/kernel.h"
#include "win/gesture.h"
#include "win/presenter.h"

namespace {

// Guards the handle table and the handle counter. Every function that reads or changes
// gGestureInfos takes this lock first.
std::mutex gGestureLock;
// Maps each handle value to the record it stands for. An entry lives from OpenGestureInfo until
// CloseGestureInfoHandle or until SendGesture erases it after its send.
std::map<uintptr_t, GESTUREINFO> gGestureInfos;
// Starts at 1, so no handle is ever null. Values only grow and are never handed out twice.
uintptr_t gNextGestureHandle = 1;

// Copies the record into the table under a fresh id and returns that id cast to a handle.
HGESTUREINFO OpenGestureInfo(const GESTUREINFO& info) {
    std::lock_guard<std::mutex> guard(gGestureLock);
    uintptr_t id = gNextGestureHandle++;
    gGestureInfos[id] = info;
    return reinterpret_cast<HGESTUREINFO>(id);
}

int16_t ClampToShort(double v) {
    // NaN fails v == v, so it becomes 0.
    if (!(v == v)) {
        return 0;
    }
    v = std::lround(v);
    // Clamps the rounded value to the int16_t range, so -40000.4 gives -32768 and 32767.6 gives
    // 32767.
    return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

}  // namespace

BOOL GetGestureInfo(HGESTUREINFO handle, GESTUREINFO* info) {
    std::lock_guard<std::mutex> guard(gGestureLock);
    auto it = gGestureInfos.find(reinterpret_cast<uintptr_t>(handle));
    // An unknown handle is reported before the buffer is checked, so it fails the same way even
    // when info is null.
    if (it == gGestureInfos.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!info || info->cbSize < sizeof(GESTUREINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Keeps the caller's cbSize rather than the stored one. A caller whose buffer is larger still
    // reads back its own size, and only sizeof(GESTUREINFO) bytes are written.
    UINT size = info->cbSize;
    *info = it->second;
    info->cbSize = size;
    return TRUE;
}

BOOL CloseGestureInfoHandle(HGESTUREINFO handle) {
    std::lock_guard<std::mutex> guard(gGestureLock);
    // erase returns the number of entries removed. A result of 0 means the handle was never opened
    // or has already been closed.
    if (gGestureInfos.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL SetGestureConfig(HWND hwnd, DWORD /*reserved*/, UINT count, GESTURECONFIG* configs, UINT size) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Checks only the arguments: a non-null array whenever count is nonzero, and size equal to
    // sizeof(GESTURECONFIG).
    if ((count && !configs) || size != sizeof(GESTURECONFIG)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

namespace wm {

// Turns one touchpad event into zero or more records and keeps active_, kind_, instance_,
// sequence_ and the pan position between calls. A begin opens a gesture, each update adds one zoom
// or pan record, and an end adds a final one flagged GF_END followed by GID_END.
std::vector<GESTUREINFO> GestureTranslator::Translate(const TouchpadGesture& ev) {
    std::vector<GESTUREINFO> out;
    auto make = [&](DWORD id, DWORD flags, double x, double y, ULONGLONG args) {
        GESTUREINFO gi{};
        gi.cbSize = sizeof(gi);
        gi.dwFlags = flags;
        gi.dwID = id;
        gi.ptsLocation.x = ClampToShort(x);
        gi.ptsLocation.y = ClampToShort(y);
        gi.dwInstanceID = instance_;
        // Increases for every record, across gestures, so records keep their order.
        gi.dwSequenceID = ++sequence_;
        gi.ullArguments = args;
        out.push_back(gi);
    };
    // A pinch scale becomes a distance: kNominalSpread times the scale, kept within 1 to 1e9 and
    // rounded. A scale of 2 gives twice kNominalSpread. NaN fails d >= 1 and becomes 1.
    auto spread = [](double scale) -> ULONGLONG {
        double d = kNominalSpread * scale;
        if (!(d >= 1)) {
            d = 1;  // a degenerate or broken scale never reaches zero
        }
        if (d > 1e9) {
            d = 1e9;
        }
        return (ULONGLONG)std::llround(d);
    };
    if (ev.phase == TouchpadGesture::kBegin) {
        // A swipe with fewer than two fingers starts nothing. It also drops any open gesture
        // without sending GID_END.
        if (ev.kind == TouchpadGesture::kSwipe && ev.fingers < 2) {
            active_ = false;
            return out;
        }
        if (active_) {
            // A new gesture while one is open: the open one ends first.
            make(GID_END, GF_END, ev.x, ev.y, 0);
        }
        active_ = true;
        kind_ = ev.kind;
        // All records of one gesture share this instance id.
        instance_++;
        make(GID_BEGIN, GF_BEGIN, ev.x, ev.y, 0);
        if (ev.kind == TouchpadGesture::kPinch) {
            make(GID_ZOOM, GF_BEGIN, ev.x, ev.y, spread(1));
        } else {
            // The pan position starts at the begin point; later deltas add to it.
            panX_ = ev.x;
            panY_ = ev.y;
            make(GID_PAN, GF_BEGIN, panX_, panY_, 0);
        }
        return out;
    }
    // Updates or ends that arrive with no open gesture, or that are of a different kind, are
    // dropped.
    if (!active_ || ev.kind != kind_) {
        return out;
    }
    DWORD flags = ev.phase == TouchpadGesture::kEnd ? GF_END : 0;
    if (kind_ == TouchpadGesture::kPinch) {
        make(GID_ZOOM, flags, ev.x, ev.y, spread(ev.scale));
    } else {
        // Non-finite deltas leave the position unchanged, but the pan record is still sent.
        if (std::isfinite(ev.dx) && std::isfinite(ev.dy)) {
            panX_ += ev.dx;
            panY_ += ev.dy;
        }
        make(GID_PAN, flags, panX_, panY_, 0);
    }
    // Clearing active_ makes later updates be ignored until the next begin.
    if (ev.phase == TouchpadGesture::kEnd) {
        make(GID_END, GF_END, ev.x, ev.y, 0);
        active_ = false;
    }
    return out;
}

LRESULT SendGesture(HWND hwnd, const GESTUREINFO& info) {
    GESTUREINFO gi = info;
    gi.hwndTarget = hwnd;
    HGESTUREINFO handle = OpenGestureInfo(gi);
    // The receiver reads the record through GetGestureInfo with this handle while the send is in
    // progress.
    LRESULT r = SendMessageW(hwnd, WM_GESTURE, gi.dwID, reinterpret_cast<LPARAM>(handle));
    // Erasing after SendMessageW returns limits a handle to the handler's lifetime. The erase does
    // nothing if the handler already closed the handle.
    std::lock_guard<std::mutex> guard(gGestureLock);
    gGestureInfos.erase(reinterpret_cast<uintptr_t>(handle));
    return r;
}

bool DeliverGestures(HWND hwnd, const std::vector<GESTUREINFO>& infos) {
    // With nothing to send, the result only tells whether the window still exists.
    if (infos.empty()) {
        return IsWindow(hwnd) != FALSE;
    }
    // infos is captured by value, so the lambda does not depend on the caller's vector.
    return CallOnWindowThread(hwnd, [hwnd, infos] {
        for (const GESTUREINFO& gi : infos) {
            // A handler may destroy the window partway through a batch; any records that remain
            // are then dropped.
            if (!IsWindow(hwnd)) {
                return;
            }
            SendGesture(hwnd, gi);
        }
    });
}

}  // namespace wm
