// JPEG XR through libjxr: the decoder reads from a memory stream over the
// caller's bytes, a format converter delivers one of a few byte layouts,
// and the pixels are turned into straight BGRA here.

#include "ImageUtilJxr.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>

#include "win/dynlibs.h"

// After the standard headers: libjxr's headers define min and max macros.
extern "C" {
#include <JXRGlue.h>
}

namespace {

// The layouts asked of libjxr's converter, in order of preference, and how
// each becomes BGRA.
enum class Layout { BGRA, RGBA, PBGRA, BGR32, RGB24, BGR24, Gray8 };

struct LayoutChoice {
    const char* format;  // the name of libjxr's GUID
    Layout layout;
    int bytes;
};

const LayoutChoice kLayouts[] = {
    {"GUID_PKPixelFormat32bppBGRA", Layout::BGRA, 4},   {"GUID_PKPixelFormat32bppRGBA", Layout::RGBA, 4},
    {"GUID_PKPixelFormat32bppPBGRA", Layout::PBGRA, 4}, {"GUID_PKPixelFormat32bppBGR", Layout::BGR32, 4},
    {"GUID_PKPixelFormat24bppRGB", Layout::RGB24, 3},   {"GUID_PKPixelFormat24bppBGR", Layout::BGR24, 3},
    {"GUID_PKPixelFormat8bppGray", Layout::Gray8, 1},
};
constexpr size_t kLayoutCount = sizeof(kLayouts) / sizeof(kLayouts[0]);

// libjxr's two libraries, loaded with the first JPEG XR image: every
// function and format this file uses, resolved before a decoding child is
// forked, so that the child loads nothing.
struct JxrLib {
    ERR (*CreateWS_Memory)(struct WMPStream**, void*, size_t) = nullptr;
    ERR (*CloseWS_Memory)(struct WMPStream**) = nullptr;
    ERR (*PKImageDecode_Create_WMP)(PKImageDecode**) = nullptr;
    ERR (*PKCodecFactory_CreateFormatConverter)(PKFormatConverter**) = nullptr;
    ERR (*PixelFormatLookup)(PKPixelInfo*, U8) = nullptr;
    Int (*ImageStrDecTerm)(CTXSTRCODEC) = nullptr;
    const PKPixelFormatGUID* formats[kLayoutCount] = {};
    bool ok = false;
};

template <typename F>
bool Resolve(const char* soname, const char* name, F* out) {
    *out = reinterpret_cast<F>(dynlib::Symbol(soname, name));
    return *out != nullptr;
}

const JxrLib& Jxr() {
    static const JxrLib lib = [] {
        JxrLib l;
        const char* codec = "libjpegxr.so.0";
        const char* glue = "libjxrglue.so.0";
        l.ok = Resolve(codec, "CreateWS_Memory", &l.CreateWS_Memory) &&
               Resolve(codec, "CloseWS_Memory", &l.CloseWS_Memory) &&
               Resolve(codec, "ImageStrDecTerm", &l.ImageStrDecTerm) &&
               Resolve(glue, "PKImageDecode_Create_WMP", &l.PKImageDecode_Create_WMP) &&
               Resolve(glue, "PKCodecFactory_CreateFormatConverter", &l.PKCodecFactory_CreateFormatConverter) &&
               Resolve(glue, "PixelFormatLookup", &l.PixelFormatLookup);
        for (size_t i = 0; i < kLayoutCount; i++) {
            l.ok = l.ok && Resolve(glue, kLayouts[i].format, &l.formats[i]);
        }
        return l;
    }();
    return lib;
}

const PKPixelFormatGUID& FormatOf(const LayoutChoice& choice) {
    return *Jxr().formats[&choice - kLayouts];
}

// libjxr's own read from a memory stream. It copies only what the data
// holds and leaves the rest of the caller's buffer as it was; libjxr reads
// its packets in large blocks into buffers it never clears, so in a damaged
// image the bits past the data would be whatever the heap held before.
// Reads through here come back with the missing part zeroed.
using StreamRead = ERR (*)(struct WMPStream*, void*, size_t);
std::atomic<StreamRead> gMemoryRead{nullptr};

ERR ReadZeroFilled(struct WMPStream* stream, void* pv, size_t cb) {
    if (pv && cb) {
        memset(pv, 0, cb);
    }
    return gMemoryRead.load()(stream, pv, cb);
}

// Ends a decode that stopped before its last row. libjxr frees its
// decoding state only after the last row (and leaves the pointers to it
// behind, so this is for failed decodes only), and the decoder's release
// does not; left alone, that state would outlive the decoder.
void EndDecoding(PKImageDecode* decoder) {
    if (decoder->WMP.ctxSC) {
        Jxr().ImageStrDecTerm(decoder->WMP.ctxSC);
        decoder->WMP.ctxSC = nullptr;
    }
    if (decoder->WMP.ctxSC_Alpha) {
        Jxr().ImageStrDecTerm(decoder->WMP.ctxSC_Alpha);
        decoder->WMP.ctxSC_Alpha = nullptr;
    }
}

// Everything libjxr hands out for one image; released in every case.
struct JxrState {
    struct WMPStream* stream = nullptr;
    PKImageDecode* decoder = nullptr;
    PKFormatConverter* converter = nullptr;
    const LayoutChoice* layout = nullptr;
    // Bytes a pixel of the image's own format takes (at least 1).
    size_t nativeBytes = 4;
    I32 width = 0;
    I32 height = 0;
    Float resX = 96;
    Float resY = 96;

    JxrState() = default;
    JxrState(const JxrState&) = delete;
    JxrState& operator=(const JxrState&) = delete;
    ~JxrState() {
        // Each piece goes on its own: the converter does not own the
        // decoder, and a decoder set up by hand does not own its stream.
        if (converter) {
            converter->Release(&converter);
        }
        if (decoder) {
            decoder->Release(&decoder);
        }
        if (stream) {
            Jxr().CloseWS_Memory(&stream);
        }
    }
};

// Opens the image and picks a converter; false when the data is no
// readable JPEG XR image.
bool Open(JxrState* s, const uint8_t* data, size_t len) {
    if (!data || len == 0) {
        return false;
    }
    // libjxr only reads from a memory stream.
    if (Jxr().CreateWS_Memory(&s->stream, (void*)data, len) < 0) {
        return false;
    }
    if (s->stream->Read != ReadZeroFilled) {
        gMemoryRead.store(s->stream->Read);
        s->stream->Read = ReadZeroFilled;
    }
    if (Jxr().PKImageDecode_Create_WMP(&s->decoder) < 0) {
        return false;
    }
    if (s->decoder->Initialize(s->decoder, s->stream) < 0) {
        return false;
    }
    U32 frames = 0;
    if (s->decoder->GetFrameCount(s->decoder, &frames) < 0 || frames < 1) {
        return false;
    }
    if (s->decoder->GetSize(s->decoder, &s->width, &s->height) < 0 || s->width <= 0 || s->height <= 0) {
        return false;
    }
    if (s->decoder->GetResolution(s->decoder, &s->resX, &s->resY) < 0) {
        return false;
    }
    // The image's own layout when it is one of ours (no conversion), else
    // the first that libjxr can convert to.
    PKPixelFormatGUID native;
    if (s->decoder->GetPixelFormat(s->decoder, &native) < 0) {
        return false;
    }
    PKPixelInfo info{};
    info.pGUIDPixFmt = &native;
    if (Jxr().PixelFormatLookup(&info, LOOKUP_FORWARD) < 0 || info.cbitUnit == 0 || info.cbitUnit > 256) {
        return false;
    }
    s->nativeBytes = (info.cbitUnit + 7) / 8;
    // Without this the decoder leaves the alpha channel out: both the
    // separate alpha plane and the alpha interleaved with the colours
    // (which the decoder does not count as "having alpha") are decoded only
    // when asked for.
    if (s->decoder->WMP.bHasAlpha || (info.grBit & PK_pixfmtHasAlpha)) {
        s->decoder->WMP.wmiSCP.uAlphaMode = 2;
    }
    const LayoutChoice* order[kLayoutCount + 1];
    size_t n = 0;
    for (const LayoutChoice& choice : kLayouts) {
        if (!memcmp(&FormatOf(choice), &native, sizeof(native))) {
            order[n++] = &choice;
        }
    }
    for (const LayoutChoice& choice : kLayouts) {
        order[n++] = &choice;
    }
    for (size_t i = 0; i < n; i++) {
        const LayoutChoice& choice = *order[i];
        if (Jxr().PKCodecFactory_CreateFormatConverter(&s->converter) < 0) {
            return false;
        }
        char ext[] = ".raw";
        if (s->converter->Initialize(s->converter, s->decoder, ext, FormatOf(choice)) >= 0) {
            s->layout = &choice;
            return true;
        }
        s->converter->Release(&s->converter);
        s->converter = nullptr;
    }
    return false;
}

uint8_t Unpremultiply(uint8_t c, uint8_t a) {
    return a ? (uint8_t)(c * 255 / a > 255 ? 255 : c * 255 / a) : 0;
}

// Converts one row from the converter's layout to BGRA (dst must not
// overlap src).
void ToBgra(const LayoutChoice* layout, const uint8_t* src, uint8_t* dst, int width) {
    // One loop per layout: this runs for every pixel of the image.
    size_t n = (size_t)width;
    switch (layout->layout) {
        case Layout::BGRA:
            memcpy(dst, src, n * 4);
            break;
        case Layout::RGBA:
            for (size_t x = 0; x < n; x++, src += 4, dst += 4) {
                dst[0] = src[2], dst[1] = src[1], dst[2] = src[0], dst[3] = src[3];
            }
            break;
        case Layout::PBGRA:
            for (size_t x = 0; x < n; x++, src += 4, dst += 4) {
                uint8_t a = src[3];
                dst[0] = Unpremultiply(src[0], a), dst[1] = Unpremultiply(src[1], a);
                dst[2] = Unpremultiply(src[2], a), dst[3] = a;
            }
            break;
        case Layout::BGR32:
            for (size_t x = 0; x < n; x++, src += 4, dst += 4) {
                dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 255;
            }
            break;
        case Layout::BGR24:
            for (size_t x = 0; x < n; x++, src += 3, dst += 4) {
                dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 255;
            }
            break;
        case Layout::RGB24:
            for (size_t x = 0; x < n; x++, src += 3, dst += 4) {
                dst[0] = src[2], dst[1] = src[1], dst[2] = src[0], dst[3] = 255;
            }
            break;
        case Layout::Gray8:
            for (size_t x = 0; x < n; x++, src++, dst += 4) {
                dst[0] = dst[1] = dst[2] = src[0], dst[3] = 255;
            }
            break;
    }
}

// Where the decoder writes: libjxr decodes in macroblocks of 16 × 16 and
// writes whole ones, so there is room for the last macroblock row and
// column; its converter decodes in the image's own format and converts in
// place, so a row holds the wider of the two (a 48-bit RGB image converted
// to 24 bits needs 6 bytes a pixel). False when the buffer would be too
// large for libjxr's 32-bit sizes.
bool DecodeBufferSize(size_t w, size_t h, size_t nativeBytes, size_t* stride, size_t* size) {
    size_t paddedW = (w + 15) / 16 * 16;
    size_t paddedH = (h + 15) / 16 * 16;
    size_t pixelBytes = nativeBytes > 4 ? nativeBytes : 4;
    if (paddedW > 0x7FFFFFFF / pixelBytes) {
        return false;
    }
    *stride = paddedW * pixelBytes;
    if (paddedH > 0x7FFFFFFF / *stride) {
        return false;
    }
    *size = *stride * paddedH;
    return true;
}

// Decodes into buf (bufStride bytes a row, of the size DecodeBufferSize
// gave) and turns the pixels there into straight BGRA rows of width × 4
// bytes from buf's start; false when decoding fails. The image's pixels
// are written once and converted where they are: no other buffer of the
// image's size is touched (on a large image, touching fresh memory costs
// more than decoding).
bool DecodeInPlace(JxrState* s, uint8_t* buf, size_t bufStride) {
    size_t w = (size_t)s->width, h = (size_t)s->height;
    PKRect rect = {0, 0, s->width, s->height};
    if (s->converter->Copy(s->converter, &rect, buf, (U32)bufStride) < 0) {
        EndDecoding(s->decoder);
        return false;
    }
    // Row y's BGRA lands at or before where its source row starts, so only
    // the row being converted needs a copy.
    std::vector<uint8_t> row;
    try {
        row.resize(w * (size_t)s->layout->bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t y = 0; y < h; y++) {
        memcpy(row.data(), buf + y * bufStride, row.size());
        ToBgra(s->layout, row.data(), buf + y * w * 4, s->width);
    }
    return true;
}

// libjxr is not safe on damaged data: its entropy decoder indexes tables
// with values read from the image unchecked (wild reads and writes), and
// its header parser asserts on some field values. Each step that lets it
// read an image therefore runs in a child process: a crash there ends the
// child only, and the image counts as unreadable. Results come back
// through a shared anonymous mapping of `size` bytes. Where no child can be
// made the step runs here.
template <typename Step>
bool RunIsolated(size_t size, Step step, void** shared) {
    // Populated up front: taking the pages one fault at a time costs more
    // than decoding on some virtual machines.
    *shared = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (*shared == MAP_FAILED) {
        *shared = nullptr;
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        return step(*shared);
    }
    if (pid == 0) {
        // The child does not inherit the mapping's page tables: populate
        // them here too (where the kernel cannot, the pages fault in).
        madvise(*shared, size, MADV_POPULATE_WRITE);
        // libjxr prints a line for every tag it does not know and for
        // its failed checks, to stdout and stderr; from here that would land
        // in the middle of our own output (vpdftool's records, the
        // program's log), many thousand lines for a damaged image. Nothing
        // else in the child writes, and its result comes back through the
        // mapping.
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
        _exit(step(*shared) ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct JxrInfo {
    I32 width;
    I32 height;
    Float resX;
    Float resY;
    size_t nativeBytes;
};

}  // namespace

JxrResult JxrDecodeWith(const uint8_t* data,
                        size_t len,
                        bool wantPixels,
                        size_t maxPixels,
                        JxrImage* out,
                        const std::function<bool(const uint8_t* bgra)>& use) {
    out->bgra.clear();
    if (!Jxr().ok) {
        return JxrResult::NotReadable;
    }
    void* shared = nullptr;
    bool opened = RunIsolated(
        sizeof(JxrInfo),
        [&](void* mem) {
            JxrState s;
            if (!Open(&s, data, len)) {
                return false;
            }
            *(JxrInfo*)mem = JxrInfo{s.width, s.height, s.resX, s.resY, s.nativeBytes};
            return true;
        },
        &shared);
    JxrInfo info{};
    if (shared) {
        info = *(JxrInfo*)shared;
        munmap(shared, sizeof(JxrInfo));
    }
    if (!opened || info.width <= 0 || info.height <= 0) {
        return JxrResult::NotReadable;
    }
    out->width = info.width;
    out->height = info.height;
    out->dpiX = info.resX;
    out->dpiY = info.resY;
    if (!wantPixels) {
        return JxrResult::Ok;
    }
    size_t w = (size_t)info.width, h = (size_t)info.height;
    size_t bufStride = 0, bytes = 0;
    if (w > maxPixels / h || !DecodeBufferSize(w, h, info.nativeBytes, &bufStride, &bytes)) {
        return JxrResult::DecodeFailed;
    }
    // The child decodes straight into the mapping the rows come back in.
    bool decoded = RunIsolated(
        bytes,
        [&](void* mem) {
            JxrState s;
            return Open(&s, data, len) && s.width == info.width && s.height == info.height &&
                   s.nativeBytes == info.nativeBytes && DecodeInPlace(&s, (uint8_t*)mem, bufStride);
        },
        &shared);
    if (decoded) {
        decoded = use((const uint8_t*)shared);
    }
    if (shared) {
        munmap(shared, bytes);
    }
    return decoded ? JxrResult::Ok : JxrResult::DecodeFailed;
}

JxrResult JxrDecode(const uint8_t* data, size_t len, bool wantPixels, size_t maxPixels, JxrImage* out) {
    return JxrDecodeWith(data, len, wantPixels, maxPixels, out, [out](const uint8_t* bgra) {
        try {
            out->bgra.assign(bgra, bgra + (size_t)out->width * (size_t)out->height * 4);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    });
}

bool JxrDecodeBgra(const uint8_t* data,
                   size_t len,
                   int* width,
                   int* height,
                   float* dpiX,
                   float* dpiY,
                   std::vector<uint8_t>* pixels) {
    JxrImage img;
    if (JxrDecode(data, len, true, (size_t)1 << 26, &img) != JxrResult::Ok) {
        pixels->clear();
        return false;
    }
    *width = img.width;
    *height = img.height;
    *dpiX = img.dpiX > 0 ? img.dpiX : 96;
    *dpiY = img.dpiY > 0 ? img.dpiY : 96;
    *pixels = std::move(img.bgra);
    return true;
}
