// The fields of MuPDF's structures this program reads or writes itself,
// rather than through MuPDF's functions, pinned to the layout of MuPDF
// 1.21.1 (the one release cmake/MuPDF.cmake accepts): should one move,
// change size or go, every file that touches it fails to compile here
// instead of reading the wrong bytes. Each file that touches one of these
// fields includes this header. Who touches what:
// - the revisions opened from their cross-reference sections, and their
//   comparison (pdflib/seal/pdf-revision-*.cpp): the document's sections,
//   index, lengths, file, crypt, version and flags; the sections'
//   subsections and entries, which they also allocate (hence their sizes);
//   the streams over the file's blocks (fz_stream, as MuPDF's stream
//   implementations write it);
// - signing and verification (pdf-sign*.cpp, pdf-verify*.cpp,
//   SignatureRemoval.cpp): the file and its size, the sections' trailers,
//   parsed objects stored into entries;
// - the engine (src/engines): the local table of made appearances
//   (PrepareLocalXref/ReleaseLocalXref, which allocate and free it), the
//   crypt and version, the document's reference count, the allocator
//   callbacks of the context, and streams of its own; the map of a flat
//   page tree, which it fills and hands to the document
//   (KeepFlatPageMap: the maps, their count and holder, the pairs'
//   size); the parsed objects of the entries, which it lets go of
//   (TrimParsedObjects), and the states in which it does not.
// Meanings are not checked here; tests/pdflib/mupdf_fence_test.cpp checks
// that the fields hold what MuPDF's functions say of the same document.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <cstddef>

static_assert(FZ_VERSION_MAJOR == 1 && FZ_VERSION_MINOR == 21 && FZ_VERSION_PATCH == 1,
              "written against MuPDF 1.21.1: check every field below against the new release");
static_assert(sizeof(void*) == 8, "the offsets below are those of a 64-bit build");

#define VPDF_MUPDF_FIELD(type, field, offset, size)                                                          \
    static_assert(offsetof(type, field) == (offset) && sizeof(static_cast<type*>(nullptr)->field) == (size), \
                  "MuPDF's " #type "::" #field " is no longer where this program reads or writes it")
#define VPDF_MUPDF_SIZE(type, size) \
    static_assert(sizeof(type) == (size), "MuPDF's " #type " changed size; this program allocates or indexes it")

VPDF_MUPDF_FIELD(pdf_document, super, 0, 168);
VPDF_MUPDF_FIELD(pdf_document, file, 168, 8);
VPDF_MUPDF_FIELD(pdf_document, version, 176, 4);
VPDF_MUPDF_FIELD(pdf_document, startxref, 184, 8);
VPDF_MUPDF_FIELD(pdf_document, file_size, 192, 8);
VPDF_MUPDF_FIELD(pdf_document, crypt, 200, 8);
VPDF_MUPDF_FIELD(pdf_document, max_xref_len, 224, 4);
VPDF_MUPDF_FIELD(pdf_document, num_xref_sections, 228, 4);
VPDF_MUPDF_FIELD(pdf_document, saved_num_xref_sections, 232, 4);
VPDF_MUPDF_FIELD(pdf_document, num_incremental_sections, 236, 4);
VPDF_MUPDF_FIELD(pdf_document, xref_base, 240, 4);
VPDF_MUPDF_FIELD(pdf_document, local_xref, 248, 8);
VPDF_MUPDF_FIELD(pdf_document, local_xref_nesting, 256, 4);
VPDF_MUPDF_FIELD(pdf_document, xref_sections, 264, 8);
VPDF_MUPDF_FIELD(pdf_document, saved_xref_sections, 272, 8);
VPDF_MUPDF_FIELD(pdf_document, xref_index, 280, 8);
VPDF_MUPDF_FIELD(pdf_document, save_in_progress, 288, 4);
VPDF_MUPDF_FIELD(pdf_document, has_xref_streams, 292, 4);
VPDF_MUPDF_FIELD(pdf_document, has_old_style_xrefs, 296, 4);
VPDF_MUPDF_FIELD(pdf_document, has_linearization_object, 300, 4);
VPDF_MUPDF_FIELD(pdf_document, page_map_nesting, 304, 4);
VPDF_MUPDF_FIELD(pdf_document, map_page_count, 308, 4);
VPDF_MUPDF_FIELD(pdf_document, rev_page_map, 312, 8);
VPDF_MUPDF_FIELD(pdf_document, fwd_page_map, 320, 8);
VPDF_MUPDF_FIELD(pdf_document, repair_attempted, 328, 4);
VPDF_MUPDF_FIELD(pdf_document, repair_in_progress, 332, 4);
VPDF_MUPDF_FIELD(pdf_document, lexbuf, 456, 65584);

VPDF_MUPDF_FIELD(pdf_rev_page_map, page, 0, 4);
VPDF_MUPDF_FIELD(pdf_rev_page_map, object, 4, 4);
VPDF_MUPDF_SIZE(pdf_rev_page_map, 8);

VPDF_MUPDF_FIELD(pdf_xref, num_objects, 0, 4);
VPDF_MUPDF_FIELD(pdf_xref, subsec, 8, 8);
VPDF_MUPDF_FIELD(pdf_xref, trailer, 16, 8);
VPDF_MUPDF_FIELD(pdf_xref, pre_repair_trailer, 24, 8);
VPDF_MUPDF_FIELD(pdf_xref, unsaved_sigs, 32, 8);
VPDF_MUPDF_FIELD(pdf_xref, unsaved_sigs_end, 40, 8);
VPDF_MUPDF_FIELD(pdf_xref, end_ofs, 48, 8);
VPDF_MUPDF_SIZE(pdf_xref, 56);

VPDF_MUPDF_FIELD(pdf_xref_subsec, next, 0, 8);
VPDF_MUPDF_FIELD(pdf_xref_subsec, len, 8, 4);
VPDF_MUPDF_FIELD(pdf_xref_subsec, start, 12, 4);
VPDF_MUPDF_FIELD(pdf_xref_subsec, table, 16, 8);
VPDF_MUPDF_SIZE(pdf_xref_subsec, 24);

VPDF_MUPDF_FIELD(pdf_xref_entry, type, 0, 1);
VPDF_MUPDF_FIELD(pdf_xref_entry, marked, 1, 1);
VPDF_MUPDF_FIELD(pdf_xref_entry, gen, 2, 2);
VPDF_MUPDF_FIELD(pdf_xref_entry, num, 4, 4);
VPDF_MUPDF_FIELD(pdf_xref_entry, ofs, 8, 8);
VPDF_MUPDF_FIELD(pdf_xref_entry, stm_ofs, 16, 8);
VPDF_MUPDF_FIELD(pdf_xref_entry, stm_buf, 24, 8);
VPDF_MUPDF_FIELD(pdf_xref_entry, obj, 32, 8);
VPDF_MUPDF_SIZE(pdf_xref_entry, 40);

VPDF_MUPDF_FIELD(fz_document, refs, 0, 4);

VPDF_MUPDF_FIELD(fz_stream, refs, 0, 4);
VPDF_MUPDF_FIELD(fz_stream, error, 4, 4);
VPDF_MUPDF_FIELD(fz_stream, eof, 8, 4);
VPDF_MUPDF_FIELD(fz_stream, progressive, 12, 4);
VPDF_MUPDF_FIELD(fz_stream, pos, 16, 8);
VPDF_MUPDF_FIELD(fz_stream, avail, 24, 4);
VPDF_MUPDF_FIELD(fz_stream, bits, 28, 4);
VPDF_MUPDF_FIELD(fz_stream, rp, 32, 8);
VPDF_MUPDF_FIELD(fz_stream, wp, 40, 8);
VPDF_MUPDF_FIELD(fz_stream, state, 48, 8);
VPDF_MUPDF_FIELD(fz_stream, next, 56, 8);
VPDF_MUPDF_FIELD(fz_stream, drop, 64, 8);
VPDF_MUPDF_FIELD(fz_stream, seek, 72, 8);
VPDF_MUPDF_SIZE(fz_stream, 80);

VPDF_MUPDF_FIELD(fz_context, alloc, 8, 32);

VPDF_MUPDF_FIELD(fz_alloc_context, user, 0, 8);
VPDF_MUPDF_FIELD(fz_alloc_context, malloc, 8, 8);
VPDF_MUPDF_FIELD(fz_alloc_context, realloc, 16, 8);
VPDF_MUPDF_FIELD(fz_alloc_context, free, 24, 8);
VPDF_MUPDF_SIZE(fz_alloc_context, 32);

#undef VPDF_MUPDF_FIELD
#undef VPDF_MUPDF_SIZE

// MuPDF's rule for the entry a number's lookup finds through a document's
// cross-reference sections, gone through newest first: the first section
// that counts the number among its objects and gives it a type.
// taken(num) says whether a newer section's entry was found for the
// number already; it is asked only of a number below len.
template <class Taken>
inline bool vpdf_lookup_finds(int num, int len, int sectionObjects, char type, Taken&& taken) {
    return num >= 0 && num < len && num < sectionObjects && type && !taken(num);
}

// Calls found(num, entry) for each number below len with the entry MuPDF's
// lookup finds for it, going through the document's sections once, newest
// first: asking MuPDF for every number costs the numbers times the
// sections, a thousand per object in a file updated a thousand times. The
// caller keeps the record taken(num) reads (the table it fills, or a mark
// per number).
template <class Taken, class Found>
inline void vpdf_each_found_entry(pdf_document* doc, int len, Taken&& taken, Found&& found) {
    for (int j = 0; j < doc->num_xref_sections; j++) {
        pdf_xref* x = &doc->xref_sections[j];
        for (pdf_xref_subsec* sub = x->subsec; sub; sub = sub->next) {
            for (int k = 0; k < sub->len; k++) {
                int num = sub->start + k;
                pdf_xref_entry* e = &sub->table[k];
                if (vpdf_lookup_finds(num, len, x->num_objects, e->type, taken)) {
                    found(num, e);
                }
            }
        }
    }
}
