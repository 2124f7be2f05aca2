// The .pdfsync reader, the choice of synchronisation file, and the
// inverse-search command's arguments.

#include "FakeEngine.h"

#include "features/InverseSearch.h"
#include "features/PdfSync.h"

#include "win/process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

// Scaled points for a PDF point value.
std::string Sp(int pt) {
    return std::to_string((long long)(pt * 65781.76 + 0.5));
}

// Points at (x, 100 from the top) of an 800 points high page.
std::string P(int record, int x, bool star = false) {
    return std::string(star ? "p* " : "p ") + std::to_string(record) + " " + Sp(x) + " " + Sp(700) + "\n";
}

std::string SampleSync() {
    return "doc\n"
           "version 1\n"
           "l 1 5\n" +
           P(1, 100) +
           "s 1\n"
           "l 2 7 3\n" +
           P(2, 200) + "l 3 13\n" + P(3, 300, true) +
           "(chap\n"
           "l 4 10\n" +
           P(4, 400) +
           ")\n"
           ")\n"
           "(\"empty.tex\"\n"
           ")\n"
           "\r\n"
           "s 2\r\n"
           "l 5 20\n" +
           P(5, 100) +
           "s 3\n"
           "l 6 30\n" +
           P(6, 100) +
           "s 4\n"
           "l 7 30\n" +
           P(7, 150) + "x anything\n";
}

struct Inverse {
    int rc;
    std::wstring file;
    unsigned line, col;
};

Inverse PointToSource(Synchronizer* sync, int page, int x, int y) {
    wchar_t* file = nullptr;
    unsigned line = 0, col = 0;
    int rc = sync->PointToSource(page, IntPoint(x, y), &file, &line, &col);
    Inverse r{rc, file ? file : L"", line, col};
    free(file);
    return r;
}

}  // namespace

TEST(Pdfsync, InverseSearch) {
    TempDir dir;
    FakeEngine engine({L"a", L"b", L"c", L"d"});
    Pdfsync sync(dir.W("doc.pdfsync").c_str(), &engine);
    dir.Write("doc.pdfsync", SampleSync());
    std::wstring doc = dir.W("doc.tex");

    Inverse r = PointToSource(&sync, 1, 200, 100);
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(doc, r.file);
    EXPECT_EQ(7u, r.line);
    EXPECT_EQ(3u, r.col);
    // "p*" counts like "p"; a line record with two numbers has column 0.
    r = PointToSource(&sync, 1, 305, 95);
    EXPECT_EQ(13u, r.line);
    EXPECT_EQ(0u, r.col);
    // The second file's records carry its name.
    r = PointToSource(&sync, 1, 400, 100);
    EXPECT_EQ(dir.W("chap.tex"), r.file);
    EXPECT_EQ(10u, r.line);
    // Far from every point but within 20 points vertically: the nearest by
    // the vertical, then the horizontal distance. The point before the
    // first "s" record is not on page 1's list.
    r = PointToSource(&sync, 1, 90, 110);
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(7u, r.line);
    EXPECT_EQ(4, PointToSource(&sync, 1, 100, 400).rc);
    EXPECT_EQ(3, PointToSource(&sync, 0, 100, 100).rc);
    EXPECT_EQ(3, PointToSource(&sync, 5, 100, 100).rc);
}

TEST(Pdfsync, ForwardSearch) {
    TempDir dir;
    FakeEngine engine({L"a", L"b", L"c", L"d"});
    dir.Write("doc.pdfsync", SampleSync());
    Pdfsync sync(dir.W("doc.pdfsync").c_str(), &engine);
    struct {
        const wchar_t* file;
        unsigned line;
        int rc;
        unsigned page;
        std::vector<IntRect> rects;
    } cases[] = {
        // Lines 7 and 13 are both 3 away: the first in the file wins. Line
        // 10 of the other file does not count.
        {L"doc.tex", 10, 0, 1, {IntRect(200, 90, 10, 10)}},
        {L"doc.tex", 5, 0, 1, {IntRect(100, 90, 10, 10)}},   // a point before the first sheet
        {L"doc.tex", 20, 0, 2, {IntRect(100, 90, 10, 10)}},  // after a stray ")"
        {L"doc.tex", 30, 0, 3, {IntRect(100, 90, 10, 10)}},  // only the first page met
        {L"doc.tex", 50, 7, 0, {}},
        {L"chap.tex", 10, 0, 1, {IntRect(400, 90, 10, 10)}},
        {L"empty.tex", 1, 6, 0, {}},
        {L"other.tex", 1, 5, 0, {}},
        {nullptr, 1, 10, 0, {}},
    };
    for (const auto& c : cases) {
        unsigned page = 0;
        GrowArray<IntRect> rects;
        int rc = sync.SourceToRects(c.file, c.line, 0, &page, rects);
        std::wstring what = std::wstring(c.file ? c.file : L"(null)") + L":" + std::to_wstring(c.line);
        EXPECT_EQ(c.rc, rc) << what.c_str();
        if (rc == 0) {
            EXPECT_EQ(c.page, page) << what.c_str();
            EXPECT_EQ(c.rects, std::vector<IntRect>(rects.begin(), rects.end())) << what.c_str();
        }
    }
    // Absolute names work too.
    unsigned page = 0;
    GrowArray<IntRect> rects;
    EXPECT_EQ(0, sync.SourceToRects(dir.W("chap.tex").c_str(), 10, 0, &page, rects));
}

TEST(Pdfsync, VersionAndReload) {
    TempDir dir;
    FakeEngine engine({L"a", L"b"});
    std::string path = dir.Write("doc.pdfsync", "doc\nversion 2\ns 1\nl 1 1\np 1 1 1\n");
    Pdfsync sync(dir.W("doc.pdfsync").c_str(), &engine);
    unsigned page = 0;
    GrowArray<IntRect> rects;
    EXPECT_EQ(2, sync.SourceToRects(L"doc.tex", 1, 0, &page, rects));
    EXPECT_EQ(2, PointToSource(&sync, 1, 1, 1).rc);

    // A good file, then a newer bad one: the change is noticed.
    dir.Write("doc.pdfsync", SampleSync());
    EXPECT_EQ(0, sync.SourceToRects(L"doc.tex", 10, 0, &page, rects));
    EXPECT_FALSE(sync.NeedsRebuild());
    dir.Write("doc.pdfsync", "doc\nversion 3\n");
    struct timeval later[2];
    gettimeofday(&later[0], nullptr);
    later[0].tv_sec += 10;
    later[1] = later[0];
    ASSERT_EQ(0, utimes(path.c_str(), later));
    EXPECT_EQ(2, sync.SourceToRects(L"doc.tex", 10, 0, &page, rects));
    // A file that is gone keeps what was loaded.
    unlink(path.c_str());
    EXPECT_FALSE(sync.NeedsRebuild());
}

TEST(Synchronizer, ChoiceOfFile) {
    TempDir dir;
    FakeEngine engine({L"a"});
    dir.Write("a.pdfsync", "a\nversion 1\n");
    dir.Write("a.synctex", "");
    dir.Write("b.synctex.gz", "");
    dir.Write("c.synctex", "");
    Synchronizer* raw = nullptr;

    ASSERT_EQ(0, OpenSynchronizerFor(dir.W("a.PDF").c_str(), &engine, &raw));
    std::unique_ptr<Synchronizer> a(raw);
    EXPECT_NE(nullptr, dynamic_cast<Pdfsync*>(a.get()));
    EXPECT_EQ(dir.W("a.pdfsync"), a->SyncFilePath());

    raw = nullptr;
    ASSERT_EQ(0, OpenSynchronizerFor(dir.W("b.pdf").c_str(), &engine, &raw));
    std::unique_ptr<Synchronizer> b(raw);
    EXPECT_NE(nullptr, dynamic_cast<SyncTex*>(b.get()));
    EXPECT_EQ(dir.W("b.synctex"), b->SyncFilePath());

    raw = nullptr;
    ASSERT_EQ(0, OpenSynchronizerFor(dir.W("c.pdf").c_str(), &engine, &raw));
    std::unique_ptr<Synchronizer> c(raw);
    EXPECT_EQ(dir.W("c.synctex"), c->SyncFilePath());
    // An empty SyncTeX file cannot be read.
    unsigned page = 0;
    GrowArray<IntRect> rects;
    EXPECT_EQ(2, c->SourceToRects(L"c.tex", 1, 0, &page, rects));

    raw = nullptr;
    EXPECT_EQ(1, OpenSynchronizerFor(dir.W("d.pdf").c_str(), &engine, &raw));
    EXPECT_EQ(10, OpenSynchronizerFor(dir.W("a.pdf.bak").c_str(), &engine, &raw));
    EXPECT_EQ(10, OpenSynchronizerFor(dir.W("a.pdf").c_str(), nullptr, &raw));
    EXPECT_EQ(10, OpenSynchronizerFor(dir.W("a.pdf").c_str(), &engine, nullptr));
    EXPECT_EQ(nullptr, raw);
}

TEST(InverseSearch, ExpansionAndArguments) {
    std::vector<std::wstring> expanded = ExpandInverseSearchCommand(L"ed \"%f:%l:%c\" 100%% %x %", L"/tmp/a/../b c.tex", 3, 4);
    EXPECT_EQ((std::vector<std::wstring>{L"ed", L"/tmp/b c.tex:3:4", L"100%", L"%x", L"%"}), expanded);

    // Split first, substitute afterwards: the file stays one argument
    // whatever it holds.
    const wchar_t* evil = L"/tmp/x\" ; $(touch y) `id` \\\".tex";
    std::vector<std::wstring> args =
        ExpandInverseSearchCommand(L"\"/opt/my editor/ed\" --goto \"%f\" -l%l \"a b\" 100%%", evil, 12, 0);
    std::vector<std::wstring> want = {L"/opt/my editor/ed", L"--goto", evil, L"-l12", L"a b", L"100%"};
    EXPECT_EQ(want, args);
    EXPECT_TRUE(ExpandInverseSearchCommand(L"", L"/x", 1, 0).empty());
    EXPECT_TRUE(ExpandInverseSearchCommand(L"\"\" %f", L"/x", 1, 0).empty());

    // The command line handed to the process layer splits back into exactly
    // these arguments.
    std::vector<std::wstring> tricky = {L"/bin/prog name", L"a b", L"q\"x",  L"back\\\\", L"tr\\\"", L"",
                                        L"$(x);`y`",       L"\t",  L"end\\", L"\\\\\"\""};
    for (const auto& list : {want, tricky}) {
        std::wstring line = JoinCommandLine(list);
        EXPECT_EQ(list, SplitCommandLineW(line.c_str(), -1, true)) << line.c_str();
    }
    EXPECT_EQ(L"", JoinCommandLine({L"pro\"g", L"x"}));
}

namespace {

std::string FixtureBytes(const char* name) {
    std::string here = __FILE__;
    std::ifstream in(here.substr(0, here.rfind('/')) + "/../fixtures/tex/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SyncTex, QueriesAndReloadOfACompressedFile) {
    TempDir dir;
    std::string gz = FixtureBytes("sample.synctex.gz");
    ASSERT_FALSE(gz.empty());
    std::string path = dir.Write("s.synctex.gz", gz);
    FakeEngine engine({L"1", L"2"});
    SyncTex sync(dir.W("s.synctex").c_str(), &engine);

    unsigned page = 0;
    GrowArray<IntRect> rects;
    ASSERT_EQ(0, sync.SourceToRects(L"chap1.tex", 3, 0, &page, rects));
    EXPECT_EQ(2u, page);
    ASSERT_GE(rects.Len(), 1u);
    EXPECT_EQ(IntRect(133, 149, 345, 10), rects.At(0));
    EXPECT_EQ(5, sync.SourceToRects(L"nosuch.tex", 3, 0, &page, rects));

    Inverse r = PointToSource(&sync, 2, 150, 150);
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(3u, r.line);
    EXPECT_EQ(0u, r.col);  // SyncTeX has no columns: the whole line
    EXPECT_EQ(std::wstring(L"chap1.tex"), r.file.substr(r.file.size() - 9));

    // Results only on pages the document does not have.
    FakeEngine onePage({L"1"});
    SyncTex short1(dir.W("s.synctex").c_str(), &onePage);
    EXPECT_EQ(8, short1.SourceToRects(L"chap1.tex", 3, 0, &page, rects));

    // A newer .synctex.gz is read again, even without a .synctex beside it.
    dir.Write("s.synctex.gz", "not gzip data");
    struct timeval later[2];
    gettimeofday(&later[0], nullptr);
    later[0].tv_sec += 10;
    later[1] = later[0];
    ASSERT_EQ(0, utimes(path.c_str(), later));
    EXPECT_EQ(2, sync.SourceToRects(L"chap1.tex", 3, 0, &page, rects));
}

// The parser library reads through a null pointer when a file whose boxes
// carry source tags declares no source file; such a file, plain or
// compressed, is refused like any unreadable one, and the same records
// under a proper Input line still answer.
TEST(SyncTex, FileWithoutSourcesIsRefusedNotFollowed) {
    const std::string body =
        "Output:pdf\n"
        "Magnification:1000\n"
        "Unit:1\n"
        "X Offset:0\n"
        "Y Offset:0\n"
        "Content:\n"
        "!100\n"
        "{1\n"
        "[1,10:0,0:100,100,0\n"
        "(1,10:0,0:10,10,0\n"
        "x2,12:0,0\n"
        ")\n"
        "]\n"
        "}1\n"
        "Postamble:\n"
        "Count:4\n"
        "Post scriptum:\n";
    const std::string version = "SyncTeX Version:1\n";
    TempDir dir;
    FakeEngine engine({L"1"});
    // No Input line; an Input line the library does not gather (after a
    // blank line, after one without a tag, or late in the preamble).
    const std::string hostile[] = {
        version + body,
        version + "\nInput:1:a.tex\n" + body,
        version + "Input:x:a.tex\nInput:1:a.tex\n" + body,
        version + "Output:pdf\nInput:1:a.tex\n" + body,
    };
    for (const std::string& text : hostile) {
        dir.Write("h.synctex", text);
        SyncTex sync(dir.W("h.synctex").c_str(), &engine);
        unsigned page = 0;
        GrowArray<IntRect> rects;
        EXPECT_EQ(kSyncCannotOpen, sync.SourceToRects(L"a.tex", 10, 0, &page, rects));
        EXPECT_EQ(kSyncCannotOpen, PointToSource(&sync, 1, 0, 0).rc);
    }

    // A refused file is read again once it changes (and only then).
    {
        std::string path = dir.Write("r.synctex", hostile[0]);
        SyncTex sync(dir.W("r.synctex").c_str(), &engine);
        unsigned page = 0;
        GrowArray<IntRect> rects;
        EXPECT_EQ(kSyncCannotOpen, sync.SourceToRects(L"a.tex", 10, 0, &page, rects));
        EXPECT_FALSE(sync.NeedsRebuild());
        dir.Write("r.synctex", version + "Input:1:a.tex\n" + body);
        struct timespec later[2] = {{time(nullptr) + 10, 0}, {time(nullptr) + 10, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), later, 0));
        int rc = sync.SourceToRects(L"a.tex", 10, 0, &page, rects);
        EXPECT_TRUE(rc == kSyncOk || rc == kSyncNoPointForLine) << rc;
    }

    // Compressed, the file is looked at the same way.
    std::string gzPath = dir.Write("g.synctex", version + body);
    std::string cmd = "gzip -nf '" + gzPath + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
    {
        SyncTex sync(dir.W("g.synctex").c_str(), &engine);
        unsigned page = 0;
        GrowArray<IntRect> rects;
        EXPECT_EQ(kSyncCannotOpen, sync.SourceToRects(L"a.tex", 10, 0, &page, rects));
    }

    dir.Write("ok.synctex", version + "Input:1:a.tex\n" + body);
    SyncTex good(dir.W("ok.synctex").c_str(), &engine);
    unsigned page = 0;
    GrowArray<IntRect> rects;
    // Read: the source is known (its records place nothing, but that is
    // the answer of a parsed file), and an unknown one is told apart.
    int rc = good.SourceToRects(L"a.tex", 10, 0, &page, rects);
    EXPECT_TRUE(rc == kSyncOk || rc == kSyncNoPointForLine) << rc;
    EXPECT_EQ(kSyncUnknownSource, good.SourceToRects(L"zz.tex", 10, 0, &page, rects));
}

// The library reads the file through names of a private temporary folder
// that lead to the descriptors checked here; sources are still told apart
// by their folders below the document's (two inputs of one name), and the
// private folder is gone once the file is read.
TEST(SyncTex, SourcesBelowTheDocumentFolderAndNoTemporaryLeft) {
    TempDir dir;
    TempDir tmp;
    std::string oldTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    bool hadTmp = getenv("TMPDIR") != nullptr;
    setenv("TMPDIR", tmp.Path().c_str(), 1);
    dir.Write("d.synctex",
              "SyncTeX Version:1\n"
              "Input:1:./intro.tex\n"
              "Input:2:./sub/intro.tex\n"
              "Output:pdf\n"
              "Magnification:1000\n"
              "Unit:1\n"
              "X Offset:0\n"
              "Y Offset:0\n"
              "Content:\n"
              "!100\n"
              "{1\n"
              "[1,1:0,0:100,100,0\n"
              "(2,10:0,0:10,10,0\n"
              ")\n"
              "]\n"
              "}1\n"
              "Postamble:\n"
              "Count:3\n"
              "Post scriptum:\n");
    FakeEngine engine({L"1"});
    SyncTex sync(dir.W("d.synctex").c_str(), &engine);
    unsigned page = 0;
    GrowArray<IntRect> rects;
    EXPECT_EQ(kSyncOk, sync.SourceToRects(L"sub/intro.tex", 10, 0, &page, rects));
    EXPECT_EQ(1u, page);
    EXPECT_EQ(kSyncNoPointForLine, sync.SourceToRects(L"intro.tex", 10, 0, &page, rects));
    EXPECT_EQ(kSyncOk, sync.SourceToRects(dir.W("sub/intro.tex").c_str(), 10, 0, &page, rects));
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path(), ec)) << "left in the temporary folder";
    if (hadTmp) {
        setenv("TMPDIR", oldTmp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}
