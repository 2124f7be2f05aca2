// Finding the inline images MuPDF would refuse, and cutting them out of a
// copy of the content.
//
// The content is walked with MuPDF's own lexer and dictionary parser, so
// that its tokens (strings, comments, dictionaries) are the ones MuPDF's
// interpreter sees. An image that is kept has its data skipped as MuPDF
// reads it: the declared number of bytes when it has no filter, up to the
// end-of-data marker of an ASCII filter, and then up to the EI that follows.
// For other filters only decoding would tell where the data ends; the first
// EI set off by white space stands for it.
//
// MuPDF raises errors with longjmp: nothing here holds a C++ object with a
// destructor across its try blocks.

#include "engines/PdfInlineImages.h"
#include "mupdf-fence.h"

#include <atomic>
#include <cinttypes>
#include <cstring>

namespace {

// The largest side MuPDF loads, and the deepest sample.
constexpr int64_t kMaxSide = 1 << 16;
constexpr int64_t kMaxDepth = 16;
// Colour spaces named through resources lead on at most this far.
constexpr int kMaxColorSpaceHops = 4;

bool IsWhite(int c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool IsDelimiter(int c) {
    return c != 0 && strchr("()<>[]{}/%", c) != nullptr;
}

bool IsRegular(int c) {
    return !IsWhite(c) && !IsDelimiter(c);
}

// Whether "BI" stands anywhere as a word of its own: content without one
// goes no further.
bool MayHoldInlineImage(const unsigned char* p, size_t n) {
    size_t i = 0;
    while (i + 1 < n) {
        const void* b = memchr(p + i, 'B', n - 1 - i);
        if (!b) {
            return false;
        }
        i = (size_t)((const unsigned char*)b - p);
        if (p[i + 1] == 'I' && (i == 0 || !IsRegular(p[i - 1])) && (i + 2 == n || !IsRegular(p[i + 2]))) {
            return true;
        }
        i++;
    }
    return false;
}

// Whether a "BI" word stands in p[0..n) with its B at `from` or later. With
// `more`, the bytes after p[n) are still to come: a B too near the end to
// tell is left to the next call, which gets the last three bytes again
// (from 1, the first being only the byte before).
bool FindInlineImageWord(const unsigned char* p, size_t n, size_t from, bool more) {
    size_t i = from;
    while (i < n) {
        const void* b = memchr(p + i, 'B', n - i);
        if (!b) {
            return false;
        }
        i = (size_t)((const unsigned char*)b - p);
        if (i + 1 == n) {
            return false;
        }
        if (p[i + 1] == 'I' && (i == 0 || !IsRegular(p[i - 1]))) {
            if (i + 2 == n) {
                return !more;
            }
            if (!IsRegular(p[i + 2])) {
                return true;
            }
        }
        i++;
    }
    return false;
}

bool NameIs(fz_context* ctx, pdf_obj* name, const char* a, const char* b) {
    if (!pdf_is_name(ctx, name)) {
        return false;
    }
    const char* s = pdf_to_name(ctx, name);
    return !strcmp(s, a) || (b && !strcmp(s, b));
}

// The components of each decoded sample; 1 when not known (the least an
// image takes).
int ComponentsOf(fz_context* ctx, pdf_obj* resources, pdf_obj* cs, int hops) {
    if (NameIs(ctx, cs, "RGB", "DeviceRGB") || NameIs(ctx, cs, "CalRGB", "Lab")) {
        return 3;
    }
    if (NameIs(ctx, cs, "CMYK", "DeviceCMYK")) {
        return 4;
    }
    if (pdf_is_name(ctx, cs) && hops < kMaxColorSpaceHops && !NameIs(ctx, cs, "G", "DeviceGray") &&
        !NameIs(ctx, cs, "I", "Indexed")) {
        pdf_obj* named = pdf_dict_get(ctx, pdf_dict_get(ctx, resources, PDF_NAME(ColorSpace)), cs);
        return named ? ComponentsOf(ctx, resources, named, hops + 1) : 1;
    }
    pdf_obj* family = pdf_array_get(ctx, cs, 0);
    if (NameIs(ctx, family, "CalRGB", "Lab")) {
        return 3;
    }
    if (NameIs(ctx, family, "ICCBased", nullptr)) {
        int n = pdf_dict_get_int(ctx, pdf_array_get(ctx, cs, 1), PDF_NAME(N));
        return n >= 1 && n <= 4 ? n : 1;
    }
    if (NameIs(ctx, family, "DeviceN", nullptr)) {
        int n = pdf_array_len(ctx, pdf_array_get(ctx, cs, 1));
        return n >= 1 && n <= 32 ? n : 1;
    }
    // Gray, Indexed (one index a sample), Separation.
    return 1;
}

struct InlineImage {
    int64_t w, h, bpc;
    int components;
    bool mask;
    pdf_obj* firstFilter;  // borrowed from the dictionary
    bool filtered;
};

InlineImage ReadImage(fz_context* ctx, pdf_obj* resources, pdf_obj* dict) {
    InlineImage im;
    im.w = pdf_to_int64(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(Width), PDF_NAME(W)));
    im.h = pdf_to_int64(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(Height), PDF_NAME(H)));
    im.bpc = pdf_to_int64(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(BitsPerComponent), PDF_NAME(BPC)));
    im.mask = pdf_to_bool(ctx, pdf_dict_geta(ctx, dict, PDF_NAME(ImageMask), PDF_NAME(IM)));
    if (im.bpc == 0) {
        im.bpc = 8;
    }
    if (im.mask) {
        im.bpc = 1;
    }
    im.components =
        im.mask ? 1 : ComponentsOf(ctx, resources, pdf_dict_geta(ctx, dict, PDF_NAME(ColorSpace), PDF_NAME(CS)), 0);
    pdf_obj* filter = pdf_dict_geta(ctx, dict, PDF_NAME(Filter), PDF_NAME(F));
    im.firstFilter = pdf_is_array(ctx, filter) ? pdf_array_get(ctx, filter, 0) : filter;
    im.filtered = pdf_is_name(ctx, im.firstFilter);
    return im;
}

// Why MuPDF would not draw the image, or null.
const char* Refusal(const InlineImage& im, size_t memoryLimit) {
    if (im.w < 1 || im.h < 1 || im.w > kMaxSide || im.h > kMaxSide) {
        return "declares an unusable size";
    }
    if (im.bpc < 0 || im.bpc > kMaxDepth) {
        return "declares an unusable sample depth";
    }
    if (memoryLimit && (double)im.w * (double)im.h * im.components > (double)memoryLimit) {
        return "declares more pixels than the memory budget holds";
    }
    return nullptr;
}

// Where MuPDF's interpreter goes on after an image whose data ends at
// `pos`: past the first "EI" from there followed by a byte up to a space,
// '<', '/' or the end. n when there is none.
size_t EndAfter(const unsigned char* p, size_t n, size_t pos) {
    for (size_t i = pos; i + 1 < n; i++) {
        if (p[i] == 'E' && p[i + 1] == 'I' && (i + 2 == n || p[i + 2] <= ' ' || p[i + 2] == '<' || p[i + 2] == '/')) {
            return i + 2;
        }
    }
    return n;
}

// Past the first "EI" from `data` with white space before it and white
// space, a delimiter or the end after it; n when there is none.
size_t EndOfUnmeasuredData(const unsigned char* p, size_t n, size_t data) {
    for (size_t i = data; i + 1 < n; i++) {
        if (p[i] == 'E' && p[i + 1] == 'I' && i > 0 && IsWhite(p[i - 1]) && (i + 2 == n || !IsRegular(p[i + 2]))) {
            return i + 2;
        }
    }
    return n;
}

// Past the end of a kept image whose data starts at `data`.
size_t EndOfKeptImage(fz_context* ctx, const InlineImage& im, const unsigned char* p, size_t n, size_t data) {
    if (!im.filtered) {
        double bytes = ((double)im.w * im.components * im.bpc + 7) / 8;
        bytes = (double)(int64_t)bytes * im.h;
        size_t pos = bytes < (double)(n - data) ? data + (size_t)bytes : n;
        return EndAfter(p, n, pos);
    }
    if (NameIs(ctx, im.firstFilter, "AHx", "ASCIIHexDecode")) {
        const void* eod = memchr(p + data, '>', n - data);
        return eod ? EndAfter(p, n, (size_t)((const unsigned char*)eod - p) + 1) : n;
    }
    if (NameIs(ctx, im.firstFilter, "A85", "ASCII85Decode")) {
        for (size_t i = data; i + 1 < n; i++) {
            if (p[i] == '~' && p[i + 1] == '>') {
                return EndAfter(p, n, i + 2);
            }
        }
        return n;
    }
    return EndOfUnmeasuredData(p, n, data);
}

}  // namespace

fz_buffer* CutUnusableInlineImages(fz_context* ctx,
                                   pdf_document* doc,
                                   pdf_obj* resources,
                                   fz_buffer* content,
                                   size_t memoryLimit) {
    unsigned char* p = nullptr;
    size_t n = fz_buffer_storage(ctx, content, &p);
    if (!MayHoldInlineImage(p, n)) {
        return nullptr;
    }
    fz_buffer* out = nullptr;
    fz_stream* stm = nullptr;
    pdf_obj* dict = nullptr;
    pdf_lexbuf lex;
    pdf_lexbuf_init(ctx, &lex, PDF_LEXBUF_SMALL);
    size_t copied = 0;
    fz_var(out);
    fz_var(stm);
    fz_var(dict);
    fz_var(copied);
    fz_try(ctx) {
        stm = fz_open_buffer(ctx, content);
        for (;;) {
            pdf_token tok = pdf_lex(ctx, stm, &lex);
            if (tok == PDF_TOK_EOF) {
                break;
            }
            if (tok != PDF_TOK_KEYWORD || strcmp(lex.scratch, "BI") != 0) {
                continue;
            }
            size_t start = (size_t)fz_tell(ctx, stm) - 2;
            // A dictionary MuPDF cannot parse is a syntax error it gets
            // over, going on from where the parse stopped, as here.
            fz_try(ctx) {
                dict = pdf_parse_dict(ctx, doc, stm, &lex);
            }
            fz_catch(ctx) {
                fz_rethrow_if(ctx, FZ_ERROR_MEMORY);
                fz_rethrow_if(ctx, FZ_ERROR_ABORT);
                continue;
            }
            // One white-space byte (or CR LF) parts ID from the data.
            int c = fz_read_byte(ctx, stm);
            if (c == '\r' && fz_peek_byte(ctx, stm) == '\n') {
                fz_read_byte(ctx, stm);
            }
            size_t data = (size_t)fz_tell(ctx, stm);
            InlineImage im = ReadImage(ctx, resources, dict);
            const char* why = Refusal(im, memoryLimit);
            pdf_drop_obj(ctx, dict);
            dict = nullptr;
            size_t end = why ? EndOfUnmeasuredData(p, n, data) : EndOfKeptImage(ctx, im, p, n, data);
            if (why) {
                fz_warn(ctx, "inline image %s (%" PRId64 " x %" PRId64 "); it is not drawn", why, im.w, im.h);
                if (!out) {
                    out = fz_new_buffer(ctx, n);
                }
                fz_append_data(ctx, out, p + copied, start - copied);
                fz_append_byte(ctx, out, ' ');
                copied = end;
            }
            fz_seek(ctx, stm, (int64_t)end, SEEK_SET);
        }
        if (out) {
            fz_append_data(ctx, out, p + copied, n - copied);
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, dict);
        fz_drop_stream(ctx, stm);
        pdf_lexbuf_fin(ctx, &lex);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, out);
        fz_rethrow(ctx);
    }
    return out;
}

fz_buffer* ReadContentHoldingInlineImages(fz_context* ctx, fz_stream* stm, fz_cookie* cookie, bool* tooLong) {
    // What is kept while looking; a longer content is read again once an
    // image is found in it. Kept small: forms that decode to tens of
    // megabytes (whole pages placed as samples) are common in manuals, and
    // a copy of one grown while looking, old and new block side by side
    // as it grows, was the largest thing such a page took, where the
    // interpreter itself reads the content a piece at a time.
    constexpr size_t kKeep = 1 << 20;
    constexpr size_t kChunk = 64 << 10;
    *tooLong = false;
    unsigned char* work = nullptr;
    fz_buffer* kept = nullptr;
    bool found = false;
    fz_var(work);
    fz_var(kept);
    fz_var(found);
    fz_try(ctx) {
        work = (unsigned char*)fz_malloc(ctx, kChunk + 3);
        kept = fz_new_buffer(ctx, kChunk);
        size_t carried = 0, total = 0;
        for (;;) {
            if (cookie && std::atomic_ref<int>(cookie->abort).load(std::memory_order_relaxed)) {
                fz_throw(ctx, FZ_ERROR_ABORT, "content read stopped");
            }
            size_t avail = fz_available(ctx, stm, kChunk);
            if (avail == 0) {
                if (!found) {
                    found = FindInlineImageWord(work, carried, carried == 3 ? 1 : 0, false);
                }
                break;
            }
            avail = avail < kChunk ? avail : kChunk;
            if (kept) {
                if (total + avail > kKeep && !found) {
                    fz_drop_buffer(ctx, kept);
                    kept = nullptr;
                } else {
                    fz_append_data(ctx, kept, stm->rp, avail);
                }
            }
            total += avail;
            if (!found) {
                memcpy(work + carried, stm->rp, avail);
                size_t n = carried + avail;
                found = FindInlineImageWord(work, n, carried == 3 ? 1 : 0, true);
                carried = n < 3 ? n : 3;
                memmove(work, work + n - carried, carried);
            }
            stm->rp += avail;
            if (found && !kept) {
                break;
            }
        }
    }
    fz_always(ctx) {
        fz_free(ctx, work);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, kept);
        fz_rethrow(ctx);
    }
    if (!found) {
        fz_drop_buffer(ctx, kept);
        return nullptr;
    }
    if (!kept) {
        *tooLong = true;
    }
    return kept;
}
