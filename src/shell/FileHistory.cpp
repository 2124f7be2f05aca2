/*
 * Maintains the recent-files history in gGlobalPrefs->fileStates, a list of FileState entries with
 * the most recently opened first, together with the thumbnails and missing-file checks built on
 * it. The RecentFiles functions find, move to the front, demote and rename entries.
 * GetFrequencyOrder puts pinned entries first, then the most-opened ones, and WantsThumbnail and
 * FileExistenceChecker both use that order. A thumbnail is made either by ChmThumbnailTask, which
 * captures a browser window, or by gRenderCache through ThumbnailRenderingTask; both end in
 * SetFileThumbnail on the UI thread, which takes ownership of the bitmap. FileExistenceChecker
 * copies paths at construction, tests them in Run on its own thread, and marks the missing ones in
 * Perform on the UI thread.
 */
#include "shell/FileHistory.h"

#include "base/FileUtil.h"
#include "base/SettingsUtil.h"
#include "base/TextOps.h"
#include "ebook/ChmEngine.h"
#include "engines/PageBitmap.h"
#include "features/ThumbnailCache.h"
#include "shell/DocumentOpening.h"
#include "shell/WindowInfo.h"

#include "win/gdi.h"
#include "win/metrics.h"
#include "win/sync.h"
#include "win/window.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The list is created on first use, so callers get null only when there are no preferences at all.
GrowArray<void*>* History() {
    if (!gGlobalPrefs) {
        return nullptr;
    }
    if (!gGlobalPrefs->fileStates) {
        gGlobalPrefs->fileStates = new GrowArray<void*>();
    }
    return gGlobalPrefs->fileStates;
}

}  // namespace

FileState* NewFileState(const wchar_t* path) {
    // A copy of the descriptor, widened to kFileStateAllFields, is read from no text. A failed
    // read gives null.
    SettingsStructDesc all = gFileStateInfo;
    all.fieldCount = kFileStateAllFields;
    auto* ds = (FileState*)ReadStructFromText(nullptr, &all);
    if (!ds) {
        return nullptr;
    }
    ds->filePath = text::DupW(path);
    return ds;
}

namespace {

// The drive of a path that may no longer exist is the drive of its nearest
// folder that does (the drive query needs an existing path).
bool OnFixedDrive(const wchar_t* path) {
    wchar_t* dir = text::DupW(path);
    // The loop climbs through parent folders until one exists; "/mnt/usb/a/b.pdf" with
    // "/mnt/usb/a" gone stops at "/mnt/usb". If PathGetDir gives null or the same path again, the
    // top was reached and the result is false.
    while (dir && !PathExistsOnDisk(dir)) {
        wchar_t* parent = PathGetDir(dir);
        if (!parent || text::EqualW(parent, dir)) {
            free(parent);
            free(dir);
            return false;
        }
        free(dir);
        dir = parent;
    }
    bool fixed = dir && PathIsOnFixedDrive(dir);
    free(dir);
    return fixed;
}

void FreeThumbnail(FileState* ds) {
    if (ds->thumbnail) {
        DeleteThumbnailBitmap(ds->thumbnail);
        ds->thumbnail = nullptr;
    }
}

}  // namespace

void DeleteThumbnailBitmap(PageBitmap* bmp) {
    delete bmp;
}

namespace RecentFiles {

FileState* Find(const wchar_t* path, int* index) {
    GrowArray<void*>* states = History();
    if (!states || !path) {
        return nullptr;
    }
    for (size_t i = 0; i < states->Len(); i++) {
        auto* ds = (FileState*)states->At(i);
        // Entries are matched by string comparison of the paths, not by file identity.
        if (text::EqualW(ds->filePath, path)) {
            if (index) {
                *index = (int)i;
            }
            return ds;
        }
    }
    return nullptr;
}

FileState* NoteFileOpened(const wchar_t* path) {
    GrowArray<void*>* states = History();
    if (!states || !path) {
        return nullptr;
    }
    int ix = -1;
    FileState* ds = Find(path, &ix);
    // A known entry is moved to the front and no longer counts as missing. A new entry is flagged
    // to use the default view state. In both cases the open count grows by one.
    if (ds) {
        states->RemoveAt(ix);
        ds->isMissing = false;
    } else {
        ds = NewFileState(path);
        if (!ds) {
            return nullptr;
        }
        ds->useDefaultState = true;
    }
    states->InsertAt(ds, 0);
    ds->openCount++;
    return ds;
}

bool MarkFileMissing(const wchar_t* path, bool hide) {
    int ix = -1;
    FileState* ds = Find(path, &ix);
    if (!ds) {
        return false;
    }
    GrowArray<void*>* states = History();
    int count = (int)states->Len();
    // The last entry is left where it is.
    if (ix != count - 1) {
        if (!hide) {
            // Without hiding, an entry above kFailedFilePosition moves down to it, or to the end
            // of a shorter list. An entry already further down stays put.
            if (ix < kFailedFilePosition) {
                states->RemoveAt(ix);
                int to = std::min(kFailedFilePosition, count - 1);
                states->InsertAt(ds, to);
            }
        } else {
            // A hidden entry moves to the end of the list.
            states->RemoveAt(ix);
            states->Append(ds);
        }
    }
    FreeThumbnail(ds);
    // The open count is quartered: 13 becomes 3.
    ds->openCount >>= 2;
    ds->isMissing = hide;
    return true;
}

void GetFrequencyOrder(GrowArray<FileState*>& out) {
    out.Reset();
    GrowArray<void*>* states = History();
    if (!states) {
        return;
    }
    for (size_t i = 0; i < states->Len(); i++) {
        auto* ds = (FileState*)states->At(i);
        // Each entry's history position is recorded here, for use as the final tie-break.
        ds->index = (int32_t)i;
        // Missing entries are left out unless they are pinned.
        if (!ds->isMissing || ds->isPinned) {
            out.Append(ds);
        }
    }
    // The sort is stable: pinned entries come first, ordered by base name in natural order, then
    // higher open counts, then more recent entries.
    std::stable_sort(out.begin(), out.end(), [](const FileState* a, const FileState* b) {
        if (a->isPinned != b->isPinned) {
            return a->isPinned;
        }
        if (a->isPinned) {
            const wchar_t* na = PathGetBaseName(a->filePath ? a->filePath : L"");
            const wchar_t* nb = PathGetBaseName(b->filePath ? b->filePath : L"");
            return text::CompareNaturalW(na, nb) < 0;
        }
        if (a->openCount != b->openCount) {
            return a->openCount > b->openCount;
        }
        return a->index < b->index;
    });
}

// Only the path changes; unlike MoveHistoryEntryToNewPath, nothing is merged.
bool Rename(const wchar_t* oldPath, const wchar_t* newPath) {
    FileState* ds = Find(oldPath);
    if (!ds || !newPath) {
        return false;
    }
    free(ds->filePath);
    ds->filePath = text::DupW(newPath);
    return true;
}

}  // namespace RecentFiles

FileState* HistoryEntryAt(int index) {
    GrowArray<void*>* states = History();
    if (!states || index < 0 || (size_t)index >= states->Len()) {
        return nullptr;
    }
    return (FileState*)states->At(index);
}

void ClearHistory() {
    GrowArray<void*>* states = History();
    if (!states) {
        return;
    }
    for (void* p : *states) {
        auto* ds = (FileState*)p;
        // Entries that hold favorites are not freed, though the list itself is emptied.
        if (!ds->favorites || ds->favorites->Len() == 0) {
            FreeFileState(ds);
        }
    }
    states->Reset();
}

void SetFileThumbnail(const wchar_t* path, PageBitmap* bmp, bool written) {
    FileState* ds = path ? RecentFiles::Find(path) : nullptr;
    // The function owns bmp in every case: it is deleted when there is no entry or the bitmap is
    // empty.
    if (!ds || !bmp || !bmp->hbmp || bmp->width <= 0 || bmp->height <= 0) {
        delete bmp;
        return;
    }
    FreeThumbnail(ds);
    ds->thumbnail = bmp;
    // A written value of true means the rendering thread has already stored the PNG.
    if (!written) {
        WriteThumbnailPng(ds);
    }
}

bool WantsThumbnail(FileState* state) {
    if (!state || !HasPermission(Perm_SavePreferences)) {
        return false;
    }
    GrowArray<FileState*> order;
    RecentFiles::GetFrequencyOrder(order);
    int ix = order.Find(state);
    // Only entries among the first kFileHistoryShown in frequency order qualify.
    if (ix < 0 || ix >= kFileHistoryShown) {
        return false;
    }
    return !HasFreshThumbnail(state);
}

bool ThumbnailPageRect(BaseEngine* engine, float* zoom, DoubleRect* pageRect) {
    if (!engine || engine->GetPageCount() < 1) {
        return false;
    }
    DoubleRect page = engine->GetPageMediaBox(1);
    if (page.IsEmpty()) {
        return false;
    }
    // Page 1 is converted at zoom 1.0 with no rotation, and the zoom fits the thumbnail's width. A
    // 612 × 792 page gives z = 212 / 612 ≈ 0.346. The height 150 / 0.346 ≈ 433 is less than 792,
    // so only the top 433 units are kept. The rectangle is then converted back into page
    // coordinates.
    page = engine->ConvertRect(page, 1, 1.0f, 0);
    float z = (float)(kThumbnailDx / page.dx);
    if (kThumbnailDy / z < page.dy) {
        page.dy = kThumbnailDy / z;
    }
    *pageRect = engine->ConvertRect(page, 1, 1.0f, 0, true);
    *zoom = z;
    return true;
}

void QueueStartPageThumbnail(FileState* state, WindowInfo* win) {
    if (!win || !win->dm || !WantsThumbnail(state) || !gRenderCache) {
        return;
    }
    BaseEngine* engine = win->dm->GetEngine();
    if (engine->WasPasswordProtected()) {
        char* key = engine->CopyDecryptionKey();
        // A protected document without a key gets no thumbnail, and any old thumbnail file is
        // deleted.
        if (!key) {
            // No thumbnail may show what a password protects, not even an
            // older one on disk.
            DeleteThumbnailFile(state);
            return;
        }
        free(key);
    }
    if (IsChm(win)) {
        // A CHM page is drawn by its browser, not by the render cache.
        auto* task = new ChmThumbnailTask(win->filePath);
        // A task that cannot start or cannot be posted is deleted here.
        if (!task->Start() || !PostUITask(task)) {
            delete task;
        }
        return;
    }
    float zoom;
    DoubleRect pageRect;
    if (!ThumbnailPageRect(engine, &zoom, &pageRect)) {
        return;
    }
    gRenderCache->RenderThumbnail(win->dm, zoom, pageRect, new ThumbnailRenderingTask(win->filePath));
}

// The browser draws 424 x 300 pixels of the page, which become the 212 x 150
// thumbnail.
constexpr int kChmCaptureDx = 2 * kThumbnailDx;
constexpr int kChmCaptureDy = 2 * kThumbnailDy;

ChmThumbnailTask::ChmThumbnailTask(const wchar_t* path) : filePath(text::DupW(path)) {
    name = "ChmThumbnailTask";
}

ChmThumbnailTask::~ChmThumbnailTask() {
    delete engine;
    if (hwnd) {
        DestroyWindow(hwnd);
    }
    free(filePath);
}

bool ChmThumbnailTask::Start() {
    engine = filePath ? ChmEngine::OpenFromFile(filePath) : nullptr;
    if (!engine) {
        return false;
    }
    // Room for the scroll bars, so that the page itself fills 424 x 300.
    hwnd =
        CreateWindowExW(0, L"Static", L"BrowserCapture", WS_POPUP, 0, 0, kChmCaptureDx + GetSystemMetrics(SM_CXVSCROLL),
                        kChmCaptureDy + GetSystemMetrics(SM_CYHSCROLL), nullptr, nullptr, nullptr, nullptr);
    // On failure, the engine and window are left to the destructor to free.
    if (!hwnd || !engine->AttachToWindow(hwnd)) {
        return false;
    }
    engine->ShowPage(1);
    return true;
}

void ChmThumbnailTask::Perform() {
    // The 424 × 300 capture is scaled down to 212 × 150, and SetFileThumbnail takes the bitmap, or
    // null.
    PageBitmap* bmp =
        engine ? engine->CaptureBitmap(0, 0, kChmCaptureDx, kChmCaptureDy, kThumbnailDx, kThumbnailDy) : nullptr;
    SetFileThumbnail(filePath, bmp);
}

ThumbnailRenderingTask::ThumbnailRenderingTask(const wchar_t* path) : filePath(text::DupW(path)) {
    name = "ThumbnailRenderingTask";
}

ThumbnailRenderingTask::~ThumbnailRenderingTask() {
    delete bmp;
    free(filePath);
}

void ThumbnailRenderingTask::OnRendered(PageBitmap* rendered) {
    bmp = rendered;
    // Encoded and written here, on the rendering thread: on the UI thread it
    // would hold up the document's first paint.
    if (bmp && bmp->hbmp && bmp->width > 0 && bmp->height > 0) {
        written = WriteThumbnailPngOf(filePath, bmp->hbmp);
    }
    // If posting fails, the task deletes itself, and the bitmap with it.
    if (!PostUITask(this)) {
        delete this;
    }
}

void ThumbnailRenderingTask::Perform() {
    SetFileThumbnail(filePath, bmp, written);
    // Ownership has passed to the history entry, so the destructor must not delete the bitmap.
    bmp = nullptr;
}

FileExistenceChecker::FileExistenceChecker() {
    UITask::name = "FileExistenceChecker";
    threadName = text::Dup("FileExistenceChecker");
    // The first kFileHistoryShown entries in history order that are not yet missing are taken,
    // followed by the first kFileHistoryShown entries in frequency order, which may include pinned
    // missing ones. Duplicates are skipped.
    for (int i = 0; i < kFileHistoryShown; i++) {
        FileState* ds = HistoryEntryAt(i);
        if (!ds) {
            break;
        }
        if (!ds->isMissing && ds->filePath) {
            paths.Append(text::DupW(ds->filePath));
        }
    }
    GrowArray<FileState*> order;
    RecentFiles::GetFrequencyOrder(order);
    for (size_t i = 0; i < order.Len() && i < (size_t)kFileHistoryShown; i++) {
        const wchar_t* path = order.At(i)->filePath;
        if (!path) {
            continue;
        }
        bool known = false;
        for (wchar_t* p : paths) {
            if (text::EqualW(p, path)) {
                known = true;
                break;
            }
        }
        if (!known) {
            paths.Append(text::DupW(path));
        }
    }
}

FileExistenceChecker::~FileExistenceChecker() {
    paths.FreeMembers();
}

void FileExistenceChecker::Run() {
    for (size_t i = 0; i < paths.Len() && !cancelRequested;) {
        wchar_t* path = paths.At(i);
        // Network shares and removable media may only be away for now.
        bool missing = !PathExistsOnDisk(path) && OnFixedDrive(path);
        if (missing) {
            i++;
        } else {
            // Paths that exist, or are not on a fixed drive, are removed, so only the missing
            // paths are left for Perform.
            paths.RemoveAt(i);
            free(path);
        }
    }
    // A cancelled check is never posted, so nothing gets marked.
    if (!cancelRequested) {
        PostUITask(this);
    }
}

void FileExistenceChecker::Perform() {
    for (wchar_t* path : paths) {
        RecentFiles::MarkFileMissing(path, true);
    }
    if (paths.Len() > 0 && gDocumentWindows.Len() > 0) {
        WindowInfo* first = gDocumentWindows.At(0);
        // The first window is repainted only when it has no document loaded.
        if (!first->IsDocLoaded() && first->canvasWnd) {
            InvalidateRect(first->canvasWnd, nullptr, FALSE);
        }
    }
    // The global pointer is cleared, and the worker thread is waited for and closed before this
    // task ends.
    if (gHistoryFileChecker == this) {
        gHistoryFileChecker = nullptr;
    }
    if (hThread) {
        WaitForSingleObject(hThread, INFINITE);
        CloseHandle(hThread);
        hThread = nullptr;
    }
}
