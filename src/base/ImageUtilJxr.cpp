// JPEG XR through libjxr: the decoder reads from a memory stream over the
// caller's bytes, a format converter delivers one of a few byte layouts,
// and the pixels are turned into BGRA here, straight or premultiplied as
// the caller keeps them.

#include "ImageUtilJxr.h"

#include <fcntl.h>
#include <sys/socket.h>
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

// The log line of base/Log.h, declared here: that header brings the
// platform's GUID, which libjxr's headers define as well.
void LogF(const char* fmt, ...);

namespace {

// The layouts asked of libjxr's converter, in order of preference, and how
// each becomes BGRA.
enum class Layout { BGRA, RGBA, PBGRA, BGR32, RGB24, BGR24, Gray8, BGR555, BGR565, BGR101010, CMYKA40 };

struct LayoutChoice {
    const char* format;  // the name of libjxr's GUID
    Layout layout;
    int bytes;
    // Taken only for images in this very format. libjxr's converters from
    // the packed formats shift the fields up without filling the low bits
    // (white comes out as 248), and it has none from CMYK: these come out
    // as they are and are turned into BGRA here.
    bool nativeOnly;
};

const LayoutChoice kLayouts[] = {
    {"GUID_PKPixelFormat32bppBGRA", Layout::BGRA, 4, false},
    {"GUID_PKPixelFormat32bppRGBA", Layout::RGBA, 4, false},
    {"GUID_PKPixelFormat32bppPBGRA", Layout::PBGRA, 4, false},
    {"GUID_PKPixelFormat32bppBGR", Layout::BGR32, 4, false},
    {"GUID_PKPixelFormat24bppRGB", Layout::RGB24, 3, false},
    {"GUID_PKPixelFormat24bppBGR", Layout::BGR24, 3, false},
    {"GUID_PKPixelFormat8bppGray", Layout::Gray8, 1, false},
    {"GUID_PKPixelFormat16bppRGB555", Layout::BGR555, 2, true},
    {"GUID_PKPixelFormat16bppRGB565", Layout::BGR565, 2, true},
    {"GUID_PKPixelFormat32bppRGB101010", Layout::BGR101010, 4, true},
    {"GUID_PKPixelFormat40bppCMYKAlpha", Layout::CMYKA40, 5, true},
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
bool Resolve(dynlib::Library library, const char* name, F* out) {
    *out = reinterpret_cast<F>(dynlib::Symbol(library, name));
    return *out != nullptr;
}

const JxrLib& Jxr() {
    static const JxrLib lib = [] {
        JxrLib l;
        const dynlib::Library codec = dynlib::kJpegXr;
        const dynlib::Library glue = dynlib::kJxrGlue;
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

// Why no JPEG XR image decodes, in the log.
void LogMissingJxr() {
    for (dynlib::Library lib : {dynlib::kJpegXr, dynlib::kJxrGlue}) {
        if (!dynlib::Loads(lib)) {
            LogF("JPEG XR image: %s", dynlib::MissingText(lib).c_str());
            return;
        }
    }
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
        if (!choice.nativeOnly) {
            order[n++] = &choice;
        }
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

// c × a / 255 rounded to the nearest, without a division (c × a / 255 is
// never half way between two integers).
inline uint8_t Premultiply(unsigned c, unsigned a) {
    unsigned t = c * a + 128;
    return (uint8_t)((t + (t >> 8)) >> 8);
}

// A field of 5, 6 or 10 bits widened to 8, so that its largest value
// becomes 255.
inline uint8_t Widen5(unsigned v) {
    return (uint8_t)((v << 3) | (v >> 2));
}
inline uint8_t Widen6(unsigned v) {
    return (uint8_t)((v << 2) | (v >> 4));
}
inline uint8_t Widen10(unsigned v) {
    return (uint8_t)((v * 255 + 511) / 1023);
}

// Converts one row from the converter's layout to BGRA, the colours
// multiplied by alpha when premultiplied is set (dst must not overlap src).
void ToBgra(const LayoutChoice* layout, const uint8_t* src, uint8_t* dst, int width, bool premultiplied) {
    // One loop per layout: this runs for every pixel of the image.
    size_t n = (size_t)width;
    switch (layout->layout) {
        case Layout::BGRA:
            if (!premultiplied) {
                memcpy(dst, src, n * 4);
                break;
            }
            for (size_t x = 0; x < n; x++, src += 4, dst += 4) {
                uint8_t a = src[3];
                if (a == 255) {
                    memcpy(dst, src, 4);
                    continue;
                }
                dst[0] = Premultiply(src[0], a), dst[1] = Premultiply(src[1], a);
                dst[2] = Premultiply(src[2], a), dst[3] = a;
            }
            break;
        case Layout::RGBA:
            for (size_t x = 0; x < n; x++, src += 4, dst += 4) {
                uint8_t a = src[3];
                if (premultiplied && a != 255) {
                    dst[0] = Premultiply(src[2], a), dst[1] = Premultiply(src[1], a);
                    dst[2] = Premultiply(src[0], a), dst[3] = a;
                    continue;
                }
                dst[0] = src[2], dst[1] = src[1], dst[2] = src[0], dst[3] = a;
            }
            break;
        case Layout::PBGRA:
            if (premultiplied) {
                memcpy(dst, src, n * 4);
                break;
            }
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
        // The packed formats are little-endian words with blue in the
        // lowest bits.
        case Layout::BGR555:
            for (size_t x = 0; x < n; x++, src += 2, dst += 4) {
                unsigned v = src[0] | (unsigned)src[1] << 8;
                dst[0] = Widen5(v & 31), dst[1] = Widen5((v >> 5) & 31), dst[2] = Widen5((v >> 10) & 31);
                dst[3] = 255;
            }
            break;
        case Layout::BGR565:
            for (size_t x = 0; x < n; x++, src += 2, dst += 4) {
                unsigned v = src[0] | (unsigned)src[1] << 8;
                dst[0] = Widen5(v & 31), dst[1] = Widen6((v >> 5) & 63), dst[2] = Widen5((v >> 11) & 31);
                dst[3] = 255;
            }
            break;
        case Layout::BGR101010:
            for (size_t x = 0; x < n; x++, src += 4, dst += 4) {
                uint32_t v;
                memcpy(&v, src, 4);
                dst[0] = Widen10(v & 1023), dst[1] = Widen10((v >> 10) & 1023), dst[2] = Widen10((v >> 20) & 1023);
                dst[3] = 255;
            }
            break;
        // Cyan, magenta, yellow, black and alpha, a byte each: the inks
        // subtracted from white, as a device without a colour profile
        // shows them.
        case Layout::CMYKA40:
            for (size_t x = 0; x < n; x++, src += 5, dst += 4) {
                unsigned white = 255 - src[3], a = src[4];
                uint8_t b = Premultiply(255 - src[2], white), g = Premultiply(255 - src[1], white),
                        r = Premultiply(255 - src[0], white);
                if (premultiplied && a != 255) {
                    b = Premultiply(b, a), g = Premultiply(g, a), r = Premultiply(r, a);
                }
                dst[0] = b, dst[1] = g, dst[2] = r, dst[3] = (uint8_t)a;
            }
            break;
    }
}

// Rows decoded at a time. The image goes through a buffer of this many rows
// instead of one of its whole size: on a virtual machine, touching fresh
// memory costs more than decoding what it holds.
constexpr size_t kStripRows = 64;

// Where the decoder writes a strip: libjxr decodes in macroblocks of
// 16 × 16 and writes whole ones, so there is room for the last macroblock
// column; its converter decodes in the image's own format and converts in
// place, so a row holds the wider of the two (a 48-bit RGB image converted
// to 24 bits needs 6 bytes a pixel). False when a row would be too wide for
// libjxr's 32-bit sizes.
bool StripBufferSize(size_t w, size_t nativeBytes, size_t* stride, size_t* size) {
    size_t paddedW = (w + 15) / 16 * 16;
    size_t pixelBytes = nativeBytes > 4 ? nativeBytes : 4;
    if (paddedW > 0x7FFFFFFF / pixelBytes / kStripRows) {
        return false;
    }
    *stride = paddedW * pixelBytes;
    *size = *stride * kStripRows;
    return true;
}

// Decodes the opened image from the top, kStripRows rows at a time, and
// hands each strip to sink as BGRA rows of width × 4 bytes one after the
// other; false when decoding fails or sink returns false.
template <typename Sink>
bool DecodeStrips(JxrState* s, bool premultiplied, Sink sink) {
    size_t w = (size_t)s->width, h = (size_t)s->height;
    size_t bufStride = 0, bufSize = 0;
    if (!StripBufferSize(w, s->nativeBytes, &bufStride, &bufSize)) {
        return false;
    }
    std::vector<uint8_t> buf, row;
    try {
        buf.resize(bufSize);
        row.resize(w * (size_t)s->layout->bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t y0 = 0; y0 < h; y0 += kStripRows) {
        size_t rows = h - y0 < kStripRows ? h - y0 : kStripRows;
        PKRect rect = {0, (I32)y0, s->width, (I32)rows};
        if (s->converter->Copy(s->converter, &rect, buf.data(), (U32)bufStride) < 0) {
            EndDecoding(s->decoder);
            return false;
        }
        // Row y's BGRA lands at or before where its source row starts, so
        // only the row being converted needs a copy.
        for (size_t y = 0; y < rows; y++) {
            memcpy(row.data(), buf.data() + y * bufStride, row.size());
            ToBgra(s->layout, row.data(), buf.data() + y * w * 4, s->width, premultiplied);
        }
        if (!sink(buf.data(), rows)) {
            EndDecoding(s->decoder);
            return false;
        }
    }
    return true;
}

// What the decoding child reports first: the image's size and resolution.
struct JxrHeader {
    I32 width;
    I32 height;
    Float resX;
    Float resY;
    size_t nativeBytes;
};

bool ReadAll(int fd, void* to, size_t n) {
    uint8_t* p = (uint8_t*)to;
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= (size_t)got;
    }
    return true;
}

bool WriteAll(int fd, const void* from, size_t n) {
    const uint8_t* p = (const uint8_t*)from;
    while (n > 0) {
        ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        p += put;
        n -= (size_t)put;
    }
    return true;
}

// The size checks made before anything is decoded: the caller's limit, and
// a decoding buffer that libjxr can address.
bool SizeAllowed(const JxrHeader& h, size_t maxPixels) {
    size_t w = (size_t)h.width, ht = (size_t)h.height, stride = 0, bytes = 0;
    return w <= maxPixels / ht && StripBufferSize(w, h.nativeBytes, &stride, &bytes);
}

// The decoding child, on its end of the socket: opens the image and sends
// its header; with pixels wanted, waits for the parent's go (which does not
// come when the parent refuses the image), decodes and sends the rows. Its
// exit status is 0 when everything was sent.
[[noreturn]] void ServeChild(int fd, const uint8_t* data, size_t len, bool wantPixels, bool premultiplied) {
    // libjxr prints a line for every tag it does not know and for its
    // failed checks, to stdout and stderr; from here that would land in the
    // middle of our own output (vpdftool's records, the program's log),
    // many thousand lines for a damaged image. Nothing else in the child
    // writes, and its results go through the socket.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    JxrState s;
    if (!Open(&s, data, len)) {
        _exit(1);
    }
    JxrHeader h{s.width, s.height, s.resX, s.resY, s.nativeBytes};
    if (!WriteAll(fd, &h, sizeof(h))) {
        _exit(1);
    }
    if (!wantPixels) {
        _exit(0);
    }
    char go = 0;
    if (!ReadAll(fd, &go, 1)) {
        _exit(1);
    }
    size_t rowBytes = (size_t)s.width * 4;
    bool sent = DecodeStrips(&s, premultiplied,
                             [&](const uint8_t* rows, size_t n) { return WriteAll(fd, rows, n * rowBytes); });
    _exit(sent ? 0 : 1);
}

// Decoding where no child can be made.
JxrResult DecodeHere(const uint8_t* data,
                     size_t len,
                     bool wantPixels,
                     size_t maxPixels,
                     bool premultiplied,
                     JxrImage* out,
                     const std::function<uint8_t*(const JxrImage&)>& target) {
    JxrState s;
    if (!Open(&s, data, len)) {
        return JxrResult::NotReadable;
    }
    JxrHeader h{s.width, s.height, s.resX, s.resY, s.nativeBytes};
    out->width = h.width, out->height = h.height, out->dpiX = h.resX, out->dpiY = h.resY;
    if (!wantPixels) {
        return JxrResult::Ok;
    }
    uint8_t* to = SizeAllowed(h, maxPixels) ? target(*out) : nullptr;
    size_t rowBytes = (size_t)s.width * 4;
    bool decoded = to && DecodeStrips(&s, premultiplied, [&](const uint8_t* rows, size_t n) {
                       memcpy(to, rows, n * rowBytes);
                       to += n * rowBytes;
                       return true;
                   });
    return decoded ? JxrResult::Ok : JxrResult::DecodeFailed;
}

// libjxr is not safe on damaged data: its entropy decoder indexes tables
// with values read from the image unchecked (wild reads and writes), and
// its header parser asserts on some field values. It therefore reads an
// image only in a child process: a crash there ends the child only, and the
// image counts as unreadable (when the header never came) or as not
// decoded. One child per call; the pixels come back through a socket
// straight into the caller's memory, which costs far less than a shared
// mapping that both processes would take one 4 KB page fault at a time.
JxrResult Decode(const uint8_t* data,
                 size_t len,
                 bool wantPixels,
                 size_t maxPixels,
                 bool premultiplied,
                 JxrImage* out,
                 const std::function<uint8_t*(const JxrImage&)>& target) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0) {
        return DecodeHere(data, len, wantPixels, maxPixels, premultiplied, out, target);
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(sv[0]);
        close(sv[1]);
        return DecodeHere(data, len, wantPixels, maxPixels, premultiplied, out, target);
    }
    if (pid == 0) {
        // Only its own end of the socket stays open (above the standard
        // three, which become /dev/null): a copy of another decode's
        // socket, taken when two threads fork at once, would keep that
        // decode from seeing its child end.
        int fd = sv[1] >= 3 ? sv[1] : fcntl(sv[1], F_DUPFD, 3);
        if (fd < 0) {
            _exit(1);
        }
        if (fd > 3) {
            close_range(3, (unsigned)fd - 1, 0);
        }
        close_range((unsigned)fd + 1, ~0U, 0);
        // Fewer round trips for the rows: a larger send buffer (the
        // kernel caps it).
        int bytes = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
        ServeChild(fd, data, len, wantPixels, premultiplied);
    }
    close(sv[1]);
    JxrResult res = JxrResult::NotReadable;
    JxrHeader h{};
    if (ReadAll(sv[0], &h, sizeof(h)) && h.width > 0 && h.height > 0) {
        out->width = h.width, out->height = h.height, out->dpiX = h.resX, out->dpiY = h.resY;
        res = JxrResult::Ok;
        if (wantPixels) {
            // Refused before the child decodes anything: it waits for the go.
            uint8_t* to = SizeAllowed(h, maxPixels) ? target(*out) : nullptr;
            bool got = to && WriteAll(sv[0], "g", 1) && ReadAll(sv[0], to, (size_t)h.width * (size_t)h.height * 4);
            res = got ? JxrResult::Ok : JxrResult::DecodeFailed;
        }
    }
    // A child still waiting for the go sees the end of the socket and ends.
    close(sv[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    if (res == JxrResult::Ok && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        res = wantPixels ? JxrResult::DecodeFailed : JxrResult::NotReadable;
    }
    return res;
}

}  // namespace

JxrResult JxrDecodeInto(const uint8_t* data,
                        size_t len,
                        size_t maxPixels,
                        bool premultiplied,
                        JxrImage* out,
                        const std::function<uint8_t*(const JxrImage& info)>& target) {
    out->bgra.clear();
    if (!Jxr().ok) {
        LogMissingJxr();
        return JxrResult::NotReadable;
    }
    return Decode(data, len, true, maxPixels, premultiplied, out, target);
}

JxrResult JxrDecode(const uint8_t* data, size_t len, bool wantPixels, size_t maxPixels, JxrImage* out) {
    out->bgra.clear();
    if (!Jxr().ok) {
        LogMissingJxr();
        return JxrResult::NotReadable;
    }
    JxrResult res = Decode(data, len, wantPixels, maxPixels, false, out, [out](const JxrImage& info) -> uint8_t* {
        try {
            out->bgra.resize((size_t)info.width * (size_t)info.height * 4);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return out->bgra.data();
    });
    if (res != JxrResult::Ok) {
        out->bgra.clear();
    }
    return res;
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
