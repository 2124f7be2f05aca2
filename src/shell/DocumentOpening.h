// Document windows and the documents in them: making and destroying the
// windows, choosing the window a file goes to, loading a document into a
// window (engine, display model, the remembered view), reloading it keeping
// the view, and the closing operations, which save each window's state into
// the file history first.
#pragma once

#include "engines/BaseEngine.h"
#include "shell/AppGlobals.h"

#include "win/dragdrop.h"
#include "win/window.h"

class BaseEngine;
struct WindowInfo;
struct FileState;

// The arguments of an open. Usual values (showWindow, replaceDocument,
// windowIsNew, acceptFailure, useRememberedState):
//   command line                  (true*, false, false, true, true)
//   Open dialog, history, drops   (true, false, false, true, true)
//   next/previous file of folder  (true, true, false, true, true)
//   reload with a document        (true, false, false, !autoRefresh, false)
//   reload without a document     (true, true, false, true, true)
struct OpenDocumentParams {
    const wchar_t* fileName = nullptr;  // not owned
    // In: the window to load into, or null; out: the window used.
    WindowInfo* targetWindow = nullptr;
    bool showWindow = true;
    // Load into targetWindow even when it shows a document (closed first).
    bool replaceDocument = false;
    // Set by OpenDocument when it made the window.
    bool windowIsNew = false;
    // A failed load shows the failure; when clear the old document stays.
    bool acceptFailure = true;
    // Take view and placement from the history (if RememberStatePerDocument).
    bool useRememberedState = true;
};

// Asks for passwords in a dialog owned by the window, after trying the
// settings' DefaultPasswords (last to first). Never asks in a stress test.
class HwndPasswordUI : public PasswordUI {
  public:
    explicit HwndPasswordUI(HWND owner);
    ~HwndPasswordUI() override;
    wchar_t* AskPassword(const wchar_t* fileName,
                         const unsigned char* fileDigest,
                         unsigned char* decryptionKeyOut,
                         bool* saveKey) override;

  private:
    HWND owner;
    GrowArray<wchar_t*> defaults;  // owned, tried from the end
};

// A frame, canvas and tooltip for a new window, in gDocumentWindows; null
// when a window cannot be made.
WindowInfo* NewWindowInfo();
// NewWindowInfo, shown (maximised or full screen as the settings say).
WindowInfo* NewDocumentWindow();
// Opens a file: into params.targetWindow, the empty only window or a new
// one. Null when the file is missing (with the notification "File %s not
// found" when a window was given); otherwise the window, which shows the
// failure when the load failed.
WindowInfo* OpenDocument(OpenDocumentParams& params);
// Opens the file into the frame's document window (or a new one when the
// frame is null or not a document window's).
void LoadDocumentForFrameRef(HWND frame, const wchar_t* path);
// Creates the engine and display model for params.fileName in
// params.targetWindow and restores the view; state null: looked up in the
// history when wanted. False without a document afterwards.
bool LoadDocumentIntoWindow(OpenDocumentParams& params, PasswordUI* passwordUI, FileState* state);
// Reloads the window's document keeping page, zoom, scroll and rotation;
// without a document opens filePath again (unless autoRefresh).
bool ReopenDocument(WindowInfo* win, bool autoRefresh);

// The window stays and shows the start page.
void ReleaseWindowDocument(WindowInfo* win);
// The settings' save and the desktop's recent documents for a file just
// opened in win, done once its first page is painted (or its document
// goes); HasOpenedFileNotes tells whether some wait, WriteOpenedFileNotes
// does them now.
void NoteOpenedFileAfterFirstPaint(WindowInfo* win, const wchar_t* path, bool saveSettings, bool addToRecentDocs);
bool HasOpenedFileNotes(WindowInfo* win);
void WriteOpenedFileNotes(WindowInfo* win);
inline void CloseDocumentInWindow(WindowInfo* win) {
    ReleaseWindowDocument(win);
}
// Closes the window (or only its document when it is the last window and
// quitIfLast is clear); the last window with quitIfLast or forceClose ends
// the message loop.
void CloseDocumentWindow(WindowInfo* win, bool quitIfLast, bool forceClose);
// Frees the window's state and deletes it; the caller destroys the frame.
void DestroyDocumentWindow(WindowInfo* win);
// The Exit command.
void CmdExit();
void UpdateEmptyWindowUI(WindowInfo* win);
// Opens each dropped file; finish frees the drop.
void HandleDroppedFiles(HDROP hdrop, bool finish);

// Stores the window's view into its history entry.
void UpdateFileStateFromWindow(WindowInfo* win);
// Stores the frame's state and rectangle into the settings.
void RememberWindowPlacement(WindowInfo* win);
void SaveTreeStates(WindowInfo* win, FileState* state);

// An existing file or folder; for an embedded document's path
// ("file.pdf:12:0") the file before the suffix.
bool PathExistsOnDisk(const wchar_t* path);

// Watching the documents for changes made by other programs: a changed
// file (once it has stopped changing) is reloaded keeping the view, when
// ReloadModifiedDocuments is set.
void CheckDocumentsForChanges();

// The frame title of a loaded document: "name - [Title] - VelloranPDF", the
// "[Title] " part only with a non-empty document title (blanks normalised).
// Caller frees.
wchar_t* DocumentWindowTitle(const wchar_t* filePath, const wchar_t* docTitle);

// The document a start opens first, read and parsed on a thread of its own
// while the program sets itself up. Only a PDF that needs no password is
// read ahead; anything else opens as usual.
void PreloadDocument(const wchar_t* path);
// The engine PreloadDocument made for exactly this (normalised) path, once
// its load has ended, when the file on disk is still the one it read; null
// otherwise. Taken at most once.
BaseEngine* TakePreloadedEngine(const wchar_t* path);
// Drops a read-ahead nobody took.
void DiscardPreloadedDocument();
