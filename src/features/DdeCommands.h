// The command protocol other programs (TeX editors, scripts, a second start
// with -reuse-instance) use to control an open viewer over DDE: service
// "CORVINA", topic "control", execute texts of bracketed commands.
#pragma once

#include "win/dde.h"

#include <string>

// What the commands need of the viewer's windows. The shell implements it;
// a window is the shell's document window, passed through as a pointer.
class DdeHost {
  public:
    virtual ~DdeHost() = default;
    // The document window whose loaded file is `path`, or null.
    virtual void* WindowForFile(const wchar_t* path) = 0;
    // The first window whose synchroniser resolves the TeX source, or null.
    virtual void* WindowForSyncFile(const wchar_t* sourcePath) = 0;
    // Opens the file in a new shown window (no target window); null on failure.
    virtual void* OpenDocument(const wchar_t* path) = 0;
    virtual bool HasDocument(void* win) = 0;
    virtual const wchar_t* FilePath(void* win) = 0;
    // Loads the window's file again.
    virtual void ReopenDocument(void* win, bool autoRefresh) = 0;
    // Restores a minimised frame and gives it the focus.
    virtual void ShowWindow(void* win) = 0;
    virtual void GoToNamedDest(void* win, const wchar_t* name) = 0;
    virtual int PageCount(void* win) = 0;
    // Jumps to the page's top, with a navigation-history point.
    virtual void GoToPage(void* win, int pageNo) = 0;
    // The display mode of a name (0 when unknown).
    virtual int ParseDisplayMode(const wchar_t* name) = 0;
    // Sets the display mode and refreshes the toolbar's layout buttons.
    virtual void SetDisplayMode(void* win, int mode) = 0;
    // An absolute zoom (special values included), keeping the selection.
    virtual void SetZoom(void* win, float zoom) = 0;
    // Puts the point (x, y) of the current page at the view's top-left;
    // either value may be -1.
    virtual void SetScroll(void* win, int x, int y) = 0;
    virtual bool HasSynchronizer(void* win) = 0;
    // Asks the synchroniser and shows the result (marks or a notification).
    virtual void ForwardSearch(void* win, const wchar_t* sourcePath, unsigned line, unsigned col) = 0;
};

constexpr wchar_t kDdeServerName[] = L"CORVINA";
constexpr wchar_t kDdeTopicControl[] = L"control";
constexpr WORD kDdeAckPositive = 0x8000;

// Each handler looks at the command at `cmd`: null when none of its forms
// matches there, else the text after the command (whether or not it could
// be carried out). Carrying it out sets 0x8000 in `ack`.
const wchar_t* HandleDdeForwardSearch(DdeHost& host, const wchar_t* cmd, WORD& ack);
const wchar_t* HandleDdeOpen(DdeHost& host, const wchar_t* cmd, WORD& ack);
const wchar_t* HandleDdeGotoNamedDest(DdeHost& host, const wchar_t* cmd, WORD& ack);
const wchar_t* HandleDdeGotoPage(DdeHost& host, const wchar_t* cmd, WORD& ack);
const wchar_t* HandleDdeSetView(DdeHost& host, const wchar_t* cmd, WORD& ack);

// A name as commands carry it: in double quotes, each quote inside doubled,
// so that the server reads it back as one argument whatever it holds
// (quotes, brackets, commas, line breaks).
std::wstring DdeQuoted(const wchar_t* name);

// Runs a whole execute text; the acknowledgement status.
WORD RunDdeCommands(DdeHost& host, const wchar_t* text);

// The frame's WM_DDE_INITIATE: answers for "CORVINA" / "control".
LRESULT HandleDdeInitiate(HWND frame, HWND client, WPARAM wParam, LPARAM lParam);
// The frame's WM_DDE_EXECUTE: runs the text and posts the acknowledgement.
LRESULT HandleDdeExecute(DdeHost& host, HWND frame, HWND client, LPARAM lParam);
// The frame's WM_DDE_TERMINATE: posts the termination back.
LRESULT HandleDdeTerminate(HWND frame, HWND client);
