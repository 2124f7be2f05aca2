// Opening, reloading and closing documents in windows, the window title,
// the password source, the command-line forwarding texts and plugin URLs.
#include "viewer_env.h"

#include "features/DdeCommands.h"
#include "shell/CommandLine.h"
#include "shell/FileHistory.h"
#include "shell/Notifications.h"
#include "shell/RenderCache.h"

#include "win/file.h"
#include "temp_dir.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace {

// Each case pairs a path with a document title. Only the file name is shown. The title has its
// inner runs of whitespace collapsed to single spaces and is trimmed before it goes in brackets.
// The bracket part is dropped when the title is null or all whitespace, so "  Two\n  lines\t "
// becomes "[Two lines]".
TEST(DocumentWindowTitle, NameDocumentTitleAndProgram) {
    struct Case {
        const wchar_t* path;
        const wchar_t* docTitle;
        const wchar_t* want;
    } cases[] = {
        {L"/docs/report.pdf", L"Annual Report", L"report.pdf - [Annual Report] - VelloranPDF"},
        {L"/docs/report.pdf", nullptr, L"report.pdf - VelloranPDF"},
        {L"/docs/report.pdf", L"  \t ", L"report.pdf - VelloranPDF"},
        {L"/docs/a b.pdf", L"  Two\n  lines\t ", L"a b.pdf - [Two lines] - VelloranPDF"},
    };
    for (const Case& c : cases) {
        // DocumentWindowTitle hands back a heap string that the caller must release with free, as
        // the loop does right after comparing.
        wchar_t* title = DocumentWindowTitle(c.path, c.docTitle);
        EXPECT_STREQ(title, c.want);
        free(title);
    }
}

TEST(PathExistsOnDisk, FilesFoldersAndEmbeddedSuffix) {
    TempDir tmp("pathexists");
    const std::string& dir = tmp.path;
    WriteTextFile(dir + "/doc.pdf", "x");
    // Each relative name is appended to the temporary folder and converted to a wide path before
    // PathExistsOnDisk is asked.
    auto exists = [&](const std::string& rel) { return PathExistsOnDisk(OsPathToWide((dir + rel).c_str()).c_str()); };
    EXPECT_TRUE(exists("/doc.pdf"));
    // An empty relative name leaves the folder itself, and a folder counts as existing.
    EXPECT_TRUE(exists(""));
    EXPECT_FALSE(exists("/other.pdf"));
    // A ":12:0" tail after a real file still counts, so only the part before the tail has to
    // exist; the same tail after a missing file does not help.
    EXPECT_TRUE(exists("/doc.pdf:12:0"));
    EXPECT_FALSE(exists("/other.pdf:12:0"));
    // Names differ in case: another file.
    EXPECT_FALSE(exists("/DOC.pdf"));
    // A null path gives false instead of failing.
    EXPECT_FALSE(PathExistsOnDisk(nullptr));
}

// Page and view options are forwarded only for the file flagged as first, while the forward search
// goes to every file; each command is one bracketed call naming the file in quotes.
TEST(ForwardCommands, OnlyTheFirstFileGetsPageAndView) {
    StartupOptions options;
    options.Parse({L"-page", L"3", L"-view", L"continuous", L"-forward-search", L"/src/a.tex", L"12"});
    std::vector<std::wstring> first = ForwardCommandsForFile(options, L"/d/a.pdf", true);
    std::vector<std::wstring> second = ForwardCommandsForFile(options, L"/d/b.pdf", false);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0], L"[Open(\"/d/a.pdf\", 0, 1, 0)]");
    EXPECT_EQ(first[1], L"[GotoPage(\"/d/a.pdf\", 3)]");
    // The numeric arguments here are whatever ForwardCommandsForFile writes when -view is given
    // without -zoom or a scroll position; the test only pins the exact text.
    EXPECT_EQ(first[2], L"[SetView(\"/d/a.pdf\", \"continuous\", -99.00, -1, -1)]");
    EXPECT_EQ(first[3], L"[ForwardSearch(\"/d/a.pdf\", \"/src/a.tex\", 12, 0, 0, 1)]");
    // The second file gets just Open and ForwardSearch, with no GotoPage or SetView.
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], L"[Open(\"/d/b.pdf\", 0, 1, 0)]");
    EXPECT_EQ(second[1], L"[ForwardSearch(\"/d/b.pdf\", \"/src/a.tex\", 12, 0, 0, 1)]");

    StartupOptions named;
    // A named destination replaces the page jump, and a zoom given without a view still produces a
    // SetView, with "automatic" as the mode.
    named.Parse({L"-named-dest", L"intro", L"-zoom", L"fit width"});
    std::vector<std::wstring> cmds = ForwardCommandsForFile(named, L"/d/a.pdf", true);
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[1], L"[GotoNamedDest(\"/d/a.pdf\", \"intro\")]");
    EXPECT_EQ(cmds[2], L"[SetView(\"/d/a.pdf\", \"automatic\", -2.00, -1, -1)]");
}

// What a second start writes, the running instance reads back: every name
// as the one argument it was, whatever characters a file name may hold.
class NameRecorder : public DdeHost {
  public:
    // Each host call that matters is logged as a verb and its argument, in call order, so the test
    // can compare the whole sequence at once.
    std::vector<std::wstring> log;
    // Holds the last opened path; WindowForFile matches only this path, so the first command opens
    // the file and later commands find that window again.
    std::wstring open;
    void* WindowForFile(const wchar_t* path) override { return open == path ? this : nullptr; }
    void* WindowForSyncFile(const wchar_t*) override { return nullptr; }
    void* OpenDocument(const wchar_t* path) override {
        log.push_back(L"open " + std::wstring(path));
        open = path;
        return this;
    }
    // Always reporting a document keeps every later command from being skipped for lack of one.
    bool HasDocument(void*) override { return true; }
    const wchar_t* FilePath(void*) override { return open.c_str(); }
    void ReopenDocument(void*, bool) override {}
    void ShowWindow(void*) override {}
    void GoToNamedDest(void*, const wchar_t* name) override { log.push_back(L"dest " + std::wstring(name)); }
    // Nine pages gives a range for the page check, though no test below sends a page command.
    int PageCount(void*) override { return 9; }
    void GoToPage(void*, int page) override { log.push_back(L"page " + std::to_wstring(page)); }
    // Only "continuous" maps to mode 4, so a "mode 4" log line shows that the view name arrived
    // intact.
    int ParseDisplayMode(const wchar_t* name) override { return std::wstring(name) == L"continuous" ? 4 : 0; }
    void SetDisplayMode(void*, int mode) override { log.push_back(L"mode " + std::to_wstring(mode)); }
    void SetZoom(void*, float) override {}
    void SetScroll(void*, int, int) override {}
    // Reporting a synchronizer lets the forward search reach ForwardSearch and be logged.
    bool HasSynchronizer(void*) override { return true; }
    void ForwardSearch(void*, const wchar_t* src, unsigned line, unsigned) override {
        log.push_back(L"fwd " + std::wstring(src) + L":" + std::to_wstring(line));
    }
};

TEST(ForwardCommands, EveryNameReadBackAsOneArgument) {
    // Each name holds characters a command parser could treat as syntax: quotes, brackets, commas,
    // parentheses, line breaks, backslashes, format and shell specifiers, and non-BMP characters.
    // The first one tries to close the Open call and start a second one.
    const wchar_t* names[] = {
        L"x.pdf\", 0, 1, 0)][Open(\"other.pdf",
        L"q\"uote.pdf",
        L"\"",
        L"\"\"lead and trail\"\"",
        L"a]b[c,d).pdf",
        L"line\nbreak\r.pdf",
        L"back\\slash\\\".pdf",
        L"%s %1 $(x) ;.pdf",
        L"\u4e2d\u6587 \U0001F600.pdf",
    };
    for (const wchar_t* name : names) {
        std::wstring file = std::wstring(L"/d/") + name;
        std::wstring src = file + L".tex";
        StartupOptions options;
        // The same name is used for the destination, and the file and source paths are built from
        // it, so every quoted argument carries the hostile text.
        options.Parse({L"-named-dest", name, L"-view", L"continuous", L"-forward-search", src.c_str(), L"7"});
        NameRecorder host;
        WORD ack = 0;
        // Every forwarded command is run on its own through RunDdeCommands, and the returned
        // acknowledgement words are ORed together.
        for (const std::wstring& cmd : ForwardCommandsForFile(options, file.c_str(), true)) {
            ack |= RunDdeCommands(host, cmd.c_str());
        }
        // Exactly four log lines are expected, with each name unchanged; an extra "open" line
        // would mean a name had split into a second command.
        std::vector<std::wstring> want = {L"open " + file, L"dest " + std::wstring(name), L"mode 4",
                                          L"fwd " + src + L":7"};
        EXPECT_EQ(host.log, want) << name;
        // Because the values are ORed, any bit other than 0x8000 set by any single command fails
        // the case.
        EXPECT_EQ(ack, 0x8000) << name;
    }
}

// Keys match in any case and may be joined by & or #. A bare fragment is taken as a named
// destination, and a fragment with only a zoom gives neither. A page value with trailing junk such
// as "3x" is rejected, and an empty nameddest gives null.
TEST(PluginUrl, PageAndNamedDestination) {
    struct Case {
        const wchar_t* url;
        int page;
        const wchar_t* dest;
    } cases[] = {
        {L"http://h/doc.pdf#page=3&nameddest=intro", 3, L"intro"},
        {L"http://h/doc.pdf#chapter2", -1, L"chapter2"},
        {L"http://h/doc.pdf#zoom=200", -1, nullptr},
        {L"http://h/doc.pdf#PAGE=7#NamedDest=x", 7, L"x"},
        {L"http://h/doc.pdf#page=3x&nameddest=", -1, nullptr},
        {L"http://h/doc.pdf", -1, nullptr},
    };
    for (const Case& c : cases) {
        // Page starts at -1 and dest at null, so the cases also check that the parser leaves them
        // alone when a key is absent or bad.
        int page = -1;
        wchar_t* dest = nullptr;
        ParsePluginUrlFragment(c.url, &page, &dest);
        EXPECT_EQ(page, c.page) << c.url;
        if (c.dest) {
            EXPECT_STREQ(dest, c.dest) << c.url;
        } else {
            EXPECT_EQ(dest, nullptr) << c.url;
        }
        // free on a null dest does nothing, so this is fine for every case.
        free(dest);
    }
}

TEST(PluginUrl, LocalFileOfTheUrl) {
    TempDir tmp("pluginurl");
    const std::string& dir = tmp.path;
    WriteTextFile(dir + "/doc.pdf", "x");
    std::wstring wdir = OsPathToWide(dir.c_str());
    struct Case {
        std::wstring url;
        bool found;
    } cases[] = {
        {wdir + L"/doc.pdf#page=3", true},
        {L"file://" + wdir + L"/doc.pdf", true},
        {L"FILE://" + wdir + L"/doc.pdf#nameddest=x", true},
        {wdir + L"/other.pdf#page=3", false},
        {wdir, false},  // a folder
        {L"http://h" + wdir + L"/doc.pdf", false},
        {L"doc.pdf#page=3", false},
    };
    for (const Case& c : cases) {
        wchar_t* path = PluginUrlLocalPath(c.url.c_str());
        if (c.found) {
            // The ternary keeps a null result from being turned into a wstring, so a miss fails
            // the check instead of crashing.
            EXPECT_EQ(path ? std::wstring(path) : L"", wdir + L"/doc.pdf");
        } else {
            EXPECT_EQ(path, nullptr);
        }
        free(path);
    }
}

using DocumentOpenTest = ViewerTest;

// The list is split on spaces, with quotes grouping words. AskPassword returns one entry per call,
// starting from the last, and sets save to false each time so a default password is not stored.
TEST_F(DocumentOpenTest, DefaultPasswordsAreTriedLastToFirst) {
    // The prefs own this string, so the old value is freed before a duplicate replaces it.
    free(gGlobalPrefs->defaultPasswords);
    gGlobalPrefs->defaultPasswords = text::DupW(L"first \"with space\" last");
    HwndPasswordUI ui(nullptr);
    bool save = true;
    // The 32-byte key buffer is only handed to AskPassword; its contents are not checked.
    unsigned char key[32];
    std::vector<std::wstring> got;
    for (int i = 0; i < 3; i++) {
        wchar_t* pwd = ui.AskPassword(L"/d/x.pdf", nullptr, key, &save);
        ASSERT_NE(pwd, nullptr);
        got.emplace_back(pwd);
        free(pwd);
        EXPECT_FALSE(save);
    }
    EXPECT_EQ(got, (std::vector<std::wstring>{L"last", L"with space", L"first"}));
    // Then a stress test never asks.
    gStressTestRunning = true;
    EXPECT_EQ(ui.AskPassword(L"/d/x.pdf", nullptr, key, &save), nullptr);
    // The flag is global, so it is cleared again to keep later tests from running in stress mode.
    gStressTestRunning = false;
}

// With an empty window open, the first document goes into it, so windowIsNew stays false and the
// returned window is that same one.
TEST_F(DocumentOpenTest, OpensIntoTheEmptyWindowAndNotesTheFile) {
    std::wstring path = WritePdf("report.pdf", {{612, 792, 0}, {300, 300, 0}, {612, 792, 90}}, "Annual Report");
    WindowInfo* empty = NewDocumentWindow();
    ASSERT_NE(empty, nullptr);
    OpenDocumentParams params;
    params.fileName = path.c_str();
    WindowInfo* win = OpenDocument(params);
    ASSERT_EQ(win, empty);
    EXPECT_FALSE(params.windowIsNew);
    ASSERT_NE(win->dm, nullptr);
    EXPECT_EQ(win->dm->PageCount(), 3);
    EXPECT_STREQ(win->filePath, path.c_str());
    EXPECT_EQ(Title(win->frameWnd), L"report.pdf - [Annual Report] - VelloranPDF");
    // Opening records the file in the history straight away, counting this as its first open.
    FileState* ds = RecentFiles::Find(path.c_str());
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->openCount, 1);

    // A second file gets a window of its own.
    std::wstring other = WritePdf("other.pdf", {{300, 300, 0}});
    OpenDocumentParams params2;
    params2.fileName = other.c_str();
    WindowInfo* win2 = OpenDocument(params2);
    ASSERT_NE(win2, nullptr);
    EXPECT_NE(win2, win);
    EXPECT_TRUE(params2.windowIsNew);
    // Both windows are in gDocumentWindows, and WindowInfoForFile finds the second one by its
    // path.
    EXPECT_EQ(gDocumentWindows.Len(), 2u);
    EXPECT_EQ(Title(win2->frameWnd), L"other.pdf - VelloranPDF");
    EXPECT_EQ(WindowInfoForFile(other.c_str()), win2);
}

TEST_F(DocumentOpenTest, TheHistoryReachesTheDiskAfterTheFirstPaint) {
    // The settings file is written (and synced) once the first page is on
    // screen, or when the document goes before that; the history in memory
    // has the file at once.
    std::string settings = root + "/data/VelloranPDF.Zol/VelloranPDF_Settings.txt";
    // The whole settings file is read again on each call, so each check sees what is on disk at
    // that moment.
    auto onDisk = [&](const char* name) {
        std::ifstream in(settings);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find(name) != std::string::npos;
    };
    std::wstring painted = WritePdf("painted.pdf", {{300, 300, 0}, {300, 300, 0}});
    std::wstring closed = WritePdf("closed.pdf", {{300, 300, 0}});
    // Case keeps references to the two path strings, which outlive the loop.
    struct Case {
        const std::wstring& path;
        const char* name;
        bool closeAtOnce;
    } cases[] = {{painted, "painted.pdf", false}, {closed, "closed.pdf", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDocumentParams params;
        params.fileName = c.path.c_str();
        WindowInfo* win = OpenDocument(params);
        ASSERT_NE(win, nullptr);
        ASSERT_NE(win->dm, nullptr);
        EXPECT_NE(RecentFiles::Find(c.path.c_str()), nullptr);
        // Right after opening, the file is in the in-memory history but not yet in the settings
        // file, and the notes are still pending.
        EXPECT_FALSE(onDisk(c.name));
        EXPECT_TRUE(HasOpenedFileNotes(win));
        if (c.closeAtOnce) {
            // The frame handle is taken before DestroyDocumentWindow, because win is not used
            // after it; the frame is then destroyed separately.
            HWND frame = win->frameWnd;
            DestroyDocumentWindow(win);
            DestroyWindow(frame);
        } else {
            DisplayModel* dm = win->dm;
            // The message loop runs until the notes are cleared. The current page in the render
            // cache shows the first paint came first.
            ASSERT_TRUE(PumpUntil([&] { return !HasOpenedFileNotes(win); }));
            EXPECT_TRUE(gRenderCache->Has(dm, dm->CurrentPage(), dm->GetRotation()));
        }
        // In both paths, painted and closed early, the settings file now names the document.
        EXPECT_TRUE(onDisk(c.name));
    }
}

TEST_F(DocumentOpenTest, MissingFileOpensNoWindowAndIsDemoted) {
    // Three files are noted first and the missing one last, with its open count raised to 8, so
    // the demotion can be measured.
    std::wstring missing = Path("gone.pdf");
    for (int i = 0; i < 3; i++) {
        std::wstring p = WritePdf("f" + std::to_string(i) + ".pdf", {{300, 300, 0}});
        RecentFiles::NoteFileOpened(p.c_str());
    }
    FileState* ds = RecentFiles::NoteFileOpened(missing.c_str());
    ds->openCount = 8;

    OpenDocumentParams params;
    params.fileName = missing.c_str();
    // A missing file opens no window at all, and its history entry drops to index 3 with its count
    // cut from 8 to 2.
    EXPECT_EQ(OpenDocument(params), nullptr);
    EXPECT_EQ(gDocumentWindows.Len(), 0u);
    int index = -1;
    ASSERT_EQ(RecentFiles::Find(missing.c_str(), &index), ds);
    EXPECT_EQ(index, 3);  // moved down from the front, as far as the history goes
    EXPECT_EQ(ds->openCount, 2);

    // Into a window: the window says so and keeps what it shows.
    WindowInfo* win = NewDocumentWindow();
    ASSERT_NE(win, nullptr);
    OpenDocumentParams into;
    into.fileName = missing.c_str();
    into.targetWindow = win;
    // With a target window, the failure leaves that window without a file path and shows a
    // not-found notification in the NG_RESPONSE_TO_ACTION group.
    EXPECT_EQ(OpenDocument(into), nullptr);
    EXPECT_EQ(gDocumentWindows.Len(), 1u);
    EXPECT_EQ(win->filePath, nullptr);
    NotificationWnd* note = win->notifications->FindByGroup(NG_RESPONSE_TO_ACTION);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(Title(note->hwnd), L"File " + missing + L" not found");
}

// A file that fails to load still gets a window, with no display model, with the path set, and
// with a title lacking a document title. Its open count drops from 1 to 0.
TEST_F(DocumentOpenTest, FailedLoadShowsTheFailureAndDemotes) {
    WriteTextFile(root + "/broken.pdf", "this is not a PDF");
    std::wstring path = Path("broken.pdf");
    RecentFiles::NoteFileOpened(path.c_str());
    OpenDocumentParams params;
    params.fileName = path.c_str();
    WindowInfo* win = OpenDocument(params);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->dm, nullptr);
    EXPECT_STREQ(win->filePath, path.c_str());
    EXPECT_EQ(Title(win->frameWnd), L"broken.pdf - VelloranPDF");
    EXPECT_EQ(RecentFiles::Find(path.c_str())->openCount, 0);
}

// Opening the empty ".kdm" side file opens the document named by stripping that suffix, and the
// window's path is that of the PDF.
TEST_F(DocumentOpenTest, SideFileOpensItsDocument) {
    std::wstring doc = WritePdf("notes.pdf", {{300, 300, 0}, {300, 300, 0}});
    WriteTextFile(root + "/notes.pdf.kdm", "");
    std::wstring side = Path("notes.pdf.kdm");
    OpenDocumentParams params;
    params.fileName = side.c_str();
    WindowInfo* win = OpenDocument(params);
    ASSERT_NE(win, nullptr);
    ASSERT_NE(win->dm, nullptr);
    EXPECT_STREQ(win->filePath, doc.c_str());
}

// A reload after the file gains a page keeps the current page and the 150% zoom; ReopenDocument
// with false must succeed.
TEST_F(DocumentOpenTest, ReloadKeepsTheViewAndFailedReloadKeepsTheDocument) {
    std::wstring path = WritePdf("grow.pdf", {{612, 792, 0}, {612, 792, 0}}, "Growing");
    OpenDocumentParams params;
    params.fileName = path.c_str();
    WindowInfo* win = OpenDocument(params);
    ASSERT_NE(win, nullptr);
    ASSERT_NE(win->dm, nullptr);
    win->dm->SetZoom(150, nullptr);
    win->dm->JumpToPage(2, 0, false);
    ASSERT_EQ(win->dm->CurrentPage(), 2);

    WritePdf("grow.pdf", {{612, 792, 0}, {612, 792, 0}, {612, 792, 0}}, "Growing");
    ASSERT_TRUE(ReopenDocument(win, false));
    ASSERT_NE(win->dm, nullptr);
    EXPECT_EQ(win->dm->PageCount(), 3);
    EXPECT_EQ(win->dm->CurrentPage(), 2);
    EXPECT_FLOAT_EQ(win->dm->GetZoomVirtual(), 150);
    EXPECT_EQ(Title(win->frameWnd), L"grow.pdf - [Growing] - VelloranPDF");

    // Half-written: the old document stays and the title says why.
    WriteTextFile(root + "/grow.pdf", "%PDF-1.4\ntruncated");
    DisplayModel* before = win->dm;
    // Even when the new file cannot be loaded, ReopenDocument returns true, keeps the same display
    // model with its three pages, and puts the prefix on the title.
    EXPECT_TRUE(ReopenDocument(win, true));
    EXPECT_EQ(win->dm, before);
    EXPECT_EQ(win->dm->PageCount(), 3);
    EXPECT_EQ(Title(win->frameWnd), L"[Changes detected; refreshing] grow.pdf - [Growing] - VelloranPDF");
}

TEST_F(DocumentOpenTest, ChangedFileIsReloadedOnceItSettles) {
    std::wstring path = WritePdf("watched.pdf", {{300, 300, 0}});
    OpenDocumentParams params;
    params.fileName = path.c_str();
    WindowInfo* win = OpenDocument(params);
    ASSERT_NE(win, nullptr);
    ASSERT_NE(win->dm, nullptr);
    // A new file renamed over the old one counts as well as one rewritten.
    WriteTextFile(root + "/new.pdf", MakeTestPdf({{300, 300, 0}, {300, 300, 0}}, ""));
    ASSERT_EQ(rename((root + "/new.pdf").c_str(), (root + "/watched.pdf").c_str()), 0);
    // The first check only sees the rename. The second check loads the two-page file, so a change
    // needs two checks before it applies.
    CheckDocumentsForChanges();  // seen, not yet settled
    EXPECT_EQ(win->dm->PageCount(), 1);
    CheckDocumentsForChanges();
    ASSERT_NE(win->dm, nullptr);
    EXPECT_EQ(win->dm->PageCount(), 2);
}

TEST_F(DocumentOpenTest, ClosingTheLastWindowKeepsItOnTheStartPage) {
    std::wstring path = WritePdf("one.pdf", {{300, 300, 0}});
    OpenDocumentParams params;
    params.fileName = path.c_str();
    WindowInfo* win = OpenDocument(params);
    ASSERT_NE(win, nullptr);
    // Closing the only window with both flags false keeps the window open on the start page,
    // clearing its model, path and document title.
    CloseDocumentWindow(win, false, false);
    ASSERT_EQ(gDocumentWindows.Len(), 1u);
    EXPECT_EQ(gDocumentWindows.At(0), win);
    EXPECT_EQ(win->dm, nullptr);
    EXPECT_EQ(win->filePath, nullptr);
    EXPECT_EQ(Title(win->frameWnd), L"VelloranPDF");
    // The view was saved into the history on the way.
    EXPECT_NE(RecentFiles::Find(path.c_str()), nullptr);

    // Another window closes for good.
    WindowInfo* second = NewDocumentWindow();
    ASSERT_NE(second, nullptr);
    // The frame handle is saved first so that IsWindow can check it after the window info is gone.
    HWND frame = second->frameWnd;
    // With the first flag true, the window closes for good and its frame is destroyed.
    CloseDocumentWindow(second, true, false);
    EXPECT_EQ(gDocumentWindows.Len(), 1u);
    EXPECT_FALSE(IsWindow(frame));
}

}  // namespace
