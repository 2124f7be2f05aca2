/*
 * Defines the shell's process-wide globals. Each starts out null, false or default-constructed,
 * and start-up code fills it in later, so any code that runs earlier sees only those initial
 * values.
 */
#include "shell/AppGlobals.h"

HINSTANCE gInstanceHandle = nullptr;
RenderCache* gRenderCache = nullptr;
bool gCrashOnOpenRequested = false;
bool gStressTestRunning = false;
DocumentWindowList gDocumentWindows;
GrowArray<HWND> gEbookFrames;
FileExistenceChecker* gHistoryFileChecker = nullptr;

// InitGlobalResources loads these cursors. When the program's own cursors 200 or 202 fail to load,
// the nearest system shapes stand in.
HCURSOR gCursorArrow = nullptr;
HCURSOR gCursorIBeam = nullptr;
HCURSOR gCursorHand = nullptr;
HCURSOR gCursorSizeAll = nullptr;
HCURSOR gCursorSizeWE = nullptr;
HCURSOR gCursorSizeNS = nullptr;
HCURSOR gCursorNo = nullptr;
HCURSOR gCursorDrag = nullptr;
HCURSOR gCursorScroll = nullptr;
HFONT gDefaultGuiFont = nullptr;
HBITMAP gBitmapReloadingCue = nullptr;

// InitUIAutomationEntryPoints fills these once. A pointer stays null when uiautomationcore.dll or
// that export is not found.
void* gUiaReturnRawElementProvider = nullptr;
void* gUiaHostProviderFromHwnd = nullptr;
void* gUiaRaiseAutomationEvent = nullptr;
void* gUiaRaiseStructureChangedEvent = nullptr;
void* gUiaGetReservedNotSupportedValue = nullptr;
