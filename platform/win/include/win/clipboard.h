// The clipboard: one per process headless; with a display backend
// (win/presenter.h) the clipboard shared with the other programs of the
// desktop. Formats are the standard numbers; the clipboard owns every handle
// set on it (global memory blocks, bitmaps) and frees it when emptied.
#pragma once

#include "win/heap.h"
#include "win/types.h"
#include "win/window.h"

#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_DIB 8
#define CF_UNICODETEXT 13
#define CF_HDROP 15
#define CF_DIBV5 17

#ifndef ERROR_CLIPBOARD_NOT_OPEN
#define ERROR_CLIPBOARD_NOT_OPEN 1418L
#endif

// One thread at a time has the clipboard open; opening it again on that
// thread succeeds, from another thread fails with ERROR_ACCESS_DENIED.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Frees everything on the clipboard; the window that opened it becomes the
// owner. Needs the clipboard open.
BOOL EmptyClipboard();
// Replaces the format's data; the handle then belongs to the clipboard
// (CF_BITMAP: a bitmap, freed with DeleteObject; other formats: a global
// memory block). Needs the clipboard open. Returns the handle, null on failure.
HANDLE SetClipboardData(UINT format, HANDLE data);
// The clipboard's handle for the format (still owned by the clipboard).
// Needs the clipboard open.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
