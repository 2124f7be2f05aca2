// OpenSSL BIOs over document bytes: a source reading a MuPDF stream, and a
// filter reading a list of byte ranges from the BIO below it.

#include "seal/pdf-sign.h"

#include <openssl/bio.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct StreamState {
    fz_context* ctx;
    fz_stream* stm;
};

struct SegmentState {
    int64_t* ranges;  // start, length pairs
    int count;
    int index;
    int64_t pos;  // within the current range
    int failed;
};

int StreamCreate(BIO* b) {
    BIO_set_data(b, calloc(1, sizeof(StreamState)));
    BIO_set_init(b, 1);
    BIO_clear_flags(b, ~0);
    return BIO_get_data(b) != nullptr;
}

int StreamDestroy(BIO* b) {
    free(BIO_get_data(b));
    BIO_set_data(b, nullptr);
    return 1;
}

// MuPDF raises by longjmp; that must not cross OpenSSL's frames.
int StreamRead(BIO* b, char* out, int len) {
    StreamState* s = (StreamState*)BIO_get_data(b);
    if (!s || !s->stm || len <= 0) {
        return -1;
    }
    size_t n = 0;
    int failed = 0;
    fz_var(n);
    fz_var(failed);
    fz_try(s->ctx) {
        n = fz_read(s->ctx, s->stm, (unsigned char*)out, (size_t)len);
    }
    fz_catch(s->ctx) {
        failed = 1;
    }
    return failed ? -1 : (int)n;
}

long StreamCtrl(BIO* b, int cmd, long num, void* ptr) {
    if (cmd != BIO_C_FILE_SEEK) {
        return 1;
    }
    StreamState* s = (StreamState*)BIO_get_data(b);
    if (!s || !s->stm || num < 0) {
        return -1;
    }
    int failed = 0;
    fz_var(failed);
    fz_try(s->ctx) {
        fz_seek(s->ctx, s->stm, (int64_t)num, SEEK_SET);
    }
    fz_catch(s->ctx) {
        failed = 1;
    }
    return failed ? -1 : 0;
}

int SegmentCreate(BIO* b) {
    BIO_set_data(b, calloc(1, sizeof(SegmentState)));
    BIO_set_init(b, 1);
    BIO_clear_flags(b, ~0);
    return BIO_get_data(b) != nullptr;
}

int SegmentDestroy(BIO* b) {
    SegmentState* s = (SegmentState*)BIO_get_data(b);
    if (s) {
        free(s->ranges);
        free(s);
    }
    BIO_set_data(b, nullptr);
    return 1;
}

int SegmentRead(BIO* b, char* out, int len) {
    SegmentState* s = (SegmentState*)BIO_get_data(b);
    BIO* next = BIO_next(b);
    if (!s || !next || s->failed) {
        return -1;
    }
    int sum = 0;
    while (len > 0 && s->index < s->count) {
        int64_t start = s->ranges[2 * s->index], length = s->ranges[2 * s->index + 1];
        int64_t left = length - s->pos;
        if (left < 1) {
            s->index++;
            s->pos = 0;
            continue;
        }
        int n = left < len ? (int)left : len;
        if (s->pos == 0 && BIO_ctrl(next, BIO_C_FILE_SEEK, (long)start, nullptr) < 0) {
            s->failed = 1;
            return -1;
        }
        int got = BIO_read(next, out, n);
        if (got <= 0) {
            // The range reaches past what the file holds.
            s->failed = 1;
            return -1;
        }
        s->pos += got;
        sum += got;
        out += got;
        len -= got;
    }
    return sum;
}

long SegmentCtrl(BIO* b, int cmd, long num, void* ptr) {
    BIO* next = BIO_next(b);
    return next ? BIO_ctrl(next, cmd, num, ptr) : 0;
}

long SegmentCallbackCtrl(BIO* b, int cmd, BIO_info_cb* fp) {
    BIO* next = BIO_next(b);
    return next ? BIO_callback_ctrl(next, cmd, fp) : 0;
}

std::once_flag gOnce;
BIO_METHOD* gStream = nullptr;
BIO_METHOD* gSegment = nullptr;

void MakeMethods() {
    gStream = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "stream reader");
    if (gStream) {
        BIO_meth_set_create(gStream, StreamCreate);
        BIO_meth_set_destroy(gStream, StreamDestroy);
        BIO_meth_set_read(gStream, StreamRead);
        BIO_meth_set_ctrl(gStream, StreamCtrl);
    }
    gSegment = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "segment reader");
    if (gSegment) {
        BIO_meth_set_create(gSegment, SegmentCreate);
        BIO_meth_set_destroy(gSegment, SegmentDestroy);
        BIO_meth_set_read(gSegment, SegmentRead);
        BIO_meth_set_ctrl(gSegment, SegmentCtrl);
        BIO_meth_set_callback_ctrl(gSegment, SegmentCallbackCtrl);
    }
}

}  // namespace

const BIO_METHOD* stream_reader_method(void) {
    std::call_once(gOnce, MakeMethods);
    return gStream;
}

const BIO_METHOD* segment_reader_method(void) {
    std::call_once(gOnce, MakeMethods);
    return gSegment;
}

BIO* BIO_new_stream(fz_context* ctx, fz_stream* stm) {
    const BIO_METHOD* m = stream_reader_method();
    BIO* b = m ? BIO_new(m) : nullptr;
    if (b) {
        StreamState* s = (StreamState*)BIO_get_data(b);
        s->ctx = ctx;
        s->stm = stm;
    }
    return b;
}

BIO* BIO_new_segments(const int64_t* ranges, int count) {
    if (count < 0 || (count > 0 && !ranges)) {
        return nullptr;
    }
    const BIO_METHOD* m = segment_reader_method();
    BIO* b = m ? BIO_new(m) : nullptr;
    if (!b) {
        return nullptr;
    }
    SegmentState* s = (SegmentState*)BIO_get_data(b);
    s->count = count;
    s->ranges = (int64_t*)malloc(sizeof(int64_t) * 2 * (size_t)(count ? count : 1));
    if (!s->ranges) {
        BIO_free(b);
        return nullptr;
    }
    for (int i = 0; i < 2 * count; i++) {
        if (ranges[i] < 0) {
            BIO_free(b);
            return nullptr;
        }
        s->ranges[i] = ranges[i];
    }
    return b;
}
