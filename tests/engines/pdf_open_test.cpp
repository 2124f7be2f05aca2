// Opening PDFs: files and embedded PDFs, broken files, passwords and the
// remembered key, document properties, the page tree and attachments; and
// the stream, digest and rectangle helpers they are built on. The fixtures
// come from tests/fixtures/pdf/make_fixtures.py (qpdf makes the encrypted
// ones).

#include "base/TextOps.h"
#include "engines/EngineElements.h"
#include "engines/EngineUtil.h"
#include "engines/MuPdfUtil.h"
#include "engines/PdfEngine.h"

#include "win/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path gFixtures;

fs::path SourceDir() {
    return fs::path(__FILE__).parent_path().parent_path();
}

std::wstring W(const std::string& s) {
    wchar_t* w = text::Utf8ToWide(s.c_str());
    std::wstring res(w ? w : L"");
    free(w);
    return res;
}

std::string U(const wchar_t* w) {
    char* s = text::WideToUtf8(w);
    std::string res(s ? s : "");
    free(s);
    return res;
}

std::string Fixture(const std::string& name) {
    return (gFixtures / name).string();
}

std::string RunCommand(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        return out;
    }
    char buf[256];
    while (fgets(buf, sizeof(buf), p)) {
        out += buf;
    }
    pclose(p);
    return out;
}

class PdfOpenTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        gFixtures = fs::temp_directory_path() / ("vpdf-pdf-open-" + std::to_string(getpid()));
        fs::create_directories(gFixtures);
        std::string cmd =
            "python3 '" + (SourceDir() / "fixtures/pdf/make_fixtures.py").string() + "' '" + gFixtures.string() + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
    }
    static void TearDownTestSuite() { fs::remove_all(gFixtures); }
};

// Answers with the given passwords in turn (nullptr entries give up), and
// counts how often it was asked.
class ScriptedPassword : public PasswordUI {
  public:
    explicit ScriptedPassword(std::vector<const char*> answers, bool save = false)
        : answers(std::move(answers)), save(save) {}
    wchar_t* AskPassword(const wchar_t* fileName,
                         const unsigned char* fileDigest,
                         unsigned char* decryptionKeyOut,
                         bool* saveKey) override {
        memcpy(lastDigest, fileDigest, 16);
        sawKeyBuffer = decryptionKeyOut != nullptr;
        size_t i = asked++;
        if (save) {
            *saveKey = true;
        }
        if (i >= answers.size() || !answers[i]) {
            return nullptr;
        }
        return text::Utf8ToWide(answers[i]);
    }
    std::vector<const char*> answers;
    bool save;
    size_t asked = 0;
    bool sawKeyBuffer = false;
    unsigned char lastDigest[16] = {};
};

// Supplies a remembered key instead of a password.
class KeyPassword : public PasswordUI {
  public:
    explicit KeyPassword(const unsigned char* key) { memcpy(this->key, key, 32); }
    wchar_t* AskPassword(const wchar_t*, const unsigned char*, unsigned char* keyOut, bool* saveKey) override {
        asked++;
        if (keyOut) {
            memcpy(keyOut, key, 32);
        }
        *saveKey = true;
        return nullptr;
    }
    unsigned char key[32];
    int asked = 0;
};

// The page tree walked at once, as a short document's load does. Raises.
void WalkWholePageTree(fz_context* ctx, pdf_document* doc, pdf_obj** pageObjs, int pageCount) {
    PageTreeWalk* walk = NewPageTreeWalk();
    fz_try(ctx) {
        LoadPageTree(ctx, doc, walk, pageObjs, pageCount, INT_MAX);
    }
    fz_always(ctx) {
        DropPageTreeWalk(ctx, walk);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// The same, keeping the pages found before an error.
void WalkUpToAnError(fz_context* ctx, pdf_document* doc, pdf_obj** pageObjs, int pageCount) {
    fz_try(ctx) {
        WalkWholePageTree(ctx, doc, pageObjs, pageCount);
    }
    fz_catch(ctx) {}
}

std::string Property(PdfEngineImpl& e, DocPropertyId prop) {
    wchar_t* v = e.GetDocProperty(prop);
    std::string res = v ? U(v) : "<null>";
    free(v);
    return res;
}

TEST_F(PdfOpenTest, OpensFilesAndEmbeddedPdfsAndRefusesBrokenOnes) {
    struct Case {
        const char* path;
        int pages;  // -1: the open fails
    } cases[] = {
        {"base.pdf", 3},
        {"deep.pdf", 42},
        {"deep_qpdf.pdf", 42},
        {"tree_odd.pdf", 2},
        {"tree_cycle.pdf", 3},
        {"bad_xref.pdf", 3},
        {"outer.pdf", 2},
        {"outer.pdf:5:0", 3},
        {"inner.pdf:5:0", 3},
        {"outer.pdf:6:0:5:0", 3},
        {"outer.pdf:6:0", 1},
        {"outer.pdf:7:0", -1},
        {"outer.pdf:0:0", -1},
        {"outer.pdf:99:0", -1},
        {"outer.pdf:5", -1},
        {"no_pages.pdf", -1},
        {"bad_root.pdf", -1},
        {"truncated.pdf", -1},
        {"garbage.pdf", -1},
        {"empty.pdf", -1},
        // Count 2147483647 in a file that defines 7 objects (numbered up
        // to 13): the claim is cut to the objects there are.
        {"huge_count.pdf", 7},
        {"missing.pdf", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PdfEngineImpl engine;
        bool ok = engine.Load(W(Fixture(c.path)).c_str());
        EXPECT_EQ(c.pages >= 0, ok);
        if (ok) {
            EXPECT_EQ(c.pages, engine.GetPageCount());
            EXPECT_EQ(W(Fixture(c.path)), engine.GetFilePath());
        }
    }
}

TEST_F(PdfOpenTest, PageCountAgreesWithQpdf) {
    for (const char* name : {"deep_qpdf.pdf", "base.pdf", "linearized.pdf"}) {
        SCOPED_TRACE(name);
        std::string qpdf = RunCommand("qpdf --show-npages '" + Fixture(name) + "'");
        PdfEngineImpl engine;
        ASSERT_TRUE(engine.Load(W(Fixture(name)).c_str()));
        EXPECT_EQ(atoi(qpdf.c_str()), engine.GetPageCount());
    }
}

// On Linux a name like "a.pdf:5:0" can be a real file; it is opened as such.
TEST_F(PdfOpenTest, ExistingFileWithColonSuffixOpensAsItIs) {
    fs::path odd = gFixtures / "copy.pdf:5:0";
    fs::copy_file(Fixture("outer.pdf"), odd, fs::copy_options::overwrite_existing);
    PdfEngineImpl engine;
    ASSERT_TRUE(engine.Load(W(odd.string()).c_str()));
    EXPECT_EQ(2, engine.GetPageCount());
}

TEST_F(PdfOpenTest, PageTreeWalkFindsPageDictionaries) {
    PdfEngineImpl engine;
    ASSERT_TRUE(engine.Load(W(Fixture("tree_odd.pdf")).c_str()));
    fz_context* ctx = engine.Ctx();
    // The leaf without /Type counts; the Pages node with Count 0 is skipped.
    ASSERT_NE(nullptr, engine.GetPageObject(1));
    ASSERT_NE(nullptr, engine.GetPageObject(2));
    EXPECT_EQ(10, pdf_to_num(ctx, engine.GetPageObject(1)));
    EXPECT_EQ(12, pdf_to_num(ctx, engine.GetPageObject(2)));
    EXPECT_EQ(nullptr, engine.GetPageObject(3));

    PdfEngineImpl deep;
    ASSERT_TRUE(deep.Load(W(Fixture("deep_qpdf.pdf")).c_str()));
    for (int i = 1; i <= deep.GetPageCount(); i++) {
        EXPECT_EQ(pdf_lookup_page_obj(deep.Ctx(), deep.doc, i - 1), deep.GetPageObject(i)) << i;
    }
}

TEST_F(PdfOpenTest, LoopingPageTreeKeepsPagesFoundBeforeTheLoop) {
    testing::internal::CaptureStderr();
    PdfEngineImpl engine;
    ASSERT_TRUE(engine.Load(W(Fixture("tree_cycle.pdf")).c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Couldn't load all page objects")) << err;
    EXPECT_NE(nullptr, engine.GetPageObject(1));
    EXPECT_NE(nullptr, engine.GetPageObject(2));
    // A second walk over the same objects finds no stale marks.
    fz_context* ctx = engine.Ctx();
    pdf_obj* objs[3] = {};
    fz_try(ctx) {
        WalkWholePageTree(ctx, engine.doc, objs, 3);
    }
    fz_catch(ctx) {
        EXPECT_STREQ("cycle in page tree", fz_caught_message(ctx));
    }
    EXPECT_NE(nullptr, objs[1]);
    for (pdf_obj* o : objs) {
        pdf_drop_obj(ctx, o);
    }
}

// A long document reads its first page's dictionary as it loads and the
// rest of its structure when that is first needed: whichever accessor comes
// first gives what a full load gives.
TEST_F(PdfOpenTest, LongDocumentReadsItsStructureWhenFirstNeeded) {
    struct Case {
        const char* what;
        std::function<void(PdfEngineImpl&)> check;
    } cases[] = {
        {"signature tree", [](PdfEngineImpl& e) { EXPECT_TRUE(e.HasSignatureTree()); }},
        {"unsigned fields",
         [](PdfEngineImpl& e) {
             GrowArray<PdfSignature*>* fields = e.GetUnsignedSignatureFields();
             ASSERT_EQ(1u, fields->Len());
             EXPECT_EQ(90, fields->At(0)->pageNo);
             EXPECT_EQ(0u, e.GetSignedSignatures()->Len());
         }},
        {"attachments",
         [](PdfEngineImpl& e) {
             const PdfAttachment* a = e.GetAttachments();
             ASSERT_NE(nullptr, a);
             EXPECT_STREQ("late.txt", a->title);
             EXPECT_EQ(nullptr, a->next);
         }},
        // No outline items: the attachment alone makes the outline.
        {"outline", [](PdfEngineImpl& e) { EXPECT_TRUE(e.HasOutline()); }},
        {"the window's call", [](PdfEngineImpl& e) { e.LoadStructure(); }},
    };
    for (const Case& c : cases) {
        PdfEngineImpl engine;
        ASSERT_TRUE(engine.Load(W(Fixture("long_structure.pdf")).c_str()));
        EXPECT_TRUE(engine.StructurePending()) << c.what;
        EXPECT_EQ(1, PagesWalked(engine.pageWalk)) << c.what;
        c.check(engine);
        EXPECT_FALSE(engine.StructurePending()) << c.what;
        EXPECT_TRUE(engine.HasSignatureTree()) << c.what;
        EXPECT_NE(nullptr, engine.GetAttachments()) << c.what;
    }

    // A page's size needs no walk as far as that page: the tree's counts
    // lead to it. Pages asked for out of order are still the tree's, and the
    // walk, when it comes, agrees with every one. Only the pages a few steps
    // ahead of the walk are walked to.
    PdfEngineImpl engine;
    ASSERT_TRUE(engine.Load(W(Fixture("long_structure.pdf")).c_str()));
    EXPECT_EQ(1224, engine.GetPageMediaBox(80).dx);
    EXPECT_EQ(1, PagesWalked(engine.pageWalk));
    EXPECT_TRUE(engine.StructurePending());
    std::vector<pdf_obj*> found;
    for (int i = engine.GetPageCount(); i >= 1; i--) {
        found.push_back(engine.GetPageObject(i));
        EXPECT_EQ(pdf_lookup_page_obj(engine.Ctx(), engine.doc, i - 1), found.back()) << i;
    }
    EXPECT_EQ(1 + kPagesWalkedAhead, PagesWalked(engine.pageWalk));
    engine.WalkAllPages();
    EXPECT_EQ(nullptr, engine.pageWalk);
    for (int i = engine.GetPageCount(); i >= 1; i--) {
        EXPECT_EQ(found[engine.GetPageCount() - i], engine.GetPageObject(i)) << i;
    }
    EXPECT_TRUE(engine.StructurePending());
}

// The same page object: the same entry, or references to one object.
bool SamePage(fz_context* ctx, pdf_obj* a, pdf_obj* b) {
    return a == b || (a && b && pdf_is_indirect(ctx, a) && pdf_to_num(ctx, a) == pdf_to_num(ctx, b));
}

// A page found by the tree's counts is the walk's page of that number
// (where the walk gets that far), or none is found and the walk decides: for well-formed trees (deep, with an
// untyped leaf and a node of Count 0) every page is found; where the counts
// do not add up on the way (a node listing itself, a count beyond the
// file), none.
TEST_F(PdfOpenTest, PagesFoundByCountAreTheWalksOrNone) {
    struct Case {
        const char* path;
        bool all;  // every page is found by its count
    } cases[] = {
        {"long_structure.pdf", true}, {"deep.pdf", true},        {"deep_qpdf.pdf", true},   {"tree_odd.pdf", true},
        {"base.pdf", true},           {"tree_cycle.pdf", false}, {"long_cycle.pdf", false}, {"huge_count.pdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PdfEngineImpl engine;
        testing::internal::CaptureStderr();
        bool loaded = engine.Load(W(Fixture(c.path)).c_str());
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(loaded);
        fz_context* ctx = engine.Ctx();
        int n = engine.GetPageCount();
        std::vector<pdf_obj*> walked(n, nullptr);
        WalkUpToAnError(ctx, engine.doc, walked.data(), n);
        PageTreeIndex* index = NewPageTreeIndex();
        int foundCount = 0;
        for (int i = 1; i <= n; i++) {
            pdf_obj* found = FindPageByCount(ctx, engine.doc, index, n, i);
            if (found) {
                foundCount++;
                // Past a loop the walk finds nothing (and the engine drops
                // what the counts found there once its walk ends).
                EXPECT_TRUE(!walked[i - 1] || SamePage(ctx, found, walked[i - 1])) << "page " << i;
            }
            pdf_drop_obj(ctx, found);
        }
        EXPECT_EQ(c.all, foundCount == n) << foundCount << " of " << n;
        DropPageTreeIndex(ctx, index);
        for (pdf_obj* o : walked) {
            pdf_drop_obj(ctx, o);
        }
    }
}

// A tree whose counts add up at the root but lie below it (its first node
// holds eleven pages, its last nine, both claiming ten): a lookup through
// a middle node lands one page off, and the walk, when it comes, puts its
// own pages in place; the engine then holds exactly what a walk alone
// finds, and the page found first is still alive.
TEST_F(PdfOpenTest, LyingCountsGiveWayToTheWalk) {
    PdfEngineImpl engine;
    ASSERT_TRUE(engine.Load(W(Fixture("long_lying.pdf")).c_str()));
    fz_context* ctx = engine.Ctx();
    int n = engine.GetPageCount();
    ASSERT_EQ(100, n);
    std::vector<pdf_obj*> walked(n, nullptr);
    WalkWholePageTree(ctx, engine.doc, walked.data(), n);
    pdf_obj* early = engine.GetPageObject(55);
    ASSERT_NE(nullptr, early);
    EXPECT_EQ(1, PagesWalked(engine.pageWalk));
    EXPECT_FALSE(SamePage(ctx, early, walked[54])) << "the counts lead one page further";
    // Where the lie shows on the way (the last node), the walk is taken.
    EXPECT_TRUE(SamePage(ctx, engine.GetPageObject(95), walked[94]));
    EXPECT_EQ(95, PagesWalked(engine.pageWalk));
    engine.WalkAllPages();
    for (int i = 1; i <= n; i++) {
        EXPECT_TRUE(SamePage(ctx, engine.GetPageObject(i), walked[i - 1])) << i;
    }
    EXPECT_TRUE(pdf_is_indirect(ctx, early));
    EXPECT_GT(engine.GetPageMediaBox(55).dx, 0);
    for (pdf_obj* o : walked) {
        pdf_drop_obj(ctx, o);
    }
}

TEST_F(PdfOpenTest, LongLoopingTreeWalkedInStepsStopsAtTheLoop) {
    testing::internal::CaptureStderr();
    PdfEngineImpl engine;
    ASSERT_TRUE(engine.Load(W(Fixture("long_cycle.pdf")).c_str()));
    ASSERT_NE(nullptr, engine.GetPageObject(15));
    // Between steps the walk leaves no marks behind: a whole walk of the
    // same objects meets the loop only where it is.
    fz_context* ctx = engine.Ctx();
    pdf_obj* objs[100] = {};
    fz_try(ctx) {
        WalkWholePageTree(ctx, engine.doc, objs, 100);
    }
    fz_catch(ctx) {
        EXPECT_STREQ("cycle in page tree", fz_caught_message(ctx));
    }
    EXPECT_NE(nullptr, objs[39]);
    EXPECT_EQ(nullptr, objs[40]);
    for (pdf_obj* o : objs) {
        pdf_drop_obj(ctx, o);
    }

    EXPECT_NE(nullptr, engine.GetPageObject(40));
    EXPECT_EQ(nullptr, engine.GetPageObject(41));
    EXPECT_EQ(nullptr, engine.GetPageObject(100));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Couldn't load all page objects")) << err;
    // The fields and files of the pages past the loop are out of reach, as
    // in a whole load.
    EXPECT_FALSE(engine.HasSignatureTree());
    EXPECT_EQ(nullptr, engine.GetAttachments());
    EXPECT_FALSE(engine.StructurePending());
}

// A document of n pages, every page a kid of the root (as generators write
// long documents), page i showing "Page i". With inStream the page
// dictionaries are members of object streams of 100 each (the table an xref
// stream); else each is an object at an offset of its own.
static std::string FlatDocument(int n, bool inStream) {
    auto pageNum = [](int i) { return 4 + i; };
    auto contentNum = [n](int i) { return 4 + n + i; };
    const int perStream = 100;
    const int streams = inStream ? (n + perStream - 1) / perStream : 0;
    const int size = 4 + 2 * n + streams + (inStream ? 1 : 0);
    std::string out = "%PDF-1.5\n";
    std::vector<long> offs(size, 0);
    auto put = [&](int num, const std::string& body) {
        offs[num] = (long)out.size();
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    std::string kids;
    for (int i = 0; i < n; i++) {
        kids += std::to_string(pageNum(i)) + " 0 R ";
    }
    put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    put(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    put(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::vector<std::string> dicts;
    for (int i = 0; i < n; i++) {
        dicts.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents " +
                        std::to_string(contentNum(i)) + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        std::string text = "BT /F1 24 Tf 40 240 Td (Page " + std::to_string(i + 1) + ") Tj ET";
        put(contentNum(i), "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
    }
    if (!inStream) {
        for (int i = 0; i < n; i++) {
            put(pageNum(i), dicts[i]);
        }
        long xref = (long)out.size();
        out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
        char row[32];
        for (int num = 1; num < size; num++) {
            snprintf(row, sizeof(row), "%010ld 00000 n \n", offs[num]);
            out += row;
        }
        out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
               "\n%%EOF\n";
        return out;
    }
    const int firstStream = 4 + 2 * n;
    for (int s = 0; s < streams; s++) {
        std::string header, body;
        int count = 0;
        for (int i = s * perStream; i < n && i < (s + 1) * perStream; i++, count++) {
            header += std::to_string(pageNum(i)) + " " + std::to_string(body.size()) + " ";
            body += dicts[i] + "\n";
        }
        put(firstStream + s, "<< /Type /ObjStm /N " + std::to_string(count) + " /First " +
                                 std::to_string(header.size()) + " /Length " +
                                 std::to_string(header.size() + body.size()) + " >>\nstream\n" + header + body +
                                 "\nendstream");
    }
    const int xrefNum = size - 1;
    offs[xrefNum] = (long)out.size();
    std::string rows;
    auto row = [&](int type, long f2, int f3) {
        rows += (char)type;
        for (int b = 3; b >= 0; b--) {
            rows += (char)((f2 >> (8 * b)) & 0xff);
        }
        rows += (char)((f3 >> 8) & 0xff);
        rows += (char)(f3 & 0xff);
    };
    for (int num = 0; num < size; num++) {
        if (num == 0) {
            row(0, 0, 0xffff);
        } else if (num >= pageNum(0) && num < pageNum(n)) {
            int i = num - pageNum(0);
            row(2, firstStream + i / perStream, i % perStream);
        } else {
            row(1, offs[num], 0);
        }
    }
    out += std::to_string(xrefNum) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) +
           " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(offs[xrefNum]) + "\n%%EOF\n";
    return out;
}

// How many objects the document's table holds parsed.
static int ParsedObjects(pdf_document* doc) {
    int n = 0;
    for (int x = 0; x < doc->num_xref_sections; x++) {
        for (pdf_xref_subsec* sub = doc->xref_sections[x].subsec; sub; sub = sub->next) {
            for (int e = 0; e < sub->len; e++) {
                n += sub->table[e].obj != nullptr;
            }
        }
    }
    return n;
}

// Reading every page of a long document (its text, its size, the structure
// pass) keeps a bounded number of objects parsed, not every page's, and
// what is read again after being let go of is what the file says: each
// page's own text and size, pages in object streams alike. A page read
// through the map of the tree holds no reference to its dictionary once it
// is gone. Before, the map's lookup left a reference on every page read.
TEST_F(PdfOpenTest, ReadingEveryPageKeepsFewObjectsParsed) {
    const int n = 1000;
    // The pages read since the last trim (two objects each), the members
    // of the object stream last parsed, the few shared objects, and the 256
    // kids MuPDF's own lookup reads on its way to a page before the engine
    // asks it for a map of the tree. Every page's objects: more than n.
    const int bound = 2 * 2 * kTrimEveryPages + 100 + 16 + 256;
    for (bool inStream : {false, true}) {
        SCOPED_TRACE(inStream ? "object streams" : "objects at offsets");
        std::string path = Fixture(inStream ? "flat-stm.pdf" : "flat.pdf");
        {
            std::ofstream f(path, std::ios::binary);
            f << FlatDocument(n, inStream);
        }
        PdfEngineImpl engine;
        ASSERT_TRUE(engine.Load(W(path).c_str()));
        ASSERT_EQ(n, engine.GetPageCount());
        int most = 0;
        for (int p = 1; p <= n; p++) {
            EXPECT_EQ(300, engine.GetPageMediaBox(p).dx) << p;
            most = std::max(most, ParsedObjects(engine.doc));
        }
        EXPECT_LT(most, bound) << "page sizes";
        most = 0;
        for (int p = 1; p <= n; p++) {
            wchar_t* text = engine.GetPageText(p, L"\n", nullptr, RenderPurpose::View);
            ASSERT_NE(nullptr, text) << p;
            EXPECT_EQ("Page " + std::to_string(p), U(text).substr(0, U(text).find('\n'))) << p;
            free(text);
            most = std::max(most, ParsedObjects(engine.doc));
        }
        EXPECT_TRUE(engine.pageMapKept);
        EXPECT_LT(most, bound) << "page texts";
        for (int p = 1; p <= n; p += 97) {
            pdf_xref_entry* x = pdf_get_xref_entry(engine.Ctx(), engine.doc, 3 + p);
            if (x && x->obj) {
                EXPECT_EQ(1, pdf_obj_refs(engine.Ctx(), x->obj)) << p;
            }
        }
        engine.LoadStructure();
        EXPECT_FALSE(engine.StructurePending());
        EXPECT_LT(ParsedObjects(engine.doc), bound) << "structure";
        // A page loaded to stay (as for drawing) is the file's page.
        pdf_page* page = engine.LoadPdfPage(n / 2, false, true);
        ASSERT_NE(nullptr, page);
        EXPECT_EQ(3 + n / 2, pdf_obj_parent_num(engine.Ctx(), page->obj));
    }
}

TEST_F(PdfOpenTest, PasswordLoop) {
    struct Case {
        const char* file;
        std::vector<const char*> answers;
        bool ok;
        size_t asked;
        bool isProtected;
    } cases[] = {
        {"aes256.pdf", {"u"}, true, 1, true},
        {"aes256.pdf", {"o"}, true, 1, true},
        {"aes256.pdf", {"wrong", "again", "u"}, true, 3, true},
        {"aes256.pdf", {"wrong", "again", nullptr}, false, 3, true},
        {"aes256.pdf", {nullptr}, false, 1, true},
        {"aes256_r5.pdf", {"u"}, true, 1, true},
        // The document stores "fi"; the ligature works through NFKC.
        {"nfkc.pdf", {"\xEF\xAC\x81"}, true, 1, true},
        {"empty_user.pdf", {}, true, 0, false},
        {"base.pdf", {}, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " after " + std::to_string(c.asked));
        ScriptedPassword ui(c.answers);
        PdfEngineImpl engine;
        EXPECT_EQ(c.ok, engine.Load(W(Fixture(c.file)).c_str(), &ui));
        EXPECT_EQ(c.asked, ui.asked);
        EXPECT_EQ(c.isProtected, engine.WasPasswordProtected());
        if (c.ok) {
            EXPECT_EQ("Base document", Property(engine, DocPropertyId::Title));
        }
    }

    PdfEngineImpl noUi;
    EXPECT_FALSE(noUi.Load(W(Fixture("aes256.pdf")).c_str()));
}

// A password set where the ANSI code page is 936 reaches the document as its
// GBK bytes read as Windows-1252.
TEST_F(PdfOpenTest, PasswordFromAnotherAnsiCodePage) {
    std::string env = getenv("VPDF_ACP") ? getenv("VPDF_ACP") : "";
    unsetenv("VPDF_ACP");
    for (UINT acp : {936u, 1252u}) {
        SCOPED_TRACE(acp);
        ASSERT_TRUE(SetACP(acp));
        ScriptedPassword ui({"\xE4\xB8\xAD"});
        PdfEngineImpl engine;
        EXPECT_EQ(acp == 936, engine.Load(W(Fixture("ansi.pdf")).c_str(), &ui));
    }
    SetACP(CP_ACP);
    if (!env.empty()) {
        setenv("VPDF_ACP", env.c_str(), 1);
    }
}

TEST_F(PdfOpenTest, RememberedKeyOpensWithoutPasswordAndDuplicates) {
    std::string path = Fixture("aes256.pdf");
    ScriptedPassword ui({"wrong", "u"}, true);
    PdfEngineImpl first;
    ASSERT_TRUE(first.Load(W(path).c_str(), &ui));
    char* hex = first.CopyDecryptionKey();
    ASSERT_NE(nullptr, hex);
    ASSERT_EQ(96u, strlen(hex));

    // The first 16 bytes are the MD5 of the file.
    std::string md5 = RunCommand("md5sum '" + path + "'").substr(0, 32);
    EXPECT_EQ(md5, std::string(hex, 32));
    char* askedWith = text::MemToHex(ui.lastDigest, 16);
    EXPECT_EQ(md5, askedWith);
    free(askedWith);

    unsigned char key[32];
    for (int i = 0; i < 32; i++) {
        unsigned v = 0;
        sscanf(hex + 32 + 2 * i, "%2x", &v);
        key[i] = (unsigned char)v;
    }
    free(hex);

    KeyPassword keyUi(key);
    PdfEngineImpl second;
    ASSERT_TRUE(second.Load(W(path).c_str(), &keyUi));
    EXPECT_EQ(1, keyUi.asked);
    EXPECT_EQ("Base document", Property(second, DocPropertyId::Title));
    char* secondKey = second.CopyDecryptionKey();
    ASSERT_NE(nullptr, secondKey);
    free(secondKey);

    // Duplicates open without asking; only an engine that remembers its key
    // hands one on.
    BaseEngine* dup = first.Duplicate();
    ASSERT_NE(nullptr, dup);
    EXPECT_EQ(3, dup->GetPageCount());
    char* dupKey = dup->CopyDecryptionKey();
    EXPECT_NE(nullptr, dupKey);
    free(dupKey);
    delete dup;

    ScriptedPassword plain({"u"});
    PdfEngineImpl third;
    ASSERT_TRUE(third.Load(W(path).c_str(), &plain));
    EXPECT_EQ(nullptr, third.CopyDecryptionKey());
    dup = third.Duplicate();
    ASSERT_NE(nullptr, dup);
    EXPECT_EQ(nullptr, dup->CopyDecryptionKey());
    EXPECT_TRUE(dup->WasPasswordProtected());
    EXPECT_EQ("Base document", Property(*static_cast<PdfEngineImpl*>(dup), DocPropertyId::Title));
    delete dup;

    // A dialog that gives up without supplying a key fails the open.
    ScriptedPassword giveUp({nullptr});
    PdfEngineImpl fourth;
    EXPECT_FALSE(fourth.Load(W(path).c_str(), &giveUp));
    EXPECT_TRUE(giveUp.sawKeyBuffer);
}

TEST_F(PdfOpenTest, Permissions) {
    PdfEngineImpl plain;
    ASSERT_TRUE(plain.Load(W(Fixture("base.pdf")).c_str()));
    EXPECT_TRUE(plain.PrintingAllowed());
    EXPECT_TRUE(plain.CopyingAllowed());

    PdfEngineImpl restricted;
    ASSERT_TRUE(restricted.Load(W(Fixture("empty_user.pdf")).c_str()));
    EXPECT_FALSE(restricted.PrintingAllowed());
    EXPECT_FALSE(restricted.CopyingAllowed());
}

TEST_F(PdfOpenTest, DocumentProperties) {
    struct Case {
        const char* file;
        DocPropertyId prop;
        const char* expected;
    } cases[] = {
        {"base.pdf", DocPropertyId::Title, "Base document"},
        {"base.pdf", DocPropertyId::Author, "\xC3\x84rne"},
        {"base.pdf", DocPropertyId::Creator, "<null>"},
        {"base.pdf", DocPropertyId::PdfVersion, "1.7"},
        {"base.pdf", DocPropertyId::PdfFileStructure, "<null>"},
        {"info_indirect.pdf", DocPropertyId::Title, ""},
        {"info_indirect.pdf", DocPropertyId::Author, "Referenced author"},
        {"info_indirect.pdf", DocPropertyId::Subject, "Tab\there "},
        {"linearized.pdf", DocPropertyId::PdfFileStructure, "linearized"},
        {"empty_user.pdf", DocPropertyId::PdfVersion, "1.7 Adobe Extension Level 8"},
        {"aes256_r5.pdf", DocPropertyId::PdfVersion, "1.7 Adobe Extension Level 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScriptedPassword ui({"u"});
        PdfEngineImpl engine;
        ASSERT_TRUE(engine.Load(W(Fixture(c.file)).c_str(), &ui));
        EXPECT_EQ(c.expected, Property(engine, c.prop));
    }
}

TEST_F(PdfOpenTest, Attachments) {
    PdfEngineImpl engine;
    ASSERT_TRUE(engine.Load(W(Fixture("attachments.pdf")).c_str()));
    struct Expected {
        const char* title;
        const char* fileSpec;
        int num;
    } expected[] = {
        {"a.txt", "a.txt", 23},
        {"c.txt", nullptr, 23},
        {"note.txt", "note.txt", 24},
    };
    const PdfAttachment* a = engine.GetAttachments();
    for (const Expected& e : expected) {
        ASSERT_NE(nullptr, a);
        EXPECT_STREQ(e.title, a->title);
        EXPECT_STREQ(e.fileSpec, a->fileSpec);
        EXPECT_EQ(e.num, a->streamNum);
        EXPECT_EQ(0, a->streamGen);
        a = a->next;
    }
    EXPECT_EQ(nullptr, a);
}

TEST_F(PdfOpenTest, BaseEngineDefaults) {
    PdfEngineImpl engine;
    BaseEngine& base = engine;
    wchar_t* label = base.LabelOfPage(12);
    EXPECT_STREQ(L"12", label);
    free(label);
    EXPECT_EQ(7, base.PageForLabel(L"7b"));
    EXPECT_EQ(0, base.PageForLabel(L"x"));
    EXPECT_FALSE(base.HasCustomPageLabels());
    EXPECT_EQ(0, base.GetPageCount());
    EXPECT_EQ(nullptr, base.GetFilePath());
    EXPECT_FALSE(engine.Load(nullptr));
}

TEST_F(PdfOpenTest, OpenFileStreamReadsSmallFilesIntoMemory) {
    // Small files are read at once: changing the file afterwards does not
    // change the stream. Files from 10 MiB on are read as needed.
    for (int64_t size : {kMaxFileSizeInMemory - 1, kMaxFileSizeInMemory}) {
        SCOPED_TRACE(size);
        fs::path p = gFixtures / ("size-" + std::to_string(size));
        {
            std::ofstream f(p, std::ios::binary);
            std::string block(1 << 20, 'a');
            for (int64_t left = size; left > 0; left -= (int64_t)block.size()) {
                f.write(block.data(), (std::streamsize)std::min<int64_t>(left, (int64_t)block.size()));
            }
        }
        PdfEngineImpl engine;
        fz_context* ctx = engine.Ctx();
        fz_stream* stm = OpenFileStream(ctx, W(p.string()).c_str());
        ASSERT_NE(nullptr, stm);
        {
            std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
            f.put('b');
        }
        int c = fz_read_byte(ctx, stm);
        EXPECT_EQ(size < kMaxFileSizeInMemory ? 'a' : 'b', c);
        fz_drop_stream(ctx, stm);
        fs::remove(p);
    }
    PdfEngineImpl engine;
    EXPECT_EQ(nullptr, OpenFileStream(engine.Ctx(), W(Fixture("missing.pdf")).c_str()));
}

TEST_F(PdfOpenTest, StreamDataAndFingerprint) {
    PdfEngineImpl engine;
    fz_context* ctx = engine.Ctx();
    std::string path = Fixture("base.pdf");
    fz_stream* stm = OpenFileStream(ctx, W(path).c_str());
    ASSERT_NE(nullptr, stm);
    unsigned char digest[16];
    ComputeStreamFingerprint(ctx, stm, digest);
    char* hex = text::MemToHex(digest, 16);
    EXPECT_EQ(RunCommand("md5sum '" + path + "'").substr(0, 32), hex);
    free(hex);

    size_t len = 0;
    unsigned char* data = fz_extract_stream_data(ctx, stm, &len);
    EXPECT_EQ((size_t)fs::file_size(path), len);
    EXPECT_EQ(0, memcmp(data, "%PDF-1.7", 8));
    free(data);
    fz_drop_stream(ctx, stm);

    unsigned char md5[16];
    ComputeMd5Digest(md5, "abc", 3);
    hex = text::MemToHex(md5, 16);
    EXPECT_STREQ("900150983cd24fb0d6963f7d28e17f72", hex);
    free(hex);
}

TEST(EngineUtilTest, Rectangles) {
    struct Case {
        fz_rect r, other;
        float coverage;
    } cases[] = {
        {{10, 10, 20, 20}, {0, 0, 100, 100}, 1.0f}, {{0, 0, 100, 100}, {10, 10, 20, 20}, 0.01f},
        {{0, 0, 10, 10}, {5, 0, 15, 10}, 0.5f},     {{0, 0, 0, 10}, {0, 0, 100, 100}, 0.0f},
        {{0, 0, 10, 10}, {20, 20, 30, 30}, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(c.coverage, RectCoverage(c.r, c.other));
    }
    EXPECT_EQ(DoubleRect(10, 5, 20, 15), DoubleRectFromFzRect({30, 20, 10, 5}));
    EXPECT_TRUE(FzRectContainsPoint({0, 0, 10, 10}, 10, 10));
    EXPECT_TRUE(FzRectContainsPoint({10, 10, 0, 0}, 0, 5));
    EXPECT_FALSE(FzRectContainsPoint({0, 0, 10, 10}, 10.5f, 5));

    wchar_t s[] = L"a\x01\tb\n\x1f\r\x0b";
    EXPECT_STREQ(L"a \tb\n \r ", ReplaceControlChars(s));
}

// The lock table sends every MuPDF lock number to the engine's recursive
// lock, and threads other than the creating one get contexts of their own.
TEST(MuPdfUtilTest, ContextsPerThreadShareOneRecursiveLock) {
    ContextLock lock;
    FzContexts contexts(&lock, FZ_STORE_DEFAULT);
    fz_context* mine = contexts.Get();
    ASSERT_NE(nullptr, mine);
    fz_context* other = nullptr;
    fz_context* otherAgain = nullptr;
    std::thread t([&] {
        other = contexts.Get();
        otherAgain = contexts.Get();
    });
    t.join();
    EXPECT_NE(nullptr, other);
    EXPECT_NE(mine, other);
    EXPECT_EQ(other, otherAgain);

    lock.lock();
    fz_lock(mine, FZ_LOCK_ALLOC);
    fz_lock(mine, FZ_LOCK_FREETYPE);
    void* p = fz_malloc(mine, 16);
    fz_free(mine, p);
    fz_unlock(mine, FZ_LOCK_FREETYPE);
    fz_unlock(mine, FZ_LOCK_ALLOC);
    lock.unlock();

    FitzAbortCookie cookie;
    EXPECT_EQ(0, cookie.Get()->abort);
    cookie.RequestAbort();
    EXPECT_EQ(1, cookie.Get()->abort);
}

// The lock under contention: four threads counting under it (taking it
// twice over, and by try_lock when it is free) lose no count; a thread
// that waits longer than the lock's patience calls the contention hook
// until the holder lets go, and then gets the lock; try_lock fails while
// another thread holds it.
TEST(MuPdfUtilTest, ContextLockExcludesWakesAndHurriesTheHolder) {
    ContextLock lock;
    long count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                if (i % 3 == 0 && lock.try_lock()) {
                    count++;
                    lock.unlock();
                    continue;
                }
                lock.lock();
                lock.lock();
                count++;
                lock.unlock();
                lock.unlock();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(4 * 20000, count);

    std::atomic<int> hurried{0};
    std::atomic<bool> release{false};
    struct Hurry {
        std::atomic<int>* hurried;
        std::atomic<bool>* release;
    } hurry{&hurried, &release};
    lock.SetContentionHook(
        [](void* user) {
            auto* h = static_cast<Hurry*>(user);
            if (++*h->hurried >= 2) {
                h->release->store(true);
            }
        },
        &hurry);
    std::atomic<bool> held{false}, got{false};
    std::thread holder([&] {
        lock.lock();
        held = true;
        // The holder lets go once hurried twice, or after 10 s at most.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!release.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        lock.unlock();
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!held.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(held.load()) << "the holder did not take the lock within 10 s";
    EXPECT_FALSE(lock.try_lock());
    std::thread waiter([&] {
        lock.lock();
        got = true;
        lock.unlock();
    });
    waiter.join();
    holder.join();
    EXPECT_TRUE(got.load());
    EXPECT_TRUE(release.load()) << "the holder was not hurried twice";
    EXPECT_GE(hurried.load(), 2);
}

// The mapping of /proc/self/maps that holds `p`: its bounds and
// permissions, and whether smaps lists it as advised for huge pages ("hg")
// and how much of it is resident.
struct MappingOf {
    uintptr_t lo = 0, hi = 0;
    std::string perms;
    bool hugeAdvised = false;
    long rssKb = 0;
};

MappingOf FindMapping(const void* p) {
    MappingOf m;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    uintptr_t at = (uintptr_t)p;
    while (std::getline(smaps, line)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {0};
        if (sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3) {
            if (inside) {
                break;
            }
            inside = at >= lo && at < hi;
            if (inside) {
                m.lo = lo, m.hi = hi, m.perms = perms;
            }
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            m.rssKb = atol(line.c_str() + 4);
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            m.hugeAdvised = line.find(" hg") != std::string::npos;
        }
    }
    return m;
}

// A thread that works on a document gets its whole heap opened and advised
// for huge pages at its first block (the allocator would open it a page at
// a time), and the read-ahead of a large document fills it in ahead, from a
// helper thread, while the blocks already handed out keep their contents.
TEST(MuPdfUtilTest, ThreadHeapIsOpenedWholeAndFilledAheadForALoad) {
    ContextLock lock;
    FzContexts contexts(&lock, FZ_STORE_DEFAULT);
    ASSERT_NE(nullptr, contexts.Get());
    MappingOf before, after;
    bool kept = false;
    std::thread t([&] {
        fz_context* ctx = contexts.Get();
        char* block = (char*)fz_malloc(ctx, 100);
        memset(block, 'x', 100);
        before = FindMapping(block);
        // 1 MB of file: 8 MB of objects expected.
        PdfEngine::PrepareMemoryForLoad(1 << 20);
        for (int i = 0; i < 500; i++) {
            after = FindMapping(block);
            if (after.rssKb >= 6 * 1024) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kept = std::all_of(block, block + 100, [](char c) { return c == 'x'; });
        fz_free(ctx, block);
    });
    t.join();
    constexpr uintptr_t span = (uintptr_t)64 << 20;
    EXPECT_EQ(before.lo % span, 0u) << std::hex << before.lo;
    EXPECT_EQ(span, before.hi - before.lo);
    EXPECT_EQ("rw-p", before.perms);
    EXPECT_TRUE(before.hugeAdvised);
    EXPECT_GE(after.rssKb, 6 * 1024) << "the helper did not fill the heap in within 10 s";
    EXPECT_TRUE(kept);
}

// A document of many objects, one page with a square without an
// appearance of its own, which MuPDF makes one for when the page loads.
std::string ManyObjectsWithBareSquare(int objects) {
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> at(objects + 1, 0);
    auto add = [&](int num, const std::string& body) {
        at[num] = pdf.size();
        pdf += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [4 0 R] >>");
    add(4, "<< /Type /Annot /Subtype /Square /Rect [20 20 80 80] /C [1 0 0] /IC [0 0 1] >>");
    for (int n = 5; n <= objects; n++) {
        add(n, "null");
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (int n = 1; n <= objects; n++) {
        snprintf(line, sizeof(line), "%010zu 00000 n \n", at[n]);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The table MuPDF keeps the appearances it makes in, as long as the
// document's, costs only the pages written when made ahead of the page's
// annotations, draws the page as MuPDF's own table does, and is freed whole
// with the document's last reference (every entry of the pages written,
// resident or not, and nothing left behind); with another reference to the
// document left it stays whole.
TEST(MuPdfUtilTest, LocalTableOfManyObjectsCostsWhatIsWritten) {
    ContextLock lock;
    FzContexts contexts(&lock, FZ_STORE_DEFAULT);
    fz_context* ctx = contexts.Get();
    ASSERT_NE(nullptr, ctx);
    const int objects = 100000;
    std::string bytes = ManyObjectsWithBareSquare(objects);
    struct Drawn {
        std::vector<unsigned char> samples;
        const void* table = nullptr;
        int tableLen = 0;
        MappingOf mapping;
    };
    auto draw = [&](bool prepare, bool keepAnother, Drawn* out) {
        fz_buffer* buf = nullptr;
        fz_stream* stm = nullptr;
        pdf_document* doc = nullptr;
        fz_page* page = nullptr;
        fz_pixmap* pix = nullptr;
        fz_var(buf);
        fz_var(stm);
        fz_var(doc);
        fz_var(page);
        fz_var(pix);
        fz_try(ctx) {
            buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)bytes.data(), bytes.size());
            stm = fz_open_buffer(ctx, buf);
            doc = pdf_open_document_with_stream(ctx, stm);
            if (prepare) {
                PrepareLocalXref(ctx, doc);
            }
            page = fz_load_page(ctx, &doc->super, 0);
            pix = fz_new_pixmap_from_page(ctx, page, fz_identity, fz_device_rgb(ctx), 0);
            out->samples.assign(fz_pixmap_samples(ctx, pix),
                                fz_pixmap_samples(ctx, pix) + (size_t)fz_pixmap_stride(ctx, pix) * fz_pixmap_height(ctx, pix));
            if (doc->local_xref) {
                out->table = doc->local_xref->subsec->table;
                out->mapping = FindMapping(out->table);
            }
        }
        fz_always(ctx) {
            fz_drop_pixmap(ctx, pix);
            fz_drop_page(ctx, page);
            fz_drop_stream(ctx, stm);
            fz_drop_buffer(ctx, buf);
        }
        fz_catch(ctx) {
            ADD_FAILURE() << fz_caught_message(ctx);
        }
        if (doc && keepAnother) {
            pdf_keep_document(ctx, doc);
        }
        if (prepare) {
            ReleaseLocalXref(ctx, doc);
        }
        if (doc && doc->local_xref) {
            out->tableLen = doc->local_xref->subsec->len;
        }
        if (doc && keepAnother) {
            pdf_drop_document(ctx, doc);
        }
        pdf_drop_document(ctx, doc);
    };
    Drawn own, prepared, kept;
    auto used = [&]() { return contexts.Budget().used.load(); };
    draw(false, false, &own);
    const int64_t afterOwn = used();
    draw(true, false, &prepared);
    // What MuPDF put in the table went with it.
    EXPECT_EQ(afterOwn, used());
    draw(true, true, &kept);

    ASSERT_FALSE(own.samples.empty());
    EXPECT_NE(own.samples.end(), std::find(own.samples.begin(), own.samples.end(), 0)) << "the square is not drawn";
    EXPECT_EQ(own.samples, prepared.samples);
    EXPECT_EQ(own.samples, kept.samples);
    // MuPDF's own table is cleared whole; the one made ahead is a mapping
    // of its own, of small pages, a few of them written.
    size_t tableBytes = (size_t)(objects + 1) * sizeof(pdf_xref_entry);
    ASSERT_NE(nullptr, prepared.table);
    EXPECT_EQ(0u, (uintptr_t)prepared.table % (2 << 20));
    EXPECT_GE(prepared.mapping.hi - prepared.mapping.lo, tableBytes);
    EXPECT_FALSE(prepared.mapping.hugeAdvised);
    EXPECT_LT(prepared.mapping.rssKb, 256) << "of " << tableBytes / 1024 << " KB";
    // Freed with the document: the mapping is gone.
    EXPECT_EQ(0u, FindMapping(prepared.table).lo);
    EXPECT_EQ(0, prepared.tableLen);
    EXPECT_GT(kept.tableLen, objects);
}

// The lines a piece of work writes to standard error.
std::vector<std::string> StderrLinesOf(const std::function<void()>& work) {
    fs::path file = fs::temp_directory_path() / ("vpdf_stderr_" + std::to_string(getpid()));
    fflush(stderr);
    int saved = dup(2);
    FILE* sink = fopen(file.c_str(), "w");
    if (sink) {
        dup2(fileno(sink), 2);
        work();
        fflush(stderr);
        dup2(saved, 2);
        fclose(sink);
    }
    close(saved);
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    fs::remove(file);
    return lines;
}

// What MuPDF reports for one engine's document reaches standard error up
// to a bound, with one line saying the rest is not shown (a page of a
// million broken parts reported each one); each engine counts its own.
TEST(MuPdfUtilTest, WarningsOfADocumentArePrintedUpToABound) {
    std::vector<std::string> lines = StderrLinesOf([] {
        ContextLock lock;
        FzContexts contexts(&lock, FZ_STORE_DEFAULT);
        for (int i = 0; i < 3000; i++) {
            fz_warn(contexts.Get(), "part %d cannot be read", i);
        }
        // A thread's own context shares the count.
        std::thread([&] { fz_warn(contexts.Get(), "one more"); }).join();
    });
    ASSERT_EQ(1001u, lines.size());
    EXPECT_EQ("warning: part 0 cannot be read", lines.front());
    EXPECT_EQ("warning: part 999 cannot be read", lines[999]);
    EXPECT_EQ("warning: further warnings and errors of this document are not shown", lines.back());

    lines = StderrLinesOf([] {
        ContextLock lock;
        FzContexts contexts(&lock, FZ_STORE_DEFAULT);
        fz_warn(contexts.Get(), "another document");
    });
    EXPECT_EQ(std::vector<std::string>{"warning: another document"}, lines);
}

}  // namespace
