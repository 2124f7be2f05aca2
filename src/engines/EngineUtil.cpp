/*
 * Turns files and streams into what the PDF engine works with. A file becomes a MuPDF stream, read
 * whole into memory when small and otherwise through a block-reading file stream. A stream becomes
 * a malloc'ed byte copy or an MD5 fingerprint, and MuPDF rectangles and PDF strings become the
 * engine's geometry and wide text. Both stream readers seek to the end for the length, rewind and
 * read everything.
 */
#include "engines/EngineUtil.h"

#include "base/FileUtil.h"
#include "base/TextOps.h"
#include "seal/pdf-sign.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

fz_stream* OpenFileStream(fz_context* ctx, const wchar_t* path) {
    if (!ctx || !path) {
        return nullptr;
    }
    fz_stream* stm = nullptr;
    int64_t size = FileGetSize(path);
    // A size that cannot be read (negative) or a large file goes straight to the block stream; a
    // failed in-memory read also falls through to it.
    if (size >= 0 && size < kMaxFileSizeInMemory) {
        fz_buffer* buf = nullptr;
        fz_var(buf);
        fz_var(stm);
        fz_try(ctx) {
            buf = fz_new_buffer(ctx, (size_t)size);
            if (FileReadN(path, (size_t)size, buf->data)) {
                // The length is set only after a full read, and a failed read leaves stm null so
                // the path below is tried.
                buf->len = (size_t)size;
                stm = fz_open_buffer(ctx, buf);
            }
        }
        fz_always(ctx) {
            // fz_open_buffer keeps its own reference, so this drop frees the buffer only when no
            // stream took it.
            fz_drop_buffer(ctx, buf);
        }
        fz_catch(ctx) {
            stm = nullptr;
        }
        if (stm) {
            return stm;
        }
    }

    char* utf8 = text::WideToUtf8(path);
    if (!utf8) {
        return nullptr;
    }
    // Read in large blocks, seeking inside the block: a signing save
    // compares the whole file with the document in small steps first.
    fz_try(ctx) {
        stm = vp_open_block_file(ctx, utf8);
    }
    fz_catch(ctx) {
        stm = nullptr;
    }
    free(utf8);
    return stm;
}

unsigned char* fz_extract_stream_data(fz_context* ctx, fz_stream* stream, size_t* cbCount) {
    fz_seek(ctx, stream, 0, SEEK_END);
    int64_t fileLen = fz_tell(ctx, stream);
    fz_seek(ctx, stream, 0, SEEK_SET);
    // The length is only a capacity hint; a zero or negative tell gives 0 and the buffer grows as
    // it reads.
    fz_buffer* buf = fz_read_all(ctx, stream, fileLen > 0 ? (size_t)fileLen : 0);
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, buf, &data);
    // An empty stream still gets a one-byte block, so a non-null result means success while
    // *cbCount reads 0.
    unsigned char* copy = (unsigned char*)malloc(len ? len : 1);
    if (copy) {
        memcpy(copy, data, len);
    }
    if (cbCount) {
        *cbCount = len;
    }
    // The buffer is dropped before the throw, so the out-of-memory path leaks nothing.
    fz_drop_buffer(ctx, buf);
    if (!copy) {
        fz_throw(ctx, FZ_ERROR_MEMORY, "OOM in fz_extract_stream_data");
    }
    return copy;
}

void ComputeMd5Digest(unsigned char digest[16], const void* data, size_t len) {
    fz_md5 md5;
    fz_md5_init(&md5);
    fz_md5_update(&md5, (const unsigned char*)data, len);
    fz_md5_final(&md5, digest);
}

void ComputeStreamFingerprint(fz_context* ctx, fz_stream* stream, unsigned char digest[16]) {
    fz_buffer* buf = nullptr;
    fz_var(buf);
    fz_try(ctx) {
        fz_seek(ctx, stream, 0, SEEK_END);
        int64_t fileLen = fz_tell(ctx, stream);
        fz_seek(ctx, stream, 0, SEEK_SET);
        buf = fz_read_all(ctx, stream, fileLen > 0 ? (size_t)fileLen : 0);
        unsigned char* data = nullptr;
        size_t len = fz_buffer_storage(ctx, buf, &data);
        ComputeMd5Digest(digest, data, len);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) {
        fz_warn(ctx, "couldn't read stream data, using a NULL fingerprint instead");
        memset(digest, 0, 16);
    }
}

DoubleRect DoubleRectFromFzRect(fz_rect r) {
    // Corners in either order give the same rectangle, e.g. {10, 20, 4, 8} becomes x 4, y 8, width
    // 6, height 12.
    return DoubleRect(fmin(r.x0, r.x1), fmin(r.y0, r.y1), fabs(r.x1 - r.x0), fabs(r.y1 - r.y0));
}

bool FzRectContainsPoint(fz_rect r, float x, float y) {
    return DoubleRectFromFzRect(r).Contains(DoublePoint(x, y));
}

float RectCoverage(fz_rect r, fz_rect other) {
    // Checked before dividing by r's area; e.g. r 0..10 square against other 5..15 square gives 25
    // / 100 = 0.25.
    if (r.x1 == r.x0 || r.y1 == r.y0) {
        return 0;
    }
    fz_rect isect = fz_intersect_rect(r, other);
    if (fz_is_empty_rect(isect)) {
        return 0;
    }
    return (isect.x1 - isect.x0) * (isect.y1 - isect.y0) / ((r.x1 - r.x0) * (r.y1 - r.y0));
}

wchar_t* PdfStringToWide(fz_context* ctx, pdf_obj* obj) {
    // A non-string keeps this empty source, and a failed conversion falls back to a calloc'ed
    // empty text below.
    const char* utf8 = "";
    if (pdf_is_string(ctx, obj)) {
        utf8 = pdf_to_text_string(ctx, obj);
    }
    wchar_t* res = text::Utf8ToWide(utf8);
    if (!res) {
        res = (wchar_t*)calloc(1, sizeof(wchar_t));
    }
    if (!res) {
        fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    }
    return res;
}

wchar_t* ReplaceControlChars(wchar_t* s) {
    for (wchar_t* c = s; c && *c; c++) {
        if (*c < 32 && *c != 9 && *c != 10 && *c != 13) {
            *c = L' ';
        }
    }
    return s;
}
