// The cross-reference sections of a signed file, each read once where
// MuPDF's loader would read it, for all the revisions whose chains hold it
// (pdf-revision-sections.cpp makes a revision of them).

#include "seal/pdf-revision-reader.h"
#include "mupdf-fence.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace pdf_revision_read;

namespace {

constexpr int64_t kScanChunk = 16;  // how finely the reading notes how far it read

// The sections are read through a window of the file of their own, not
// the reader's blocks: a section is read once, and a large table would
// otherwise keep as many blocks as it is long.
struct ScanState {
    pdf_revision_reader* reader;  // not kept: the reader holds the stream
    int64_t reached;              // no byte at or after it was read
    int64_t start;                // the window: [start, start + len) of the file
    size_t len;
    unsigned char window[pdf_revision_reader::kBlockSize];
};

// Moves the window over the byte at `at` (the file is shared with the
// document: always say where to read). Raises.
void ScanWindow(fz_context* ctx, ScanState* s, int64_t at) {
    if (at >= s->start && at < s->start + (int64_t)s->len) {
        return;
    }
    s->len = 0;
    s->start = at - at % pdf_revision_reader::kBlockSize;
    fz_seek(ctx, s->reader->file, s->start, SEEK_SET);
    s->len = fz_read(ctx, s->reader->file, s->window, sizeof(s->window));
}

int ScanNext(fz_context* ctx, fz_stream* stm, size_t) {
    ScanState* s = (ScanState*)stm->state;
    int64_t at = stm->pos;
    ScanWindow(ctx, s, at);
    int64_t stop = s->start + (int64_t)s->len;
    if (stop > at + kScanChunk) {
        stop = at + kScanChunk;
    }
    if (at >= stop) {
        // The file's end: a revision ending there meets it where the file
        // does; one ending before it reads otherwise.
        if (at > s->reached) {
            s->reached = at;
        }
        // Left just after the byte before the end, as a file stream is.
        static unsigned char none[1];
        stm->rp = stm->wp = none + 1;
        if (at > 0) {
            ScanWindow(ctx, s, at - 1);
            if (at - 1 < s->start + (int64_t)s->len) {
                stm->rp = stm->wp = s->window + (at - s->start);
            }
        }
        stm->pos = at;
        return EOF;
    }
    if (stop > s->reached) {
        s->reached = stop;
    }
    stm->rp = s->window + (at - s->start);
    stm->wp = s->window + (stop - s->start);
    stm->pos = stop;
    return *stm->rp++;
}

void ScanSeek(fz_context* ctx, fz_stream* stm, int64_t offset, int whence) {
    if (whence == SEEK_END) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "no end to seek from");
    }
    if (whence == SEEK_CUR) {
        offset += fz_tell(ctx, stm);
    }
    if (offset < 0) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek before the start of the file");
    }
    stm->rp = stm->wp = nullptr;
    stm->pos = offset;
}

void ScanDrop(fz_context* ctx, void* state) {
    fz_free(ctx, state);
}

// Drops every cross-reference section of a document.
void DropSections(fz_context* ctx, pdf_document* doc) {
    DropSectionContents(ctx, doc, false);
    fz_free(ctx, doc->xref_sections);
    doc->xref_sections = nullptr;
    doc->num_xref_sections = 0;
}

bool IsWhite(int c) {
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}
bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}

// Whether an object holds no reference anywhere (the loader would resolve
// it through the sections read so far); a bounded look.
bool NoReferences(fz_context* ctx, pdf_obj* obj, int depth, int* budget) {
    if (--*budget < 0 || depth > 32) {
        return false;
    }
    if (pdf_is_indirect(ctx, obj)) {
        return false;
    }
    if (pdf_is_array(ctx, obj)) {
        int n = pdf_array_len(ctx, obj);
        for (int i = 0; i < n; i++) {
            if (!NoReferences(ctx, pdf_array_get(ctx, obj, i), depth + 1, budget)) {
                return false;
            }
        }
    } else if (pdf_is_dict(ctx, obj)) {
        int n = pdf_dict_len(ctx, obj);
        for (int i = 0; i < n; i++) {
            if (!NoReferences(ctx, pdf_dict_get_val(ctx, obj, i), depth + 1, budget)) {
                return false;
            }
        }
    }
    return true;
}

// The entry the section holds for num, or null. Sections mostly list
// their numbers in increasing order: only one that goes back needs an
// index of its entries by number, built then. Raises std::bad_alloc.
ScannedSection::Entry* Find(ScannedSection* sec, int num) {
    if (sec->entries.empty() || num > sec->entries.back().num) {
        if (sec->at.empty()) {
            return nullptr;  // in order so far: nothing at or beyond num
        }
    }
    if (sec->at.empty()) {
        for (size_t i = 0; i < sec->entries.size(); i++) {
            sec->at.emplace(sec->entries[i].num, i);
        }
    }
    auto it = sec->at.find(num);
    return it == sec->at.end() ? nullptr : &sec->entries[it->second];
}

// An entry as the loader sets it: a table's or a stream's entry only where
// the section has none yet (`force`: a stream's own entry, always). False
// when it cannot be held.
bool Put(ScannedSection* sec, int num, char type, int gen, int64_t ofs, int64_t stmOfs, bool force) {
    try {
        if (ScannedSection::Entry* e = Find(sec, num)) {
            if (force) {
                *e = ScannedSection::Entry(num, type, gen, ofs, stmOfs);
            }
            return true;
        }
        if (!type) {
            return true;  // no type: the loader looks through it
        }
        if (!sec->at.empty()) {
            sec->at.emplace(num, sec->entries.size());
        }
        sec->entries.emplace_back(num, type, gen, ofs, stmOfs);
    } catch (...) {
        return false;
    }
    return true;
}

void CheckRange(fz_context* ctx, int64_t first, int64_t len) {
    if (first < 0 || first > PDF_MAX_OBJECT_NUMBER || len < 0 || len > PDF_MAX_OBJECT_NUMBER ||
        (len > 0 && len - 1 > PDF_MAX_OBJECT_NUMBER - first)) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "object numbers out of range");
    }
}

// A number of at most `digits` digits from s; false otherwise.
bool Digits(const char** s, int digits, int64_t* out) {
    int n = 0;
    int64_t v = 0;
    while (IsDigit(**s)) {
        if (++n > digits) {
            return false;
        }
        v = v * 10 + (**s - '0');
        (*s)++;
    }
    *out = v;
    return n > 0;
}

// One entry of 20 bytes of a table, for num, into the section unless it
// holds one already (the loader keeps the section's first, unread).
// Raises on an entry the loader would not read plainly.
void ScanTableEntry(fz_context* ctx, fz_stream* f, ScannedSection* sec, int num) {
    unsigned char rec[21];
    if (fz_read(ctx, f, rec, 20) != 20) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "unexpected EOF in xref table");
    }
    rec[20] = 0;
    if (rec[19] > 32) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "xref entry not of 20 bytes");
    }
    bool had = false;
    try {
        had = Find(sec, num) != nullptr;
    } catch (...) {
        fz_throw(ctx, FZ_ERROR_MEMORY, "cannot hold the section");
    }
    if (had) {
        return;
    }
    const char* p = (const char*)rec;
    while (*p && IsWhite((unsigned char)*p)) {
        p++;
    }
    int64_t ofs = 0;
    int64_t gen = 0;
    if (!Digits(&p, 15, &ofs)) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "xref offset missing");
    }
    while (*p && IsWhite((unsigned char)*p)) {
        p++;
    }
    if (!Digits(&p, 9, &gen)) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "xref generation number missing");
    }
    while (*p && IsWhite((unsigned char)*p)) {
        p++;
    }
    if (*p != 'f' && *p != 'n' && *p != 'o') {
        fz_throw(ctx, FZ_ERROR_GENERIC, "unexpected xref type");
    }
    if (!Put(sec, num, *p, (int)gen, ofs, 0, false)) {
        fz_throw(ctx, FZ_ERROR_MEMORY, "cannot hold the section");
    }
}

// A table at the stream's position (after the white space before it), its
// entries into the section; returns its trailer. Takes only tables whose
// lines the loader reads plainly ("first count" lines, entries of 20
// bytes); raises on anything else.
pdf_obj* ScanTable(fz_context* ctx, pdf_revision_reader* r, ScannedSection* sec, bool main) {
    fz_stream* f = r->scan;
    pdf_lexbuf* buf = &r->scanDoc->lexbuf.base;
    fz_skip_space(ctx, f);
    if (fz_skip_string(ctx, f, "xref")) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot find xref marker");
    }
    fz_skip_space(ctx, f);
    for (;;) {
        if (!IsDigit(fz_peek_byte(ctx, f))) {
            break;
        }
        char line[64] = "";
        fz_read_line(ctx, f, line, sizeof(line));
        const char* s = line;
        int64_t start = 0;
        int64_t len = 0;
        bool plain = Digits(&s, 9, &start) && *s++ == ' ' && Digits(&s, 9, &len);
        if (plain && *s == ' ') {
            s++;  // one space after the count: the loader's split leaves nothing
        }
        if (!plain || *s) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "unusual xref subsection line");
        }
        CheckRange(ctx, start, len);
        if (start + len > sec->numObjects) {
            sec->numObjects = (int)(start + len);
        }
        // Room for the subsection's entries at once (a table of a hundred
        // thousand would otherwise be copied as it doubles), as many as the
        // file's remaining bytes can hold: a count is only a claim.
        if (r->fileSize < 0) {
            fz_seek(ctx, r->file, 0, SEEK_END);
            r->fileSize = fz_tell(ctx, r->file);
        }
        int64_t room = (r->fileSize - fz_tell(ctx, f)) / 20;
        try {
            sec->entries.reserve(sec->entries.size() + (size_t)std::max<int64_t>(0, std::min(len, room)));
        } catch (...) {
            fz_throw(ctx, FZ_ERROR_MEMORY, "cannot hold the section");
        }
        for (int64_t i = 0; i < len; i++) {
            ScanTableEntry(ctx, f, sec, (int)(start + i));
        }
    }
    if (pdf_lex(ctx, f, buf) != PDF_TOK_TRAILER) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "expected trailer marker");
    }
    if (pdf_lex(ctx, f, buf) != PDF_TOK_OPEN_DICT) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "expected trailer dictionary");
    }
    if (main) {
        sec->trailerAt = fz_tell(ctx, f);
    }
    pdf_obj* trailer = pdf_parse_dict(ctx, r->scanDoc, f, buf);
    fz_try(ctx) {
        pdf_obj* size = pdf_dict_get(ctx, trailer, PDF_NAME(Size));
        int n = pdf_to_int(ctx, size);
        if (pdf_is_indirect(ctx, size) || n < 0 || n > PDF_MAX_OBJECT_NUMBER + 1) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "trailer Size entry unusable");
        }
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, trailer);
        fz_rethrow(ctx);
    }
    sec->oldStyle = true;
    return trailer;
}

// A cross-reference stream at the stream's position, its entries into the
// section; returns its dictionary. Takes only streams whose dictionary
// refers to nothing and whose field widths fit; raises on anything else.
pdf_obj* ScanStream(fz_context* ctx, pdf_revision_reader* r, ScannedSection* sec, bool main) {
    fz_stream* f = r->scan;
    int64_t ofs = fz_tell(ctx, f);
    int num = 0;
    int gen = 0;
    int64_t stmOfs = 0;
    pdf_obj* trailer = pdf_parse_ind_obj(ctx, r->scanDoc, f, &num, &gen, &stmOfs, nullptr);
    fz_stream* stm = nullptr;
    fz_var(stm);
    fz_try(ctx) {
        // What the loader reads of the dictionary, before the sections it
        // would resolve a reference through are all read.
        static pdf_obj* const kRead[] = {PDF_NAME(Size),   PDF_NAME(W),      PDF_NAME(Index),
                                         PDF_NAME(Length), PDF_NAME(Filter), PDF_NAME(DecodeParms),
                                         PDF_NAME(DP),     PDF_NAME(Prev),   PDF_NAME(XRefStm)};
        bool plain = num > 0 && num <= PDF_MAX_OBJECT_NUMBER && pdf_is_dict(ctx, trailer) &&
                     !pdf_dict_get(ctx, trailer, PDF_NAME(F)) && !pdf_dict_gets(ctx, trailer, "FFilter") &&
                     !pdf_dict_gets(ctx, trailer, "FDecodeParms");
        int budget = 4096;
        for (pdf_obj* key : kRead) {
            plain = plain && NoReferences(ctx, pdf_dict_get(ctx, trailer, key), 0, &budget);
        }
        if (!plain) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "unusual xref stream");
        }
        pdf_obj* size = pdf_dict_get(ctx, trailer, PDF_NAME(Size));
        pdf_obj* w = pdf_dict_get(ctx, trailer, PDF_NAME(W));
        int w0 = pdf_array_get_int(ctx, w, 0);
        int w1 = pdf_array_get_int(ctx, w, 1);
        int w2 = pdf_array_get_int(ctx, w, 2);
        if (!size || !w || w0 < 0 || w0 > 3 || w1 < 0 || w1 > 7 || w2 < 0 || w2 > 3) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "unusual xref stream");
        }
        pdf_obj* index = pdf_dict_get(ctx, trailer, PDF_NAME(Index));
        stm = pdf_open_stream_with_offset(ctx, r->scanDoc, num, trailer, stmOfs);
        int pairs = index ? (pdf_array_len(ctx, index) + 1) / 2 : 1;
        for (int t = 0; t < pairs; t++) {
            int64_t i0 = index ? pdf_array_get_int(ctx, index, 2 * t) : 0;
            int64_t i1 = index ? pdf_array_get_int(ctx, index, 2 * t + 1) : pdf_to_int(ctx, size);
            CheckRange(ctx, i0, i1);
            if (i0 + i1 > sec->numObjects) {
                sec->numObjects = (int)(i0 + i1);
            }
            for (int64_t i = i0; i < i0 + i1; i++) {
                if (fz_is_eof(ctx, stm)) {
                    fz_throw(ctx, FZ_ERROR_GENERIC, "truncated xref stream");
                }
                int a = 0;
                int64_t b = 0;
                int c = 0;
                for (int n = 0; n < w0; n++) {
                    a = (a << 8) + fz_read_byte(ctx, stm);
                }
                for (int n = 0; n < w1; n++) {
                    b = (b << 8) + fz_read_byte(ctx, stm);
                }
                for (int n = 0; n < w2; n++) {
                    c = (c << 8) + fz_read_byte(ctx, stm);
                }
                int kind = w0 ? a : 1;
                if (kind > 2) {
                    // The loader keeps such an entry's fields under no
                    // type, and a lookup that finds nothing else returns
                    // them: not taken here.
                    fz_throw(ctx, FZ_ERROR_GENERIC, "unusual xref stream entry");
                }
                char type = kind == 0 ? 'f' : kind == 1 ? 'n' : 'o';
                if (!Put(sec, (int)i, type, w2 ? c : 0, w1 ? b : 0, 0, false)) {
                    fz_throw(ctx, FZ_ERROR_MEMORY, "cannot hold the section");
                }
            }
            sec->streams = true;
        }
        if (num + 1 > sec->numObjects) {
            sec->numObjects = num + 1;
        }
        if (!Put(sec, num, 'n', gen, ofs, stmOfs, true)) {
            fz_throw(ctx, FZ_ERROR_MEMORY, "cannot hold the section");
        }
        if (main) {
            sec->trailerAt = ofs;
            sec->ownNum = num;
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, trailer);
        fz_rethrow(ctx);
    }
    return trailer;
}

// A table or a stream at ofs, as the loader tells them apart.
pdf_obj* ScanAt(fz_context* ctx, pdf_revision_reader* r, ScannedSection* sec, int64_t ofs, bool main) {
    fz_seek(ctx, r->scan, ofs, SEEK_SET);
    while (IsWhite(fz_peek_byte(ctx, r->scan))) {
        fz_read_byte(ctx, r->scan);
    }
    int c = fz_peek_byte(ctx, r->scan);
    if (main) {
        sec->classic = c == 'x';
    }
    if (c == 'x') {
        return ScanTable(ctx, r, sec, main);
    }
    if (IsDigit(c)) {
        return ScanStream(ctx, r, sec, main);
    }
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot recognize xref format");
}

// The section at ofs, with the stream its /XRefStm names. Raises on what
// is not taken.
void ScanSection(fz_context* ctx, pdf_revision_reader* r, ScannedSection* sec, int64_t ofs) {
    ScanState* st = (ScanState*)r->scan->state;
    st->reached = 0;
    pdf_obj* trailer = ScanAt(ctx, r, sec, ofs, true);
    fz_try(ctx) {
        pdf_obj* stmAt = pdf_dict_get(ctx, trailer, PDF_NAME(XRefStm));
        pdf_obj* prev = pdf_dict_get(ctx, trailer, PDF_NAME(Prev));
        if (pdf_is_indirect(ctx, stmAt) || pdf_is_indirect(ctx, prev)) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "indirect /Prev or /XRefStm");
        }
        int64_t xrefstm = pdf_to_int64(ctx, stmAt);
        if (xrefstm < 0) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "negative xref stream offset");
        }
        if (xrefstm) {
            pdf_drop_obj(ctx, ScanAt(ctx, r, sec, xrefstm, false));
        }
        sec->prev = 0;
        if (pdf_is_int(ctx, prev)) {
            sec->prev = pdf_to_int64(ctx, prev);
            if (sec->prev <= 0) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "invalid offset for previous xref section");
            }
        }
        sec->encrypted = pdf_dict_get(ctx, trailer, PDF_NAME(Encrypt)) != nullptr;
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, trailer);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    sec->end = st->reached;
    sec->ok = true;
    // Only the reading needs to find an entry by its number.
    std::unordered_map<int, size_t>().swap(sec->at);
    try {
        sec->entries.shrink_to_fit();
    } catch (...) {
        // kept as it is
    }
}

// The section at ofs, read once; null when it cannot be held.
const ScannedSection* SectionAt(fz_context* ctx, pdf_revision_reader* r, int64_t ofs) {
    ScannedSection* sec = nullptr;
    try {
        auto it = r->sections.find(ofs);
        if (it != r->sections.end()) {
            return &it->second;
        }
        sec = &r->sections[ofs];
    } catch (...) {
        return nullptr;
    }
    fz_var(sec);
    fz_try(ctx) {
        ScanSection(ctx, r, sec, ofs);
    }
    fz_catch(ctx) {
        if (fz_caught(ctx) == FZ_ERROR_MEMORY) {
            r->sections.erase(ofs);  // not the section's fault: read again next time
            return nullptr;
        }
        sec->ok = false;
        sec->entries.clear();
        sec->entries.shrink_to_fit();
        sec->at.clear();
    }
    return sec;
}

}  // namespace

namespace pdf_revision_read {

// A document of no content reading `file`: what a revision is made from,
// and what the sections are parsed with. Raises.
pdf_document* NewShell(fz_context* ctx, fz_stream* file) {
    static const char kEmpty[] =
        "%PDF-1.7\n1 0 obj\nnull\nendobj\nxref\n0 2\n0000000000 65535 f \n0000000009 00000 n \n"
        "trailer\n<< /Size 2 >>\nstartxref\n29\n%%EOF\n";
    fz_stream* mem = fz_open_memory(ctx, (const unsigned char*)kEmpty, sizeof(kEmpty) - 1);
    pdf_document* doc = nullptr;
    fz_try(ctx) {
        doc = pdf_open_document_with_stream(ctx, mem);
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, mem);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    DropSections(ctx, doc);
    fz_free(ctx, doc->xref_index);
    doc->xref_index = nullptr;
    doc->max_xref_len = 0;
    fz_drop_stream(ctx, doc->file);
    doc->file = fz_keep_stream(ctx, file);
    return doc;
}

// Where the revision ending at `end` says its last section is, read as the
// loader reads it (the last "startxref" in its last 1024 bytes); 0 when
// the loader would find none.
int64_t StartXref(fz_context* ctx, pdf_revision_reader* r, int64_t end) {
    unsigned char buf[1024];
    int64_t from = end > 1024 ? end - 1024 : 0;
    size_t n = 0;
    while (from + (int64_t)n < end) {
        pdf_revision_reader::Block* b = ReaderBlock(ctx, r, from + (int64_t)n);
        int64_t at = from + (int64_t)n;
        int64_t stop = b->start + (int64_t)b->len;
        if (stop > end) {
            stop = end;
        }
        if (at >= stop) {
            break;
        }
        memcpy(buf + n, b->data + (at - b->start), (size_t)(stop - at));
        n += (size_t)(stop - at);
    }
    if (n < 9) {
        return 0;
    }
    size_t i = n - 9;
    do {
        if (memcmp(buf + i, "startxref", 9) == 0) {
            i += 9;
            while (i < n && IsWhite(buf[i])) {
                i++;
            }
            int64_t v = 0;
            while (i < n && IsDigit(buf[i])) {
                if (v >= INT64_MAX / 10) {
                    return 0;
                }
                v = v * 10 + (buf[i++] - '0');
            }
            return v;
        }
    } while (i-- > 0);
    return 0;
}

// The chain of sections of the revision ending at `end`, newest first, as
// the loader would read them; false where it might read otherwise.
// Raises.
bool ReadChain(fz_context* ctx,
               pdf_revision_reader* r,
               int64_t end,
               int64_t start,
               std::vector<const ScannedSection*>* chain,
               std::unordered_set<int64_t>* seen) {
    try {
        for (int64_t ofs = start; ofs;) {
            if (!seen->insert(ofs).second) {
                return false;  // the chain loops: the loader stops, and the file is read by repair
            }
            const ScannedSection* sec = SectionAt(ctx, r, ofs);
            if (!sec || !sec->ok || sec->end > end) {
                return false;
            }
            chain->push_back(sec);
            ofs = sec->prev;
        }
    } catch (...) {
        return false;
    }
    return !chain->empty();
}

// Readies the reader's own reading of sections. Raises.
void EnsureScan(fz_context* ctx, pdf_revision_reader* r) {
    if (!r->scan) {
        ScanState* st = fz_malloc_struct(ctx, ScanState);
        st->reader = r;
        st->start = -1;
        fz_stream* stm = fz_new_stream(ctx, st, ScanNext, ScanDrop);
        stm->seek = ScanSeek;
        fz_try(ctx) {
            r->scanDoc = NewShell(ctx, stm);
        }
        fz_catch(ctx) {
            fz_drop_stream(ctx, stm);
            fz_rethrow(ctx);
        }
        r->scan = stm;
    }
}

}  // namespace pdf_revision_read
