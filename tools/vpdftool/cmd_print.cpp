// vpdftool commands over printing: print-to (the program's command-line
// printing of files) and printers (the printers the layer offers).

#include "commands.h"

#include "base/TextOps.h"
#include "engines/PageBitmap.h"
#include "engines/PdfEngine.h"
#include "features/Print.h"

#include "win/utf8.h"
#include "win/winspool.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Implements three vpdftool commands registered below. print-to turns its flags into a printer
// name (or null) and an optional settings string, then hands each file to PrintFileToPrinter; the
// number of failed files is the exit code. printers writes one block of key: value lines for each
// entry of printers::List. render-dc draws one page through the engine's DC drawing path into a
// 32-bit top-down DIB section, converts it to RGB and saves it as PNG with MuPDF. The functions
// are declared first so VPDF_COMMAND can name them ahead of their bodies.
int CmdPrintTo(int argc, char** argv);
int CmdPrinters(int argc, char** argv);
int CmdRenderDc(int argc, char** argv);

}  // namespace

VPDF_COMMAND(render_dc,
             "render-dc",
             "render-dc FILE PAGE ZOOM OUT.png",
             "draw a page at ZOOM (1 = 72 dpi) into a memory device context as printing does (the GDI+ drawing "
             "device) and write it as PNG",
             CmdRenderDc);

VPDF_COMMAND(print_to,
             "print-to",
             "print-to (-print-to PRINTER | -print-to-default) [-print-settings TEXT] [-silent] FILE...",
             "prints each file as the program's command line does; the exit code is the number of files that "
             "failed",
             CmdPrintTo);
VPDF_COMMAND(printers,
             "printers",
             "printers",
             "the printers: \"printer: NAME\" lines with default, duplex and the paper numbers",
             CmdPrinters);

namespace {

int CmdPrintTo(int argc, char** argv) {
    const Command* self = FindCommand("print-to");
    std::wstring printer, settings;
    bool toDefault = false, named = false, hasSettings = false, silent = false;
    std::vector<std::wstring> files;
    for (int i = 0; i < argc; i++) {
        // A -print-to with no name after it fails this test and falls to the '-' branch below, so
        // it prints the usage.
        if (!strcmp(argv[i], "-print-to") && i + 1 < argc) {
            printer = utf8::ToWide(argv[++i]);
            named = true;
        } else if (!strcmp(argv[i], "-print-to-default")) {
            toDefault = true;
        } else if (!strcmp(argv[i], "-print-settings") && i + 1 < argc) {
            settings = utf8::ToWide(argv[++i]);
            hasSettings = true;
        } else if (!strcmp(argv[i], "-silent")) {
            silent = true;
        } else if (argv[i][0] == '-') {
            return Usage(*self);
        } else {
            files.push_back(utf8::ToWide(argv[i]));
        }
    }
    // At least one file and one printer choice are needed; when both -print-to and
    // -print-to-default are given, the named printer wins, since only named picks the argument
    // below.
    if ((!named && !toDefault) || files.empty()) {
        return Usage(*self);
    }
    int failures = 0;
    for (const std::wstring& f : files) {
        // A null printer is passed when only -print-to-default was given; -silent clears the third
        // argument.
        bool ok = PrintFileToPrinter(f.c_str(), named ? printer.c_str() : nullptr, !silent,
                                     hasSettings ? settings.c_str() : nullptr);
        if (!ok) {
            failures++;
            fprintf(stderr, "vpdftool: printing %s failed\n", utf8::FromWide(f).c_str());
        }
    }
    return failures;
}

int CmdRenderDc(int argc, char** argv) {
    if (argc != 4) {
        return Usage(*FindCommand("render-dc"));
    }
    PdfEngineImpl engine;
    std::wstring path = utf8::ToWide(argv[0]);
    if (!engine.Load(path.c_str())) {
        return Fail("cannot open %s", argv[0]);
    }
    int pageNo = atoi(argv[1]);
    float zoom = (float)atof(argv[2]);
    if (pageNo < 1 || pageNo > engine.GetPageCount() || zoom <= 0) {
        return Fail("no page %s at zoom %s in %s", argv[1], argv[2], argv[0]);
    }
    DoubleRect box = engine.ConvertRect(engine.GetPageMediaBox(pageNo), pageNo, zoom, 0, false);
    // Pixel size is the converted box rounded up, so a width of 892.92 becomes 893.
    int w = (int)std::ceil(box.dx), h = (int)std::ceil(box.dy);
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = w;
    // A negative height makes the DIB top-down, so the first row in memory is the top of the page,
    // which is how the PNG loop below walks the rows.
    bmi.bmiHeader.biHeight = -h;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP hbmp = CreateDIBSection(mem, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!mem || !hbmp) {
        return Fail("cannot make a %d x %d bitmap", w, h);
    }
    // The old object is selected back before DeleteDC, so the bitmap is no longer in a DC when
    // PageBitmap takes it.
    HGDIOBJ old = SelectObject(mem, hbmp);
    bool ok = engine.DrawPageToDC(mem, IntRect(0, 0, w, h), pageNo, zoom, 0, nullptr, RenderPurpose::View, nullptr);
    SelectObject(mem, old);
    DeleteDC(mem);
    PageBitmap bmp(hbmp, w, h);
    if (!ok) {
        return Fail("cannot draw page %d", pageNo);
    }
    unsigned char* px = PageBitmapPixels(&bmp);
    // The context is made only when the pixels came back, so either failure lands in the one error
    // branch.
    fz_context* ctx = px ? fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT) : nullptr;
    if (!ctx) {
        free(px);
        return Fail("cannot read the bitmap");
    }
    fz_pixmap* pix = nullptr;
    bool written = true;
    // fz_try works with setjmp, so locals changed inside it are marked with fz_var to keep their
    // values in fz_always and fz_catch.
    fz_var(pix);
    fz_var(written);
    fz_try(ctx) {
        pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, nullptr, 0);
        unsigned char* dst = fz_pixmap_samples(ctx, pix);
        ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
        for (int y = 0; y < h; y++) {
            // Source rows are w * 4 bytes apart while the destination uses the pixmap's own
            // stride; swapping bytes 2 and 0 turns each 4-byte source pixel into 3-byte RGB and
            // drops the fourth byte.
            const unsigned char* s = px + (size_t)y * w * 4;
            unsigned char* d = dst + y * stride;
            for (int x = 0; x < w; x++, s += 4, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        }
        fz_save_pixmap_as_png(ctx, pix, argv[3]);
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) {
        written = false;
    }
    fz_drop_context(ctx);
    free(px);
    if (!written) {
        return Fail("cannot write %s", argv[3]);
    }
    printf("width: %d\nheight: %d\n", w, h);
    return 0;
}

int CmdPrinters(int, char**) {
    // Papers are printed as numbers on the papers: line; a printer with no papers leaves that line
    // as just "papers:".
    for (const printers::Printer& p : printers::List()) {
        printf("printer: %s\n", utf8::FromWide(p.name).c_str());
        printf("default: %d\nfile: %d\nduplex: %d\npapers:", p.isDefault, p.isFile, p.duplex);
        for (short paper : p.papers) {
            printf(" %d", paper);
        }
        printf("\ndefaultPaper: %d\n", p.defaultPaper);
    }
    return 0;
}

}  // namespace
