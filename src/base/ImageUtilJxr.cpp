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
    for (int x = 0; x < width; x++) {
        const uint8_t* p = src + (size_t)x * layout->bytes;
        uint8_t b, g, r, a = 255;
        switch (layout->layout) {
            case Layout::BGRA:
                b = p[0], g = p[1], r = p[2], a = p[3];
                break;
            case Layout::RGBA:
                r = p[0], g = p[1], b = p[2], a = p[3];
                break;
            case Layout::PBGRA:
                a = p[3], b = Unpremultiply(p[0], a), g = Unpremultiply(p[1], a), r = Unpremultiply(p[2], a);
                break;
            case Layout::BGR32:
            case Layout::BGR24:
                b = p[0], g = p[1], r = p[2];
                break;
            case Layout::RGB24:
                r = p[0], g = p[1], b = p[2];
                break;
            default:
                b = g = r = p[0];
                break;
        }
        uint8_t* q = dst + (size_t)x * 4;
        q[0] = b, q[1] = g, q[2] = r, q[3] = a;
    }
}

// The converter's pixels as straight BGRA rows; false when decoding fails.
bool DecodePixels(JxrState* s, size_t maxPixels, std::vector<uint8_t>* out) {
    size_t w = (size_t)s->width, h = (size_t)s->height;
    if (w > maxPixels / h) {
        return false;
    }
    size_t stride = w * 4;
    // libjxr decodes in macroblocks of 16 × 16 and writes whole ones: room
    // for the last macroblock row and column. Its converter decodes into
    // the buffer in the image's own format and converts there, so a row
    // must hold the wider of the two (a 48-bit RGB image converted to
    // 24 bits needs 6 bytes a pixel).
    size_t paddedW = (w + 15) / 16 * 16;
    size_t paddedH = (h + 15) / 16 * 16;
    size_t pixelBytes = s->nativeBytes > 4 ? s->nativeBytes : 4;
    size_t bufStride = paddedW * pixelBytes;
    if (bufStride > 0x7FFFFFFF || paddedH > 0x7FFFFFFF / bufStride) {
        return false;
    }
    std::vector<uint8_t> buf;
    try {
        buf.assign(bufStride * paddedH, 0);
        out->assign(stride * h, 0);
    } catch (const std::bad_alloc&) {
        out->clear();
        return false;
    }
    PKRect rect = {0, 0, s->width, s->height};
    if (s->converter->Copy(s->converter, &rect, buf.data(), (U32)bufStride) < 0) {
        EndDecoding(s->decoder);
        out->clear();
        return false;
    }
    for (size_t y = 0; y < h; y++) {
        ToBgra(s->layout, buf.data() + y * bufStride, out->data() + y * stride, s->width);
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
    *shared = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (*shared == MAP_FAILED) {
        *shared = nullptr;
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        return step(*shared);
    }
    if (pid == 0) {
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
};

}  // namespace

JxrResult JxrDecode(const uint8_t* data, size_t len, bool wantPixels, size_t maxPixels, JxrImage* out) {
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
            *(JxrInfo*)mem = JxrInfo{s.width, s.height, s.resX, s.resY};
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
    if (w > maxPixels / h || w * h > SIZE_MAX / 4) {
        return JxrResult::DecodeFailed;
    }
    size_t bytes = w * h * 4;
    bool decoded = RunIsolated(
        bytes,
        [&](void* mem) {
            JxrState s;
            std::vector<uint8_t> px;
            if (!Open(&s, data, len) || s.width != info.width || s.height != info.height ||
                !DecodePixels(&s, maxPixels, &px)) {
                return false;
            }
            memcpy(mem, px.data(), bytes);
            return true;
        },
        &shared);
    if (decoded) {
        try {
            out->bgra.assign((const uint8_t*)shared, (const uint8_t*)shared + bytes);
        } catch (const std::bad_alloc&) {
            decoded = false;
        }
    }
    if (shared) {
        munmap(shared, bytes);
    }
    return decoded ? JxrResult::Ok : JxrResult::DecodeFailed;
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
