// A revision of a signed file made from the cross-reference sections of the
// file, each read once for all the revisions whose chains hold it, where
// that reads as MuPDF opening the revision's bytes on their own.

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

// ---- a revision read from the sections the reader read already ----
//
// Opening the bytes [0, end) from scratch makes MuPDF read every section of
// the revision's chain again, and lay each out as a table as long as the
// whole revision's: a file updated a thousand times costs a thousand
// sections per revision, and its revisions the square of that. Each
// section is read here once, where MuPDF's loader would read it, and each
// revision made of the sections its chain holds, as the loader would make
// it. That holds only while the loader, reading the revision on its own,
// would read exactly these bytes: every section of the chain, and all it
// reads, lies before the revision's end; the chain is the one its own
// startxref starts; nothing needs a repair. Where anything is in doubt
// (a loop in the chain, a section this reading does not take exactly as
// the loader does, an entry at or beyond the end, an encrypted revision)
// the revision is opened from scratch as before.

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

void ScanDrop(fz_context* ctx, void* state) { fz_free(ctx, state); }

// Drops every cross-reference section of a document.
void DropSections(fz_context* ctx, pdf_document* doc) {
    DropSectionContents(ctx, doc, false);
    fz_free(ctx, doc->xref_sections);
    doc->xref_sections = nullptr;
    doc->num_xref_sections = 0;
}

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

bool IsWhite(int c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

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
            unsigned char rec[21];
            if (fz_read(ctx, f, rec, 20) != 20) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "unexpected EOF in xref table");
            }
            rec[20] = 0;
            if (rec[19] > 32) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "xref entry not of 20 bytes");
            }
            int num = (int)(start + i);
            bool had = false;
            try {
                had = Find(sec, num) != nullptr;
            } catch (...) {
                fz_throw(ctx, FZ_ERROR_MEMORY, "cannot hold the section");
            }
            if (had) {
                continue;  // the loader keeps the section's first entry, unread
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
        static pdf_obj* const kRead[] = {PDF_NAME(Size), PDF_NAME(W), PDF_NAME(Index), PDF_NAME(Length),
                                         PDF_NAME(Filter), PDF_NAME(DecodeParms), PDF_NAME(DP),
                                         PDF_NAME(Prev), PDF_NAME(XRefStm)};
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

// Raises; null where the revision must be opened from scratch. `chain`
// and `seen` are the caller's, so that nothing here needs unwinding. The
// document reads `file` where given (the reader's own file, read to its
// end), else the revision's bytes through the reader.
pdf_document* OpenFromSections(fz_context* ctx,
                               pdf_revision_reader* r,
                               int64_t end,
                               std::vector<const ScannedSection*>* chainOut,
                               std::unordered_set<int64_t>* seen,
                               fz_stream* file) {
    EnsureScan(ctx, r);
    int64_t start = StartXref(ctx, r, end);
    if (!start) {
        return nullptr;
    }
    if (!ReadChain(ctx, r, end, start, chainOut, seen)) {
        return nullptr;
    }
    const std::vector<const ScannedSection*>& chain = *chainOut;
    int len = 0;
    for (const ScannedSection* sec : chain) {
        len = sec->numObjects > len ? sec->numObjects : len;
    }
    if (len <= 0 || chain[0]->encrypted) {
        return nullptr;
    }

    // The entry of each number the loader's lookup finds: the newest
    // section that gives it a type. Then what the loader checks of them.
    pdf_xref_entry* table = fz_malloc_struct_array(ctx, (size_t)len, pdf_xref_entry);
    auto taken = [&](int num) { return table[num].type != 0; };
    for (const ScannedSection* sec : chain) {
        for (const ScannedSection::Entry& e : sec->entries) {
            if (vpdf_lookup_finds(e.num, len, sec->numObjects, e.type, taken)) {
                pdf_xref_entry* x = &table[e.num];
                x->type = e.type;
                x->gen = e.gen;
                x->num = e.num;
                x->ofs = e.ofs;
                x->stm_ofs = e.stmOfs;
            }
        }
    }
    if (!table[0].type) {
        table[0].type = 'f';
        table[0].gen = 65535;
        table[0].num = 0;
    }
    bool usable = true;
    for (int i = 0; i < len && usable; i++) {
        pdf_xref_entry* x = &table[i];
        if (x->type == 'n') {
            if (x->ofs == 0) {
                x->type = 'f';
            } else if (x->ofs < 0 || x->ofs >= end) {
                usable = false;  // out of range: the loader would repair
            }
        } else if (x->type == 'o') {
            usable = x->ofs > 0 && x->ofs < len && table[x->ofs].type == 'n';
        }
    }
    if (!usable) {
        fz_free(ctx, table);
        return nullptr;
    }

    RevisionStream* s = nullptr;
    fz_stream* stm = nullptr;
    pdf_document* doc = nullptr;
    pdf_obj* trailer = nullptr;
    fz_var(s);
    fz_var(stm);
    fz_var(doc);
    fz_var(trailer);
    fz_var(table);
    fz_var(len);
    fz_try(ctx) {
        if (file) {
            stm = fz_keep_stream(ctx, file);
        } else {
            s = fz_malloc_struct(ctx, RevisionStream);
            s->reader = r;
            r->refs++;
            s->end = end;
            RevisionStream* owned = s;
            s = nullptr;  // fz_new_stream drops the state itself when it fails
            stm = fz_new_stream(ctx, owned, RevisionNext, RevisionDrop);
            stm->seek = RevisionSeek;
        }
        doc = NewShell(ctx, stm);
        pdf_lexbuf* buf = &doc->lexbuf.base;
        // The trailer as the loader reads it, into this document.
        const ScannedSection* last = chain[0];
        fz_seek(ctx, stm, last->trailerAt, SEEK_SET);
        if (last->classic) {
            trailer = pdf_parse_dict(ctx, doc, stm, buf);
        } else {
            int num = 0;
            int gen = 0;
            int64_t stmOfs = 0;
            trailer = pdf_parse_ind_obj(ctx, doc, stm, &num, &gen, &stmOfs, nullptr);
            pdf_set_obj_parent(ctx, trailer, num);
        }
        // The version line, and the first object (whether it says the
        // file is linearized), as the loader reads them.
        char line[20];
        fz_seek(ctx, stm, 0, SEEK_SET);
        fz_read_line(ctx, stm, line, sizeof(line));
        if (strlen(line) < 5 || memcmp(line, "%PDF-", 5) != 0) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "cannot recognize version marker");
        }
        int version = (int)(10 * (fz_atof(line + 5) + 0.05f));
        int linearized = 0;
        pdf_obj* first = nullptr;
        fz_var(linearized);
        fz_var(first);
        fz_try(ctx) {
            int num = 0;
            int gen = 0;
            int64_t stmOfs = 0;
            first = pdf_parse_ind_obj(ctx, doc, stm, &num, &gen, &stmOfs, nullptr);
            pdf_obj* o = pdf_dict_get(ctx, first, PDF_NAME(Linearized));
            linearized = pdf_is_dict(ctx, first) && o && pdf_to_int(ctx, o) == 1;
        }
        fz_always(ctx) {
            pdf_drop_obj(ctx, first);
        }
        fz_catch(ctx) {
            linearized = 0;
        }

        pdf_xref* sections = nullptr;
        pdf_xref_subsec* sub = nullptr;
        int* index = nullptr;
        fz_var(sections);
        fz_var(sub);
        fz_var(index);
        fz_try(ctx) {
            sections = fz_malloc_struct(ctx, pdf_xref);
            sub = fz_malloc_struct(ctx, pdf_xref_subsec);
            index = (int*)fz_calloc(ctx, (size_t)len, sizeof(int));
        }
        fz_catch(ctx) {
            fz_free(ctx, index);
            fz_free(ctx, sub);
            fz_free(ctx, sections);
            fz_rethrow(ctx);
        }
        sub->table = table;
        sub->start = 0;
        sub->len = len;
        sections->subsec = sub;
        sections->num_objects = len;
        sections->trailer = trailer;
        if (!last->classic && last->ownNum < len && table[last->ownNum].type == 'n') {
            table[last->ownNum].obj = pdf_keep_obj(ctx, trailer);
        }
        table = nullptr;
        trailer = nullptr;
        doc->xref_sections = sections;
        doc->num_xref_sections = 1;
        doc->xref_index = index;
        doc->max_xref_len = len;
        doc->version = version;
        doc->startxref = start;
        doc->file_size = end;
        doc->has_linearization_object = linearized;
        doc->has_old_style_xrefs = 0;
        doc->has_xref_streams = 0;
        for (const ScannedSection* sec : chain) {
            doc->has_old_style_xrefs |= sec->oldStyle;
            doc->has_xref_streams |= sec->streams;
        }
        doc->repair_attempted = 0;
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        if (s) {
            pdf_drop_revision_reader(ctx, r);
            fz_free(ctx, s);
        }
        pdf_drop_obj(ctx, trailer);
        fz_free(ctx, table);
        pdf_drop_document(ctx, doc);
        fz_rethrow(ctx);
    }
    return doc;
}

}  // namespace

pdf_document* pdf_open_revision_from_sections(fz_context* ctx, pdf_revision_reader* reader, int64_t end) {
    if (!reader || end <= 0) {
        return nullptr;
    }
    uint64_t failures = reader->failures;
    pdf_document* doc = nullptr;
    std::vector<const ScannedSection*> chain;
    std::unordered_set<int64_t> seen;
    fz_var(doc);
    fz_try(ctx) {
        doc = OpenFromSections(ctx, reader, end, &chain, &seen, nullptr);
        if (doc && reader->failures != failures) {
            fz_throw(ctx, FZ_ERROR_MEMORY, "cannot read the revision: out of memory");
        }
    }
    fz_catch(ctx) {
        pdf_drop_document(ctx, doc);
        doc = nullptr;
    }
    return doc;
}

pdf_document* pdf_open_document_by_sections(fz_context* ctx, fz_stream* file, pdf_revision_reader** readerOut) {
    *readerOut = nullptr;
    pdf_revision_reader* r = nullptr;
    pdf_document* doc = nullptr;
    std::vector<const ScannedSection*> chain;
    std::unordered_set<int64_t> seen;
    fz_var(r);
    fz_var(doc);
    // A file read as it arrives is opened by MuPDF's own way for those.
    if (file && !file->progressive) {
        fz_try(ctx) {
            fz_seek(ctx, file, 0, SEEK_END);
            int64_t end = fz_tell(ctx, file);
            r = NewReader(ctx, file);
            if (end > 0) {
                doc = OpenFromSections(ctx, r, end, &chain, &seen, file);
            }
            if (doc && r->failures != 0) {
                fz_throw(ctx, FZ_ERROR_MEMORY, "cannot read the document: out of memory");
            }
            if (doc) {
                r->whole = chain;
                r->doc = pdf_keep_document(ctx, doc);
            }
        }
        fz_catch(ctx) {
            pdf_drop_document(ctx, doc);
            doc = nullptr;
        }
    }
    if (!doc) {
        pdf_drop_revision_reader(ctx, r);
        return pdf_open_document_with_stream(ctx, file);
    }
    if (chain.size() == 1) {
        // One section, as MuPDF lays it out too: the document's own is all
        // there is to know of it.
        pdf_drop_revision_reader(ctx, r);
        return doc;
    }
    // What was read of the file is read again when asked for; the
    // sections stay read.
    ForgetBlocks(ctx, r);
    *readerOut = r;
    return doc;
}

namespace {

// Reads up to n bytes of the file at `at`; false when reading raised.
bool ReadFileAt(fz_context* ctx, fz_stream* file, int64_t at, unsigned char* buf, size_t n, size_t* got) {
    bool ok = true;
    fz_var(ok);
    *got = 0;
    fz_try(ctx) {
        fz_seek(ctx, file, at, SEEK_SET);
        *got = fz_read(ctx, file, buf, n);
    }
    fz_catch(ctx) {
        ok = false;
    }
    return ok;
}

// The offsets just past every "%%EOF" of the file, in order, at most
// kMaxEofMarkers (*more is set when there were more); false when the file
// could not be read.
constexpr size_t kMaxEofMarkers = 1 << 16;

bool FindEofMarkers(fz_context* ctx, fz_stream* file, std::vector<int64_t>* out, bool* more) {
    constexpr size_t kChunk = 1 << 16;
    std::vector<unsigned char> buf(kChunk + 4);
    size_t kept = 0;   // bytes carried over from the chunk before
    int64_t base = 0;  // the file offset of buf[0]
    for (;;) {
        size_t got = 0;
        if (!ReadFileAt(ctx, file, base + (int64_t)kept, buf.data() + kept, kChunk, &got)) {
            return false;
        }
        size_t n = kept + got;
        for (size_t i = 0; i + 5 <= n; i++) {
            const void* hit = memchr(buf.data() + i, '%', n - i - 4);
            if (!hit) {
                break;
            }
            i = (size_t)((const unsigned char*)hit - buf.data());
            if (memcmp(buf.data() + i, "%%EOF", 5) == 0) {
                if (out->size() >= kMaxEofMarkers) {
                    *more = true;
                    return true;
                }
                out->push_back(base + (int64_t)i + 5);
                i += 4;
            }
        }
        if (got == 0) {
            return true;
        }
        // The last four bytes may begin a marker the next chunk ends.
        size_t carry = n < 4 ? n : 4;
        memmove(buf.data(), buf.data() + n - carry, carry);
        base += (int64_t)(n - carry);
        kept = carry;
    }
}

// Where the bytes [0, end) say their last section is (see StartXref); 0
// for none or when reading raised.
int64_t StartXrefOf(fz_context* ctx, pdf_revision_reader* r, int64_t end) {
    int64_t at = 0;
    fz_var(at);
    fz_try(ctx) {
        at = StartXref(ctx, r, end);
    }
    fz_catch(ctx) {
        at = 0;
    }
    return at;
}

// The sections of the chain the loader reads for the bytes [0, end), newest
// first; false where it would not read one wholly before `end`.
bool ChainBefore(fz_context* ctx, pdf_revision_reader* r, int64_t end, std::vector<const ScannedSection*>* chain) {
    chain->clear();
    std::unordered_set<int64_t> seen;
    int64_t start = StartXrefOf(ctx, r, end);
    return start > 0 && ReadChain(ctx, r, end, start, chain, &seen);
}

}  // namespace

std::vector<pdf_file_revision> pdf_file_revisions(fz_context* ctx, pdf_revision_reader* r, bool* ok) {
    std::vector<pdf_file_revision> revs;
    *ok = false;
    if (!r) {
        return revs;
    }
    bool ready = true;
    fz_var(ready);
    fz_try(ctx) {
        EnsureScan(ctx, r);
    }
    fz_catch(ctx) {
        ready = false;
    }
    std::vector<int64_t> markers;
    bool more = false;
    if (!ready || !FindEofMarkers(ctx, r->file, &markers, &more)) {
        return revs;
    }
    // Each marker with the line end after it.
    std::vector<int64_t> ends;
    for (int64_t m : markers) {
        unsigned char eol[2] = {0, 0};
        size_t got = 0;
        if (!ReadFileAt(ctx, r->file, m, eol, 2, &got)) {
            return revs;
        }
        int64_t e = m;
        if (got > 0 && eol[0] == '\r') {
            e++;
            if (got > 1 && eol[1] == '\n') {
                e++;
            }
        } else if (got > 0 && eol[0] == '\n') {
            e++;
        }
        ends.push_back(e);
    }
    *ok = true;
    // The file's chain: that of its last revision whose chain reads.
    std::vector<const ScannedSection*> whole;
    bool chained = false;
    for (size_t k = markers.size(); k-- > 0 && !more;) {
        if (ChainBefore(ctx, r, ends[k], &whole)) {
            chained = true;
            break;
        }
    }
    if (!chained) {
        int64_t start = 0;
        for (size_t k = 0; k < markers.size(); k++) {
            revs.push_back({start, markers[k], ends[k]});
            start = ends[k];
        }
        return revs;
    }
    std::unordered_map<const ScannedSection*, size_t> index;
    for (size_t i = 0; i < whole.size(); i++) {
        index.emplace(whole[i], i);
    }
    size_t last = whole.size();  // where in the file's chain the previous revision's begins
    int64_t start = 0;
    std::vector<const ScannedSection*> chain;
    for (size_t k = 0; k < markers.size(); k++) {
        if (!ChainBefore(ctx, r, ends[k], &chain)) {
            continue;
        }
        auto it = index.find(chain[0]);
        // A chain of the file's that holds the previous revision's and more.
        if (it == index.end() || it->second >= last || chain.size() != whole.size() - it->second) {
            continue;
        }
        pdf_file_revision rev{start, markers[k], ends[k]};
        // (The first revision may hold more sections: a linearized file's.)
        for (size_t i = it->second + 1; i < last && !revs.empty(); i++) {
            rev.start = std::max(rev.start, std::min(whole[i]->end, rev.marker));
        }
        revs.push_back(rev);
        last = it->second;
        start = ends[k];
    }
    return revs;
}

int pdf_revision_ended_at(const std::vector<pdf_file_revision>& revs, int64_t end, int64_t slack) {
    for (size_t k = 0; k < revs.size(); k++) {
        int64_t limit = std::max(revs[k].end, revs[k].marker + slack);
        if (k + 1 < revs.size()) {
            limit = std::min(limit, revs[k + 1].marker - 1);
        }
        if (end >= revs[k].marker && end <= limit) {
            return (int)k;
        }
    }
    return -1;
}

int64_t pdf_object_revision_start(fz_context* ctx, pdf_document* doc, pdf_revision_reader* reader, int num, int64_t limit) {
    int64_t start = limit;
    if (num <= 0) {
        return start;
    }
    auto lower = [&](char type, int64_t ofs) {
        if (type == 'n' && ofs > 0 && ofs < start) {
            start = ofs;
        }
    };
    // The sections the document holds (those held only in memory, edits
    // not saved yet, come first and have no offsets), else, where they
    // were merged into one when the document was made, the file's own.
    int own = doc->num_xref_sections - doc->num_incremental_sections;
    if (reader && !reader->whole.empty() && own == 1 && reader->doc == doc && !pdf_was_repaired(ctx, doc)) {
        for (const ScannedSection* sec : reader->whole) {
            bool defines = false;
            for (const ScannedSection::Entry& e : sec->entries) {
                defines = defines || e.num == num;
            }
            if (defines) {
                for (const ScannedSection::Entry& e : sec->entries) {
                    lower(e.type, e.ofs);
                }
                break;
            }
        }
        return start;
    }
    for (int j = doc->num_incremental_sections; j < doc->num_xref_sections; j++) {
        pdf_xref* x = &doc->xref_sections[j];
        bool defines = false;
        for (pdf_xref_subsec* sub = x->subsec; sub && !defines; sub = sub->next) {
            defines = num >= sub->start && num < sub->start + sub->len && sub->table[num - sub->start].type;
        }
        if (defines) {
            for (pdf_xref_subsec* sub = x->subsec; sub; sub = sub->next) {
                for (int i = 0; i < sub->len; i++) {
                    lower(sub->table[i].type, sub->table[i].ofs);
                }
            }
            break;
        }
    }
    return start;
}
