// What the revision comparison keeps per object number, and the plain
// object headers it reads from bytes, held to plain maps and to MuPDF's
// own lexer.

#include "seal/pdf-revision-numtables.h"
#include "seal/pdf-revision-walk.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct Ctx {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ~Ctx() { fz_drop_context(ctx); }
};

using pdf_revision_compare::Entry;

// Cross-reference entries come back as they went in; those that do not
// pack (an offset from 2^44, a generation beyond 16 bits, a type MuPDF does
// not give, a number at or past the limit) are not kept, and asking for
// them again reads them anew.
TEST(LaterRevisions, EntryCacheKeepsWhatPacksExactly) {
    struct Row {
        int num;
        char type;
        int gen;
        int64_t ofs;
        bool kept;
    };
    const int limit = 5000;
    const Row rows[] = {
        {1, 'n', 0, 15, true},
        {2, 'o', 7, 1234, true},
        {3, 'f', 65535, 0, true},
        {4, 0, 0, 0, true},
        {5, 'n', 65535, ((int64_t)1 << 44) - 1, true},
        {6, 'n', 0, (int64_t)1 << 44, false},
        {7, 'n', 65536, 10, false},
        {8, 'n', -1, 10, false},
        {9, 'n', 0, -1, false},
        {10, '?', 0, 10, false},
        {4999, 'o', 1, 4998, true},
        {5000, 'n', 0, 10, false},
        {0, 'n', 0, 10, false},
        {-3, 'n', 0, 10, false},
    };
    pdf_revision_compare::EntryCache cache;
    for (const Row& r : rows) {
        Entry e;
        e.type = r.type;
        e.gen = r.gen;
        e.ofs = r.ofs;
        cache.Set(r.num, e, limit);
    }
    for (const Row& r : rows) {
        Entry got;
        ASSERT_EQ(cache.Get(r.num, &got), r.kept) << r.num;
        if (r.kept) {
            EXPECT_EQ(got.type, r.type) << r.num;
            EXPECT_EQ(got.gen, r.gen) << r.num;
            EXPECT_EQ(got.ofs, r.ofs) << r.num;
        }
    }
    Entry none;
    EXPECT_FALSE(cache.Get(11, &none));  // never set
}

// Reference lists by object number: short and empty ones in the shared
// array, numbers beyond its bound and negative ones beside it; each
// number's first list stays.
TEST(LaterRevisions, ReferenceListsReadAsMaps) {
    pdf_revision_compare::RefLists lists;
    lists.Bound(100);
    EXPECT_TRUE(lists.Empty());
    std::map<int, std::vector<int>> ref;
    const std::vector<std::pair<int, std::vector<int>>> adds = {
        {1, {2, 3}}, {2, {}}, {99, {1, 1, 1}}, {100, {5}}, {1 << 30, {7, 8}}, {-4, {9}}, {1, {42}}, {50, {}}};
    for (const auto& [num, refs] : adds) {
        lists.Add(num, refs);
        ref.emplace(num, refs);
    }
    EXPECT_FALSE(lists.Empty());
    for (int num : {0, 1, 2, 3, 50, 98, 99, 100, 101, 1 << 30, -4, -5}) {
        std::vector<int> got;
        bool listed = lists.ForEach(num, [&](int r) { got.push_back(r); });
        EXPECT_EQ(listed, ref.count(num) == 1) << num;
        EXPECT_EQ(lists.Has(num), listed) << num;
        EXPECT_EQ(got, listed ? ref[num] : std::vector<int>()) << num;
    }
    lists.Clear();
    EXPECT_TRUE(lists.Empty());
    EXPECT_FALSE(lists.Has(1));
}

// The header of an object read from bytes: plain forms straight from
// memory, any other as MuPDF's lexer reads it, with the same answer either
// way (the lexer alone reads every row as the reference).
TEST(LaterRevisions, ObjectHeadersReadFromBytesAsTheLexerReadsThem) {
    struct Row {
        const char* header;  // %d: the object's number
        bool readable;       // by either way
    };
    const Row rows[] = {
        {"%d 0 obj\n", true},
        {"%d 0 obj", true},  // the bracket right after the keyword
        {"%d 0 obj ", true},
        {"  %d 0 obj\n", true},
        {"\n%d\t0\r\nobj\r\n", true},
        {"%d 12 obj\n", true},
        {"%d 00000 obj\n", true},
        {"0%d 0 obj\n", true},
        {"%d 0 obj %% a comment\n", true},
        {"%% a comment\n%d 0 obj\n", true},
        {"+%d 0 obj\n", true},  // a sign the lexer takes
        {"%d 0 objx\n", false},
        {"%d 0 ob\n", false},
        {"%d obj\n", false},
        {"%d 0 R\n", false},
        {"%d.0 0 obj\n", false},
        {"%d0 0 obj\n", false},  // another number
        {"1234567890 0 obj\n", false},
    };
    const std::string bodies[] = {"<< /A 5 0 R /B [6 0 R 7 0 R] >>", "[ 8 0 R (x) 9 0 R ]", "5", "(s)"};
    Ctx c;
    fz_context* ctx = c.ctx;
    std::string pdf = "%PDF-1.7\n";
    std::map<int, size_t> at;
    std::map<int, std::string> text;
    int num = 3;
    for (const Row& row : rows) {
        for (const std::string& body : bodies) {
            char header[64];
            snprintf(header, sizeof(header), row.header, num);
            at[num] = pdf.size();
            text[num] = std::string(header) + body;
            pdf += text[num] + "\nendobj\n";
            num++;
        }
    }
    const int size = num;
    at[1] = pdf.size();
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    at[2] = pdf.size();
    pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
    for (int k = 1; k < size; k++) {
        char line[32];
        snprintf(line, sizeof(line), "%010zu 00000 n \n", at[k]);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)pdf.data(), pdf.size());
    fz_stream* stm = fz_open_buffer(ctx, buf);
    pdf_document* doc = pdf_open_document_with_stream(ctx, stm);
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
    num = 3;
    for (const Row& row : rows) {
        for (size_t b = 0; b < std::size(bodies); b++, num++) {
            std::vector<int> fast, lexed;
            bool a = pdf_revision_compare::RawRefs(ctx, doc, num, (int64_t)at[num], &fast);
            bool l = pdf_revision_compare::RawRefs(ctx, doc, num, (int64_t)at[num], &lexed, true);
            EXPECT_EQ(a, l) << text[num];
            EXPECT_EQ(fast, lexed) << text[num];
            // Only dictionaries and arrays are read for references.
            EXPECT_EQ(a, row.readable && b < 2) << text[num];
        }
    }
    pdf_drop_document(ctx, doc);
}

}  // namespace
