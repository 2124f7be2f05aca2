// The references of the objects of object streams, read from the streams'
// decoded bytes for the comparison's object walk, held to MuPDF's own parse
// of the same streams: where the reader answers for an object, it names
// exactly what the parsed object refers to; where MuPDF would read a
// stream otherwise (or not at all), the reader does not answer.

#include "seal/pdf-revision-sides.h"
#include "seal/pdf-revision-walk.h"
#include "seal/pdf-revision-stream-refs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using pdf_revision_compare::LatestTree;

struct Ctx {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    Ctx() {
        fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
        fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
    }
    ~Ctx() { fz_drop_context(ctx); }
};

// One object stream: its header and data as given (the header made from
// the members when empty), and the objects the cross-reference table
// places in it.
struct Stream {
    std::vector<std::pair<int, std::string>> members;  // number, bytes
    std::string header;                                // "num ofs ..."; empty: made
    long first = -1;                                   // with a given header
    std::vector<int> placed;                           // empty: the members' numbers
};

// A file of a catalog (1), an empty page tree (2), the streams (3 on) and
// a cross-reference stream (W [1 4 2]) ending it. Numbers of `size` and
// above are out of range.
std::string Build(const std::vector<Stream>& streams, int size) {
    std::string pdf = "%PDF-1.7\n";
    std::map<int, std::pair<int, long>> entries;  // number -> (type, field)
    std::map<int, int> index;
    auto add = [&](int num, const std::string& body) {
        entries[num] = {1, (long)pdf.size()};
        pdf += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    for (size_t s = 0; s < streams.size(); s++) {
        const Stream& st = streams[s];
        int num = 3 + (int)s;
        std::string header = st.header, data;
        long first = st.first;
        if (header.empty()) {
            for (const auto& [n, bytes] : st.members) {
                header += std::to_string(n) + " " + std::to_string(data.size()) + " ";
                data += bytes;
            }
            first = (long)header.size();
        } else {
            for (const auto& m : st.members) {
                data += m.second;
            }
        }
        std::string body = header + data;
        add(num, "<< /Type /ObjStm /N " + std::to_string(st.members.size()) + " /First " + std::to_string(first) +
                     " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream");
        std::vector<int> placed = st.placed;
        if (placed.empty()) {
            for (const auto& m : st.members) {
                placed.push_back(m.first);
            }
        }
        for (int n : placed) {
            if (n < size && !entries.count(n)) {
                entries[n] = {2, num};
                for (size_t k = st.members.size(); k-- > 0;) {
                    if (st.members[k].first == n) {
                        index[n] = (int)k;
                    }
                }
            }
        }
    }
    int self = size;
    long at = (long)pdf.size();
    entries[self] = {1, at};
    std::string table;
    for (int n = 0; n <= self; n++) {
        auto it = entries.find(n);
        int type = it == entries.end() ? 0 : it->second.first;
        long field = it == entries.end() ? 0 : it->second.second;
        int third = type == 2 ? index[n] : 0;
        table += (char)type;
        for (int k = 3; k >= 0; k--) {
            table += (char)((field >> (8 * k)) & 0xff);
        }
        table += (char)((third >> 8) & 0xff);
        table += (char)(third & 0xff);
    }
    pdf += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(self + 1) +
           " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(table.size()) + " >>\nstream\n" + table +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return pdf;
}

pdf_document* OpenBytes(fz_context* ctx, const std::string& pdf) {
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)pdf.data(), pdf.size());
    fz_stream* stm = fz_open_buffer(ctx, buf);
    pdf_document* doc = pdf_open_document_with_stream(ctx, stm);
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
    return doc;
}

// What MuPDF's parse of object num refers to, sorted.
std::vector<int> ParsedRefs(fz_context* ctx, pdf_document* doc, int num) {
    std::vector<int> out;
    std::vector<pdf_obj*> todo{pdf_revision_compare::ResolveNumber(ctx, doc, num, false)};
    while (!todo.empty()) {
        pdf_obj* o = todo.back();
        todo.pop_back();
        if (pdf_is_indirect(ctx, o)) {
            if (pdf_to_num(ctx, o) > 0) {
                out.push_back(pdf_to_num(ctx, o));
            }
        } else if (pdf_is_array(ctx, o)) {
            for (int i = 0; i < pdf_array_len(ctx, o); i++) {
                todo.push_back(pdf_array_get(ctx, o, i));
            }
        } else if (pdf_is_dict(ctx, o)) {
            for (int i = 0; i < pdf_dict_len(ctx, o); i++) {
                todo.push_back(pdf_dict_get_val(ctx, o, i));
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Reads every stream's references by bytes, then parses each member with
// MuPDF: every answer must be the parse's. Returns the numbers answered.
std::map<int, std::vector<int>> ReadAndCompare(fz_context* ctx, const std::string& pdf,
                                               const std::vector<Stream>& streams, const std::string& what) {
    pdf_document* doc = OpenBytes(ctx, pdf);
    LatestTree tree;
    tree.refs.Bound(pdf_xref_len(ctx, doc));
    for (const Stream& st : streams) {
        for (const auto& m : st.members) {
            pdf_revision_compare::AddStreamRefs(ctx, doc, m.first, &tree);
        }
    }
    std::map<int, std::vector<int>> answered;
    for (const Stream& st : streams) {
        for (const auto& m : st.members) {
            std::vector<int> listed;
            if (!tree.refs.ForEach(m.first, [&](int r) { listed.push_back(r); })) {
                continue;
            }
            std::sort(listed.begin(), listed.end());
            // An object MuPDF cannot make refers to nothing, as one read
            // with no references does.
            std::vector<int> parsed = ParsedRefs(ctx, doc, m.first);
            EXPECT_EQ(listed, parsed) << what << ": object " << m.first << " " << m.second;
            answered[m.first] = listed;
        }
    }
    pdf_drop_document(ctx, doc);
    return answered;
}

// Streams read, and streams the reader leaves to the parser, one per row
// (numbers from 10; the file's objects end at 40).
TEST(StreamReferences, ReadAsTheParserReadsThemOrNotAtAll) {
    struct Row {
        const char* name;
        Stream stream;
        std::map<int, std::vector<int>> answered;  // what must be answered, all of it
    };
    const std::vector<Row> rows = {
        {"dictionaries, arrays and scalars",
         {{{10, "<< /A 1 0 R /B [2 0 R 3 0 R] /C << /D 1 0 R >> >> "}, {11, "[1 2 0 R (x 9 0 R) <41> /N 1.5] "},
           {12, "7 "}, {13, "(s) "}}},
         {{10, {1, 1, 2, 3}}, {11, {2}}, {12, {}}, {13, {}}}},
        {"an integer before a name or the end of a dictionary",
         {{{10, "<< /A 5 /B 2 0 R /C 6 >> "}}},
         {{10, {2}}}},
        {"a number the header gives twice: the first",
         {{{10, "<< /A 1 0 R >> "}, {10, "<< /A 2 0 R >> "}, {11, "[3 0 R] "}}},
         {{10, {1}}, {11, {3}}}},
        {"a number out of range is passed over",
         {{{10, "<< /A 1 0 R >> "}, {99, "[2 0 R] "}, {11, "[3 0 R] "}}},
         {{10, {1}}, {11, {3}}}},
        {"a number the table places elsewhere is not answered",
         {{{10, "<< /A 1 0 R >> "}, {11, "[3 0 R] "}}, "", -1, {10}},
         {{10, {1}}}},
        {"a key given twice", {{{10, "<< /A 1 0 R /A 2 0 R >> "}, {11, "[3 0 R] "}}}, {}},
        {"a name with an escape", {{{10, "<< /A#42 1 0 R >> "}}}, {}},
        {"a comment", {{{10, "<< /A 1 0 R % 2 0 R\n>> "}}}, {}},
        {"two integers without R in a dictionary", {{{10, "<< /A 1 2 /B 3 0 R >> "}}}, {}},
        {"R after one integer", {{{10, "[1 R] "}}}, {}},
        {"a reference to number 0", {{{10, "[0 0 R] "}}}, {}},
        {"a reference past the largest number", {{{10, "[8388608 0 R] "}}}, {}},
        {"a generation out of range", {{{10, "[1 65536 R] "}}}, {}},
        {"a keyword", {{{10, "[1 0 R endobj] "}}}, {}},
        {"a signed number", {{{10, "[+5 1 0 R] "}}}, {}},
        {"a number run into a word", {{{10, "[12abc 1 0 R] "}}}, {}},
        {"an unclosed array", {{{10, "[1 0 R "}, {11, "[2 0 R] "}}}, {}},
        {"an object running into the next", {{{10, "[1 0 R"}, {11, "] [2 0 R] "}}}, {}},
        {"a key that is no name", {{{10, "<< 1 0 R >> "}}}, {}},
        {"a scalar run into the next object", {{{10, "5"}, {11, "6 "}}}, {}},
        {"a scalar followed by more", {{{10, "5 0 R "}}}, {}},
        {"a brace", {{{10, "[{1 0 R}] "}}}, {}},
        {"offsets out of order",
         {{{10, "[1 0 R] "}, {11, "[2 0 R] "}}, "10 8 11 0 ", 10},
         {}},
        {"the first object inside the header",
         {{{10, "[1 0 R] "}}, "10 0 ", 2},
         {}},
        {"a header shorter than /N says",
         {{{10, "[1 0 R] "}, {11, "[2 0 R] "}}, "10 0 ", 5},
         {}},
    };
    Ctx c;
    for (const Row& row : rows) {
        std::vector<Stream> streams = {row.stream};
        std::string pdf = Build(streams, 40);
        EXPECT_EQ(ReadAndCompare(c.ctx, pdf, streams, row.name), row.answered) << row.name;
    }
}

// Streams of objects made of every kind of token, the awkward ones
// included: whatever the reader answers is what MuPDF parses, and it
// answers for the plain ones.
TEST(StreamReferences, TokenSoupsReadAsParsed) {
    const std::vector<std::string> tokens = {
        "1", "0", "12", "7 0 R", "8 0 R", "R", "0 R", "-5", "+5", "1.5", "-1.5", "5.", ".5", "1.2.3", "12abc",
        "123456789012 0 R", "/N", "/N#41", "/", "(s)", "(a\\) 9 0 R)", "(n(e)st)", "(x(9 0 R)y)", "<41 42>", "<>",
        "%c 9 0 R\n", "[", "]", "<<", ">>", "{", "true", "null", "endobj", ">", ")", "\n", " ", "[7 0 R]",
        "<< /K 8 0 R >>", "/K", "/L"};
    unsigned seed = 20261217;
    auto next = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xffffff;
    };
    std::vector<Stream> streams;
    int num = 10;
    const int kStreams = 400;
    for (int s = 0; s < kStreams; s++) {
        Stream st;
        int members = 1 + (int)(next() % 3);
        for (int m = 0; m < members; m++) {
            std::string body;
            int kind = (int)(next() % 3);
            int n = 1 + (int)(next() % 4);
            if (kind == 0) {
                body = "[ ";
                for (int i = 0; i < n; i++) {
                    body += tokens[next() % tokens.size()] + (next() % 4 ? " " : "");
                }
                body += " ] ";
            } else if (kind == 1) {
                body = "<< ";
                for (int i = 0; i < n; i++) {
                    body += "/K" + std::to_string(next() % 6) + " " + tokens[next() % tokens.size()] + " ";
                }
                body += ">> ";
            } else {
                body = tokens[next() % tokens.size()] + (next() % 2 ? " " : "");
            }
            st.members.push_back({num++, body});
        }
        streams.push_back(st);
    }
    Ctx c;
    std::string pdf = Build(streams, num);
    std::map<int, std::vector<int>> answered = ReadAndCompare(c.ctx, pdf, streams, "token soup");
    EXPECT_GT(answered.size(), 20u);  // plain ones among them
}

}  // namespace
