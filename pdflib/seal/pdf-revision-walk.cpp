// How the comparison reads a revision: an object by its number, its
// cross-reference entry and stream data, each through a wrapper with its
// own fz_try; and the pages as MuPDF's lookup finds them, in one walk.

#include "seal/pdf-revision-walk.h"
#include "mupdf-fence.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pdf_revision_compare {

// The object with this number (generation 0), or null when it cannot be
// read. With `chain`, references to references are followed to the end.
pdf_obj* ResolveNumber(fz_context* ctx, pdf_document* doc, int num, bool chain) {
    pdf_obj* ref = nullptr;
    pdf_obj* obj = nullptr;
    fz_var(ref);
    fz_var(obj);
    fz_try(ctx) {
        ref = pdf_new_indirect(ctx, doc, num, 0);
        obj = chain ? pdf_resolve_indirect_chain(ctx, ref) : pdf_resolve_indirect(ctx, ref);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, ref);
    }
    fz_catch(ctx) {
        obj = nullptr;
    }
    return obj;
}

bool SolidEntry(pdf_document* doc, int num, Entry* out) {
    if (doc->num_xref_sections != 1 || doc->xref_base != 0 || (doc->local_xref && doc->local_xref_nesting > 0)) {
        return false;
    }
    const pdf_xref& x = doc->xref_sections[0];
    const pdf_xref_subsec* sub = x.subsec;
    if (!sub || sub->next || sub->start != 0 || sub->len != x.num_objects || !sub->table) {
        return false;
    }
    if (num <= 0 || num >= sub->len) {
        *out = Entry();
        return true;
    }
    const pdf_xref_entry& e = sub->table[num];
    out->type = e.type;
    out->gen = e.gen;
    out->ofs = e.ofs;
    return true;
}

bool ReadEntry(fz_context* ctx, pdf_document* doc, int num, Entry* out) {
    if (SolidEntry(doc, num, out)) {
        return true;
    }
    bool ok = true;
    fz_var(ok);
    fz_try(ctx) {
        if (num <= 0 || num >= pdf_xref_len(ctx, doc)) {
            out->type = 0;
        } else {
            pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, num);
            out->type = e ? e->type : 0;
            out->gen = e ? e->gen : 0;
            out->ofs = e ? e->ofs : 0;
        }
    }
    fz_catch(ctx) {
        ok = false;
    }
    return ok;
}

bool IsParsed(fz_context* ctx, pdf_document* doc, int num) {
    bool r = false;
    fz_var(r);
    fz_try(ctx) {
        if (num > 0 && num < pdf_xref_len(ctx, doc)) {
            pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, num);
            r = e && e->obj;
        }
    }
    fz_catch(ctx) {
        r = false;
    }
    return r;
}

// The stream data of an object, raw or decoded; null when it cannot be
// read.
fz_buffer* LoadStream(fz_context* ctx, pdf_document* doc, int num, bool raw) {
    fz_buffer* b = nullptr;
    fz_var(b);
    fz_try(ctx) {
        b = raw ? pdf_load_raw_stream_number(ctx, doc, num) : pdf_load_stream_number(ctx, doc, num);
    }
    fz_catch(ctx) {
        b = nullptr;
    }
    return b;
}

bool SameBuffers(fz_context* ctx, fz_buffer* a, fz_buffer* b) {
    unsigned char *pa = nullptr, *pb = nullptr;
    size_t na = fz_buffer_storage(ctx, a, &pa), nb = fz_buffer_storage(ctx, b, &pb);
    return na == nb && (na == 0 || memcmp(pa, pb, na) == 0);
}

const char* NameOf(fz_context* ctx, pdf_obj* key) {
    return pdf_is_name(ctx, key) ? pdf_to_name(ctx, key) : "";
}

bool KeyIn(const char* key, const char* const* list) {
    for (; list && *list; list++) {
        if (strcmp(key, *list) == 0) {
            return true;
        }
    }
    return false;
}

// ---- references read from an object's bytes ----

namespace {

// What RawRefs gathers, held where a raise leaves it as it was: the
// brackets open (innermost last) and the objects referred to.
struct RefScan {
    static constexpr int kMaxOpen = 1024;  // deeper: read as usual
    static constexpr int kInline = 16;     // most objects refer to fewer
    char open[kMaxOpen];
    int depth = 0;
    int few[kInline];
    int* refs = few;
    int count = 0;
    int cap = kInline;
    bool ok = false;
};

void AddRef(fz_context* ctx, RefScan* s, int num) {
    if (s->count == s->cap) {
        int cap = s->cap * 2;
        int* more = (int*)fz_malloc(ctx, sizeof(int) * (size_t)cap);
        memcpy(more, s->refs, sizeof(int) * (size_t)s->count);
        if (s->refs != s->few) {
            fz_free(ctx, s->refs);
        }
        s->refs = more;
        s->cap = cap;
    }
    s->refs[s->count++] = num;
}

// What each byte is to MuPDF's lexer: white space, a delimiter, or part
// of a token ('#' apart: an escape in a name, which is left to the lexer).
enum : uint8_t { kRegular = 0, kWhite = 1, kDelim = 2, kHash = 3 };
struct LexClasses {
    uint8_t of[256];
    constexpr LexClasses() : of() {
        for (char c : {'\0', '\t', '\n', '\f', '\r', ' '}) {
            of[(unsigned char)c] = kWhite;
        }
        for (char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) {
            of[(unsigned char)c] = kDelim;
        }
        of[(unsigned char)'#'] = kHash;
    }
};
constexpr LexClasses kLex;

// The integers just before a token, at most two: "num gen R" is a
// reference.
struct IntsBefore {
    int64_t a = 0;
    int64_t b = 0;
    int count = 0;
    void Push(int64_t v) {
        a = b;
        b = v;
        count = count < 2 ? count + 1 : 2;
    }
    void Clear() { count = 0; }
};

// The end of the literal string that opens at p, past its closing
// parenthesis; null where it reaches the end of the bytes.
const unsigned char* SkipString(const unsigned char* p, const unsigned char* end) {
    int bal = 1;
    p++;
    while (bal > 0) {
        if (p >= end) {
            return nullptr;
        }
        unsigned char d = *p++;
        if (d == '\\') {
            if (p >= end) {
                return nullptr;
            }
            p++;
        } else if (d == '(') {
            bal++;
        } else if (d == ')') {
            bal--;
        }
    }
    return p;
}

// A bracket or brace at *pp (a hexadecimal string read whole): the
// brackets it opens or closes noted, *pp moved past it. False where the
// lexer must read it.
bool ScanBracket(RefScan* s, const unsigned char** pp, const unsigned char* end) {
    const unsigned char* p = *pp;
    switch (*p) {
        case '<':
            if (p + 1 >= end) {
                return false;
            }
            if (p[1] == '<') {
                if (s->depth == RefScan::kMaxOpen) {
                    return false;
                }
                s->open[s->depth++] = 'd';
                p += 2;
            } else {
                const unsigned char* q = (const unsigned char*)memchr(p + 1, '>', (size_t)(end - p - 1));
                if (!q) {
                    return false;
                }
                p = q + 1;
            }
            break;
        case '>':
            if (p + 1 >= end || p[1] != '>' || s->open[s->depth - 1] != 'd') {
                return false;
            }
            s->depth--;
            p += 2;
            break;
        case '[':
            if (s->depth == RefScan::kMaxOpen) {
                return false;
            }
            s->open[s->depth++] = 'a';
            p++;
            break;
        case ']':
            if (s->open[s->depth - 1] != 'a') {
                return false;
            }
            s->depth--;
            p++;
            break;
        case '{':
        case '}':
            p++;
            break;
        default:
            return false;  // ')' unpaired
    }
    *pp = p;
    return true;
}

// A number or keyword t[0, len): an integer noted as just before the
// next token, a plain decimal passed over, "R" after two integers taken
// for a reference. False where the lexer must read it. Raises only when
// out of memory.
bool ScanWord(fz_context* ctx, RefScan* s, const unsigned char* t, size_t len, IntsBefore* ints) {
    size_t digits = 0;
    while (digits < len && t[digits] >= '0' && t[digits] <= '9') {
        digits++;
    }
    if (digits == len) {
        if (len > 9) {
            return false;
        }
        int64_t v = 0;
        for (size_t i = 0; i < len; i++) {
            v = v * 10 + (t[i] - '0');
        }
        ints->Push(v);
        return true;
    }
    unsigned char c = t[0];
    if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
        // A plain decimal (a real): an optional minus, digits and one
        // point. Any other number is left to the lexer.
        size_t i = t[0] == '-' ? 1 : 0;
        int points = 0;
        for (; i < len; i++) {
            if (t[i] == '.') {
                points++;
            } else if (t[i] < '0' || t[i] > '9') {
                return false;
            }
        }
        if (points != 1) {
            return false;
        }
        ints->Clear();
        return true;
    }
    if (len == 1 && t[0] == 'R' && ints->count == 2 && ints->a > 0 && ints->a <= INT32_MAX) {
        AddRef(ctx, s, (int)ints->a);
    }
    ints->Clear();
    return true;
}

// The body of an object (after its opening bracket) read straight from
// bytes in memory, token by token as MuPDF's lexer cuts them, for the
// plain forms only: a number other than unsigned digits or a plain
// decimal, a name or keyword with an escape or of unusual length, an
// unpaired bracket or anything reaching the end of the bytes gives up
// (false), and the lexer reads the object instead. Raises only when out
// of memory.
bool ScanBytes(fz_context* ctx, const unsigned char* p, const unsigned char* end, RefScan* s) {
    IntsBefore ints;
    while (s->depth > 0) {
        if (p >= end) {
            return false;
        }
        unsigned char c = *p;
        if (kLex.of[c] == kWhite) {
            p++;
            continue;
        }
        if (c == '%') {
            while (p < end && *p != '\n' && *p != '\r') {
                p++;
            }
            continue;  // a comment is white space: what came before stays just before
        }
        if (c == '(') {
            p = SkipString(p, end);
            if (!p) {
                return false;
            }
            ints.Clear();
            continue;
        }
        if (kLex.of[c] == kDelim && c != '/') {
            if (!ScanBracket(s, &p, end)) {
                return false;
            }
            ints.Clear();
            continue;
        }
        // A name, a number or a keyword: up to the next white space or
        // delimiter.
        // A '#' anywhere in it (an escape in a name, or a name or
        // number the lexer reads otherwise) gives up.
        bool name = c == '/';
        const unsigned char* t = name ? p + 1 : p;
        const unsigned char* q = t;
        while (q < end && kLex.of[*q] == kRegular) {
            q++;
        }
        if (q >= end || q - t > 64 || *q == '#') {
            return false;
        }
        p = q;
        if (name) {
            ints.Clear();
        } else if (!ScanWord(ctx, s, t, (size_t)(q - t), &ints)) {
            return false;
        }
    }
    return true;
}

// The lexing under one fz_try for the whole object: a try per token costs
// more than the token. The body is read from the bytes in memory where it
// lies there plainly, else by the lexer. Raises on what the lexer raises.
// The header of object num ("num gen obj", then "<<" or "["), read
// straight from bytes in memory in its plain form alone: unsigned numbers
// of at most nine digits, white space between the tokens, no comment.
// Where it is read so, the lexer reads it the same; the byte after the
// opening bracket is returned, and the bracket ('d' or 'a'). Null for any
// other form, which the lexer then reads.
const unsigned char* PlainHeader(const unsigned char* p, const unsigned char* end, int num, char* open) {
    auto white = [&]() {
        const unsigned char* from = p;
        while (p < end && kLex.of[*p] == kWhite) {
            p++;
        }
        return p > from && p < end;
    };
    auto number = [&](int64_t* v) {
        const unsigned char* from = p;
        *v = 0;
        while (p < end && *p >= '0' && *p <= '9' && p - from < 9) {
            *v = *v * 10 + (*p++ - '0');
        }
        return p > from && p < end && kLex.of[*p] == kWhite;
    };
    int64_t n = 0, gen = 0;
    white();
    if (!number(&n) || n != num || !white() || !number(&gen) || !white()) {
        return nullptr;
    }
    if (end - p < 4 || p[0] != 'o' || p[1] != 'b' || p[2] != 'j' || kLex.of[p[3]] == kRegular ||
        kLex.of[p[3]] == kHash) {
        return nullptr;
    }
    p += 3;
    white();
    if (p < end && *p == '[') {
        *open = 'a';
        return p + 1;
    }
    if (end - p >= 2 && p[0] == '<' && p[1] == '<') {
        *open = 'd';
        return p + 2;
    }
    return nullptr;
}

void ScanRefs(fz_context* ctx, fz_stream* f, int num, int64_t ofs, pdf_lexbuf* buf, RefScan* s, bool lexOnly) {
    fz_seek(ctx, f, ofs, SEEK_SET);
    pdf_token t;
    const unsigned char* body = nullptr;
    char open = 0;
    if (!lexOnly) {
        // The plain form from the bytes in memory, else as the lexer
        // reads it.
        size_t n = fz_available(ctx, f, (size_t)1 << 20);
        body = n > 0 ? PlainHeader(f->rp, f->rp + n, num, &open) : nullptr;
        if (body) {
            s->open[s->depth++] = open;
            if (ScanBytes(ctx, body, f->rp + n, s)) {
                s->ok = true;
                return;
            }
            s->depth = 1;
            s->count = 0;
            fz_seek(ctx, f, ofs + (body - f->rp), SEEK_SET);
        }
    }
    if (!body) {
        // The header names the object: anything else is left to MuPDF,
        // which may repair the file on reading it.
        if (pdf_lex(ctx, f, buf) != PDF_TOK_INT || buf->i != num || pdf_lex(ctx, f, buf) != PDF_TOK_INT ||
            pdf_lex(ctx, f, buf) != PDF_TOK_OBJ) {
            return;
        }
        t = pdf_lex(ctx, f, buf);
        if (t != PDF_TOK_OPEN_DICT && t != PDF_TOK_OPEN_ARRAY) {
            return;
        }
        s->open[s->depth++] = t == PDF_TOK_OPEN_DICT ? 'd' : 'a';
        if (!lexOnly) {
            int64_t at = fz_tell(ctx, f);
            size_t n = fz_available(ctx, f, (size_t)1 << 20);
            if (n > 0 && ScanBytes(ctx, f->rp, f->rp + n, s)) {
                s->ok = true;
                return;
            }
            s->depth = 1;
            s->count = 0;
            fz_seek(ctx, f, at, SEEK_SET);
        }
    }
    int64_t a = 0, b = 0;
    int ints = 0;  // integers just before, at most two
    while (s->depth > 0) {
        t = pdf_lex(ctx, f, buf);
        switch (t) {
            case PDF_TOK_OPEN_DICT:
            case PDF_TOK_OPEN_ARRAY:
                if (s->depth == RefScan::kMaxOpen) {
                    return;
                }
                s->open[s->depth++] = t == PDF_TOK_OPEN_DICT ? 'd' : 'a';
                ints = 0;
                break;
            case PDF_TOK_CLOSE_DICT:
            case PDF_TOK_CLOSE_ARRAY:
                if (s->open[--s->depth] != (t == PDF_TOK_CLOSE_DICT ? 'd' : 'a')) {
                    return;
                }
                ints = 0;
                break;
            case PDF_TOK_INT:
                a = b;
                b = buf->i;
                ints = ints < 2 ? ints + 1 : 2;
                break;
            case PDF_TOK_R:
                if (ints == 2 && a > 0 && a <= INT32_MAX) {
                    AddRef(ctx, s, (int)a);
                }
                ints = 0;
                break;
            case PDF_TOK_EOF:
            case PDF_TOK_ERROR:
                return;
            default:
                ints = 0;
                break;
        }
    }
    s->ok = true;
}

}  // namespace

bool RawRefs(fz_context* ctx, pdf_document* doc, int num, int64_t ofs, std::vector<int>* out, bool lexOnly) {
    out->clear();
    if (!doc || !doc->file || ofs <= 0) {
        return false;
    }
    pdf_lexbuf buf;
    pdf_lexbuf_init(ctx, &buf, PDF_LEXBUF_SMALL);  // no allocation at this size
    RefScan scan;
    fz_try(ctx) {
        ScanRefs(ctx, doc->file, num, ofs, &buf, &scan, lexOnly);
    }
    fz_always(ctx) {
        pdf_lexbuf_fin(ctx, &buf);
    }
    fz_catch(ctx) {
        scan.ok = false;
    }
    if (scan.ok) {
        try {
            out->assign(scan.refs, scan.refs + scan.count);
        } catch (...) {
            out->clear();
            scan.ok = false;
        }
    }
    if (scan.refs != scan.few) {
        fz_free(ctx, scan.refs);
    }
    return scan.ok;
}

// ---- the pages in one walk ----
//
// MuPDF finds page i by walking down from the root's /Pages for every i:
// at each node it goes through /Kids in order, a kid that is a node (a
// /Type /Pages, or without /Type one with /Kids and no /MediaBox) standing
// for its /Count pages and any other kid for one page, a leaf (whatever it
// is: a kid that is no page is found and refused later). It goes down the
// first node whose /Count covers what is left of i, never comes back up,
// and gives up on a node with no /Kids, on a node it already went through
// on the way down, and when the /Kids run out. Looking every page up that
// way costs the square of their number on a flat tree; the walk below
// finds the same page for every i in one pass: each node is read once, its
// kids as the runs of indexes they cover, and each node is entered once
// for every run of consecutive indexes that leads into it.

struct KidRun {
    int64_t start;  // the first index, relative to the node, the kid covers
    int64_t count;  // how many: the node's /Count, or 1 for a leaf
    pdf_obj* kid;
    bool leaf;
};

struct NodeRuns {
    std::vector<KidRun> runs;  // kids covering at least one index, in order
    int64_t total = 0;         // the indexes the node covers: [0, total)
    bool empty = false;        // no /Kids: MuPDF gives up on entering it
};

enum class PageWalk { kFound, kUnreadable, kIrregular };

// A negative /Count moves MuPDF's count the other way: such a tree is left
// to MuPDF's own lookup (kIrregular), page by page.
// Reads a node's kids as runs; false on a negative /Count.
bool ReadRuns(fz_context* ctx, pdf_obj* node, NodeRuns* out) {
    pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    int len = pdf_array_len(ctx, kids);
    out->empty = len == 0;
    int64_t at = 0;
    for (int k = 0; k < len; k++) {
        pdf_obj* kid = pdf_array_get(ctx, kids, k);
        pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
        bool hasKids = pdf_dict_get(ctx, kid, PDF_NAME(Kids)) != nullptr;
        if (type ? pdf_name_eq(ctx, type, PDF_NAME(Pages)) : hasKids && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox))) {
            int count = pdf_dict_get_int(ctx, kid, PDF_NAME(Count));
            if (count < 0) {
                return false;
            }
            if (count > 0) {
                out->runs.push_back({at, count, kid, false});
                at += count;
            }
        } else {
            out->runs.push_back({at, 1, kid, true});
            at++;
        }
    }
    out->total = at;
    return true;
}

// The page objects for the indexes [0, count) as MuPDF's lookup gives them
// (the kids as the /Kids arrays hold them: references, or direct objects).
PageWalk WalkPages(fz_context* ctx, pdf_document* doc, int count, std::vector<pdf_obj*>* out) {
    out->clear();
    if (count <= 0) {
        return PageWalk::kFound;
    }
    pdf_obj* top = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Pages));
    if (!top) {
        return PageWalk::kUnreadable;
    }
    // Nodes by the dictionary they resolve to: a node several kids lead to
    // is read once.
    std::unordered_map<pdf_obj*, NodeRuns> nodes;
    struct Frame {
        const NodeRuns* runs;
        int64_t lo, hi;  // the indexes, relative to the node, looked for in it
        size_t next;     // the next run to go through
        int num;         // the node's object number, 0 when direct
    };
    std::vector<Frame> path;
    std::unordered_set<int> onPath;
    // Work beyond a few steps a page means kids shared by many nodes:
    // such a tree is left to MuPDF's own lookup too.
    int64_t steps = 0;
    const int64_t maxSteps = 64 * (int64_t)count + (1 << 20);
    auto enter = [&](pdf_obj* node, int64_t lo, int64_t hi) -> PageWalk {
        pdf_obj* dict = pdf_resolve_indirect_chain(ctx, node);
        int num = pdf_to_num(ctx, node);
        auto it = nodes.find(dict);
        if (it == nodes.end()) {
            NodeRuns runs;
            if (!ReadRuns(ctx, dict, &runs)) {
                return PageWalk::kIrregular;
            }
            steps += (int64_t)runs.runs.size();
            it = nodes.emplace(dict, std::move(runs)).first;
        }
        const NodeRuns& runs = it->second;
        if (runs.empty || (num > 0 && onPath.count(num)) || hi > runs.total) {
            return PageWalk::kUnreadable;
        }
        // The first run that covers lo.
        size_t first = 0, last = runs.runs.size();
        while (first < last) {
            size_t mid = first + (last - first) / 2;
            if (runs.runs[mid].start + runs.runs[mid].count <= lo) {
                first = mid + 1;
            } else {
                last = mid;
            }
        }
        if (num > 0) {
            onPath.insert(num);
        }
        path.push_back({&runs, lo, hi, first, num});
        return PageWalk::kFound;
    };
    PageWalk r = enter(top, 0, count);
    while (r == PageWalk::kFound && !path.empty()) {
        if (++steps > maxSteps) {
            out->clear();
            return PageWalk::kIrregular;
        }
        Frame& f = path.back();
        if (f.next >= f.runs->runs.size() || f.runs->runs[f.next].start >= f.hi) {
            if (f.num > 0) {
                onPath.erase(f.num);
            }
            path.pop_back();
            continue;
        }
        const KidRun& run = f.runs->runs[f.next++];
        if (run.leaf) {
            out->push_back(run.kid);
        } else {
            int64_t lo = f.lo > run.start ? f.lo - run.start : 0;
            int64_t hi = (f.hi < run.start + run.count ? f.hi : run.start + run.count) - run.start;
            r = enter(run.kid, lo, hi);
        }
    }
    if (r != PageWalk::kFound) {
        out->clear();
    } else if ((int64_t)out->size() != count) {
        out->clear();
        return PageWalk::kUnreadable;
    }
    return r;
}

pdf_obj* LookupPage(fz_context* ctx, pdf_document* doc, int i) {
    pdf_obj* obj = nullptr;
    fz_var(obj);
    fz_try(ctx) {
        obj = pdf_lookup_page_obj(ctx, doc, i);
    }
    fz_catch(ctx) {
        obj = nullptr;
    }
    return obj;
}

// A revision's pages as the viewer finds them: their number from the
// root's /Count and each one where MuPDF's lookup through the tree finds
// it (in one walk; a tree with a negative /Count is looked up page by
// page). False when a page cannot be found or is no dictionary, or there
// are more pages than are looked through.
bool PageList(fz_context* ctx, pdf_document* doc, std::vector<pdf_obj*>* out, bool* bounded) {
    out->clear();
    int count = -1;
    fz_var(count);
    fz_try(ctx) {
        count = pdf_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        count = -1;
    }
    if (count < 0 || count > kMaxPages) {
        if (bounded) {
            *bounded = count > kMaxPages;
        }
        return false;
    }
    PageWalk walk = WalkPages(ctx, doc, count, out);
    if (walk == PageWalk::kUnreadable) {
        return false;
    }
    if (walk == PageWalk::kIrregular) {
        out->reserve((size_t)count);
        for (int i = 0; i < count; i++) {
            out->push_back(LookupPage(ctx, doc, i));
        }
    }
    for (pdf_obj* obj : *out) {
        if (!pdf_is_dict(ctx, obj)) {
            out->clear();
            return false;
        }
    }
    return true;
}

}  // namespace pdf_revision_compare
