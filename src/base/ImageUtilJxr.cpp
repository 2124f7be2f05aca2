// JPEG XR through libjxr: decoder, frame 0, converted to 32bpp BGRA.

#include "ImageUtilJxr.h"

#include <JXRGlue.h>

#include <climits>

bool JxrDecodeBgra(const uint8_t* data, size_t len, int* width, int* height, float* dpiX, float* dpiY,
                   std::vector<uint8_t>* pixels) {
    if (!data || len == 0) {
        return false;
    }
    // libjxr reads from a stream over our copy and never writes to it.
    std::vector<uint8_t> copy(data, data + len);
    PKCodecFactory* codecs = nullptr;
    PKImageDecode* decoder = nullptr;
    PKFormatConverter* converter = nullptr;
    struct WMPStream* stream = nullptr;
    bool ok = false;
    I32 w = 0, h = 0;
    Float rx = 96, ry = 96;
    if (PKCreateCodecFactory(&codecs, WMP_SDK_VERSION) < 0) {
        return false;
    }
    if (codecs->CreateCodec(&IID_PKImageWmpDecode, (void**)&decoder) >= 0 &&
        CreateWS_Memory(&stream, copy.data(), copy.size()) >= 0 && decoder->Initialize(decoder, stream) >= 0 &&
        PKImageDecode_GetSize(decoder, &w, &h) >= 0 && w > 0 && h > 0 && (int64_t)w * h <= ((int64_t)1 << 26) &&
        codecs->CreateFormatConverter(&converter) >= 0) {
        PKImageDecode_GetResolution(decoder, &rx, &ry);
        // Straight to BGRA where the converter offers it (images with
        // alpha); images without alpha go through 24-bit BGR.
        bool direct = converter->Initialize(converter, decoder, nullptr, GUID_PKPixelFormat32bppBGRA) >= 0;
        if (!direct && converter->Initialize(converter, decoder, nullptr, GUID_PKPixelFormat24bppBGR) < 0) {
            converter->Release(&converter);
        }
        U32 stride = (U32)w * (direct ? 4 : 3);
        std::vector<uint8_t> rows((size_t)stride * h, 0);
        PKRect rect = {0, 0, w, h};
        if (converter && converter->Copy(converter, &rect, rows.data(), stride) >= 0) {
            pixels->assign((size_t)w * h * 4, 255);
            for (size_t i = 0, n = (size_t)w * h; i < n; i++) {
                uint8_t* d = pixels->data() + i * 4;
                const uint8_t* s = rows.data() + i * (direct ? 4 : 3);
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                if (direct) {
                    d[3] = s[3];
                }
            }
            *width = w;
            *height = h;
            *dpiX = rx > 0 ? rx : 96;
            *dpiY = ry > 0 ? ry : 96;
            ok = true;
        }
    }
    // Each piece goes on its own: the converter does not own the decoder,
    // and a decoder set up by hand does not own its stream.
    if (converter) {
        converter->Release(&converter);
    }
    if (decoder) {
        decoder->Release(&decoder);
    }
    if (stream) {
        stream->Close(&stream);
    }
    codecs->Release(&codecs);
    if (!ok) {
        pixels->clear();
    }
    return ok;
}
