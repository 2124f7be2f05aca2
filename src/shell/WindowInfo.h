// The state of one document window: its windows, the open document's
// display model, the view and mouse state, the signing state of "Sign File",
// the selection, full screen and presentation, the print and find threads,
// the notifications, the start-page links and the forward-search marks.
// WindowInfo is the display model's callback. Every open document window is
// in gDocumentWindows (AppGlobals.h), oldest first. UI thread only.
#pragma once

#include "features/TextSelection.h"

#include "base/Geometry.h"
#include "base/GrowArray.h"
#include "engines/EngineElements.h"
#include "shell/AppGlobals.h"
#include "shell/DisplayModel.h"

#include "win/gdi.h"
#include "win/window.h"

#include <atomic>
#include <type_traits>
#include <utility>
#include <vector>

class Notifications;
class LinkNavigator;
class Synchronizer;
class OffscreenBuffer;
class DocTocItem;
class DocTosItem;
class LocalPKCS7Signer;
struct StressTestState;
struct CursorInfo;
struct UserAnnotation;
struct pdf_sign_details;
typedef struct fz_image fz_image;

// The display model's size of the virtual canvas (IntSize).
using CanvasSize = std::remove_cvref_t<decltype(std::declval<DisplayModel>().GetCanvasSize())>;

// A clickable place of the start page (a thumbnail or a recent file).
struct LinkArea {
    IntRect rect;
    wchar_t* target = nullptr;   // owned
    wchar_t* tooltip = nullptr;  // owned, or null
};

// A selected part of one page, in page coordinates.
// Mouse modes of the canvas.
enum MouseMode : int {
    MA_IDLE = 0,
    MA_DRAGGING = 1,        // the page with the left button
    MA_DRAGGING_RIGHT = 2,  // the page with the right button
    MA_MOVING_ELEMENT = 3,  // a seal preview
    MA_SELECTING = 4,       // a rectangle or text
    MA_SCROLLING = 5,       // middle-button auto-scroll
    MA_SELECTING_TEXT = 6,
    MA_PLACING_SIGNATURE = 7,
};

// Presentation states.
enum PresentationState : int {
    PM_DISABLED = 0,
    PM_ENABLED = 1,
    PM_BLACK_SCREEN = 2,
    PM_WHITE_SCREEN = 3,
};

// Sidebar modes.
enum SidebarMode : int {
    Sidebar_Hidden = 0,
    Sidebar_Bookmarks = 1,
    Sidebar_Favorites = 2,
    Sidebar_Signatures = 3,
};

// Notification groups (Notifications.h).
enum NotificationGroup : int {
    NG_RESPONSE_TO_ACTION = 1,
    NG_FIND_PROGRESS = 2,
    NG_PAGE_INFO_HELPER = 4,
    NG_STRESS_TEST_BENCHMARK = 5,
    NG_STRESS_TEST_SUMMARY = 6,
    // The selection's text could not be taken yet (a page still being read).
    NG_TEXT_NOT_READ = 7,
};

// The canvas timer that repaints (one-shot: the handler kills it).
constexpr UINT_PTR REPAINT_TIMER_ID = 1;

struct ForwardSearchMarks {
    std::vector<DoubleRect> rects;  // page coordinates
    int page = 0;
    int fadeStep = 0;
};

// Identity, size and time of a file: a change in any of them is a change
// of the document on disk.
struct FileStamp {
    bool valid = false;
    uint64_t dev = 0, ino = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of path now (valid false when it cannot be read).
FileStamp FileStampOf(const wchar_t* path);

struct TouchState {
    bool panStarted = false;
    IntPoint panPos;
    int panScrollOrigX = 0;
    double startArg = 0;  // distance at the last zoom gesture
};

struct WindowInfo : public DisplayModelCallback {
    explicit WindowInfo(HWND hwndFrame);
    ~WindowInfo() override;
    WindowInfo(const WindowInfo&) = delete;
    WindowInfo& operator=(const WindowInfo&) = delete;

    // --- DisplayModelCallback ---
    void NotifyPageChanged(int pageNo) override;
    void RequestRepaint() override;
    void SetScrollbars(CanvasSize canvasSize) override;
    void QueuePageRender(int pageNo) override;
    void ReleasePageCache(DisplayModel* model) override;
    bool AdoptEngine(BaseEngine* engine) override;

    // The model's other requests.
    bool OpenLinkInBrowser(const wchar_t* url);
    // Focuses the frame when forced or when the keyboard focus is in no
    // document window.
    void ActivateFrameWindow(bool force);
    // Offers to save data that a link names (the suggested name is the
    // URL's last path component).
    bool SaveEmbeddedDownload(const wchar_t* url, const unsigned char* data, size_t len);

    bool IsDocLoaded() const { return dm != nullptr; }
    bool IsAboutWindow() const { return filePath == nullptr; }
    int PageCount() const { return dm ? dm->PageCount() : 0; }

    // --- document ---
    wchar_t* filePath = nullptr;  // null on the start page; kept when a reload fails
    DisplayModel* dm = nullptr;   // owns the engine

    // --- signing state (the "Sign File" command fills it) ---
    CursorInfo* sealCursor = nullptr;
    fz_image* sealImage = nullptr;
    pdf_sign_details* signDetails = nullptr;
    LocalPKCS7Signer* signer = nullptr;

    // --- windows (not owned) ---
    HWND frameWnd = nullptr;
    HWND canvasWnd = nullptr;
    HWND menuBarWnd = nullptr;
    HWND toolbarWnd = nullptr;
    bool bannerVisible = false;
    HWND bannerWnd = nullptr;
    HWND toolbarHostWnd = nullptr;
    HWND findBoxWnd = nullptr;
    HWND pageBoxWnd = nullptr;
    HWND outlineTreeWnd = nullptr;
    HWND signatureTreeWnd = nullptr;
    HWND favoritesTreeWnd = nullptr;
    HWND sidebarTabsWnd = nullptr;
    HWND tooltipWnd = nullptr;
    // A second window that shows a copy of the canvas (signing/
    // ExtendWindow.h), mirrored after every canvas repaint and after the
    // banner and the sidebar change. Null when the window is made; nothing
    // in this program opens one: an integration that provides it sets it.
    HWND extendWnd = nullptr;
    HMENU frameMenu = nullptr;
    bool menuBarHidden = false;

    // --- sidebar ---
    int sidebarMode = Sidebar_Hidden;
    bool outlineLoaded = false;
    bool signatureTreeLoaded = false;
    GrowArray<int> outlineExpanded;
    GrowArray<int> signatureTreeExpanded;
    DocTocItem* outlineRoot = nullptr;
    DocTosItem* signatureTreeRoot = nullptr;
    GrowArray<wchar_t*> expandedFavoriteFiles;  // owned texts

    // --- tooltip ---
    bool tooltipVisible = false;

    // --- display ---
    int screenDpi = 96;
    float uiScale = 1.0f;
    OffscreenBuffer* canvasBuffer = nullptr;
    IntRect canvasBufferRect;

    // --- mouse ---
    int mouseMode = MA_IDLE;
    bool clickPending = false;
    bool signAreaDrag = false;
    IntPoint lastMousePos;
    IntPoint pressPos;
    IntPoint autoScrollStep;
    PageElement* pressedElement = nullptr;     // owned
    LinkArea* pressedStartPageLink = nullptr;  // not owned

    // --- signing modes ---
    int signType = 2;  // 1 and 2 draw a rectangle, 3 places the seal
    int signMode = 0;  // 0 normal, 1 serial, 2 page range, 3 cross-page
    int signFirstPage = 0;
    int signLastPage = 0;

    // --- selection ---
    bool selectionVisible = false;
    IntRect selectionBox;
    std::vector<SelectedPageRect> selectedPageRects;

    // --- start page ---
    std::vector<LinkArea> startPageLinks;

    // --- other state ---
    bool isFullScreen = false;
    int presentationState = PM_DISABLED;
    int sidebarModeBeforeFullScreen = Sidebar_Hidden;
    int windowStateBeforePresentation = 1;  // 1 normal, 2 maximised
    LONG_PTR windowedStyle = 0;
    IntRect windowedRect;
    float zoomBeforeFitButton = -99;
    int modeBeforeFitButton = DM_AUTOMATIC;
    int currentPage = 0;
    // The page whose label the page box was last given (0: none); unlike
    // currentPage, which the outline's reset clears, it changes only when the
    // box is written.
    int pageBoxPage = 0;
    int wheelRemainder = 0;
    UINT_PTR repaintTimerId = 0;
    // Ticks of the page-size timer spent waiting for the first page.
    int pageBoxWaits = 0;
    // The sidebar and the signatures banner were decided before the
    // document's signature fields and embedded files were read; they are
    // decided again once those are.
    bool structureUndecided = false;
    Notifications* notifications = nullptr;
    HANDLE printThreadHandle = nullptr;
    std::atomic<bool> printAbort{false};
    HANDLE findThreadHandle = nullptr;
    std::atomic<bool> findAbort{false};
    LinkNavigator* links = nullptr;
    Synchronizer* synchronizer = nullptr;
    bool forwardSearchMarksVisible = false;
    ForwardSearchMarks forwardSearchMarks;
    StressTestState* stressState = nullptr;
    TouchState touch;
    GrowArray<UserAnnotation>* annotations = nullptr;
    bool annotationsChanged = false;

    // What the document's file looked like when it was loaded, and a change
    // seen since, waiting for the file to settle before the reload.
    FileStamp loadedStamp;
    FileStamp changedStamp;
};

// Hooks for owners of state this window only carries: the signing workflow
// frees the signing state, the link navigator and stress test their
// objects, the sidebar its tree roots. Null: nothing to free.
extern void (*gFreeSigningStateHook)(WindowInfo* win);
extern void (*gDeleteLinkNavigatorHook)(LinkNavigator* links);
extern void (*gDeleteSynchronizerHook)(Synchronizer* sync);
extern void (*gDeleteStressTestHook)(StressTestState* state);
extern void (*gDeleteOutlineHook)(DocTocItem* root);
// The sidebar: selects the outline entry of the new current page, and
// collects its trees' expanded entries into outlineExpanded and
// signatureTreeExpanded before the file's history entry is stored. Null:
// no sidebar.
extern void (*gPageChangedHook)(WindowInfo* win, int pageNo);
extern void (*gCollectTreeStatesHook)(WindowInfo* win);
// Makes the window's LinkNavigator; called by the constructor when set.
extern LinkNavigator* (*gNewLinkNavigatorHook)(WindowInfo* win);

// The fixed point of the window's scale: ceil(dpi * 4 / 96) / 4.
float UiScaleForDpi(int dpi);

// Posts a repaint of the canvas to the UI thread: delay 0 repaints at once,
// otherwise repaint timer 1 starts (unless it already runs).
void ScheduleCanvasRepaint(WindowInfo* win, UINT delayMs);
// False only for image-only documents whose page area is at most
// 1,048,576 square points (those are drawn straight to the screen).
bool ShouldRenderThroughCache(WindowInfo* win, int pageNo);
// After a canvas resize: a new canvas buffer and viewport.
void ResizeCanvasBuffer(WindowInfo* win);
// The canvas size as if no scroll bars were shown.
CanvasSize GetFullCanvasSize(WindowInfo* win);
// Scrolls the view; nothing while the mouse holds a page element.
void ScrollDocumentBy(WindowInfo* win, int dx, int dy);
// Shows a tooltip for rect on the canvas (empty text hides it).
void ShowTooltip(WindowInfo* win, IntRect rect, const wchar_t* text, bool multiline);
void HideTooltip(WindowInfo* win);

// The window whose frame is hwnd or whose frame, canvas, toolbar host,
// toolbar or sidebar tabs are hwnd's parent.
WindowInfo* WindowInfoForHwnd(HWND hwnd);
// The first window showing the file (exact comparison of normalised paths).
WindowInfo* WindowInfoForFile(const wchar_t* path);
// The first window whose synchronizer knows the source file.
WindowInfo* WindowInfoForSyncFile(const wchar_t* sourcePath);
// Whether the window is still open (in gDocumentWindows).
bool WindowInfoStillValid(const WindowInfo* win);
// The document's engine is a CHM engine (no opening path makes one).
bool IsChm(const WindowInfo* win);
