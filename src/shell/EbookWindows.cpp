// What the ebook frames reach of the shell, through gEbookShell.
#include "shell/EbookWindows.h"

#include "ebook/HtmlFormatter.h"
#include "features/AboutWindow.h"
#include "features/CorvinaDialogsUI.h"
#include "features/DocProperties.h"
#include "base/FileUtil.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "engines/PageBitmap.h"
#include "shell/AppGlobals.h"
#include "shell/AppTools.h"
#include "shell/DocumentOpening.h"
#include "shell/FileHistory.h"
#include "shell/GlobalPrefs.h"
#include "shell/Menus.h"
#include "shell/Prefs.h"
#include "shell/Restrictions.h"
#include "win/shell.h"
#include "shell/ShellWindows.h"
#include "shell/UpdateCheck.h"
#include "shell/WindowInfo.h"
#include "win/commdlg.h"

#include <string>
#include <vector>

namespace {

// The ebook side holds document windows as untyped pointers; every service below casts them back
// here.
WindowInfo* Win(void* w) {
    return (WindowInfo*)w;
}

// IntRect keeps a width and height while RECT keeps exclusive right and bottom edges, so {x 10, y
// 20, dx 100, dy 50} becomes {10, 20, 110, 70}.
RECT ToRect(const IntRect& r) {
    return RECT{r.x, r.y, r.x + r.dx, r.y + r.dy};
}

// The inverse of ToRect: {10, 20, 110, 70} gives back x 10, y 20, dx 100, dy 50.
IntRect FromRect(const RECT& r) {
    return IntRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// Null when the frame or its controller is null.
const wchar_t* BookPath(EbookFrame* f) {
    return f && f->controller ? f->controller->doc.GetFilePath() : nullptr;
}

// File > Open of an ebook frame: a book chosen here replaces the frame's
// book; other documents open in document windows.
void OpenFromEbookFrame(EbookFrame* frame) {
    // Without disk access or when running as a plugin the command does nothing.
    if (!HasPermission(Perm_DiskAccess) || gRunsAsPlugin) {
        return;
    }
    auto tr = [](const char* s) { return std::wstring(translations::Translate(s)); };
    // Each filter is a description and a pattern, and every field ends with '|', the final pair
    // included.
    std::wstring filter = tr("All supported documents") + L"|*.epub;*.fb2;*.fb2z;*.zfb2;*.fb2.zip;*.mobi;*.prc;*.azw;*.pdf|" +
                          tr("EPUB ebooks") + L"|*.epub|" + tr("FictionBook documents") + L"|*.fb2;*.fb2z;*.zfb2;*.fb2.zip|" +
                          tr("Mobi documents") + L"|*.mobi;*.prc;*.azw|" + tr("PDF documents") + L"|*.pdf|" +
                          tr("All files") + L"|*.*|";
    // GetOpenFileNameW wants the fields separated by NULs and ended by two NULs: the trailing '|'
    // becomes the first and the pushed 0 the second.
    std::vector<wchar_t> filterBuf(filter.begin(), filter.end());
    filterBuf.push_back(0);
    for (wchar_t& c : filterBuf) {
        if (c == L'|') {
            c = 0;
        }
    }
    // Zero-filled, so the dialog starts with no file name; without OFN_ALLOWMULTISELECT it returns
    // one path here.
    std::vector<wchar_t> file(32768, 0);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = frame->hwnd;
    ofn.lpstrFilter = filterBuf.data();
    // The index is 1-based, so the dialog starts on "All supported documents".
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = (DWORD)file.size();
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    // A cancelled dialog, or no loader installed, ends the command.
    if (!GetOpenFileNameW(&ofn) || !gEbookShell.loadDocumentForFrame) {
        return;
    }
    gEbookShell.loadDocumentForFrame(frame, file.data());
}

// The rows of the properties window of a book: its metadata, path and size.
std::vector<PropertyRow> BookPropertyRows(const DocHandle& doc) {
    std::vector<PropertyRow> rows;
    // Empty values add no row, so missing metadata leaves no line in the window.
    auto add = [&rows](const char* label, const std::wstring& value) {
        if (!value.empty()) {
            rows.push_back(PropertyRow{translations::Translate(label), value});
        }
    };
    // GetProperty's string is copied and then freed; a null result becomes empty.
    auto prop = [&doc](DocPropertyId id) {
        wchar_t* v = doc.GetProperty((int)id);
        std::wstring s = v ? v : L"";
        free(v);
        return s;
    };
    const wchar_t* path = doc.GetFilePath();
    add("File:", path ? path : L"");
    add("Title:", prop(DocPropertyId::Title));
    add("Subject:", prop(DocPropertyId::Subject));
    add("Author:", prop(DocPropertyId::Author));
    add("Copyright:", prop(DocPropertyId::Copyright));
    std::wstring created = prop(DocPropertyId::CreationDate);
    // Dates go through FormatDocDate only when present, so a missing date still adds no row.
    add("Created:", created.empty() ? created : FormatDocDate(created.c_str(), false));
    std::wstring modified = prop(DocPropertyId::ModDate);
    add("Modified:", modified.empty() ? modified : FormatDocDate(modified.c_str(), false));
    add("Application:", prop(DocPropertyId::Creator));
    // Without a path the size is -1, and only a size of zero or more adds a row.
    int64_t size = path ? FileGetSize(path) : -1;
    if (size >= 0) {
        add("File Size:", FormatFileSizeText(size));
    }
    return rows;
}

}  // namespace

void InstallEbookShellServices() {
    // The ebook side reads settings through this source, so it is set before any service is used.
    gEbookPrefsSource = &gGlobalPrefs;
    EbookShellServices& s = gEbookShell;
    s.findFileState = [](const wchar_t* path) { return RecentFiles::Find(path); };
    s.markFileLoaded = [](const wchar_t* path) { return RecentFiles::NoteFileOpened(path); };
    s.markFileInexistent = [](const wchar_t* path, bool hide) { return RecentFiles::MarkFileMissing(path, hide); };
    s.savePrefs = [] { prefs::Save(); };
    s.wantsThumbnail = [](FileState* fs) { return WantsThumbnail(fs); };
    s.setFileThumbnail = [](const wchar_t* path, HBITMAP bmp, int dx, int dy) {
        // The bitmap and its size are wrapped in a new PageBitmap, which is handed to
        // SetFileThumbnail.
        SetFileThumbnail(path, new PageBitmap(bmp, dx, dy));
    };
    s.diskAccessAllowed = [] { return HasPermission(Perm_DiskAccess); };
    s.pluginMode = [] { return gRunsAsPlugin; };
    s.showAbout = [](HWND) { ShowAboutWindow(CanvasBackgroundColor()); };

    // Only WindowInfoStillValid decides here; the services below dereference the pointer
    // unchecked, so callers must pass a live window.
    s.isDocumentWindow = [](void* w) { return WindowInfoStillValid(Win(w)); };
    s.documentWindowCount = [] { return (int)gDocumentWindows.Len(); };
    s.documentWindowFrame = [](void* w) { return Win(w)->frameWnd; };
    s.documentWindowFilePath = [](void* w) { return (const wchar_t*)Win(w)->filePath; };
    // Nulled after freeing, so a later free or read finds no path.
    s.clearDocumentWindowFilePath = [](void* w) {
        free(Win(w)->filePath);
        Win(w)->filePath = nullptr;
    };
    s.documentWindowMenuBarHidden = [](void* w) { return Win(w)->menuBarHidden; };
    s.closeDocumentWindow = [](void* w, bool quitIfLast, bool force) {
        CloseDocumentWindow(Win(w), quitIfLast, force);
    };
    // The frame handle is read first because DestroyDocumentWindow deletes win; the document is
    // closed before the state goes, and the frame is destroyed last.
    s.destroyDocumentWindow = [](void* w) {
        WindowInfo* win = Win(w);
        HWND frame = win->frameWnd;
        CloseDocumentInWindow(win);
        DestroyDocumentWindow(win);
        DestroyWindow(frame);
    };
    // False when no window could be made; a hidden menu bar also takes the menu off the new frame.
    s.newDocumentWindow = [](bool menuBarHidden) {
        WindowInfo* win = NewDocumentWindow();
        if (!win) {
            return false;
        }
        win->menuBarHidden = menuBarHidden;
        if (menuBarHidden) {
            SetMenu(win->frameWnd, nullptr);
        }
        return true;
    };

    s.defaultWindowRect = [] { return ToRect(GetDefaultWindowRect()); };
    s.ensureWindowRectVisible = [](RECT r) {
        IntRect ir = FromRect(r);
        // EnsureWindowRectVisible moves the rectangle in place, and the moved one is returned.
        EnsureWindowRectVisible(ir);
        return ToRect(ir);
    };

    s.cmdExit = [] { CmdExit(); };
    s.openSettingsFile = [] { OpenSettingsFileInShell(); };
    s.openLinkInBrowser = [](const wchar_t* url) { OpenLinkInBrowser(url); };
    // Null when the index has no history entry.
    s.recentFilePath = [](int index) -> const wchar_t* {
        FileState* fs = HistoryEntryAt(index);
        return fs ? fs->filePath : nullptr;
    };
    s.loadDocumentForFrame = [](EbookFrame* frame, const wchar_t* path) {
        // Ebooks load into the ebook frame unless the settings ask for the fixed page UI; anything
        // else opens in a document window, and the null frame makes that a new one.
        if (IsEbookFileName(path) && !gGlobalPrefs->ebookUI.useFixedPageUI) {
            AnyWindowRef ref;
            ref.kind = AnyWindowRef::EbookFrameKind;
            ref.win = frame;
            StartLoadingEbook(&ref, path);
            return;
        }
        LoadDocumentForFrameRef(nullptr, path);
    };
    s.handleDroppedFiles = [](HDROP drop) { HandleDroppedFiles(drop, true); };
    s.addToRecentDocs = [](const wchar_t* path) {
        // A stress test opens thousands of books: none is the user's.
        if (!StressTestingFlag()) {
            SHAddToRecentDocs(SHARD_PATHW, path);
        }
    };

    s.fitRectIntoWorkArea = [](RECT r) { return ToRect(FitRectIntoWorkArea(FromRect(r), true)); };
    s.docHandleForDocumentWindow = [](void* w) {
        WindowInfo* win = Win(w);
        // An empty DocHandle when the window is gone or shows no document or engine.
        if (!WindowInfoStillValid(win) || !win->dm || !win->dm->GetEngine()) {
            return DocHandle();
        }
        return DocHandle::FromEngine(win->dm->GetEngine(), win->dm->GetEngineKind());
    };
    s.cmdOpen = [](EbookFrame* frame) { OpenFromEbookFrame(frame); };
    s.showProperties = [](EbookFrame* frame) {
        AnyWindowRef ref;
        ref.kind = AnyWindowRef::EbookFrameKind;
        ref.win = frame;
        DocHandle doc = GetDocHandleForWindow(ref);
        // A frame without a book opens no window.
        if (doc.type == DocHandle::None) {
            return;
        }
        ShowPropertiesWindow(frame->hwnd, BookPropertyRows(doc), CanvasBackgroundColor());
    };
    s.closePropertiesWindow = [](EbookFrame* frame) { ClosePropertiesWindowOf(frame->hwnd); };
    s.cmdOptions = [](HWND hwnd) {
        CmdOptions(hwnd);
        // The options may have changed the colours, so the ebook frames' background is updated
        // after the dialog.
        UpdateEbookBackgroundColors();
    };
    s.cmdChangeLanguage = [](HWND hwnd) {
        // The code is copied before the dialog, with null as an empty string: "de" then "fr"
        // rebuilds the menus, "de" then "de" does not, and a null code afterwards always rebuilds.
        std::string before = translations::GetCurrentLanguageCode() ? translations::GetCurrentLanguageCode() : "";
        CmdChangeLanguage(hwnd);
        const char* after = translations::GetCurrentLanguageCode();
        if (!after || before != after) {
            RebuildEbookFrameMenus();
        }
    };
    s.startUpdateCheck = [](HWND hwnd) { StartUpdateCheck(hwnd, false); };
    s.goToPageDialog = [](HWND hwnd, const wchar_t* current, int pageCount) {
        return Dialog_GoToPage(hwnd, current, pageCount, true);
    };
    s.buildMenuBar = [](EbookFrame* frame) { return BuildEbookMenuBar(BookPath(frame)); };
    s.onMenuInitPopup = [](EbookFrame* frame, HMENU popup) {
        // True when the controller shows more than one page.
        bool second = frame->controller && !frame->controller->IsSinglePage();
        OnEbookMenuInitPopup(popup, BookPath(frame), second);
    };
    s.showLoadError = [](void* w, const wchar_t* path) {
        // As for a PDF: a document window holding the path and no document
        // shows "Error loading" and the path.
        WindowInfo* win = Win(w);
        // The given window is reused only while it is live and has no display model; otherwise a
        // new window shows the error, and nothing happens when none can be made.
        if (!win || !WindowInfoStillValid(win) || win->dm) {
            win = NewDocumentWindow();
            if (!win) {
                return;
            }
        }
        // The path is copied only when it differs, so an equal one keeps its buffer.
        if (!win->filePath || !text::EqualW(win->filePath, path)) {
            free(win->filePath);
            win->filePath = text::DupW(path);
        }
        // For "book.epub" the title becomes "book.epub - " followed by kAppTitle.
        wchar_t* title = text::FormatW(L"%s - %s", PathGetBaseName(path), kAppTitle);
        SetWindowTextW(win->frameWnd, title);
        free(title);
        ShowWindow(win->frameWnd, SW_SHOW);
        // Repainting the canvas makes it draw the error for the new path.
        if (win->canvasWnd) {
            InvalidateRect(win->canvasWnd, nullptr, FALSE);
        }
    };

    // Menus in a new language and the ebook default font (once per process);
    // the frames' background after a settings reload is the start-up's
    // after-reload hook's.
    static bool hooked = false;
    // The services are reassigned on every call, but the hooks are added only once, so calling
    // again adds no duplicate hooks.
    if (hooked) {
        return;
    }
    hooked = true;
    AddRefreshWindowUIHook([](WindowInfo*) { RebuildEbookFrameMenus(); });
    prefs::gSetEbookDefaultFont = [](const wchar_t* name, float size) {
        // A settings reload reaches the open books at once, not at their
        // next resize.
        if (SetDefaultEbookFont(name, size)) {
            ReformatEbookFrames();
        }
    };
}
