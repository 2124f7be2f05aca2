// The open and save dialogs answered by the driver: the result layouts the
// callers read, default extensions, the overwrite question, the checks of
// existing paths, a buffer that is too small.
#include "win/commdlg.h"
#include "win/driver.h"
#include "win/msgbox.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

class FileDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        drv::Reset();
        drv::SetActive(true);
        dir = tmp.path;
        for (const char* name : {"a.pdf", "b.pdf", "notes.txt"}) {
            std::ofstream(dir + "/" + name) << "x";
        }
        wdir = std::wstring(dir.begin(), dir.end());
        ofn.lStructSize = sizeof(ofn);
        ofn.lpstrFile = buffer;
        ofn.nMaxFile = 26000;
        ofn.lpstrFilter = L"PDF Files\0*.pdf\0All Files\0*.*\0";
        ofn.nFilterIndex = 1;
    }
    void TearDown() override {
        drv::Reset();
    }
    TempDir tmp{"vpdf-commdlg"};
    std::string dir;
    std::wstring wdir;
    wchar_t buffer[26000] = {};
    OPENFILENAMEW ofn{};
};

TEST_F(FileDialogTest, MultipleSelectionGivesFolderThenNames) {
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY;
    drv::ExpectFiles({wdir + L"/a.pdf", wdir + L"/notes.txt"});
    ASSERT_TRUE(GetOpenFileNameW(&ofn));
    std::wstring want = wdir + std::wstring(L"\0a.pdf\0notes.txt\0\0", 18);
    EXPECT_EQ(std::wstring(buffer, want.size()), want);
    EXPECT_EQ(ofn.nFileOffset, wdir.size() + 1);
    EXPECT_EQ(ofn.nFileExtension, 0);

    // One file of a multiple selection is a full path, as on Windows.
    drv::ExpectFile(drv::Prompt::OpenFile, wdir + L"/b.pdf");
    ASSERT_TRUE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(std::wstring(buffer), wdir + L"/b.pdf");
    EXPECT_EQ(buffer[wdir.size() + 6], L'\0');
    EXPECT_EQ(ofn.nFileOffset, wdir.size() + 1);
    EXPECT_EQ(std::wstring(buffer + ofn.nFileExtension), L"pdf");
    EXPECT_TRUE(drv::Failures().empty());
}

TEST_F(FileDialogTest, ScriptedAnswersAreCheckedAsTheDialogChecksThem) {
    // A file that must exist and does not: the dialog's notice, then the
    // next answer.
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST;
    drv::ExpectFile(drv::Prompt::OpenFile, wdir + L"/missing.pdf");
    drv::ExpectMessageBox(IDOK, L"File not found");
    drv::ExpectFile(drv::Prompt::OpenFile, L"a.pdf");  // relative to the initial folder
    ofn.lpstrInitialDir = wdir.c_str();
    ASSERT_TRUE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(std::wstring(buffer), wdir + L"/a.pdf");
    EXPECT_TRUE(drv::Failures().empty());
    // Several files where one is asked for fail the run.
    ofn.Flags = OFN_EXPLORER;
    drv::ExpectFiles({wdir + L"/a.pdf", wdir + L"/b.pdf"});
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(drv::Failures().size(), 1u);
    // A cancelled dialog is no error.
    drv::Reset();
    drv::SetActive(true);
    drv::Expect(drv::Prompt::OpenFile, 0, {}, drv::Answer{true, 0, {}, {}, {}});
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    // A buffer too small for the answer: the size it needs in its first
    // character, and FNERR_BUFFERTOOSMALL.
    ofn.nMaxFile = 5;
    drv::ExpectFile(drv::Prompt::OpenFile, wdir + L"/a.pdf");
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), (DWORD)FNERR_BUFFERTOOSMALL);
    EXPECT_EQ((size_t)buffer[0], wdir.size() + 7);
}

TEST_F(FileDialogTest, SaveAddsTheExtensionAndAsksBeforeReplacing) {
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    ofn.lpstrDefExt = L"pdf";
    ofn.lpstrTitle = L"Rename To";
    wchar_t title[64] = {};
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = 64;
    struct Case {
        DWORD filterIndex;
        std::wstring answer, result;
    } cases[] = {
        {1, L"/fresh", L"/fresh.pdf"},        // the filter's extension
        {2, L"/fresh", L"/fresh.pdf"},        // "*.*" has none: lpstrDefExt
        {1, L"/fresh.txt", L"/fresh.txt"},    // an extension stays
    };
    for (const Case& c : cases) {
        ofn.nFilterIndex = c.filterIndex;
        drv::ExpectFile(drv::Prompt::SaveFile, wdir + c.answer);
        ASSERT_TRUE(GetSaveFileNameW(&ofn));
        EXPECT_EQ(std::wstring(buffer), wdir + c.result);
        EXPECT_EQ(std::wstring(title), c.result.substr(1));
        EXPECT_EQ(ofn.nFilterIndex, c.filterIndex);
    }
    // An existing file: "No" keeps the dialog open for the next answer.
    ofn.nFilterIndex = 1;
    drv::ExpectFile(drv::Prompt::SaveFile, wdir + L"/a");
    drv::ExpectMessageBox(IDNO, L"a.pdf already exists.\r\nDo you want to replace it?");
    drv::ExpectFile(drv::Prompt::SaveFile, wdir + L"/b.pdf");
    drv::ExpectMessageBox(IDYES, L"b.pdf already exists.");
    ASSERT_TRUE(GetSaveFileNameW(&ofn));
    EXPECT_EQ(std::wstring(buffer), wdir + L"/b.pdf");
    EXPECT_EQ(drv::PendingAnswers(), 0u);
    EXPECT_TRUE(drv::Failures().empty());
    // A folder that does not exist.
    drv::ExpectFile(drv::Prompt::SaveFile, wdir + L"/no/such/x.pdf");
    drv::ExpectMessageBox(IDOK, L"Path does not exist");
    EXPECT_FALSE(GetSaveFileNameW(&ofn));  // no further answer: cancelled, and the run fails
    EXPECT_EQ(drv::Failures().size(), 1u);
}

}  // namespace
