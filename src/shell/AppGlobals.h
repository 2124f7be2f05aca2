// The process-wide state of the running viewer: what start-up creates and
// every part of the shell reads. Everything here belongs to the UI thread
// unless said otherwise. The settings record (gGlobalPrefs) lives in
// GlobalPrefs.h and the restriction bits (gRestrictionBits) in
// Restrictions.h; both are included here so that one include gives all of it.
#pragma once

#include "base/GrowArray.h"
#include "shell/Restrictions.h"

#include "win/gdi.h"
#include "win/module.h"
#include "win/window.h"

class RenderCache;
class FileExistenceChecker;
struct WindowInfo;

// The module instance handle, stored by InitGlobalResources.
extern HINSTANCE gInstanceHandle;
// The one render cache (and its render thread), made by CreateRenderCache.
extern RenderCache* gRenderCache;
// True once the viewer runs inside a plugin host window (kept by the PDF
// engine, whose links read it).
extern bool gRunsAsPlugin;
// "-crash-on-open": every open hands over to the crash handler.
extern bool gCrashOnOpenRequested;
// A stress test runs: no password is ever asked for.
extern bool gStressTestRunning;
// The open document windows, oldest first (WindowInfo.h, DocumentOpening.h).
// The list type of the open document windows.
using DocumentWindowList = GrowArray<WindowInfo*>;
extern DocumentWindowList gDocumentWindows;
// What the other subsystems ask of the shell: whether a stress test runs
// (no password prompts, nothing added to the recent documents) and whether
// the viewer runs as a plugin.
inline bool StressTestingFlag() {
    return gStressTestRunning;
}
inline bool PluginModeFlag() {
    return gRunsAsPlugin;
}
// The open ebook frames, oldest first; the ebook window keeps them.
extern GrowArray<HWND> gEbookFrames;
// The running file-existence checker, or null (FileHistory.h).
extern FileExistenceChecker* gHistoryFileChecker;

// Shared cursors, loaded once by InitGlobalResources.
extern HCURSOR gCursorArrow;
extern HCURSOR gCursorIBeam;
extern HCURSOR gCursorHand;
extern HCURSOR gCursorSizeAll;
extern HCURSOR gCursorSizeWE;
extern HCURSOR gCursorSizeNS;
extern HCURSOR gCursorNo;
// The program's own cursors 200 (the hand that drags a page) and 202.
extern HCURSOR gCursorDrag;
extern HCURSOR gCursorScroll;
// The system's message font, shared by every window that draws text.
extern HFONT gDefaultGuiFont;
// Bitmap 2003: the 16 x 16 mark painted on pages whose bitmap is out of date.
extern HBITMAP gBitmapReloadingCue;

// Entry points of the accessibility library; null when it is missing (every
// caller skips a null pointer).
extern void* gUiaReturnRawElementProvider;
extern void* gUiaHostProviderFromHwnd;
extern void* gUiaRaiseAutomationEvent;
extern void* gUiaRaiseStructureChangedEvent;
extern void* gUiaGetReservedNotSupportedValue;

// The window classes of the document windows.
constexpr const wchar_t* kFrameClassName = L"VELLORAN_PDF_FRAME";
constexpr const wchar_t* kCanvasClassName = L"VELLORAN_PDF_CANVAS";
constexpr const wchar_t* kPropertiesClassName = L"VELLORAN_PDF_PROPERTIES";
constexpr const wchar_t* kSidebarSplitterClassName = L"SidebarSplitter";
constexpr const wchar_t* kAppTitle = L"VelloranPDF";
