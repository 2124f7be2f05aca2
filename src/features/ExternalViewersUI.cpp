// The window side of the external viewers: the commands of the document
// windows' File menu and the ebook windows' hook.
#include "features/ExternalViewersUI.h"

#include "base/Translations.h"
#include "ebook/EbookController.h"
#include "ebook/EbookFrame.h"
#include "features/ExternalViewers.h"
#include "shell/Commands.h"
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Menus.h"
#include "shell/Restrictions.h"
#include "shell/WindowInfo.h"

#include <vector>

namespace {

// The handler that held the later-command routing before InstallExternalViewersUI took it.
// Commands this file does not take go on to it, and a null handler ends the chain with false.
LaterCommandHandler gPrevLaterHandler = nullptr;

// Copies the settings' ExternalViewers array into the entries the viewer code reads. A null
// element still yields an all-null entry, so the n-th command keeps matching the n-th setting, and
// OpenWithConfiguredViewer skips that entry as unusable. With no settings the vector is empty. The
// entries borrow the settings' string pointers.
std::vector<ExternalViewerEntry> ConfiguredViewers() {
    std::vector<ExternalViewerEntry> out;
    GrowArray<void*>* viewers = gGlobalPrefs ? gGlobalPrefs->externalViewers : nullptr;
    for (size_t i = 0; viewers && i < viewers->Len(); i++) {
        auto* ev = (ExternalViewer*)viewers->At(i);
        out.push_back(ev ? ExternalViewerEntry{ev->commandLine, ev->name, ev->filter}
                         : ExternalViewerEntry{nullptr, nullptr, nullptr});
    }
    return out;
}

// index counts only the entries usable for this file. The list is rebuilt from the settings on
// every call, and the permission is checked here and passed down.
bool OpenConfigured(int index, const wchar_t* path, int pageNo) {
    return OpenWithConfiguredViewer(ConfiguredViewers(), index, path, pageNo, HasPermission(Perm_DiskAccess));
}

// 0 stands for "no document loaded", the value the availability checks expect in that case.
int EngineKindOf(WindowInfo* win) {
    return win && win->dm ? win->dm->GetEngineKind() : 0;
}

// A window without a file path gets false before any program is looked for. Without a loaded
// document the page is 0 and docLoaded is false, so the program receives only the file.
bool OpenWithReader(BuiltinViewer kind, WindowInfo* win) {
    return win && win->filePath &&
           OpenWithBuiltinViewer(kind, EngineKindOf(win), win->filePath, win->dm ? win->dm->CurrentPage() : 0,
                                 win->dm != nullptr, HasPermission(Perm_DiskAccess));
}

// Unlike CanViewWithOther, this needs a loaded document. The permission is tested before the
// registry lookup, so no lookup happens when disk access is forbidden, and true is then passed
// because it already held.
bool CanViewWithReader(BuiltinViewer kind, WindowInfo* win) {
    return win && win->dm && win->filePath && HasPermission(Perm_DiskAccess) &&
           CanViewWithPdfReader(kind, EngineKindOf(win), win->filePath, true);
}

// The XPS viewer and HTML Help also take a file the window could not load.
bool CanViewWithOther(BuiltinViewer kind, WindowInfo* win) {
    // No document model is required: EngineKindOf gives 0, and the answer then rests on the file
    // name's extension.
    return win && win->filePath && HasPermission(Perm_DiskAccess) &&
           CanViewWithBuiltinViewer(kind, EngineKindOf(win), win->filePath, true);
}

// One row per program: its command id, the function that opens the window's file in it, and the
// one that tells whether it can.
struct BuiltinItem {
    int cmd;
    bool (*open)(WindowInfo* win);
    bool (*canView)(WindowInfo* win);
    const char* text;  // null: the File menu has no item for it
};

// The readers a PDF can go to, which the File menu offers, and the XPS
// viewer and HTML Help (473, 474), which only the command reaches.
constexpr BuiltinItem kBuiltins[] = {
    {470, OpenWithAdobeReader, CanViewWithAdobeReader, "Open in &Adobe Reader"},
    {471, OpenWithFoxitReader, CanViewWithFoxitReader, "Open in &Foxit Reader"},
    {472, OpenWithPdfXChange, CanViewWithPdfXChange, "Open &in PDF-XChange"},
    {473, OpenWithXpsViewer, CanViewWithXpsViewer, nullptr},
    {474, OpenWithHtmlHelp, CanViewWithHtmlHelp, nullptr},
};

// Both "Open in" ranges are consumed here (true) even when the window has no file or the program
// is not found, so they never reach the previous handler. Only other commands are passed on.
bool ExternalViewerCommand(WindowInfo* win, HWND frame, int cmd, LPARAM lParam) {
    if (cmd >= IDM_OPEN_WITH_EXTERNAL_FIRST && cmd <= IDM_OPEN_WITH_EXTERNAL_LAST) {
        if (win && win->filePath) {
            // The command's offset from the first id is the index among usable entries; for
            // example, the third command of the range gives 2.
            OpenConfigured(cmd - IDM_OPEN_WITH_EXTERNAL_FIRST, win->filePath, win->dm ? win->dm->CurrentPage() : 0);
        }
        return true;
    }
    if (cmd >= IDM_OPEN_WITH_FIRST && cmd <= IDM_OPEN_WITH_LAST) {
        if (win && win->filePath) {
            // A command in the range that has no row in kBuiltins is consumed and does nothing.
            // The result of open is not used.
            for (const BuiltinItem& b : kBuiltins) {
                if (b.cmd == cmd) {
                    b.open(win);
                }
            }
        }
        return true;
    }
    return gPrevLaterHandler && gPrevLaterHandler(win, frame, cmd, lParam);
}

}  // namespace

bool OpenWithAdobeReader(WindowInfo* win) {
    return OpenWithReader(BuiltinViewer::Adobe, win);
}

bool OpenWithFoxitReader(WindowInfo* win) {
    return OpenWithReader(BuiltinViewer::Foxit, win);
}

bool OpenWithPdfXChange(WindowInfo* win) {
    return OpenWithReader(BuiltinViewer::PdfXChange, win);
}

bool CanViewWithAdobeReader(WindowInfo* win) {
    return CanViewWithReader(BuiltinViewer::Adobe, win);
}

bool CanViewWithFoxitReader(WindowInfo* win) {
    return CanViewWithReader(BuiltinViewer::Foxit, win);
}

bool CanViewWithPdfXChange(WindowInfo* win) {
    return CanViewWithReader(BuiltinViewer::PdfXChange, win);
}

bool OpenWithXpsViewer(WindowInfo* win) {
    return OpenWithReader(BuiltinViewer::XpsViewer, win);
}

bool OpenWithHtmlHelp(WindowInfo* win) {
    return OpenWithReader(BuiltinViewer::HtmlHelp, win);
}

bool CanViewWithXpsViewer(WindowInfo* win) {
    return CanViewWithOther(BuiltinViewer::XpsViewer, win);
}

bool CanViewWithHtmlHelp(WindowInfo* win) {
    return CanViewWithOther(BuiltinViewer::HtmlHelp, win);
}

void AppendBuiltinViewers(HMENU menu, WindowInfo* win) {
    // The same preconditions as CanViewWithReader, checked once here so that no reader is located
    // for a window that could use none.
    if (!win || !win->dm || !win->filePath || !HasPermission(Perm_DiskAccess)) {
        return;
    }
    bool added = false;
    for (const BuiltinItem& b : kBuiltins) {
        // Rows without text never get an item. Each other row's check locates its program, so only
        // readers that are found appear.
        if (b.text && b.canView(win)) {
            // Inserting by command before Properties keeps the items in table order, so the
            // separator added afterwards lands between the last item and Properties.
            InsertMenuW(menu, IDM_PROPERTIES, MF_BYCOMMAND | MF_STRING, (UINT_PTR)b.cmd,
                        translations::Translate(b.text));
            added = true;
        }
    }
    // With no reader item there is no separator either.
    if (added) {
        InsertMenuW(menu, IDM_PROPERTIES, MF_BYCOMMAND | MF_SEPARATOR, 0, nullptr);
    }
}

void InstallExternalViewersUI() {
    // A second install would make this handler its own previous one and loop; the flag turns later
    // calls into no-ops.
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    // The old handler must be saved before it is replaced, or the chain to it is lost.
    gPrevLaterHandler = gLaterCommandHandler;
    gLaterCommandHandler = ExternalViewerCommand;
    // A book goes to the viewer as it is; books have no page to pass.
    gEbookShell.openWithViewer = [](int index, const wchar_t* path) { OpenConfigured(index, path, 0); };
}
