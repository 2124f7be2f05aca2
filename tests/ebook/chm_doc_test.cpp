// CHM documents: the system files, the home page search, the code page, the
// table of contents and index walks, and data by path. The files are written
// here (chm_writer.h); one file made by chmcmd is read as well.
#include "chm_writer.h"
#include "ebook/ChmDoc.h"

#include "base/TextOps.h"
#include "win/codepage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace chmtest;

namespace {

struct Entry {
    std::wstring name;
    std::wstring url;  // "(null)" for a null url
    int level;
    bool operator==(const Entry& o) const { return name == o.name && url == o.url && level == o.level; }
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << text::WideToUtf8(e.name.c_str()) << "|" << text::WideToUtf8(e.url.c_str()) << "|" << e.level;
}

struct Recorder : EbookTocVisitor {
    std::vector<Entry> entries;
    void Visit(const wchar_t* name, const wchar_t* url, int level) override {
        entries.push_back({name, url ? url : L"(null)", level});
    }
};

class ChmDocTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("chmdoc-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::unique_ptr<ChmDoc> Open(const std::string& bytes) {
        std::string path = (dir / "t.chm").string();
        WriteFile(path, bytes);
        std::unique_ptr<wchar_t, decltype(&free)> wpath(text::Utf8ToWide(path.c_str()), free);
        return std::unique_ptr<ChmDoc>(ChmDoc::CreateFromFile(wpath.get()));
    }

    static std::wstring Prop(ChmDoc* doc, DocPropertyId id) {
        wchar_t* w = doc->GetProperty(id);
        std::wstring s = w ? w : L"(null)";
        free(w);
        return s;
    }

    std::filesystem::path dir;
};

const std::string kPage = "<html><body>page</body></html>";

std::string Toc(const std::string& body) {
    return "<HTML><HEAD></HEAD><BODY>" + body + "</BODY></HTML>";
}
std::string Item(const std::string& name, const std::string& local) {
    std::string s = "<LI><OBJECT type=\"text/sitemap\">";
    if (!name.empty()) {
        s += "<param name=\"Name\" value=\"" + name + "\">";
    }
    if (!local.empty()) {
        s += "<param name=\"Local\" value=\"" + local + "\">";
    }
    return s + "</OBJECT>";
}

TEST_F(ChmDocTest, SystemFileGivesTitleHomeTocAndData) {
    std::string sys = SystemFile({SysString(0, "toc.hhc"), SysString(2, "start.htm"), SysString(3, "  My   Help "),
                                  SysString(9, "Maker 1.0"), SysRecord(4, Le32(0x409) + Le32(0))});
    std::string toc = Toc("<UL>" + Item("Start", "start.htm") + "<UL>" + Item("Deep", "help.chm::/topics/a.htm#x") +
                          "</UL>" + Item("", "orphan.htm") + "<UL>" + Item("Hidden", "h.htm") + "</UL>" +
                          Item("Web", "http://example.com/") + "</UL>");
    auto doc = Open(BuildChm({{"/#SYSTEM", sys}, {"/toc.hhc", toc}, {"/start.htm", kPage}, {"/topics/a.htm", "A"}}));
    ASSERT_TRUE(doc);
    EXPECT_STREQ(doc->HomePath(), "start.htm");
    EXPECT_STREQ(doc->TocPath(), "toc.hhc");
    EXPECT_EQ(Prop(doc.get(), DocPropertyId::Title), L"My Help");
    EXPECT_EQ(Prop(doc.get(), DocPropertyId::Creator), L"Maker 1.0");
    EXPECT_EQ(Prop(doc.get(), DocPropertyId::Author), L"(null)");

    // Paths with and without "/" and with "///" reach the same object.
    for (const char* path : {"topics/a.htm", "/topics/a.htm", "///topics/a.htm"}) {
        size_t size = 0;
        unsigned char* data = doc->GetData(path, &size);
        ASSERT_TRUE(data) << path;
        EXPECT_EQ(std::string((char*)data, size), "A");
        EXPECT_EQ(data[size], 0);
        free(data);
    }
    EXPECT_FALSE(doc->GetData("/missing.htm", nullptr));
    EXPECT_TRUE(doc->HasData("start.htm"));
    EXPECT_FALSE(doc->HasData("/missing.htm"));

    // The item with only "Local" is skipped together with its nested list;
    // "help.chm::/" is cut off.
    Recorder r;
    EXPECT_TRUE(doc->ParseToc(&r));
    std::vector<Entry> want = {
        {L"Start", L"start.htm", 1}, {L"Deep", L"topics/a.htm#x", 2}, {L"Web", L"http://example.com/", 1}};
    EXPECT_EQ(r.entries, want);
    // No index file: nothing visited.
    Recorder none;
    EXPECT_FALSE(doc->ParseIndex(&none));
}

TEST_F(ChmDocTest, HomePageFallbackTakesTheLastExistingCandidate) {
    std::string sys = SystemFile({SysString(3, "T"), SysString(2, "gone.htm")});
    auto doc = Open(BuildChm({{"/#SYSTEM", sys}, {"/index.htm", kPage}, {"/default.html", kPage}}));
    ASSERT_TRUE(doc);
    EXPECT_STREQ(doc->HomePath(), "/default.html");

    // No candidate at all: the file is refused.
    EXPECT_FALSE(Open(BuildChm({{"/#SYSTEM", sys}, {"/other.htm", kPage}})));
    // No "/#SYSTEM": refused even with a home page.
    EXPECT_FALSE(Open(BuildChm({{"/index.htm", kPage}})));
    // Not a CHM at all.
    EXPECT_FALSE(Open("ITSF but nothing else"));
}

// A "/#WINDOWS" file with one entry of the given size whose strings name a
// title, a TOC, an index and a home page in "/#STRINGS".
std::string WindowsFile(uint32_t entrySize, uint32_t titleOff, uint32_t tocOff, uint32_t indexOff, uint32_t homeOff) {
    std::string e(entrySize, '\0');
    auto put = [&](size_t at, uint32_t v) {
        if (at + 4 <= e.size()) {
            e.replace(at, 4, Le32(v));
        }
    };
    put(0x14, titleOff);
    put(0x60, tocOff);
    put(0x64, indexOff);
    put(0x68, homeOff);
    return Le32(1) + Le32(entrySize) + e;
}

TEST_F(ChmDocTest, WindowsEntriesOf188BytesOrMoreWinOverSystem) {
    // Offsets: 1 "Win Title", 11 "wtoc.hhc", 20 an unterminated tail.
    std::string strings =
        std::string(1, '\0') + "Win Title" + std::string(1, '\0') + "wtoc.hhc" + std::string(1, '\0') + "open-ended";
    std::string sys = SystemFile({SysString(3, "Sys Title"), SysString(0, "toc.hhc"), SysString(1, "idx.hhk")});
    struct Case {
        uint32_t entrySize;
        std::wstring title;
        const char* toc;
    } cases[] = {{187, L"Sys Title", "toc.hhc"}, {188, L"Win Title", "wtoc.hhc"}, {200, L"Win Title", "wtoc.hhc"}};
    for (const Case& c : cases) {
        // The index offset points at a string without terminator, the home
        // offset outside "/#STRINGS": neither counts.
        std::string win = WindowsFile(c.entrySize, 1, 11, 20, 5000);
        auto doc =
            Open(BuildChm({{"/#SYSTEM", sys}, {"/#WINDOWS", win}, {"/#STRINGS", strings}, {"/index.htm", kPage}}));
        ASSERT_TRUE(doc) << c.entrySize;
        EXPECT_EQ(Prop(doc.get(), DocPropertyId::Title), c.title) << c.entrySize;
        EXPECT_STREQ(doc->TocPath(), c.toc) << c.entrySize;
        EXPECT_STREQ(doc->IndexPath(), "idx.hhk") << c.entrySize;
        EXPECT_STREQ(doc->HomePath(), "/index.htm") << c.entrySize;
    }
    // Without "/#STRINGS" the windows file is not read.
    auto doc = Open(BuildChm({{"/#SYSTEM", sys}, {"/#WINDOWS", WindowsFile(188, 1, 11, 0, 0)}, {"/index.htm", kPage}}));
    ASSERT_TRUE(doc);
    EXPECT_EQ(Prop(doc.get(), DocPropertyId::Title), L"Sys Title");
}

TEST_F(ChmDocTest, DamagedSystemRecordsAreIgnoredFieldByField) {
    // A title without its terminator inside its record is absent; a record
    // running past the data ends the walk without reading beyond it.
    std::string sys = Le32(3) + SysRecord(3, "NoEnd") + SysRecord(0, std::string()) + SysString(9, "C") + Le16(2) +
                      Le16(400) + "home.htm";
    auto doc = Open(BuildChm({{"/#SYSTEM", sys}, {"/index.htm", kPage}}));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Title(), nullptr);
    EXPECT_STREQ(doc->Creator(), "C");
    EXPECT_STREQ(doc->HomePath(), "/index.htm");
}

class AcpGuard {
  public:
    explicit AcpGuard(UINT cp) : saved(GetACP()) { EXPECT_TRUE(SetACP(cp)); }
    ~AcpGuard() { SetACP(saved); }

  private:
    UINT saved;
};

TEST_F(ChmDocTest, CodePageFromSystemRecordOrFileHeader) {
    AcpGuard acp(1252);
    struct Case {
        std::string lcidRecord;
        uint32_t headerLcid;
        unsigned want;
    } cases[] = {
        {Le32(0x419), 0x409, 1251},                    // record 4 holds the LCID
        {Le32(0x804) + Le32(0), 0x409, 936},           // longer record
        {std::string("\x19\x04\x00", 3), 0x411, 932},  // length 3: the file header's LCID
        {std::string(), 0x405, 1250},                  // no record 4
        {Le32(0x409), 0x419, 0},                       // 1252 is the ANSI code page
        {Le32(0x12345), 0x419, 0},                     // unknown LCIDs give 1252
    };
    for (const Case& c : cases) {
        std::vector<std::string> recs = {SysString(3, "T")};
        if (!c.lcidRecord.empty()) {
            recs.push_back(SysRecord(4, c.lcidRecord));
        }
        auto doc = Open(BuildChm({{"/#SYSTEM", SystemFile(recs)}, {"/index.htm", kPage}}, c.headerLcid));
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->CodePage(), c.want) << c.headerLcid;
    }
}

TEST_F(ChmDocTest, RussianHelpOnA1251SystemStoresZeroAndDecodesTexts) {
    AcpGuard acp(1251);
    // "Справка" in code page 1251.
    std::string title = "\xD1\xEF\xF0\xE0\xE2\xEA\xE0";
    std::string sys = SystemFile({SysString(3, title), SysString(0, "toc.hhc"), SysRecord(4, Le32(0x419))});
    std::string toc = Toc("<UL>" + Item(title, "index.htm") + "</UL>");
    auto doc = Open(BuildChm({{"/#SYSTEM", sys}, {"/toc.hhc", toc}, {"/index.htm", kPage}}));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->CodePage(), 0u);
    EXPECT_EQ(Prop(doc.get(), DocPropertyId::Title), L"Справка");
    Recorder r;
    ASSERT_TRUE(doc->ParseToc(&r));
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].name, L"Справка");
}

TEST_F(ChmDocTest, SitemapWithBomIsUtf8AndFlatSitemapFallsBack) {
    AcpGuard acp(1252);
    std::string sys =
        SystemFile({SysString(3, "T"), SysString(0, "toc.hhc"), SysString(1, "flat.hhk"), SysRecord(4, Le32(0x419))});
    // A UTF-8 sitemap with BOM in a 1251 document; a character reference
    // outside both code pages survives as well.
    std::string toc = "\xEF\xBB\xBF" + Toc("<UL>" + Item("\xD0\xA1\xD0\xBF &#8364;", "a.htm") + "</UL>");
    // No UL at all: OBJECTs of type text/sitemap (any case) at level 1, the
    // site properties object is skipped.
    std::string flat = Toc(
        "<OBJECT type=\"text/site properties\"><param name=\"Name\" value=\"No\"></OBJECT>"
        "<OBJECT type=\"TEXT/SITEMAP\"><param name=\"Keyword\" value=\"k1\"><param name=\"Name\" value=\"n1\">"
        "<param name=\"Local\" value=\"a.htm\"></OBJECT>"
        "<p><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"n2\"><param name=\"Local\" value=\"b.htm\">"
        "<param name=\"Name\" value=\"n3\"><param name=\"Local\" value=\"c.htm\"><param name=\"Local\" value=\"d.htm\">"
        "</OBJECT></p>");
    auto doc = Open(BuildChm({{"/#SYSTEM", sys}, {"/toc.hhc", toc}, {"/flat.hhk", flat}, {"/index.htm", kPage}}));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->CodePage(), 1251u);
    Recorder t;
    ASSERT_TRUE(doc->ParseToc(&t));
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(t.entries[0].name, L"Сп €");

    // Index entries: one name/local pair is visited directly; several give
    // the keyword without url and each pair one level deeper. A "Local"
    // without pending name is ignored.
    Recorder i;
    ASSERT_TRUE(doc->ParseIndex(&i));
    std::vector<Entry> want = {{L"k1", L"a.htm", 1}, {L"n2", L"(null)", 1}, {L"n2", L"b.htm", 2}, {L"n3", L"c.htm", 2}};
    EXPECT_EQ(i.entries, want);
}

std::string FixturesDir() {
    std::string here = __FILE__;
    std::string dir = here.substr(0, here.find_last_of('/'));
    dir = dir.substr(0, dir.find_last_of('/'));
    if (dir.empty() || dir[0] != '/') {
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        if (n > 0) {
            exe[n] = 0;
            std::string b = exe;
            b = b.substr(0, b.find_last_of('/'));  // bin
            b = b.substr(0, b.find_last_of('/'));  // build
            dir = b + "/" + dir;
        }
    }
    return dir + "/fixtures/chm";
}

TEST(ChmDocFixture, ChmcmdOutputReadsTitleTocAndTopics) {
    std::string path = FixturesDir() + "/proj.chm";
    std::unique_ptr<wchar_t, decltype(&free)> wpath(text::Utf8ToWide(path.c_str()), free);
    std::unique_ptr<ChmDoc> doc(ChmDoc::CreateFromFile(wpath.get()));
    ASSERT_TRUE(doc) << path;
    wchar_t* title = doc->GetProperty(DocPropertyId::Title);
    EXPECT_STREQ(title, L"Test Help");
    free(title);
    EXPECT_STREQ(doc->HomePath(), "index.htm");
    size_t size = 0;
    unsigned char* data = doc->GetData("/topics/b.htm", &size);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string((char*)data, size), "<html><body><p>Beta</p></body></html>\n");
    free(data);
    Recorder r;
    ASSERT_TRUE(doc->ParseToc(&r));
    ASSERT_GE(r.entries.size(), 4u);
    EXPECT_EQ(r.entries[0], (Entry{L"Home", L"index.htm", 1}));
    EXPECT_EQ(r.entries[1], (Entry{L"Section 1", L"topics/a.htm#sec1", 2}));
}

}  // namespace

namespace {

// Damaged files the fuzzer found (tests/fuzz/corpus/chm): each either is
// refused, or opens with its stored objects while the compressed ones,
// whose parameters chmlib cannot survive, are not read.
TEST(ChmDocFixture, DamagedFilesAreRefusedOrReadOnlyWhereSafe) {
    struct Case {
        const char* file;
        bool opens;
    } cases[] = {
        {"huge-directory-block.chm", false},  {"lzx-window-below-2.chm", false}, {"meta-in-section-40.chm", false},
        {"meta-section-overlong.chm", false}, {"lzx-huge-block.chm", true},      {"lzx-window-unsupported.chm", true},
        {"lzx-zero-reset-blocks.chm", true},
    };
    for (const Case& c : cases) {
        std::string path = FixturesDir() + "/../../fuzz/corpus/chm/" + c.file;
        std::unique_ptr<wchar_t, decltype(&free)> wpath(text::Utf8ToWide(path.c_str()), free);
        std::unique_ptr<ChmDoc> doc(ChmDoc::CreateFromFile(wpath.get()));
        ASSERT_EQ(doc != nullptr, c.opens) << c.file;
        if (doc) {
            EXPECT_STREQ(doc->Title(), "Test Help") << c.file;
            EXPECT_TRUE(doc->HasData("/topics/a.htm")) << c.file;
            EXPECT_EQ(doc->GetData("/topics/a.htm", nullptr), nullptr) << c.file;
        }
    }
}

}  // namespace
