// The thumbnail cache on disk: names, writing and reading back, freshness,
// removal, and pruning that touches only the cache's own files.

#include "features/ThumbnailCache.h"

#include "base/TextOps.h"
#include "engines/PageBitmap.h"
#include "win/gdiplus.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Holds the temporary folder for the running test; DataFolder hands it to the cache as its data
// folder, and the cache lives in "VelloranPDF_Cache" below it.
std::string gData;
// Points at the fixture's order only between SetUp and TearDown; while it is null, Order appends
// nothing, so the frequency list the cache sees is empty.
GrowArray<FileState*>* gOrder = nullptr;

// Returns a new wide copy of gData on each call, so the cache code never holds the test's own
// string.
wchar_t* DataFolder() {
    return text::Utf8ToWide(gData.c_str());
}

// Appends the fixture's FileState pointers to out in their stored order; pruning keeps thumbnails
// by position in this list.
void Order(GrowArray<FileState*>& out) {
    if (gOrder) {
        for (FileState* ds : *gOrder) {
            out.Append(ds);
        }
    }
}

class ThumbnailCacheTest : public ::testing::Test {
  protected:
    // The hooks must be installed before any cache call, since the cache gets both its data folder
    // and its document order only through them.
    void SetUp() override {
        gData = tmp.path;
        cache = gData + "/VelloranPDF_Cache";
        gThumbnailCacheHooks.dataFolder = DataFolder;
        gThumbnailCacheHooks.frequencyOrder = Order;
        gOrder = &order;
    }
    // Frees every FileState made by State, with its path and thumbnail, and puts back default
    // hooks so no later test sees this temporary folder.
    void TearDown() override {
        for (FileState* ds : states) {
            delete ds->thumbnail;
            free(ds->filePath);
            delete ds;
        }
        gOrder = nullptr;
        gThumbnailCacheHooks = ThumbnailCacheHooks();
    }
    TempDir tmp{"vpdf-thumbs"};
    // Each state is recorded in states so TearDown frees it; the thumbnail starts null so the
    // write and read calls see no picture until a test sets one.
    FileState* State(const std::string& path) {
        auto* ds = new FileState();
        ds->filePath = text::Utf8ToWide(path.c_str());
        ds->thumbnail = nullptr;
        states.Append(ds);
        return ds;
    }
    // Draws a dx by dy GDI+ bitmap, turns it into an HBITMAP on the given background colour and
    // wraps it as a PageBitmap of the same size.
    static PageBitmap* Bitmap(int dx, int dy) {
        Gdiplus::Bitmap bmp(dx, dy);
        HBITMAP hbmp = nullptr;
        bmp.GetHBITMAP(Gdiplus::Color(0xFF336699), &hbmp);
        return new PageBitmap(hbmp, dx, dy);
    }
    // Computes the expected name without the cache code: md5sum over the exact UTF-8 bytes of the
    // path, with no trailing newline because of printf '%s', cut to the 32 hex digits; an empty
    // string if nothing could be read.
    static std::string Md5Name(const std::string& path) {
        std::string cmd = "printf '%s' '" + path + "' | md5sum | cut -c1-32";
        FILE* p = popen(cmd.c_str(), "r");
        char buf[64] = {};
        if (!fgets(buf, sizeof buf, p)) {
            buf[0] = 0;
        }
        pclose(p);
        std::string s = buf;
        while (!s.empty() && s.back() == '\n') {
            s.pop_back();
        }
        return s;
    }
    // Sets both access and modification time to sec seconds plus usec microseconds, so freshness
    // can be compared to the microsecond.
    static void SetTime(const std::string& path, time_t sec, long usec) {
        struct timeval tv[2] = {{sec, usec}, {sec, usec}};
        utimes(path.c_str(), tv);
    }
    // Uses lstat, so a symbolic link counts as present on its own, whatever its target.
    static bool Exists(const std::string& p) {
        struct stat st;
        return lstat(p.c_str(), &st) == 0;
    }

    std::string cache;
    GrowArray<FileState*> states;
    GrowArray<FileState*> order;
};

// The paths differ only in letter case or carry UTF-8 bytes: each must hash byte for byte, giving
// 32 hex digits plus the terminator in a 33-char buffer.
TEST_F(ThumbnailCacheTest, NamesAreTheMd5OfThePathAsStored) {
    for (const char* path : {"/docs/a.pdf", "/Docs/a.pdf", "/tmp/\xc3\xa4 b.pdf"}) {
        char name[33];
        wchar_t* w = text::Utf8ToWide(path);
        ASSERT_TRUE(ThumbnailDigestName(w, name));
        EXPECT_EQ(Md5Name(path), name) << path;
        wchar_t* file = ThumbnailFilePath(w);
        char* u = text::WideToUtf8(file);
        EXPECT_EQ(cache + "/" + Md5Name(path) + ".png", u);
        free(u);
        free(file);
        free(w);
    }
    // A drive-letter path names no drive here, which counts as removable:
    // the letter is not hashed, so E: and F: share one thumbnail.
    for (const wchar_t* path : {L"E:\\a.pdf", L"f:\\a.pdf"}) {
        char name[33];
        ASSERT_TRUE(ThumbnailDigestName(path, name));
        EXPECT_EQ(Md5Name("?:\\a.pdf"), name);
    }
    char name[33];
    ASSERT_TRUE(ThumbnailDigestName(L"E.pdf", name));
    EXPECT_EQ(Md5Name("E.pdf"), name);
    // With no data-folder hook there is no cache folder, so no file path can be formed.
    gThumbnailCacheHooks.dataFolder = nullptr;
    EXPECT_EQ(nullptr, ThumbnailFilePath(L"/docs/a.pdf"));
}

TEST_F(ThumbnailCacheTest, WritesAPngAndReadsItBack) {
    std::string doc = gData + "/doc.pdf";
    std::ofstream(doc) << "x";
    SetTime(doc, 1000000000, 0);
    FileState* ds = State(doc);
    // With a null thumbnail nothing is written, and the cache folder is not even created.
    WriteThumbnailPng(ds);  // no bitmap: nothing
    EXPECT_FALSE(Exists(cache));
    ds->thumbnail = Bitmap(212, 150);
    WriteThumbnailPng(ds);
    std::string png = cache + "/" + Md5Name(doc) + ".png";
    // The file tool reads the PNG header, which proves both the format and the 212 x 150 size.
    std::string cmd = "file '" + png + "' | grep -q 'PNG image data, 212 x 150'";
    EXPECT_EQ(0, system(cmd.c_str()));
    struct stat st;
    ASSERT_EQ(0, stat(cache.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    ASSERT_TRUE(ReadCachedThumbnail(ds));
    EXPECT_EQ(212, ds->thumbnail->width);
    EXPECT_EQ(150, ds->thumbnail->height);
    EXPECT_TRUE(HasFreshThumbnail(ds));

    // Not a picture: no thumbnail.
    std::ofstream(png, std::ios::trunc) << "not a png at all, just text";
    EXPECT_FALSE(ReadCachedThumbnail(ds));
    EXPECT_EQ(nullptr, ds->thumbnail);
    EXPECT_FALSE(HasFreshThumbnail(ds));
}

TEST_F(ThumbnailCacheTest, ADocumentASecondNewerThanItsPngDropsIt) {
    std::string doc = gData + "/doc.pdf";
    std::ofstream(doc) << "x";
    FileState* ds = State(doc);
    ds->thumbnail = Bitmap(20, 10);
    WriteThumbnailPng(ds);
    std::string png = cache + "/" + Md5Name(doc) + ".png";
    // Each case places the document's modification time docUsecAfter microseconds after the PNG's:
    // 900000 keeps it fresh, while 1000000 puts the document at 1500000001.0, a full second later,
    // which makes it stale.
    struct Case {
        long docUsecAfter;
        bool fresh;
    } cases[] = {{-5000000, true}, {0, true}, {900000, true}, {1000000, false}, {3000000, false}};
    for (const Case& c : cases) {
        SetTime(png, 1500000000, 0);
        // Splits the offset into seconds and microseconds; -5000000 gives 1499999995 s and 0 us.
        SetTime(doc, 1500000000 + c.docUsecAfter / 1000000,
                c.docUsecAfter % 1000000 < 0 ? 0 : c.docUsecAfter % 1000000);
        // The thumbnail is cleared first, so the next check shows that HasFreshThumbnail loads the
        // picture only when it is fresh.
        delete ds->thumbnail;
        ds->thumbnail = nullptr;
        EXPECT_EQ(c.fresh, HasFreshThumbnail(ds)) << c.docUsecAfter;
        EXPECT_EQ(c.fresh, ds->thumbnail != nullptr);
    }
    // A document that cannot be opened counts as fresh.
    FileState* gone = State(gData + "/gone.pdf");
    gone->thumbnail = Bitmap(20, 10);
    WriteThumbnailPng(gone);
    delete gone->thumbnail;
    gone->thumbnail = nullptr;
    EXPECT_TRUE(HasFreshThumbnail(gone));
}

// The document is made 100000000 s newer than its PNG, yet DeleteThumbnailFile still removes the
// PNG and clears the thumbnail.
TEST_F(ThumbnailCacheTest, DeletingRemovesEvenAStalePicture) {
    std::string doc = gData + "/secret.pdf";
    std::ofstream(doc) << "x";
    FileState* ds = State(doc);
    ds->thumbnail = Bitmap(20, 10);
    WriteThumbnailPng(ds);
    std::string png = cache + "/" + Md5Name(doc) + ".png";
    SetTime(png, 1500000000, 0);
    SetTime(doc, 1600000000, 0);
    ASSERT_TRUE(Exists(png));
    DeleteThumbnailFile(ds);
    EXPECT_FALSE(Exists(png));
    EXPECT_EQ(nullptr, ds->thumbnail);
}

// Twenty-two documents in order: the first 20 PNGs are kept and the last two are pruned.
TEST_F(ThumbnailCacheTest, PruningKeepsTheFirstTwentyAndEverythingNotOurs) {
    mkdir(cache.c_str(), 0700);
    std::vector<std::string> kept, pruned;
    for (int i = 0; i < 22; i++) {
        std::string doc = gData + "/doc" + std::to_string(i) + ".pdf";
        order.Append(State(doc));
        std::string png = cache + "/" + Md5Name(doc) + ".png";
        std::ofstream(png) << "png";
        (i < 20 ? kept : pruned).push_back(png);
    }
    std::string upper = Md5Name(gData + "/doc0.pdf");
    for (char& ch : upper) {
        ch = (char)toupper((unsigned char)ch);
    }
    // An upper-case spelling of doc0's name does not match its lower-case digest, so it counts as
    // a stray thumbnail and is removed.
    pruned.push_back(cache + "/" + upper + ".png");
    pruned.push_back(cache + "/0123456789abcdef0123456789abcdef.PNG");
    // Writes only the last two pruned entries; the loop above already wrote the others.
    for (size_t i = pruned.size() - 2; i < pruned.size(); i++) {
        std::ofstream(pruned[i]) << "junk";
    }
    std::string keepTxt = cache + "/keep.txt";
    std::ofstream(keepTxt) << "mine";
    // A folder, a file with another name and a non-PNG file are left alone even inside the cache.
    std::string sub = cache + "/0123456789abcdef0123456789abcde0.png";
    mkdir(sub.c_str(), 0700);
    std::string other = cache + "/notes.png";
    std::ofstream(other) << "not named like a thumbnail";
    std::string outside = gData + "/outside.png";
    std::ofstream(outside) << "target";
    // A link with a thumbnail-shaped name is removed as a link, and its target outside the cache
    // survives.
    std::string link = cache + "/fedcba9876543210fedcba9876543210.png";
    ASSERT_EQ(0, symlink(outside.c_str(), link.c_str()));
    pruned.push_back(link);

    PruneThumbnailCache();
    for (const std::string& p : kept) {
        EXPECT_TRUE(Exists(p)) << p;
    }
    for (const std::string& p : pruned) {
        EXPECT_FALSE(Exists(p)) << p;
    }
    EXPECT_TRUE(Exists(keepTxt));
    EXPECT_TRUE(Exists(sub));
    EXPECT_TRUE(Exists(other));
    EXPECT_TRUE(Exists(outside));

    // An empty order removes every thumbnail, and a cache folder that is a
    // link to elsewhere is not entered.
    order.Reset();
    PruneThumbnailCache();
    for (const std::string& p : kept) {
        EXPECT_FALSE(Exists(p)) << p;
    }
    EXPECT_TRUE(Exists(keepTxt));
    std::string elsewhere = gData + "/elsewhere";
    mkdir(elsewhere.c_str(), 0700);
    std::string victim = elsewhere + "/" + Md5Name("x") + ".png";
    std::ofstream(victim) << "png";
    // The cache folder is replaced by a link to another folder that holds a thumbnail-shaped file,
    // which must survive pruning.
    std::string cmd = "rm -rf '" + cache + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
    ASSERT_EQ(0, symlink(elsewhere.c_str(), cache.c_str()));
    PruneThumbnailCache();
    EXPECT_TRUE(Exists(victim));
}

}  // namespace
