// The stress test's file side: the files of a folder tree, the
// split of a list over windows, and the -rand selection.
#include "features/StressTest.h"

#include "base/GrowArray.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <fstream>
#include <string>

namespace {

TEST(StressTestFiles, FolderWalk) {
    TempDir tmp("vpdf-stress");
    const std::string& dir = tmp.path;
    for (const char* name : {"/f10.pdf", "/f2.pdf", "/f1.pdf", "/notes.txt", "/sub/f3.pdf", "/sub/f4.PDF"}) {
        // The sub-folder is made before its first file is written, since the stream cannot create
        // folders; a repeated mkdir just fails harmlessly.
        if (std::string(name).rfind("/sub", 0) == 0) {
            mkdir((dir + "/sub").c_str(), 0700);
        }
        std::ofstream(dir + name) << "%PDF-1.4\n";
    }
    std::wstring wdir(dir.begin(), dir.end());
    // Every file, folder first in natural order, then the sub-folder.
    {
        DirFileProvider p(wdir.c_str(), L"*");
        std::wstring names;
        for (std::wstring f = p.NextFile(); !f.empty(); f = p.NextFile()) {
            // The temp folder prefix is cut off so the expected names do not depend on where the
            // folder was made.
            names += f.substr(wdir.size()) + L";";
        }
        EXPECT_EQ(names, L"/f1.pdf;/f2.pdf;/f10.pdf;/sub/f3.pdf;/sub/f4.PDF;");
    }
    std::vector<std::wstring> all;
    // Six files were written but five are expected, so notes.txt is dropped while the upper-case
    // .PDF is kept.
    EXPECT_EQ(CollectStressTestFiles(wdir.c_str(), nullptr, all), 5);
}

TEST(StressTestFiles, WindowsShareTheList) {
    std::vector<std::wstring> files;
    for (int i = 1; i <= 7; i++) {
        files.push_back(std::to_wstring(i));
    }
    // Seven files over three windows: window j takes every third file starting at index j, so
    // window 0 gets 1, 4 and 7.
    const wchar_t* want[] = {L"1 4 7 ", L"2 5 ", L"3 6 "};
    for (int j = 0; j < 3; j++) {
        FilesProvider p(files, 3, j);
        std::wstring s;
        for (std::wstring f = p.NextFile(); !f.empty(); f = p.NextFile()) {
            s += f + L" ";
        }
        EXPECT_EQ(s, want[j]);
    }
}

TEST(StressTestFiles, RandomSelection) {
    unsigned seed = 7;
    // A fixed-seed linear congruential generator giving 15-bit values, so the selection is the
    // same on every run.
    auto rnd = [&] { return (int)((seed = seed * 1103515245 + 12345) >> 16 & 0x7FFF); };
    std::vector<std::wstring> files;
    for (int i = 0; i < 250; i++) {
        files.push_back(L"f" + std::to_wstring(i) + L".pdf");
    }
    RandomizeFiles(files, rnd);
    EXPECT_EQ(files.size(), 100u);
    std::sort(files.begin(), files.end());
    // Sorting first lets unique find any repeated file picked by the selection.
    EXPECT_EQ(std::unique(files.begin(), files.end()), files.end());

    std::vector<std::wstring> mixed = {L"a.pdf", L"b.PDF", L"c.pdf", L"d.PDF", L"e.pdf", L"f.PDF", L"g.xps"};
    RandomizeFiles(mixed, rnd);
    EXPECT_EQ(mixed.size(), 7u);
    EXPECT_EQ(mixed[1], L"g.xps");  // round-robin: one of each group first
}

TEST(StressTestFiles, ElapsedTimeText) {
    StrBuilder s;
    AppendElapsedTime(3725, s);
    s.Append("|");
    AppendElapsedTime(59, s);
    AppendElapsedTime(61, s);
    // 3725 seconds is 1 hour, 2 minutes and 5 seconds; nothing is appended between the last two
    // calls, so their texts run together.
    EXPECT_EQ(std::string(s.Get(), s.Len()), "1 hrs 2 mins 5 secs|59 secs1 mins 1 secs");
}

}  // namespace
