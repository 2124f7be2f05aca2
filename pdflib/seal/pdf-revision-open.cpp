// Opening one revision of a signed file: the bytes up to the end of that
// revision, read as a document of their own. The revisions of one file share
// the blocks of it they read, so opening many of them reads the file once.
// A revision is made from the cross-reference sections read once where that
// reads as this (pdf-revision-sections.cpp); else it is opened here.

#include "seal/pdf-revision-reader.h"
#include "mupdf-fence.h"

#include "seal/pdf-verify.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

namespace pdf_revision_read {

void Unlink(pdf_revision_reader* r, int i) {
    pdf_revision_reader::Block& b = r->blocks[i];
    if (b.newer >= 0) {
        r->blocks[b.newer].older = b.older;
    } else {
        r->newest = b.older;
    }
    if (b.older >= 0) {
        r->blocks[b.older].newer = b.newer;
    } else {
        r->oldest = b.newer;
    }
    b.newer = b.older = -1;
}

void MakeNewest(pdf_revision_reader* r, int i) {
    pdf_revision_reader::Block& b = r->blocks[i];
    b.newer = -1;
    b.older = r->newest;
    if (r->newest >= 0) {
        r->blocks[r->newest].newer = i;
    }
    r->newest = i;
    if (r->oldest < 0) {
        r->oldest = i;
    }
}

pdf_revision_reader::Block* ReaderBlock(fz_context* ctx, pdf_revision_reader* r, int64_t at) {
    int64_t start = at - at % pdf_revision_reader::kBlockSize;
    auto it = r->index.find(start);
    if (it != r->index.end()) {
        if (r->newest != it->second) {
            Unlink(r, it->second);
            MakeNewest(r, it->second);
        }
        return &r->blocks[it->second];
    }
    int victim = r->used < pdf_revision_reader::kBlocks ? r->used : r->oldest;
    pdf_revision_reader::Block* b = &r->blocks[victim];
    if (!b->data) {
        b->data = (unsigned char*)fz_malloc_no_throw(ctx, (size_t)pdf_revision_reader::kBlockSize);
        if (!b->data) {
            r->failures++;
            fz_throw(ctx, FZ_ERROR_MEMORY, "cannot read the revision: out of memory");
        }
        r->used++;
    } else {
        Unlink(r, victim);
    }
    if (b->start >= 0) {
        r->index.erase(b->start);
        b->start = -1;
    }
    // Oldest while it is read: a read that raises leaves it empty and the
    // first to be taken again.
    b->len = 0;
    b->newer = -1;
    b->older = r->oldest;
    if (r->oldest >= 0) {
        r->blocks[r->oldest].newer = victim;
    } else {
        r->newest = victim;
    }
    r->oldest = victim;
    // The file is shared with the document: always say where to read.
    fz_seek(ctx, r->file, start, SEEK_SET);
    b->len = fz_read(ctx, r->file, b->data, (size_t)pdf_revision_reader::kBlockSize);
    // Indexed once read whole (a failed read raises before).
    bool indexed = true;
    try {
        r->index.emplace(start, victim);
    } catch (...) {
        indexed = false;
    }
    if (!indexed) {
        r->failures++;
        fz_throw(ctx, FZ_ERROR_MEMORY, "cannot read the revision: out of memory");
    }
    b->start = start;
    Unlink(r, victim);
    MakeNewest(r, victim);
    return b;
}

void DropSection(fz_context* ctx, pdf_xref* x, bool trailers) {
    for (pdf_xref_subsec* sub = x->subsec; sub;) {
        pdf_xref_subsec* next = sub->next;
        for (int k = 0; k < sub->len; k++) {
            pdf_drop_obj(ctx, sub->table[k].obj);
            fz_drop_buffer(ctx, sub->table[k].stm_buf);
        }
        fz_free(ctx, sub->table);
        fz_free(ctx, sub);
        sub = next;
    }
    x->subsec = nullptr;
    if (trailers) {
        pdf_drop_obj(ctx, x->trailer);
        pdf_drop_obj(ctx, x->pre_repair_trailer);
        x->trailer = nullptr;
        x->pre_repair_trailer = nullptr;
        x->num_objects = 0;
    }
}

void DropSectionContents(fz_context* ctx, pdf_document* doc, bool keepFirstTrailer) {
    for (int j = 0; j < doc->num_xref_sections; j++) {
        DropSection(ctx, &doc->xref_sections[j], !keepFirstTrailer || j > 0);
    }
}

void ForgetBlocks(fz_context* ctx, pdf_revision_reader* r) {
    for (pdf_revision_reader::Block& b : r->blocks) {
        fz_free(ctx, b.data);
        b = pdf_revision_reader::Block();
    }
    r->used = 0;
    r->newest = r->oldest = -1;
    r->index.clear();
}

// ---- the bytes of one revision as a stream ----

// The end of the bytes, met at `at`: the stream is left just after the
// byte before it, as a file stream is, since the parser steps back a byte
// after reading the end (a seek leaves it pointing nowhere). Returns EOF.
int AtEnd(fz_context* ctx, pdf_revision_reader* r, fz_stream* stm, int64_t at) {
    static unsigned char none[1];
    stm->rp = stm->wp = none + 1;
    if (at > 0) {
        pdf_revision_reader::Block* b = ReaderBlock(ctx, r, at - 1);
        if (at - 1 < b->start + (int64_t)b->len) {
            stm->rp = stm->wp = b->data + (at - b->start);
        }
    }
    stm->pos = at;
    return EOF;
}

int RevisionNext(fz_context* ctx, fz_stream* stm, size_t) {
    RevisionStream* s = (RevisionStream*)stm->state;
    int64_t at = stm->pos;
    if (at >= s->end) {
        return AtEnd(ctx, s->reader, stm, at);
    }
    pdf_revision_reader::Block* b = ReaderBlock(ctx, s->reader, at);
    int64_t stop = b->start + (int64_t)b->len;
    if (stop > s->end) {
        stop = s->end;
    }
    if (at >= stop) {
        return AtEnd(ctx, s->reader, stm, at);
    }
    stm->rp = b->data + (at - b->start);
    stm->wp = b->data + (stop - b->start);
    stm->pos = stop;
    return *stm->rp++;
}

void RevisionSeek(fz_context* ctx, fz_stream* stm, int64_t offset, int whence) {
    RevisionStream* s = (RevisionStream*)stm->state;
    if (whence == SEEK_END) {
        offset += s->end;
    } else if (whence == SEEK_CUR) {
        offset += fz_tell(ctx, stm);
    }
    if (offset < 0) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek before the start of the revision");
    }
    if (offset > s->end) {
        offset = s->end;
    }
    stm->rp = stm->wp = nullptr;
    stm->pos = offset;
}

void RevisionDrop(fz_context* ctx, void* state) {
    RevisionStream* s = (RevisionStream*)state;
    pdf_drop_revision_reader(ctx, s->reader);
    fz_free(ctx, s);
}

}  // namespace pdf_revision_read

using namespace pdf_revision_read;

namespace pdf_revision_read {

pdf_revision_reader* NewReader(fz_context* ctx, fz_stream* file) {
    if (!file) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "no file to read revisions from");
    }
    pdf_revision_reader* r = new (fz_malloc_struct(ctx, pdf_revision_reader)) pdf_revision_reader();
    r->file = fz_keep_stream(ctx, file);
    return r;
}

}  // namespace pdf_revision_read

pdf_revision_reader* pdf_new_revision_reader(fz_context* ctx, pdf_document* doc) {
    if (!doc) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "no file to read revisions from");
    }
    pdf_revision_reader* r = NewReader(ctx, doc->file);
    r->doc = pdf_keep_document(ctx, doc);
    return r;
}

void pdf_trim_revision_reader(fz_context* ctx, pdf_revision_reader* r) {
    if (r && r->refs == 1) {
        ForgetBlocks(ctx, r);
    }
}

pdf_revision_reader* pdf_keep_revision_reader(fz_context*, pdf_revision_reader* r) {
    if (r) {
        r->refs++;
    }
    return r;
}

void pdf_drop_revision_reader(fz_context* ctx, pdf_revision_reader* r) {
    if (!r || --r->refs > 0) {
        return;
    }
    pdf_drop_document(ctx, r->scanDoc);
    fz_drop_stream(ctx, r->scan);
    for (pdf_revision_reader::Block& b : r->blocks) {
        fz_free(ctx, b.data);
    }
    fz_drop_stream(ctx, r->file);
    pdf_drop_document(ctx, r->doc);
    r->~pdf_revision_reader();
    fz_free(ctx, r);
}

namespace {

// Decrypts a revision with the key of the document it was read from: the
// key the user's password (or a remembered key) gave the document, so the
// password itself never has to be kept. Sound only where the revision's
// security handler is the document's own, the same /Encrypt dictionary and
// the same permanent file identifier: the key is made from exactly these
// and the password, so the same password would give the revision the same
// key. Raises on what cannot be read.
bool UseDocumentKey(fz_context* ctx, pdf_document* doc, pdf_document* rev) {
    if (!doc || !doc->crypt || !rev->crypt) {
        return false;
    }
    pdf_obj* docTrailer = pdf_trailer(ctx, doc);
    pdf_obj* revTrailer = pdf_trailer(ctx, rev);
    pdf_obj* docEncrypt = pdf_dict_get(ctx, docTrailer, PDF_NAME(Encrypt));
    pdf_obj* revEncrypt = pdf_dict_get(ctx, revTrailer, PDF_NAME(Encrypt));
    if (!pdf_is_dict(ctx, docEncrypt) || pdf_objcmp_resolve(ctx, docEncrypt, revEncrypt)) {
        return false;
    }
    pdf_obj* docId = pdf_array_get(ctx, pdf_dict_get(ctx, docTrailer, PDF_NAME(ID)), 0);
    pdf_obj* revId = pdf_array_get(ctx, pdf_dict_get(ctx, revTrailer, PDF_NAME(ID)), 0);
    if (pdf_is_string(ctx, docId) != pdf_is_string(ctx, revId) ||
        (pdf_is_string(ctx, docId) && pdf_objcmp(ctx, docId, revId))) {
        return false;
    }
    if (pdf_crypt_version(ctx, doc->crypt) != pdf_crypt_version(ctx, rev->crypt) ||
        pdf_crypt_revision(ctx, doc->crypt) != pdf_crypt_revision(ctx, rev->crypt) ||
        pdf_crypt_length(ctx, doc->crypt) != pdf_crypt_length(ctx, rev->crypt)) {
        return false;
    }
    // Both handlers hold their key in a buffer of 32 bytes.
    memcpy(pdf_crypt_key(ctx, rev->crypt), pdf_crypt_key(ctx, doc->crypt), 32);
    return true;
}

// Merges a revision's cross-reference sections into one, the entry of
// each number being the one MuPDF's lookup finds (the newest section that
// sets it). MuPDF looks every object up through all the sections, newest
// first, and counts the objects through all of them too, so a revision of
// a file updated many times costs the number of its updates on every
// object it reads; a comparison reads most of a revision's objects, and a
// file signed many times is compared once per signature. A revision is
// only read, never written back, so its sections are of no further use
// once merged. Allocates before changing anything: on failure the
// document is left as it was.
void MergeSections(fz_context* ctx, pdf_document* doc) {
    if (doc->num_xref_sections <= 1 || doc->num_incremental_sections != 0 || doc->xref_base != 0 || doc->local_xref ||
        doc->saved_xref_sections) {
        return;
    }
    for (int j = 0; j < doc->num_xref_sections; j++) {
        if (doc->xref_sections[j].unsaved_sigs) {
            return;
        }
    }
    int len = pdf_xref_len(ctx, doc);
    if (len <= 0) {
        return;
    }
    pdf_xref_subsec* merged = fz_malloc_struct(ctx, pdf_xref_subsec);
    fz_try(ctx) {
        merged->table = fz_malloc_struct_array(ctx, (size_t)len, pdf_xref_entry);
    }
    fz_catch(ctx) {
        fz_free(ctx, merged);
        fz_rethrow(ctx);
    }
    merged->start = 0;
    merged->len = len;
    merged->next = nullptr;
    vpdf_each_found_entry(
        doc, len, [&](int i) { return merged->table[i].type != 0; },
        [&](int i, pdf_xref_entry* e) {
            merged->table[i] = *e;  // moved, with the object and stream it holds
            e->obj = nullptr;
            e->stm_buf = nullptr;
        });
    DropSectionContents(ctx, doc, true);
    doc->xref_sections[0].subsec = merged;
    doc->xref_sections[0].num_objects = len;
    doc->num_xref_sections = 1;
    if (doc->xref_index) {
        memset(doc->xref_index, 0, sizeof(int) * (size_t)doc->max_xref_len);
    }
}

}  // namespace

pdf_document* pdf_open_revision_from_scratch(fz_context* ctx, pdf_revision_reader* reader, int64_t end) {

    if (!reader || end <= 0) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "no revision to open");
    }
    RevisionStream* s = fz_malloc_struct(ctx, RevisionStream);
    s->reader = reader;
    reader->refs++;
    s->end = end;
    // fz_new_stream drops the state itself when it fails.
    fz_stream* stm = fz_new_stream(ctx, s, RevisionNext, RevisionDrop);
    stm->seek = RevisionSeek;
    pdf_document* rev = nullptr;
    uint64_t failures = reader->failures;
    fz_var(rev);
    fz_try(ctx) {
        rev = pdf_open_document_with_stream(ctx, stm);
        if (reader->failures != failures) {
            fz_throw(ctx, FZ_ERROR_MEMORY, "cannot read the revision: out of memory");
        }
        if (pdf_needs_password(ctx, rev) && !pdf_authenticate_password(ctx, rev, "") &&
            !UseDocumentKey(ctx, reader->doc, rev)) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "the revision needs a password");
        }
        pdf_prefer_later_objects_after_repair(ctx, rev);
        MergeSections(ctx, rev);
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        pdf_drop_document(ctx, rev);
        fz_rethrow(ctx);
    }
    return rev;
}

pdf_document* pdf_open_revision(fz_context* ctx, pdf_revision_reader* reader, int64_t end) {
    pdf_document* rev = pdf_open_revision_from_sections(ctx, reader, end);
    return rev ? rev : pdf_open_revision_from_scratch(ctx, reader, end);
}
