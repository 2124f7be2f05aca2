// File commands: suggested names, Save As (text with a byte-order mark, a
// copy that never touches the open file through another name), shortcuts
// as desktop entries, the history moved by a rename, and the next file of
// the folder.
#include "window_fixture.h"

#include "base/TextOps.h"
#include "shell/Notifications.h"

#include "shell/FileCommands.h"
#include "shell/FileHistory.h"

#include "base/FileUtil.h"
#include "base/ShellUtil.h"

#include "win/msgbox.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "win/commctrl.h"

using namespace shelltest;

namespace {
// The common controls as the program's start-up registers them, and the
// driver answering the prompts these tests queue.
struct DriverAndControls {
    // Built with each FileCommandsTest fixture, after its WindowTest base and before the test
    // body, so the process, preferences, common controls and prompt driver are ready when the test
    // opens a window or queues an answer.
    DriverAndControls() {
        // Other fixtures of this executable may have dropped the settings.
        SetUpShellProcess();
        // prefs::Load runs only when no preferences are loaded, so settings and history already
        // present in the process are kept as they are.
        if (!gGlobalPrefs) {
            prefs::Load();
        }
        INITCOMMONCONTROLSEX icc{};
        icc.dwSize = sizeof(icc);
        icc.dwICC = 0x7FF;
        InitCommonControlsEx(&icc);
        // From here on, the prompts queued with drv::ExpectFile, drv::ExpectMessageBox and
        // drv::Expect are answered by the driver.
        drv::SetActive(true);
    }
    // Runs after the test body and TearDown; gtest builds the message after << only when the check
    // fails, so front() is read only on a non-empty list.
    ~DriverAndControls() {
        // Every prompt was answered as the test expected.
        EXPECT_TRUE(drv::Failures().empty()) << drv::Failures().front();
        drv::Reset();
    }
};
}  // namespace

namespace {

// Reads in binary mode so bytes such as a byte-order mark come back unchanged; a file that cannot
// be opened gives an empty string, which the shortcut test checks for.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Binary mode and the default truncation replace any earlier contents, so reruns start from the
// same bytes.
void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// Copies the converted text into a std::wstring and releases the buffer from text::Utf8ToWide with
// free.
std::wstring W(const std::string& s) {
    wchar_t* w = text::Utf8ToWide(s.c_str());
    std::wstring r = w;
    free(w);
    return r;
}

// Two pages with a text line each.
std::string TextPdf() {
    // The references expect the entries to become objects 1 to 9 in this order: catalog 1, page
    // tree 2, pages 3 and 4, content streams 5 and 7, the shared font 6.
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> "
        ">> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 7 0 R /Resources << /Font << /F1 6 0 R >> "
        ">> >>",
        Stream("BT /F1 24 Tf 40 200 Td (First page) Tj ET"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        Stream("BT /F1 24 Tf 40 200 Td (Second page) Tj ET"),
        "<< /Title (Text) >>",
        "<< /Title (Text) >>",
    };
    return MakePdf(objs);
}

class FileCommandsTest : public WindowTest {
  protected:
    DriverAndControls env;

  protected:
    // params.fileName points into w, so w must live until OpenDocument returns; WaitIdle lets the
    // document load before callers look at win->dm.
    WindowInfo* OpenFile(const std::string& path) {
        std::wstring w = W(path);
        OpenDocumentParams params;
        params.fileName = w.c_str();
        WindowInfo* win = OpenDocument(params);
        drv::WaitIdle();
        return win;
    }
    // mkdir's result is ignored, so a folder left by an earlier run is reused.
    std::string Dir(const char* name) {
        std::string dir = TestDir() + "/" + name;
        mkdir(dir.c_str(), 0700);
        return dir;
    }
};

}  // namespace

// Examples: a differing case in the extension still strips it, a ":12:0" suffix turns into
// "_12_0", and a different extension stays part of the name; SafeFileName turns either slash into
// '_' and gives "" for ".", ".." and null.
TEST(FileNames, SuggestedAndSafeNames) {
    EXPECT_EQ(SuggestedSaveName(L"/a/doc.pdf", L".pdf"), L"doc");
    EXPECT_EQ(SuggestedSaveName(L"/a/doc.PDF", L".pdf"), L"doc");
    EXPECT_EQ(SuggestedSaveName(L"/a/doc.pdf:12:0", L".pdf"), L"doc_12_0");
    EXPECT_EQ(SuggestedSaveName(L"/a/report.txt", L".pdf"), L"report.txt");
    EXPECT_EQ(SafeFileName(L"..%2F..%2Fetc/passwd"), L"..%2F..%2Fetc_passwd");
    EXPECT_EQ(SafeFileName(L"a\\b"), L"a_b");
    EXPECT_EQ(SafeFileName(L".."), L"");
    EXPECT_EQ(SafeFileName(L"."), L"");
    EXPECT_EQ(SafeFileName(nullptr), L"");
    EXPECT_EQ(DocumentTypeFilter(1, L".pdf"), L"PDF documents\1*.pdf\1");
    EXPECT_EQ(DocumentTypeFilter(4, L".png"), L"Image files (*.png)\1*.png\1");
}

TEST(FileCopy, SameFileUnderAnotherNameIsLeftAlone) {
    std::string dir = TestDir() + "/copy";
    mkdir(dir.c_str(), 0700);
    std::string src = dir + "/src.pdf";
    WriteFile(src, "%PDF-1.4 original bytes");
    std::string link = dir + "/link.pdf";
    // symlink fails if the name exists, so any link from an earlier run is removed first.
    unlink(link.c_str());
    ASSERT_EQ(symlink(src.c_str(), link.c_str()), 0);
    int err = -1;
    EXPECT_TRUE(CopyFileSafely(W(src).c_str(), W(link).c_str(), &err));
    // Both the link and the "./" path name src itself; the copy reports success and src keeps its
    // bytes.
    EXPECT_TRUE(CopyFileSafely(W(src).c_str(), W(dir + "/./src.pdf").c_str(), &err));
    EXPECT_EQ(ReadAll(src), "%PDF-1.4 original bytes");
    struct stat st;
    // lstat, not stat, so the link itself is checked and shown to be still a link.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    std::string other = dir + "/other.pdf";
    // The target starts longer than the source, so an exact match afterwards shows it was
    // truncated.
    WriteFile(other, "old content that is longer than the source file");
    EXPECT_TRUE(CopyFileSafely(W(src).c_str(), W(other).c_str(), &err));
    EXPECT_EQ(ReadAll(other), "%PDF-1.4 original bytes");

    // A folder that does not exist makes the copy fail and sets err to ENOENT.
    EXPECT_FALSE(CopyFileSafely(W(src).c_str(), W(dir + "/missing/x.pdf").c_str(), &err));
    EXPECT_EQ(err, ENOENT);
}

TEST_F(FileCommandsTest, SaveAsTextWritesUtf8WithByteOrderMark) {
    std::string dir = Dir("saveas_text");
    std::string pdf = dir + "/text.pdf";
    WriteFile(pdf, TextPdf());
    WindowInfo* win = OpenFile(pdf);
    ASSERT_TRUE(win && win->dm);
    // The queued answer names out.txt; the text found in the output shows CmdSaveAs wrote
    // extracted text for that name.
    drv::ExpectFile(drv::Prompt::SaveFile, W(dir + "/out.txt"));
    CmdSaveAs(win);
    std::string out = ReadAll(dir + "/out.txt");
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(out.find("First page"), std::string::npos) << out;
    EXPECT_NE(out.find("Second page"), std::string::npos) << out;
    // No pending answers means the save dialog was shown and took the queued answer.
    EXPECT_EQ(drv::PendingAnswers(), 0u);
}

TEST_F(FileCommandsTest, SaveAsCopiesAndLeavesTheOpenFileAlone) {
    std::string dir = Dir("saveas_copy");
    std::string pdf = dir + "/doc.pdf";
    WriteFile(pdf, TextPdf());
    std::string before = ReadAll(pdf);
    WindowInfo* win = OpenFile(pdf);
    ASSERT_TRUE(win && win->dm);

    // Onto a symbolic link of the open file: byte-identical afterwards.
    std::string link = dir + "/alias.pdf";
    unlink(link.c_str());
    ASSERT_EQ(symlink(pdf.c_str(), link.c_str()), 0);
    drv::ExpectFile(drv::Prompt::SaveFile, W(link));
    // The overwrite prompt, matched by "already exists", is answered yes; the open file must still
    // be byte-identical.
    drv::ExpectMessageBox(IDYES, L"already exists");
    CmdSaveAs(win);
    EXPECT_EQ(ReadAll(pdf), before);

    // A name without extension gets the document's.
    drv::ExpectFile(drv::Prompt::SaveFile, W(dir + "/copy"));
    CmdSaveAs(win);
    // CmdSaveAs appended ".pdf" to the bare name "copy".
    EXPECT_EQ(ReadAll(dir + "/copy.pdf"), before);

    // A cancelled dialog writes nothing.
    drv::Answer cancel;
    cancel.cancel = true;
    drv::Expect(drv::Prompt::SaveFile, 0, L"", cancel);
    CmdSaveAs(win);
    EXPECT_EQ(drv::PendingAnswers(), 0u);
}

TEST_F(FileCommandsTest, ShortcutIsADesktopEntryThatGivesBackTheArguments) {
    std::string dir = Dir("shortcut");
    // The '$', quotes and '%' in the name make the Exec line's quoting matter.
    std::string pdf = dir + "/we$ird \"name\" 100%.pdf";
    WriteFile(pdf, TextPdf());
    WindowInfo* win = OpenFile(pdf);
    ASSERT_TRUE(win && win->dm);
    Command(win, IDM_VIEW_SINGLE_PAGE);  // continuous stays continuous
    Command(win, IDM_ZOOM_FIT_WIDTH);
    Command(win, IDM_GOTO_LAST_PAGE);
    ViewScrollPos ss = win->dm->SaveScrollPos();
    std::wstring args = ShortcutArguments(win);
    std::wstring view = L" -page " + std::to_wstring(ss.page) + L" -view \"continuous\" -zoom fitwidth -scroll " +
                        std::to_wstring((int)ss.x) + L"," + std::to_wstring((int)ss.y) + L" -reuse-instance";
    EXPECT_TRUE(args.ends_with(view)) << args;

    drv::ExpectFile(drv::Prompt::SaveFile, W(dir + "/mark"));
    CmdCreateShortcut(win);
    std::string entry = ReadAll(dir + "/mark.desktop");
    ASSERT_FALSE(entry.empty());
    size_t exec = entry.find("\nExec=");
    ASSERT_NE(exec, std::string::npos) << entry;
    // Skips the six characters of "\nExec=" and stops at the next newline: with "\nExec=" at 10
    // and the next '\n' at 40, the value starts at 16 and is 24 characters long.
    std::string line = entry.substr(exec + 6, entry.find('\n', exec + 1) - exec - 6);
    std::vector<std::string> argv;
    ASSERT_TRUE(DesktopExecArgs(line, &argv)) << line;
    std::string all;
    for (auto& a : argv) {
        all += "[" + a + "]";
    }
    // Eleven entries: one before the path, the path, then -page, number, -view, continuous, -zoom,
    // fitwidth, -scroll, "x,y" and -reuse-instance.
    ASSERT_EQ(argv.size(), 11u) << all;
    EXPECT_EQ(argv[1], pdf);
    EXPECT_EQ(argv[2], "-page");
    EXPECT_EQ(argv[3], std::to_string(ss.page));
    EXPECT_EQ(argv[5], "continuous");
    EXPECT_EQ(argv[7], "fitwidth");
    EXPECT_EQ(argv.back(), "-reuse-instance");
    EXPECT_NE(entry.find("Bookmark shortcut to page " + std::to_string(ss.page) + " of we$ird"), std::string::npos)
        << entry;
}

// Old count 3 plus new count 4 gives 7, and the new entry's pin survives.
TEST_F(FileCommandsTest, RenamedFileKeepsOneHistoryEntryWithSummedCounts) {
    FileState* a = RecentFiles::NoteFileOpened(L"/h/old.pdf");
    a->openCount = 3;
    FileState* b = RecentFiles::NoteFileOpened(L"/h/new.pdf");
    b->openCount = 4;
    b->isPinned = true;
    MoveHistoryEntryToNewPath(L"/h/old.pdf", L"/h/new.pdf");
    EXPECT_EQ(RecentFiles::Find(L"/h/old.pdf"), nullptr);
    FileState* moved = RecentFiles::Find(L"/h/new.pdf");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->openCount, 7);
    EXPECT_TRUE(moved->isPinned);
    int idx = -1;
    RecentFiles::Find(L"/h/new.pdf", &idx);
    // The entry is taken out of fileStates before it is freed, so the list never holds a freed
    // pointer and later tests do not see it.
    gGlobalPrefs->fileStates->RemoveAt((size_t)idx);
    FreeFileState(moved);
}

TEST_F(FileCommandsTest, NextFileOfTheFolderWrapsAround) {
    std::string dir = Dir("neighbours");
    // notes.txt is not a document and is skipped; b2 comes before b10, so numbers in names sort by
    // value.
    for (const char* name : {"a.pdf", "b2.pdf", "b10.pdf", "notes.txt"}) {
        WriteFile(dir + "/" + name, TextPdf());
    }
    WindowInfo* win = OpenFile(dir + "/b2.pdf");
    ASSERT_TRUE(win && win->dm);
    const char* expected[] = {"/b10.pdf", "/a.pdf", "/b2.pdf"};
    // From b2 forward: b10, then wrap to a, then back to b2.
    for (const char* e : expected) {
        ASSERT_TRUE(OpenNeighbourFile(win, true));
        drv::WaitIdle();
        ASSERT_TRUE(win->filePath);
        EXPECT_EQ(W(dir + e), win->filePath);
    }
    ASSERT_TRUE(OpenNeighbourFile(win, false));
    drv::WaitIdle();
    EXPECT_EQ(W(dir + "/a.pdf"), win->filePath);
    // Each neighbour opened in the same window, not a new one.
    EXPECT_EQ(gDocumentWindows.Len(), 1u);
}
