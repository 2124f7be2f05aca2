/*
 * Runs the Print command of a document window. It shows the common print dialog with an extra
 * Advanced property page, turns the dialog's answer into a PrintJobData, and prints it either
 * inline or on a worker thread. Choices from an accepted dialog (DEVMODE, scaling, print-as-image)
 * are kept in gKept for the rest of the run; they are seeded once from the global printer
 * defaults. A worker job is owned by a PrintThreadData: the thread reports progress through posted
 * PrintThreadUpdateTask objects and finally posts the PrintThreadData itself to the UI thread. The
 * window's printThreadHandle and printAbort fields are shared between the dialog, AbortPrinting
 * and the running job.
 */
#include "features/PrintUI.h"

#include "features/Print.h"

#include "base/Log.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/UITask.h"
#include "engines/BaseEngine.h"
#include "resources/print_dialog.h"
#include "shell/Commands.h"
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Notifications.h"
#include "shell/Restrictions.h"
#include "shell/WindowInfo.h"

#include "win/commdlg.h"
#include "win/controls.h"
#include "win/dialog.h"
#include "win/file.h"
#include "win/heap.h"
#include "win/module.h"
#include "win/msgbox.h"
#include "win/prsht.h"
#include "win/sync.h"
#include "win/thread.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// Every page text, title and warning of this file goes through this lookup, so all of them appear
// translated.
const wchar_t* Tr(const char* s) {
    return translations::Translate(s);
}

// What the print dialogs of this run keep: the last DEVMODE and the
// Advanced page's scaling and print-as-image choices.
struct KeptChoices {
    // Set on the first call of InitKeptChoices, so the preference values are read only once per
    // run and later changes to them are not picked up.
    bool initialized = false;
    // Raw DEVMODE bytes of the last accepted dialog. While this is empty, GlobalCopy gives the
    // dialog no hDevMode.
    std::vector<unsigned char> devMode;
    PrintScaleAdv scale = PrintScaleAdv::Shrink;
    bool asImage = false;
};
KeptChoices gKept;

// Seeds gKept the first time a dialog is shown. A printScale of "fit" or "none" in any case
// selects that scaling; anything else, including a null string, leaves Shrink.
void InitKeptChoices() {
    if (gKept.initialized) {
        return;
    }
    gKept.initialized = true;
    gKept.scale = PrintScaleAdv::Shrink;
    gKept.asImage = false;
    // Without global prefs the built-in defaults stay: Shrink, and not as image.
    if (gGlobalPrefs) {
        const char* scale = gGlobalPrefs->printerDefaults.printScale;
        if (scale && text::EqualI(scale, "fit")) {
            gKept.scale = PrintScaleAdv::Fit;
        } else if (scale && text::EqualI(scale, "none")) {
            gKept.scale = PrintScaleAdv::None;
        }
        gKept.asImage = gGlobalPrefs->printerDefaults.printAsImage;
    }
}

// ----------------------------------------------------------- Advanced page

constexpr int kRangeIds[] = {IDC_PRINT_RANGE_ALL, IDC_PRINT_RANGE_EVEN, IDC_PRINT_RANGE_ODD};
// In the order of PrintScaleAdv: none, shrink, fit.
constexpr int kScaleIds[] = {IDC_PRINT_SCALE_NONE, IDC_PRINT_SCALE_SHRINK, IDC_PRINT_SCALE_FIT};

// Checks the button at index chosen and unchecks the rest. Callers pass an enum cast to int, so
// each id array has to list its buttons in that enum's order; a value outside 0..count-1 leaves
// the whole group unchecked.
void CheckOne(HWND page, const int* ids, int count, int chosen) {
    for (int i = 0; i < count; i++) {
        CheckDlgButton(page, ids[i], i == chosen ? BST_CHECKED : BST_UNCHECKED);
    }
}

// Dialog procedure of the Advanced page. The options pointer arrives in the page's lParam, is
// stored in DWLP_USER at WM_INITDIALOG and is read back on every later message; before that it is
// null, which the WM_NOTIFY branch checks. Clicks only mark the sheet changed, and the options are
// written only on PSN_APPLY, so a cancelled dialog leaves them as they were.
INT_PTR AdvancedPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* opts = reinterpret_cast<PrintAdvancedOptions*>(GetWindowLongPtrW(page, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            auto* psp = reinterpret_cast<PROPSHEETPAGEW*>(lParam);
            opts = reinterpret_cast<PrintAdvancedOptions*>(psp->lParam);
            SetWindowLongPtrW(page, DWLP_USER, (LONG_PTR)opts);
            static const struct {
                int id;
                const char* text;
            } kTexts[] = {
                {IDC_SECTION_PRINT_RANGE, "Print range"},
                {IDC_PRINT_RANGE_ALL, "&All selected pages"},
                {IDC_PRINT_RANGE_EVEN, "&Even pages only"},
                {IDC_PRINT_RANGE_ODD, "&Odd pages only"},
                {IDC_SECTION_PRINT_SCALE, "Page scaling"},
                {IDC_PRINT_SCALE_SHRINK, "&Shrink pages to printable area (if necessary)"},
                {IDC_PRINT_SCALE_FIT, "&Fit pages to printable area"},
                {IDC_PRINT_SCALE_NONE, "&Use original page sizes"},
                {IDC_SECTION_PRINT_COMPATIBILITY, "Compatibility"},
                {IDC_PRINT_AS_IMAGE, "Print as &image (requires more memory)"},
            };
            for (const auto& t : kTexts) {
                SetDlgItemTextW(page, t.id, Tr(t.text));
            }
            CheckOne(page, kRangeIds, 3, (int)opts->range);
            CheckOne(page, kScaleIds, 3, (int)opts->scale);
            CheckDlgButton(page, IDC_PRINT_AS_IMAGE, opts->asImage ? BST_CHECKED : BST_UNCHECKED);
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_PRINT_RANGE_ALL:
                case IDC_PRINT_RANGE_EVEN:
                case IDC_PRINT_RANGE_ODD:
                case IDC_PRINT_SCALE_SHRINK:
                case IDC_PRINT_SCALE_FIT:
                case IDC_PRINT_SCALE_NONE:
                case IDC_PRINT_AS_IMAGE:
                    // Only clicks mark the sheet as changed, which enables its Apply button.
                    if (HIWORD(wParam) == BN_CLICKED) {
                        PropSheet_Changed(GetParent(page), page);
                    }
                    return TRUE;
            }
            return FALSE;
        case WM_NOTIFY: {
            auto* n = reinterpret_cast<NMHDR*>(lParam);
            if (n->code != PSN_APPLY || !opts) {
                return FALSE;
            }
            // Each group is read as radio buttons in a fixed order. If neither of the two later
            // choices is checked, the first one (All, or Shrink) is taken, so an all-unchecked
            // group falls back to it.
            opts->range = IsDlgButtonChecked(page, IDC_PRINT_RANGE_EVEN)  ? PrintRangeAdv::Even
                          : IsDlgButtonChecked(page, IDC_PRINT_RANGE_ODD) ? PrintRangeAdv::Odd
                                                                          : PrintRangeAdv::All;
            opts->scale = IsDlgButtonChecked(page, IDC_PRINT_SCALE_FIT)    ? PrintScaleAdv::Fit
                          : IsDlgButtonChecked(page, IDC_PRINT_SCALE_NONE) ? PrintScaleAdv::None
                                                                           : PrintScaleAdv::Shrink;
            opts->asImage = IsDlgButtonChecked(page, IDC_PRINT_AS_IMAGE) == BST_CHECKED;
            // The sheet takes the page's answer to PSN_APPLY from DWLP_MSGRESULT, not from the
            // procedure's return value.
            SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
            return TRUE;
        }
    }
    return FALSE;
}

// ------------------------------------------------------------ print thread

class PrintThreadUpdateTask : public UITask {
  public:
    // Carries one progress report from the print thread to the UI thread, where Perform applies
    // it.
    PrintThreadUpdateTask(NotificationWnd* wnd, int current, int total, WindowInfo* win)
        : wnd(wnd), current(current), total(total), win(win) {
        name = "PrintThreadUpdateTask";
    }
    void Perform() override {
        // By the time this task runs, the window may be closed or the user may have closed the
        // notification. Both pointers are therefore checked against the live window and its
        // notification list before use.
        if (WindowInfoStillValid(win) && win->notifications && win->notifications->Contains(wnd)) {
            wnd->SetProgress(current, total);
        }
    }

  private:
    NotificationWnd* wnd;
    int current, total;
    WindowInfo* win;
};

// A job abandoned for pages it could not draw whole names them in the
// document window (the progress notification goes with the job).
void ShowIncompletePages(WindowInfo* win, const PrintJobData& job) {
    std::wstring text = IncompletePagesMessage(job);
    // Nothing is posted for an empty message or for a window that has gone.
    if (!text.empty() && WindowInfoStillValid(win)) {
        PostNotification(win, text.c_str(), false, true, 0);
    }
}

// One running job. The thread reports through posted tasks and ends by
// posting itself; on the UI thread it then forgets the thread and, when
// deleted, frees the job and removes its notification.
class PrintThreadData : public ProgressUpdateUI, public NotificationWndCallback, public UITask {
  public:
    // Takes ownership of job. The notification and the thread handle are filled in by
    // StartPrintThread after construction.
    PrintThreadData(WindowInfo* win, PrintJobData* job) : win(win), job(job) { name = "PrintThreadData"; }
    // Closes the thread handle and frees the job. The notification is removed only if it is still
    // in the window's list; after the user has closed it, wnd is null.
    ~PrintThreadData() override {
        if (HANDLE h = thread.load()) {
            CloseHandle(h);
        }
        delete job;
        NotificationWnd* n = wnd.load();
        if (n && WindowInfoStillValid(win) && win->notifications && win->notifications->Contains(n)) {
            win->notifications->RemoveNotification(n);
        }
    }

    // Called on the print thread. The notification is touched only on the UI thread, through a
    // posted task; a task that cannot be posted is freed here.
    void ReportProgress(int current, int total) override {
        auto* task = new PrintThreadUpdateTask(wnd.load(), current, total, win);
        if (!PostUITask(task)) {
            delete task;
        }
    }
    // The window waits for this thread before it goes, so its flag can be
    // read here while the job runs.
    bool IsCanceled() override { return canceled.load() || win->printAbort.load(); }

    // The user closed the notification: the job stops after (or within) the
    // page being drawn.
    void RemoveNotification(NotificationWnd* n) override {
        // canceled is what IsCanceled reports between pages, while the abort cookie asks the
        // engine to stop inside the page being drawn.
        canceled = true;
        abortCookie.Abort();
        if (WindowInfoStillValid(win)) {
            // The job is being aborted now: closing the window or quitting
            // need not ask about it any more.
            if (win->printThreadHandle == thread.load()) {
                win->printAbort = true;
            }
            if (win->notifications) {
                win->notifications->RemoveNotification(n);
            }
        }
        // From here on, the thread's later reports and the destructor no longer refer to the
        // closed notification.
        wnd = nullptr;
    }

    // Runs on the UI thread after the job has ended. The window forgets the handle only if it is
    // still this job's. A job started meanwhile, after AbortPrinting returned, keeps its own
    // handle.
    void Perform() override {
        if (WindowInfoStillValid(win) && win->printThreadHandle == thread.load()) {
            win->printThreadHandle = nullptr;
        }
        ShowIncompletePages(win, *job);
        // written is set only when the job succeeded, so failures and cancellations post no file
        // message.
        if (!written.empty() && WindowInfoStillValid(win)) {
            // The built-in PDF printer wrote a file: where it went.
            std::wstring text = L"Printed to " + OsPathToWide(written.c_str());
            PostNotification(win, text.c_str(), true, false, 0);
        }
    }

    WindowInfo* win;
    std::string written;  // the file the built-in PDF printer wrote
    PrintJobData* job;
    // Read by the thread for its reports, cleared by the UI thread when the
    // user closes the notification.
    std::atomic<NotificationWnd*> wnd{nullptr};
    AbortCookieHolder abortCookie;
    std::atomic<bool> canceled{false};
    // Stored by StartPrintThread after CreateThread returns. The thread waits for it to be
    // non-null before printing, so Perform and RemoveNotification can compare it with the window's
    // handle.
    std::atomic<HANDLE> thread{nullptr};
};

// Body of the print thread. It first spins until StartPrintThread has stored the handle, so that
// comparisons with win->printThreadHandle during the job see this thread. It then prints with data
// as progress sink, records the output file only on success, logs the outcome and hands data back
// to the UI thread.
DWORD PrintThreadProc(LPVOID param) {
    auto* data = static_cast<PrintThreadData*>(param);
    while (!data->thread.load()) {
        Sleep(1);
    }
    bool ok = RenderJobToPrinter(*data->job, data, &data->abortCookie);
    std::string why = ok ? std::string() : GetPrintOutputFailure();
    data->written = ok ? GetPrintOutputFile() : std::string();
    // The outcome reads "cancelled" for a failed job that the user or the window asked to stop,
    // and "failed" otherwise. The failure text follows after ": " when there is one.
    LogF("print: job %s%s%s",
         ok                   ? "printed"
         : data->IsCanceled() ? "cancelled"
                              : "failed",
         why.empty() ? "" : ": ", why.c_str());
    // Posting fails only after the program's loop ended; the data is then
    // left alone, as the window may still wait on the handle.
    PostUITask(data);
    return 0;
}

// Creates the job's owner and its progress notification, then the thread. The window's handle is
// cleared before the thread exists and set only afterwards. If CreateThread fails, deleting data
// frees the job and removes the notification just added.
void StartPrintThread(WindowInfo* win, PrintJobData* job) {
    auto* data = new PrintThreadData(win, job);
    auto* wnd = new NotificationWnd(win->canvasWnd, Tr("Printing page %d of %d..."), data);
    data->wnd = wnd;
    if (win->notifications) {
        win->notifications->Add(wnd, 0);
    }
    win->printThreadHandle = nullptr;
    // A cancel flag left from a window that was closed while it printed
    // would stop this job at once.
    win->printAbort = false;
    HANDLE h = CreateThread(nullptr, 0, PrintThreadProc, data, 0, nullptr);
    if (!h) {
        delete data;
        return;
    }
    win->printThreadHandle = h;
    data->thread = h;
}

// ------------------------------------------------------------ the command

void ShowPrintWarning(HWND owner, const char* message) {
    MessageBoxW(owner, Tr(message), Tr("Printing problem."), MB_OK | MB_ICONWARNING);
}

// Copies bytes into a new movable global block for the dialog's hDevMode. It returns null for
// empty input or when allocation or locking fails, and the dialog then starts without a DEVMODE.
// PrintDocumentWithDialog frees whatever hDevMode holds once the dialog has returned.
HGLOBAL GlobalCopy(const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) {
        return nullptr;
    }
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    void* p = h ? GlobalLock(h) : nullptr;
    if (!p) {
        if (h) {
            GlobalFree(h);
        }
        return nullptr;
    }
    memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

// The DEVMODE of a dialog's handle: dmSize + dmDriverExtra bytes.
std::vector<unsigned char> DevModeBytes(HGLOBAL h) {
    std::vector<unsigned char> out;
    auto* dm = h ? static_cast<DEVMODEW*>(GlobalLock(h)) : nullptr;
    if (!dm) {
        return out;
    }
    // The size must cover the fixed structure and fit in the block. For example, dmSize 220 plus
    // dmDriverExtra 1000 copies 1220 bytes only if GlobalSize reports at least that; otherwise the
    // result is empty.
    size_t size = (size_t)dm->dmSize + dm->dmDriverExtra;
    size_t have = GlobalSize(h);
    if (size >= sizeof(DEVMODEW) && size <= have) {
        out.assign((unsigned char*)dm, (unsigned char*)dm + size);
    }
    GlobalUnlock(h);
    return out;
}

// Reads the printer name out of a DEVNAMES block. wDeviceOffset counts wide characters from the
// block's start, so offset 8 means byte 16. The offset must lie past the header and inside the
// block, and the name runs to its terminator or to the block's end, whichever comes first. Any
// failure gives an empty name, which the caller treats as nothing to print.
std::wstring DeviceNameOf(HGLOBAL h) {
    std::wstring out;
    auto* dn = h ? static_cast<DEVNAMES*>(GlobalLock(h)) : nullptr;
    if (!dn) {
        return out;
    }
    size_t size = GlobalSize(h);
    size_t offset = (size_t)dn->wDeviceOffset * sizeof(wchar_t);
    if (offset >= sizeof(DEVNAMES) && offset < size) {
        const wchar_t* s = reinterpret_cast<const wchar_t*>((const char*)dn + offset);
        size_t max = (size - offset) / sizeof(wchar_t);
        size_t n = 0;
        while (n < max && s[n]) {
            n++;
        }
        out.assign(s, n);
    }
    GlobalUnlock(h);
    return out;
}

bool PrintCommand(WindowInfo* win, HWND, int cmdId, LPARAM);
// The handler that was installed before PrintCommand; every command other than IDM_PRINT is passed
// on to it.
LaterCommandHandler gPrevLaterHandler = nullptr;

// IDM_PRINT counts as handled even without a window. Other commands are unhandled when no previous
// handler exists.
bool PrintCommand(WindowInfo* win, HWND frame, int cmdId, LPARAM lParam) {
    if (cmdId == IDM_PRINT) {
        if (win) {
            PrintDocumentWithDialog(win, false);
        }
        return true;
    }
    return gPrevLaterHandler && gPrevLaterHandler(win, frame, cmdId, lParam);
}

}  // namespace

// Sets the flag that the job's IsCanceled reads, then blocks the UI thread until the print thread
// exits. The flag is cleared afterwards so that a later job on this window is not stopped at once.
// The job's posted Perform still runs later and clears the window's handle.
void AbortPrinting(WindowInfo* win) {
    if (!win || !win->printThreadHandle) {
        return;
    }
    win->printAbort = true;
    WaitForSingleObject(win->printThreadHandle, INFINITE);
    win->printAbort = false;
}

void PrintDocumentWithDialog(WindowInfo* win, bool waitForCompletion) {
    if (!HasPermission(Perm_PrinterAccess) || !win || !win->dm) {
        return;
    }
    DisplayModel* dm = win->dm;
    BaseEngine* engine = dm->GetEngine();
    if (!engine || !engine->PrintingAllowed()) {
        return;
    }
    if (win->printThreadHandle) {
        int answer = MessageBoxW(win->frameWnd, Tr("Printing is still in progress. Abort and start over?"),
                                 Tr("Printing in progress."), MB_YESNO | MB_ICONWARNING);
        if (answer == IDNO) {
            return;
        }
        AbortPrinting(win);
    }
    // Without disk access no dialog is shown, and printing goes to PrintWithEngine with a null
    // window.
    if (!HasPermission(Perm_DiskAccess)) {
        PrintWithEngine(nullptr, engine, true, nullptr);
        return;
    }
    // There is no engine with a print dialog of its own (CHM) here.

    InitKeptChoices();
    int pageCount = engine->GetPageCount();
    // A non-empty selection enables the dialog's Selection choice; without one, PD_NOSELECTION
    // disables it.
    bool hasSelection = !win->selectedPageRects.empty();

    // The range always starts at All, while scaling and print-as-image start from the kept
    // choices. The Advanced page writes back into this struct on apply.
    PrintAdvancedOptions advanced;
    advanced.range = PrintRangeAdv::All;
    advanced.scale = gKept.scale;
    advanced.asImage = gKept.asImage;

    PROPSHEETPAGEW psp{};
    psp.dwSize = sizeof(psp);
    psp.dwFlags = PSP_USETITLE;
    psp.hInstance = GetModuleHandleW(nullptr);
    psp.pszTemplate = MAKEINTRESOURCEW(IDD_PROPSHEET_PRINT_ADVANCED);
    psp.pszTitle = Tr("Advanced");
    psp.pfnDlgProc = AdvancedPageProc;
    psp.lParam = (LPARAM)&advanced;
    // If the page cannot be created, the dialog runs without it and advanced keeps its initial
    // values.
    HPROPSHEETPAGE pages[1] = {CreatePropertySheetPageW(&psp)};

    // Room for ten page ranges, matching nMaxPageRanges. The first range is preset to the whole
    // document, for example 1 to 12 for a 12-page file.
    PRINTPAGERANGE ranges[10] = {};
    ranges[0].nFromPage = 1;
    ranges[0].nToPage = (DWORD)pageCount;

    PRINTDLGEXW pd{};
    pd.lStructSize = sizeof(pd);
    pd.hwndOwner = win->frameWnd;
    // Copies and collation are left to the DEVMODE, so they travel with job->devMode rather than
    // in nCopies.
    pd.Flags = PD_USEDEVMODECOPIESANDCOLLATE | PD_COLLATE;
    if (!hasSelection) {
        pd.Flags |= PD_NOSELECTION;
    }
    pd.nPageRanges = 1;
    pd.nMaxPageRanges = 10;
    pd.lpPageRanges = ranges;
    pd.nMinPage = 1;
    pd.nMaxPage = (DWORD)pageCount;
    pd.nCopies = 1;
    pd.nStartPage = START_PAGE_GENERAL;
    pd.hDevMode = GlobalCopy(gKept.devMode);
    pd.nPropertyPages = pages[0] ? 1 : 0;
    pd.lphPropertyPages = pages[0] ? pages : nullptr;

    // S_OK covers Print, Apply and Cancel, told apart by dwResultAction. A failure is reported
    // only when the common dialog library records an extended error code.
    HRESULT hr = PrintDlgExW(&pd);
    if (hr != S_OK) {
        if (CommDlgExtendedError() != 0) {
            ShowPrintWarning(win->frameWnd, "Couldn't initialize printer");
        }
    } else if (pd.dwResultAction == PD_RESULT_PRINT || pd.dwResultAction == PD_RESULT_APPLY) {
        std::vector<unsigned char> mode = DevModeBytes(pd.hDevMode);
        // An unreadable DEVMODE leaves the previously kept one in place.
        if (!mode.empty()) {
            gKept.devMode = mode;
        }
        gKept.scale = advanced.scale;
        gKept.asImage = advanced.asImage;
    }

    // The dialog may close the window's document (never here, but a
    // message handler running inside it could): check again.
    bool print = hr == S_OK && pd.dwResultAction == PD_RESULT_PRINT && WindowInfoStillValid(win) && win->dm == dm;
    std::wstring printer = print ? DeviceNameOf(pd.hDevNames) : std::wstring();
    // An empty printer name, from an unreadable DEVNAMES, ends the command without printing or a
    // message.
    if (print && !printer.empty()) {
        auto* job = new PrintJobData();
        job->printerName = printer;
        job->devMode = DevModeBytes(pd.hDevMode);
        // Pages are chosen in this priority: the current page, then the selection (only if there
        // was one when the dialog opened), then the typed page ranges, otherwise the whole
        // document.
        if (pd.Flags & PD_CURRENTPAGE) {
            int current = dm->CurrentPage();
            job->ranges.push_back({current, current});
        } else if ((pd.Flags & PD_SELECTION) && hasSelection) {
            job->selection = win->selectedPageRects;
        } else if (pd.Flags & PD_PAGENUMS) {
            // The dialog updates nPageRanges; the bound of 10 keeps the reads inside ranges.
            for (DWORD i = 0; i < pd.nPageRanges && i < 10; i++) {
                job->ranges.push_back({(int)ranges[i].nFromPage, (int)ranges[i].nToPage});
            }
        } else {
            job->ranges.push_back({1, pageCount});
        }
        job->advanced = advanced;
        job->rotation = dm->GetRotation();
        // The job prints from a duplicate engine when one can be made, so the thread does not
        // share the window's engine. ownsEngine tells the job to free that copy.
        job->engine = engine->Duplicate();
        job->ownsEngine = job->engine != nullptr;
        if (!job->engine) {
            job->engine = engine;  // lent: the job must end before the window goes on
        }
        // A lent engine forces printing inline on the UI thread, as does waitForCompletion. The
        // job is then freed right away and incomplete pages are reported at once.
        if (waitForCompletion || !job->ownsEngine) {
            RenderJobToPrinter(*job, nullptr, nullptr);
            ShowIncompletePages(win, *job);
            delete job;
        } else {
            StartPrintThread(win, job);
        }
    }
    // Both blocks are freed here whether the dialog printed, was cancelled or failed, including
    // the block GlobalCopy made.
    if (pd.hDevMode) {
        GlobalFree(pd.hDevMode);
    }
    if (pd.hDevNames) {
        GlobalFree(pd.hDevNames);
    }
}

// Setup runs once. A second chaining would make PrintCommand its own previous handler and loop on
// every other command.
void InstallPrintUI() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    SetPrinterAccessCheck([] { return HasPermission(Perm_PrinterAccess); });
    gPrevLaterHandler = gLaterCommandHandler;
    gLaterCommandHandler = PrintCommand;
}
