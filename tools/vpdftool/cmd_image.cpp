// imgsize: the format and the header size of an image file, as the program
// reads them without decoding ("kind:", "width:", "height:"). A format the
// program does not know prints "kind: none"; a header without a size prints
// 0 and 0.
//
// tga: decodes a TGA file with the program's reader and prints its size, the
// pixel format the file had and its metadata; with OUT it also writes the
// pixels as 8-bit red, green, blue, alpha, rows from the top, so scripts can
// compare them with another decoder's. A file the reader refuses exits 1.
//
// imgdecode: decodes any image the program reads (DecodeImageToBitmap) and
// prints its size, the bitmap's pixel format and resolution; with OUT it
// writes the pixels as 8-bit red, green, blue, alpha, rows from the top. A
// file that does not decode exits 1.

#include "base/ImageUtil.h"
#include "base/TgaReader.h"
#include "win/file.h"
#include "win/gdiplus.h"
#include "commands.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

int CmdImgSize(int argc, char** argv) {
    if (argc != 1) {
        return Usage(*FindCommand("imgsize"));
    }
    std::vector<unsigned char> bytes;
    if (!ReadFileBytes(argv[0], &bytes)) {
        return Fail("imgsize: cannot read '%s'", argv[0]);
    }
    const WCHAR* ext = GetImageFileExt(bytes.size(), bytes.data());
    std::string kind = "none";
    if (ext) {
        // The extensions are ASCII; the kind is printed without its dot.
        kind.clear();
        for (const WCHAR* c = ext + 1; *c; c++) {
            kind += (char)*c;
        }
    }
    SIZE size = GetImageSizeFromData(bytes.data(), bytes.size());
    printf("kind: %s\nwidth: %d\nheight: %d\n", kind.c_str(), (int)size.cx, (int)size.cy);
    return fflush(stdout) == 0 ? 0 : Fail("imgsize: cannot write the output");
}

// Null when the image has no property with that tag.
const ImageProperty* FindProperty(const DecodedBitmap& bmp, uint32_t tag) {
    for (const ImageProperty& p : bmp.properties) {
        if (p.tag == tag) {
            return &p;
        }
    }
    return nullptr;
}

const char* FormatName(ImagePixelFormat f) {
    switch (f) {
        case ImagePixelFormat::Rgb555:
            return "rgb555";
        case ImagePixelFormat::Argb1555:
            return "argb1555";
        case ImagePixelFormat::Rgb24:
            return "rgb24";
        case ImagePixelFormat::Rgb32:
            return "rgb32";
        case ImagePixelFormat::Argb32:
            return "argb32";
        case ImagePixelFormat::PArgb32:
            return "pargb32";
        case ImagePixelFormat::None:
            break;
    }
    return "none";
}

int CmdTga(int argc, char** argv) {
    if (argc != 1 && argc != 2) {
        return Usage(*FindCommand("tga"));
    }
    std::vector<unsigned char> bytes;
    if (!ReadFileBytes(argv[0], &bytes)) {
        return Fail("tga: cannot read '%s'", argv[0]);
    }
    std::unique_ptr<DecodedBitmap> bmp = DecodeTga(bytes.data(), bytes.size());
    if (!bmp) {
        return Fail("tga: '%s' is not a TGA image the reader supports, or it is truncated", argv[0]);
    }
    printf("width: %d\nheight: %d\nformat: %s\n", bmp->width, bmp->height, FormatName(bmp->format));
    static const struct {
        uint32_t tag;
        const char* key;
    } kProps[] = {
        {kPropertyTagArtist, "artist"}, {kPropertyTagDateTime, "date-time"}, {kPropertyTagSoftwareUsed, "software"}};
    for (const auto& p : kProps) {
        if (const ImageProperty* prop = FindProperty(*bmp, p.tag)) {
            printf("%s: %s\n", p.key, prop->value.c_str());
        }
    }
    if (argc == 2) {
        std::string rgba;
        rgba.reserve((size_t)bmp->width * bmp->height * 4);
        for (int y = 0; y < bmp->height; y++) {
            const uint8_t* px = bmp->Row(y);
            for (int x = 0; x < bmp->width; x++, px += 4) {
                rgba += (char)px[2];
                rgba += (char)px[1];
                rgba += (char)px[0];
                rgba += (char)px[3];
            }
        }
        if (!WriteFileBytes(argv[1], (const unsigned char*)rgba.data(), rgba.size())) {
            return Fail("tga: cannot write '%s'", argv[1]);
        }
    }
    return fflush(stdout) == 0 ? 0 : Fail("tga: cannot write the output");
}

const char* GdiplusFormatName(Gdiplus::PixelFormat f) {
    switch (f) {
        case PixelFormat16bppRGB555:
            return "rgb555";
        case PixelFormat16bppARGB1555:
            return "argb1555";
        case PixelFormat24bppRGB:
            return "rgb24";
        case PixelFormat32bppRGB:
            return "rgb32";
        case PixelFormat32bppARGB:
            return "argb32";
        case PixelFormat32bppPARGB:
            return "pargb32";
        case PixelFormat32bppCMYK:
            return "cmyk32";
        case PixelFormat8bppIndexed:
            return "indexed8";
        default:
            return "other";
    }
}

// Saves a decoded image as PNG through GDI+'s Image::Save, the way the
// thumbnail cache writes its pictures.
int CmdImgSave(int argc, char** argv) {
    if (argc != 2) {
        return Usage(*FindCommand("imgsave"));
    }
    std::vector<unsigned char> bytes;
    if (!ReadFileBytes(argv[0], &bytes)) {
        return Fail("imgsave: cannot read '%s'", argv[0]);
    }
    std::unique_ptr<Gdiplus::Bitmap> bmp(DecodeImageToBitmap(bytes.data(), bytes.size()));
    if (!bmp) {
        return Fail("imgsave: '%s' does not decode", argv[0]);
    }
    CLSID png = GetPngEncoderClsid();
    std::wstring out = OsPathToWide(argv[1]);
    if (bmp->Save(out.c_str(), &png) != Gdiplus::Ok) {
        return Fail("imgsave: cannot write '%s'", argv[1]);
    }
    printf("width: %u\nheight: %u\n", bmp->GetWidth(), bmp->GetHeight());
    return fflush(stdout) == 0 ? 0 : Fail("imgsave: cannot write the output");
}

int CmdImgDecode(int argc, char** argv) {
    if (argc != 1 && argc != 2) {
        return Usage(*FindCommand("imgdecode"));
    }
    std::vector<unsigned char> bytes;
    if (!ReadFileBytes(argv[0], &bytes)) {
        return Fail("imgdecode: cannot read '%s'", argv[0]);
    }
    std::unique_ptr<Gdiplus::Bitmap> bmp(DecodeImageToBitmap(bytes.data(), bytes.size()));
    if (!bmp) {
        return Fail("imgdecode: '%s' does not decode", argv[0]);
    }
    int w = (int)bmp->GetWidth(), h = (int)bmp->GetHeight();
    printf("width: %d\nheight: %d\nformat: %s\ndpi: %d %d\n", w, h, GdiplusFormatName(bmp->GetPixelFormat()),
           (int)(bmp->GetHorizontalResolution() + 0.5f), (int)(bmp->GetVerticalResolution() + 0.5f));
    if (argc == 2) {
        Gdiplus::BitmapData bd{};
        Gdiplus::Rect all(0, 0, w, h);
        if (bmp->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &bd) != Gdiplus::Ok) {
            return Fail("imgdecode: cannot read the pixels");
        }
        std::string rgba;
        rgba.reserve((size_t)w * h * 4);
        for (int y = 0; y < h; y++) {
            const uint8_t* px = (const uint8_t*)bd.Scan0 + (ptrdiff_t)y * bd.Stride;
            for (int x = 0; x < w; x++, px += 4) {
                rgba += (char)px[2];
                rgba += (char)px[1];
                rgba += (char)px[0];
                rgba += (char)px[3];
            }
        }
        bmp->UnlockBits(&bd);
        if (!WriteFileBytes(argv[1], (const unsigned char*)rgba.data(), rgba.size())) {
            return Fail("imgdecode: cannot write '%s'", argv[1]);
        }
    }
    return fflush(stdout) == 0 ? 0 : Fail("imgdecode: cannot write the output");
}

}  // namespace

VPDF_COMMAND(imgsave,
             "imgsave",
             "imgsave FILE OUT.png",
             "decode an image as the program does and save it as PNG through GDI+ (as the thumbnail cache does)",
             CmdImgSave);
VPDF_COMMAND(imgdecode,
             "imgdecode",
             "imgdecode FILE [OUT]",
             "decode an image as the program does: size, pixel format, resolution; OUT receives 8-bit RGBA",
             CmdImgDecode);
VPDF_COMMAND(imgsize,
             "imgsize",
             "imgsize FILE",
             "the image format and the width and height its header states (\"kind:\", \"width:\", \"height:\")",
             CmdImgSize);
VPDF_COMMAND(tga,
             "tga",
             "tga FILE [OUT]",
             "decode a TGA image: size, pixel format and metadata; OUT receives the pixels as 8-bit RGBA",
             CmdTga);
