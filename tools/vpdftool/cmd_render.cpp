// vpdftool render: a page through the engine into a PNG, as the viewer's
// render thread draws it (user marks from a side file and previews of seals
// being placed on top).
// vpdftool saveas: a copy of a PDF with the marks of a side file written in.

#include "commands.h"

#include "base/TextOps.h"
#include "engines/PageBitmap.h"
#include "engines/PdfEngine.h"
#include "engines/UserAnnotations.h"
#include "seal/pdf-sign.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Implements three vpdftool commands that drive PdfEngineImpl directly. render loads a file,
// optionally applies marks from a side file and previews of seals, renders one page to a
// PageBitmap and writes it as PNG. saveas loads marks and saves one or two copies from the same
// open engine, and render-all renders every page at a DPI and only counts failures. Preview seals
// are registered by handing the engine a pointer to a local GrowArray, so every return in render
// after that unregisters each seal and clears the pointer. WritePng and LoadMarks free their
// malloc'd buffers on each return.
int CmdRender(int argc, char** argv);
int CmdSaveAs(int argc, char** argv);
int CmdRenderAll(int argc, char** argv);

}  // namespace

VPDF_COMMAND(renderall,
             "render-all",
             "render-all FILE DPI",
             "draw every page at DPI through the engine (as the viewer does, page after page) and discard the "
             "bitmaps; for timing",
             CmdRenderAll);

VPDF_COMMAND(render,
             "render",
             "render FILE PAGE ZOOM ROTATION OUT.png [--side MARKS.kdm] [--purpose view|print|export] "
             "[--area X,Y,DX,DY] [--preview-seal X,Y,IMAGE]...",
             "draw a page (or the area of it, in page units) at ZOOM (1 = 72 dpi) turned by ROTATION degrees into a "
             "PNG; --preview-seal shows IMAGE as a seal being placed, centred on X,Y (page units), upright in the "
             "view",
             CmdRender);
VPDF_COMMAND(saveas,
             "saveas",
             "saveas FILE OUT.pdf [--side MARKS.kdm] [--again OUT2.pdf]",
             "save a copy of FILE with the marks of the side file as annotations; --again saves a second copy "
             "from the same open document",
             CmdSaveAs);

namespace {

// The bitmap's rows in place (a 32-bit top-down DIB section, as the engine
// makes them), or null for any other bitmap.
const unsigned char* DibRows(const PageBitmap& bmp) {
    DIBSECTION ds{};
    // GetObjectW fills a whole DIBSECTION only for a DIB section; the checks also require 32 bits,
    // a negative (top-down) height and rows exactly width * 4 bytes apart, which is how WritePng
    // steps through them.
    if (GetObjectW(bmp.hbmp, sizeof(ds), &ds) != (int)sizeof(ds) || !ds.dsBm.bmBits || ds.dsBm.bmBitsPixel != 32 ||
        ds.dsBmih.biHeight >= 0 || ds.dsBm.bmWidth != bmp.width || ds.dsBm.bmWidthBytes != bmp.width * 4) {
        return nullptr;
    }
    return (const unsigned char*)ds.dsBm.bmBits;
}

// Writes the bitmap as an RGB PNG made by MuPDF's writer, through the file
// replacer: the file is the old one or the whole new picture. The rows are
// read where the bitmap holds them and encoded a band at a time, so a page
// of 7,800 pixels square costs its compressed size on top of the bitmap,
// not two more copies of it.
bool WritePng(const PageBitmap& bmp, const char* path) {
    const unsigned char* bits = DibRows(bmp);
    unsigned char* copy = nullptr;
    if (!bits) {
        // Any other bitmap is read out into a malloc'd copy, freed at the end.
        copy = PageBitmapPixels(&bmp);
        if (!copy) {
            return false;
        }
        bits = copy;
    }
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) {
        free(copy);
        return false;
    }
    // A band holds 64 rows of 3-byte pixels: for a width of 7,800 that is 23,400 bytes a row and
    // 1,497,600 bytes a band.
    constexpr int kBandRows = 64;
    fz_buffer* png = nullptr;
    fz_output* out = nullptr;
    fz_band_writer* writer = nullptr;
    unsigned char* band = nullptr;
    bool ok = true;
    fz_var(png);
    fz_var(out);
    fz_var(writer);
    fz_var(band);
    fz_try(ctx) {
        size_t rowBytes = (size_t)bmp.width * 3;
        band = (unsigned char*)fz_malloc(ctx, rowBytes * kBandRows);
        // The buffer starts at 64 KiB and grows as the writer fills it.
        png = fz_new_buffer(ctx, 1 << 16);
        out = fz_new_output_with_buffer(ctx, png);
        writer = fz_new_png_band_writer(ctx, out);
        // 96 dpi, as a new pixmap of MuPDF's says.
        fz_write_header(ctx, writer, bmp.width, bmp.height, 3, 0, 96, 96, 0, fz_device_rgb(ctx), nullptr);
        for (int y0 = 0; y0 < bmp.height; y0 += kBandRows) {
            // The last band takes what is left, so a height of 130 is written as bands of 64, 64
            // and 2 rows.
            int rows = bmp.height - y0 < kBandRows ? bmp.height - y0 : kBandRows;
            for (int y = 0; y < rows; y++) {
                const unsigned char* s = bits + (size_t)(y0 + y) * bmp.width * 4;
                unsigned char* d = band + (size_t)y * rowBytes;
                for (int x = 0; x < bmp.width; x++, s += 4, d += 3) {
                    // Bytes 2, 1 and 0 of each 4-byte source pixel become R, G and B; the fourth
                    // byte is dropped.
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                }
            }
            fz_write_band(ctx, writer, (int)rowBytes, rows, band);
        }
        // Closing the writer and output before the buffer is read puts the PNG's end into it.
        fz_close_band_writer(ctx, writer);
        fz_close_output(ctx, out);
    }
    fz_always(ctx) {
        fz_drop_band_writer(ctx, writer);
        fz_drop_output(ctx, out);
        fz_free(ctx, band);
    }
    fz_catch(ctx) {
        ok = false;
    }
    if (ok) {
        unsigned char* data = nullptr;
        size_t len = fz_buffer_storage(ctx, png, &data);
        ok = WriteFileBytes(path, data, len);
    }
    // png is dropped outside fz_always because its bytes are still read after the try.
    fz_drop_buffer(ctx, png);
    fz_drop_context(ctx);
    free(copy);
    return ok;
}

bool LoadMarks(PdfEngineImpl& engine, const char* side) {
    char* text = nullptr;
    FILE* f = fopen(side, "rb");
    if (!f) {
        return false;
    }
    size_t cap = 0, len = 0;
    for (;;) {
        // Grows whenever fewer than a full read plus the terminator's byte are free: cap goes 0,
        // 8192, 24576, so text[len] below is always in bounds.
        if (len + 4096 + 1 > cap) {
            cap = (cap + 4096) * 2;
            char* grown = (char*)realloc(text, cap);
            if (!grown) {
                free(text);
                fclose(f);
                return false;
            }
            text = grown;
        }
        size_t n = fread(text + len, 1, 4096, f);
        len += n;
        // fread returning 0 ends the loop, at end of file or on a read error alike; an empty file
        // yields an empty string.
        if (n == 0) {
            break;
        }
    }
    fclose(f);
    text[len] = 0;
    GrowArray<UserAnnotation>* marks = ParseAnnotationSideFile(text);
    free(text);
    if (!marks) {
        return false;
    }
    engine.SetUserAnnotations(marks);
    // This function keeps ownership of the parsed array and deletes it once SetUserAnnotations
    // returns.
    delete marks;
    return true;
}

// "X,Y,IMAGE": a placement on the page with the image read from the file,
// turned against the view as the signing workflow turns its placements.
bool AddPreviewSeal(PdfEngineImpl& engine,
                    const char* arg,
                    int pageNo,
                    int rotation,
                    std::vector<std::unique_ptr<SigPos>>& seals) {
    float x = 0, y = 0;
    int used = 0;
    // sscanf counts the two floats but not %n, so used stays 0 when no comma follows Y;
    // "100,200,seal.png" gives used 8 and the path seal.png, and an empty path is refused.
    if (sscanf(arg, "%f,%f,%n", &x, &y, &used) != 2 || used == 0 || !arg[used]) {
        return false;
    }
    fz_context* ctx = engine.Ctx();
    fz_image* image = nullptr;
    {
        // The image is made in the engine's own context, so the context lock is held around it.
        std::lock_guard<ContextLock> guard(engine.contextLock);
        fz_var(image);
        fz_try(ctx) {
            image = fz_new_image_from_file(ctx, arg + used);
        }
        fz_catch(ctx) {
            image = nullptr;
        }
    }
    if (!image) {
        return false;
    }
    auto seal = std::make_unique<SigPos>();
    *seal = SigPos{};
    seal->image = image;
    seal->page_no = pageNo;
    seal->x = x;
    seal->y = y;
    // The seal is turned against the view: a view rotation of 90 gives 270, 0 gives 0, and -90
    // gives 90; the double modulo keeps negative inputs in 0..359.
    seal->rotation = ((360 - rotation) % 360 + 360) % 360;
    seals.push_back(std::move(seal));
    return true;
}

bool OpenEngine(PdfEngineImpl& engine, const char* file) {
    wchar_t* path = text::Utf8ToWide(file);
    // A failed conversion gives null and skips Load; free accepts the null.
    bool ok = path && engine.Load(path);
    free(path);
    return ok;
}

int CmdRender(int argc, char** argv) {
    const char* pos[5] = {};
    int npos = 0;
    const char* side = nullptr;
    const char* purpose = "view";
    const char* areaArg = nullptr;
    std::vector<const char*> sealArgs;
    // Options may come anywhere among the five positional arguments; an option with no value after
    // it is taken as a positional one.
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--side") == 0 && i + 1 < argc) {
            side = argv[++i];
        } else if (strcmp(argv[i], "--preview-seal") == 0 && i + 1 < argc) {
            sealArgs.push_back(argv[++i]);
        } else if (strcmp(argv[i], "--purpose") == 0 && i + 1 < argc) {
            purpose = argv[++i];
        } else if (strcmp(argv[i], "--area") == 0 && i + 1 < argc) {
            areaArg = argv[++i];
        } else if (npos < 5) {
            pos[npos++] = argv[i];
        } else {
            return Usage(*FindCommand("render"));
        }
    }
    if (npos != 5) {
        return Usage(*FindCommand("render"));
    }
    RenderPurpose target = RenderPurpose::View;
    if (strcmp(purpose, "print") == 0) {
        target = RenderPurpose::Print;
    } else if (strcmp(purpose, "export") == 0) {
        target = RenderPurpose::Export;
    } else if (strcmp(purpose, "view") != 0) {
        return Usage(*FindCommand("render"));
    }
    int pageNo = atoi(pos[1]);
    float zoom = (float)atof(pos[2]);
    int rotation = atoi(pos[3]);
    DoubleRect area;
    bool haveArea = false;
    if (areaArg) {
        if (sscanf(areaArg, "%lf,%lf,%lf,%lf", &area.x, &area.y, &area.dx, &area.dy) != 4) {
            return Usage(*FindCommand("render"));
        }
        haveArea = true;
    }

    PdfEngineImpl engine;
    if (!OpenEngine(engine, pos[0])) {
        return Fail("cannot open %s", pos[0]);
    }
    if (pageNo < 1 || pageNo > engine.GetPageCount()) {
        return Fail("no page %s in %s", pos[1], pos[0]);
    }
    if (side && !LoadMarks(engine, side)) {
        return Fail("cannot read marks from %s", side);
    }
    std::vector<std::unique_ptr<SigPos>> seals;
    GrowArray<SigPos*> previews;
    // The engine gets the address of this local array; it must be cleared with
    // SetPreviewSeals(nullptr) before the array leaves scope.
    engine.SetPreviewSeals(&previews);
    for (const char* arg : sealArgs) {
        if (!AddPreviewSeal(engine, arg, pageNo, rotation, seals)) {
            // Only the seals added so far are in seals; the one that failed never got there.
            for (auto& seal : seals) {
                engine.RemovePreviewSeal(seal.get());
            }
            engine.SetPreviewSeals(nullptr);
            return Fail("cannot use the seal %s", arg);
        }
        previews.Append(seals.back().get());
    }
    PageBitmap* bmp = engine.RenderPageBitmap(pageNo, zoom, rotation, haveArea ? &area : nullptr, target, nullptr);
    // Removing releases each placement's image while the engine lives.
    for (auto& seal : seals) {
        engine.RemovePreviewSeal(seal.get());
    }
    engine.SetPreviewSeals(nullptr);
    if (!bmp) {
        return Fail("cannot render page %d", pageNo);
    }
    bool ok = WritePng(*bmp, pos[4]);
    // The size is printed even when the PNG could not be written.
    printf("width: %d\nheight: %d\n", bmp->width, bmp->height);
    delete bmp;
    if (!ok) {
        return Fail("cannot write %s", pos[4]);
    }
    return 0;
}

int CmdSaveAs(int argc, char** argv) {
    const char* pos[2] = {};
    int npos = 0;
    const char* side = nullptr;
    const char* again = nullptr;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--side") == 0 && i + 1 < argc) {
            side = argv[++i];
        } else if (strcmp(argv[i], "--again") == 0 && i + 1 < argc) {
            again = argv[++i];
        } else if (npos < 2) {
            pos[npos++] = argv[i];
        } else {
            return Usage(*FindCommand("saveas"));
        }
    }
    if (npos != 2) {
        return Usage(*FindCommand("saveas"));
    }
    PdfEngineImpl engine;
    if (!OpenEngine(engine, pos[0])) {
        return Fail("cannot open %s", pos[0]);
    }
    if (side && !LoadMarks(engine, side)) {
        return Fail("cannot read marks from %s", side);
    }
    // This line is printed before any save is tried.
    printf("can-save-marks: %s\n", engine.CanSaveUserAnnotations(true) ? "yes" : "no");
    const char* outs[2] = {pos[1], again};
    // Both copies come from the one open engine; the first failure stops, so --again is not tried
    // after the first save fails.
    for (const char* out : outs) {
        if (!out) {
            continue;
        }
        wchar_t* path = text::Utf8ToWide(out);
        bool ok = path && engine.SaveCopyAs(path);
        free(path);
        if (!ok) {
            return Fail("cannot save %s", out);
        }
        printf("saved: %s\n", out);
    }
    return 0;
}

int CmdRenderAll(int argc, char** argv) {
    if (argc != 2) {
        return Usage(*FindCommand("render-all"));
    }
    // DPI over 72 is the zoom: 144 dpi renders at zoom 2.
    float zoom = (float)atof(argv[1]) / 72.0f;
    PdfEngineImpl engine;
    if (!OpenEngine(engine, argv[0])) {
        return Fail("cannot open %s", argv[0]);
    }
    int failed = 0;
    for (int p = 1; p <= engine.GetPageCount(); p++) {
        PageBitmap* bmp = engine.RenderPageBitmap(p, zoom, 0, nullptr, RenderPurpose::View, nullptr);
        // Each bitmap is freed at once; only the count of failures is kept, and any failure makes
        // the exit code 1.
        failed += bmp == nullptr;
        delete bmp;
    }
    printf("pages: %d\nfailed: %d\n", engine.GetPageCount(), failed);
    return failed ? 1 : 0;
}

}  // namespace
