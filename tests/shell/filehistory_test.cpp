// The file history's order, the frequency order of the start page, the
// thumbnail's page part and the file-existence checker.
#include "viewer_env.h"

#include "base/FileUtil.h"
#include "shell/FileHistory.h"

#include "fake_engine.h"

#include "win/file.h"

namespace {

using FileHistoryTest = ViewerTest;

// Walks HistoryEntryAt from index 0 until it returns null, so paths come front first.
std::vector<std::wstring> HistoryPaths() {
    std::vector<std::wstring> paths;
    for (int i = 0; FileState* ds = HistoryEntryAt(i); i++) {
        paths.emplace_back(ds->filePath);
    }
    return paths;
}

TEST_F(FileHistoryTest, OpeningMovesToTheFrontAndCounts) {
    RecentFiles::NoteFileOpened(L"/d/a.pdf");
    RecentFiles::NoteFileOpened(L"/d/b.pdf");
    // Reopening a.pdf moves it to the front and raises its count to 2.
    FileState* ds = RecentFiles::NoteFileOpened(L"/d/a.pdf");
    EXPECT_EQ(ds->openCount, 2);
    EXPECT_TRUE(ds->useDefaultState);
    EXPECT_EQ(HistoryPaths(), (std::vector<std::wstring>{L"/d/a.pdf", L"/d/b.pdf"}));
    // Paths differing in case are two files.
    RecentFiles::NoteFileOpened(L"/d/A.pdf");
    EXPECT_EQ(HistoryPaths().size(), 3u);
    EXPECT_EQ(RecentFiles::Find(L"/d/A.pdf")->openCount, 1);
    // A missing mark goes when the file opens again.
    ds->isMissing = true;
    // ds still points at the lower-case a.pdf entry, and reopening it clears the mark.
    RecentFiles::NoteFileOpened(L"/d/a.pdf");
    EXPECT_FALSE(ds->isMissing);
}

TEST_F(FileHistoryTest, FailedFilesMoveDown) {
    for (int i = 14; i >= 0; i--) {
        RecentFiles::NoteFileOpened((L"/d/" + std::to_wstring(i) + L".pdf").c_str());
    }
    // The history now reads 0 .. 14.
    struct Case {
        int from;
        bool hide;
        int to;
    } cases[] = {{3, false, 9}, {12, false, 12}, {0, false, 9}, {5, true, 14}, {14, true, 14}};
    for (const Case& c : cases) {
        std::wstring path = HistoryPaths()[c.from];
        FileState* ds = RecentFiles::Find(path.c_str());
        // Every case starts at a count of 8 and ends at 2, so marking a file missing lowers its
        // count.
        ds->openCount = 8;
        ASSERT_TRUE(RecentFiles::MarkFileMissing(path.c_str(), c.hide));
        int index = -1;
        RecentFiles::Find(path.c_str(), &index);
        EXPECT_EQ(index, c.to) << c.from;
        EXPECT_EQ(ds->openCount, 2);
        EXPECT_EQ(ds->isMissing, c.hide);
    }
    // A path not in the history gives false.
    EXPECT_FALSE(RecentFiles::MarkFileMissing(L"/d/none.pdf", false));
}

TEST_F(FileHistoryTest, FrequencyOrder) {
    auto add = [](const wchar_t* path, int count, bool pinned, bool missing) {
        FileState* ds = RecentFiles::NoteFileOpened(path);
        ds->openCount = count;
        ds->isPinned = pinned;
        ds->isMissing = missing;
    };
    // History order (front first) is the reverse of these calls.
    add(L"/d/rare.pdf", 1, false, false);
    add(L"/d/often.pdf", 9, false, false);
    add(L"/d/gone.pdf", 50, false, true);
    add(L"/d/pin10.pdf", 0, true, false);
    add(L"/d/pin9.pdf", 0, true, true);
    add(L"/d/same.pdf", 1, false, false);
    GrowArray<FileState*> order;
    RecentFiles::GetFrequencyOrder(order);
    std::vector<std::wstring> got;
    for (FileState* ds : order) {
        got.emplace_back(ds->filePath);
    }
    // Both pinned entries come first, pin10 too with count 0, and pin9 too although missing;
    // gone.pdf, missing and unpinned, is dropped despite count 50; same.pdf precedes rare.pdf at
    // equal count 1, being nearer the front.
    EXPECT_EQ(got, (std::vector<std::wstring>{L"/d/pin9.pdf", L"/d/pin10.pdf", L"/d/often.pdf", L"/d/same.pdf",
                                              L"/d/rare.pdf"}));
}

TEST(Thumbnail, TopOfTheFirstPage) {
    struct Case {
        double dx, dy;
        double wantDy;  // page units shown
    } cases[] = {{612, 792, 150 * 612.0 / 212}, {212, 100, 100}, {1000, 200, 200}};
    for (const Case& c : cases) {
        FakeEngine engine(1, c.dx, c.dy);
        float zoom = 0;
        DoubleRect rect;
        ASSERT_TRUE(ThumbnailPageRect(&engine, &zoom, &rect));
        EXPECT_FLOAT_EQ(zoom, (float)(212 / c.dx));
        EXPECT_NEAR(rect.dx, c.dx, 1e-6);
        EXPECT_NEAR(rect.dy, c.wantDy, 1e-3);
        EXPECT_NEAR(rect.dx * zoom, 212, 1e-3);
    }
    FakeEngine empty(1, 0, 0);
    float zoom;
    DoubleRect rect;
    // A zero-size page has no thumbnail rect.
    EXPECT_FALSE(ThumbnailPageRect(&empty, &zoom, &rect));
}

TEST_F(FileHistoryTest, WantsThumbnailOnlyForShownEntriesWhenSavingIsAllowed) {
    for (int i = 0; i < 22; i++) {
        FileState* ds = RecentFiles::NoteFileOpened((L"/d/" + std::to_wstring(i) + L".pdf").c_str());
        // Counts run from 100 down to 79, so 0.pdf is the most often opened and 21.pdf the least.
        ds->openCount = 100 - i;
    }
    EXPECT_TRUE(WantsThumbnail(RecentFiles::Find(L"/d/0.pdf")));
    EXPECT_FALSE(WantsThumbnail(RecentFiles::Find(L"/d/21.pdf")));
    // Without the right to save preferences, even the top entry wants no thumbnail.
    gRestrictionBits = Perm_All & ~(uint32_t)Perm_SavePreferences;
    EXPECT_FALSE(WantsThumbnail(RecentFiles::Find(L"/d/0.pdf")));
    gRestrictionBits = Perm_All;
}

TEST_F(FileHistoryTest, CheckerHidesFilesThatAreGone) {
    std::wstring here = WritePdf("here.pdf", {{300, 300, 0}});
    std::wstring gone = Path("gone.pdf");
    RecentFiles::NoteFileOpened(gone.c_str());
    RecentFiles::NoteFileOpened(here.c_str());
    RecentFiles::NoteFileOpened(Path("other.pdf").c_str())->isMissing = true;
    auto* checker = new FileExistenceChecker();
    gHistoryFileChecker = checker;
    // Already missing entries are not checked again.
    EXPECT_EQ(checker->Paths().Len(), 2u);
    // The thread's work, here on this thread; it posts the checker to the
    // UI thread, which marks the files and deletes it.
    checker->Run();
    bool fixed = PathIsOnFixedDrive(here.c_str());
    // The count left after Run depends on the drive of here.pdf.
    ASSERT_EQ(checker->Paths().Len(), fixed ? 1u : 0u);
    // The test does not delete the checker; it waits until the UI side has handled it and set
    // gHistoryFileChecker back to null.
    ASSERT_TRUE(PumpUntil([] { return gHistoryFileChecker == nullptr; }));
    if (fixed) {
        int index = -1;
        FileState* ds = RecentFiles::Find(gone.c_str(), &index);
        EXPECT_TRUE(ds->isMissing);
        // Front first the history reads other, here, gone, so gone.pdf stays last at index 2 once
        // marked.
        EXPECT_EQ(index, 2);
    }
    // here.pdf exists, so it is never marked, whatever the drive.
    EXPECT_FALSE(RecentFiles::Find(here.c_str())->isMissing);
}

}  // namespace
