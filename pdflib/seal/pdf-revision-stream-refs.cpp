// The references the objects of an object stream make, read from the
// stream's decoded bytes. The object walk of a comparison needs only what
// each object refers to; MuPDF, asked for one object of a stream, parses
// every object the stream holds into objects of its own, and a long
// document keeps nearly all it has (pages, notes, links) in such streams:
// parsing them cost most of a verification, and most of that was the
// memory the parse takes. The reader here is stricter than the parser: it
// answers for a stream only where it follows every one of its objects,
// token by token, in forms the parser reads the same (plain numbers and
// names, strings, arrays and dictionaries, references to valid numbers, no
// key given twice), and gives up on anything else: those streams are then
// parsed as before. So the references it finds are those the parse gives.

#include "seal/pdf-revision-stream-refs.h"

#include "seal/pdf-object-stream.h"

#include "seal/pdf-revision-state.h"
#include "mupdf-fence.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace pdf_revision_compare {

namespace {

constexpr size_t kMaxStreamBytes = (size_t)32 << 20;
constexpr int64_t kMaxStreamObjects = 1 << 20;
constexpr int kMaxDepth = 32;        // well within what the walk looks through
constexpr int kMaxKeys = 100;        // keys of one dictionary, checked for one given twice
constexpr int kMaxNumber = 8388607;  // the largest object number MuPDF refers to
constexpr int kMaxGeneration = 65535;

// What each byte is to MuPDF's lexer.
enum : uint8_t { kRegular = 0, kWhite = 1, kDelim = 2 };
struct Classes {
    uint8_t of[256];
    constexpr Classes() : of() {
        for (char c : {'\0', '\t', '\n', '\f', '\r', ' '}) {
            of[(unsigned char)c] = kWhite;
        }
        for (char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) {
            of[(unsigned char)c] = kDelim;
        }
    }
};
constexpr Classes kClasses;

enum Tok { kBad, kEnd, kName, kInt, kScalar, kOpenArray, kCloseArray, kOpenDict, kCloseDict, kR };

struct Reader {
    const unsigned char* p;
    const unsigned char* end;
    std::vector<int>* refs;
    int64_t value = 0;                   // of the last kInt
    const unsigned char* name = nullptr;  // of the last kName (after '/')
    size_t nameLen = 0;

    Tok Lex() {
        while (p < end && kClasses.of[*p] == kWhite) {
            p++;
        }
        if (p >= end) {
            return kEnd;
        }
        unsigned char c = *p++;
        switch (c) {
            case '/': {
                name = p;
                while (p < end && kClasses.of[*p] == kRegular) {
                    if (*p == '#') {
                        return kBad;  // an escape: left to the parser
                    }
                    p++;
                }
                nameLen = (size_t)(p - name);
                return kName;
            }
            case '(': {
                int depth = 1;
                while (depth > 0) {
                    if (p >= end) {
                        return kBad;
                    }
                    unsigned char b = *p++;
                    if (b == '\\') {
                        if (p >= end) {
                            return kBad;
                        }
                        p++;
                    } else if (b == '(') {
                        depth++;
                    } else if (b == ')') {
                        depth--;
                    }
                }
                return kScalar;
            }
            case '<': {
                if (p < end && *p == '<') {
                    p++;
                    return kOpenDict;
                }
                const unsigned char* q = (const unsigned char*)memchr(p, '>', (size_t)(end - p));
                if (!q) {
                    return kBad;
                }
                p = q + 1;
                return kScalar;
            }
            case '>':
                if (p < end && *p == '>') {
                    p++;
                    return kCloseDict;
                }
                return kBad;
            case '[':
                return kOpenArray;
            case ']':
                return kCloseArray;
            default:
                break;
        }
        if (kClasses.of[c] != kRegular) {
            return kBad;  // a comment, a brace, an unpaired parenthesis
        }
        const unsigned char* t = p - 1;
        while (p < end && kClasses.of[*p] == kRegular) {
            p++;
        }
        return Word(t, (size_t)(p - t));
    }

    // A number or a keyword: unsigned or negative integers of at most nine
    // digits, decimals with one point, true, false, null and R; anything
    // else the lexer might cut or read otherwise.
    Tok Word(const unsigned char* t, size_t len) {
        size_t i = t[0] == '-' ? 1 : 0;
        size_t digits = 0, points = 0;
        for (size_t k = i; k < len; k++) {
            if (t[k] >= '0' && t[k] <= '9') {
                digits++;
            } else if (t[k] == '.') {
                points++;
            } else {
                digits = 0;
                points = 2;  // not a number
                break;
            }
        }
        if (digits > 0 && points == 0 && digits <= 9) {
            int64_t v = 0;
            for (size_t k = i; k < len; k++) {
                v = v * 10 + (t[k] - '0');
            }
            value = i ? -v : v;
            return kInt;
        }
        if (digits > 0 && points == 1) {
            return kScalar;
        }
        auto is = [&](const char* w) { return len == strlen(w) && memcmp(t, w, len) == 0; };
        if (is("true") || is("false") || is("null")) {
            return kScalar;
        }
        return is("R") ? kR : kBad;
    }

    // A reference the parser makes to a valid object; else false.
    bool Ref(int64_t num, int64_t gen) {
        if (num <= 0 || num > kMaxNumber || gen < 0 || gen > kMaxGeneration) {
            return false;
        }
        refs->push_back((int)num);
        return true;
    }

    // A value starting with tok, other than an integer.
    bool Value(Tok tok, int depth) {
        switch (tok) {
            case kName:
            case kScalar:
                return true;
            case kOpenArray:
                return Array(depth + 1);
            case kOpenDict:
                return Dict(depth + 1);
            default:
                return false;
        }
    }

    bool Array(int depth) {
        if (depth > kMaxDepth) {
            return false;
        }
        int64_t a = 0, b = 0;
        int ints = 0;  // integers just before, at most two
        for (;;) {
            Tok tok = Lex();
            if (tok == kCloseArray) {
                return true;
            }
            if (tok == kInt) {
                a = b;
                b = value;
                ints = ints < 2 ? ints + 1 : 2;
            } else if (tok == kR) {
                if (ints < 2 || !Ref(a, b)) {
                    return false;
                }
                ints = 0;
            } else {
                ints = 0;
                if (!Value(tok, depth)) {
                    return false;
                }
            }
        }
    }

    // A key given twice keeps one value in the parse: left to it.
    bool Dict(int depth) {
        if (depth > kMaxDepth) {
            return false;
        }
        struct Key {
            const unsigned char* at;
            size_t len;
        };
        Key keys[kMaxKeys];
        int count = 0;
        Tok tok = Lex();
        for (;;) {
            if (tok == kCloseDict) {
                return true;
            }
            if (tok != kName || count == kMaxKeys) {
                return false;
            }
            for (int k = 0; k < count; k++) {
                if (keys[k].len == nameLen && memcmp(keys[k].at, name, nameLen) == 0) {
                    return false;
                }
            }
            keys[count++] = {name, nameLen};
            tok = Lex();
            if (tok == kInt) {
                int64_t a = value;
                tok = Lex();
                if (tok == kCloseDict || tok == kName) {
                    continue;  // the integer was the value; tok is read on
                }
                if (tok != kInt) {
                    return false;
                }
                int64_t b = value;
                if (Lex() != kR || !Ref(a, b)) {
                    return false;
                }
            } else if (!Value(tok, depth)) {
                return false;
            }
            tok = Lex();
        }
    }

    // One object of the stream, in [p, end).
    bool Object() {
        Tok tok = Lex();
        switch (tok) {
            case kOpenDict:
                return Dict(1);
            case kOpenArray:
                return Array(1);
            case kInt:
            case kName:
            case kScalar:
                // Ended by white space within its own bytes, and nothing
                // after it: the parser reads it alone, whatever follows.
                return p < end && kClasses.of[*p] == kWhite && Lex() == kEnd;
            default:
                return false;
        }
    }
};

struct Member {
    int num;
    int64_t start;
    size_t from;  // its references in the list
    size_t count;
};

// Reads the stream's objects; false where any one cannot be followed.
bool ReadMembers(fz_context* ctx,
                 pdf_document* doc,
                 int stm,
                 std::vector<Member>* members,
                 std::vector<int>* refs) {
    int64_t count = 0, first = -1;
    int xrefLen = 0;
    fz_buffer* buf = nullptr;
    fz_stream* in = nullptr;
    bool ok = false;
    fz_var(count);
    fz_var(first);
    fz_var(xrefLen);
    fz_var(buf);
    fz_var(in);
    fz_var(ok);
    fz_try(ctx) {
        xrefLen = pdf_xref_len(ctx, doc);
        pdf_xref_entry* x = stm > 0 && stm < xrefLen ? pdf_get_xref_entry(ctx, doc, stm) : nullptr;
        if (x && x->type == 'n') {
            pdf_object_stream_header(ctx, doc, stm, &count, &first);
            if (count > 0 && count <= kMaxStreamObjects && first >= 0) {
                in = pdf_open_stream_number(ctx, doc, stm);
                int truncated = 0;
                buf = fz_read_best(ctx, in, 0, &truncated, kMaxStreamBytes);
                ok = !truncated;
            }
        }
    }
    fz_catch(ctx) {
        ok = false;
    }
    fz_drop_stream(ctx, in);
    unsigned char* data = nullptr;
    size_t size = buf ? fz_buffer_storage(ctx, buf, &data) : 0;
    ok = ok && size > 0 && size < kMaxStreamBytes && (size_t)first < size;
    try {
        if (ok) {
            // Each pair takes four bytes at least: /N alone sizes nothing.
            members->reserve((size_t)std::min<int64_t>(count, first / 4 + 1));
            // The header: pairs of number and offset. A number out of range
            // is passed over, as the parser does; the objects must follow
            // the header and each other in order.
            Reader header{data, data + first, refs};
            for (int64_t i = 0; i < count && ok; i++) {
                ok = header.Lex() == kInt;
                int64_t num = header.value;
                ok = ok && header.Lex() == kInt;
                int64_t ofs = header.value;
                if (!ok || num <= 0 || num >= xrefLen) {
                    continue;
                }
                int64_t start = first + ofs;
                ok = ofs >= 0 && start < (int64_t)size &&
                     (members->empty() ? start > header.p - data : start > members->back().start);
                members->push_back({(int)num, start, 0, 0});
            }
            for (size_t i = 0; i < members->size() && ok; i++) {
                Member& m = (*members)[i];
                int64_t stop = i + 1 < members->size() ? (*members)[i + 1].start : (int64_t)size;
                Reader r{data + m.start, data + stop, refs};
                m.from = refs->size();
                ok = r.Object();
                m.count = refs->size() - m.from;
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    fz_drop_buffer(ctx, buf);
    return ok;
}

}  // namespace

void AddStreamRefs(fz_context* ctx, pdf_document* doc, int num, LatestTree* tree) {
    if (!doc || !tree || doc->num_incremental_sections > 0 || doc->local_xref_nesting > 0) {
        return;
    }
    int stm = 0;
    fz_var(stm);
    fz_try(ctx) {
        if (num > 0 && num < pdf_xref_len(ctx, doc)) {
            pdf_xref_entry* x = pdf_get_xref_entry(ctx, doc, num);
            if (x && x->type == 'o' && !x->obj && x->ofs > 0 && x->ofs <= INT32_MAX) {
                stm = (int)x->ofs;
            }
        }
    }
    fz_catch(ctx) {
        stm = 0;
    }
    std::vector<Member> members;
    std::vector<int> refs;
    std::vector<int> one;
    try {
        if (!stm || !tree->streamsRead.insert(stm).second) {
            return;
        }
        if (!ReadMembers(ctx, doc, stm, &members, &refs)) {
            return;
        }
        // The stream's object for a number is the first the header gives,
        // and only where the table says it lives in this stream; one parsed
        // already is left to what it holds.
        for (const Member& m : members) {
            bool keep = false;
            fz_var(keep);
            fz_try(ctx) {
                pdf_xref_entry* x = pdf_get_xref_entry(ctx, doc, m.num);
                keep = x && x->type == 'o' && x->ofs == stm && !x->obj;
            }
            fz_catch(ctx) {
                keep = false;
            }
            if (keep && !tree->refs.Has(m.num)) {
                one.assign(refs.begin() + (ptrdiff_t)m.from, refs.begin() + (ptrdiff_t)(m.from + m.count));
                tree->refs.Add(m.num, one);
            }
        }
    } catch (const std::bad_alloc&) {
        // What was added stands: each list is whole.
    }
}

}  // namespace pdf_revision_compare

namespace pdf_revision_compare {

// Whether object num, as doc reads it, plainly refers to nothing numbered
// target: where the file's last revision holds it as doc does and its
// references were read for every comparison (from its bytes or its parse,
// each reference there is), none is target. False where that is not
// known: the object is then parsed and looked at.
bool ComparerState::RefersNotTo(pdf_document* doc, int num, int target) {
    if (!tree || !latest || !SharedCopy() || (pdf_was_repaired(ctx, latest) != 0) != tree->objectsRepaired ||
        !InLatestFor(doc, num)) {
        return false;
    }
    bool found = false;
    bool listed = tree->refs.ForEach(num, [&](int ref) { found = found || ref == target; });
    return listed && !found;
}

}  // namespace pdf_revision_compare
