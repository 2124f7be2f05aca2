// Touch gestures. A touchpad's pinches and multi-finger swipes reach the
// window under the pointer as WM_GESTURE: wParam is the gesture id, lParam a
// handle that GetGestureInfo reads and CloseGestureInfoHandle frees (a
// handle the window procedure leaves open is freed once the message has
// been handled). Programs find these functions in user32.dll with
// GetProcAddress.
#pragma once

#include "win/input.h"

#include <vector>

#define GID_BEGIN 1
#define GID_END 2
#define GID_ZOOM 3
#define GID_PAN 4
#define GID_ROTATE 5
#define GID_TWOFINGERTAP 6
#define GID_PRESSANDTAP 7

#define GF_BEGIN 0x00000001
#define GF_INERTIA 0x00000002
#define GF_END 0x00000004

BOOL GetGestureInfo(HGESTUREINFO handle, GESTUREINFO* info);
BOOL CloseGestureInfoHandle(HGESTUREINFO handle);
// Records which gestures the window wants; every window gets the zoom and
// pan gestures whatever it asks.
BOOL SetGestureConfig(HWND hwnd, DWORD reserved, UINT count, GESTURECONFIG* configs, UINT size);

namespace wm {

// One touchpad gesture event as the display server reports it.
struct TouchpadGesture {
    enum Kind { kPinch, kSwipe } kind = kPinch;
    enum Phase { kBegin, kUpdate, kEnd } phase = kBegin;
    bool cancelled = false;  // an end that the server reports as cancelled
    int fingers = 0;
    double x = 0, y = 0;     // pointer position in screen coordinates
    double scale = 1;        // pinch: finger spread relative to its start
    double dx = 0, dy = 0;   // swipe: movement since the previous event
};

// Turns a stream of touchpad gesture events into the WM_GESTURE sequence a
// touch screen produces: GID_BEGIN, then GID_ZOOM (the distance between the
// fingers in ullArguments, kNominalSpread at the start and scaled with the
// pinch) or GID_PAN (the fingers' point, moving by the swipe's deltas),
// the last one flagged GF_END, then GID_END. Swipes with fewer than two
// fingers and events outside a gesture produce nothing. Pure: no window is
// touched, hwndTarget stays null.
class GestureTranslator {
  public:
    static constexpr double kNominalSpread = 200;
    std::vector<GESTUREINFO> Translate(const TouchpadGesture& ev);

  private:
    bool active_ = false;
    TouchpadGesture::Kind kind_ = TouchpadGesture::kPinch;
    double panX_ = 0, panY_ = 0;
    DWORD instance_ = 0;
    DWORD sequence_ = 0;
};

// Sends one WM_GESTURE for info to hwnd from the calling thread (the
// window's), with a handle that is freed afterwards if the window procedure
// left it open; returns what the procedure returned.
LRESULT SendGesture(HWND hwnd, const GESTUREINFO& info);

// Sends each GESTUREINFO to hwnd as WM_GESTURE on its thread (hwndTarget
// set to hwnd). Returns false when the window is gone.
bool DeliverGestures(HWND hwnd, const std::vector<GESTUREINFO>& infos);

}  // namespace wm
