// The file a signing save appends to, as MuPDF output and streams that read
// it in large blocks. Before appending, MuPDF's incremental writer compares
// the whole file with the document in steps of a few hundred bytes, seeking
// both streams at every step; on its own file streams that is a system call
// or two per step (over a million on a 100 MB file). These streams seek
// inside their buffer without touching the file, so the same comparison
// costs one read per megabyte.

#include "seal/pdf-sign-imp.h"
#include "mupdf-fence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kBlock = 1 << 20;

struct BlockStream {
    int fd;
    bool owns_fd;
    int64_t start;  // file offset of buffer[0]
    size_t len;     // bytes of the file in the buffer
    unsigned char* buffer;
    int64_t before;  // where the last block began once a seek left it (0: none)
};

int BlockNext(fz_context* ctx, fz_stream* stm, size_t) {
    BlockStream* s = (BlockStream*)stm->state;
    int64_t at = stm->pos;
    int64_t from = at;
    if (s->before > at && s->before - at < (int64_t)kBlock) {
        // Just below the last block: a walk down the file (objects read in
        // the reverse of their order) reads the block that ends where that
        // one began, each megabyte once, not a megabyte per object.
        from = s->before > (int64_t)kBlock ? s->before - (int64_t)kBlock : 0;
    }
    ssize_t n;
    do {
        n = pread(s->fd, s->buffer, kBlock, (off_t)from);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", strerror(errno));
    }
    s->start = from;
    s->len = (size_t)n;
    stm->wp = s->buffer + n;
    stm->pos = from + n;
    if (at - from >= (int64_t)n) {
        stm->rp = stm->wp;
        return EOF;
    }
    stm->rp = s->buffer + (at - from);
    return *stm->rp++;
}

void BlockSeek(fz_context* ctx, fz_stream* stm, int64_t offset, int whence) {
    BlockStream* s = (BlockStream*)stm->state;
    if (whence == SEEK_END) {
        struct stat st;
        if (fstat(s->fd, &st) != 0) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", strerror(errno));
        }
        offset += (int64_t)st.st_size;
    } else if (whence == SEEK_CUR) {
        offset += fz_tell(ctx, stm);
    }
    if (offset < 0) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek before the start of the file");
    }
    if (s->len > 0 && offset >= s->start && offset <= s->start + (int64_t)s->len) {
        // Inside the buffer: no file access.
        stm->rp = s->buffer + (offset - s->start);
        stm->wp = s->buffer + s->len;
        stm->pos = s->start + (int64_t)s->len;
        return;
    }
    if (s->len > 0) {
        s->before = s->start;
    }
    s->len = 0;
    stm->rp = stm->wp = s->buffer;
    stm->pos = offset;
}

void BlockDrop(fz_context* ctx, void* state) {
    BlockStream* s = (BlockStream*)state;
    if (s->owns_fd) {
        close(s->fd);
    }
    fz_free(ctx, s->buffer);
    fz_free(ctx, s);
}

fz_stream* NewBlockStream(fz_context* ctx, int fd, bool owns_fd) {
    BlockStream* s = nullptr;
    fz_var(s);
    fz_try(ctx) {
        s = fz_malloc_struct(ctx, BlockStream);
        s->fd = fd;
        s->buffer = (unsigned char*)fz_malloc(ctx, kBlock);
    }
    fz_catch(ctx) {
        if (s) {
            fz_free(ctx, s->buffer);
        }
        fz_free(ctx, s);
        if (owns_fd) {
            close(fd);
        }
        fz_rethrow(ctx);
    }
    s->owns_fd = owns_fd;
    // fz_new_stream drops the state itself when it fails.
    fz_stream* stm = fz_new_stream(ctx, s, BlockNext, BlockDrop);
    stm->seek = BlockSeek;
    return stm;
}

// ---- output ----

struct FileOutput {
    int fd;
};

void OutWrite(fz_context* ctx, void* state, const void* data, size_t n) {
    FileOutput* o = (FileOutput*)state;
    const char* p = (const char*)data;
    while (n > 0) {
        ssize_t w = write(o->fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write: %s", strerror(errno));
        }
        p += w;
        n -= (size_t)w;
    }
}

void OutSeek(fz_context* ctx, void* state, int64_t offset, int whence) {
    FileOutput* o = (FileOutput*)state;
    if (lseek(o->fd, (off_t)offset, whence) < 0) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", strerror(errno));
    }
}

int64_t OutTell(fz_context* ctx, void* state) {
    FileOutput* o = (FileOutput*)state;
    off_t at = lseek(o->fd, 0, SEEK_CUR);
    if (at < 0) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot tell: %s", strerror(errno));
    }
    return (int64_t)at;
}

void OutTruncate(fz_context* ctx, void* state) {
    FileOutput* o = (FileOutput*)state;
    off_t at = lseek(o->fd, 0, SEEK_CUR);
    if (at < 0 || ftruncate(o->fd, at) != 0) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot truncate: %s", strerror(errno));
    }
}

// Reads what was written so far (the output is flushed before this is
// called); positioned reads leave the write position alone.
fz_stream* OutAsStream(fz_context* ctx, void* state) {
    return NewBlockStream(ctx, ((FileOutput*)state)->fd, false);
}

void OutClose(fz_context* ctx, void* state) {
    FileOutput* o = (FileOutput*)state;
    if (o->fd >= 0) {
        int rc = close(o->fd);
        o->fd = -1;
        if (rc != 0) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "cannot close: %s", strerror(errno));
        }
    }
}

void OutDrop(fz_context* ctx, void* state) {
    FileOutput* o = (FileOutput*)state;
    if (o->fd >= 0) {
        close(o->fd);
    }
    fz_free(ctx, o);
}

}  // namespace

fz_stream* vp_open_block_file(fz_context* ctx, const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot open file '%s': %s", path, strerror(errno));
    }
    return NewBlockStream(ctx, fd, true);
}

fz_output* vp_new_append_output(fz_context* ctx, const char* path) {
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot open output file '%s': %s", path, strerror(errno));
    }
    FileOutput* o = nullptr;
    fz_try(ctx) {
        o = fz_malloc_struct(ctx, FileOutput);
    }
    fz_catch(ctx) {
        close(fd);
        fz_rethrow(ctx);
    }
    o->fd = fd;
    // Positioned at the end, as a file opened for appending.
    lseek(fd, 0, SEEK_END);
    // fz_new_output drops the state itself when it fails.
    fz_output* out = fz_new_output(ctx, (int)kBlock, o, OutWrite, OutClose, OutDrop);
    out->seek = OutSeek;
    out->tell = OutTell;
    out->truncate = OutTruncate;
    out->as_stream = OutAsStream;
    return out;
}
