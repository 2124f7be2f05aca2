// The print dialog answered by the driver, with a property page of the
// shape the viewer adds: the results callers read (flags, page ranges,
// DEVMODE, DEVNAMES), the checks of typed page ranges and copies, Apply
// enabled by the page and its PSN_APPLY, and structures that are refused.
#include "win/commctrl.h"
#include "win/commdlg.h"
#include "win/driver.h"
#include "win/heap.h"
#include "win/prsht.h"

#include "fixtures/rc/test_ids.h"
#include "window_test_support.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Action = drv::DialogAction;

// What the page keeps, as the viewer's extra page keeps its options.
struct PageOptions {
    // The value is added to IDC_PAGE_ALL to pick the radio button, so IDC_PAGE_ALL, IDC_PAGE_EVEN
    // and IDC_PAGE_ODD must be consecutive ids in that order; for example, range 2 checks
    // IDC_PAGE_ALL + 2, which is the odd-pages button.
    int range = 0;  // 0 all, 1 even, 2 odd
    bool asImage = false;
};

// PageProc and PageCallback fill this in through gLog, and tests read it after PrintDlgExW
// returns; a test that runs the dialog again starts with log = PageLog{} so each run's record
// stands alone.
struct PageLog {
    int initCount = 0;
    LPARAM initLParam = 0;        // PROPSHEETPAGEW::lParam seen in WM_INITDIALOG
    int initExtra = 0;            // a member past PROPSHEETPAGEW, copied with it
    std::vector<UINT> notes;      // PSN_ codes in order
    std::vector<LPARAM> applies;  // PSHNOTIFY::lParam of each PSN_APPLY
    std::string dumpAtApply;      // the dialog's dump when the page applied
    // PageProc hands this back as the PSN_APPLY result through DWLP_MSGRESULT; PSNRET_INVALID
    // makes the page refuse, and the options are read from the controls only when it is
    // PSNRET_NOERROR.
    LRESULT applyAnswer = PSNRET_NOERROR;
    std::vector<UINT> callbacks;  // PSPCB_ messages
    // PageCallback returns this for PSPCB_CREATE; 0 keeps the page from being made, so its dialog
    // procedure never sees WM_INITDIALOG.
    UINT createAnswer = 1;
};
// The dialog procedure and callback are free functions with no pointer to the fixture, so SetUp
// points this at the fixture's log and TearDown clears it.
PageLog* gLog = nullptr;

// The page structure with one int after it; because dwSize covers both, the page's copy of the
// structure carries extra, and WM_INITDIALOG can read it back (the test expects 77).
struct PageWithExtra {
    PROPSHEETPAGEW psp;
    int extra;
};

// The options pointer lives in DWLP_USER from WM_INITDIALOG on; only the PSN_APPLY branch uses it,
// and that notification comes after the page has been made.
INT_PTR PageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* opts = reinterpret_cast<PageOptions*>(GetWindowLongPtrW(page, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            // The WM_INITDIALOG lParam points at the page's copy of the PROPSHEETPAGEW, not at the
            // caller's local structure, so lParam and extra are read from there.
            auto* psp = reinterpret_cast<PROPSHEETPAGEW*>(lParam);
            gLog->initCount++;
            gLog->initLParam = psp->lParam;
            // extra is read only when dwSize says the copy reaches past PROPSHEETPAGEW, which
            // keeps a plain-sized page from being read beyond its end.
            if (psp->dwSize >= sizeof(PageWithExtra)) {
                gLog->initExtra = reinterpret_cast<PageWithExtra*>(psp)->extra;
            }
            opts = reinterpret_cast<PageOptions*>(psp->lParam);
            SetWindowLongPtrW(page, DWLP_USER, (LONG_PTR)opts);
            CheckRadioButton(page, IDC_PAGE_ALL, IDC_PAGE_ODD, IDC_PAGE_ALL + opts->range);
            CheckDlgButton(page, IDC_PAGE_IMAGE, opts->asImage ? BST_CHECKED : BST_UNCHECKED);
            return TRUE;
        }
        case WM_COMMAND:
            // Any button click counts as a change: PropSheet_Changed sends PSM_CHANGED to the
            // sheet, and that is what turns Apply on; without it, pressing Apply fails the run as
            // disabled.
            if (HIWORD(wParam) == BN_CLICKED) {
                PropSheet_Changed(GetParent(page), page);
            }
            return TRUE;
        case WM_NOTIFY: {
            auto* n = reinterpret_cast<PSHNOTIFY*>(lParam);
            // Every notification is logged in arrival order, so tests can compare whole sequences
            // such as PSN_SETACTIVE, PSN_KILLACTIVE, PSN_APPLY, PSN_RESET.
            gLog->notes.push_back(n->hdr.code);
            if (n->hdr.code == PSN_APPLY) {
                // The PSN_APPLY lParam is FALSE when Apply was pressed and the sheet stays, and
                // TRUE when it closes; the tests expect FALSE after Apply and TRUE after Print.
                gLog->applies.push_back(n->lParam);
                // The dump has to be taken here, while the dialog still exists; once PrintDlgExW
                // returns, its windows are gone.
                gLog->dumpAtApply = drv::Dump(n->hdr.hwndFrom);
                // The options change only when the page accepts, so a refusing page leaves the
                // caller's options as they were.
                if (gLog->applyAnswer == PSNRET_NOERROR) {
                    opts->range = IsDlgButtonChecked(page, IDC_PAGE_EVEN)  ? 1
                                  : IsDlgButtonChecked(page, IDC_PAGE_ODD) ? 2
                                                                           : 0;
                    opts->asImage = IsDlgButtonChecked(page, IDC_PAGE_IMAGE) == BST_CHECKED;
                }
                // Returning TRUE only says the message was handled; the apply result reaches the
                // sheet through DWLP_MSGRESULT.
                SetWindowLongPtrW(page, DWLP_MSGRESULT, gLog->applyAnswer);
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

// Every PSPCB_ message is logged; only the PSPCB_CREATE answer matters, and a 0 there leaves the
// page out of the dialog.
UINT PageCallback(HWND, UINT msg, PROPSHEETPAGEW*) {
    gLog->callbacks.push_back(msg);
    return msg == PSPCB_CREATE ? gLog->createAnswer : 1;
}

class PrintDialogTest : public ::testing::Test {
  protected:
    // The driver is reset and made active so that PrintDlgExW is answered by the scripted actions;
    // the rest builds a valid request (one range 1-12 within pages 1 to 12, room for 10 ranges,
    // General tab first), which the refusal test spoils one field at a time.
    void SetUp() override {
        drv::Reset();
        drv::SetActive(true);
        wintest::RegisterTestClasses();
        // PrintDlgExW refuses a request without an owner (E_HANDLE in the refusal test), so each
        // test needs this window.
        owner = CreateWindowExW(0, L"WinTestPlain", L"Owner", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
        ASSERT_TRUE(owner);
        gLog = &log;
        ranges[0] = {1, 12};
        pd.lStructSize = sizeof(pd);
        pd.hwndOwner = owner;
        pd.Flags = PD_USEDEVMODECOPIESANDCOLLATE | PD_NOSELECTION;
        pd.nPageRanges = 1;
        pd.nMaxPageRanges = 10;
        pd.lpPageRanges = ranges;
        pd.nMinPage = 1;
        pd.nMaxPage = 12;
        pd.nCopies = 1;
        pd.nStartPage = START_PAGE_GENERAL;
    }
    void TearDown() override {
        // The DEVMODE and DEVNAMES blocks the dialog hands back belong to the caller and are freed
        // here.
        GlobalFree(pd.hDevMode);
        GlobalFree(pd.hDevNames);
        DestroyWindow(owner);
        gLog = nullptr;
        drv::Reset();
    }
    // p is a local: CreatePropertySheetPageW takes its own copy of dwSize bytes, so only lParam
    // has to outlive the call, and it points at the fixture's options.
    HPROPSHEETPAGE MakePage(DWORD flags = PSP_USETITLE) {
        PageWithExtra p{};
        p.psp.dwSize = sizeof(p);
        p.psp.dwFlags = flags;
        p.psp.pszTemplate = MAKEINTRESOURCEW(IDD_PAGE);
        p.psp.pszTitle = L"Advanced";
        p.psp.pfnDlgProc = PageProc;
        p.psp.lParam = (LPARAM)&options;
        p.psp.pfnCallback = PageCallback;
        p.extra = 77;
        return CreatePropertySheetPageW(&p.psp);
    }
    // The handle is kept in the member page because lphPropertyPages points at it and must stay
    // valid for the whole PrintDlgExW call.
    void AddPage(DWORD flags = PSP_USETITLE) {
        page = MakePage(flags);
        ASSERT_TRUE(page);
        pd.nPropertyPages = 1;
        pd.lphPropertyPages = &page;
    }
    // The result is a copy, so the block is unlocked before anything is checked; hDevMode must be
    // set when this is called.
    DEVMODEW DevMode() {
        auto* dm = static_cast<DEVMODEW*>(GlobalLock(pd.hDevMode));
        DEVMODEW copy = *dm;
        GlobalUnlock(pd.hDevMode);
        return copy;
    }
    // which selects driver (0), device (1) or output (2); each DEVNAMES offset counts WCHARs from
    // the start of the block.
    std::wstring DevNamesString(int which) {
        auto* dn = static_cast<DEVNAMES*>(GlobalLock(pd.hDevNames));
        WORD offsets[] = {dn->wDriverOffset, dn->wDeviceOffset, dn->wOutputOffset};
        std::wstring s = reinterpret_cast<const WCHAR*>(dn) + offsets[which];
        GlobalUnlock(pd.hDevNames);
        return s;
    }

    HWND owner = nullptr;
    PRINTDLGEXW pd{};
    // Ten entries, matching nMaxPageRanges, so that typing 11 ranges is refused as too many while
    // 10 fit.
    PRINTPAGERANGE ranges[10] = {};
    PageOptions options;
    PageLog log;
    HPROPSHEETPAGE page = nullptr;
};

TEST_F(PrintDialogTest, ScriptedAnswersGiveWhatTheCallerReads) {
    struct Case {
        const char* name;
        std::vector<Action> actions;
        const wchar_t* warning;  // the message box the answer runs into, or null
        DWORD result;
        DWORD rangeFlag;
        std::vector<PRINTPAGERANGE> ranges;
        short copies;
        short collate;
    };
    const Action print{Action::Press, IDOK};
    // Refusing cases type a bad value, press Print, have the warning box answered, then correct
    // the field and press Print again; the expected results are those of the corrected answer.
    const std::vector<Case> cases = {
        {"all pages on the chosen printer",
         {{Action::Select, IDC_PD_PRINTERS, L"PDF"}, print},
         nullptr,
         PD_RESULT_PRINT,
         PD_ALLPAGES,
         {},
         1,
         DMCOLLATE_FALSE},
        {"page ranges",
         {{Action::SetText, IDC_PD_PAGERANGES, L" 1-3, 5"}, print},
         nullptr,
         PD_RESULT_PRINT,
         PD_PAGENUMS,
         {{1, 3}, {5, 5}},
         1,
         DMCOLLATE_FALSE},
        {"a descending range is kept",
         {{Action::SetText, IDC_PD_PAGERANGES, L"5-3"}, print},
         nullptr,
         PD_RESULT_PRINT,
         PD_PAGENUMS,
         {{5, 3}},
         1,
         DMCOLLATE_FALSE},
        {"out of range refused, then corrected",
         {{Action::SetText, IDC_PD_PAGERANGES, L"2-13"}, print, {Action::SetText, IDC_PD_PAGERANGES, L"2-4"}, print},
         L"out of range",
         PD_RESULT_PRINT,
         PD_PAGENUMS,
         {{2, 4}},
         1,
         DMCOLLATE_FALSE},
        {"page 0 is out of range",
         {{Action::SetText, IDC_PD_PAGERANGES, L"0"}, print, {Action::SetText, IDC_PD_PAGERANGES, L"12"}, print},
         L"out of range",
         PD_RESULT_PRINT,
         PD_PAGENUMS,
         {{12, 12}},
         1,
         DMCOLLATE_FALSE},
        {"bad syntax refused",
         {{Action::SetText, IDC_PD_PAGERANGES, L"1-"}, print, {Action::Check, IDC_PD_ALL, L"", 1}, print},
         L"not valid",
         PD_RESULT_PRINT,
         PD_ALLPAGES,
         {},
         1,
         DMCOLLATE_FALSE},
        {"more ranges than the caller takes",
         {{Action::SetText, IDC_PD_PAGERANGES, L"1,2,3,4,5,6,7,8,9,10,11"},
          print,
          {Action::SetText, IDC_PD_PAGERANGES, L"1,2,3,4,5,6,7,8,9,10"},
          print},
         L"Too many",
         PD_RESULT_PRINT,
         PD_PAGENUMS,
         {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}},
         1,
         DMCOLLATE_FALSE},
        {"current page",
         {{Action::Check, IDC_PD_CURRENTPAGE, L"", 1}, print},
         nullptr,
         PD_RESULT_PRINT,
         PD_CURRENTPAGE,
         {},
         1,
         DMCOLLATE_FALSE},
        {"copies and collate in the DEVMODE",
         {{Action::SetText, IDC_PD_COPIES, L"3"}, {Action::Check, IDC_PD_COLLATE, L"", 1}, print},
         nullptr,
         PD_RESULT_PRINT,
         PD_ALLPAGES,
         {},
         3,
         DMCOLLATE_TRUE},
        {"no copies refused",
         {{Action::SetText, IDC_PD_COPIES, L"0"}, print, {Action::SetText, IDC_PD_COPIES, L"2"}, print},
         L"copies",
         PD_RESULT_PRINT,
         PD_ALLPAGES,
         {},
         2,
         DMCOLLATE_FALSE},
        {"cancel", {{Action::Press, IDCANCEL}}, nullptr, PD_RESULT_CANCEL, 0, {}, 0, 0},
    };
    // Each case starts from the same inputs: the dialog writes range bits into Flags, rewrites
    // nPageRanges and the ranges array, and hands back new blocks, so all of these are reset and
    // the old blocks freed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drv::Reset();
        drv::SetActive(true);
        GlobalFree(pd.hDevMode);
        GlobalFree(pd.hDevNames);
        pd.hDevMode = pd.hDevNames = nullptr;
        pd.Flags = PD_USEDEVMODECOPIESANDCOLLATE | PD_NOSELECTION;
        pd.nPageRanges = 1;
        ranges[0] = {1, 12};
        // The message box is queued before the dialog, so the driver has an answer ready when a
        // refused Print opens the warning.
        if (c.warning) {
            drv::ExpectMessageBox(IDOK, c.warning);
        }
        drv::ExpectDialog(PRINTDLGEXORD, c.actions);
        // PrintDlgExW returns S_OK whether the user prints, applies or cancels; the choice is
        // reported in dwResultAction.
        ASSERT_EQ(PrintDlgExW(&pd), S_OK);
        EXPECT_EQ(CommDlgExtendedError(), 0u);
        EXPECT_TRUE(drv::Failures().empty()) << drv::Failures().front();
        // Zero pending answers shows that every scripted action was used, including the second
        // Print of the refusing cases.
        EXPECT_EQ(drv::PendingAnswers(), 0u);
        EXPECT_EQ(pd.dwResultAction, c.result);
        // On cancel nothing is handed back: no blocks, and Flags exactly as the caller set them.
        if (c.result == PD_RESULT_CANCEL) {
            EXPECT_EQ(pd.hDevMode, nullptr);
            EXPECT_EQ(pd.hDevNames, nullptr);
            EXPECT_EQ(pd.Flags, (DWORD)(PD_USEDEVMODECOPIESANDCOLLATE | PD_NOSELECTION));
            continue;
        }
        // Only the range bits are compared; PD_ALLPAGES is zero, so the all-pages cases expect
        // none of the three bits.
        EXPECT_EQ(pd.Flags & (PD_PAGENUMS | PD_SELECTION | PD_CURRENTPAGE), c.rangeFlag);
        if (c.rangeFlag == PD_PAGENUMS) {
            // The ranges come back in the order typed and as typed, so "5-3" stays {5, 3} and "
            // 1-3, 5" gives {1, 3} and {5, 5}.
            ASSERT_EQ(pd.nPageRanges, c.ranges.size());
            for (size_t i = 0; i < c.ranges.size(); i++) {
                EXPECT_EQ(ranges[i].nFromPage, c.ranges[i].nFromPage) << i;
                EXPECT_EQ(ranges[i].nToPage, c.ranges[i].nToPage) << i;
            }
        }
        // With PD_USEDEVMODECOPIESANDCOLLATE the copies and collation go into the DEVMODE, which
        // is why nCopies stays 1 below.
        DEVMODEW dm = DevMode();
        EXPECT_EQ(dm.dmSize, sizeof(DEVMODEW));
        EXPECT_EQ(dm.dmFields & (DM_COPIES | DM_COLLATE | DM_ORIENTATION),
                  (DWORD)(DM_COPIES | DM_COLLATE | DM_ORIENTATION));
        EXPECT_EQ(dm.dmCopies, c.copies);
        EXPECT_EQ(dm.dmCollate, c.collate);
        EXPECT_EQ(dm.dmOrientation, DMORIENT_PORTRAIT);
        EXPECT_EQ(pd.nCopies, 1u);  // the DEVMODE carries the copies
        // The cases expect the printer "PDF" whether or not it was chosen from the list, in both
        // the DEVMODE and the DEVNAMES device string.
        EXPECT_EQ(std::wstring(dm.dmDeviceName), L"PDF");
        EXPECT_EQ(DevNamesString(1), L"PDF");
        auto* dn = static_cast<DEVNAMES*>(GlobalLock(pd.hDevNames));
        EXPECT_EQ(dn->wDefault, DN_DEFAULTPRN);
        GlobalUnlock(pd.hDevNames);
    }
}

TEST_F(PrintDialogTest, PageChangesEnableApplyAndTheResultIsApply) {
    AddPage();
    // Apply is disabled until something changes: pressing it fails the run.
    drv::ExpectDialog(PRINTDLGEXORD, {{Action::Press, IDC_PD_APPLY}});
    // This run expects exactly one driver failure, the press on the disabled Apply; the dialog is
    // then cancelled and the page never applies.
    ASSERT_EQ(PrintDlgExW(&pd), S_OK);
    EXPECT_EQ(pd.dwResultAction, (DWORD)PD_RESULT_CANCEL);
    ASSERT_EQ(drv::Failures().size(), 1u);
    EXPECT_NE(drv::Failures()[0].find("disabled"), std::string::npos);
    EXPECT_TRUE(log.applies.empty());
    EXPECT_FALSE(DestroyPropertySheetPage(page)) << "the dialog destroys the pages it was given";

    // The page's own controls: its tab is chosen, a click sends PSM_CHANGED,
    // Apply applies the page without closing, Cancel then reports Apply.
    drv::Reset();
    drv::SetActive(true);
    // A new page is made because the dialog destroyed the one from the first run, which the
    // failing DestroyPropertySheetPage call above shows.
    log = PageLog{};
    AddPage();
    // Typing the copies stays on the General tab; checking the page's buttons brings its tab
    // forward (PSN_SETACTIVE) and enables Apply; Apply sends PSN_APPLY with FALSE; Cancel then
    // ends with PSN_RESET, and the result is PD_RESULT_APPLY.
    drv::ExpectDialog(PRINTDLGEXORD, {{Action::SetText, IDC_PD_COPIES, L"2"},
                                      {Action::Check, IDC_PAGE_ODD, L"", 1},
                                      {Action::Check, IDC_PAGE_IMAGE, L"", 1},
                                      {Action::Press, IDC_PD_APPLY},
                                      {Action::Press, IDCANCEL}});
    ASSERT_EQ(PrintDlgExW(&pd), S_OK);
    EXPECT_TRUE(drv::Failures().empty()) << drv::Failures().front();
    EXPECT_EQ(pd.dwResultAction, (DWORD)PD_RESULT_APPLY);
    EXPECT_EQ(log.initCount, 1);
    EXPECT_EQ(log.initLParam, (LPARAM)&options);
    EXPECT_EQ(log.initExtra, 77);
    EXPECT_EQ(log.applies, std::vector<LPARAM>{FALSE});
    EXPECT_EQ(options.range, 2);
    EXPECT_TRUE(options.asImage);
    EXPECT_EQ(log.notes, (std::vector<UINT>{PSN_SETACTIVE, PSN_KILLACTIVE, PSN_APPLY, PSN_RESET}));
    // The copies were typed before Apply, so the cancelled dialog still returns the two copies
    // that were applied.
    EXPECT_EQ(DevMode().dmCopies, 2);  // what was applied is returned
    // The dump at the time of the apply lists the dialog and the page.
    const std::string& dump = log.dumpAtApply;
    // These pieces of text come from the dump taken inside PSN_APPLY; each one is looked for on
    // its own, so their order in the dump does not matter.
    EXPECT_NE(dump.find("title=\"Print as &image\" id=1203"), std::string::npos) << dump;
    EXPECT_NE(dump.find("template=1549"), std::string::npos) << dump;
    EXPECT_NE(dump.find("template=122"), std::string::npos) << dump;  // the page
    EXPECT_NE(dump.find("title=\"Advanced\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("class=\"ListBox\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("items=[\"PDF\"]"), std::string::npos) << dump;
}

TEST_F(PrintDialogTest, PrintAppliesEveryPageAndARefusingPageKeepsTheDialogOpen) {
    AddPage(PSP_USETITLE | PSP_USECALLBACK);
    // Creating a page with PSP_USECALLBACK calls back PSPCB_ADDREF straight away, before any
    // dialog is shown.
    EXPECT_EQ(log.callbacks, std::vector<UINT>{PSPCB_ADDREF});
    log.applyAnswer = PSNRET_INVALID;
    // The page refuses: the dialog stays and shows it, so the answer ends
    // unfinished and is cancelled.
    drv::ExpectDialog(PRINTDLGEXORD, {{Action::Press, IDOK}});
    ASSERT_EQ(PrintDlgExW(&pd), S_OK);
    EXPECT_EQ(pd.dwResultAction, (DWORD)PD_RESULT_CANCEL);
    EXPECT_EQ(log.applies, std::vector<LPARAM>{TRUE});
    EXPECT_EQ(log.notes.back(), (UINT)PSN_RESET);
    EXPECT_EQ(drv::Failures().size(), 1u);
    // PSPCB_CREATE comes when the dialog makes the page and PSPCB_RELEASE when it destroys it, so
    // a full run leaves exactly these three callbacks.
    EXPECT_EQ(log.callbacks, (std::vector<UINT>{PSPCB_ADDREF, PSPCB_CREATE, PSPCB_RELEASE}));

    // Untouched, it still applies when Print closes the dialog.
    drv::Reset();
    drv::SetActive(true);
    log = PageLog{};
    AddPage();
    // nStartPage 0 selects the first added page rather than START_PAGE_GENERAL, so the page is the
    // active tab from the start.
    pd.nStartPage = 0;  // the page's tab first
    drv::ExpectDialog(PRINTDLGEXORD, {{Action::Press, IDOK}});
    ASSERT_EQ(PrintDlgExW(&pd), S_OK);
    EXPECT_TRUE(drv::Failures().empty()) << drv::Failures().front();
    EXPECT_EQ(pd.dwResultAction, (DWORD)PD_RESULT_PRINT);
    // The page is never touched, yet PSN_APPLY still arrives with TRUE because Print applies every
    // page.
    EXPECT_EQ(log.notes, (std::vector<UINT>{PSN_SETACTIVE, PSN_KILLACTIVE, PSN_APPLY}));
    EXPECT_EQ(log.applies, std::vector<LPARAM>{TRUE});

    // A General control acted on from the page's tab: the General tab is
    // chosen first, and the page hears that it is left.
    drv::Reset();
    drv::SetActive(true);
    log = PageLog{};
    AddPage();
    pd.nStartPage = 0;
    // Checking a General control while the page's tab is showing first moves to the General tab,
    // which gives the page its PSN_KILLACTIVE.
    drv::ExpectDialog(PRINTDLGEXORD, {{Action::Check, IDC_PD_CURRENTPAGE, L"", 1}, {Action::Press, IDOK}});
    ASSERT_EQ(PrintDlgExW(&pd), S_OK);
    EXPECT_TRUE(drv::Failures().empty()) << drv::Failures().front();
    EXPECT_EQ(pd.Flags & PD_CURRENTPAGE, (DWORD)PD_CURRENTPAGE);
    EXPECT_EQ(log.notes, (std::vector<UINT>{PSN_SETACTIVE, PSN_KILLACTIVE, PSN_APPLY}));
    EXPECT_EQ(log.applies, std::vector<LPARAM>{TRUE});

    // A page whose callback refuses to be made is left out.
    drv::Reset();
    drv::SetActive(true);
    log = PageLog{};
    // PSPCB_CREATE is answered with 0 here, so the page is left out of the dialog.
    log.createAnswer = 0;
    AddPage(PSP_USETITLE | PSP_USECALLBACK);
    // The script reaches for a page control that does not exist, so the run's single failure is
    // "no such control", and WM_INITDIALOG never reaches the page.
    drv::ExpectDialog(PRINTDLGEXORD, {{Action::Check, IDC_PAGE_IMAGE, L"", 1}});
    ASSERT_EQ(PrintDlgExW(&pd), S_OK);
    EXPECT_EQ(log.initCount, 0);
    ASSERT_EQ(drv::Failures().size(), 1u);
    EXPECT_NE(drv::Failures()[0].find("no such control"), std::string::npos);
}

TEST_F(PrintDialogTest, TheCallersDevModeAndPrinterAreKept) {
    // GHND gives a movable, zero-filled block, so every field not set below is zero.
    HGLOBAL mode = GlobalAlloc(GHND, sizeof(DEVMODEW));
    auto* dm = static_cast<DEVMODEW*>(GlobalLock(mode));
    dm->dmSize = sizeof(DEVMODEW);
    dm->dmFields = DM_ORIENTATION | DM_COPIES | DM_COLLATE | DM_PAPERSIZE;
    dm->dmOrientation = DMORIENT_LANDSCAPE;
    dm->dmPaperSize = DMPAPER_LETTER;
    dm->dmCopies = 4;
    dm->dmCollate = DMCOLLATE_TRUE;
    GlobalUnlock(mode);
    pd.hDevMode = mode;
    // A printer that is not there: the default one is offered.
    const size_t header = sizeof(DEVNAMES) / sizeof(WCHAR);
    // After the zeroed header come three NUL-terminated strings: "x\0" takes 2 characters, so the
    // device starts at header + 2, and "Gone\0" takes 5 more, so the output starts at header + 7;
    // the total is 9 characters after the header.
    std::wstring names = std::wstring(header, L'\0') + std::wstring(L"x\0Gone\0y\0", 9);
    pd.hDevNames = GlobalAlloc(GHND, names.size() * sizeof(WCHAR));
    auto* dn = static_cast<DEVNAMES*>(GlobalLock(pd.hDevNames));
    // The whole buffer is copied first, then the header characters are overwritten with the real
    // DEVNAMES offsets and a wDefault of 0.
    std::memcpy(dn, names.data(), names.size() * sizeof(WCHAR));
    *dn = DEVNAMES{(WORD)header, (WORD)(header + 2), (WORD)(header + 7), 0};
    GlobalUnlock(pd.hDevNames);

    drv::ExpectDialog(PRINTDLGEXORD, {{Action::Press, IDOK}});
    ASSERT_EQ(PrintDlgExW(&pd), S_OK);
    ASSERT_EQ(pd.dwResultAction, (DWORD)PD_RESULT_PRINT);
    DEVMODEW out = DevMode();
    EXPECT_EQ(out.dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(out.dmPaperSize, DMPAPER_LETTER);
    EXPECT_EQ(out.dmCopies, 4);
    EXPECT_EQ(out.dmCollate, DMCOLLATE_TRUE);
    EXPECT_EQ(DevNamesString(1), L"PDF");
    // The block given is big enough for a full DEVMODEW, so the dialog writes into it and hands
    // the same handle back.
    EXPECT_EQ(pd.hDevMode, mode) << "a block large enough is written in place";

    // One too small for the record is replaced, and freed.
    HGLOBAL small = GlobalAlloc(GHND, offsetof(DEVMODEW, dmFormName));
    auto* sm = static_cast<DEVMODEW*>(GlobalLock(small));
    sm->dmSize = offsetof(DEVMODEW, dmFormName);
    sm->dmFields = DM_ORIENTATION;
    sm->dmOrientation = DMORIENT_LANDSCAPE;
    GlobalUnlock(small);
    GlobalFree(pd.hDevMode);
    pd.hDevMode = small;
    drv::ExpectDialog(PRINTDLGEXORD, {{Action::Press, IDOK}});
    ASSERT_EQ(PrintDlgExW(&pd), S_OK);
    EXPECT_NE(pd.hDevMode, small);
    EXPECT_FALSE(GlobalLock(small));
    EXPECT_EQ(DevMode().dmSize, sizeof(DEVMODEW));
    EXPECT_EQ(DevMode().dmOrientation, DMORIENT_LANDSCAPE);

    // Copies in the structure when the caller does not want them in the
    // DEVMODE.
    pd.Flags = PD_NOSELECTION;
    // Without PD_USEDEVMODECOPIESANDCOLLATE, the copies come back in nCopies and collation as
    // PD_COLLATE, and the DEVMODE keeps one copy.
    pd.nCopies = 2;
    drv::ExpectDialog(PRINTDLGEXORD, {{Action::Check, IDC_PD_COLLATE, L"", 1}, {Action::Press, IDOK}});
    ASSERT_EQ(PrintDlgExW(&pd), S_OK);
    EXPECT_EQ(pd.nCopies, 2u);
    EXPECT_TRUE(pd.Flags & PD_COLLATE);
    EXPECT_EQ(DevMode().dmCopies, 1);

    // A printer DC for the chosen printer on request.
    pd.Flags |= PD_RETURNDC;
    // PD_RETURNDC makes the dialog return a DC for the chosen printer in hDC; the caller deletes
    // it.
    drv::ExpectDialog(PRINTDLGEXORD, {{Action::Press, IDOK}});
    ASSERT_EQ(PrintDlgExW(&pd), S_OK);
    ASSERT_TRUE(pd.hDC);
    EXPECT_GT(GetDeviceCaps(pd.hDC, PHYSICALWIDTH), 0);
    DeleteDC(pd.hDC);
}

TEST_F(PrintDialogTest, BadStructuresAreRefusedWithoutAPrompt) {
    struct Case {
        const char* name;
        void (*spoil)(PRINTDLGEXW*);
        HRESULT hr;
        DWORD error;
    };
    // Each case breaks one field of a copy of the valid request; lpPageRanges in the copy still
    // points at the fixture's ranges, so the range case writes into them, and they are reset
    // before every case.
    const Case cases[] = {
        {"size", [](PRINTDLGEXW* p) { p->lStructSize = sizeof(*p) - 4; }, E_INVALIDARG, CDERR_STRUCTSIZE},
        {"no owner", [](PRINTDLGEXW* p) { p->hwndOwner = nullptr; }, E_HANDLE, CDERR_DIALOGFAILURE},
        {"no range buffer", [](PRINTDLGEXW* p) { p->lpPageRanges = nullptr; }, E_INVALIDARG, PDERR_INITFAILURE},
        {"more ranges than room", [](PRINTDLGEXW* p) { p->nPageRanges = 11; }, E_INVALIDARG, PDERR_INITFAILURE},
        {"range past the last page", [](PRINTDLGEXW* p) { p->lpPageRanges[0].nToPage = 13; }, E_INVALIDARG,
         PDERR_INITFAILURE},
        {"minimum above maximum", [](PRINTDLGEXW* p) { p->nMinPage = 20; }, E_INVALIDARG, PDERR_INITFAILURE},
        {"start page past the pages", [](PRINTDLGEXW* p) { p->nStartPage = 0; }, E_INVALIDARG, PDERR_INITFAILURE},
        {"pages without handles", [](PRINTDLGEXW* p) { p->nPropertyPages = 1; }, E_INVALIDARG, PDERR_INITFAILURE},
        {"DEVMODE too short",
         [](PRINTDLGEXW* p) {
             // A full-sized, zeroed block whose dmSize of 40 bytes claims less than the DEVMODE
             // record needs.
             p->hDevMode = GlobalAlloc(GHND, sizeof(DEVMODEW));
             static_cast<DEVMODEW*>(GlobalLock(p->hDevMode))->dmSize = 40;
             GlobalUnlock(p->hDevMode);
         },
         E_INVALIDARG, PDERR_INITFAILURE},
        {"DEVNAMES past its block",
         [](PRINTDLGEXW* p) {
             p->hDevNames = GlobalAlloc(GHND, sizeof(DEVNAMES));
             // The block is only sizeof(DEVNAMES) bytes, four WORDs, so a device offset of 40
             // characters points far past its end.
             static_cast<DEVNAMES*>(GlobalLock(p->hDevNames))->wDeviceOffset = 40;
             GlobalUnlock(p->hDevNames);
         },
         E_INVALIDARG, PDERR_INITFAILURE},
    };
    // One Print answer is queued for the whole test; no refused call may use it, which the pending
    // count of 1 below confirms, and the final good call uses it up.
    drv::ExpectDialog(PRINTDLGEXORD, {{Action::Press, IDOK}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PRINTDLGEXW copy = pd;
        ranges[0] = {1, 12};
        c.spoil(&copy);
        EXPECT_EQ(PrintDlgExW(&copy), c.hr);
        EXPECT_EQ(CommDlgExtendedError(), c.error);
        // The blocks the spoiling step made are freed; the copy's other handles are still null
        // from the fixture.
        GlobalFree(copy.hDevMode);
        GlobalFree(copy.hDevNames);
    }
    EXPECT_EQ(PrintDlgExW(nullptr), E_INVALIDARG);
    // A dead page handle.
    HPROPSHEETPAGE dead = MakePage();
    // The handle is destroyed before the call, so PrintDlgExW is handed a page that no longer
    // exists.
    ASSERT_TRUE(DestroyPropertySheetPage(dead));
    pd.nPropertyPages = 1;
    pd.lphPropertyPages = &dead;
    EXPECT_EQ(PrintDlgExW(&pd), E_INVALIDARG);
    EXPECT_EQ(drv::PendingAnswers(), 1u) << "no dialog was shown";
    // A good call clears the error.
    pd.nPropertyPages = 0;
    // With the dead page removed, the fixture request is valid again, and the queued Print answers
    // it.
    pd.lphPropertyPages = nullptr;
    EXPECT_EQ(PrintDlgExW(&pd), S_OK);
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_EQ(pd.dwResultAction, (DWORD)PD_RESULT_PRINT);
}

TEST_F(PrintDialogTest, HeadlessWithoutTheDriverIsCancelled) {
    // With the driver turned off, nothing answers the dialog; it is cancelled, no DEVMODE is
    // handed back, and the owner is enabled again afterwards.
    drv::SetActive(false);
    AddPage();
    ASSERT_EQ(PrintDlgExW(&pd), S_OK);
    EXPECT_EQ(pd.dwResultAction, (DWORD)PD_RESULT_CANCEL);
    EXPECT_EQ(pd.hDevMode, nullptr);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

}  // namespace
