// The file history (the settings' FileStates, most recently opened first):
// keeping its order, the frequency order of the start page, the start-page
// thumbnails (212 x 150 pixels of the top of page 1, rendered by the render
// cache) and the background thread that marks entries whose files are gone.
//
// Paths compare exactly: two names that differ only in letter case are two
// files here.
#pragma once

#include "base/GrowArray.h"
#include "base/ThreadUtil.h"
#include "base/UITask.h"
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"
#include "shell/RenderCache.h"

#include "win/window.h"

struct WindowInfo;
struct PageBitmap;
class BaseEngine;
class ChmEngine;

constexpr int kThumbnailDx = 212;
constexpr int kThumbnailDy = 150;
// How many entries of the frequency order get thumbnails and are checked.
constexpr int kFileHistoryShown = 20;
// Where a file that failed to open goes in the history.
constexpr int kFailedFilePosition = 9;

namespace RecentFiles {
// The history entry of path (exact comparison), or null; *index gets its
// position when given.
FileState* Find(const wchar_t* path, int* index = nullptr);
// Moves path's entry (made with the defaults when new) to the front, clears
// IsMissing and counts the open.
FileState* NoteFileOpened(const wchar_t* path);
// A file that failed to open: without hide it moves down to position 9 when
// it was above it, with hide to the end; its count is quartered and its
// thumbnail dropped. False when path is not in the history.
bool MarkFileMissing(const wchar_t* path, bool hide);
// The entries to show, not missing or pinned: pinned first (by base name,
// natural order), then by open count, then by history position.
void GetFrequencyOrder(GrowArray<FileState*>& out);
// Moves the entry of oldPath to newPath (when the file was found elsewhere).
bool Rename(const wchar_t* oldPath, const wchar_t* newPath);
}  // namespace RecentFiles

// A history record with the schema's defaults for path (caller frees it
// with FreeFileState).
FileState* NewFileState(const wchar_t* path);
FileState* HistoryEntryAt(int index);
// Empties the history (entries with favorites are dropped unfreed: the
// favorites lists may still point at them).
void ClearHistory();

// Replaces the thumbnail of path's entry by bmp (taken) and stores it on
// disk unless `written` says that is done; a bitmap without pixels, or a
// path not in the history, frees bmp.
void SetFileThumbnail(const wchar_t* path, PageBitmap* bmp, bool written = false);
bool WantsThumbnail(FileState* state);
// Renders the start-page thumbnail of the window's document when wanted.
void QueueStartPageThumbnail(FileState* state, WindowInfo* win);
// The part of page 1 a thumbnail shows and the zoom that makes it 212 pixels
// wide; false for an empty page.
bool ThumbnailPageRect(BaseEngine* engine, float* zoom, DoubleRect* pageRect);
// Frees a history entry's thumbnail (installed as gDeleteThumbnail).
void DeleteThumbnailBitmap(PageBitmap* bmp);

// Receives a rendered thumbnail on the render thread and hands it to the UI
// thread, which stores it in the history.
class ThumbnailRenderingTask : public UITask, public RenderingCallback {
  public:
    explicit ThumbnailRenderingTask(const wchar_t* filePath);
    ~ThumbnailRenderingTask() override;
    void OnRendered(PageBitmap* bmp) override;
    void Perform() override;

  private:
    wchar_t* filePath;
    PageBitmap* bmp = nullptr;
    bool written = false;  // the PNG is on disk
};

// The start-page thumbnail of a CHM document (engine kind 8, which no
// document opening makes): page 1 shown by a second engine in a hidden
// "BrowserCapture" window of 424 x 300 pixels plus the scroll bars, captured
// on the UI thread once the browser's own messages have run, scaled to
// 212 x 150 and stored with SetFileThumbnail.
class ChmThumbnailTask : public UITask {
  public:
    explicit ChmThumbnailTask(const wchar_t* filePath);
    // Destroys the window and the second engine.
    ~ChmThumbnailTask() override;
    // Opens the second engine and shows page 1 in the hidden window; false
    // when any of it fails (the caller deletes the task then).
    bool Start();
    void Perform() override;

  private:
    wchar_t* filePath;
    ChmEngine* engine = nullptr;
    HWND hwnd = nullptr;
};

// Checks, on its own thread, whether the files of the first history entries
// still exist; the ones on fixed drives that are gone are hidden in the
// history afterwards, on the UI thread. At most one runs
// (gHistoryFileChecker).
class FileExistenceChecker : public ThreadBase, public UITask {
  public:
    FileExistenceChecker();
    ~FileExistenceChecker() override;
    void Run() override;
    void Perform() override;
    // For tests: the paths being checked (after Run: the missing ones).
    const GrowArray<wchar_t*>& Paths() const { return paths; }

  private:
    GrowArray<wchar_t*> paths;  // owned
};
