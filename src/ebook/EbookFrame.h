// The ebook frame: the top-level window of one open book (class
// "CORVINA_MOBI_FRAME") with its controls and controller, the list of open
// frames, its keys, commands, full screen, menus and closing, and the cover
// thumbnail for the file history.
//
// The shell sits above this library, so what the frame needs of it (the file
// history, document windows, dialogs, commands shared with document windows)
// comes through gEbookShell, which the shell fills once at start-up. Every
// member may be null: the frame then does the least that keeps it working
// (tests and tools run without a shell).
#pragma once

#include "ebook/EbookController.h"
#include "win/dragdrop.h"
#include "win/gdi.h"
#include "win/menu.h"
#include "win/window.h"

struct EbookFrame {
    HWND hwnd = nullptr;
    HMENU menu = nullptr;
    bool menuBarHidden = false;
    EbookWindowControls* ctrls = nullptr;
    mui::HwndWrapper* mainWnd = nullptr;
    EbookController* controller = nullptr;
    bool fullScreen = false;
    RECT nonFullScreenRect{};
    LONG nonFullScreenStyle = 0;
    bool panning = false;
    short panX = 0;
    short panY = 0;
    ULONGLONG zoomArgument = 0;
};

struct EbookShellServices {
    // The file history.
    FileState* (*findFileState)(const wchar_t* path) = nullptr;
    FileState* (*markFileLoaded)(const wchar_t* path) = nullptr;
    bool (*markFileInexistent)(const wchar_t* path, bool hide) = nullptr;
    void (*savePrefs)() = nullptr;
    bool (*wantsThumbnail)(FileState* fs) = nullptr;
    // Takes the bitmap (212 x 150).
    void (*setFileThumbnail)(const wchar_t* path, HBITMAP bmp, int dx, int dy) = nullptr;
    bool (*diskAccessAllowed)() = nullptr;
    bool (*pluginMode)() = nullptr;
    void (*addToRecentDocs)(const wchar_t* path) = nullptr;

    // Document windows (a WindowInfo* as void*).
    bool (*isDocumentWindow)(void* win) = nullptr;  // still open
    int (*documentWindowCount)() = nullptr;
    HWND (*documentWindowFrame)(void* win) = nullptr;
    const wchar_t* (*documentWindowFilePath)(void* win) = nullptr;
    void (*clearDocumentWindowFilePath)(void* win) = nullptr;
    bool (*documentWindowMenuBarHidden)(void* win) = nullptr;
    void (*closeDocumentWindow)(void* win, bool quitIfLast, bool force) = nullptr;
    // CloseDocumentInWindow, DestroyDocumentWindow and DestroyWindow.
    void (*destroyDocumentWindow)(void* win) = nullptr;
    // A new, shown, empty document window; false when none could be made.
    bool (*newDocumentWindow)(bool menuBarHidden) = nullptr;

    // A handle of type 16 + the engine type on the window's engine (not
    // owned), or an empty one without an engine.
    DocHandle (*docHandleForDocumentWindow)(void* win) = nullptr;

    // Window placement.
    RECT (*defaultWindowRect)() = nullptr;
    RECT (*ensureWindowRectVisible)(RECT r) = nullptr;
    RECT (*fitRectIntoWorkArea)(RECT r) = nullptr;

    // Commands shared with document windows.
    void (*cmdOpen)(EbookFrame* frame) = nullptr;
    void (*cmdExit)() = nullptr;
    void (*showProperties)(EbookFrame* frame) = nullptr;
    void (*showAbout)(HWND hwnd) = nullptr;
    void (*cmdOptions)(HWND hwnd) = nullptr;
    void (*cmdChangeLanguage)(HWND hwnd) = nullptr;
    void (*startUpdateCheck)(HWND hwnd) = nullptr;
    void (*openSettingsFile)() = nullptr;
    void (*openLinkInBrowser)(const wchar_t* url) = nullptr;
    void (*openWithViewer)(int index, const wchar_t* path) = nullptr;
    // The path of file-history entry index (null when there is none).
    const wchar_t* (*recentFilePath)(int index) = nullptr;
    void (*loadDocumentForFrame)(EbookFrame* frame, const wchar_t* path) = nullptr;
    void (*handleDroppedFiles)(HDROP drop) = nullptr;
    // The frame's menu bar (built from the shell's menu tables) and the
    // rebuilding of a pop-up as it opens (the File menu's history and
    // "Open in" entries, the View menu's radio mark).
    HMENU (*buildMenuBar)(EbookFrame* frame) = nullptr;
    void (*onMenuInitPopup)(EbookFrame* frame, HMENU popup) = nullptr;
    // Tells the user that a book could not be loaded, in the asking
    // document window (null: none is left) as a PDF that fails tells it.
    void (*showLoadError)(void* documentWindow, const wchar_t* path) = nullptr;
    void (*closePropertiesWindow)(EbookFrame* frame) = nullptr;
    // The go-to-page dialog: the current page text and the page count in,
    // the typed text out (malloc; null when cancelled).
    wchar_t* (*goToPageDialog)(HWND hwnd, const wchar_t* current, int pageCount) = nullptr;
};

extern EbookShellServices gEbookShell;
// The open frames, oldest first.
extern GrowArray<EbookFrame*> gEbookFrameList;

constexpr const wchar_t* kEbookFrameClassName = L"CORVINA_MOBI_FRAME";

// Addresses of the commands that open the product's pages.
constexpr const wchar_t* kEbookWebsiteUrl = L"https://velloranpdf.example/";
constexpr const wchar_t* kEbookManualUrl = L"https://velloranpdf.example/manual/";

bool RegisterEbookFrameClass(HINSTANCE instance);
bool IsEbookFileName(const wchar_t* path);
// Shows a loaded book (or reports a failed load); called on the UI thread.
void OpenEbookInFrame(DocHandle doc, const AnyWindowRef* win);
DocHandle GetDocHandleForWindow(const AnyWindowRef& win);
EbookFrame* EbookFrameForHwnd(HWND hwnd);
EbookFrame* EbookFrameForController(EbookController* c);
// Nothing in plugin mode unless forced (false then).
bool DeleteEbookFrame(EbookFrame* frame, bool force);
void CloseEbookWindow(EbookFrame* frame, bool quitIfLast, bool force);
void RebuildEbookFrameMenus();
// Every frame takes the settings' background colour and is repainted.
void UpdateEbookBackgroundColors();
// Lays every open book out again, after the default font changed.
void ReformatEbookFrames();
HMENU BuildEbookMenuBar(EbookFrame* frame);
void ToggleEbookMenuBar(EbookFrame* frame, bool showTemporarily);
void ToggleEbookFullScreen(EbookFrame* frame);
// Stores the reading position, single page or facing and the window
// placement in the book's file-history entry (nothing when it has none).
void SaveEbookWindowDisplayState(EbookFrame* frame);
// The 212 x 150 thumbnail of a book: its cover image when it has one, else
// its first page. Null when neither can be drawn.
HBITMAP MakeEbookThumbnail(const DocHandle& doc);
// Gives the book's file-history entry its thumbnail when the history wants
// one (nothing without a shell). Called on the UI thread once the book's
// first layout is done.
void SetEbookThumbnailWhenWanted(const DocHandle& doc);
