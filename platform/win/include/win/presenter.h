// The hooks through which a display backend (the X11 presenter) joins the
// window manager: per top-level window a wm::Presenter (win/window.h), and
// for the whole process the services below — the clipboard shared with other
// programs, standard cursors, and file drops. A backend reports the screens
// and work areas it finds through wm::SetMonitors (win/metrics.h).
//
// Nothing here is needed headless: without a backend every call of the layer
// behaves as it always does (process-local clipboard, configured screens).
#pragma once

#include "win/types.h"
#include "win/window.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace wm {

// Clipboard formats a backend may carry between programs.
struct ClipboardBackend {
    // The program put new content on the clipboard (CloseClipboard after a
    // change): the backend claims the shared clipboard. Called on the
    // program's thread without the window manager's lock.
    void (*claim)();
    // The formats the shared clipboard offers when another program owns it
    // (CF_UNICODETEXT, CF_DIB ...); false when this process owns it.
    bool (*foreignFormats)(std::vector<UINT>* formats);
    // The text another program holds; false when it has none or does not
    // answer in time.
    bool (*foreignText)(std::wstring* text);
    // The image another program holds, as a new RGB24 cairo image; false
    // when it has none or does not answer in time.
    bool (*foreignImage)(cairo_surface_t** image);
};

// Fills a backend's hooks; each may be null.
struct DisplayBackend {
    ClipboardBackend clipboard;
    // Where the display window of another program with this id is on the
    // screen; false when there is none (see win/nativehost.h).
    bool (*nativeWindowRect)(uintptr_t id, RECT* onScreen);
    // Hands bytes with a tag to the display window of another program (what
    // WM_COPYDATA sent to the window standing for it carries); false when
    // they could not be delivered.
    bool (*sendNativeData)(uintptr_t id, uintptr_t tag, const void* data, uint32_t size);
};

// Installs (or, with null, removes) the process's display backend.
void SetDisplayBackend(const DisplayBackend* backend);
const DisplayBackend* GetDisplayBackend();

// The clipboard as the process holds it, for the backend answering other
// programs: the text in CF_UNICODETEXT; false when there is none.
bool ClipboardTextForExport(std::wstring* text);
// The CF_BITMAP content as a new RGB24 cairo image the caller destroys;
// false when there is none.
bool ClipboardImageForExport(cairo_surface_t** image);
// Another program took the shared clipboard: what this process had put there
// is no longer current.
void ClipboardOwnershipLost();

// The backing image of a top-level window (window coordinates, ARGB32), with
// a new reference the caller releases; null for anything else.
cairo_surface_t* BackingImage(HWND topLevel);

// What the display shows of a top-level window, in window coordinates: its
// client area and the menu bar above it (the rectangle Presenter::Move
// gives); false for anything else.
bool ShownArea(HWND topLevel, RECT* inWindow);

// Runs fn on the thread of the window, the next time that thread looks at
// its queue (as a sent message would be handled), without waiting for it:
// a backend's event thread changes windows this way and never blocks on the
// program. False when the window is gone.
bool CallOnWindowThread(HWND hwnd, std::function<void()> fn);

// The window that takes a person's input for a top-level window: the
// window itself while it is enabled; while a modal dialog has disabled it,
// that dialog (the topmost shown, enabled window it owns, at any depth);
// null when there is none.
HWND InputWindowFor(HWND topLevel);
// The display gave a top-level window the focus, or a person clicked a
// disabled one: the window that takes its input (InputWindowFor) becomes
// the active window and, when that is another window, comes to the front.
// Called on the window's thread.
void ActivateFromDisplay(HWND topLevel);

// The id of a standard cursor (IDC_ARROW ...) when the handle is one, else 0.
UINT_PTR StandardCursorId(HCURSOR cursor);

// Cursors that are images (from the program's resources or made at run
// time) come from the GDI layer that makes them: its provider gives a new
// ARGB32 image of the cursor and its hot spot; false for a handle it does
// not know (such a cursor shows as the arrow).
using CursorImageProvider = bool (*)(HCURSOR cursor, cairo_surface_t** image, POINT* hotSpot);
CursorImageProvider GetCursorImageProvider();

// Files dropped on a window by another program: WM_DROPFILES with an HDROP
// is posted to the window (client point `at`) when it accepts files
// (DragAcceptFiles); false otherwise.
bool DropFiles(HWND hwnd, POINT at, const std::vector<std::wstring>& paths);
// Whether a window or one of its parents accepts dropped files; the window
// that does (null: none).
HWND DropTargetOf(HWND hwnd);

}  // namespace wm
