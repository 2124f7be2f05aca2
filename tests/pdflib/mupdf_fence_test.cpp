// MuPDF's structures as this program touches them: compiled against the
// installed headers with every field pinned (mupdf-fence.h fails this file's
// build when one moved), and read back on a document of two sections, where
// each field must hold what MuPDF's own functions say of the same thing. A
// new MuPDF release that keeps a field in place but changes what it holds
// fails here.
#include "mupdf-fence.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Objects 1-3 in the first section, object 3 again and object 4 in an
// update; the offsets of each definition and of both sections.
struct TwoSections {
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> firstAt, secondAt;
    size_t firstXref = 0, secondXref = 0;

    TwoSections() {
        const char* first[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"};
        for (int i = 0; i < 3; i++) {
            firstAt.push_back(pdf.size());
            pdf += std::to_string(i + 1) + " 0 obj\n" + first[i] + "\nendobj\n";
        }
        firstXref = pdf.size();
        pdf += "xref\n0 4\n0000000000 65535 f \n";
        for (size_t at : firstAt) {
            pdf += Entry(at);
        }
        pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(firstXref) + "\n%%EOF\n";
        const char* second[] = {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>", "(four)"};
        for (int i = 0; i < 2; i++) {
            secondAt.push_back(pdf.size());
            pdf += std::to_string(i + 3) + " 0 obj\n" + second[i] + "\nendobj\n";
        }
        secondXref = pdf.size();
        pdf += "xref\n3 2\n" + Entry(secondAt[0]) + Entry(secondAt[1]);
        pdf += "trailer\n<< /Size 5 /Root 1 0 R /Prev " + std::to_string(firstXref) + " >>\nstartxref\n" +
               std::to_string(secondXref) + "\n%%EOF\n";
    }
    static std::string Entry(size_t at) {
        char line[32];
        snprintf(line, sizeof(line), "%010zu 00000 n \n", at);
        return line;
    }
};

// The entry for num in section k, found by walking its subsections as the
// program does; null when that section does not list num.
pdf_xref_entry* EntryIn(pdf_document* doc, int k, int num) {
    for (pdf_xref_subsec* sub = doc->xref_sections[k].subsec; sub; sub = sub->next) {
        if (num >= sub->start && num < sub->start + sub->len) {
            return &sub->table[num - sub->start];
        }
    }
    return nullptr;
}

int gAllocTag;

void* TagMalloc(void*, size_t size) {
    return malloc(size);
}
void* TagRealloc(void*, void* p, size_t size) {
    return realloc(p, size);
}
void TagFree(void*, void* p) {
    free(p);
}

TEST(MuPdfFence, FieldsHoldWhatMuPdfSays) {
    fz_alloc_context alloc = {&gAllocTag, TagMalloc, TagRealloc, TagFree};
    fz_context* ctx = fz_new_context(&alloc, nullptr, FZ_STORE_DEFAULT);
    ASSERT_NE(ctx, nullptr);
    // The context keeps the allocator it was given where the engine looks
    // for its own.
    EXPECT_EQ(ctx->alloc.user, &gAllocTag);
    EXPECT_EQ(ctx->alloc.malloc, TagMalloc);
    EXPECT_EQ(ctx->alloc.free, TagFree);

    TwoSections f;
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)f.pdf.data(), f.pdf.size());
    fz_stream* stm = fz_open_buffer(ctx, buf);
    // A stream's position is where its buffered bytes end.
    EXPECT_EQ(fz_read_byte(ctx, stm), '%');
    EXPECT_EQ(stm->pos - (stm->wp - stm->rp), fz_tell(ctx, stm));
    EXPECT_EQ(fz_tell(ctx, stm), 1);
    EXPECT_NE(stm->state, nullptr);
    EXPECT_NE(stm->seek, nullptr);
    EXPECT_EQ(stm->progressive, 0);
    fz_seek(ctx, stm, 0, SEEK_SET);
    pdf_document* doc = pdf_open_document_with_stream(ctx, stm);
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(pdf_was_repaired(ctx, doc));
    EXPECT_EQ(doc->repair_attempted, 0);

    // The document: its file, sizes, version and what it was built from.
    EXPECT_EQ(doc->file, stm);
    EXPECT_EQ(doc->super.refs, 1);
    pdf_keep_document(ctx, doc);
    EXPECT_EQ(doc->super.refs, 2);
    pdf_drop_document(ctx, doc);
    EXPECT_EQ(doc->file_size, (int64_t)f.pdf.size());
    EXPECT_EQ(doc->startxref, (int64_t)f.secondXref);
    EXPECT_EQ(doc->version, 17);
    EXPECT_EQ(doc->crypt, nullptr);
    EXPECT_EQ(doc->has_old_style_xrefs, 1);
    EXPECT_EQ(doc->has_xref_streams, 0);
    EXPECT_EQ(doc->has_linearization_object, 0);
    EXPECT_EQ(doc->num_incremental_sections, 0);
    EXPECT_EQ(doc->xref_base, 0);
    EXPECT_EQ(doc->local_xref, nullptr);
    EXPECT_EQ(doc->local_xref_nesting, 0);
    EXPECT_EQ(doc->saved_xref_sections, nullptr);
    EXPECT_EQ(doc->save_in_progress, 0);

    // The sections, newest first, each with its own trailer and length.
    ASSERT_EQ(doc->num_xref_sections, 2);
    EXPECT_EQ(doc->max_xref_len, pdf_xref_len(ctx, doc));
    EXPECT_EQ(doc->max_xref_len, 5);
    EXPECT_EQ(doc->xref_sections[0].trailer, pdf_trailer(ctx, doc));
    EXPECT_EQ(pdf_dict_get_int(ctx, doc->xref_sections[1].trailer, PDF_NAME(Size)), 4);
    EXPECT_EQ(doc->xref_sections[0].num_objects, 5);
    EXPECT_GE(doc->xref_sections[1].num_objects, 4);
    EXPECT_LE(doc->xref_sections[1].num_objects, 5);
    EXPECT_EQ(doc->xref_sections[0].unsaved_sigs, nullptr);
    // Each object's newest definition, found through the sections newest
    // first, where MuPDF finds it (and notes in its index where it did).
    ASSERT_NE(doc->xref_index, nullptr);
    for (int num = 1; num < 5; num++) {
        SCOPED_TRACE(num);
        pdf_xref_entry* asked = pdf_get_xref_entry(ctx, doc, num);
        int k = num >= 3 ? 0 : 1;
        EXPECT_EQ(doc->xref_index[num], k);
        pdf_xref_entry* walked = EntryIn(doc, k, num);
        EXPECT_EQ(k == 1 ? EntryIn(doc, 0, num) : nullptr, nullptr);
        EXPECT_EQ(walked, asked);
        ASSERT_NE(walked, nullptr);
        EXPECT_EQ(walked->type, 'n');
        EXPECT_EQ(walked->gen, 0);
        EXPECT_EQ(walked->ofs, (int64_t)(num >= 3 ? f.secondAt[num - 3] : f.firstAt[num - 1]));
    }
    // The older definition of object 3 stays in the older section.
    pdf_xref_entry* older = EntryIn(doc, 1, 3);
    ASSERT_NE(older, nullptr);
    EXPECT_EQ(older->ofs, (int64_t)f.firstAt[2]);

    // An entry holds the parsed object MuPDF caches, its number and no
    // stream of its own.
    pdf_obj* four = pdf_load_object(ctx, doc, 4);
    pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, 4);
    EXPECT_EQ(e->obj, four);
    EXPECT_EQ(e->num, 4);
    EXPECT_EQ(e->stm_buf, nullptr);
    EXPECT_STREQ(pdf_to_str_buf(ctx, e->obj), "four");
    pdf_drop_obj(ctx, four);

    // The lexer buffer the sections are parsed with is the document's own,
    // of the large size.
    EXPECT_EQ(doc->lexbuf.base.size, (size_t)PDF_LEXBUF_LARGE);

    pdf_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
    fz_drop_context(ctx);
}

}  // namespace
