// OpenSSL BIOs over document bytes: a source reading a MuPDF stream, and a
// filter reading a list of byte ranges from the BIO below it.

#include "seal/pdf-sign.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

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

// ---- prefix digests ----

struct pdf_prefix_digests {
    static constexpr int64_t kStep = 32 * 1024;
    static constexpr size_t kMaxStates = 1 << 15;  // 1 GB of prefixes
    struct Chain {
        int md_type = 0;
        // at[k]: the digest state after the first k * kStep bytes.
        std::vector<EVP_MD_CTX*> at;
    };
    fz_stream* file = nullptr;  // what the states were computed from
    std::vector<Chain> chains;

    void Clear() {
        for (Chain& c : chains) {
            for (EVP_MD_CTX* m : c.at) {
                EVP_MD_CTX_free(m);
            }
        }
        chains.clear();
    }
};

namespace {

thread_local pdf_prefix_digests* tPrefixDigests = nullptr;

// Reads [start, start + len) of the stream into the digest; false on a
// short read or an error.
bool DigestBytes(fz_context* ctx, fz_stream* stm, int64_t start, int64_t length, EVP_MD_CTX* md) {
    static thread_local unsigned char buf[64 * 1024];
    bool ok = true;
    int64_t len = length;
    fz_var(ok);
    fz_var(len);
    fz_try(ctx) {
        fz_seek(ctx, stm, start, SEEK_SET);
        while (len > 0 && ok) {
            size_t want = len < (int64_t)sizeof(buf) ? (size_t)len : sizeof(buf);
            size_t got = fz_read(ctx, stm, buf, want);
            if (got == 0 || !EVP_DigestUpdate(md, buf, got)) {
                ok = false;
            }
            len -= (int64_t)got;
        }
    }
    fz_catch(ctx) {
        ok = false;
    }
    return ok;
}

}  // namespace

pdf_prefix_digests* pdf_new_prefix_digests(void) {
    return new (std::nothrow) pdf_prefix_digests();
}

void pdf_drop_prefix_digests(pdf_prefix_digests* d) {
    if (d) {
        d->Clear();
        delete d;
    }
}

pdf_prefix_digests* pdf_use_prefix_digests(pdf_prefix_digests* d) {
    pdf_prefix_digests* before = tPrefixDigests;
    tPrefixDigests = d;
    return before;
}

int bio_segments_digest(BIO* data, EVP_MD_CTX* mctx) {
    pdf_prefix_digests* d = tPrefixDigests;
    const BIO_METHOD* seg = segment_reader_method();
    const BIO_METHOD* src = stream_reader_method();
    if (!d || !data || !mctx || !seg || !src || BIO_method_type(data) != (gSegment.type | BIO_TYPE_FILTER)) {
        return 0;
    }
    SegmentState* s = (SegmentState*)BIO_get_data(data);
    BIO* next = BIO_next(data);
    if (!s || s->failed || s->index != 0 || s->pos != 0 || s->count < 1 || s->ranges[0] != 0 || !next ||
        BIO_method_type(next) != (gStream.type | BIO_TYPE_SOURCE_SINK)) {
        return 0;
    }
    StreamState* st = (StreamState*)BIO_get_data(next);
    const EVP_MD* md = EVP_MD_CTX_get0_md(mctx);
    if (!st || !st->stm || !md) {
        return 0;
    }
    if (d->file != st->stm) {
        d->Clear();
        d->file = st->stm;
    }
    pdf_prefix_digests::Chain* chain = nullptr;
    for (pdf_prefix_digests::Chain& c : d->chains) {
        if (c.md_type == EVP_MD_get_type(md)) {
            chain = &c;
        }
    }
    if (!chain) {
        EVP_MD_CTX* start = EVP_MD_CTX_new();
        if (!start || !EVP_MD_CTX_copy_ex(start, mctx)) {
            EVP_MD_CTX_free(start);
            return 0;
        }
        d->chains.emplace_back();
        chain = &d->chains.back();
        chain->md_type = EVP_MD_get_type(md);
        chain->at.push_back(start);
    }
    fz_context* ctx = st->ctx;
    int64_t first = s->ranges[1];
    size_t want = (size_t)(first / pdf_prefix_digests::kStep);
    if (want >= pdf_prefix_digests::kMaxStates) {
        want = pdf_prefix_digests::kMaxStates - 1;
    }
    // Extend the chain up to the last state inside the first range.
    if (chain->at.size() <= want) {
        EVP_MD_CTX* work = EVP_MD_CTX_new();
        if (!work || !EVP_MD_CTX_copy_ex(work, chain->at.back())) {
            EVP_MD_CTX_free(work);
            return 0;
        }
        while (chain->at.size() <= want) {
            int64_t at = (int64_t)(chain->at.size() - 1) * pdf_prefix_digests::kStep;
            EVP_MD_CTX* snap = nullptr;
            if (!DigestBytes(ctx, st->stm, at, pdf_prefix_digests::kStep, work) || !(snap = EVP_MD_CTX_new()) ||
                !EVP_MD_CTX_copy_ex(snap, work)) {
                EVP_MD_CTX_free(snap);
                EVP_MD_CTX_free(work);
                return -1;
            }
            chain->at.push_back(snap);
        }
        EVP_MD_CTX_free(work);
    }
    int64_t from = (int64_t)want * pdf_prefix_digests::kStep;
    if (!EVP_MD_CTX_copy_ex(mctx, chain->at[want])) {
        return -1;
    }
    if (!DigestBytes(ctx, st->stm, from, first - from, mctx)) {
        return -1;
    }
    for (int i = 1; i < s->count; i++) {
        if (!DigestBytes(ctx, st->stm, s->ranges[2 * i], s->ranges[2 * i + 1], mctx)) {
            return -1;
        }
    }
    // Everything is delivered: the reader has nothing more to give.
    s->index = s->count;
    return 1;
}
