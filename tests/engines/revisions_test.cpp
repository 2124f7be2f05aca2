// The comparison of a signed revision with a later one, on small files
// written by hand: what a later revision may add as a new signature (one
// new field with one widget of its own on its page), and the paths to an
// object that a change must respect (the page number a /Parent chain
// gives, an appearance the trailer names too). Each row is a later
// revision and the change it must read as, beside its legitimate twin. The
// pages are drawn as the viewer draws them, with the product's own drawer.

#include "engines/MuPdfUtil.h"
#include "engines/PdfPageRun.h"
#include "seal/pdf-fields.h"
#include "seal/pdf-revision-numtables.h"
#include "seal/pdf-revision-walk.h"
#include "seal/pdf-revisions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <array>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

const pdf_revision_drawer kViewerDrawing = {RunPdfPageContentsAlone, RunPdfAnnotationAlone, PrepareLocalXref};

struct Ctx {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ~Ctx() { fz_drop_context(ctx); }
};

const char* const kSig = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
                         "/ByteRange [0 0 0 0] /Contents <00> >>";

// The signed revision: one page with a blue square, Alice's signature field
// (object 7, its dictionary 8) and the text field Amount (9) whose
// appearance dictionary (10) names its stream (11).
std::map<int, std::string> Base() {
    return {
        {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 5 0 R "
            "/Annots [7 0 R 9 0 R] >>"},
        {4, "<< /Length 25 >>\nstream\n0 0 1 rg 10 10 50 50 re f\nendstream"},
        {5, "<< >>"},
        {6, "<< /Fields [7 0 R 9 0 R] /SigFlags 3 >>"},
        {7, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Alice) /V 8 0 R /P 3 0 R /Rect [0 0 0 0] /F 4 >>"},
        {8, kSig},
        {9, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (100) /P 3 0 R /Rect [100 100 180 120] "
            "/F 4 /AP 10 0 R >>"},
        {10, "<< /N 11 0 R >>"},
        {11, "<< /Type /XObject /Subtype /Form /BBox [0 0 80 20] /Length 23 >>\nstream\n1 0 0 rg 0 0 80 20 re "
             "f\nendstream"},
    };
}

// Appends a section defining objs, with the trailer's extra entries.
void Section(std::string* pdf, const std::map<int, std::string>& objs, long prev, int size,
             const std::string& extra) {
    std::map<int, size_t> at;
    for (const auto& [num, body] : objs) {
        at[num] = pdf->size();
        *pdf += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    }
    size_t xref = pdf->size();
    *pdf += "xref\n";
    if (prev < 0) {
        *pdf += "0 1\n0000000000 65535 f \n";
    }
    char line[64];
    for (const auto& [num, ofs] : at) {
        snprintf(line, sizeof(line), "%d 1\n%010zu 00000 n \n", num, ofs);
        *pdf += line;
    }
    *pdf += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R" +
            (prev >= 0 ? " /Prev " + std::to_string(prev) : std::string()) + " " + extra + " >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
}

long LastXref(const std::string& pdf) {
    size_t p = pdf.rfind("startxref\n");
    return atol(pdf.c_str() + p + 10);
}

struct Row {
    const char* name;
    std::map<int, std::string> update;  // objects the later revision (re)defines
    int expected;                       // pdf_revision_change
    const char* trailer = "";           // extra trailer entries of both revisions
    std::map<int, std::string> base = {};  // objects the signed revision defines otherwise than Base()
    const char* laterTrailer = "";         // extra trailer entries of the later revision
    std::set<std::string> filled = {};     // the fields whose values changed (checked when filling)
    int validationOnly = -1;               // what validation_only must be (-1: not checked)
    int bounded = -1;                      // what bounded must be (-1: not checked)
    // The later revision's cross-reference entry of object first points
    // at the signed revision's definition of object second (0: none).
    std::pair<int, int> misdirect = {0, 0};
};

// A new signature field (12, its dictionary 13) as a signer writes it: on
// the form's list and on page 1, a widget of its own.
std::map<int, std::string> Signed(std::map<int, std::string> more = {}) {
    std::map<int, std::string> u = {
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 5 0 R "
            "/Annots [7 0 R 9 0 R 12 0 R] >>"},
        {6, "<< /Fields [7 0 R 9 0 R 12 0 R] /SigFlags 3 >>"},
        {12, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Bob) /V 13 0 R /P 3 0 R /Rect [0 0 0 0] /F 4 >>"},
        {13, kSig},
    };
    for (auto& [k, v] : more) {
        u[k] = v;
    }
    return u;
}

const char* const kPageWithout12 =
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 5 0 R "
    "/Annots [7 0 R 9 0 R] >>";
const char* const kCover = "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length 25 >>\nstream\n0 0 0 rg 0 "
                           "0 100 100 re f\nendstream";

int Compare(Ctx& c, const Row& row) {
    std::map<int, std::string> base = Base();
    for (const auto& [num, body] : row.base) {
        base[num] = body;
    }
    std::string pdf = "%PDF-1.7\n";
    int size = 12;
    for (const auto& [num, body] : base) {
        size = std::max(size, num + 1);
    }
    Section(&pdf, base, -1, size, row.trailer);
    int64_t signedEnd = (int64_t)pdf.size();
    for (const auto& [num, body] : row.update) {
        size = std::max(size, num + 1);
    }
    Section(&pdf, row.update, LastXref(pdf), size, std::string(row.trailer) + " " + row.laterTrailer);
    if (row.misdirect.first) {
        size_t entry = pdf.find("\n" + std::to_string(row.misdirect.first) + " 1\n", (size_t)signedEnd);
        size_t def = pdf.find("\n" + std::to_string(row.misdirect.second) + " 0 obj");
        EXPECT_TRUE(entry != std::string::npos && def != std::string::npos) << row.name;
        if (entry != std::string::npos && def != std::string::npos) {
            char ofs[32];
            snprintf(ofs, sizeof(ofs), "%010zu", def + 1);
            pdf.replace(entry + std::to_string(row.misdirect.first).size() + 4, 10, ofs);
        }
    }

    fz_context* ctx = c.ctx;
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)pdf.data(), pdf.size());
    fz_stream* stm = fz_open_buffer(ctx, buf);
    pdf_document* doc = pdf_open_document_with_stream(ctx, stm);
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
    pdf_revision_reader* reader = pdf_new_revision_reader(ctx, doc);
    pdf_document* older = pdf_open_revision(ctx, reader, signedEnd);
    pdf_document* newer = pdf_open_revision(ctx, reader, (int64_t)pdf.size());
    pdf_revision_cache* cache = pdf_new_revision_cache(ctx);
    pdf_revision_cache_set_drawer(cache, &kViewerDrawing);
    pdf_revision_diff d;
    pdf_compare_revisions(ctx, cache, older, newer, nullptr, &d);
    pdf_drop_revision_cache(ctx, cache);
    pdf_drop_document(ctx, newer);
    pdf_drop_document(ctx, older);
    pdf_drop_revision_reader(ctx, reader);
    pdf_drop_document(ctx, doc);
    if (d.change != row.expected) {
        ADD_FAILURE() << row.name << ": read as " << d.change << " (" << d.what << "), expected " << row.expected;
    }
    if (row.expected == PDF_REVISION_FORM_FILLED && d.filled != row.filled) {
        std::string got;
        for (const std::string& n : d.filled) {
            got += " " + n;
        }
        ADD_FAILURE() << row.name << ": filled" << got;
    }
    if (row.bounded >= 0 && d.bounded != (row.bounded == 1)) {
        ADD_FAILURE() << row.name << ": bounded is " << d.bounded;
    }
    if (row.validationOnly >= 0 && d.validation_only != (row.validationOnly == 1)) {
        ADD_FAILURE() << row.name << ": validation_only is " << d.validation_only;
    }
    return d.change;
}

TEST(LaterRevisions, NewSignatureFieldsAndPathsToChangedObjects) {
    Ctx c;
    const std::vector<Row> rows = {
        {"a new signature field on its page", Signed(), PDF_REVISION_SIGNED},
        {"a new signature field with one new widget under /Kids",
         Signed({{12, "<< /FT /Sig /T (Bob) /V 13 0 R /Kids [14 0 R] >>"},
                 {14, "<< /Type /Annot /Subtype /Widget /Parent 12 0 R /P 3 0 R /Rect [0 0 0 0] /F 4 >>"},
                 {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 5 0 R "
                     "/Annots [7 0 R 9 0 R 14 0 R] >>"}}),
         PDF_REVISION_SIGNED},
        {"a new signature field that no page lists", Signed({{3, kPageWithout12}}), PDF_REVISION_CHANGED},
        {"a new signature field listed twice on its page",
         Signed({{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 5 0 R "
                     "/Annots [7 0 R 9 0 R 12 0 R 12 0 R] >>"}}),
         PDF_REVISION_CHANGED},
        {"a new signature field whose kid is an object of the signed revision",
         Signed({{12, "<< /FT /Sig /T (Bob) /Kids [11 0 R] >>"}, {3, kPageWithout12}}), PDF_REVISION_CHANGED},
        {"a new signature field with two widgets",
         Signed({{12, "<< /FT /Sig /T (Bob) /V 13 0 R /Kids [14 0 R 15 0 R] >>"},
                 {14, "<< /Type /Annot /Subtype /Widget /Parent 12 0 R /P 3 0 R /Rect [0 0 0 0] /F 4 >>"},
                 {15, "<< /Type /Annot /Subtype /Widget /Parent 12 0 R /P 3 0 R /Rect [0 0 0 0] /F 4 >>"},
                 {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 5 0 R "
                     "/Annots [7 0 R 9 0 R 14 0 R 15 0 R] >>"}}),
         PDF_REVISION_CHANGED},
        {"a new signature field naming Alice's signature",
         Signed({{12, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Copy) /V 8 0 R /P 3 0 R /Rect [0 0 0 0] "
                      "/F 4 >>"}}),
         PDF_REVISION_CHANGED},
        {"a new signature field with an action",
         Signed({{12, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Bob) /V 13 0 R /P 3 0 R /Rect [0 0 0 0] "
                      "/F 4 /AA << /PO << /S /JavaScript /JS (app.alert(1)) >> >> >>"}}),
         PDF_REVISION_CHANGED},
        {"an empty new signature field whose appearance fills no area",
         Signed({{12, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Later) /P 3 0 R /Rect [50 50 50 50] /F 4 "
                      "/AP << /N 14 0 R >> >>"},
                 {14, kCover}}),
         PDF_REVISION_SIGNED},
        {"an empty new signature field that covers the page",
         Signed({{12, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Later) /P 3 0 R /Rect [0 0 200 200] /F 4 "
                      "/AP << /N 14 0 R >> >>"},
                 {14, kCover}}),
         PDF_REVISION_CHANGED},
        {"a page whose /Parent leads away from the tree",
         {{3, "<< /Type /Page /Parent 1 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 5 0 R "
              "/Annots [7 0 R 9 0 R] >>"}},
         PDF_REVISION_CHANGED},
        {"a form fill that rewrites the appearance dictionary",
         {{9, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (900) /P 3 0 R /Rect [100 100 180 120] "
              "/F 4 /AP 10 0 R >>"},
          {10, "<< /N 12 0 R >>"},
          {12, "<< /Type /XObject /Subtype /Form /BBox [0 0 80 20] /Length 23 >>\nstream\n0 1 0 rg 0 0 80 20 re "
               "f\nendstream"}},
         PDF_REVISION_FORM_FILLED, "", {}, "", {"Amount"}},
        {"the same fill of an appearance dictionary the trailer names too",
         {{9, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (900) /P 3 0 R /Rect [100 100 180 120] "
              "/F 4 /AP 10 0 R >>"},
          {10, "<< /N 12 0 R >>"},
          {12, "<< /Type /XObject /Subtype /Form /BBox [0 0 80 20] /Length 23 >>\nstream\n0 1 0 rg 0 0 80 20 re "
               "f\nendstream"}},
         PDF_REVISION_CHANGED, "/Sneaky 10 0 R"},
        {"a new signature field named like the text field",
         Signed({{12, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Amount) /V 13 0 R /P 3 0 R /Rect [0 0 0 0] "
                      "/F 4 >>"}}),
         PDF_REVISION_CHANGED},
        {"a new signature field whose kid has its own /FT /Tx and /V",
         Signed({{12, "<< /FT /Sig /T (Bob) /V 13 0 R /Kids [14 0 R] >>"},
                 {14, "<< /Type /Annot /Subtype /Widget /Parent 12 0 R /FT /Tx /V (900) /P 3 0 R "
                      "/Rect [0 0 0 0] /F 4 >>"},
                 {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 5 0 R "
                     "/Annots [7 0 R 9 0 R 14 0 R] >>"}}),
         PDF_REVISION_CHANGED},
        {"a new signature field whose /V is no signature, covering the page",
         Signed({{12, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Seal3) /V 13 0 R /P 3 0 R "
                      "/Rect [0 0 200 200] /F 4 /AP << /N 14 0 R >> >>"},
                 {13, "<< /Type /Sig >>"},
                 {14, kCover}}),
         PDF_REVISION_CHANGED},
    };
    for (const Row& row : rows) {
        Compare(c, row);
    }
}

// What a user gets, at the seams between the rules: a fill is a field's
// own value as the viewer reads it, with that field's own widgets redrawn
// (a /V further up that the field shadows excuses nothing); every field of
// a name, and widgets the pages show that /Fields does not list, are
// fields a lock names; /I and /RV change with /V; validation data is
// /DSS and what only it reaches. Each beside its twin.
TEST(LaterRevisions, EachDifferenceDecidedOnce) {
    Ctx c;
    const std::string green = "<< /Type /XObject /Subtype /Form /BBox [0 0 80 20] /Length 23 >>\nstream\n0 1 0 rg "
                              "0 0 80 20 re f\nendstream";
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                             "/Resources 5 0 R /Annots [7 0 R 9 0 R 21 0 R] >>";
    auto amount = [](const char* more) {
        return std::string("<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /P 3 0 R /Rect [100 100 180 120] "
                           "/F 4 ") + more + " >>";
    };
    // Amount (own /V 100) under the plain name node Order (20).
    const std::map<int, std::string> order = {
        {6, "<< /Fields [7 0 R 20 0 R] /SigFlags 3 >>"},
        {20, "<< /T (Order) /Kids [9 0 R] >>"},
        {9, amount("/Parent 20 0 R /V (100) /AP 10 0 R")},
    };
    // A second top-level field named Amount (21).
    const std::map<int, std::string> twice = {
        {3, page},
        {6, "<< /Fields [7 0 R 9 0 R 21 0 R] /SigFlags 3 >>"},
        {21, amount("/V (100) /AP << /N 11 0 R >>")},
    };
    const std::map<int, std::string> unlisted = {{6, "<< /Fields [7 0 R] /SigFlags 3 >>"}};
    const std::map<int, std::string> list = {
        {9, "<< /Type /Annot /Subtype /Widget /FT /Ch /T (Amount) /Opt [(100) (900)] /V (100) /I [0] /P 3 0 R "
            "/Rect [100 100 180 120] /F 4 /AP 10 0 R >>"},
    };
    const std::string dssCatalog = "<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R /DSS 30 0 R >>";
    const std::string dss = "<< /Certs [31 0 R] >>";
    const std::string cert = "<< /Length 1 >>\nstream\n0\nendstream";
    const std::vector<Row> rows = {
        // MuPDF reads no field on a /Parent loop: a loop written later
        // hides a field and is a change; one the signed revision had
        // already stays, and a signature added beside it is signing.
        // An entry that leads to another object's definition makes MuPDF
        // rebuild the cross-reference from the body once anything reads
        // that object: what it shows is then no longer what the revision
        // names. Beside its twin with the entry right.
        {"a signature whose revision's entry of Amount points at the contents",
         Signed({{9, amount("/V (100) /AP 10 0 R")}}), PDF_REVISION_CHANGED, "", {}, "", {}, -1, -1, {9, 4}},
        {"the same signature with the entry right", Signed({{9, amount("/V (100) /AP 10 0 R")}}),
         PDF_REVISION_SIGNED},
        {"a /Parent loop written later", {{20, "<< /T (Order) /Parent 9 0 R /Kids [9 0 R] >>"}},
         PDF_REVISION_CHANGED, "", order},
        {"a signature beside a /Parent loop the signed revision had",
         Signed({{6, "<< /Fields [7 0 R 20 0 R 12 0 R] /SigFlags 3 >>"}}), PDF_REVISION_SIGNED, "",
         {{6, "<< /Fields [7 0 R 20 0 R] /SigFlags 3 >>"},
          {20, "<< /T (Order) /Parent 9 0 R /Kids [9 0 R] >>"},
          {9, amount("/Parent 20 0 R /V (100) /AP 10 0 R")}}},
        {"a widget redrawn under a /V its parent gained and it shadows",
         {{20, "<< /T (Order) /V (900) /Kids [9 0 R] >>"}, {10, "<< /N 12 0 R >>"}, {12, green}},
         PDF_REVISION_CHANGED, "", order},
        {"the same widget filled: its own /V", 
         {{9, amount("/Parent 20 0 R /V (900) /AP 10 0 R")}, {10, "<< /N 12 0 R >>"}, {12, green}},
         PDF_REVISION_FORM_FILLED, "", order, "", {"Order.Amount"}},
        {"the second of two fields named Amount filled",
         {{21, amount("/V (900) /AP << /N 12 0 R >>")}, {12, green}},
         PDF_REVISION_FORM_FILLED, "", twice, "", {"Amount"}},
        {"a widget the pages show but /Fields does not list, filled",
         {{9, amount("/V (900) /AP 10 0 R")}, {10, "<< /N 12 0 R >>"}, {12, green}},
         PDF_REVISION_FORM_FILLED, "", unlisted, "", {"Amount"}},
        {"a list box filled with /I in step",
         {{9, "<< /Type /Annot /Subtype /Widget /FT /Ch /T (Amount) /Opt [(100) (900)] /V (900) /I [1] /P 3 0 R "
              "/Rect [100 100 180 120] /F 4 /AP 10 0 R >>"}},
         PDF_REVISION_FORM_FILLED, "", list, "", {"Amount"}},
        {"a list box's /I changed alone",
         {{9, "<< /Type /Annot /Subtype /Widget /FT /Ch /T (Amount) /Opt [(100) (900)] /V (100) /I [1] /P 3 0 R "
              "/Rect [100 100 180 120] /F 4 /AP 10 0 R >>"}},
         PDF_REVISION_CHANGED, "", list},
        {"validation data only", {{1, dssCatalog}, {30, dss}, {31, cert}}, PDF_REVISION_SIGNED, "", {}, "", {}, 1},
        // A title is what the window shows: no revision may change it.
        {"validation data and a new document title",
         {{1, dssCatalog}, {30, dss}, {31, cert}, {32, "<< /Title (Alice pays 9000 EUR) >>"}},
         PDF_REVISION_CHANGED, "", {}, "/Info 32 0 R", {}, 0},
        {"validation data and a page tree kid beyond its /Count",
         {{1, dssCatalog}, {30, dss}, {31, cert},
          {2, "<< /Type /Pages /Kids [3 0 R 33 0 R] /Count 1 >>"},
          {33, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"}},
         PDF_REVISION_SIGNED, "", {}, "", {}, 0},
        {"validation data that also names the document information",
         {{1, dssCatalog}, {30, "<< /Certs [31 0 R] /Extra 32 0 R >>"}, {31, cert},
          {32, "<< /Title (Alice pays 9000 EUR) >>"}},
         PDF_REVISION_CHANGED, "", {}, "/Info 32 0 R", {}, 0},
        {"validation data and new dates in the document information",
         {{1, dssCatalog}, {30, dss}, {31, cert}, {32, "<< /ModDate (D:20261217101500Z) /Producer (x) >>"}},
         PDF_REVISION_SIGNED, "", {}, "/Info 32 0 R", {}, 0},
    };
    for (const Row& row : rows) {
        Compare(c, row);
    }
}

// A bound met decides nothing: a page tree whose shared kids reach page 1
// more often than pages are looked up is unreadable on both sides, and the
// finding says it rests on the bound; the same tree reaching it 2^20 times
// is read, and a signature alone changes nothing.
TEST(LaterRevisions, ABoundMetSaysSo) {
    Ctx c;
    auto tree = [](int64_t rootCount, const char* rootKids) {
        std::map<int, std::string> t = {{2, std::string("<< /Type /Pages /Kids [") + rootKids + "] /Count " +
                                                std::to_string(rootCount) + " >>"}};
        for (int i = 40; i < 60; i++) {
            std::string next = i == 59 ? "3 0 R" : std::to_string(i + 1) + " 0 R";
            t[i] = "<< /Type /Pages /Kids [" + next + " " + next + "] /Count " + std::to_string(1 << (60 - i)) + " >>";
        }
        return t;
    };
    const std::vector<Row> rows = {
        {"a signature on a page reached 2^20 + 1 times", Signed(), PDF_REVISION_CHANGED, "",
         tree((1 << 20) + 1, "3 0 R 40 0 R"), "", {}, -1, 1},
        {"a signature on a page reached 2^20 times", Signed(), PDF_REVISION_SIGNED, "",
         tree(1 << 20, "41 0 R 41 0 R"), "", {}, -1, 0},
    };
    for (const Row& row : rows) {
        Compare(c, row);
    }
    // A field of the form with more widgets than are listed for one field
    // (4,096): the field model is cut, and says so; one widget fewer is
    // read whole.
    for (int widgets : {4096, 4097}) {
        std::map<int, std::string> base = {{6, "<< /Fields [7 0 R 9 0 R 20 0 R] /SigFlags 3 >>"}};
        std::string kids;
        for (int i = 0; i < widgets; i++) {
            base[100 + i] = "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /Rect [0 0 0 0] >>";
            kids += std::to_string(100 + i) + " 0 R ";
        }
        base[20] = "<< /FT /Tx /T (Many) /V (x) /Kids [" + kids + "] >>";
        Row row{"a field with many widgets",
                Signed({{6, "<< /Fields [7 0 R 9 0 R 12 0 R 20 0 R] /SigFlags 3 >>"}}),
                PDF_REVISION_SIGNED, "", base, "", {}, -1, widgets > 4096 ? 1 : 0};
        SCOPED_TRACE(widgets);
        Compare(c, row);
    }
}

// The rules table row by row: each allowed change claims its own kind of
// difference at its level, and beside it a twin where the row's condition
// fails (or no row claims the difference) reads as a change.
TEST(LaterRevisions, EachRowOfTheRulesTable) {
    Ctx c;
    auto page = [](const char* annots) {
        return std::string(
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 5 0 R "
                   "/Annots [") +
               annots + "] >>";
    };
    auto note = [](const char* text) {
        return std::string("<< /Type /Annot /Subtype /Square /Rect [10 150 30 170] /C [1 0 0] /F 4 /Contents (") +
               text + ") >>";
    };
    // Alice's revision with an empty signature field (20) left for Bob,
    // hidden until signed.
    const std::map<int, std::string> empty = {
        {3, page("7 0 R 9 0 R 20 0 R")},
        {6, "<< /Fields [7 0 R 9 0 R 20 0 R] /SigFlags 3 >>"},
        {20, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Bob) /P 3 0 R /Rect [0 0 0 0] /F 2 >>"},
    };
    const std::map<int, std::string> noted = {{3, page("7 0 R 9 0 R 21 0 R")}, {21, note("one")}};
    const std::string metadata = "<< /Type /Metadata /Subtype /XML /Length 5 >>\nstream\n<x/>\nendstream";
    const std::vector<Row> rows = {
        // A new signature field that verifies, with what its revision
        // may update.
        {"the form's signature flags", {{6, "<< /Fields [7 0 R 9 0 R] /SigFlags 1 >>"}}, PDF_REVISION_SIGNED},
        {"another entry of the form", {{6, "<< /Fields [7 0 R 9 0 R] /SigFlags 3 /Q 1 >>"}}, PDF_REVISION_CHANGED},
        {"XMP metadata, with a signature",
         Signed({{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R /Metadata 30 0 R >>"}, {30, metadata}}),
         PDF_REVISION_SIGNED,
         "",
         {},
         "",
         {},
         0},
        {"another entry of the catalog, with a signature",
         Signed({{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R /PageLayout /TwoColumnLeft >>"}}),
         PDF_REVISION_CHANGED},
        {"an empty signature field signed, made to show",
         {{20, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Bob) /V 13 0 R /P 3 0 R /Rect [0 0 0 0] /F 4 >>"},
          {13, kSig}},
         PDF_REVISION_SIGNED,
         "",
         empty},
        {"an empty signature field made to show, unsigned",
         {{20, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Bob) /P 3 0 R /Rect [0 0 0 0] /F 4 >>"}},
         PDF_REVISION_CHANGED,
         "",
         empty},
        {"Alice's signed field made to show otherwise",
         {{7, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Alice) /V 8 0 R /P 3 0 R /Rect [0 0 0 0] /F 6 >>"}},
         PDF_REVISION_CHANGED},
        // A field may hold its one widget under /Kids without the widget
        // naming it as /Parent (other readers accept it, and the
        // signatures listed find it): still the new signature's own.
        {"a new signature field whose only kid names no parent",
         Signed({{12, "<< /FT /Sig /T (Bob) /V 13 0 R /Kids [14 0 R] >>"},
                 {14, "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 0 0 0] /F 4 >>"},
                 {3, page("7 0 R 9 0 R 14 0 R")}}),
         PDF_REVISION_SIGNED},
        // A fill: the value, and only with it.
        {"a text field's value with its appearance",
         {{9,
           "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (900) /P 3 0 R /Rect [100 100 180 120] "
           "/F 4 /AP 10 0 R >>"},
          {10, "<< /N 12 0 R >>"},
          {12,
           "<< /Type /XObject /Subtype /Form /BBox [0 0 80 20] /Length 23 >>\nstream\n0 1 0 rg 0 0 80 20 re "
           "f\nendstream"}},
         PDF_REVISION_FORM_FILLED,
         "",
         {},
         "",
         {"Amount"}},
        {"a text field's appearance while its value stayed",
         {{10, "<< /N 12 0 R >>"},
          {12,
           "<< /Type /XObject /Subtype /Form /BBox [0 0 80 20] /Length 23 >>\nstream\n0 1 0 rg 0 0 80 20 re "
           "f\nendstream"}},
         PDF_REVISION_CHANGED},
        {"a text field's flags",
         {{9,
           "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (100) /Ff 1 /P 3 0 R "
           "/Rect [100 100 180 120] /F 4 /AP 10 0 R >>"}},
         PDF_REVISION_CHANGED},
        // An annotation other than a widget (level 3).
        {"a square added", {{3, page("7 0 R 9 0 R 21 0 R")}, {21, note("one")}}, PDF_REVISION_ANNOTATED},
        {"a square removed", {{3, page("7 0 R 9 0 R")}}, PDF_REVISION_ANNOTATED, "", noted},
        {"a square changed", {{21, note("two")}}, PDF_REVISION_ANNOTATED, "", noted},
        {"a widget removed", {{3, page("7 0 R")}}, PDF_REVISION_CHANGED},
        // Written into /Annots itself, a widget is still the form's and a
        // square still a comment.
        {"a widget written into /Annots removed",
         {{3, page("7 0 R 9 0 R")}},
         PDF_REVISION_CHANGED,
         "",
         {{3, page("7 0 R 9 0 R << /Type /Annot /Subtype /Widget /FT /Tx /T (Note) /V (x) /Rect [10 150 30 170] "
                   "/F 4 >>")}}},
        {"a square written into /Annots removed",
         {{3, page("7 0 R 9 0 R")}},
         PDF_REVISION_ANNOTATED,
         "",
         {{3, page(("7 0 R 9 0 R " + note("one")).c_str())}}},
        {"a widget added that no field holds",
         {{3, page("7 0 R 9 0 R 21 0 R")},
          {21, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (More) /V (9000) /P 3 0 R /Rect [0 0 10 10] /F 4 >>"}},
         PDF_REVISION_CHANGED},
    };
    for (const Row& row : rows) {
        Compare(c, row);
    }
}

// What no later revision wrote is the same without being compared, at any
// size: page 2's direct /Contents array lists page 1's content stream
// 2^20 - 1 or 2^20 + 1 times, then a stream of its own (51); Bob signs on
// page 1. Beside them, the same long page whose own last stream Bob's
// revision rewrites: compared, and a change, found without a bound.
TEST(LaterRevisions, AnUntouchedPageIsTheSameAtAnySize) {
    Ctx c;
    auto longPage = [](int64_t times) {
        std::string contents;
        contents.reserve((size_t)times * 6 + 16);
        for (int64_t i = 0; i < times; i++) {
            contents += "4 0 R ";
        }
        return std::map<int, std::string>{
            {2, "<< /Type /Pages /Kids [3 0 R 50 0 R] /Count 2 >>"},
            {50, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 5 0 R /Contents [" + contents +
                     "51 0 R] >>"},
            {51, "<< /Length 25 >>\nstream\n0 1 0 rg 60 60 50 50 re f\nendstream"}};
    };
    const std::map<int, std::string> shorter = longPage((1 << 20) - 2), longer = longPage(1 << 20);
    const std::vector<Row> rows = {
        {"a signature beside an untouched page of 2^20 - 1 content streams", Signed(), PDF_REVISION_SIGNED, "",
         shorter, "", {}, -1, 0},
        {"a signature beside an untouched page of 2^20 + 1 content streams", Signed(), PDF_REVISION_SIGNED, "",
         longer, "", {}, -1, 0},
        {"a signature that also rewrites the last stream of that page",
         Signed({{51, "<< /Length 25 >>\nstream\n1 0 0 rg 60 60 50 50 re f\nendstream"}}), PDF_REVISION_CHANGED,
         "", longer, "", {}, -1, 0},
    };
    for (const Row& row : rows) {
        Compare(c, row);
    }
}

// A chain of three revisions compared as the verifier compares them, with
// one cache and the whole file standing in for a revision's objects where
// it holds the same ones (form fields, what pages inherit and the numbers
// their /Parent chains give them are then read once for all the
// revisions), must read each later revision as comparing the pair alone
// does, newest pair first or oldest first. Two pages, the second under an
// inner node; Bob signs, then the third revision varies.
TEST(LaterRevisions, ReadingsSharedByTheRevisionsDecideAsEachPairAlone) {
    Ctx c;
    fz_context* ctx = c.ctx;
    std::map<int, std::string> base = Base();
    base[2] = "<< /Type /Pages /Kids [3 0 R 20 0 R] /Count 2 >>";
    base[20] = "<< /Type /Pages /Parent 2 0 R /Kids [21 0 R] /Count 1 >>";
    base[21] = "<< /Type /Page /Parent 20 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 5 0 R >>";
    const std::string amount =
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /P 3 0 R "
        "/Rect [100 100 180 120] /F 4 /AP 10 0 R ";
    struct Third {
        const char* name;
        int expected;  // what the third revision reads as
        std::map<int, std::string> update;
    };
    const std::vector<Third> thirds = {
        {"Carol signs",
         PDF_REVISION_SIGNED,
         {{3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 5 0 R "
           "/Annots [7 0 R 9 0 R 12 0 R 14 0 R] >>"},
          {6, "<< /Fields [7 0 R 9 0 R 12 0 R 14 0 R] /SigFlags 3 >>"},
          {14,
           "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Carol) /V 15 0 R /P 3 0 R "
           "/Rect [0 0 0 0] /F 4 >>"},
          {15, kSig}}},
        {"Amount filled", PDF_REVISION_FORM_FILLED, {{9, amount + "/V (200) >>"}}},
        {"Amount's appearance", PDF_REVISION_CHANGED, {{9, amount + "/V (100) /DA (/Helv 12 Tf 0 g) >>"}}},
        {"the inner node turns page 2",
         PDF_REVISION_CHANGED,
         {{20, "<< /Type /Pages /Parent 2 0 R /Kids [21 0 R] /Count 1 /Rotate 90 >>"}}},
        {"the root crops both pages",
         PDF_REVISION_CHANGED,
         {{2, "<< /Type /Pages /Kids [3 0 R 20 0 R] /Count 2 /CropBox [0 0 90 90] >>"}}},
        {"page 2 names the root its parent",
         PDF_REVISION_CHANGED,
         {{21, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 5 0 R >>"}}},
    };
    auto same = [](const pdf_revision_diff& a, const pdf_revision_diff& b) {
        return a.change == b.change && strcmp(a.what, b.what) == 0 && a.filled == b.filled &&
               a.signatures == b.signatures && a.bounded == b.bounded;
    };
    for (const auto& [name, expected, third] : thirds) {
        std::string pdf = "%PDF-1.7\n";
        Section(&pdf, base, -1, 22, "");
        int64_t ends[3];
        ends[0] = (int64_t)pdf.size();
        Section(&pdf, Signed(), LastXref(pdf), 22, "");
        ends[1] = (int64_t)pdf.size();
        Section(&pdf, third, LastXref(pdf), 22, "");
        ends[2] = (int64_t)pdf.size();
        fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)pdf.data(), pdf.size());
        fz_stream* stm = fz_open_buffer(ctx, buf);
        pdf_document* doc = pdf_open_document_with_stream(ctx, stm);
        fz_drop_stream(ctx, stm);
        fz_drop_buffer(ctx, buf);
        pdf_revision_reader* reader = pdf_new_revision_reader(ctx, doc);
        // Each pair alone: revisions of their own, no cache shared, no file.
        pdf_revision_diff alone[2];
        for (int k = 0; k < 2; k++) {
            pdf_document* older = pdf_open_revision(ctx, reader, ends[k]);
            pdf_document* newer = pdf_open_revision(ctx, reader, ends[k + 1]);
            pdf_revision_cache* cache = pdf_new_revision_cache(ctx);
            pdf_revision_cache_set_drawer(cache, &kViewerDrawing);
            pdf_compare_revisions(ctx, cache, older, newer, nullptr, &alone[k]);
            pdf_drop_revision_cache(ctx, cache);
            pdf_drop_document(ctx, newer);
            pdf_drop_document(ctx, older);
        }
        EXPECT_EQ(alone[0].change, PDF_REVISION_SIGNED) << name << ": " << alone[0].what;
        EXPECT_EQ(alone[1].change, expected) << name << ": " << alone[1].what;
        for (bool newestFirst : {true, false}) {
            pdf_document* revs[3];
            for (int k = 0; k < 3; k++) {
                revs[k] = pdf_open_revision(ctx, reader, ends[k]);
            }
            pdf_revision_cache* cache = pdf_new_revision_cache(ctx);
            pdf_revision_cache_set_drawer(cache, &kViewerDrawing);
            pdf_revision_diff shared[2];
            for (int i = 0; i < 2; i++) {
                int k = newestFirst ? 1 - i : i;
                pdf_compare_revisions(ctx, cache, revs[k], revs[k + 1], doc, &shared[k]);
                if (newestFirst && k == 1) {
                    // As the verifier lets go of the revisions after the
                    // one it turns to.
                    pdf_revision_cache_forget(ctx, cache, revs[2]);
                    pdf_drop_document(ctx, revs[2]);
                    revs[2] = nullptr;
                }
            }
            for (int k = 0; k < 2; k++) {
                EXPECT_TRUE(same(shared[k], alone[k]))
                    << name << (newestFirst ? ", newest first" : ", oldest first") << ", revision " << k + 2
                    << ": shared " << shared[k].change << " (" << shared[k].what << "), alone " << alone[k].change
                    << " (" << alone[k].what << ")";
            }
            pdf_drop_revision_cache(ctx, cache);
            for (pdf_document* r : revs) {
                pdf_drop_document(ctx, r);
            }
        }
        pdf_drop_revision_reader(ctx, reader);
        pdf_drop_document(ctx, doc);
    }
}

// What a comparison notes per object number, against plain maps: numbers
// in the array, beyond it and negative ones (a file may name any), a value
// set back to none, and referrers in order, one naming an object twice in
// a row listed once.
TEST(LaterRevisions, NotesByObjectNumberReadAsMaps) {
    using pdf_revision_compare::NumSet;
    using pdf_revision_compare::NumValues;
    using pdf_revision_compare::Parents;
    const std::vector<int> nums = {0, 1, 7, 4095, (1 << 22) - 1, 1 << 22, INT32_MAX, -1, INT32_MIN + 1};
    NumValues values;
    NumSet set;
    Parents parents;
    values.Bound(5000);
    set.Bound(1 << 22);
    parents.Bound(INT32_MAX);
    std::map<int, uint8_t> valuesRef;
    std::vector<int> setRef;
    std::map<int, std::vector<int>> parentsRef;
    std::mt19937 random(7);
    for (int round = 0; round < 2000; round++) {
        int num = nums[random() % nums.size()];
        int parent = nums[random() % nums.size()];
        uint8_t v = (uint8_t)(random() % 3);
        values.Set(num, v);
        valuesRef[num] = v;
        bool added = set.insert(num).second;
        EXPECT_EQ(added, std::find(setRef.begin(), setRef.end(), num) == setRef.end()) << num;
        if (added) {
            setRef.push_back(num);
        }
        parents.Add(num, parent);
        std::vector<int>& by = parentsRef[num];
        if (by.empty() || by.back() != parent) {
            by.push_back(parent);
        }
    }
    for (int num : nums) {
        EXPECT_EQ(values.Get(num), valuesRef.count(num) ? valuesRef[num] : 0) << num;
        EXPECT_EQ(set.count(num), (size_t)(std::find(setRef.begin(), setRef.end(), num) != setRef.end())) << num;
        std::vector<int> got;
        EXPECT_FALSE(parents.Any(num, [&](int p) {
            got.push_back(p);
            return false;
        }));
        EXPECT_EQ(got, parentsRef[num]) << num;
        if (!got.empty()) {
            // Stops at the first that answers.
            int calls = 0;
            EXPECT_TRUE(parents.Any(num, [&](int) { return ++calls == 1; }));
            EXPECT_EQ(calls, 1);
        }
    }
    EXPECT_EQ(std::vector<int>(set.begin(), set.end()), setRef);
    EXPECT_EQ(values.Get(12345), 0);
    EXPECT_FALSE(parents.Any(12345, [](int) { return true; }));
}

// An object stream holding objs (uncompressed), as the body of its object.
std::string ObjectStream(const std::map<int, std::string>& objs) {
    std::string head, body;
    for (const auto& [num, text] : objs) {
        head += std::to_string(num) + " " + std::to_string(body.size()) + " ";
        body += text + "\n";
    }
    return "<< /Type /ObjStm /N " + std::to_string(objs.size()) + " /First " + std::to_string(head.size()) +
           " /Length " + std::to_string(head.size() + body.size()) + " >>\nstream\n" + head + body + "\nendstream";
}

// A first section of objs and, in object stream `stm`, of inStream, listed
// by a cross-reference stream (object stm + 1).
std::string StreamSection(const std::map<int, std::string>& objs, const std::map<int, std::string>& inStream,
                          int stm) {
    std::string pdf = "%PDF-1.7\n";
    std::map<int, std::string> all = objs;
    all[stm] = ObjectStream(inStream);
    std::map<int, size_t> at;
    for (const auto& [num, body] : all) {
        at[num] = pdf.size();
        pdf += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    }
    int size = stm + 2;
    at[stm + 1] = pdf.size();
    std::string data;
    auto entry = [&](int type, uint32_t field2, uint16_t field3) {
        data += (char)type;
        for (int shift = 24; shift >= 0; shift -= 8) {
            data += (char)((field2 >> shift) & 0xff);
        }
        data += (char)(field3 >> 8);
        data += (char)(field3 & 0xff);
    };
    for (int num = 0; num < size; num++) {
        auto plain = at.find(num);
        auto packed = inStream.find(num);
        if (plain != at.end()) {
            entry(1, (uint32_t)plain->second, 0);
        } else if (packed != inStream.end()) {
            entry(2, (uint32_t)stm, (uint16_t)std::distance(inStream.begin(), packed));
        } else {
            entry(0, 0, 65535);
        }
    }
    pdf += std::to_string(stm + 1) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) +
           " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(at[stm + 1]) + "\n%%EOF\n";
    return pdf;
}

// A page that inherits its box and turn from a node held in an object
// stream: the revisions that read the node as the file's last revision
// does draw the page as they would from their own parse, while the
// stream is not parsed again for them; a later revision that writes the
// node, or the stream, anew turns the page.
TEST(LaterRevisions, NodesInAnObjectStreamReadAsParsed) {
    Ctx c;
    fz_context* ctx = c.ctx;
    const std::map<int, std::string> plain = {
        {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources 5 0 R /Annots [7 0 R] >>"},
        {4, "<< /Length 25 >>\nstream\n0 0 1 rg 10 10 50 50 re f\nendstream"},
        {5, "<< >>"},
        {6, "<< /Fields [7 0 R] /SigFlags 3 >>"},
        {7, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Alice) /V 8 0 R /P 3 0 R /Rect [0 0 0 0] /F 4 >>"},
        {8, kSig},
    };
    const char* const kNode = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 100] /Rotate 90 >>";
    const char* const kTurned = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 100] /Rotate 0 >>";
    const std::string unused = "<< /Unused true >>";
    const std::map<int, std::string> bob = {
        {3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources 5 0 R /Annots [7 0 R 12 0 R] >>"},
        {6, "<< /Fields [7 0 R 12 0 R] /SigFlags 3 >>"},
        {12, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Bob) /V 13 0 R /P 3 0 R /Rect [0 0 0 0] /F 4 >>"},
        {13, kSig},
    };
    auto with = [&](std::map<int, std::string> more) {
        std::map<int, std::string> u = bob;
        u.insert(more.begin(), more.end());
        return u;
    };
    struct Later {
        const char* name;
        int expected;
        std::map<int, std::string> update;
        bool shared;  // the node is read as the last revision reads it
    };
    const std::vector<Later> rows = {
        {"Bob signs", PDF_REVISION_SIGNED, bob, true},
        {"Bob signs; the node turns the page", PDF_REVISION_CHANGED, with({{2, kTurned}}), false},
        {"Bob signs; the stream written anew turns the page",
         PDF_REVISION_CHANGED,
         with({{20, ObjectStream({{2, kTurned}, {19, unused}})}}),
         false},
    };
    auto same = [](const pdf_revision_diff& a, const pdf_revision_diff& b) {
        return a.change == b.change && strcmp(a.what, b.what) == 0 && a.bounded == b.bounded;
    };
    for (const Later& row : rows) {
        std::string pdf = StreamSection(plain, {{2, kNode}, {19, unused}}, 20);
        int64_t signedEnd = (int64_t)pdf.size();
        Section(&pdf, row.update, LastXref(pdf), 22, "");
        fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)pdf.data(), pdf.size());
        fz_stream* stm = fz_open_buffer(ctx, buf);
        pdf_document* doc = pdf_open_document_with_stream(ctx, stm);
        fz_drop_stream(ctx, stm);
        fz_drop_buffer(ctx, buf);
        pdf_revision_reader* reader = pdf_new_revision_reader(ctx, doc);
        pdf_revision_diff d[2];  // alone, then with the file's last revision
        for (int k = 0; k < 2; k++) {
            pdf_document* older = pdf_open_revision(ctx, reader, signedEnd);
            pdf_document* newer = pdf_open_revision(ctx, reader, (int64_t)pdf.size());
            pdf_revision_cache* cache = pdf_new_revision_cache(ctx);
            pdf_revision_cache_set_drawer(cache, &kViewerDrawing);
            pdf_compare_revisions(ctx, cache, older, newer, k ? doc : nullptr, &d[k]);
            EXPECT_EQ(d[k].change, row.expected) << row.name << (k ? ", shared" : ", alone") << ": " << d[k].what;
            if (k && row.shared) {
                // The node as the revision holds it is the one its own
                // parse makes; the rest of the stream was not parsed.
                pdf_document* fresh = pdf_open_revision(ctx, reader, signedEnd);
                for (pdf_document* rev : {older, newer}) {
                    EXPECT_TRUE(pdf_revision_compare::IsParsed(ctx, rev, 2)) << row.name;
                    EXPECT_FALSE(pdf_revision_compare::IsParsed(ctx, rev, 19)) << row.name;
                    pdf_obj* node = pdf_revision_compare::ResolveNumber(ctx, rev, 2, false);
                    pdf_obj* parsed = pdf_revision_compare::ResolveNumber(ctx, fresh, 2, false);
                    EXPECT_TRUE(node && parsed && pdf_objcmp(ctx, node, parsed) == 0) << row.name;
                    EXPECT_EQ(pdf_obj_parent_num(ctx, node), 2) << row.name;
                    // Its references are the revision's own.
                    pdf_obj* kid = pdf_array_get(ctx, pdf_dict_get(ctx, node, PDF_NAME(Kids)), 0);
                    EXPECT_EQ(pdf_get_indirect_document(ctx, kid), rev) << row.name;
                }
                pdf_drop_document(ctx, fresh);
            }
            pdf_drop_revision_cache(ctx, cache);
            pdf_drop_document(ctx, newer);
            pdf_drop_document(ctx, older);
        }
        EXPECT_TRUE(same(d[0], d[1])) << row.name << ": alone " << d[0].what << ", shared " << d[1].what;
        pdf_drop_revision_reader(ctx, reader);
        pdf_drop_document(ctx, doc);
    }
}

// The fields as the engine reads them: a terminal field's name through its
// parents, the value it inherits, a kid with a value of its own is a field,
// a kid with none is a widget, and a name two fields carry.
TEST(FieldModel, TerminalFieldsInheritedValuesAndDuplicates) {
    Ctx c;
    fz_context* ctx = c.ctx;
    std::string pdf = "%PDF-1.7\n";
    Section(&pdf,
            {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 7 0 R 8 0 R] >> >>"},
             {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
             {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
             {4, "<< /FT /Tx /T (Order) /V (100) /Ff 4096 /Kids [5 0 R 6 0 R] >>"},
             {5, "<< /Type /Annot /Subtype /Widget /T (Amount) /Parent 4 0 R /Kids [9 0 R] >>"},
             {6, "<< /Type /Annot /Subtype /Widget /Parent 4 0 R /V (9000) >>"},
             {7, "<< /FT /Sig /T (Seal) /V << /Type /Sig >> >>"},
             {8, "<< /FT /Sig /T (Seal) /V 10 0 R >>"},
             {9, "<< /Type /Annot /Subtype /Widget /Parent 5 0 R >>"},
             {10, "<< /ByteRange [0 1 2 3] /Contents <00> >>"}},
            -1, 11, "");
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)pdf.data(), pdf.size());
    fz_stream* stm = fz_open_buffer(ctx, buf);
    pdf_document* doc = pdf_open_document_with_stream(ctx, stm);
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
    pdf_field_model m;
    pdf_load_field_model(ctx, doc, {}, &m);
    ASSERT_EQ(m.fields.size(), 4u);
    EXPECT_FALSE(m.truncated);
    // Order's kids are both fields: Amount by its name, the other by its
    // own value (no name of its own: it reads as "Order").
    EXPECT_EQ(m.fields[0].name, "Order.Amount");
    EXPECT_EQ(m.fields[0].type, PDF_WIDGET_TYPE_TEXT);
    EXPECT_EQ(m.fields[0].ft, "Tx");
    EXPECT_EQ(m.fields[0].flags, 4096);
    EXPECT_EQ(m.fields[0].value, "100");
    EXPECT_EQ(m.fields[0].holder, 4);
    EXPECT_STREQ(pdf_to_text_string(ctx, m.fields[0].v), "100");
    EXPECT_EQ(m.fields[0].widgets, std::vector<int>{9});
    EXPECT_EQ(m.fields[1].name, "Order");
    EXPECT_EQ(m.fields[1].holder, 6);
    EXPECT_EQ(m.fields[1].value, "9000");
    EXPECT_TRUE(m.fields[2].IsSignature());
    EXPECT_FALSE(pdf_is_signature_value(ctx, pdf_resolve_indirect(ctx, m.fields[2].v)));
    EXPECT_TRUE(pdf_is_signature_value(ctx, pdf_resolve_indirect(ctx, m.fields[3].v)));
    EXPECT_EQ(m.duplicates, (std::map<std::string, int>{{"Seal", 2}}));
    pdf_drop_document(ctx, doc);

    // The widgets the pages list come first, each read as the viewer reads
    // it: one outside /Fields is a field by the name MuPDF gives it; a
    // /Parent loop or a chain deeper than MuPDF follows leaves that field
    // out and the model incomplete, and ends.
    // (3: 2,000 parents without a name or entry of their own, which
    // MuPDF's own naming would recurse through to the end, however long.)
    for (int chain : {0, 1, 2, 3}) {
        std::string w = "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /Parent 13 0 R >>";
        std::map<int, std::string> objs = {
            {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R 11 0 R 12 0 R] >>"},
            {4, "<< /FT /Tx /T (Amount) /V (100) /Kids [5 0 R] >>"},
            {5, "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /Parent 4 0 R >>"},
            {11, "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /T (Amount) /FT /Tx /V (9000) >>"},
            {12, chain ? w : "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /T (Note) /FT /Tx >>"}};
        int next = 13;
        if (chain == 1) {  // 13 -> 14 -> 13
            objs[13] = "<< /T (a) /Parent 14 0 R /Kids [12 0 R] >>";
            objs[14] = "<< /T (b) /Parent 13 0 R >>";
            next = 15;
        } else if (chain == 2) {  // 13 -> 14 -> ... 2,012 levels
            for (int i = 0; i < 2000; i++) {
                objs[13 + i] = "<< /T (p) /Parent " + std::to_string(14 + i) + " 0 R >>";
            }
            objs[2013] = "<< /FT /Tx /T (top) >>";
            next = 2014;
        } else if (chain == 3) {
            objs[12] = "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /FT /Tx /Ff 0 /V (x) /DA (/Helv 0 Tf) /Opt [] /MaxLen 9 /Parent 13 0 R >>";
            for (int i = 0; i < 2000; i++) {
                objs[13 + i] = "<< /Parent " + std::to_string(14 + i) + " 0 R >>";
            }
            objs[2013] = "<< /T (top) >>";
            next = 2014;
        }
        std::string doc2 = "%PDF-1.7\n";
        Section(&doc2, objs, -1, next, "");
        fz_buffer* b2 = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)doc2.data(), doc2.size());
        fz_stream* s2 = fz_open_buffer(ctx, b2);
        pdf_document* d2 = pdf_open_document_with_stream(ctx, s2);
        fz_drop_stream(ctx, s2);
        fz_drop_buffer(ctx, b2);
        pdf_field_model m2;
        pdf_load_field_model(ctx, d2, {5, 11, 12}, &m2);
        SCOPED_TRACE(chain);
        ASSERT_GE(m2.fields.size(), 2u);
        EXPECT_EQ(m2.fields[0].name, "Amount");
        EXPECT_EQ(m2.fields[0].value, "100");
        EXPECT_EQ(m2.fields[0].widgets, std::vector<int>{5});
        EXPECT_EQ(m2.fields[1].name, "Amount");
        EXPECT_EQ(m2.fields[1].value, "9000");
        EXPECT_EQ(m2.fields[1].num, 11);
        EXPECT_EQ(m2.fields[1].holder, 11);
        EXPECT_EQ(m2.duplicates, (std::map<std::string, int>{{"Amount", 2}}));
        EXPECT_EQ(m2.truncated, chain != 0);
        EXPECT_EQ(m2.fields.size(), chain ? 2u : 3u);
        pdf_drop_document(ctx, d2);
    }

    EXPECT_TRUE(pdf_field_name_under("Order.Amount", "Order"));
    EXPECT_TRUE(pdf_field_name_under("Order", "Order"));
    EXPECT_FALSE(pdf_field_name_under("OrderAmount", "Order"));
    EXPECT_FALSE(pdf_field_name_under("Order", "Order.Amount"));
}

// A revision is read through one merged cross-reference table: every
// entry the same as MuPDF's lookup through the sections finds it, with
// objects redefined, freed, defined again, and numbers past the first
// section's /Size.
TEST(RevisionOpen, MergedSectionsReadAsTheSections) {
    Ctx c;
    fz_context* ctx = c.ctx;
    std::string pdf = "%PDF-1.7\n";
    Section(&pdf, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
                   {3, "(one)"}, {4, "(four)"}, {5, "(five)"}},
            -1, 6, "");
    Section(&pdf, {{3, "(three again)"}, {7, "(seven)"}}, LastXref(pdf), 8, "");
    Section(&pdf, {{5, "(five again)"}, {9, "(nine)"}}, LastXref(pdf), 10, "");
    // The last section frees 4 and 7 and defines 3 once more.
    Section(&pdf, {{3, "(three, third)"}}, LastXref(pdf), 10, "");
    size_t at = pdf.rfind("\nxref\n") + 6;
    pdf.insert(at, "4 1\n0000000000 00001 f \n7 1\n0000000000 00001 f \n");
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)pdf.data(), pdf.size());
    fz_stream* stm = fz_open_buffer(ctx, buf);
    pdf_document* doc = pdf_open_document_with_stream(ctx, stm);
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
    ASSERT_EQ(doc->num_xref_sections, 4);
    pdf_revision_reader* reader = pdf_new_revision_reader(ctx, doc);
    pdf_document* rev = pdf_open_revision(ctx, reader, (int64_t)pdf.size());
    EXPECT_EQ(rev->num_xref_sections, 1);
    EXPECT_FALSE(pdf_was_repaired(ctx, rev));
    ASSERT_EQ(pdf_xref_len(ctx, rev), pdf_xref_len(ctx, doc));
    for (int num = 0; num < pdf_xref_len(ctx, doc); num++) {
        pdf_xref_entry* a = pdf_get_xref_entry(ctx, doc, num);
        pdf_xref_entry* b = pdf_get_xref_entry(ctx, rev, num);
        EXPECT_EQ(a->type, b->type) << num;
        EXPECT_EQ(a->ofs, b->ofs) << num;
        EXPECT_EQ(a->gen, b->gen) << num;
        pdf_obj* ra = pdf_new_indirect(ctx, doc, num, 0);
        pdf_obj* rb = pdf_new_indirect(ctx, rev, num, 0);
        EXPECT_EQ(pdf_objcmp(ctx, pdf_resolve_indirect(ctx, ra), pdf_resolve_indirect(ctx, rb)), 0) << num;
        pdf_drop_obj(ctx, ra);
        pdf_drop_obj(ctx, rb);
    }
    EXPECT_STREQ(pdf_to_text_string(ctx, pdf_load_object(ctx, rev, 3)), "three, third");
    pdf_drop_document(ctx, rev);
    pdf_drop_revision_reader(ctx, reader);
    pdf_drop_document(ctx, doc);
}

// The references an object's bytes make, read without parsing it, are the
// ones MuPDF's parser makes of the same bytes: inside strings, comments and
// stream data they are none; an object that is not where its entry says,
// that is no dictionary or array, or whose brackets do not pair is left to
// MuPDF (RawRefs declines).
// A revision made from the sections the reader read already must be the
// revision MuPDF opens from the same bytes on its own, wherever it ends:
// at each update's end, or anywhere inside a section, a trailer or an
// object (where MuPDF repairs, it must be opened from scratch too).
namespace {

pdf_document* OpenBytes(fz_context* ctx, const std::string& pdf) {
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)pdf.data(), pdf.size());
    fz_stream* stm = fz_open_buffer(ctx, buf);
    pdf_document* doc = pdf_open_document_with_stream(ctx, stm);
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
    return doc;
}

// A cross-reference stream (uncompressed, W [1 2 1]) giving these entries
// (number -> type, field 2, field 3) and its own, ending the file.
void StreamSection(std::string* pdf, int self, const std::map<int, std::array<int, 3>>& entries, long prev,
                   int size) {
    std::map<int, std::array<int, 3>> all = entries;
    size_t at = pdf->size();
    all[self] = {1, (int)at, 0};
    std::string data;
    std::string index;
    for (const auto& [num, e] : all) {
        index += std::to_string(num) + " 1 ";
        data += (char)e[0];
        data += (char)((e[1] >> 8) & 0xff);
        data += (char)(e[1] & 0xff);
        data += (char)e[2];
    }
    *pdf += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) +
            " /W [1 2 1] /Index [" + index + "] /Root 1 0 R" +
            (prev >= 0 ? " /Prev " + std::to_string(prev) : std::string()) + " /Length " +
            std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
            std::to_string(at) + "\n%%EOF\n";
}

// Replaces the first occurrence of `from` after `after` with `to`.
void Patch(std::string* pdf, size_t after, const std::string& from, const std::string& to) {
    size_t p = pdf->find(from, after);
    ASSERT_NE(p, std::string::npos) << from;
    pdf->replace(p, from.size(), to);
}

std::string Text(fz_context* ctx, pdf_obj* obj) {
    size_t len = 0;
    char* text = pdf_sprint_obj(ctx, nullptr, 0, &len, obj, 1, 1);
    std::string out(text, len);
    fz_free(ctx, text);
    return out;
}

void ExpectSame(fz_context* ctx, pdf_document* fast, pdf_document* slow, const std::string& what) {
    EXPECT_FALSE(pdf_was_repaired(ctx, slow)) << what << ": made from the sections where MuPDF repairs";
    ASSERT_EQ(pdf_xref_len(ctx, fast), pdf_xref_len(ctx, slow)) << what;
    // By their text: MuPDF never finds two streams' dictionaries equal.
    EXPECT_EQ(Text(ctx, pdf_trailer(ctx, fast)), Text(ctx, pdf_trailer(ctx, slow))) << what;
    EXPECT_EQ(fast->version, slow->version) << what;
    EXPECT_EQ(fast->startxref, slow->startxref) << what;
    EXPECT_EQ(fast->file_size, slow->file_size) << what;
    EXPECT_EQ(fast->has_xref_streams, slow->has_xref_streams) << what;
    EXPECT_EQ(fast->has_old_style_xrefs, slow->has_old_style_xrefs) << what;
    EXPECT_EQ(fast->has_linearization_object, slow->has_linearization_object) << what;
    for (int num = 0; num < pdf_xref_len(ctx, slow); num++) {
        pdf_xref_entry* a = pdf_get_xref_entry(ctx, fast, num);
        pdf_xref_entry* b = pdf_get_xref_entry(ctx, slow, num);
        ASSERT_TRUE(a && b) << what << " " << num;
        EXPECT_EQ(a->type, b->type) << what << " " << num;
        EXPECT_EQ(a->ofs, b->ofs) << what << " " << num;
        EXPECT_EQ(a->gen, b->gen) << what << " " << num;
        EXPECT_EQ(a->num, b->num) << what << " " << num;
    }
    // Every object reads alike (each load may repair, both alike).
    for (int num = 1; num < pdf_xref_len(ctx, slow); num++) {
        pdf_obj* ra = pdf_new_indirect(ctx, fast, num, 0);
        pdf_obj* rb = pdf_new_indirect(ctx, slow, num, 0);
        EXPECT_EQ(Text(ctx, pdf_resolve_indirect(ctx, ra)), Text(ctx, pdf_resolve_indirect(ctx, rb)))
            << what << " " << num;
        EXPECT_EQ(pdf_is_stream(ctx, ra), pdf_is_stream(ctx, rb)) << what << " " << num;
        EXPECT_EQ(pdf_was_repaired(ctx, fast), pdf_was_repaired(ctx, slow)) << what << " " << num;
        pdf_drop_obj(ctx, ra);
        pdf_drop_obj(ctx, rb);
    }
}

}  // namespace

// The objects of the first revision of the files below.
const std::map<int, std::string>& FirstObjects() {
    static const std::map<int, std::string> first = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                                      {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                                      {3, "(three)"},
                                                      {4, "(four)"}};
    return first;
}

// Those objects and an update: adjacent one-entry subsections, a
// redefinition, a new object.
std::string FirstChain() {
    std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    Section(&pdf, FirstObjects(), -1, 5, "");
    Section(&pdf, {{3, "(three again)"}, {4, "(four again)"}, {5, "(five)"}}, LastXref(pdf), 6, "");
    return pdf;
}

// Opens every revision of pdf, each end from 1 to its size, both from the
// sections and from scratch; they must read alike wherever the sections
// make one. With fastAtEnds, every update's own end must be made from the
// sections. Returns how many ends were.
int CompareAtEveryEnd(fz_context* ctx, const std::string& name, const std::string& pdf, bool fastAtEnds) {
    pdf_document* doc = nullptr;
    fz_try(ctx) {
        doc = OpenBytes(ctx, pdf);
    }
    fz_catch(ctx) {
        return 0;
    }
    std::set<int64_t> updateEnds;
    for (size_t p = pdf.find("%%EOF\n"); p != std::string::npos; p = pdf.find("%%EOF\n", p + 1)) {
        updateEnds.insert((int64_t)(p + 6));
    }
    // The whole file as the viewer opens it: made from the sections where
    // they read as MuPDF reads them, and then the same document, each
    // object's revision starting where MuPDF's own sections say.
    {
        fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)pdf.data(), pdf.size());
        fz_stream* stm = fz_open_buffer(ctx, buf);
        pdf_revision_reader* own = nullptr;
        pdf_document* whole = nullptr;
        fz_try(ctx) {
            whole = pdf_open_document_by_sections(ctx, stm, &own);
        }
        fz_catch(ctx) {
            ADD_FAILURE() << name << ": the whole file did not open, where MuPDF opens it";
        }
        fz_drop_stream(ctx, stm);
        fz_drop_buffer(ctx, buf);
        if (own) {
            ExpectSame(ctx, whole, doc, name + ", the whole file");
            for (int num = 0; num <= pdf_xref_len(ctx, doc) + 1; num++) {
                EXPECT_EQ(pdf_object_revision_start(ctx, whole, own, num, (int64_t)pdf.size()),
                          pdf_object_revision_start(ctx, doc, nullptr, num, (int64_t)pdf.size()))
                    << name << ": where the revision of " << num << " starts";
            }
        } else if (fastAtEnds) {
            ADD_FAILURE() << name << ": the whole file not made from the sections";
        }
        pdf_drop_revision_reader(ctx, own);
        pdf_drop_document(ctx, whole);
    }
    pdf_revision_reader* reader = pdf_new_revision_reader(ctx, doc);
    int fast = 0;
    for (int64_t end = 1; end <= (int64_t)pdf.size(); end++) {
        pdf_document* a = pdf_open_revision_from_sections(ctx, reader, end);
        pdf_document* b = nullptr;
        fz_try(ctx) {
            b = pdf_open_revision_from_scratch(ctx, reader, end);
        }
        fz_catch(ctx) {
            b = nullptr;
        }
        std::string what = name + " ending at " + std::to_string(end);
        if (a) {
            fast++;
            if (b) {
                ExpectSame(ctx, a, b, what);
            } else {
                ADD_FAILURE() << what << ": made from the sections where MuPDF opens nothing";
            }
        } else if (fastAtEnds && updateEnds.count(end)) {
            ADD_FAILURE() << what << ": an update's end not made from the sections";
        }
        pdf_drop_document(ctx, a);
        pdf_drop_document(ctx, b);
    }
    pdf_drop_revision_reader(ctx, reader);
    pdf_drop_document(ctx, doc);
    return fast;
}

TEST(RevisionOpen, FromTheSectionsReadsAsFromScratchAtEveryEnd) {
    Ctx c;
    fz_context* ctx = c.ctx;
    fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
    const std::map<int, std::string>& first = FirstObjects();
    auto chain = [](std::string* pdf) { *pdf = FirstChain(); };
    struct Case {
        const char* name;
        std::string pdf;
        bool fastAtEnds;  // every update's end is made from the sections
    };
    std::vector<Case> cases;
    {
        Case k{"three updates", "", true};
        chain(&k.pdf);
        Section(&k.pdf, {{1, "<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>"}, {6, "[1 2 3]"}},
                LastXref(k.pdf), 7, "/Info 3 0 R");
        cases.push_back(k);
    }
    {
        // Within one section the first entry of a number counts; a free
        // entry takes an older definition away; an in-use entry at offset
        // zero is free.
        Case k{"duplicate, freed and zero entries", "", true};
        chain(&k.pdf);
        Section(&k.pdf, {{3, "(three, third)"}}, LastXref(k.pdf), 6, "");
        size_t at = k.pdf.rfind("\nxref\n") + 6;
        k.pdf.insert(at, "3 1\n0000000009 00000 n \n4 1\n0000000000 00001 f \n5 1\n0000000000 00000 n \n");
        Patch(&k.pdf, at, "startxref\n", "startxref\n");
        cases.push_back(k);
    }
    {
        Case k{"a cross-reference stream, then a table naming one by /XRefStm", "", true};
        chain(&k.pdf);
        size_t six = k.pdf.size();
        k.pdf += "6 0 obj\n(six)\nendobj\n";
        StreamSection(&k.pdf, 7, {{6, {1, (int)six, 0}}, {4, {0, 0, 1}}}, LastXref(k.pdf), 8);
        size_t eight = k.pdf.size();
        k.pdf += "8 0 obj\n(eight)\nendobj\n";
        size_t stm = k.pdf.size();
        std::string data = std::string("\x01", 1) + (char)(eight >> 8) + (char)(eight & 0xff) + '\0';
        k.pdf += "9 0 obj\n<< /Type /XRef /Size 10 /W [1 2 1] /Index [8 1] /Length 4 >>\nstream\n" + data +
                 "\nendstream\nendobj\n";
        Section(&k.pdf, {{3, "(three by table)"}}, LastXref(k.pdf), 10, "/XRefStm " + std::to_string(stm));
        cases.push_back(k);
    }
    {
        // Forgeries and damage MuPDF reads by repair, each as a later update.
        Case k{"an entry beyond the update's end", "", false};
        chain(&k.pdf);
        Section(&k.pdf, {{3, "(three, third)"}, {7, "(seven)"}}, LastXref(k.pdf), 8, "");
        size_t last = k.pdf.rfind("\nxref\n");
        char beyond[16];
        snprintf(beyond, sizeof(beyond), "%010zu", k.pdf.size() + 40);
        Patch(&k.pdf, last, "7 1\n", "7 1\n");
        Patch(&k.pdf, k.pdf.find("7 1\n", last) + 4, k.pdf.substr(k.pdf.find("7 1\n", last) + 4, 10), beyond);
        Section(&k.pdf, {{4, "(four, third)"}, {8, "(eight, padding the file past that offset)"}},
                LastXref(k.pdf), 9, "");
        cases.push_back(k);
    }
    {
        // The first update's /Prev names a table written after its end.
        Case k{"a /Prev to a section beyond the update's end", "", false};
        k.pdf = "%PDF-1.7\n";
        std::map<int, size_t> at;
        for (const auto& [num, body] : first) {
            at[num] = k.pdf.size();
            k.pdf += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
        }
        Section(&k.pdf, {{3, "(three again)"}}, 9999999999L, 5, "");
        size_t table = k.pdf.size();
        k.pdf += "xref\n0 5\n0000000000 65535 f \n";
        char line[32];
        for (const auto& [num, ofs] : at) {
            snprintf(line, sizeof(line), "%010zu 00000 n \n", ofs);
            k.pdf += line;
        }
        k.pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
        snprintf(line, sizeof(line), "%010zu", table);
        Patch(&k.pdf, 0, "/Prev 9999999999", std::string("/Prev ") + line);
        cases.push_back(k);
    }
    {
        Case k{"a section whose /Prev is itself", "", false};
        chain(&k.pdf);
        Section(&k.pdf, {}, (long)k.pdf.size(), 6, "");
        cases.push_back(k);
    }
    {
        Case k{"a damaged entry, then an update", "", false};
        chain(&k.pdf);
        Patch(&k.pdf, k.pdf.rfind("\nxref\n"), " 00000 n", " 0a000 n");
        Section(&k.pdf, {{3, "(three, third)"}}, LastXref(k.pdf), 6, "");
        cases.push_back(k);
    }
    {
        Case k{"an object stream entry naming no stream, /Prev by reference, 19-byte entries", "", false};
        chain(&k.pdf);
        StreamSection(&k.pdf, 6, {{5, {2, 99, 0}}}, LastXref(k.pdf), 7);
        Section(&k.pdf, {{3, "(three, third)"}}, -1, 7, "/Prev 2 0 R");
        Section(&k.pdf, {{4, "(four, third)"}}, LastXref(k.pdf), 7, "");
        size_t last = k.pdf.rfind("\nxref\n");
        Patch(&k.pdf, last, " 00000 n \n", " 00000 n\n");
        cases.push_back(k);
    }
    for (const Case& k : cases) {
        int fast = CompareAtEveryEnd(ctx, k.name, k.pdf, k.fastAtEnds);
        if (!k.fastAtEnds) {
            // The damage is refused, not everything: the first update reads
            // from the sections.
            EXPECT_GT(fast, 0) << k.name;
        }
    }
}

// Files no list of cases foresees: updates damaged at random where the
// sections are (their tables, trailers and startxref lines), one to three
// bytes replaced, removed or added, each compared at every end. The seed is
// fixed; VPDF_RANDOM_CASES and VPDF_RANDOM_SEED ask for a longer or another
// run (bench/revision_sections_random.sh).
TEST(RevisionOpen, FromTheSectionsReadsAsFromScratchOnRandomDamage) {
    Ctx c;
    fz_context* ctx = c.ctx;
    fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
    std::vector<std::string> bases;
    {
        std::string pdf = FirstChain();
        Section(&pdf, {{1, "<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>"}, {6, "[1 2 3]"}}, LastXref(pdf), 7,
                "/Info 3 0 R");
        bases.push_back(pdf);
        size_t six = pdf.size();
        pdf += "7 0 obj\n(seven)\nendobj\n";
        StreamSection(&pdf, 8, {{7, {1, (int)six, 0}}, {4, {0, 0, 1}}}, LastXref(pdf), 9);
        Section(&pdf, {{3, "(three by table)"}}, LastXref(pdf), 9, "");
        bases.push_back(pdf);
    }
    const char* env = getenv("VPDF_RANDOM_CASES");
    const int count = env && atoi(env) > 0 ? atoi(env) : 150;
    const std::string alphabet = "0123456789 \n\rfnx<>/[]()R%PrevSizeXRefStmtrailerstartxref";
    const char* seed = getenv("VPDF_RANDOM_SEED");
    std::mt19937 rng(seed && *seed ? (unsigned)strtoul(seed, nullptr, 10) : 9106u);
    int fast = 0;
    for (int i = 0; i < count && !HasFailure(); i++) {
        std::string pdf = bases[rng() % bases.size()];
        // The places a section's reading looks at: from each "xref" (a
        // table, or a stream's "/Type /XRef") to the end of its update.
        // The version line and the first object (a linearized file's
        // dictionary) are read too.
        std::vector<std::pair<size_t, size_t>> spans = {{0, pdf.find("endobj") + 6}};
        for (const char* mark : {"\nxref", "/Type /XRef"}) {
            for (size_t p = pdf.find(mark); p != std::string::npos; p = pdf.find(mark, p + 1)) {
                size_t e = pdf.find("%%EOF", p);
                spans.emplace_back(p, e == std::string::npos ? pdf.size() : e + 5);
            }
        }
        int edits = 1 + (int)(rng() % 3);
        std::string how;
        for (int k = 0; k < edits; k++) {
            const auto& span = spans[rng() % spans.size()];
            size_t at = span.first + rng() % (span.second - span.first);
            char ch = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
                case 0: pdf[at] = ch; how += " set " + std::to_string(at); break;
                case 1: pdf.erase(at, 1); how += " cut " + std::to_string(at); break;
                default: pdf.insert(at, 1, ch); how += " add " + std::to_string(at); break;
            }
            how += std::string(" '") + ch + "'";
        }
        fast += CompareAtEveryEnd(ctx, "case " + std::to_string(i) + ":" + how, pdf, false);
        // A long run keeps the file that read otherwise where asked to.
        const char* keep = getenv("VPDF_RANDOM_KEEP");
        if (HasFailure() && keep && *keep) {
            std::string path = std::string(keep) + "/case-" + std::to_string(i) + ".pdf";
            FILE* f = fopen(path.c_str(), "wb");
            if (f) {
                fwrite(pdf.data(), 1, pdf.size(), f);
                fclose(f);
                printf("kept %s\n", path.c_str());
            }
        }
    }
    // Most damage leaves the first update whole: the comparison is not
    // idle.
    EXPECT_GT(fast, count);
}

// Files other people wrote, opened whole as the viewer opens them: from
// their sections where those read as MuPDF reads them, then the same
// document as MuPDF's own opening, each object's revision starting in the
// same place. The project's own test files and the manuals the build
// installs; VPDF_SECTIONS_FILES (a file listing one path a line) asks for
// others (bench/sections_open_corpus.sh).
TEST(RevisionOpen, WholeFilesFromTheSectionsReadAsMuPdfOpensThem) {
    Ctx c;
    fz_context* ctx = c.ctx;
    fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
    std::vector<std::string> files;
    if (const char* list = getenv("VPDF_SECTIONS_FILES"); list && *list) {
        FILE* f = fopen(list, "r");
        ASSERT_TRUE(f) << list;
        char line[4096];
        while (fgets(line, sizeof(line), f)) {
            std::string path(line);
            while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) {
                path.pop_back();
            }
            if (!path.empty()) {
                files.push_back(path);
            }
        }
        fclose(f);
    } else {
        files = {"/usr/share/doc/libtasn1-doc/libtasn1.pdf", "/usr/share/doc/bzip2-doc/manual.pdf"};
        std::error_code err;
        for (const char* dir : {VPDF_SOURCE_DIR "/tests/fuzz/corpus", VPDF_SOURCE_DIR "/tests/fixtures"}) {
            for (auto it = std::filesystem::recursive_directory_iterator(dir, err);
                 !err && it != std::filesystem::recursive_directory_iterator(); it.increment(err)) {
                if (it->path().extension() == ".pdf") {
                    files.push_back(it->path().string());
                }
            }
        }
    }
    int bySections = 0, opened = 0;
    for (const std::string& path : files) {
        fz_stream* a = nullptr;
        fz_try(ctx) {
            a = fz_open_file(ctx, path.c_str());
        }
        fz_catch(ctx) {
            a = nullptr;
        }
        if (!a) {
            continue;  // not on this machine
        }
        pdf_document* slow = nullptr;
        fz_try(ctx) {
            slow = pdf_open_document_with_stream(ctx, a);
        }
        fz_catch(ctx) {
            slow = nullptr;
        }
        pdf_revision_reader* own = nullptr;
        pdf_document* fast = nullptr;
        fz_stream* b = fz_open_file(ctx, path.c_str());
        fz_try(ctx) {
            fast = pdf_open_document_by_sections(ctx, b, &own);
        }
        fz_catch(ctx) {
            fast = nullptr;
        }
        fz_drop_stream(ctx, a);
        fz_drop_stream(ctx, b);
        EXPECT_EQ(!fast, !slow) << path << ": opened one way only";
        if (fast && slow) {
            opened++;
            bool merged = fast->num_xref_sections == 1 && slow->num_xref_sections > 1;
            bySections += own != nullptr || (fast->num_xref_sections == 1 && !pdf_was_repaired(ctx, fast));
            if (!pdf_was_repaired(ctx, slow) || merged) {
                ExpectSame(ctx, fast, slow, path);
            }
            int64_t size = slow->file_size;
            for (int num = 0; num <= pdf_xref_len(ctx, slow) + 1; num++) {
                EXPECT_EQ(pdf_object_revision_start(ctx, fast, own, num, size),
                          pdf_object_revision_start(ctx, slow, nullptr, num, size))
                    << path << ": where the revision of " << num << " starts";
            }
        }
        pdf_drop_revision_reader(ctx, own);
        pdf_drop_document(ctx, fast);
        pdf_drop_document(ctx, slow);
    }
    printf("%d of %d files opened, %d from their sections\n", opened, (int)files.size(), bySections);
}

TEST(RawReferences, AreTheOnesMuPdfsParserMakes) {
    Ctx c;
    fz_context* ctx = c.ctx;
    const std::map<int, std::string> objs = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
        {3, "<< /A 30 0 R /B [31 0 R (32 0 R) <3320302052> 33 0 R] /C << /D 34 0 R >> /E 35 /F 0 0 R >>"},
        {4, "<< /A 36 %comment 37 0 R\n 0 R /B 38 0 R%\n>>"},
        {5, "<< /S (a\\) 39 0 R (nested) ) /T 40 0 R /U [41 42 0 R] >>"},
        {6, "<< /Length 43 0 R >>\nstream\n44 0 R\nendstream"},
        {7, "[45 0 R [46 0 R] << /X 47 0 R >> 1 2 3 R 48 0 R]"},
        {8, "42"},
        {9, "<< /A [49 0 R >> ]"},
        {43, "7"},
    };
    std::string pdf = "%PDF-1.7\n";
    Section(&pdf, objs, -1, 50, "");
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)pdf.data(), pdf.size());
    fz_stream* stm = fz_open_buffer(ctx, buf);
    pdf_document* doc = pdf_open_document_with_stream(ctx, stm);
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
    auto offset = [&](int num) { return (int64_t)pdf.find("\n" + std::to_string(num) + " 0 obj") + 1; };
    struct Case {
        int num;
        int64_t ofs;
        bool read;
        std::vector<int> refs;
    };
    const std::vector<Case> cases = {
        {3, offset(3), true, {30, 31, 33, 34}},
        {4, offset(4), true, {36, 38}},  // 37 0 R is part of the comment
        {5, offset(5), true, {40, 42}},
        {6, offset(6), true, {43}},
        {7, offset(7), true, {45, 46, 47, 2, 48}},
        {8, offset(8), false, {}},
        {9, offset(9), false, {}},
        {4, offset(3), false, {}},  // the entry leads to another object
    };
    for (const Case& k : cases) {
        std::vector<int> refs;
        bool read = pdf_revision_compare::RawRefs(ctx, doc, k.num, k.ofs, &refs);
        EXPECT_EQ(read, k.read) << "object " << k.num << " at " << k.ofs;
        EXPECT_EQ(refs, k.refs) << "object " << k.num;
    }
    // The same as MuPDF's own parse of the objects read.
    for (int num : {3, 4, 5, 6, 7}) {
        std::vector<int> parsed;
        std::vector<pdf_obj*> todo{pdf_resolve_indirect(ctx, pdf_new_indirect(ctx, doc, num, 0))};
        while (!todo.empty()) {
            pdf_obj* o = todo.back();
            todo.pop_back();
            if (pdf_is_indirect(ctx, o)) {
                parsed.push_back(pdf_to_num(ctx, o));
            } else if (pdf_is_array(ctx, o)) {
                for (int i = pdf_array_len(ctx, o); i-- > 0;) {
                    todo.push_back(pdf_array_get(ctx, o, i));
                }
            } else if (pdf_is_dict(ctx, o)) {
                for (int i = pdf_dict_len(ctx, o); i-- > 0;) {
                    todo.push_back(pdf_dict_get_val(ctx, o, i));
                }
            }
        }
        std::vector<int> raw;
        pdf_revision_compare::RawRefs(ctx, doc, num, offset(num), &raw);
        std::sort(parsed.begin(), parsed.end());
        std::sort(raw.begin(), raw.end());
        parsed.erase(std::remove(parsed.begin(), parsed.end(), 0), parsed.end());
        EXPECT_EQ(raw, parsed) << "object " << num;
    }
    pdf_drop_document(ctx, doc);
}

// The plain forms are read straight from the bytes, the rest by the lexer:
// both must find the same, on objects made of every kind of token, the
// awkward ones included (signs, points, escapes, comments, odd brackets).
TEST(RawReferences, ReadFromTheBytesAsTheLexerReadsThem) {
    Ctx c;
    fz_context* ctx = c.ctx;
    fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
    const std::vector<std::string> tokens = {
        "1", "0", "12", "7 0 R", "8 0 R", "R", "R2", "0 R", "-5", "+5", "1.5", "-1.5", "5.", ".5", "-.5", "1.2.3",
        "1-2", "12abc", "--3", "123456789012", "/N", "/N#41", "/", "/A/B", "(s)", "(a\\) 9 0 R)", "(n(e)st)",
        "(\\\\)", "(x(9 0 R)y)", "(x(y 9 0 R)", "(x\\(9 0 R)", "<41 42>", "<>", "%c 9 0 R\n", "%", "[", "]", "<<", ">>", "{", "}", "true", "null", "endobj",
        "stream", ">", ")", "\n", "\r\n", " ", "\t", std::string(70, 'x'), "/" + std::string(70, 'n')};
    unsigned seed = 12345;
    auto next = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xffffff;
    };
    std::map<int, std::string> objs = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                       {2, "<< /Type /Pages /Kids [] /Count 0 >>"}};
    const int kObjects = 1500;
    for (int num = 3; num < 3 + kObjects; num++) {
        std::string body = next() % 2 ? "<< /K " : "[ ";
        int n = 1 + (int)(next() % 6);
        for (int i = 0; i < n; i++) {
            body += tokens[next() % tokens.size()] + (next() % 3 ? " " : "");
        }
        body += body[0] == '<' ? " >>" : " ]";
        objs[num] = body;
    }
    std::string pdf = "%PDF-1.7\n";
    Section(&pdf, objs, -1, 3 + kObjects, "");
    pdf_document* doc = OpenBytes(ctx, pdf);
    int read = 0;
    for (int num = 3; num < 3 + kObjects; num++) {
        int64_t ofs = (int64_t)pdf.find("\n" + std::to_string(num) + " 0 obj") + 1;
        std::vector<int> fast, lexed;
        bool a = pdf_revision_compare::RawRefs(ctx, doc, num, ofs, &fast);
        bool b = pdf_revision_compare::RawRefs(ctx, doc, num, ofs, &lexed, true);
        EXPECT_EQ(a, b) << objs[num];
        EXPECT_EQ(fast, lexed) << objs[num];
        read += a;
    }
    EXPECT_GT(read, kObjects / 4);  // the table makes readable objects too
    pdf_drop_document(ctx, doc);
}

// The comparison finds every revision's pages in one walk of the tree and
// numbers them up their /Parent chains from counts read once; both must
// give what MuPDF's own lookups give, one page at a time, on trees that
// mislead: typeless nodes and leaves, /Count too high, too low, zero or
// negative, kids that are neither, a node listed twice, loops, an empty
// node, a page held directly, /Parent chains that lie or loop.
TEST(PageWalk, FindsThePagesAndNumbersMuPdfLookupsFind) {
    struct Tree {
        const char* name;
        std::map<int, std::string> objs;  // 1 is the catalog, 2 the root of the tree
    };
    const std::string leaf = "/MediaBox [0 0 10 10]";
    auto page = [&](int parent) { return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R " + leaf + " >>"; };
    const std::vector<Tree> trees = {
        {"flat", {{2, "<< /Type /Pages /Count 3 /Kids [3 0 R 4 0 R 5 0 R] >>"}, {3, page(2)}, {4, page(2)}, {5, page(2)}}},
        {"nested",
         {{2, "<< /Type /Pages /Count 4 /Kids [3 0 R 6 0 R 5 0 R] >>"},
          {3, page(2)},
          {6, "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [7 0 R 8 0 R] >>"},
          {7, page(6)},
          {8, page(6)},
          {5, page(2)}}},
        {"typeless",
         {{2, "<< /Type /Pages /Count 4 /Kids [3 0 R 6 0 R 5 0 R] >>"},
          {3, "<< /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
          {6, "<< /Parent 2 0 R /Count 2 /Kids [7 0 R 8 0 R] >>"},
          {7, page(6)},
          {8, page(6)},
          {5, "<< /Parent 2 0 R /Kids [7 0 R] /MediaBox [0 0 10 10] >>"}}},
        {"page with kids",
         {{2, "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>"},
          {3, "<< /Type /Page /Parent 2 0 R /Count 5 /Kids [4 0 R] >>"},
          {4, page(2)}}},
        {"count too high",
         {{2, "<< /Type /Pages /Count 3 /Kids [6 0 R 5 0 R] >>"},
          {6, "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [7 0 R] >>"},
          {7, page(6)},
          {5, page(2)}}},
        {"count too low",
         {{2, "<< /Type /Pages /Count 3 /Kids [6 0 R 5 0 R] >>"},
          {6, "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [7 0 R 8 0 R] >>"},
          {7, page(6)},
          {8, page(6)},
          {5, page(2)}}},
        {"root count low",
         {{2, "<< /Type /Pages /Count 1 /Kids [3 0 R 4 0 R] >>"}, {3, page(2)}, {4, page(2)}}},
        {"zero count and others",
         {{2, "<< /Type /Pages /Count 2 /Kids [6 0 R 9 0 R 3 0 R 10 0 R 4 0 R] >>"},
          {6, "<< /Type /Pages /Parent 2 0 R /Count 0 /Kids [7 0 R] >>"},
          {7, page(6)},
          {9, "<< /Type /Annot >>"},
          {10, "42"},
          {3, page(2)},
          {4, page(2)}}},
        {"negative count",
         {{2, "<< /Type /Pages /Count 3 /Kids [6 0 R 3 0 R 4 0 R 5 0 R] >>"},
          {6, "<< /Type /Pages /Parent 2 0 R /Count -1 /Kids [7 0 R] >>"},
          {7, page(6)},
          {3, page(2)},
          {4, page(2)},
          {5, page(2)}}},
        {"node twice",
         {{2, "<< /Type /Pages /Count 4 /Kids [6 0 R 6 0 R] >>"},
          {6, "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [7 0 R 8 0 R] >>"},
          {7, page(6)},
          {8, page(6)}}},
        {"loop", {{2, "<< /Type /Pages /Count 2 /Kids [3 0 R 2 0 R] >>"}, {3, page(2)}}},
        {"loop below",
         {{2, "<< /Type /Pages /Count 3 /Kids [3 0 R 6 0 R] >>"},
          {3, page(2)},
          {6, "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [7 0 R 6 0 R] >>"},
          {7, page(6)}}},
        {"empty node",
         {{2, "<< /Type /Pages /Count 2 /Kids [3 0 R 6 0 R] >>"},
          {3, page(2)},
          {6, "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [] >>"}}},
        {"direct page",
         {{2, "<< /Type /Pages /Count 2 /Kids [3 0 R << /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>] >>"},
          {3, page(2)}}},
        {"non-dictionary leaf", {{2, "<< /Type /Pages /Count 2 /Kids [3 0 R 9 0 R] >>"}, {3, page(2)}, {9, "(x)"}}},
        {"parents lie",
         {{2, "<< /Type /Pages /Count 4 /Kids [3 0 R 6 0 R] >>"},
          {3, page(6)},
          {6, "<< /Type /Pages /Parent 2 0 R /Count 3 /Kids [3 0 R 7 0 R 8 0 R] >>"},
          {7, page(2)},
          {8, "<< /Type /Page /Parent 9 0 R /MediaBox [0 0 10 10] >>"},
          {9, "<< /Type /Pages /Parent 2 0 R /Count 1.5 /Kids [3 0 R 8 0 R] >>"}}},
        {"parents loop",
         {{2, "<< /Type /Pages /Parent 6 0 R /Count 2 /Kids [3 0 R 6 0 R] >>"},
          {3, page(2)},
          {6, "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [7 0 R] >>"},
          {7, page(6)}}},
        {"typeless parent",
         {{2, "<< /Type /Pages /Count 3 /Kids [6 0 R 5 0 R] >>"},
          {6, "<< /Parent 2 0 R /Count 2 /Kids [7 0 R 8 0 R] >>"},
          {7, page(6)},
          {8, "<< /Parent 6 0 R /MediaBox [0 0 10 10] >>"},
          {5, page(2)}}},
    };
    Ctx c;
    fz_context* ctx = c.ctx;
    for (const Tree& t : trees) {
        std::map<int, std::string> objs = t.objs;
        objs[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        int size = objs.rbegin()->first + 1;
        std::string pdf = "%PDF-1.7\n";
        Section(&pdf, objs, -1, size, "");
        fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)pdf.data(), pdf.size());
        fz_stream* stm = fz_open_buffer(ctx, buf);
        pdf_document* doc = pdf_open_document_with_stream(ctx, stm);
        fz_drop_stream(ctx, stm);
        fz_drop_buffer(ctx, buf);

        // MuPDF, one page at a time.
        std::vector<int> want;
        bool wantOk = true;
        int count = 0;
        fz_try(ctx) {
            count = pdf_count_pages(ctx, doc);
        }
        fz_catch(ctx) {
            wantOk = false;
        }
        for (int i = 0; wantOk && i < count; i++) {
            pdf_obj* obj = nullptr;
            fz_try(ctx) {
                obj = pdf_lookup_page_obj(ctx, doc, i);
            }
            fz_catch(ctx) {
                obj = nullptr;
            }
            if (!pdf_is_dict(ctx, obj)) {
                wantOk = false;
            } else {
                want.push_back(pdf_to_num(ctx, obj));
            }
        }
        if (!wantOk) {
            want.clear();
        }
        std::vector<int> got;
        bool gotOk = pdf_revision_page_list(ctx, doc, &got);
        EXPECT_EQ(gotOk, wantOk) << t.name;
        EXPECT_EQ(got, want) << t.name;

        std::vector<int> nums;
        std::vector<int> numbers;
        for (int num = 0; num < size; num++) {
            nums.push_back(num);
            int r = num ? -1 : -2;
            if (num) {
                pdf_obj* ref = pdf_new_indirect(ctx, doc, num, 0);
                fz_try(ctx) {
                    r = pdf_lookup_page_number(ctx, doc, ref);
                }
                fz_catch(ctx) {
                    r = -1;
                }
                pdf_drop_obj(ctx, ref);
            }
            numbers.push_back(r);
        }
        EXPECT_EQ(pdf_revision_page_numbers(ctx, doc, nums), numbers) << t.name;
        pdf_drop_document(ctx, doc);
    }
}

}  // namespace
