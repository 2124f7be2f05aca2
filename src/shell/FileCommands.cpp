// File commands of the document windows.
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"

#include "shell/FileCommands.h"

#include "base/FileUtil.h"
#include "base/Log.h"
#include "base/ShellUtil.h"
#include "base/TextOps.h"
#include "base/WinUtil.h"
#include "base/Translations.h"
#include "engines/UserAnnotations.h"
#include "shell/AppGlobals.h"
#include "shell/AppUtil.h"
#include "shell/DocumentOpening.h"
#include "shell/FileHistory.h"
#include "shell/GlobalPrefs.h"
#include "shell/Notifications.h"
#include "shell/Restrictions.h"
#include "shell/UpdateCheck.h"
#include "shell/WindowInfo.h"

#include "win/commdlg.h"
#include "win/module.h"
#include "win/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Shared by the Save As, Rename, shortcut and attachment dialogs: the dialog asks before
// overwriting an existing file, and the chosen folder must exist.
constexpr DWORD kSaveDialogFlags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
// Room for any path the dialog may hand back (no 260-character limit).
constexpr size_t kFileBufferChars = 32768;

// Returns a std::wstring so that translated labels can be joined with + when filter text is built.
std::wstring Tr(const char* s) {
    return translations::Translate(s);
}

// The converted buffer is freed here; a failed conversion gives an empty string instead of null.
// The POSIX calls below (open, rename, lstat, faccessat) take paths in this form.
std::string ToUtf8(const std::wstring& s) {
    char* u = text::WideToUtf8(s.c_str());
    std::string r = u ? u : "";
    free(u);
    return r;
}

// The wide counterpart of ToUtf8, with the same freeing and the same empty result when conversion
// fails.
std::wstring FromUtf8(const std::string& s) {
    wchar_t* w = text::Utf8ToWide(s.c_str());
    std::wstring r = w ? w : L"";
    free(w);
    return r;
}

// 0x01-separated filter text to the double-zero form.
std::vector<wchar_t> FilterBuffer(const std::wstring& filter) {
    std::vector<wchar_t> buf(filter.begin(), filter.end());
    for (wchar_t& c : buf) {
        // Each 0x01 becomes a terminator, so "PDF documents\1*.pdf\1" turns into "PDF
        // documents\0*.pdf\0", the name and pattern pairs the dialog reads.
        if (c == 1) {
            c = 0;
        }
    }
    // Two zeros are appended, so the list ends with an empty string even when the text lacks a
    // final separator.
    buf.push_back(0);
    buf.push_back(0);
    return buf;
}

bool EndsWithI(const std::wstring& s, const wchar_t* suffix) {
    return text::EndsWithIW(s.c_str(), suffix);
}

// The folder of the window's document, where the file dialogs start; empty
// without a document (the dialog then starts where the program was
// started).
std::wstring DocumentFolder(WindowInfo* win) {
    // With no window or no document path the result is empty, and every caller then passes a null
    // start folder to the dialog.
    if (!win || !win->filePath) {
        return std::wstring();
    }
    // PathGetDir returns an allocated copy, which is freed once it has been copied into the
    // result.
    wchar_t* dir = PathGetDir(win->filePath);
    std::wstring folder = dir ? dir : L"";
    free(dir);
    return folder;
}

// A null window, which LinkSaver may hold, gives dialogs and message boxes no owner window.
HWND OwnerFrame(WindowInfo* win) {
    return win ? win->frameWnd : nullptr;
}

// The file name part has an extension.
bool HasExtension(const std::wstring& path) {
    const wchar_t* base = PathGetBaseName(path.c_str());
    const wchar_t* dot = wcsrchr(base, L'.');
    // Only the base name is searched, so a dot in a folder name is ignored. A dot that starts the
    // name (".notes") or ends it ("doc.") does not count, so CmdRename appends the extension to
    // those names.
    return dot && dot != base && dot[1];
}

// why, when given, says more than the error's system text (the writer
// holding the file, a link refused).
void ShowSaveFailure(WindowInfo* win, int err, const std::string& why = std::string()) {
    std::wstring msg = Tr("Failed to save a file");
    // A why text is shown in place of strerror(err). With err 0 and no why, as after a failed
    // shortcut, only the headline is shown.
    if (err || !why.empty()) {
        msg += L"\n\n";
        msg += FromUtf8(!why.empty() ? why.c_str() : strerror(err));
    }
    ShowWarningBox(OwnerFrame(win), msg.c_str(), Tr("Warning").c_str());
}

void MarkUntrustedCopy(WindowInfo* win, const wchar_t* newPath) {
    // The loaded engine's path is preferred, and the window's own path is used without one. When
    // that source has an untrusted origin, the new file gets the internet zone mark as well.
    const wchar_t* src = win->dm ? win->dm->GetEngine()->GetFilePath() : win->filePath;
    if (src && HasUntrustedOrigin(nullptr, src)) {
        FileSetZoneIdInternet(newPath);
    }
}

}  // namespace

// --- pieces ---

std::wstring DocumentTypeFilter(int engineKind, const wchar_t* ext) {
    std::wstring name;
    // Kinds 8 and 13 share the CHM label, kind 5 yields no filter entry, and any kind not listed
    // here is labelled as PDF.
    switch (engineKind) {
        case 2:
            name = Tr("XPS documents");
            break;
        case 3:
            name = Tr("DjVu documents");
            break;
        case 4: {
            // The image label names the extension without its dot: ext ".png" gives "Image files
            // (*.png)".
            wchar_t* s =
                text::FormatW(translations::Translate("Image files (*.%s)"), ext && *ext == L'.' ? ext + 1 : L"");
            name = s ? s : L"";
            free(s);
            break;
        }
        case 5:
            return L"";
        case 6:
            name = Tr("Comic books");
            break;
        case 7:
            name = Tr("Postscript documents");
            break;
        case 8:
        case 13:
            name = Tr("CHM documents");
            break;
        case 9:
            name = Tr("EPUB ebooks");
            break;
        case 10:
            name = Tr("FictionBook documents");
            break;
        case 11:
            name = Tr("Mobi documents");
            break;
        case 12:
            name = Tr("PalmDOC");
            break;
        case 14:
            name = Tr("TCR ebooks");
            break;
        case 16:
            name = Tr("Text documents");
            break;
        default:
            name = Tr("PDF documents");
            break;
    }
    // For example, kind 9 with ".epub" gives "EPUB ebooks\1*.epub\1".
    return name + L"\1*" + (ext ? ext : L"") + L"\1";
}

std::wstring SafeFileName(const wchar_t* name) {
    if (!name) {
        return L"";
    }
    std::wstring s = name;
    for (wchar_t& c : s) {
        // Both kinds of path separator and every control character are replaced, so "a/b\tc"
        // becomes "a_b_c" and can only name one file in the chosen folder.
        if (c == L'/' || c == L'\\' || c < 0x20) {
            c = L'_';
        }
    }
    // The names "." and ".." contain no character that is replaced, yet they would name folders,
    // so they are refused.
    if (s == L"." || s == L"..") {
        return L"";
    }
    return s;
}

std::wstring SuggestedSaveName(const wchar_t* srcPath, const wchar_t* ext) {
    std::wstring name = PathGetBaseName(srcPath ? srcPath : L"");
    // A colon marks a name that has a suffix after its extension. Tracing "doc.pdf:12:0": the
    // colons become "_", giving "doc.pdf_12_0"; the last dot before the first colon is at index 3;
    // erasing from index 3 up to the colon removes ".pdf", leaving "doc_12_0".
    size_t colon = name.find(L':');
    if (colon != std::wstring::npos) {
        for (size_t i = colon; i < name.size(); i++) {
            if (name[i] == L':') {
                name[i] = L'_';
            }
        }
        size_t dot = name.rfind(L'.', colon);
        if (dot != std::wstring::npos) {
            name.erase(dot, colon - dot);
        }
    } else if (ext && *ext && EndsWithI(name, ext)) {
        // Without a colon, only a trailing extension is removed: "doc.pdf" with ".pdf" gives
        // "doc".
        name.resize(name.size() - wcslen(ext));
    }
    return SafeFileName(name.c_str());
}

bool SaveDocumentText(BaseEngine* engine, const wchar_t* path, std::string* why) {
    std::string out = "\xEF\xBB\xBF";
    // Pages are numbered from 1 to GetPageCount() inclusive. A document with no pages produces a
    // file that holds only the leading bytes set above.
    for (int p = 1; p <= engine->GetPageCount(); p++) {
        // A page read while the memory limit refused allocations may lack
        // part of its text: the file is then not written at all, rather
        // than written as if it held the document's text.
        uint64_t failed = engine->AllocationsFailed();
        wchar_t* t = engine->GetPageText(p, L"\r\n");
        if (engine->AllocationsFailed() != failed) {
            free(t);
            if (why) {
                *why = "The memory limit was reached while reading the text of page " + std::to_string(p) +
                       "; nothing was written.";
            }
            return false;
        }
        // A page whose text comes back null contributes nothing. Pages are joined with no
        // separator between them.
        if (t) {
            out += ToUtf8(t);
            free(t);
        }
    }
    // The whole text is built in memory and written by a single call, so nothing reaches disk
    // until every page has been read.
    return FileWriteAll(path, out.data(), out.size());
}

bool CopyFileSafely(const wchar_t* src, const wchar_t* dst, int* err, std::string* why) {
    *err = 0;
    if (PathIsSameFile(src, dst)) {
        // Copying a file onto itself would only risk truncating it.
        return true;
    }
    // A target the user may not write is refused before anything is read,
    // as copying over it would be; through a link the file it names gets
    // the copy.
    FileReplacer copy;
    if (!copy.Begin(dst)) {
        *err = copy.Error();
        if (why) {
            *why = copy.ErrorText();
        }
        return false;
    }
    // The source is opened only after the target has been accepted. O_CLOEXEC keeps the descriptor
    // out of any child process.
    int in = open(ToUtf8(src).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *err = errno;
        return false;
    }
    // Commit runs only when the copy succeeded, so a failed copy never renames the temporary file
    // into place.
    bool ok = copy.CopyFrom(in) && copy.Commit();
    close(in);
    // An open failure above sets errno without a why text. A failed copy or commit takes its code
    // from the replacer.
    if (!ok) {
        *err = copy.Error();
    }
    return ok;
}

std::wstring ShortcutArguments(WindowInfo* win) {
    // The window must hold a loaded document, because dm is used without a check.
    DisplayModel* dm = win->dm;
    ViewScrollPos ss = dm->SaveScrollPos();
    int mode = dm->GetDisplayMode();
    // The automatic mode is written by name, and a mode that has no name also falls back to
    // "automatic".
    const char* modeName = mode == DM_AUTOMATIC ? "automatic" : DisplayModeName(mode);
    std::wstring view = FromUtf8(modeName ? modeName : "automatic");
    float zoom = dm->GetZoomVirtual();
    std::wstring zoomText;
    // The three fit zooms are written as keywords. Any other zoom is written with two decimals, so
    // 125 becomes "125.00".
    if (zoom == ZOOM_FIT_PAGE) {
        zoomText = L"fitpage";
    } else if (zoom == ZOOM_FIT_WIDTH) {
        zoomText = L"fitwidth";
    } else if (zoom == ZOOM_FIT_CONTENT) {
        zoomText = L"fitcontent";
    } else {
        wchar_t* z = text::FormatW(L"%.2f", zoom);
        zoomText = z;
        free(z);
    }
    // The scroll offsets are cast to int. With the path in front, the result reads like: <quoted
    // path> -page 3 -view <view> -zoom fitwidth -scroll 0,120 -reuse-instance.
    wchar_t* tail = text::FormatW(L" -page %d -view %s -zoom %s -scroll %d,%d -reuse-instance", ss.page,
                                  QuoteCommandLineArg(view).c_str(), zoomText.c_str(), (int)ss.x, (int)ss.y);
    std::wstring args = QuoteCommandLineArg(dm->GetEngine()->GetFilePath()) + tail;
    free(tail);
    return args;
}

namespace {

// The engine's copy of the document, built whole in a temporary file beside
// the target and renamed over it once complete: the document being read is
// never written over while it is read (also when the target is the open
// file under another name), and an interrupted save leaves the target as it
// was. A target the user may not write is refused (*err).
bool SaveEngineCopy(BaseEngine* engine, const wchar_t* path, int* err, std::string* why) {
    FileReplacer copy;
    if (!copy.Begin(path)) {
        *err = copy.Error();
        *why = copy.ErrorText();
        return false;
    }
    // The engine writes into the replacer's temporary path. Its failure sets err 0 and leaves why
    // unset, so the user sees only the headline.
    if (!engine->SaveCopyAs(OsPathToWide(copy.TempPath()).c_str())) {
        *err = 0;
        return false;
    }
    // The rename into place happens only after the engine has finished writing the whole copy.
    if (!copy.Commit()) {
        *err = copy.Error();
        return false;
    }
    return true;
}

}  // namespace

// --- commands ---

void CmdOpen(HWND frame) {
    // Nothing is opened when the program runs as a plugin.
    if (!HasPermission(Perm_DiskAccess) || gRunsAsPlugin) {
        return;
    }
    std::wstring filter = Tr("PDF documents") + L"\1*.pdf\1" + Tr("All files") + L"\1*.*\1";
    std::vector<wchar_t> filterBuf = FilterBuffer(filter);
    std::vector<wchar_t> file(kFileBufferChars, 0);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = frame;
    ofn.lpstrFilter = filterBuf.data();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = (DWORD)file.size();
    // With multiple selection, the explorer-style result is the folder, then each file name, each
    // ending in a zero, and an empty string at the end.
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY;
    // The frame may belong to no document window; the start folder is then empty.
    std::wstring startDir = DocumentFolder(WindowInfoForHwnd(frame));
    ofn.lpstrInitialDir = startDir.empty() ? nullptr : startDir.c_str();
    if (!GetOpenFileNameW(&ofn)) {
        return;
    }
    const wchar_t* first = file.data();
    const wchar_t* next = first + wcslen(first) + 1;
    // A single selection comes back as one full path followed directly by the empty string.
    if (!*next) {
        LoadDocumentForFrameRef(frame, first);
        return;
    }
    // With several files, the first string is their folder: "/docs\0a.pdf\0b.pdf\0\0" opens
    // /docs/a.pdf and then /docs/b.pdf.
    for (; *next; next += wcslen(next) + 1) {
        wchar_t* path = PathJoin(first, next);
        LoadDocumentForFrameRef(frame, path);
        free(path);
    }
}

void CmdSaveAs(WindowInfo* win) {
    if (!HasPermission(Perm_DiskAccess) || !win || !win->dm) {
        return;
    }
    BaseEngine* engine = win->dm->GetEngine();
    const wchar_t* srcPath = engine->GetFilePath();
    const int kind = win->dm->GetEngineKind();
    // Text is offered only when the engine holds more than images and allows copying.
    const bool canText = !engine->HoldsOnlyImages() && engine->CopyingAllowed();
    // Kind 7, which DocumentTypeFilter labels as Postscript, can also be saved as PDF.
    const bool convertPs = kind == 7;
    const wchar_t* ext = engine->GetFileExtension();
    if (!ext) {
        ext = L".pdf";
    }

    // The entries are ordered: the document's type, then text when it is offered, then PDF for
    // kind 7, then all files. The filter index tests below rely on this order.
    std::wstring filter = DocumentTypeFilter(kind, ext);
    if (canText) {
        filter += Tr("Text documents") + L"\1*.txt\1";
    }
    if (convertPs) {
        filter += Tr("PDF documents") + L"\1*.pdf\1";
    }
    filter += Tr("All files") + L"\1*.*\1";
    std::vector<wchar_t> filterBuf = FilterBuffer(filter);

    std::wstring suggested = SuggestedSaveName(srcPath, ext);
    std::vector<wchar_t> file(kFileBufferChars, 0);
    // The suggested name is copied into at most size − 1 characters, so the buffer stays
    // terminated.
    wcsncpy(file.data(), suggested.c_str(), file.size() - 1);

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = win->frameWnd;
    ofn.lpstrFilter = filterBuf.data();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = (DWORD)file.size();
    // The dialog wants the default extension without its dot.
    ofn.lpstrDefExt = *ext == L'.' ? ext + 1 : ext;
    ofn.Flags = kSaveDialogFlags;
    std::wstring startDir = DocumentFolder(win);
    ofn.lpstrInitialDir = startDir.empty() ? nullptr : startDir.c_str();
    if (!GetSaveFileNameW(&ofn)) {
        return;
    }
    std::wstring path = file.data();
    const bool textFilter = canText && ofn.nFilterIndex == 2;
    // With both extras, text is filter 2 and PDF is filter 3; without text, PDF is filter 2.
    const bool pdfFilter = convertPs && ofn.nFilterIndex == (DWORD)(canText ? 3 : 2);
    // A name that already ends in one of the offered extensions is kept. Any other name gets the
    // extension of the chosen filter, so "notes" saved under the text filter becomes "notes.txt".
    if (!EndsWithI(path, ext) && !(canText && EndsWithI(path, L".txt")) && !(convertPs && EndsWithI(path, L".pdf"))) {
        path += textFilter ? L".txt" : pdfFilter ? L".pdf" : ext;
    }

    bool ok = true;
    int err = 0;
    std::string why;
    bool annotationsSaved = false;
    // A .txt path is written as the extracted text when the text filter was chosen or the document
    // is not kind 16. A kind 16 document saved as .txt under another filter falls through to the
    // copies below.
    if (canText && EndsWithI(path, L".txt") && (textFilter || kind != 16)) {
        ok = SaveDocumentText(engine, path.c_str(), &why);
    } else if (convertPs && EndsWithI(path, L".pdf")) {
        ok = SaveEngineCopy(engine, path.c_str(), &err, &why);
    } else if (!FileExists(srcPath) ||
               (gGlobalPrefs->annotationDefaults.saveIntoDocument && engine->CanSaveUserAnnotations(true))) {
        ok = SaveEngineCopy(engine, path.c_str(), &err, &why);
        annotationsSaved = ok;
    } else {
        // A plain byte copy reports its own failure and stops here, so the side-file step below is
        // skipped.
        if (!CopyFileSafely(srcPath, path.c_str(), &err, &why)) {
            ShowSaveFailure(win, err, why);
            return;
        }
    }
    // Changed marks that did not go into the copy are saved beside it. The changed flag is cleared
    // only when the copy is the open file itself.
    if (ok && win->annotations && win->annotationsChanged && !annotationsSaved) {
        ok = SaveAnnotationSideFile(win->annotations, path.c_str());
        if (ok && PathIsSameFile(path.c_str(), srcPath)) {
            win->annotationsChanged = false;
        }
    }
    if (!ok) {
        ShowSaveFailure(win, err, why);
        return;
    }
    // The origin mark is applied only after a successful save.
    MarkUntrustedCopy(win, path.c_str());
}

void MoveHistoryEntryToNewPath(const wchar_t* oldPath, const wchar_t* newPath) {
    GrowArray<void*>* states = gGlobalPrefs ? gGlobalPrefs->fileStates : nullptr;
    if (!states) {
        return;
    }
    int idx = -1;
    // An entry that newPath already has is merged into oldPath's entry. When both strings are
    // equal, the two are one entry and are left alone.
    FileState* gone = RecentFiles::Find(newPath, &idx);
    bool pinned = false;
    int count = 0;
    if (gone && !text::EqualW(oldPath, newPath)) {
        pinned = gone->isPinned;
        count = gone->openCount;
        // The duplicate is removed and freed before the rename, so the history keeps one entry per
        // path.
        states->RemoveAt((size_t)idx);
        FreeFileState(gone);
    }
    // The search runs again because the removal may have shifted positions in the list.
    FileState* ds = RecentFiles::Find(oldPath);
    if (!ds) {
        return;
    }
    text::ReplaceWithCopyW(&ds->filePath, newPath);
    ds->openCount += count;
    ds->isPinned = ds->isPinned || pinned;
    // The old bitmap is dropped, so the entry holds no thumbnail once it takes the new path.
    if (ds->thumbnail) {
        DeleteThumbnailBitmap(ds->thumbnail);
        ds->thumbnail = nullptr;
    }
}

namespace {

// rename(2), or a copy and delete across file systems. An existing target
// the user may not write is refused: a rename would ignore its permissions.
bool MoveFileReplacing(const wchar_t* from, const wchar_t* to, int* err) {
    std::string f = ToUtf8(from), t = ToUtf8(to);
    struct stat st;
    // An existing, non-link target that the effective user may not write is refused with
    // faccessat's errno, because rename would replace it regardless. A symbolic link at the target
    // is not checked here.
    if (lstat(t.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && faccessat(AT_FDCWD, t.c_str(), W_OK, AT_EACCESS) != 0) {
        *err = errno;
        return false;
    }
    if (rename(f.c_str(), t.c_str()) == 0) {
        *err = 0;
        return true;
    }
    *err = errno;
    // Only EXDEV, a move across file systems, falls back to copying; any other error fails the
    // move.
    if (*err != EXDEV) {
        return false;
    }
    if (!CopyFileSafely(from, to, err)) {
        return false;
    }
    // The source is unlinked only after the copy has been committed at the target.
    unlink(f.c_str());
    return true;
}

void OpenIntoWindow(WindowInfo* win, const wchar_t* path) {
    OpenDocumentParams params;
    params.fileName = path;
    params.targetWindow = win;
    OpenDocument(params);
}

}  // namespace

void CmdRename(WindowInfo* win) {
    if (!HasPermission(Perm_DiskAccess) || !win || !win->dm || gRunsAsPlugin) {
        return;
    }
    BaseEngine* engine = win->dm->GetEngine();
    // A copy of the path is kept, because it is still needed after ReleaseWindowDocument below.
    wchar_t* oldPath = text::DupW(engine->GetFilePath());
    // Only a document that exists on disk can be renamed.
    if (!oldPath || !FileExists(oldPath)) {
        free(oldPath);
        return;
    }
    const wchar_t* ext = engine->GetFileExtension();
    if (!ext) {
        ext = L".pdf";
    }
    std::vector<wchar_t> filterBuf = FilterBuffer(DocumentTypeFilter(win->dm->GetEngineKind(), ext));
    std::wstring base = PathGetBaseName(oldPath);
    // The name is offered without its extension: "book.epub" with ".epub" is offered as "book".
    if (EndsWithI(base, ext)) {
        base.resize(base.size() - wcslen(ext));
    }
    std::vector<wchar_t> file(kFileBufferChars, 0);
    wcsncpy(file.data(), base.c_str(), file.size() - 1);
    wchar_t* dir = PathGetDir(oldPath);
    std::wstring title = Tr("Rename To");

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = win->frameWnd;
    ofn.lpstrFilter = filterBuf.data();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = (DWORD)file.size();
    ofn.lpstrInitialDir = dir;
    ofn.lpstrTitle = title.c_str();
    ofn.lpstrDefExt = *ext == L'.' ? ext + 1 : ext;
    ofn.Flags = kSaveDialogFlags;
    BOOL chosen = GetSaveFileNameW(&ofn);
    free(dir);
    if (!chosen) {
        free(oldPath);
        return;
    }
    std::wstring newName = file.data();
    // "novel" becomes "novel.epub", while "novel.txt" is kept as typed.
    if (!HasExtension(newName)) {
        newName += ext;
    }
    wchar_t* newPath = PathNormalize(newName.c_str());

    // The view state is recorded under the old path first, so that MoveHistoryEntryToNewPath can
    // carry it over to the new path.
    UpdateFileStateFromWindow(win);
    ReleaseWindowDocument(win);
    int err = 0;
    // When both paths name the same file, nothing is moved, but the history is still updated and
    // the document is reopened. On failure, the old path is reopened, errno is logged, and the
    // user is notified.
    if (PathIsSameFile(oldPath, newPath) || MoveFileReplacing(oldPath, newPath, &err)) {
        MoveHistoryEntryToNewPath(oldPath, newPath);
        OpenIntoWindow(win, newPath);
    } else {
        LogF("rename failed: %s", strerror(err));
        OpenIntoWindow(win, oldPath);
        PostNotification(win, translations::Translate("Failed to rename the file!"), false, true,
                         NG_RESPONSE_TO_ACTION);
    }
    free(newPath);
    free(oldPath);
}

void CmdCreateShortcut(WindowInfo* win) {
    if (!HasPermission(Perm_DiskAccess) || gRunsAsPlugin || !win || !win->dm) {
        return;
    }
    BaseEngine* engine = win->dm->GetEngine();
    const wchar_t* path = engine->GetFilePath();
    const wchar_t* ext = engine->GetFileExtension();
    std::wstring base = PathGetBaseName(path);
    // Colons are replaced before the extension is stripped, as in SuggestedSaveName.
    std::replace(base.begin(), base.end(), L':', L'_');
    if (ext && EndsWithI(base, ext)) {
        base.resize(base.size() - wcslen(ext));
    }
    base = SafeFileName(base.c_str());
    // Shortcuts here are desktop entries.
    std::vector<wchar_t> filterBuf = FilterBuffer(Tr("Bookmark Shortcuts") + L"\1*.desktop\1");
    std::vector<wchar_t> file(kFileBufferChars, 0);
    wcsncpy(file.data(), base.c_str(), file.size() - 1);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = win->frameWnd;
    ofn.lpstrFilter = filterBuf.data();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = (DWORD)file.size();
    ofn.lpstrDefExt = L"desktop";
    ofn.Flags = kSaveDialogFlags;
    std::wstring startDir = DocumentFolder(win);
    ofn.lpstrInitialDir = startDir.empty() ? nullptr : startDir.c_str();
    if (!GetSaveFileNameW(&ofn)) {
        return;
    }
    std::wstring target = file.data();
    if (!EndsWithI(target, L".desktop")) {
        target += L".desktop";
    }
    std::wstring args = ShortcutArguments(win);
    // The scroll position's page is used for the label in the description, e.g. "page 3 of a.pdf".
    ViewScrollPos ss = win->dm->SaveScrollPos();
    wchar_t* label = engine->LabelOfPage(ss.page);
    wchar_t* desc = text::FormatW(translations::Translate("Bookmark shortcut to page %s of %s"), label ? label : L"",
                                  PathGetBaseName(path));
    std::vector<wchar_t> exe(4096, 0);
    // The running program's path becomes the shortcut's target, with the view arguments from
    // ShortcutArguments.
    GetModuleFileNameW(nullptr, exe.data(), (DWORD)exe.size());
    if (!CreateShortcut(target.c_str(), exe.data(), args.c_str(), desc)) {
        ShowSaveFailure(win, 0);
    }
    free(desc);
    free(label);
}

bool OpenNeighbourFile(WindowInfo* win, bool forward) {
    if (!win || !win->dm || !win->filePath || !HasPermission(Perm_DiskAccess) || gRunsAsPlugin) {
        return false;
    }
    std::wstring current = win->filePath;
    wchar_t* dirW = PathGetDir(win->filePath);
    // A path without a folder part falls back to the current folder ".".
    std::string dir = ToUtf8(dirW ? dirW : L".");
    free(dirW);
    std::vector<std::wstring> files;
    std::error_code ec;
    // The error_code overloads are used, so an unreadable folder or entry is skipped instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file(ec)) {
            continue;
        }
        std::wstring full = FromUtf8(entry.path().string());
        // Both PDF files and files already in the history qualify.
        if (PdfEngine::IsPdfFile(full.c_str(), false) || RecentFiles::Find(full.c_str())) {
            files.push_back(full);
        }
    }
    // The current file is always in the list, even when neither test picked it, so the index
    // search below finds it and n is at least 1.
    if (std::find(files.begin(), files.end(), current) == files.end()) {
        files.push_back(current);
    }
    // In natural order "doc2" sorts before "doc10".
    std::sort(files.begin(), files.end(), [](const std::wstring& a, const std::wstring& b) {
        return text::CompareNaturalW(a.c_str(), b.c_str()) < 0;
    });
    size_t i = (size_t)(std::find(files.begin(), files.end(), current) - files.begin());
    size_t n = files.size();
    // The index wraps around: stepping forward from the last of 5 files gives (4 + 1) % 5 = 0.
    std::wstring next = files[forward ? (i + 1) % n : (i + n - 1) % n];
    // When the folder yields only the current file, nothing is opened and false is returned.
    if (next == current) {
        return false;
    }
    // The current view is stored in the history before the document is replaced.
    UpdateFileStateFromWindow(win);
    OpenDocumentParams params;
    params.fileName = next.c_str();
    params.targetWindow = win;
    params.replaceDocument = true;
    OpenDocument(params);
    return true;
}

LinkSaver::LinkSaver(WindowInfo* owner, const wchar_t* name) : owner(owner) {
    // A name that is empty after being made safe is stored as null, so the dialog starts with no
    // suggestion.
    std::wstring safe = SafeFileName(name);
    fileName = safe.empty() ? nullptr : text::DupW(safe.c_str());
}

LinkSaver::~LinkSaver() {
    free(fileName);
}

bool LinkSaver::SaveAttachment(const unsigned char* data, size_t len) {
    if (!HasPermission(Perm_DiskAccess)) {
        return false;
    }
    std::vector<wchar_t> filterBuf = FilterBuffer(Tr("All files") + L"\1*.*\1");
    std::vector<wchar_t> file(kFileBufferChars, 0);
    if (fileName) {
        wcsncpy(file.data(), fileName, file.size() - 1);
    }
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = OwnerFrame(owner);
    ofn.lpstrFilter = filterBuf.data();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = (DWORD)file.size();
    ofn.Flags = kSaveDialogFlags;
    std::wstring startDir = DocumentFolder(owner);
    ofn.lpstrInitialDir = startDir.empty() ? nullptr : startDir.c_str();
    if (!GetSaveFileNameW(&ofn)) {
        return false;
    }
    // The data goes straight to the chosen path, without a temporary file.
    if (!FileWriteAll(file.data(), data, len)) {
        return false;
    }
    // A saver without a window skips the origin mark.
    if (owner) {
        MarkUntrustedCopy(owner, file.data());
    }
    return true;
}
