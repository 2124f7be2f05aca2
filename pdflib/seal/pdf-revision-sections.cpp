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

// The entry of each number the loader's lookup finds through the chain
// (newest first), then what the loader checks of them: null, with nothing
// held, where an entry would make it repair. Raises.
pdf_xref_entry* MergedTable(fz_context* ctx, const std::vector<const ScannedSection*>& chain, int len, int64_t end) {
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
    return table;
}

// The bytes the document reads: `file` where given (the reader's own file,
// read to its end), else the revision's bytes [0, end) through the reader.
// Raises.
fz_stream* RevisionBytes(fz_context* ctx, pdf_revision_reader* r, int64_t end, fz_stream* file) {
    if (file) {
        return fz_keep_stream(ctx, file);
    }
    RevisionStream* s = fz_malloc_struct(ctx, RevisionStream);
    s->reader = r;
    r->refs++;
    s->end = end;
    // fz_new_stream drops the state itself when it fails.
    fz_stream* stm = fz_new_stream(ctx, s, RevisionNext, RevisionDrop);
    stm->seek = RevisionSeek;
    return stm;
}

// The trailer of the chain's newest section as the loader reads it, into
// doc. Raises.
pdf_obj* ReadTrailer(fz_context* ctx, pdf_document* doc, fz_stream* stm, const ScannedSection* last) {
    pdf_lexbuf* buf = &doc->lexbuf.base;
    fz_seek(ctx, stm, last->trailerAt, SEEK_SET);
    if (last->classic) {
        return pdf_parse_dict(ctx, doc, stm, buf);
    }
    int num = 0;
    int gen = 0;
    int64_t stmOfs = 0;
    pdf_obj* trailer = pdf_parse_ind_obj(ctx, doc, stm, &num, &gen, &stmOfs, nullptr);
    pdf_set_obj_parent(ctx, trailer, num);
    return trailer;
}

// What the loader reads of the file's start: the version line, and the
// first object (whether it says the file is linearized).
struct Head {
    int version = 0;
    int linearized = 0;
};

// Raises where there is no version line.
Head ReadHead(fz_context* ctx, pdf_document* doc, fz_stream* stm) {
    char line[20];
    fz_seek(ctx, stm, 0, SEEK_SET);
    fz_read_line(ctx, stm, line, sizeof(line));
    if (strlen(line) < 5 || memcmp(line, "%PDF-", 5) != 0) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot recognize version marker");
    }
    Head head;
    head.version = (int)(10 * (fz_atof(line + 5) + 0.05f));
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
    head.linearized = linearized;
    return head;
}

// Gives doc one section of table's len entries and the trailer, and the
// flags and lengths the loader would give it reading the chain. Takes the
// table and the trailer once it returns; raises with nothing changed.
void InstallSection(fz_context* ctx,
                    pdf_document* doc,
                    pdf_xref_entry* table,
                    int len,
                    pdf_obj* trailer,
                    const std::vector<const ScannedSection*>& chain,
                    int64_t start,
                    int64_t end,
                    const Head& head) {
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
    const ScannedSection* last = chain[0];
    if (!last->classic && last->ownNum < len && table[last->ownNum].type == 'n') {
        table[last->ownNum].obj = pdf_keep_obj(ctx, trailer);
    }
    doc->xref_sections = sections;
    doc->num_xref_sections = 1;
    doc->xref_index = index;
    doc->max_xref_len = len;
    doc->version = head.version;
    doc->startxref = start;
    doc->file_size = end;
    doc->has_linearization_object = head.linearized;
    doc->has_old_style_xrefs = 0;
    doc->has_xref_streams = 0;
    for (const ScannedSection* sec : chain) {
        doc->has_old_style_xrefs |= sec->oldStyle;
        doc->has_xref_streams |= sec->streams;
    }
    doc->repair_attempted = 0;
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
    if (!start || !ReadChain(ctx, r, end, start, chainOut, seen)) {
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
    pdf_xref_entry* table = MergedTable(ctx, chain, len, end);
    if (!table) {
        return nullptr;
    }
    fz_stream* stm = nullptr;
    pdf_document* doc = nullptr;
    pdf_obj* trailer = nullptr;
    fz_var(stm);
    fz_var(doc);
    fz_var(trailer);
    fz_var(table);
    fz_try(ctx) {
        stm = RevisionBytes(ctx, r, end, file);
        doc = NewShell(ctx, stm);
        trailer = ReadTrailer(ctx, doc, stm, chain[0]);
        Head head = ReadHead(ctx, doc, stm);
        InstallSection(ctx, doc, table, len, trailer, chain, start, end, head);
        table = nullptr;
        trailer = nullptr;
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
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
