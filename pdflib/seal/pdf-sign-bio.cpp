// OpenSSL BIOs over document bytes: a source reading a MuPDF stream, and a
// filter reading a list of byte ranges from the BIO below it.

#include "seal/pdf-sign.h"

#include <openssl/bio.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The two method records and their readers. A record is made on first use
// and released when its user is done with it (segment_reader_method_free and
// stream_reader_method_free); a record with a reader still open on another
// thread is kept, and the release that comes after that reader freed it
// does the work. The BIO type numbers are taken once per process: OpenSSL
// hands out each number only once, and fresh ones would in time run into
// the bits that mark other kinds of BIO.
std::recursive_mutex gMethodsLock;
struct MethodSlot {
    BIO_METHOD* method;
    int type;
    int open;  // readers made with the record and not yet freed
};
MethodSlot gStream;
MethodSlot gSegment;

void NoteOpened(MethodSlot& slot, int delta) {
    std::lock_guard<std::recursive_mutex> lock(gMethodsLock);
    slot.open += delta;
}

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

// OpenSSL calls destroy only for a BIO whose create succeeded.
int StreamCreate(BIO* b) {
    void* state = calloc(1, sizeof(StreamState));
    if (!state) {
        return 0;
    }
    BIO_set_data(b, state);
    BIO_set_init(b, 1);
    BIO_clear_flags(b, ~0);
    NoteOpened(gStream, 1);
    return 1;
}

int StreamDestroy(BIO* b) {
    NoteOpened(gStream, -1);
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

// OpenSSL calls destroy only for a BIO whose create succeeded.
int SegmentCreate(BIO* b) {
    void* state = calloc(1, sizeof(SegmentState));
    if (!state) {
        return 0;
    }
    BIO_set_data(b, state);
    BIO_set_init(b, 1);
    BIO_clear_flags(b, ~0);
    NoteOpened(gSegment, 1);
    return 1;
}

int SegmentDestroy(BIO* b) {
    NoteOpened(gSegment, -1);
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

BIO_METHOD* NewStreamMethod(int type) {
    BIO_METHOD* m = BIO_meth_new(type | BIO_TYPE_SOURCE_SINK, "stream reader");
    if (m) {
        BIO_meth_set_create(m, StreamCreate);
        BIO_meth_set_destroy(m, StreamDestroy);
        BIO_meth_set_read(m, StreamRead);
        BIO_meth_set_ctrl(m, StreamCtrl);
    }
    return m;
}

BIO_METHOD* NewSegmentMethod(int type) {
    BIO_METHOD* m = BIO_meth_new(type | BIO_TYPE_FILTER, "segment reader");
    if (m) {
        BIO_meth_set_create(m, SegmentCreate);
        BIO_meth_set_destroy(m, SegmentDestroy);
        BIO_meth_set_read(m, SegmentRead);
        BIO_meth_set_ctrl(m, SegmentCtrl);
        BIO_meth_set_callback_ctrl(m, SegmentCallbackCtrl);
    }
    return m;
}

// gMethodsLock held.
BIO_METHOD* SlotMethod(MethodSlot& slot, BIO_METHOD* (*make)(int type)) {
    if (!slot.method) {
        if (slot.type <= 0) {
            slot.type = BIO_get_new_index();
        }
        slot.method = slot.type > 0 ? make(slot.type) : nullptr;
    }
    return slot.method;
}

void ReleaseSlot(MethodSlot& slot) {
    std::lock_guard<std::recursive_mutex> lock(gMethodsLock);
    if (slot.method && slot.open == 0) {
        BIO_meth_free(slot.method);
        slot.method = nullptr;
    }
}

}  // namespace

const BIO_METHOD* stream_reader_method(void) {
    std::lock_guard<std::recursive_mutex> lock(gMethodsLock);
    return SlotMethod(gStream, NewStreamMethod);
}

const BIO_METHOD* segment_reader_method(void) {
    std::lock_guard<std::recursive_mutex> lock(gMethodsLock);
    return SlotMethod(gSegment, NewSegmentMethod);
}

void stream_reader_method_free(void) {
    ReleaseSlot(gStream);
}

void segment_reader_method_free(void) {
    ReleaseSlot(gSegment);
}

int vp_bio_method_records(void) {
    std::lock_guard<std::recursive_mutex> lock(gMethodsLock);
    return (gStream.method != nullptr) + (gSegment.method != nullptr);
}

BIO* BIO_new_stream(fz_context* ctx, fz_stream* stm) {
    // Made under the lock, so that no release frees the record between.
    std::lock_guard<std::recursive_mutex> lock(gMethodsLock);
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
    std::lock_guard<std::recursive_mutex> lock(gMethodsLock);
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
