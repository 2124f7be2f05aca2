// The link model: annotation and action dictionaries read into LinkDest
// records, and what a PdfLink answers about them (kind, target page and
// rectangle, value text, remote name, export of an embedded file). The
// dictionaries are parsed into links.pdf from make_fixtures.py, so that
// page references and named destinations resolve against a real document.

#include "base/TextOps.h"
#include "engines/PdfEngine.h"
#include "engines/PdfLinks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A per-process temporary directory holding the generated fixtures, shared by every test of the
// suite.
fs::path gFixtures;

// Takes ownership of w and frees both strings. A null value becomes "<null>", so null and text
// answers compare alike as strings.
std::string U(wchar_t* w) {
    char* s = text::WideToUtf8(w);
    std::string res(s ? s : "<null>");
    free(s);
    free(w);
    return res;
}

class LinkTest : public ::testing::Test {
  protected:
    // Runs make_fixtures.py once per suite. Its path is found relative to this source file's
    // grandparent directory, and a non-zero exit stops the suite's setup.
    static void SetUpTestSuite() {
        gFixtures = fs::temp_directory_path() / ("vpdf-links-" + std::to_string(getpid()));
        fs::create_directories(gFixtures);
        fs::path gen = fs::path(__FILE__).parent_path().parent_path() / "fixtures/pdf/make_fixtures.py";
        std::string cmd = "python3 '" + gen.string() + "' '" + gFixtures.string() + "' >/dev/null";
        ASSERT_EQ(0, system(cmd.c_str()));
    }
    static void TearDownTestSuite() { fs::remove_all(gFixtures); }

    // Each test loads its own engine from links.pdf, so links loaded in one test are never shared
    // with the next.
    void SetUp() override {
        wchar_t* path = text::Utf8ToWide((gFixtures / "links.pdf").string().c_str());
        ASSERT_TRUE(engine.Load(path));
        free(path);
        ctx = engine.Ctx();
    }

    // The annotation (or action) written as PDF syntax, read as an object
    // of links.pdf; null when it does not parse.
    pdf_obj* Parse(const char* src) {
        pdf_obj* obj = nullptr;
        fz_stream* stm = nullptr;
        pdf_lexbuf lb;
        pdf_lexbuf_init(ctx, &lb, PDF_LEXBUF_SMALL);
        // fz_var keeps obj and stm valid across the jump that fz_try uses on an error. The
        // fz_always block releases the stream and lex buffer on both paths, and parsing against
        // engine.doc lets "12 0 R" resolve in links.pdf.
        fz_var(obj);
        fz_var(stm);
        fz_try(ctx) {
            stm = fz_open_memory(ctx, (const unsigned char*)src, strlen(src));
            obj = pdf_parse_stm_obj(ctx, engine.doc, stm, &lb);
        }
        fz_always(ctx) {
            fz_drop_stream(ctx, stm);
            pdf_lexbuf_fin(ctx, &lb);
        }
        fz_catch(ctx) {
            obj = nullptr;
        }
        return obj;
    }

    // The link an annotation makes, kept until the test ends.
    PageLink* Load(const char* annot) {
        // The link is built with the transform of the first page and the engine's page list. The
        // parsed object is dropped afterwards, and the link is kept for TearDown to free.
        pdf_obj* obj = Parse(annot);
        LinkPageList pages{engine.pageObjs, engine.GetPageCount()};
        PageLink* link = load_link_annot(ctx, engine.doc, obj, PageTransformOfObject(ctx, engine.pageObjs[0]), pages);
        pdf_drop_obj(ctx, obj);
        if (link) {
            links.push_back(link);
        }
        return link;
    }

    void TearDown() override {
        for (PageLink* l : links) {
            FreePageLinks(l);
        }
        // Resets the plug-in flag, because EmbeddedPdfValue sets it and a failed assertion there
        // could leave it set.
        gRunsAsPlugin = false;
    }

    PdfEngineImpl engine;
    fz_context* ctx = nullptr;
    std::vector<PageLink*> links;
};

struct RecordCase {
    const char* annot;
    LinkKind kind;
    int page;
    int flags;
};

// What the records hold: kinds, pages and the fit flags of each fit type.
TEST_F(LinkTest, RecordsOfDestinationsAndActions) {
    // The record keeps an integer page as given, for example 99 stays 99. A reference that is not
    // a page, such as 1 0 R, gives -1. Named destinations are resolved through the fixture, and an
    // unknown name gives -1 with flags 0.
    const RecordCase cases[] = {
        {"<< /Dest [12 0 R /XYZ 1 2 3] >>", LinkKind::GoTo, 1, 0x40 | 0x1 | 0x2 | 0x4},
        {"<< /Dest [12 0 R /XYZ null 2 null] >>", LinkKind::GoTo, 1, 0x40 | 0x2},
        {"<< /Dest [12 0 R /Fit] >>", LinkKind::GoTo, 1, 0x30},
        {"<< /Dest [12 0 R /FitB] >>", LinkKind::GoTo, 1, 0x30},
        {"<< /Dest [12 0 R /FitH 5] >>", LinkKind::GoTo, 1, 0x10 | 0x2},
        {"<< /Dest [12 0 R /FitBH] >>", LinkKind::GoTo, 1, 0x10},
        {"<< /Dest [12 0 R /FitV 5] >>", LinkKind::GoTo, 1, 0x20 | 0x1},
        {"<< /Dest [12 0 R /FitBV 5] >>", LinkKind::GoTo, 1, 0x20 | 0x1},
        {"<< /Dest [12 0 R /FitR 1 2 3 4] >>", LinkKind::GoTo, 1, 0x30 | 0xF},
        {"<< /Dest [12 0 R /FitR 1 null 3 4] >>", LinkKind::GoTo, 1, 0x30 | 0x1 | 0x2 | 0x4},
        {"<< /Dest [12 0 R /Unknown 1] >>", LinkKind::GoTo, 1, 0},
        {"<< /Dest [99 /Fit] >>", LinkKind::GoTo, 99, 0x30},
        {"<< /Dest [1 0 R /Fit] >>", LinkKind::GoTo, -1, 0x30},
        {"<< /Dest (chapter2) >>", LinkKind::GoTo, 2, 0x10 | 0x2},
        {"<< /Dest /old >>", LinkKind::GoTo, 1, 0x30},
        {"<< /Dest (other) >>", LinkKind::GoTo, 0, 0x30},
        {"<< /Dest (nowhere) >>", LinkKind::GoTo, -1, 0},
        // Dest wins over an action.
        {"<< /Dest [14 0 R /Fit] /A << /S /URI /URI (x) >> >>", LinkKind::GoTo, 2, 0x30},
        {"<< /A << /S /GoToR /F (o.pdf) /D [3 /FitH 7] >> >>", LinkKind::GoToR, 3, 0x10 | 0x2},
        // AA: U first, then D.
        {"<< /AA << /D << /S /Named /N /Print >> /U << /S /URI /URI (u) >> >> >>", LinkKind::URI, -1, 0},
        {"<< /AA << /D << /S /Named /N /Print >> >> >>", LinkKind::Named, -1, 0},
    };
    // SCOPED_TRACE adds the annotation text to any failure inside the loop.
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.annot);
        PageLink* l = Load(c.annot);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->dest.kind, c.kind);
        EXPECT_EQ(l->dest.page, c.page);
        EXPECT_EQ(l->dest.flags, c.flags);
    }
    // Open coordinates stay unset in the record.
    PageLink* l = Load("<< /Dest [12 0 R /XYZ null 2 null] >>");
    EXPECT_EQ(l->dest.lt.x, (float)kUnsetCoord);
    EXPECT_EQ(l->dest.lt.y, 2.0f);
    EXPECT_EQ(l->dest.rb.x, (float)kUnsetCoord);
}

struct AnswerCase {
    const char* annot;
    DestinationKind kind;
    int page;
    DoubleRect rect;
    const char* value;
    const char* name;
};

// The rect a destination answers when it names no position.
const DoubleRect kUnset(kUnsetCoord, kUnsetCoord, kUnsetCoord, kUnsetCoord);

// What a link answers, through the PageDestination interface.
TEST_F(LinkTest, DestinationAnswers) {
    const AnswerCase cases[] = {
        {"<< /Dest [12 0 R /XYZ 100 700 0] >>", DestinationKind::ScrollTo, 2, DoubleRect(100, 92, 0, 0), "<null>",
         "<null>"},
        {"<< /Dest [12 0 R /FitR 100 100 300 200] >>", DestinationKind::ScrollTo, 2, DoubleRect(100, 592, 200, 100),
         "<null>", "<null>"},
        // A FitR of zero size still has an area to show.
        {"<< /Dest [12 0 R /FitR 50 50 50 50] >>", DestinationKind::ScrollTo, 2, DoubleRect(50, 742, 0.1, 0.1),
         "<null>", "<null>"},
        {"<< /Dest [12 0 R /FitH 500] >>", DestinationKind::ScrollTo, 2,
         DoubleRect(kUnsetCoord, 292, kUnsetCoord, kUnsetCoord), "<null>", "<null>"},
        {"<< /Dest [12 0 R /Fit] >>", DestinationKind::ScrollTo, 2, kUnset, "<null>", "<null>"},
        // Out of range: the page stays, the rectangle does not.
        {"<< /Dest [4 /XYZ 1 2 0] >>", DestinationKind::ScrollTo, 5, kUnset, "<null>", "<null>"},
        {"<< /Dest [-1 /XYZ 1 2 0] >>", DestinationKind::ScrollTo, 0, kUnset, "<null>", "<null>"},
        {"<< /A << /S /URI /URI (https://a.example/) >> >>", DestinationKind::LaunchURL, 0, kUnset,
         "https://a.example/", "<null>"},
        {"<< /A << /S /URI /URI (page.html) >> >>", DestinationKind::LaunchURL, 0, kUnset,
         "https://base.example/dir/page.html", "<null>"},
        {"<< /A << /S /URI /URI (mailto:x) >> >>", DestinationKind::LaunchURL, 0, kUnset, "mailto:x", "<null>"},
        {"<< /A << /S /URI /URI (a/b:c) >> >>", DestinationKind::LaunchURL, 0, kUnset, "https://base.example/dir/a/b:c",
         "<null>"},
        {"<< /A << /S /URI /URI (?q:1) >> >>", DestinationKind::LaunchURL, 0, kUnset, "https://base.example/dir/?q:1",
         "<null>"},
        {"<< /A << /S /JavaScript /JS (x; getURL\\(\"https://j.example/\"\\); y\\(\"z\"\\)) >> >>",
         DestinationKind::LaunchURL, 0, kUnset, "https://j.example/", "<null>"},
        {"<< /A << /S /Launch /F << /FS /URL /F (http://fs.example/) >> >> >>", DestinationKind::LaunchURL, 0, kUnset,
         "http://fs.example/", "<null>"},
        {"<< /A << /S /Launch /F << /DOS (dos.txt) /UF (uf.txt) /F (f.txt) >> >> >>", DestinationKind::LaunchFile, 0,
         kUnset, "dos.txt", "<null>"},
        {"<< /A << /S /Launch /F << /UF (uf.txt) /F (f.txt) >> >> >>", DestinationKind::LaunchFile, 0, kUnset, "uf.txt",
         "<null>"},
        {"<< /A << /S /Launch /F << /F (movie.mp4) /EF << /F 44 0 R >> >> >> >>", DestinationKind::LaunchEmbedded, 0,
         kUnset, "movie.mp4", "<null>"},
        {"<< /A << /S /GoToR /F (o.pdf) /D [1 /Fit] >> >>", DestinationKind::LaunchFile, 2, kUnset, "o.pdf", "<null>"},
        {"<< /A << /S /GoToR /F (o.pdf) /D /sec >> >>", DestinationKind::LaunchFile, 0, kUnset, "o.pdf", "sec"},
        {"<< /A << /S /GoToR /D (sec) >> >>", DestinationKind::LaunchFile, 0, kUnset, "<null>", "sec"},
        {"<< /A << /S /Named /N /LastPage >> >>", DestinationKind::LastPage, 0, kUnset, "<null>", "<null>"},
        {"<< /A << /S /Named /N /nextpage >> >>", DestinationKind::None, 0, kUnset, "<null>", "<null>"},
        {"<< /Subtype /RichMedia /RichMediaContent << /Configurations [<< /Instances [<< /Asset 41 0 R >>] >>] >> >>",
         DestinationKind::LaunchEmbedded, 0, kUnset, "movie.swf", "<null>"},
    };
    // Each record is wrapped in a PdfLink on page 1 with an empty rect, so only the record decides
    // the answers.
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.annot);
        PageLink* l = Load(c.annot);
        ASSERT_NE(l, nullptr);
        PdfLink link(&engine, &l->dest, DoubleRect(), 1);
        PageDestination* dest = link.GetDestination();
        EXPECT_EQ(dest->GetKind(), c.kind);
        EXPECT_EQ(dest->GetTargetPage(), c.page);
        DoubleRect r = dest->GetTargetRect();
        // EXPECT_NEAR is used because the record stores coordinates as float, so the page flip is
        // not exact in double.
        EXPECT_NEAR(r.x, c.rect.x, 1e-4);
        EXPECT_NEAR(r.y, c.rect.y, 1e-4);
        EXPECT_NEAR(r.dx, c.rect.dx, 1e-4);
        EXPECT_NEAR(r.dy, c.rect.dy, 1e-4);
        EXPECT_EQ(U(dest->GetTargetValue()), c.value);
        EXPECT_EQ(U(dest->GetTargetName()), c.name);
    }
}

// Missing or malformed entries make no link, and nothing is raised.
TEST_F(LinkTest, NoLink) {
    const char* cases[] = {
        "<< /Subtype /Link >>",
        "<< /A << /S /JavaScript /JS (app.alert\\(1\\)) >> >>",
        "<< /A << /S /JavaScript /JS (getURL\\(\"https://open.example/) >> >>",
        "<< /A << /S /JavaScript >> >>",
        "<< /A << /S /Hide /T (x) >> >>",
        "<< /A << /S /Named /N (NextPage) >> >>",
        "<< /A [1 2] >>",
        "<< /A << >> >>",
        "<< /AA << /E << /S /URI /URI (x) >> >> >>",
        "<< /RichMediaContent << /Configurations [<< /Instances [<< >>] >>] >> >>",
        "<< /RichMediaContent 5 >>",
        "[1 2 3]",
        "42",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(Load(c), nullptr);
    }
    // A null action and a null record.
    LinkDest ld;
    LinkPageList pages{engine.pageObjs, engine.GetPageCount()};
    parse_link_action(ctx, engine.doc, nullptr, pages, &ld);
    EXPECT_EQ(ld.kind, LinkKind::None);
    EXPECT_EQ(load_link_annot(ctx, engine.doc, nullptr, fz_identity, pages), nullptr);
}

TEST_F(LinkTest, LaunchRecordsNewWindowAndEmbeddedStream) {
    // /EF holds both /DOS and /F. The /DOS stream, object 40 generation 0, is the one recorded.
    PageLink* l = Load("<< /A << /S /Launch /NewWindow true /F << /F (r.pdf) /EF << /DOS 40 0 R /F 42 0 R >> >> >> >>");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->dest.embeddedNum, 40);
    EXPECT_EQ(l->dest.embeddedGen, 0);
    // An embedded stream decides the kind before a web-address marker.
    l = Load("<< /A << /S /Launch /F << /FS /URL /F (r.pdf) /EF << /F 42 0 R >> >> >> >>");
    ASSERT_NE(l, nullptr);
    EXPECT_FALSE(l->dest.isUri);
    // A direct stream is no embedded file reference.
    l = Load("<< /A << /S /Launch /F << /FS /URL /F (u) /EF << /F 7 >> >> >> >>");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->dest.embeddedNum, 0);
    EXPECT_TRUE(l->dest.isUri);
    // The RichMedia asset 41 leads in the fixture to embedded stream 44, and such links are marked
    // to open in a new window.
    l = Load(
        "<< /Subtype /RichMedia /RichMediaContent << /Configurations [<< /Instances [<< /Asset 41 0 R >>] >>] >> >>");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->dest.newWindow, 1);
    EXPECT_EQ(l->dest.embeddedNum, 44);
}

// An embedded PDF opens through the file:num:gen notation, except in plug-in
// mode, and only when its name ends in .pdf in any case.
TEST_F(LinkTest, EmbeddedPdfValue) {
    // The value is the document path followed by the embedded object's number and generation, here
    // ":40:0".
    PageLink* l = Load("<< /A << /S /Launch /F << /F (report.PDF) /EF << /F 40 0 R >> >> >> >>");
    ASSERT_NE(l, nullptr);
    PdfLink link(&engine, &l->dest, DoubleRect(), 1);
    std::string path = (gFixtures / "links.pdf").string();
    EXPECT_EQ(U(link.GetValueText()), path + ":40:0");
    gRunsAsPlugin = true;
    EXPECT_EQ(U(link.GetValueText()), "report.PDF");
    gRunsAsPlugin = false;
    // Without an engine there is no path to open it through.
    PdfLink detached(nullptr, &l->dest, DoubleRect(), 1);
    EXPECT_EQ(U(detached.GetValueText()), "report.PDF");
}

// An image map gets the click position inside the link, from its top-left
// corner; a point outside gives 0,0.
TEST_F(LinkTest, ImageMapValue) {
    // With the link rect at (10, 20) of size 40 by 40, the point (13.6, 20.4) gives offsets 3.6
    // and 0.4, rounded to 4 and 0. The far corner (50, 60) still counts as inside, while (51, 20)
    // is outside and gives 0,0.
    PageLink* l = Load("<< /A << /S /URI /URI (https://m.example/) /IsMap true >> >>");
    ASSERT_NE(l, nullptr);
    struct {
        DoublePoint pt;
        const char* value;
    } cases[] = {
        {DoublePoint(10, 20), "https://m.example/?0,0"},
        {DoublePoint(13.6, 20.4), "https://m.example/?4,0"},
        {DoublePoint(50, 60), "https://m.example/?40,40"},
        {DoublePoint(51, 20), "https://m.example/?0,0"},
    };
    for (const auto& c : cases) {
        PdfLink link(&engine, &l->dest, DoubleRect(10, 20, 40, 40), 1, c.pt);
        EXPECT_EQ(U(link.GetValueText()), c.value);
    }
    // IsMap must be a boolean.
    l = Load("<< /A << /S /URI /URI (https://m.example/) /IsMap 1 >> >>");
    PdfLink link(&engine, &l->dest, DoubleRect(10, 20, 40, 40), 1, DoublePoint(10, 20));
    EXPECT_EQ(U(link.GetValueText()), "https://m.example/");
}

// Keeps the bytes it is handed and returns whatever answer is set, so a test can control the
// export result.
class CollectingSaver : public LinkSaverUI {
  public:
    bool SaveAttachment(const unsigned char* data, size_t len) override {
        bytes.assign((const char*)data, len);
        return answer;
    }
    std::string bytes;
    bool answer = true;
};

// Object 42 in the fixture is a stream whose content is "data". Object 3 is not a stream and 99999
// does not exist.
TEST_F(LinkTest, ExportEmbeddedFile) {
    PageLink* l = Load("<< /A << /S /Launch /F << /F (d.txt) /EF << /F 42 0 R >> >> >> >>");
    ASSERT_NE(l, nullptr);
    PdfLink link(&engine, &l->dest, DoubleRect(), 1);
    CollectingSaver saver;
    EXPECT_TRUE(link.ExportEmbeddedFile(saver));
    EXPECT_EQ(saver.bytes, "data");
    // The saver's answer is the answer.
    saver.answer = false;
    EXPECT_FALSE(link.ExportEmbeddedFile(saver));

    // References to no stream, or to no object at all, fail.
    for (const char* annot : {"<< /A << /S /Launch /F << /F (x) /EF << /F 3 0 R >> >> >> >>",
                              "<< /A << /S /Launch /F << /F (x) /EF << /F 99999 0 R >> >> >> >>"}) {
        SCOPED_TRACE(annot);
        PageLink* bad = Load(annot);
        ASSERT_NE(bad, nullptr);
        PdfLink badLink(&engine, &bad->dest, DoubleRect(), 1);
        CollectingSaver s;
        EXPECT_FALSE(badLink.ExportEmbeddedFile(s));
        EXPECT_TRUE(s.bytes.empty());
    }
    // Only launch links to embedded files export.
    PageLink* uri = Load("<< /A << /S /URI /URI (x) >> >>");
    PdfLink uriLink(&engine, &uri->dest, DoubleRect(), 1);
    EXPECT_FALSE(uriLink.ExportEmbeddedFile(saver));
}

// The page's links come in Annots order, skipping what makes no link, and
// are read once.
TEST_F(LinkTest, PageLinks) {
    // The second call must return the same pointer, so a page's links are read only once and then
    // kept. Page 2 has no links, and pages 0 and 5 give null.
    const PageLink* first = engine.GetPageLinks(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, engine.GetPageLinks(1));
    EXPECT_EQ(first->dest.kind, LinkKind::GoTo);
    EXPECT_EQ(first->rect.x0, 10);
    EXPECT_EQ(first->rect.y0, 72);
    EXPECT_EQ(engine.GetPageLinks(2), nullptr);
    EXPECT_EQ(engine.GetPageLinks(0), nullptr);
    EXPECT_EQ(engine.GetPageLinks(5), nullptr);
}

// Name trees: a Kids array leading back to the root, and a tree deeper
// than anything real, end the search without finding.
TEST_F(LinkTest, NameTreeLimits) {
    // A name missing from the fixture's tree gives null. links_deep.pdf then checks that a looping
    // or overly deep tree still yields a GoTo record with page -1.
    pdf_obj* name = Parse("(nowhere)");
    EXPECT_EQ(LookupNamedDest(ctx, engine.doc, name), nullptr);
    pdf_drop_obj(ctx, name);

    PdfEngineImpl deep;
    wchar_t* path = text::Utf8ToWide((gFixtures / "links_deep.pdf").string().c_str());
    ASSERT_TRUE(deep.Load(path));
    free(path);
    const PageLink* l = deep.GetPageLinks(1);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->dest.kind, LinkKind::GoTo);
    EXPECT_EQ(l->dest.page, -1);
}

// Built without an engine. ld.name borrows each string literal, and the qualified GetKind call
// uses the PageDestinationOfKind implementation directly.
TEST(LinkKindTable, NamedActionsAreCaseSensitive) {
    LinkDest ld;
    InitLinkDest(&ld);
    ld.kind = LinkKind::Named;
    const struct {
        const char* name;
        DestinationKind kind;
    } cases[] = {
        {"NextPage", DestinationKind::NextPage},       {"PrevPage", DestinationKind::PrevPage},
        {"FirstPage", DestinationKind::FirstPage},     {"LastPage", DestinationKind::LastPage},
        {"Find", DestinationKind::FindDialog},         {"FullScreen", DestinationKind::FullScreen},
        {"GoBack", DestinationKind::GoBack},           {"GoForward", DestinationKind::GoForward},
        {"GoToPage", DestinationKind::GoToPageDialog}, {"Print", DestinationKind::PrintDialog},
        {"SaveAs", DestinationKind::SaveAsDialog},     {"ZoomTo", DestinationKind::ZoomToDialog},
        {"nextpage", DestinationKind::None},           {"Quit", DestinationKind::None},
    };
    for (const auto& c : cases) {
        ld.name = (char*)c.name;
        PdfLink link(nullptr, &ld, DoubleRect());
        EXPECT_EQ(link.PageDestinationOfKind::GetKind(), c.kind) << c.name;
        EXPECT_EQ(link.GetTargetPage(), 0);
    }
}

}  // namespace
