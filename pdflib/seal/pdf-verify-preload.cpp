// The fast reader of a signature dictionary: its long hex strings decoded
// apart, the rest of its text parsed by MuPDF, for the verifier's first read.
//
// MuPDF raises by longjmp, so nothing here keeps a C++ object with a
// destructor alive across a call that may raise.

#include "seal/pdf-verify.h"
#include "seal/pdf-verify-imp.h"
#include "mupdf-fence.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// ---- Reading a signature dictionary -------------------------------------------
//
// A signature dictionary is mostly its Contents: tens of kilobytes of hex
// digits, which MuPDF's lexer reads one byte call at a time. The scanner
// below walks the object's text as that lexer tokenizes it (comments,
// literal strings with their nesting and escapes, hex strings, dictionary
// brackets), finds the long hex strings made of hex digits and white space
// only, and hands MuPDF the same text with each of them replaced by a short
// marker string; the markers are then replaced by the decoded bytes. Any
// text it does not read exactly so is left to MuPDF as it is.

bool IsPdfWhite(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
}

// Each byte's hex value; 0x40 for PDF white space other than NUL (which is
// not left to a guess here), 0x80 for anything else.
constexpr auto kNibble = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; c++) {
        t[c] = vp_hex_digit(c) >= 0 ? (unsigned char)vp_hex_digit(c) : 0x80;
    }
    for (unsigned char c : {' ', '\n', '\r', '\t', '\f'}) {
        t[c] = 0x40;
    }
    return t;
}();

// Decodes hex digits and white space between p and e into out (room for
// (e - p) / 2 bytes); false for any other byte or an odd digit count, which
// are left to MuPDF's own reading.
bool DecodePlainHex(const unsigned char* p, const unsigned char* e, unsigned char* out, size_t* len) {
    unsigned char* o = out;
    int high = -1;  // a digit waiting for its pair across white space
    while (p < e) {
        if (high < 0) {
            while (e - p >= 2) {
                unsigned a = kNibble[p[0]], b = kNibble[p[1]];
                if ((a | b) & 0xF0) {
                    break;
                }
                *o++ = (unsigned char)(a << 4 | b);
                p += 2;
            }
            if (p == e) {
                break;
            }
        }
        unsigned v = kNibble[*p++];
        if (v & 0x80) {
            return false;
        }
        if (v & 0x40) {
            continue;
        }
        if (high < 0) {
            high = (int)v;
        } else {
            *o++ = (unsigned char)(high << 4 | v);
            high = -1;
        }
    }
    *len = (size_t)(o - out);
    return high < 0;
}

// A hex string worth decoding apart: shorter ones cost MuPDF little.
constexpr size_t kLongHex = 256;
constexpr int kMaxMarkers = 16;
// The most text besides its long hex strings that a dictionary read by the
// fast reader may hold.
constexpr size_t kMaxMarkedRest = 4096;

struct HexRun {
    size_t open;   // the '<'
    size_t close;  // the '>'
};

enum class Scan { kDone, kMore, kOther };

// What ScanSignatureObject reads: the text and how far it got.
struct SignatureText {
    const unsigned char* buf;
    size_t n;
    size_t i = 0;
    // White space and comments skipped; false at the end of the text.
    bool SkipWhiteAndComments() {
        while (i < n) {
            if (IsPdfWhite(buf[i])) {
                i++;
            } else if (buf[i] == '%') {
                while (i < n && buf[i] != '\r' && buf[i] != '\n') {
                    i++;
                }
            } else {
                return true;
            }
        }
        return false;
    }
    // An unsigned number of at most ten digits, ended by white space or a
    // comment.
    bool Digits() {
        size_t from = i;
        while (i < n && buf[i] >= '0' && buf[i] <= '9' && i - from < 10) {
            i++;
        }
        return i > from && i < n && (IsPdfWhite(buf[i]) || buf[i] == '%');
    }
};

// "N G obj" and the "<<" after it: kDone with the text at the "<<".
Scan ScanSignatureHeader(SignatureText* t) {
    if (!t->SkipWhiteAndComments() || !t->Digits() || !t->SkipWhiteAndComments() || !t->Digits() ||
        !t->SkipWhiteAndComments()) {
        return t->i >= t->n ? Scan::kMore : Scan::kOther;
    }
    if (t->n - t->i < 5) {
        return Scan::kMore;
    }
    if (memcmp(t->buf + t->i, "obj", 3) != 0 ||
        !(IsPdfWhite(t->buf[t->i + 3]) || t->buf[t->i + 3] == '%' || t->buf[t->i + 3] == '<')) {
        return Scan::kOther;
    }
    t->i += 3;
    if (!t->SkipWhiteAndComments()) {
        return Scan::kMore;
    }
    if (t->n - t->i < 2) {
        return Scan::kMore;
    }
    if (t->buf[t->i] != '<' || t->buf[t->i + 1] != '<') {
        return Scan::kOther;
    }
    return Scan::kDone;
}

// Scans "N G obj << ... >> endobj" in buf. kMore: the text ends before the
// object does; kOther: anything this does not read exactly. On kDone, *end
// is just past "endobj" and runs holds the long hex strings, in order.
Scan ScanSignatureObject(const unsigned char* buf, size_t n, size_t* end, std::vector<HexRun>* runs) {
    SignatureText text{buf, n};
    Scan header = ScanSignatureHeader(&text);
    if (header != Scan::kDone) {
        return header;
    }
    size_t& i = text.i;
    auto skipWhiteAndComments = [&]() { return text.SkipWhiteAndComments(); };
    int depth = 0;
    while (i < n) {
        unsigned char c = buf[i];
        if (c == '%') {
            while (i < n && buf[i] != '\r' && buf[i] != '\n') {
                i++;
            }
        } else if (c == '(') {
            int nest = 0;
            for (; i < n; i++) {
                if (buf[i] == '\\') {
                    i++;
                } else if (buf[i] == '(') {
                    nest++;
                } else if (buf[i] == ')' && --nest == 0) {
                    break;
                }
            }
            if (i >= n) {
                return Scan::kMore;
            }
            i++;
        } else if (c == '<') {
            if (i + 1 >= n) {
                return Scan::kMore;
            }
            if (buf[i + 1] == '<') {
                depth++;
                i += 2;
                continue;
            }
            size_t open = i;
            const void* close = memchr(buf + i + 1, '>', n - i - 1);
            if (!close) {
                return Scan::kMore;
            }
            i = (size_t)((const unsigned char*)close - buf);
            // Whether its digits are plain is seen when they are decoded.
            if (i - open - 1 >= kLongHex) {
                if (runs->size() >= (size_t)kMaxMarkers) {
                    return Scan::kOther;
                }
                runs->push_back({open, i});
            }
            i++;
        } else if (c == '>') {
            if (i + 1 >= n) {
                return Scan::kMore;
            }
            if (buf[i + 1] != '>') {
                return Scan::kOther;
            }
            i += 2;
            if (--depth == 0) {
                // The dictionary is the whole object: "endobj" follows.
                if (!skipWhiteAndComments() || n - i < 7) {
                    return Scan::kMore;
                }
                if (memcmp(buf + i, "endobj", 6) != 0 ||
                    !(IsPdfWhite(buf[i + 6]) || buf[i + 6] == '%' || buf[i + 6] == '<' || buf[i + 6] == '/' ||
                      buf[i + 6] == '[' || buf[i + 6] == '(')) {
                    return Scan::kOther;
                }
                *end = i + 6;
                return Scan::kDone;
            }
            if (depth < 0) {
                return Scan::kOther;
            }
        } else if (c == ')' || c == '{' || c == '}') {
            return Scan::kOther;
        } else {
            i++;
        }
    }
    return Scan::kMore;
}

// The marker that stands for the k-th long hex string: `len` bytes, longer
// than the rest of the object's text. No string that text holds can read
// as that many bytes (a string never decodes to more bytes than its
// token's text), so whatever the file writes (a key given twice, a
// marker's bytes in another string, a name or a nested dictionary), a
// string of that length in what MuPDF parsed is one of the markers and
// nothing else; and as each must be met exactly once, a marker MuPDF's
// parse dropped (the first of a key given twice) leaves the object to
// MuPDF.
void MarkerBytes(int k, size_t len, unsigned char* out) {
    static const unsigned char kPrefix[12] = {0x8f, 0x3a, 0xd1, 0x5e, 0x07, 0xc4, 0x96, 0x2b, 0xe8, 0x71, 0x4d, 0xb0};
    for (size_t i = 0; i + 2 < len; i++) {
        out[i] = kPrefix[i % sizeof(kPrefix)];
    }
    out[len - 2] = (unsigned char)(k >> 8);
    out[len - 1] = (unsigned char)k;
}

// The marker's index when s is one (of that length), else -1.
int MarkerIndex(fz_context* ctx, pdf_obj* s, const std::vector<unsigned char>& marker0) {
    size_t n = 0;
    const char* b = pdf_to_string(ctx, s, &n);
    if (n != marker0.size() || memcmp(b, marker0.data(), n - 2) != 0) {
        return -1;
    }
    return ((unsigned char)b[n - 2] << 8) | (unsigned char)b[n - 1];
}

struct Decoded {
    std::vector<std::vector<unsigned char>> bytes;
    std::vector<int> seen;
    std::vector<unsigned char> marker0;  // the first marker, whose length all share
};

// Puts each marker's bytes in its place, in dictionaries and arrays held
// directly by obj. False when a marker is seen twice.
bool ReplaceMarkers(fz_context* ctx, pdf_obj* obj, Decoded* d, int depth) {
    if (depth > 32) {
        return false;
    }
    bool dict = pdf_is_dict(ctx, obj);
    int n = dict ? pdf_dict_len(ctx, obj) : pdf_array_len(ctx, obj);
    for (int k = 0; k < n; k++) {
        pdf_obj* v = dict ? pdf_dict_get_val(ctx, obj, k) : pdf_array_get(ctx, obj, k);
        if (pdf_is_indirect(ctx, v)) {
            continue;
        }
        if (pdf_is_string(ctx, v)) {
            int m = MarkerIndex(ctx, v, d->marker0);
            if (m < 0) {
                continue;
            }
            if (m >= (int)d->bytes.size() || d->seen[m]++) {
                return false;
            }
            const std::vector<unsigned char>& b = d->bytes[m];
            pdf_obj* s = pdf_new_string(ctx, (const char*)b.data(), b.size());
            fz_try(ctx) {
                if (dict) {
                    pdf_dict_put(ctx, obj, pdf_dict_get_key(ctx, obj, k), s);
                } else {
                    pdf_array_put(ctx, obj, k, s);
                }
            }
            fz_always(ctx) {
                pdf_drop_obj(ctx, s);
            }
            fz_catch(ctx) {
                fz_rethrow(ctx);
            }
        } else if ((pdf_is_dict(ctx, v) || pdf_is_array(ctx, v)) && !ReplaceMarkers(ctx, v, d, depth + 1)) {
            return false;
        }
    }
    return true;
}

pdf_xref_entry* EntryOf(fz_context* ctx, pdf_document* doc, int num) {
    pdf_xref_entry* e = nullptr;
    fz_var(e);
    fz_try(ctx) {
        e = pdf_get_xref_entry(ctx, doc, num);
    }
    fz_catch(ctx) {
        e = nullptr;
    }
    return e;
}

// Reads up to want bytes of the file from at; false when reading raised.
bool ReadAt(fz_context* ctx, pdf_document* doc, int64_t at, unsigned char* buf, size_t want, size_t* got) {
    bool ok = true;
    fz_var(ok);
    fz_try(ctx) {
        fz_seek(ctx, doc->file, at, SEEK_SET);
        *got = fz_read(ctx, doc->file, buf, want);
    }
    fz_catch(ctx) {
        ok = false;
    }
    return ok;
}

// Parses the marked text of object num as MuPDF parses an object, puts the
// decoded strings in the markers' places and, when all of that holds
// exactly, makes the result entry e's object.
void ParseMarked(fz_context* ctx, pdf_document* doc, int num, pdf_xref_entry* e, const unsigned char* text, size_t n,
                 Decoded* d) {
    const int64_t at = e->ofs;
    const int gen = e->gen;
    fz_stream* stm = nullptr;
    pdf_obj* obj = nullptr;
    bool ok = false;
    fz_var(stm);
    fz_var(obj);
    fz_var(ok);
    fz_try(ctx) {
        stm = fz_open_memory(ctx, text, n);
        int rnum = 0, rgen = 0, repair = 0;
        int64_t stm_ofs = 0;
        obj = pdf_parse_ind_obj(ctx, doc, stm, &rnum, &rgen, &stm_ofs, &repair);
        ok = rnum == num && rgen == gen && stm_ofs == 0 && !repair && pdf_is_dict(ctx, obj) &&
             ReplaceMarkers(ctx, obj, d, 0);
        for (int seen : d->seen) {
            ok = ok && seen == 1;
        }
        // Reading may have changed the table (it does not, but a later
        // entry must never take an object parsed for another).
        if (ok && (e != pdf_get_xref_entry(ctx, doc, num) || e->obj || e->type != 'n' || e->ofs != at)) {
            ok = false;
        }
        if (ok) {
            pdf_set_obj_parent(ctx, obj, num);
            e->stm_ofs = 0;
            e->obj = obj;
            obj = nullptr;
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
        pdf_drop_obj(ctx, obj);
    }
    fz_catch(ctx) {
        // Left to MuPDF's own reading.
    }
}

}  // namespace

void pdf_preload_signature_value(fz_context* ctx, pdf_document* doc, int num) {
    if (!doc || num <= 0 || doc->crypt || pdf_was_repaired(ctx, doc) || num >= pdf_xref_len(ctx, doc)) {
        return;
    }
    pdf_xref_entry* e = EntryOf(ctx, doc, num);
    if (!e || e->type != 'n' || e->obj || e->ofs <= 0) {
        return;
    }
    const int64_t at = e->ofs;
    // The object's text, read in growing windows until the scanner has
    // seen its end.
    std::unique_ptr<unsigned char[]> text;
    std::vector<HexRun> runs;
    size_t end = 0;
    Scan scan = Scan::kMore;
    for (size_t want = 64 << 10; scan == Scan::kMore && want <= ((size_t)4 << 20); want *= 4) {
        size_t got = 0;
        text.reset(new (std::nothrow) unsigned char[want]);
        if (!text || !ReadAt(ctx, doc, at, text.get(), want, &got)) {
            return;
        }
        runs.clear();
        scan = ScanSignatureObject(text.get(), got, &end, &runs);
        if (got < want) {
            break;
        }
    }
    if (scan != Scan::kDone || runs.empty()) {
        return;
    }
    // The text with each long hex string as its marker, and what each
    // decodes to. The markers are longer than the rest of the text (see
    // MarkerBytes); a dictionary with much else besides its long strings
    // is left to MuPDF, which reads that as fast.
    size_t rest = end;
    for (const HexRun& r : runs) {
        rest -= r.close + 1 - r.open;
    }
    if (rest > kMaxMarkedRest) {
        return;
    }
    const size_t markerLen = rest + 3;
    Decoded d;
    d.marker0.resize(markerLen);
    MarkerBytes(0, markerLen, d.marker0.data());
    std::vector<unsigned char> marked;
    marked.reserve(rest + runs.size() * (2 * markerLen + 2) + 1);
    std::vector<unsigned char> m(markerLen);
    size_t from = 0;
    for (size_t k = 0; k < runs.size(); k++) {
        const HexRun& r = runs[k];
        marked.insert(marked.end(), text.get() + from, text.get() + r.open);
        MarkerBytes((int)k, markerLen, m.data());
        static const char kDigits[] = "0123456789ABCDEF";
        marked.push_back('<');
        for (unsigned char b : m) {
            marked.push_back((unsigned char)kDigits[b >> 4]);
            marked.push_back((unsigned char)kDigits[b & 15]);
        }
        marked.push_back('>');
        std::vector<unsigned char> bytes((r.close - r.open) / 2);
        size_t out = 0;
        if (!DecodePlainHex(text.get() + r.open + 1, text.get() + r.close, bytes.data(), &out)) {
            return;
        }
        bytes.resize(out);
        d.bytes.push_back(std::move(bytes));
        from = r.close + 1;
    }
    marked.insert(marked.end(), text.get() + from, text.get() + end);
    marked.push_back('\n');
    d.seen.assign(d.bytes.size(), 0);

    ParseMarked(ctx, doc, num, e, marked.data(), marked.size(), &d);
}
