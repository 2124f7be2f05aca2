// Damaged files: a /Prev chain that loops is read by repair, and after a
// repair the objects later updates wrote win over their object-stream copies.
//
// MuPDF raises by longjmp, so nothing here keeps a C++ object with a
// destructor alive across a call that may raise.

#include "seal/pdf-verify.h"
#include "mupdf-fence.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool IsPdfSpace(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
}

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// The "N G obj" header that ends just before buf[end] ("obj" at end..end+2):
// its object number and generation, and where it starts. False when the
// bytes before "obj" are not such a header.
bool HeaderBefore(const unsigned char* buf, int end, int* num, int* gen, int* start) {
    int p = end;
    int spaces = 0;
    while (p > 0 && IsPdfSpace(buf[p - 1])) {
        p--;
        spaces++;
    }
    int genEnd = p;
    while (p > 0 && IsDigit(buf[p - 1]) && genEnd - p < 6) {
        p--;
    }
    if (p == genEnd || spaces == 0 || p == 0 || !IsPdfSpace(buf[p - 1])) {
        return false;
    }
    int g = atoi((const char*)buf + p);
    while (p > 0 && IsPdfSpace(buf[p - 1])) {
        p--;
    }
    int numEnd = p;
    while (p > 0 && IsDigit(buf[p - 1]) && numEnd - p < 10) {
        p--;
    }
    if (p == numEnd ||
        (p > 0 && !IsPdfSpace(buf[p - 1]) && buf[p - 1] != '>' && buf[p - 1] != ']' && buf[p - 1] != ')')) {
        return false;
    }
    long long n = atoll((const char*)buf + p);
    if (n <= 0 || n > INT_MAX || g > 65535) {
        return false;
    }
    *num = (int)n;
    *gen = g;
    *start = p;
    return true;
}

// For each object number below len, the file offset of the last "N G obj"
// header (0 when none) and its generation. Reads the file once, in chunks
// that overlap by the longest header.
void ScanObjectHeaders(fz_context* ctx, pdf_document* doc, int64_t* last, unsigned short* gens, int len) {
    enum { kChunk = 1 << 16, kOverlap = 32 };
    unsigned char* buf = (unsigned char*)fz_malloc(ctx, kChunk + kOverlap);
    fz_try(ctx) {
        fz_seek(ctx, doc->file, 0, SEEK_SET);
        int64_t base = 0;  // file offset of buf[0]
        int have = 0;
        for (;;) {
            size_t got = fz_read(ctx, doc->file, buf + have, kChunk);
            if (got == 0) {
                break;
            }
            int n = have + (int)got;
            for (int i = 0; i + 3 <= n; i++) {
                if (buf[i] != 'o' || buf[i + 1] != 'b' || buf[i + 2] != 'j') {
                    continue;
                }
                int num = 0, gen = 0, start = 0;
                // A header that starts the buffer after the first chunk may
                // continue before it: left to the chunk that holds it all.
                if (HeaderBefore(buf, i, &num, &gen, &start) && (start > 0 || base == 0) && num < len &&
                    base + start >= last[num]) {
                    last[num] = base + start;
                    gens[num] = (unsigned short)gen;
                }
            }
            // Keep the tail: a header may straddle the chunks (a match
            // inside it is found again, at the same offset).
            int keep = n < kOverlap ? n : kOverlap;
            memmove(buf, buf + n - keep, (size_t)keep);
            base += n - keep;
            have = keep;
        }
    }
    fz_always(ctx) {
        fz_free(ctx, buf);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

}  // namespace

int pdf_prefer_later_objects_after_repair(fz_context* ctx, pdf_document* doc) {
    // MuPDF follows the /Prev chain of cross-reference sections from the
    // last one and stops, with a warning, where the chain loops back: the
    // sections it read then end in one that still names a /Prev, and every
    // revision before the loop (the signed ones among them) is missing from
    // the document. Such a file is damaged; it is read as MuPDF reads any
    // damaged file, from the objects the file holds, later copies first.
    if (!pdf_was_repaired(ctx, doc) && doc->num_xref_sections > 0) {
        pdf_obj* oldest = doc->xref_sections[doc->num_xref_sections - 1].trailer;
        if (pdf_is_int(ctx, pdf_dict_get(ctx, oldest, PDF_NAME(Prev)))) {
            fz_warn(ctx, "the chain of cross-reference sections loops: reading the file by repair");
            pdf_repair_xref(ctx, doc);
            pdf_repair_obj_stms(ctx, doc);
        }
    }
    if (!pdf_was_repaired(ctx, doc) || doc->num_xref_sections != 1) {
        return 0;
    }
    int len = pdf_xref_len(ctx, doc);
    int64_t* last = nullptr;
    unsigned short* gens = nullptr;
    int restored = 0;
    fz_var(last);
    fz_var(gens);
    fz_var(restored);
    fz_try(ctx) {
        last = (int64_t*)fz_calloc(ctx, (size_t)len, sizeof(int64_t));
        gens = (unsigned short*)fz_calloc(ctx, (size_t)len, sizeof(unsigned short));
        ScanObjectHeaders(ctx, doc, last, gens, len);
        for (int num = 1; num < len; num++) {
            pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, num);
            if (!e || e->type != 'o' || last[num] == 0 || e->ofs <= 0 || e->ofs >= len) {
                continue;
            }
            pdf_xref_entry* stm = pdf_get_xref_entry(ctx, doc, (int)e->ofs);
            // The repair took the object from an object stream; an object
            // written after that stream (an incremental update) is newer.
            if (!stm || stm->type != 'n' || last[num] <= stm->ofs) {
                continue;
            }
            pdf_drop_obj(ctx, e->obj);
            e->obj = nullptr;
            e->type = 'n';
            e->ofs = last[num];
            e->gen = gens[num];
            e->num = num;
            e->stm_ofs = 0;
            restored++;
        }
    }
    fz_always(ctx) {
        fz_free(ctx, last);
        fz_free(ctx, gens);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    if (restored) {
        fz_warn(ctx, "repaired document: %d objects taken from the updates after their object streams", restored);
    }
    return restored;
}
