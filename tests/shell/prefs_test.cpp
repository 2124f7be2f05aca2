/*
 * Tests that loading and saving the settings keep their file format and rules. Each test gets a
 * fresh temporary data folder through $XDG_DATA_HOME and calls prefs::Load first, which fills
 * gGlobalPrefs. Covered here are the settings file written on first start, unknown keys carried
 * through a save, open counts that age by week, pruning of the file history, zoom and display-mode
 * texts, import of the older bencoded file, the restriction on saving, and reloads after another
 * program changes the file. TearDown frees the shared globals, so no test sees another's state.
 */
#include "shell/AppTools.h"
#include "shell/DisplayModes.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"
#include "shell/Restrictions.h"

#include "base/FileWatcher.h"
#include "base/TextOps.h"
#include "base/UITask.h"

#include "win/message.h"
#include "win/sync.h"
#include "win/time.h"
#include "win/window.h"

#include "test_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A private data folder per test: $XDG_DATA_HOME points into a new
// temporary folder.
class PrefsTest : public ::testing::Test {
  protected:
    // Runs before every test. The variable is set before the portable-install state is reset and
    // before any Load, so the data folder is looked up under this test's root. gRestrictionBits is
    // a global that SaveNeedsTheRight lowers, so every test starts again with all rights.
    void SetUp() override {
        root = tmp.path;
        env = std::make_unique<ScopedEnv>("XDG_DATA_HOME", root.c_str());
        ResetPortableInstallForTesting();
        gRestrictionBits = Perm_All;
        // The folder and file where Load is expected to write. The tests read them back directly.
        dataDir = root + "/VelloranPDF.Zol";
        settings = dataDir + "/VelloranPDF_Settings.txt";
    }
    // Runs after every test, including tests that never registered a watch. The next test then
    // starts with no watch and no gGlobalPrefs.
    void TearDown() override {
        prefs::UnregisterForFileChanges();
        FreeGlobalPrefs();
    }
    void WriteSettings(const std::string& text) {
        // mkdir's result is ignored, so a folder that already exists is fine. Binary mode keeps
        // the CRLF line ends exactly as the test wrote them.
        mkdir(dataDir.c_str(), 0700);
        std::ofstream(settings, std::ios::binary) << text;
    }
    void WriteFile(const std::string& name, const std::string& text) {
        mkdir(dataDir.c_str(), 0700);
        std::ofstream(dataDir + "/" + name, std::ios::binary) << text;
    }
    // Casts the untyped list element; there is no bounds check, so i must be below
    // fileStates->Len().
    FileState* Entry(size_t i) { return (FileState*)gGlobalPrefs->fileStates->At(i); }
    FileState* AddEntry(const wchar_t* path) {
        // calloc zeroes every field not set below (open count, pin, key, missing flag), so only
        // the path and an empty favorites list mark the entry. It is appended after whatever Load
        // read.
        FileState* ds = (FileState*)calloc(1, sizeof(FileState));
        ds->filePath = text::DupW(path);
        ds->favorites = new GrowArray<void*>();
        gGlobalPrefs->fileStates->Append(ds);
        return ds;
    }

    // Members are destroyed in reverse order: env first, restoring the variable, and the temporary
    // folder last.
    TempDir tmp{"prefs_test"};
    std::string root, dataDir, settings;
    std::unique_ptr<ScopedEnv> env;
};

// The file is written with CRLF line ends (see the expected head below), so removing every '\r'
// lets the searches use plain "\n".
std::string WithoutCR(std::string s) {
    std::string out;
    for (char c : s) {
        if (c != '\r') {
            out += c;
        }
    }
    return out;
}

// Dispatches this thread's messages until done() holds, or returns false after 20 s. With an empty
// queue it waits up to 50 ms for new input instead of spinning, and the reload after a file change
// is expected to arrive through those messages.
bool PumpUntil(const std::function<bool()>& done) {
    ULONGLONG giveUp = GetTickCount64() + 20000;
    MSG msg;
    while (!done()) {
        if (GetTickCount64() > giveUp) {
            return false;
        }
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
            continue;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return true;
}

}  // namespace

TEST_F(PrefsTest, FirstStartWritesPrivateFile) {
    ASSERT_TRUE(prefs::Load());
    std::string text = ReadFile(settings);
    const std::string head =
        "\xEF\xBB\xBF# The following content is the preserved settings for VelloranPDF and previous loaded PDF "
        "files\r\n\r\nMainWindowBackground = #80fff200\r\n";
    // The head starts with the UTF-8 byte order mark.
    EXPECT_EQ(text.substr(0, head.size()), head);
    struct stat st;
    ASSERT_EQ(stat(settings.c_str(), &st), 0);
    // The file is expected to be readable by its owner only (0600) and the folder to be 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(dataDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The text #80fff200 keeps its alpha 0x80 on top and stores the other three bytes reversed: ff
    // f2 00 becomes 00 F2 FF, giving 0x8000F2FF.
    EXPECT_EQ(gGlobalPrefs->mainWindowBackground, 0x8000F2FFu);
    EXPECT_EQ(gGlobalPrefs->defaultZoomFloat, ZOOM_FIT_PAGE);
    EXPECT_EQ(gGlobalPrefs->zoomLevels->Len(), 24u);

    // A second save of unchanged settings leaves the file alone.
    ino_t inode = st.st_ino;
    ASSERT_EQ(stat(settings.c_str(), &st), 0);
    inode = st.st_ino;
    EXPECT_TRUE(prefs::Save());
    ASSERT_EQ(stat(settings.c_str(), &st), 0);
    // The same inode means Save did not replace the file; writing a new file and renaming it over
    // the old one would give a new inode.
    EXPECT_EQ(st.st_ino, inode);
}

TEST_F(PrefsTest, UnknownKeysSurviveAndZoomLevelsAreNormalised) {
    WriteSettings(
        "\xEF\xBB\xBFZoomLevels = 5 400 100 8000\r\n"
        "FutureTopKey = kept value\r\n"
        "FixedPageUI [\r\n"
        "\tTextColor = #102030\r\n"
        "\tFutureInner = 1 2 3\r\n"
        "]\r\n"
        "FutureBlock [\r\n"
        "\tX = y\r\n"
        "]\r\n"
        "AnnotationDefaults [\r\n"
        "\tHighlightColor = #abcdef\r\n"
        "]\r\n");
    ASSERT_TRUE(prefs::Load());
    // "5 400 100 8000" becomes 100 and 400: 5 and 8000 are dropped as out of range and the rest is
    // sorted.
    ASSERT_EQ(gGlobalPrefs->zoomLevels->Len(), 2u);
    EXPECT_EQ(gGlobalPrefs->zoomLevels->At(0), 100.0f);
    EXPECT_EQ(gGlobalPrefs->zoomLevels->At(1), 400.0f);
    // Colours follow the same byte reversal: #102030 reads as 0x302010, and #abcdef as 0xEFCDAB.
    EXPECT_EQ(gGlobalPrefs->fixedPageUI.textColor, 0x302010u);
    EXPECT_EQ(gGlobalPrefs->annotationDefaults.highlightColor, 0xEFCDABu);
    gGlobalPrefs->escToExit = true;  // a change, so the file is rewritten
    ASSERT_TRUE(prefs::Save());
    std::string text = WithoutCR(ReadFile(settings));
    EXPECT_NE(text.find("\nZoomLevels = 100 400\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nFutureTopKey = kept value\n"), std::string::npos) << text;
    // The unknown inner key stays inside its own FixedPageUI block, just before that block's
    // closing bracket.
    EXPECT_NE(text.find("\n\tFutureInner = 1 2 3\n]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nFutureBlock [\n\tX = y\n]\n"), std::string::npos) << text;
    // The read-only block is carried over as it was, never rewritten.
    EXPECT_NE(text.find("\nAnnotationDefaults [\n\tHighlightColor = #abcdef\n]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nEscToExit = true\n"), std::string::npos);
}

TEST_F(PrefsTest, OpenCountsAgeByWeek) {
    int week = WeeksSince2011();
    WriteSettings(
        "FileStates [\n[\nFilePath = /a.pdf\nOpenCount = 9\n]\n[\nFilePath = /b.pdf\nOpenCount = "
        "2147483647\n]\n[\nFilePath = /c.pdf\nOpenCount = 9\n]\n]\nOpenCountWeek = " +
        std::to_string(week - 3) + "\n");
    ASSERT_TRUE(prefs::Load());
    // OpenCountWeek is 3 weeks old, so each count is shifted right by 3: 9 >> 3 is 1, and the
    // largest int becomes 2147483647 >> 3. The stored week then moves to the current one.
    EXPECT_EQ(Entry(0)->openCount, 1);
    EXPECT_EQ(Entry(1)->openCount, 2147483647 >> 3);
    EXPECT_EQ(gGlobalPrefs->openCountWeek, week);

    // 32 weeks and more halve everything to nothing (not a shift by 32).
    GlobalPrefs* p = gGlobalPrefs;
    Entry(0)->openCount = 1000;
    Entry(1)->openCount = -1;
    // The gap is exactly 32 weeks. Both counts are expected to be 0, including -1, which an
    // arithmetic shift would keep at -1.
    AgeOpenCounts(p, week + 32);
    EXPECT_EQ(Entry(0)->openCount, 0);
    EXPECT_EQ(Entry(1)->openCount, 0);
    Entry(2)->openCount = 9;
    AgeOpenCounts(p, week + 1000000);
    EXPECT_EQ(Entry(2)->openCount, 0);
    // A week number from the future (clock set back) changes no count.
    Entry(2)->openCount = 9;
    p->openCountWeek = week + 5;
    AgeOpenCounts(p, week);
    EXPECT_EQ(Entry(2)->openCount, 9);
}

TEST_F(PrefsTest, WeekCountFromHighWords) {
    // 1 January 2011 and exactly 1408 high-word units later.
    uint64_t start = (1293840000ULL + 11644473600ULL) * 10000000ULL;
    EXPECT_EQ(WeeksSince2011(start), 0);
    // 1408 << 32 ticks is about 604,731 s, just under the 604,800 s of a week, yet it counts as
    // week 1. So the count goes by steps of 1408 high-word units, not by exact days.
    EXPECT_EQ(WeeksSince2011(start + (1408ULL << 32)), 1);
}

TEST_F(PrefsTest, GlobalStateOnlyWritesShortEntries) {
    WriteSettings(
        "RememberStatePerDocument = false\nFileStates [\n[\nFilePath = /a.pdf\nPageNo = 5\nZoom = 200\n"
        "UseDefaultState = false\nFutureKey = 1\n]\n]\n");
    ASSERT_TRUE(prefs::Load());
    ASSERT_TRUE(prefs::Save());
    std::string text = WithoutCR(ReadFile(settings));
    size_t at = text.find("FileStates [");
    ASSERT_NE(at, std::string::npos);
    // The block runs up to the line "\t]" that closes the entry.
    std::string block = text.substr(at, text.find("\n\t]\n", at) - at);
    EXPECT_NE(block.find("FilePath = /a.pdf"), std::string::npos);
    // With RememberStatePerDocument false, an entry is written with only its path and
    // UseDefaultState = true. Its own page number and display mode are left out.
    EXPECT_NE(block.find("UseDefaultState = true"), std::string::npos);
    EXPECT_EQ(block.find("PageNo"), std::string::npos) << block;
    EXPECT_EQ(block.find("DisplayMode"), std::string::npos) << block;
    // The full description is back for the next save.
    EXPECT_EQ(gFileStateInfo.fieldCount, kFileStateAllFields);
}

TEST_F(PrefsTest, PurgeKeepsPinnedFavoritesAndKeys) {
    ASSERT_TRUE(prefs::Load());
    for (int i = 1; i <= 54; i++) {
        AddEntry((L"/doc" + std::to_wstring(i) + L".pdf").c_str());
    }
    Entry(50)->isPinned = true;  // the 51st
    Entry(51)->decryptionKey = text::Dup("00112233");
    Entry(52)->favorites->Append(CreateFavoriteRecord(L"fav", 3, nullptr));
    Entry(3)->isMissing = true;
    Entry(3)->useDefaultState = true;
    Entry(4)->isMissing = true;  // keeps its own view: stays
    PurgeHistory(gGlobalPrefs, false);
    // Two of the 54 entries go. The first is doc4, which is missing and uses the default state.
    // The second is doc54, the last entry, which has no pin, key or favourite; doc51, doc52 and
    // doc53 stay for their pin, key and favourite. That is why doc5 moves to index 3 and doc51 to
    // index 49.
    ASSERT_EQ(gGlobalPrefs->fileStates->Len(), 52u);
    EXPECT_STREQ(Entry(3)->filePath, L"/doc5.pdf");
    EXPECT_STREQ(Entry(49)->filePath, L"/doc51.pdf");
    EXPECT_STREQ(Entry(50)->filePath, L"/doc52.pdf");
    EXPECT_STREQ(Entry(51)->filePath, L"/doc53.pdf");

    // Without per-document state, rarely opened entries past the 10th go.
    FreeGlobalPrefs();
    // A fresh Load starts from the file written by the first one, which holds none of the entries
    // added above.
    ASSERT_TRUE(prefs::Load());
    for (int i = 1; i <= 14; i++) {
        AddEntry((L"/f" + std::to_wstring(i) + L".pdf").c_str())->openCount = i <= 11 ? 10 : 1;
    }
    PurgeHistory(gGlobalPrefs, true);
    // f1 to f11 have 10 opens and stay; f12 to f14 have 1 open, are past the 10th entry and go,
    // leaving 11.
    EXPECT_EQ(gGlobalPrefs->fileStates->Len(), 11u);
}

TEST_F(PrefsTest, DisplayModeAndZoomTexts) {
    EXPECT_EQ(ParseDisplayMode(L"Continuous Facing", 0), 5);
    EXPECT_EQ(ParseDisplayMode(L"continuous single page", 0), 4);
    EXPECT_EQ(ParseDisplayMode(L"BookView", 0), 3);
    EXPECT_EQ(ParseDisplayMode(L"sideways", 2), 2);
    // An unknown name or a null text returns the default passed in.
    EXPECT_EQ(ParseDisplayMode((const wchar_t*)nullptr, 1), 1);
    EXPECT_STREQ(DisplayModeName(0), "unknown display mode!?");
    EXPECT_STREQ(DisplayModeName(6), "continuous book view");
    EXPECT_STREQ(DisplayModeSettingsName(0), "automatic");
    EXPECT_STREQ(DisplayModeSettingsName(7), "unknown display mode!?");

    EXPECT_EQ(ParseZoomText("Fit Width", 1), ZOOM_FIT_WIDTH);
    EXPECT_EQ(ParseZoomText("fitcontent", 1), ZOOM_FIT_CONTENT);
    EXPECT_EQ(ParseZoomText("125.5", 1), 125.5f);
    // 7000 is out of range, so the default, 1, is returned. The same happens to "abc" below with
    // default 100.
    EXPECT_EQ(ParseZoomText("7000", 1), 1.0f);
    EXPECT_EQ(ParseZoomText("abc", 100), 100.0f);

    char* slot = text::Dup("100.000");
    ZoomToText(&slot, 100.0f, nullptr);
    // The value is unchanged, so the existing text, with three decimals, is kept rather than
    // rewritten.
    EXPECT_STREQ(slot, "100.000");  // same value: the text stays
    ZoomToText(&slot, ZOOM_FIT_WIDTH, nullptr);
    EXPECT_STREQ(slot, "fit width");
    ZoomToText(&slot, 33.33f, nullptr);
    EXPECT_STREQ(slot, "33.33");
    free(slot);
}

TEST_F(PrefsTest, LegacyImport) {
    // The FILETIME's bytes in memory order: low word 0x04030201, high word
    // 0x08070605.
    std::string fav =
        "d9:Favoritesd6:/a.pdfli3e5:Intro"
        "i0e4:Zeroi9e3:Endee"
        "12:File Historyld4:File6:/a.pdf9:OpenCounti4e4:Pagei7e11:ZoomVirtual7:150.000e"
        "d4:File6:/b.pdf6:Pinnedi1eee"
        "2:gpd15:GlobalPrefsOnlyi1e10:LastUpdate16:0102030405060708"
        "27:PdfAssociateShouldAssociatei1e11:ZoomVirtual8:fitwidthee";
    WriteFile("VelloranPDF_Prefs.dat", fav);
    ASSERT_TRUE(prefs::Load());
    GlobalPrefs* p = gGlobalPrefs;
    EXPECT_FALSE(p->rememberStatePerDocument);
    EXPECT_EQ((uint32_t)p->timeOfLastUpdateCheck.dwLowDateTime, 0x04030201u);
    EXPECT_EQ((uint32_t)p->timeOfLastUpdateCheck.dwHighDateTime, 0x08070605u);
    EXPECT_STREQ(p->associatedExtensions, L".pdf");
    // The old "fitwidth" becomes the new text "fit width", and "150.000" below becomes "150".
    EXPECT_STREQ(p->defaultZoom, "fit width");
    EXPECT_TRUE(p->checkForUpdates);  // the older default
    ASSERT_EQ(p->fileStates->Len(), 2u);
    EXPECT_STREQ(Entry(0)->filePath, L"/a.pdf");
    EXPECT_EQ(Entry(0)->pageNo, 7);
    EXPECT_STREQ(Entry(0)->zoom, "150");
    // Of the three favourites, the one for page 0 ("Zero") is dropped, so pages 3 and 9 remain.
    ASSERT_EQ(Entry(0)->favorites->Len(), 2u);
    Favorite* f0 = (Favorite*)Entry(0)->favorites->At(0);
    EXPECT_STREQ(f0->name, L"Intro");
    EXPECT_EQ(f0->pageNo, 3);
    EXPECT_EQ(((Favorite*)Entry(0)->favorites->At(1))->pageNo, 9);
    EXPECT_TRUE(Entry(1)->isPinned);
    EXPECT_EQ(Entry(1)->favorites->Len(), 0u);
    // The import is written as the new file at once.
    EXPECT_NE(ReadFile(settings).find("FilePath = /b.pdf"), std::string::npos);
}

TEST_F(PrefsTest, LegacyLastUpdateNeedsSixteenDigits) {
    // Built from no text; the test expects the defaults, which the import then changes.
    GlobalPrefs* p = (GlobalPrefs*)ReadStructFromText(nullptr, &gGlobalPrefsInfo);
    std::string text = "d2:gpd10:LastUpdate15:010203040506070ee";
    ASSERT_TRUE(prefs::ImportLegacyPrefs(p, text.data(), text.size()));
    // Only 15 hex digits, so the time is left at zero rather than partly filled.
    EXPECT_EQ(p->timeOfLastUpdateCheck.dwLowDateTime, 0);
    EXPECT_EQ(p->timeOfLastUpdateCheck.dwHighDateTime, 0);
    // The gp dictionary has no GlobalPrefsOnly, so the default true stays.
    EXPECT_TRUE(p->rememberStatePerDocument);
    std::string bad = "not bencode";
    // Input that does not parse as bencode makes the import fail.
    EXPECT_FALSE(prefs::ImportLegacyPrefs(p, bad.data(), bad.size()));
    FreeGlobalPrefs(p);
}

TEST_F(PrefsTest, SaveNeedsTheRight) {
    ASSERT_TRUE(prefs::Load());
    gRestrictionBits = Perm_RestrictedUse;
    gGlobalPrefs->escToExit = true;
    // Under restricted use Save fails and the file keeps its old text.
    EXPECT_FALSE(prefs::Save());
    EXPECT_EQ(ReadFile(settings).find("EscToExit = true"), std::string::npos);
}

// A program that rewrites the file in place truncates it and then writes
// it, both within one tick of the file system's clock. A reload that came
// between the two read an empty file; the write's own notification must
// still be taken, although the modification time did not change.
TEST_F(PrefsTest, ReloadTakesARewriteInPlaceWithinOneClockTick) {
    ASSERT_TRUE(prefs::Load());
    // The lambda below captures nothing, so it reaches the counter as a static; it is reset
    // because statics outlive a single run.
    static int sCalls;
    sCalls = 0;
    prefs::gAfterReload = [](const char*, bool) { sCalls++; };
    // Nothing changed on disk: no reload.
    EXPECT_TRUE(prefs::Reload());
    EXPECT_EQ(sCalls, 0);

    std::string text = ReadFile(settings);
    size_t at = text.find("ShowToolbar = true");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, strlen("ShowToolbar = true"), "ShowToolbar = false");
    // Access and modification times are both pinned to one fixed instant, so the truncated file
    // and the rewritten file show the same modification time.
    const struct timespec tick[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(truncate(settings.c_str(), 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, settings.c_str(), tick, 0), 0);
    EXPECT_TRUE(prefs::Reload());
    // The empty file read between truncation and write leaves the loaded value true.
    EXPECT_TRUE(gGlobalPrefs->showToolbar);
    { std::ofstream(settings, std::ios::binary) << text; }
    ASSERT_EQ(utimensat(AT_FDCWD, settings.c_str(), tick, 0), 0);
    EXPECT_TRUE(prefs::Reload());
    EXPECT_FALSE(gGlobalPrefs->showToolbar);
    // Two callbacks: one for the reload of the empty file and one for the rewrite, although the
    // time never changed.
    EXPECT_EQ(sCalls, 2);
    prefs::gAfterReload = nullptr;
}

TEST_F(PrefsTest, ReloadAfterAnotherProgramSaved) {
    ASSERT_TRUE(prefs::Load());
    // The program's own save is not a change.
    EXPECT_TRUE(prefs::Reload());
    InitUITaskDispatch();
    prefs::RegisterForFileChanges();
    static std::string sLang;
    static bool sToolbar;
    static int sCalls;
    sCalls = 0;
    // Records what the callback is given, so the test can check it after pumping.
    prefs::gAfterReload = [](const char* lang, bool toolbar) {
        sLang = lang ? lang : "";
        sToolbar = toolbar;
        sCalls++;
    };
    // An editor saving by writing a new file and renaming it over the old.
    std::string text = ReadFile(settings);
    size_t at = text.find("ShowToolbar = true");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, strlen("ShowToolbar = true"), "ShowToolbar = false");
    std::string tmp = settings + ".new";
    std::ofstream(tmp, std::ios::binary) << text;
    // The rename puts a new file in place of the watched one, so the watch must follow the name,
    // not the old file.
    ASSERT_EQ(rename(tmp.c_str(), settings.c_str()), 0);
    EXPECT_TRUE(PumpUntil([] { return sCalls > 0; }));
    prefs::gAfterReload = nullptr;
    EXPECT_FALSE(gGlobalPrefs->showToolbar);
    // The callback is expected to receive the toolbar state from before the reload (true) and the
    // language "en", while gGlobalPrefs already holds false.
    EXPECT_TRUE(sToolbar);
    EXPECT_EQ(sLang, "en");
    // The watch is removed and the watcher stopped, so no thread outlives the test's folder.
    prefs::UnregisterForFileChanges();
    StopFileWatcher();
}
