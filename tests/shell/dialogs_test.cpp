// The viewer's small dialogs answered through the driver as a person would
// fill them in: what each returns, the zoom list's rules, the options'
// enabling rules and the row the options take out with default colours.
#include "window_fixture.h"

#include "base/TextOps.h"
#include "features/CorvinaDialogsUI.h"
#include "resources/viewer_dialogs.h"
#include "shell/GlobalPrefs.h"
#include "shell/Menus.h"
#include "shell/UpdateCheck.h"

#include "win/commctrl.h"
#include "win/controls.h"
#include "win/dialog.h"

#include <cstring>

using namespace shelltest;

namespace {

using Act = drv::DialogAction;

Act Text(int id, const wchar_t* text) {
    return Act{Act::SetText, id, text, 0};
}
Act Check(int id, int value) {
    return Act{Act::Check, id, L"", value};
}
Act Select(int id, int index) {
    return Act{Act::Select, id, L"", index};
}
Act Press(int id) {
    return Act{Act::Press, id, L"", 0};
}

// Fixture for the dialog tests: each test runs in the shell process with the global preferences
// loaded, the common controls registered and the driver active, so every dialog shown is answered
// by the actions queued with drv::ExpectDialog.
class DialogsTest : public ::testing::Test {
  protected:
    // The order matters: preferences are loaded only when no earlier test has loaded them, the
    // controls are registered before any template is created, and the snapshot is taken last so
    // TearDown returns to the loaded values.
    void SetUp() override {
        SetUpShellProcess();
        if (!gGlobalPrefs) {
            prefs::Load();
        }
        INITCOMMONCONTROLSEX icc{};
        icc.dwSize = sizeof(icc);
        icc.dwICC = 0x7FF;
        InitCommonControlsEx(&icc);
        drv::SetActive(true);
        // The whole record is copied, but TearDown writes back only the fields these tests change.
        saved = *gGlobalPrefs;
    }
    // The settings the dialogs changed go back for the tests that follow
    // (the strings they replaced are left to the process).
    void TearDown() override {
        // The enabling-rules test calls drv::SetActive(true) again after each drv::Reset, so a
        // reset is followed by reactivation wherever a dialog is still to be answered.
        drv::Reset();
        GlobalPrefs* p = gGlobalPrefs;
        p->defaultDisplayModeEnum = saved.defaultDisplayModeEnum;
        p->defaultZoomFloat = saved.defaultZoomFloat;
        p->enableSidebar = saved.enableSidebar;
        p->rememberOpenedFiles = saved.rememberOpenedFiles;
        p->rememberStatePerDocument = saved.rememberStatePerDocument;
        p->checkForUpdates = saved.checkForUpdates;
        p->useSysColors = saved.useSysColors;
        p->enableTeXEnhancements = saved.enableTeXEnhancements;
    }

    GlobalPrefs saved{};

    // The failures the driver met while answering (an action on a hidden or
    // disabled control, a prompt without an answer).
    std::string Failures() {
        // Each failure ends with a newline, so comparing the result with "" checks that the driver
        // recorded none.
        std::string all;
        for (const std::string& f : drv::Failures()) {
            all += f + "\n";
        }
        return all;
    }
};

// Each case answers the custom zoom dialog with one action and then OK, starting from the case's
// zoom, and checks both the button returned and the zoom written back.
TEST_F(DialogsTest, ZoomComboRules) {
    struct Case {
        const char* what;
        Act action;
        float before;
        bool chm;
        float want;
    };
    // The typed values 5 and 9000 are clamped to 10 and 6400. In the normal list, index 1 gives -2
    // (Fit Width), 2 gives -3 (Fit Content), the separator at 3 keeps the old zoom and 15 is 12.5.
    // The CHM list runs from 800 at index 0 to 25 at index 7.
    const Case cases[] = {
        {"5 becomes the smallest zoom", Text(IDC_DEFAULT_ZOOM, L"5"), 100, false, 10},
        {"9000 becomes the largest zoom", Text(IDC_DEFAULT_ZOOM, L"9000"), 100, false, 6400},
        {"a typed percentage", Text(IDC_DEFAULT_ZOOM, L"150%"), 100, false, 150},
        {"text that is no number keeps the zoom", Text(IDC_DEFAULT_ZOOM, L"abc"), 125, false, 125},
        {"zero keeps the zoom", Text(IDC_DEFAULT_ZOOM, L"0"), 125, false, 125},
        {"the separator keeps the zoom", Select(IDC_DEFAULT_ZOOM, 3), 33, false, 33},
        {"Fit Width", Select(IDC_DEFAULT_ZOOM, 1), 100, false, -2},
        {"Fit Content", Select(IDC_DEFAULT_ZOOM, 2), 100, false, -3},
        {"12.5%", Select(IDC_DEFAULT_ZOOM, 15), 100, false, 12.5f},
        {"the CHM list starts at 800%", Select(IDC_DEFAULT_ZOOM, 0), 100, true, 800},
        {"the CHM list ends at 25%", Select(IDC_DEFAULT_ZOOM, 7), 100, true, 25},
    };
    for (const Case& c : cases) {
        // Each dialog call uses its own script, queued just before that call.
        drv::ExpectDialog(IDD_DIALOG_CUSTOM_ZOOM, {c.action, Press(IDOK)});
        float zoom = c.before;
        EXPECT_EQ(Dialog_CustomZoom(nullptr, c.chm, &zoom), IDOK) << c.what;
        EXPECT_FLOAT_EQ(zoom, c.want) << c.what;
    }
    // Cancel leaves the zoom alone, whatever was typed.
    drv::ExpectDialog(IDD_DIALOG_CUSTOM_ZOOM, {Text(IDC_DEFAULT_ZOOM, L"400"), Press(IDCANCEL)});
    float zoom = 50;
    EXPECT_EQ(Dialog_CustomZoom(nullptr, false, &zoom), IDCANCEL);
    EXPECT_FLOAT_EQ(zoom, 50);
    EXPECT_EQ(Failures(), "");
}

TEST_F(DialogsTest, FillZoomComboSelectsTheZoomOrShowsIt) {
    // The combo box needs a parent, so a hidden popup static is made first. Destroying that parent
    // at the end also destroys the combo box.
    HWND combo =
        CreateWindowExW(0, WC_COMBOBOXW, L"", WS_CHILD | CBS_DROPDOWN, 0, 0, 100, 200,
                        CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
                        nullptr, nullptr, nullptr);
    FillZoomCombo(combo, false, 125);
    // The normal list holds 17 entries. The value 125 shows as "125%" in the edit field.
    EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 17);
    wchar_t buf[32];
    GetWindowTextW(combo, buf, 32);
    EXPECT_STREQ(buf, L"125%");
    // The zoom comes back from the combo box's contents as 125, not as the last argument, 7.
    EXPECT_FLOAT_EQ(GetZoomFromCombo(combo, false, 7), 125);

    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    // The CHM list has 8 entries. 33.3 matches none of them, so nothing is selected and the text
    // shows the value rounded to "33%".
    FillZoomCombo(combo, true, 33.3f);
    EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 8);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    GetWindowTextW(combo, buf, 32);
    EXPECT_STREQ(buf, L"33%");
    DestroyWindow(GetParent(combo));
}

TEST_F(DialogsTest, ReturnedValues) {
    // Go to page: the typed text, or nothing when cancelled.
    drv::ExpectDialog(IDD_DIALOG_GOTO_PAGE, {Text(IDC_GOTO_PAGE_EDIT, L"7"), Press(IDOK)});
    // On OK the typed text comes back as a string the caller frees with free. On Cancel the result
    // is null.
    wchar_t* page = Dialog_GoToPage(nullptr, L"3", 12, true);
    ASSERT_TRUE(page);
    EXPECT_STREQ(page, L"7");
    free(page);
    drv::ExpectDialog(IDD_DIALOG_GOTO_PAGE, {Press(IDCANCEL)});
    EXPECT_EQ(Dialog_GoToPage(nullptr, L"3", 12, true), nullptr);

    // Find: the text and the match-case box; Cancel changes nothing.
    bool matchCase = false;
    drv::ExpectDialog(IDD_DIALOG_FIND, {Text(IDC_FIND_EDIT, L"office"), Check(IDC_MATCH_CASE, 1), Press(IDOK)});
    wchar_t* found = Dialog_Find(nullptr, L"old", &matchCase);
    ASSERT_TRUE(found);
    EXPECT_STREQ(found, L"office");
    EXPECT_TRUE(matchCase);
    free(found);
    drv::ExpectDialog(IDD_DIALOG_FIND, {Check(IDC_MATCH_CASE, 0), Press(IDCANCEL)});
    // Cancel returns null and leaves matchCase true, even though the box was unticked first.
    EXPECT_EQ(Dialog_Find(nullptr, L"office", &matchCase), nullptr);
    EXPECT_TRUE(matchCase);

    // Association: Yes or No, and the check box either way.
    bool dontAsk = false;
    drv::ExpectDialog(IDD_DIALOG_PDFASSOCIATE, {Check(IDC_DONT_ASK_ME_AGAIN, 1), Press(IDNO)});
    // dontAsk follows the check box whichever button closes the dialog. The second run, with the
    // box left unticked, turns it back to false.
    EXPECT_EQ(Dialog_AssociateWithPdf(nullptr, &dontAsk), IDNO);
    EXPECT_TRUE(dontAsk);
    drv::ExpectDialog(IDD_DIALOG_PDFASSOCIATE, {Press(IDYES)});
    EXPECT_EQ(Dialog_AssociateWithPdf(nullptr, &dontAsk), IDYES);
    EXPECT_FALSE(dontAsk);

    // Language: the chosen code.
    drv::ExpectDialog(IDD_DIALOG_CHANGE_LANGUAGE, {Select(IDC_CHANGE_LANG, 2), Press(IDOK)});
    // The code of the entry at index 2 is "tw". On Cancel the result is null, whatever was
    // selected.
    EXPECT_STREQ(Dialog_ChangeLanguage(nullptr, "en"), "tw");
    drv::ExpectDialog(IDD_DIALOG_CHANGE_LANGUAGE, {Select(IDC_CHANGE_LANG, 1), Press(IDCANCEL)});
    EXPECT_EQ(Dialog_ChangeLanguage(nullptr, "en"), nullptr);

    // New version: Download or not, with the skip box.
    bool skip = false;
    drv::ExpectDialog(IDD_DIALOG_NEW_VERSION, {Check(IDC_SKIP_THIS_VERSION, 1), Press(IDNO)});
    // skip is written on both No and Yes, like the association flag.
    EXPECT_EQ(Dialog_UpdateAvailable(nullptr, L"3.2.4", &skip), IDNO);
    EXPECT_TRUE(skip);
    drv::ExpectDialog(IDD_DIALOG_NEW_VERSION, {Press(IDYES)});
    EXPECT_EQ(Dialog_UpdateAvailable(nullptr, L"3.2.4", &skip), IDYES);
    EXPECT_FALSE(skip);

    // Add favorite: the trimmed name; blanks store none; Cancel keeps it.
    wchar_t* name = text::DupW(L"Chapter");
    drv::ExpectDialog(IDD_DIALOG_FAV_ADD, {Text(IDC_FAV_NAME_EDIT, L"  My page  "), Press(IDOK)});
    EXPECT_TRUE(Dialog_AddFavorite(nullptr, L"7", &name));
    EXPECT_STREQ(name, L"My page");
    drv::ExpectDialog(IDD_DIALOG_FAV_ADD, {Text(IDC_FAV_NAME_EDIT, L"   "), Press(IDOK)});
    // A name of blanks still counts as OK, but leaves the name null.
    EXPECT_TRUE(Dialog_AddFavorite(nullptr, L"7", &name));
    EXPECT_EQ(name, nullptr);
    name = text::DupW(L"Kept");
    drv::ExpectDialog(IDD_DIALOG_FAV_ADD, {Text(IDC_FAV_NAME_EDIT, L"Other"), Press(IDCANCEL)});
    // Cancel returns false and keeps the caller's pointer and its text, so the test still frees
    // it.
    EXPECT_FALSE(Dialog_AddFavorite(nullptr, L"7", &name));
    EXPECT_STREQ(name, L"Kept");
    free(name);

    // Password: the typed text; the remember flag is not turned on.
    bool remember = false;
    drv::ExpectDialog(IDD_DIALOG_GET_PASSWORD, {Text(IDC_GET_PASSWORD_EDIT, L"s3cret"), Press(IDOK)});
    // On OK the remember flag stays false.
    wchar_t* pwd = Dialog_EnterPassword(L"a.pdf", nullptr, &remember);
    ASSERT_TRUE(pwd);
    EXPECT_STREQ(pwd, L"s3cret");
    EXPECT_FALSE(remember);
    free(pwd);
    drv::ExpectDialog(IDD_DIALOG_GET_PASSWORD, {Text(IDC_GET_PASSWORD_EDIT, L"x"), Press(IDCANCEL)});
    EXPECT_EQ(Dialog_EnterPassword(L"a.pdf", nullptr, &remember), nullptr);
    EXPECT_EQ(Failures(), "");
}

// Buffers the password edit lets go of, as the layer hands them over.
struct ReleasedBuffers {
    // The counters are inline statics so that the plain function pointer Observe can reach them.
    // The test resets buffers, but not allZero.
    static inline size_t buffers = 0;
    // This starts true and stays false once any byte of any observed buffer is non-zero.
    static inline bool allZero = true;
    // The observer is called once per released buffer with its address and size in bytes.
    static void Observe(const void* data, size_t bytes) {
        buffers++;
        for (size_t i = 0; i < bytes; i++) {
            allZero = allZero && ((const unsigned char*)data)[i] == 0;
        }
    }
};

TEST_F(DialogsTest, PasswordLeavesNoTextBehind) {
    ReleasedBuffers::buffers = 0;
    // The observer is installed only around the dialog call and removed before the checks, so
    // later releases are not counted.
    ctl::SetReleasedBufferObserver(ReleasedBuffers::Observe);
    drv::ExpectDialog(IDD_DIALOG_GET_PASSWORD, {Text(IDC_GET_PASSWORD_EDIT, L"topsecret"), Press(IDOK)});
    // A null remember pointer is accepted here.
    wchar_t* pwd = Dialog_EnterPassword(L"a.pdf", nullptr, nullptr);
    ctl::SetReleasedBufferObserver(nullptr);
    ASSERT_TRUE(pwd);
    free(pwd);
    // At least one buffer was released, and every byte seen was zero, so the typed password was
    // wiped before the edit let go of it.
    EXPECT_GT(ReleasedBuffers::buffers, 0u);
    EXPECT_TRUE(ReleasedBuffers::allZero);
}

// The same changes are scripted twice: Cancel must leave the record untouched, and OK must write
// them all.
TEST_F(DialogsTest, SettingsWritesTheRecordOnOkOnly) {
    GlobalPrefs* p = gGlobalPrefs;
    p->defaultDisplayModeEnum = 0;
    p->defaultZoomFloat = -1;
    p->enableSidebar = 1;
    p->rememberOpenedFiles = true;
    p->rememberStatePerDocument = true;
    p->checkForUpdates = true;
    drv::ExpectDialog(IDD_DIALOG_SETTINGS,
                      {Select(IDC_DEFAULT_LAYOUT, 4), Text(IDC_DEFAULT_ZOOM, L"5"), Check(IDC_DEFAULT_SHOW_TOC, 0),
                       Check(IDC_REMEMBER_STATE_PER_DOCUMENT, 0), Press(IDCANCEL)});
    // On Cancel the layout, sidebar and update values keep what the test set, though the script
    // changed the controls.
    EXPECT_EQ(Dialog_Settings(nullptr, p), IDCANCEL);
    EXPECT_EQ(p->defaultDisplayModeEnum, 0);
    EXPECT_EQ(p->enableSidebar, 1);
    EXPECT_TRUE(p->checkForUpdates);

    drv::ExpectDialog(IDD_DIALOG_SETTINGS,
                      {Select(IDC_DEFAULT_LAYOUT, 4), Text(IDC_DEFAULT_ZOOM, L"5"), Check(IDC_DEFAULT_SHOW_TOC, 0),
                       Check(IDC_REMEMBER_STATE_PER_DOCUMENT, 0), Check(IDC_REMEMBER_OPENED_FILES, 0), Press(IDOK)});
    EXPECT_EQ(Dialog_Settings(nullptr, p), IDOK);
    EXPECT_EQ(p->defaultDisplayModeEnum, 4);
    // A typed 5 is clamped to 10 here as in the custom zoom dialog.
    EXPECT_FLOAT_EQ(p->defaultZoomFloat, 10);
    EXPECT_EQ(p->enableSidebar, 0);
    EXPECT_FALSE(p->rememberStatePerDocument);
    EXPECT_FALSE(p->rememberOpenedFiles);
    // The update box is only shown; OK turns the automatic check off.
    EXPECT_FALSE(p->checkForUpdates);
    EXPECT_EQ(Failures(), "");
    // These two flags are set back at once, before TearDown restores the snapshot.
    p->rememberOpenedFiles = true;
    p->rememberStatePerDocument = true;
}

// A case is refused when the driver records a failure, that is, when one of its actions hits a
// hidden or disabled control.
TEST_F(DialogsTest, SettingsEnablingRules) {
    GlobalPrefs* p = gGlobalPrefs;
    struct Case {
        const char* what;
        bool rememberOpened;
        std::vector<Act> actions;
        bool refused;
    };
    const Case cases[] = {
        {"per-document state follows remembered files", true, {Check(IDC_REMEMBER_STATE_PER_DOCUMENT, 0)}, false},
        {"no per-document state without remembered files", false, {Check(IDC_REMEMBER_STATE_PER_DOCUMENT, 0)}, true},
        {"unticking remembered files disables it",
         true,
         {Check(IDC_REMEMBER_OPENED_FILES, 0), Check(IDC_REMEMBER_STATE_PER_DOCUMENT, 0)},
         true},
        {"ticking remembered files enables it",
         false,
         {Check(IDC_REMEMBER_OPENED_FILES, 1), Check(IDC_REMEMBER_STATE_PER_DOCUMENT, 0)},
         false},
        {"the update box is never enabled", true, {Check(IDC_AUTO_UPDATE_CHECKS, 0)}, true},
        {"default colours leave no colour-scheme row", true, {Check(IDC_USE_SYS_COLORS, 1)}, true},
        {"no inverse-search row without TeX enhancements", true, {Text(IDC_CMDLINE, L"vim %f")}, true},
    };
    for (const Case& c : cases) {
        // Every case starts from the same state: the case's remembered-files flag, per-document
        // state on and TeX enhancements off, so the command line row is hidden.
        p->rememberOpenedFiles = c.rememberOpened;
        p->rememberStatePerDocument = true;
        p->enableTeXEnhancements = false;
        std::vector<Act> actions = c.actions;
        // Cancel is appended to every script, so no case writes the record.
        actions.push_back(Press(IDCANCEL));
        drv::ExpectDialog(IDD_DIALOG_SETTINGS, actions);
        Dialog_Settings(nullptr, p);
        // drv::Failures() decides refused or not, and Failures() supplies the joined text for the
        // message.
        EXPECT_EQ(!drv::Failures().empty(), c.refused) << c.what << ": " << Failures();
        // Failures are cleared between cases, and the driver is made active again as in SetUp.
        drv::Reset();
        drv::SetActive(true);
    }
    p->rememberOpenedFiles = true;
}

// With TeX enhancements on, the command line row is shown. The old string is freed and replaced by
// a heap copy, because the dialog replaces it on OK.
TEST_F(DialogsTest, SettingsInverseSearchCommand) {
    GlobalPrefs* p = gGlobalPrefs;
    p->enableTeXEnhancements = true;
    free(p->inverseSearchCmdLine);
    p->inverseSearchCmdLine = text::DupW(L"gvim \"%f\" +%l");
    drv::ExpectDialog(IDD_DIALOG_SETTINGS, {Text(IDC_CMDLINE, L"emacsclient +%l \"%f\""), Press(IDOK)});
    EXPECT_EQ(Dialog_Settings(nullptr, p), IDOK);
    EXPECT_STREQ(p->inverseSearchCmdLine, L"emacsclient +%l \"%f\"");
    EXPECT_EQ(Failures(), "");
    p->enableTeXEnhancements = false;
}

// A template's controls by id with their rectangles in dialog coordinates.
RECT RectIn(HWND dialog, int id) {
    // The control's rectangle is taken in screen coordinates and mapped into the dialog's client
    // area. The RECT is passed as its two corner points.
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    MapWindowPoints(nullptr, dialog, (POINT*)&r, 2);
    return r;
}

// Returning FALSE for every message leaves all handling to the default dialog procedure, so the
// template shows as laid out.
INT_PTR PlainProc(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

TEST_F(DialogsTest, HideDialogRowClosesUp) {
    HWND dialog =
        CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_DIALOG_SETTINGS), nullptr, PlainProc, 0);
    ASSERT_TRUE(dialog);
    RECT dlg0{}, view0 = RectIn(dialog, IDC_SECTION_VIEW), adv0 = RectIn(dialog, IDC_SECTION_ADVANCED),
                 ok0 = RectIn(dialog, IDOK), row = RectIn(dialog, IDC_USE_SYS_COLORS),
                 prev = RectIn(dialog, IDC_REMEMBER_STATE_PER_DOCUMENT), layout0 = RectIn(dialog, IDC_DEFAULT_LAYOUT);
    GetWindowRect(dialog, &dlg0);
    // The row's height is the distance from the bottom of the control above it to its own bottom.
    // This is the amount everything below should move up and the dialog should shrink.
    int height = row.bottom - prev.bottom;
    ASSERT_GT(height, 0);

    HideDialogRow(dialog, GetDlgItem(dialog, IDC_USE_SYS_COLORS));
    RECT dlg1{};
    GetWindowRect(dialog, &dlg1);
    // The dialog's outer height shrinks by exactly that height.
    EXPECT_EQ(dlg1.bottom - dlg1.top, dlg0.bottom - dlg0.top - height);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDC_USE_SYS_COLORS)) &&
                 (GetWindowLongW(GetDlgItem(dialog, IDC_USE_SYS_COLORS), GWL_STYLE) & WS_VISIBLE));
    RECT view1 = RectIn(dialog, IDC_SECTION_VIEW), adv1 = RectIn(dialog, IDC_SECTION_ADVANCED),
         ok1 = RectIn(dialog, IDOK), layout1 = RectIn(dialog, IDC_DEFAULT_LAYOUT);
    // The enclosing group shrinks, what lies below moves up, the rest stays.
    EXPECT_EQ(view1.top, view0.top);
    EXPECT_EQ(view1.bottom, view0.bottom - height);
    EXPECT_EQ(adv1.top, adv0.top - height);
    EXPECT_EQ(adv1.bottom - adv1.top, adv0.bottom - adv0.top);
    EXPECT_EQ(ok1.top, ok0.top - height);
    EXPECT_EQ(layout1.top, layout0.top);
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(dialog, IDC_REMEMBER_STATE_PER_DOCUMENT), GWL_STYLE) & WS_VISIBLE);

    // The inverse-search group goes with its label and its combo box.
    RECT is = RectIn(dialog, IDC_SECTION_INVERSESEARCH);
    // The group's height runs from the bottom of the Advanced group to the bottom of the
    // inverse-search group.
    int groupHeight = is.bottom - adv1.bottom;
    // The second control is the one above the group being hidden, and the distance is measured
    // from it. The group's label and combo box are hidden with it.
    HideDialogRow(dialog, GetDlgItem(dialog, IDC_SECTION_INVERSESEARCH), GetDlgItem(dialog, IDC_SECTION_ADVANCED));
    for (int id : {IDC_SECTION_INVERSESEARCH, IDC_CMDLINE_LABEL, IDC_CMDLINE}) {
        EXPECT_FALSE(GetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE) & WS_VISIBLE) << id;
    }
    // OK moves up by the group's height from where the first hide left it.
    EXPECT_EQ(RectIn(dialog, IDOK).top, ok1.top - groupHeight);
    DestroyWindow(dialog);
}

TEST_F(DialogsTest, ShellQuestionsUseTheDialogs) {
    // Installing the viewer's dialogs sets the three hooks tested below. They are cleared at the
    // end so that later tests do not reach these dialogs.
    InstallViewerDialogs();
    // The custom zoom command's hook.
    ASSERT_TRUE(gCustomZoomDialogHook);
    drv::ExpectDialog(IDD_DIALOG_CUSTOM_ZOOM, {Text(IDC_DEFAULT_ZOOM, L"9000"), Press(IDOK)});
    float zoom = 100;
    // The hook returns true on OK and writes the clamped zoom, 6400.
    EXPECT_TRUE(gCustomZoomDialogHook(nullptr, &zoom, false));
    EXPECT_FLOAT_EQ(zoom, 6400);
    // The update check's dialog: Download and skip.
    ASSERT_TRUE(gUpdateDialogHook);
    bool skip = false;
    drv::ExpectDialog(IDD_DIALOG_NEW_VERSION, {Check(IDC_SKIP_THIS_VERSION, 1), Press(IDYES)});
    EXPECT_TRUE(gUpdateDialogHook(nullptr, L"3.2.4", &skip));
    EXPECT_TRUE(skip);
    // A newer version found by the update check asks through the dialog;
    // "Skip this version" is kept in the settings.
    UpdateCheckResult answer;
    answer.url = UpdateCheckUrl();
    // The update data is a version line ended by CR LF.
    answer.data = "3.2.4\r\n";
    drv::ExpectDialog(IDD_DIALOG_NEW_VERSION, {Check(IDC_SKIP_THIS_VERSION, 1), Press(IDNO)});
    // After No with the skip box ticked, the result is 0 and the offered version is stored in
    // versionToSkip.
    EXPECT_EQ(EvaluateUpdateInfo(answer, nullptr, false), 0u);
    ASSERT_TRUE(gGlobalPrefs->versionToSkip);
    EXPECT_STREQ(gGlobalPrefs->versionToSkip, L"3.2.4");
    // The association offer.
    ASSERT_TRUE(gAssociateDialogHook);
    bool dontAsk = false;
    drv::ExpectDialog(IDD_DIALOG_PDFASSOCIATE, {Check(IDC_DONT_ASK_ME_AGAIN, 1), Press(IDNO)});
    // The hook returns false for No, and still writes the ticked box into dontAsk.
    EXPECT_FALSE(gAssociateDialogHook(nullptr, &dontAsk));
    EXPECT_TRUE(dontAsk);
    EXPECT_EQ(Failures(), "");
    gCustomZoomDialogHook = nullptr;
    gUpdateDialogHook = nullptr;
    gAssociateDialogHook = nullptr;
}

// The signing dialogs (the seal's 150 and 151, the certificate's 147, 148
// and 149): Tab goes over the fields the user fills and the buttons, never
// stopping on the read-only Signer or Cert DN field (empty before login).
TEST_F(DialogsTest, TabSkipsReadOnlyFieldsOfTheSigningDialogs) {
    for (int id : {150, 151, 147, 148, 149}) {
        HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), nullptr, PlainProc, 0);
        ASSERT_TRUE(dialog) << id;
        // Each template has a control 1319, and it must carry ES_READONLY.
        HWND readOnly = GetDlgItem(dialog, 1319);
        ASSERT_TRUE(readOnly) << id;
        EXPECT_NE(GetWindowLongW(readOnly, GWL_STYLE) & ES_READONLY, 0) << id;
        // A null starting control makes the walk begin at the dialog's first tab stop.
        HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
        ASSERT_TRUE(first) << id;
        HWND at = first;
        int stops = 0;
        do {
            EXPECT_NE(at, readOnly) << "template " << id << " stops on the read-only field";
            at = GetNextDlgTabItem(dialog, at, FALSE);
        } while (at && at != first && ++stops < 64);
        // stops counts the stops reached after the first one, so a value above 1 means at least
        // three tab stops. For example, first, A and B give 2, while first and A alone give 1.
        EXPECT_GT(stops, 1) << id;
        DestroyWindow(dialog);
    }
}

}  // namespace
