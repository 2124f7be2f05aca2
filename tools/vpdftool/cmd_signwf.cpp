// The signing workflow's geometry, texts, configuration and cursor, for
// tests and diagnosis:
//
// seal-rect: the rectangle of a seal image placed by its centre.
// crosspage: the pieces of a cross-page seal over a document's pages, one
//   record each (page, share of the seal, rectangle in page space and in
//   PDF user space, rotation); a refused layout prints its code and exits 1.
// mirror: where the extend window copies a canvas to.
// preview: where the seal preview draws an image in a box.
// tz, signing-time: the offset text of a time-zone bias, the signing-time
//   text of a time.
// render-text: the text appearance renderer's PNG.
// seal-cursor: the seal cursor at a zoom: size, hot spot, and with OUT the
//   cursor's pixels as PNG (transparent where the cursor is).
// p11paths: the PKCS#11 module list seal loading uses, with each entry,
//   whether it is loaded here and the verdict of the module signature check.
// ts-dialog, appearance-dialog: the settings dialogs, answered as a user
//   would (by the automation driver).

#include "base/TextOps.h"
#include "commands.h"
#include "engines/PdfEngine.h"
#include "signing/CrossPageSeal.h"
#include "signing/ExtendWindow.h"
#include "signing/SealCursor.h"
#include "signing/SealImage.h"
#include "signing/SignConfig.h"
#include "signing/SignSettingsDialogs.h"
#include "signing/SigningTime.h"
#include "signing/TextAppearance.h"
#include "signlib/ImageVerify.h"
#include "win/driver.h"
#include "win/gdi.h"

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Converts UTF-8 to a wide string through the library converter and frees the buffer it returns. A
// null result from the converter becomes an empty string.
std::wstring Wide(const char* s) {
    wchar_t* w = text::Utf8ToWide(s);
    std::wstring res = w ? w : L"";
    free(w);
    return res;
}

// The reverse of Wide, with the same handling: the converter's buffer is freed here, and a null
// result becomes "".
std::string Utf8(const std::wstring& w) {
    char* s = text::WideToUtf8(w.c_str());
    std::string res = s ? s : "";
    free(s);
    return res;
}

// --name VALUE options after the positional arguments.
const char* Option(int argc, char** argv, const char* name) {
    // The bound i + 1 < argc means a name given as the last argument, with no value after it,
    // reads as absent. The scan starts at argv[0], so the first match wins: "--width 10 --width
    // 20" yields "10". A positional argument spelled like the name would also match.
    for (int i = 0; i + 1 < argc; i++) {
        if (strcmp(argv[i], name) == 0) {
            return argv[i + 1];
        }
    }
    return nullptr;
}

// Unlike Option, this also checks the last argument. It matches the word anywhere, including where
// it is the value of another option.
bool Flag(int argc, char** argv, const char* name) {
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], name) == 0) {
            return true;
        }
    }
    return false;
}

// Takes IMAGE, X and Y, plus an optional fourth argument for the rotation, which defaults to 0.
// The file is read before any library context exists, so a read failure needs no cleanup.
int CmdSealRect(int argc, char** argv) {
    if (argc < 3) {
        return Usage(*FindCommand("seal-rect"));
    }
    std::vector<unsigned char> bytes;
    if (!ReadFileBytes(argv[0], &bytes)) {
        return Fail("seal-rect: cannot read '%s'", argv[0]);
    }
    // A context private to this command; each return after this point drops it.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) {
        return Fail("seal-rect: no library context");
    }
    fz_image* image = nullptr;
    fz_buffer* buf = nullptr;
    // fz_var keeps image and buf valid across the jump out of fz_try.
    fz_var(image);
    fz_var(buf);
    // The buffer is dropped on both the success and the error path. On an error image is reset to
    // null, so the check below reports the file as not an image.
    fz_try(ctx) {
        buf = fz_new_buffer_from_copied_data(ctx, bytes.data(), bytes.size());
        image = fz_new_image_from_buffer(ctx, buf);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) {
        image = nullptr;
    }
    if (!image) {
        fz_drop_context(ctx);
        return Fail("seal-rect: '%s' is not an image", argv[0]);
    }
    // Only the centre and rotation are set. SetSigPosRect derives x0..y1 from them and the seal
    // size in points. atof and atoi turn text that is not a number into 0, so bad coordinates
    // silently place the seal at 0.
    SigPos pos{};
    pos.x = (float)atof(argv[1]);
    pos.y = (float)atof(argv[2]);
    pos.rotation = argc > 3 ? atoi(argv[3]) : 0;
    float w, h;
    SealSizeInPoints(image, &w, &h);
    SetSigPosRect(&pos, w, h);
    // Width and height are printed from the resulting rectangle, not from w and h. This way they
    // show whatever the rotation did to the rectangle.
    printf("pixels: %d %d\nresolution: %d\nwidth: %.2f\nheight: %.2f\nrect: %.2f %.2f %.2f %.2f\n", image->w, image->h,
           image->xres, pos.x1 - pos.x0, pos.y1 - pos.y0, pos.x0, pos.y0, pos.x1, pos.y1);
    // The image is dropped before the context that created it.
    fz_drop_image(ctx, image);
    fz_drop_context(ctx);
    return 0;
}

// The rectangle in PDF user space, as the signature core writes it.
fz_rect PdfUserRect(PdfEngineImpl& engine, pdf_page* page, fz_rect r) {
    // The engine's context is shared, so every MuPDF call here runs under its lock.
    fz_context* ctx = engine.Ctx();
    std::lock_guard<ContextLock> guard(engine.contextLock);
    fz_rect user = r;
    fz_try(ctx) {
        fz_rect mediabox;
        fz_matrix ctm;
        // The matrix maps the page object's space into page space. Its inverse takes a page-space
        // rectangle back to PDF user space. If anything throws, the rectangle comes back unchanged
        // and the command prints the same numbers twice instead of failing.
        pdf_page_obj_transform(ctx, page->obj, &mediabox, &ctm);
        user = fz_transform_rect(r, fz_invert_matrix(ctm));
    }
    fz_catch(ctx) {
        user = r;
    }
    return user;
}

int CmdCrossPage(int argc, char** argv) {
    const char* layout = Option(argc, argv, "--layout");
    const char* pages = Option(argc, argv, "--pages");
    const char* imagePath = Option(argc, argv, "--image");
    // The PDF is the one positional argument; --layout, --pages and --image are all required.
    if (argc < 1 || !layout || !pages || !imagePath) {
        return Usage(*FindCommand("crosspage"));
    }
    int first = 0, last = 0;
    // "3-7" gives first 3 and last 7. A single number such as "3" makes sscanf return 1 and is
    // refused.
    if (sscanf(pages, "%d-%d", &first, &last) != 2) {
        return Fail("crosspage: --pages wants FIRST-LAST");
    }
    // An absent option takes the default of 0. --rotation is parsed as a float and truncated to an
    // int.
    auto number = [&](const char* name, float def) {
        const char* v = Option(argc, argv, name);
        return v ? (float)atof(v) : def;
    };
    float a = number("--first", 0), b = number("--last", 0), offset = number("--offset", 0);
    int rotation = (int)number("--rotation", 0);
    bool bothSides = Flag(argc, argv, "--both-sides");
    if (const char* r = Option(argc, argv, "--random")) {
        // A fixed sequence for the random splits, repeated.
        std::vector<int> seq;
        // "3,5" yields seq {3, 5}. The generator then returns 3, 5, 3, 5... on successive calls,
        // and atoi turns a non-numeric item into 0.
        for (const char* p = r; *p;) {
            seq.push_back(atoi(p));
            const char* comma = strchr(p, ',');
            p = comma ? comma + 1 : p + strlen(p);
        }
        // The counter lives in the capture, and the lambda is mutable so each call advances it. An
        // empty sequence always yields 0.
        SetCrossPageRandom([seq, i = size_t(0)]() mutable { return seq.empty() ? 0 : seq[i++ % seq.size()]; });
    }
    std::vector<unsigned char> bytes;
    if (!ReadFileBytes(imagePath, &bytes)) {
        return Fail("crosspage: cannot read '%s'", imagePath);
    }
    PdfEngineImpl engine;
    std::wstring path = Wide(argv[0]);
    if (!engine.Load(path.c_str())) {
        return Fail("crosspage: cannot open '%s'", argv[0]);
    }
    fz_image* image = nullptr;
    // The image is loaded through the engine, so each path after this frees it with FreeImage on
    // the same engine.
    HRESULT hr = LoadImage(&engine, bytes.data(), (DWORD)bytes.size(), &image);
    if (FAILED(hr)) {
        return Fail("crosspage: image: 0x%08X", (unsigned)hr);
    }
    // --rotation is applied to the view the layout functions measure pages through, not to the
    // image.
    EngineSealView view(&engine, rotation);
    GrowArray<SigPos*> list;
    std::string kind = layout;
    if (kind == "left") {
        hr = CalculateCrossPageSealPos_Left(&list, image, &view, first, last, a, b, offset, bothSides);
    } else if (kind == "right") {
        hr = CalculateCrossPageSealPos_Right(&list, image, &view, first, last, a, b, offset, bothSides);
    } else if (kind == "leftright") {
        hr = CalculateCrossPageSealPos_LeftRight(&list, image, &view, first, last, a, b, offset, bothSides);
    } else if (kind == "topbottom") {
        hr = CalculateCrossPageSealPos_TopBottom(&list, image, &view, first, last, a, b, offset, bothSides);
    } else {
        // An unknown layout leaves the list empty, so only the image needs freeing.
        FreeImage(&engine, image);
        return Fail("crosspage: unknown layout '%s'", layout);
    }
    float sw, sh;
    // The whole seal's size is the denominator for each piece's share.
    SealSizeInPoints(image, &sw, &sh);
    int result = 0;
    // A refused layout goes to stderr with exit status 1. The list, the image and the random hook
    // are still released below.
    if (FAILED(hr)) {
        fprintf(stderr, "vpdftool: crosspage: 0x%08X\n", (unsigned)hr);
        result = 1;
    } else {
        bool topBottom = kind == "topbottom";
        printf("seal: %.2f %.2f\npieces: %d\n", sw, sh, (int)list.Len());
        for (SigPos* pos : list) {
            // The share is measured along the split axis: width for left, right and leftright,
            // height for topbottom. For example, a piece 30 points wide of a seal 120 wide prints
            // share 0.2500.
            float ext = topBottom ? pos->y1 - pos->y0 : pos->x1 - pos->x0;
            // Pieces of a quarter-turned view run along the other axis.
            if (pos->rotation == 90 || pos->rotation == 270) {
                ext = topBottom ? pos->x1 - pos->x0 : pos->y1 - pos->y0;
            }
            // A zero-sized seal prints share 0 instead of dividing by zero.
            float whole = topBottom ? sh : sw;
            fz_rect r = fz_make_rect(pos->x0, pos->y0, pos->x1, pos->y1);
            // Each piece is converted with its own page's transform, since pieces lie on different
            // pages.
            fz_rect user = PdfUserRect(engine, pos->page, r);
            printf("\npage: %d\nshare: %.4f\nrect: %.2f %.2f %.2f %.2f\npdfrect: %.2f %.2f %.2f %.2f\nrotation: %d\n",
                   engine.GetPageNo(pos->page), whole > 0 ? ext / whole : 0, r.x0, r.y0, r.x1, r.y1, user.x0, user.y0,
                   user.x1, user.y1, pos->rotation);
        }
    }
    // The hook reset keeps the fixed sequence out of any later cross-page calculation in the same
    // process.
    FreeSigPosList(&list);
    FreeImage(&engine, image);
    SetCrossPageRandom(nullptr);
    return result;
}

int CmdMirror(int argc, char** argv) {
    if (argc != 4) {
        return Usage(*FindCommand("mirror"));
    }
    // The arguments are the viewport size, then the client size, each as dx dy.
    ExtendMirror m = ComputeExtendMirror(atoi(argv[0]), atoi(argv[1]), atoi(argv[2]), atoi(argv[3]));
    printf("source: %d %d\ndest: %d %d %d %d\n", m.srcDx, m.srcDy, m.dest.x, m.dest.y, m.dest.dx, m.dest.dy);
    return 0;
}

int CmdPreview(int argc, char** argv) {
    if (argc != 4) {
        return Usage(*FindCommand("preview"));
    }
    // The arguments are the image size, then the box size. The output is the drawn size and its
    // top-left corner inside the box.
    IntRect r = FitImageInto(atoi(argv[0]), atoi(argv[1]), atoi(argv[2]), atoi(argv[3]));
    printf("drawn: %d %d\nat: %d %d\n", r.dx, r.dy, r.x, r.y);
    return 0;
}

int CmdTz(int argc, char** argv) {
    if (argc != 1) {
        return Usage(*FindCommand("tz"));
    }
    // atol gives 0 for text that is not a number. buf is TimeZoneText's 8-byte work space. "table"
    // reports whether ConvertTimeZoneToString gives a non-null result for the bias.
    long bias = atol(argv[0]);
    char buf[8];
    printf("offset: %s\ntable: %s\n", TimeZoneText(bias, buf), ConvertTimeZoneToString(bias) ? "yes" : "no");
    return 0;
}

int CmdSigningTime(int argc, char** argv) {
    if (argc != 1) {
        return Usage(*FindCommand("signing-time"));
    }
    // strtoll keeps 64-bit seconds. Text that is not a number gives 0, which is 1970 itself.
    printf("time: %s\n", FormatSigningTime(strtoll(argv[0], nullptr, 10)));
    return 0;
}

int CmdRenderText(int argc, char** argv) {
    const char* w = Option(argc, argv, "--width");
    const char* h = Option(argc, argv, "--height");
    const char* out = Option(argc, argv, "--out");
    const char* t1 = Option(argc, argv, "--text1");
    const char* t2 = Option(argc, argv, "--text2");
    if (!w || !h || !out) {
        return Usage(*FindCommand("render-text"));
    }
    // Absent texts become empty strings, so the renderer always gets two non-null strings.
    std::wstring a = t1 ? Wide(t1) : L"", b = t2 ? Wide(t2) : L"";
    BYTE* png = nullptr;
    DWORD len = 0;
    // The renderer takes the height before the texts and the width after them. Any non-zero return
    // counts as failure.
    if (TransTextToPngImageData(atoi(h), a.c_str(), b.c_str(), atoi(w), &png, &len) != 0) {
        return Fail("render-text: rendering failed");
    }
    bool ok = WriteFileBytes(out, png, len);
    // The PNG buffer is released whether or not the write succeeded.
    delete[] png;
    if (!ok) {
        return Fail("render-text: cannot write '%s'", out);
    }
    printf("bytes: %u\n", (unsigned)len);
    return 0;
}

// The cursor drawn over a key colour that no seal pixel has: whatever keeps
// it is transparent.
bool WriteCursorPng(HCURSOR cursor, int w, int h, const char* path) {
    // The screen DC serves only as the template for a memory DC.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info = TopDownBitmapInfo32(w, h);
    void* bits = nullptr;
    // The loops below read row y at offset y * w. With 32-bit pixels a DIB row needs no padding,
    // so this indexing holds as long as the rows are top-down.
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (dib && bits) {
        HGDIOBJ old = SelectObject(dc, dib);
        const uint32_t key = 0x00010203;
        auto* px = (uint32_t*)bits;
        // Every pixel starts as the key, so any pixel the cursor does not paint still holds it
        // afterwards.
        for (int i = 0; i < w * h; i++) {
            px[i] = key;
        }
        DrawIconEx(dc, 0, 0, (HICON)cursor, w, h, 0, nullptr, DI_NORMAL);
        // Cairo's ARGB32 is premultiplied. At full alpha the RGB stays as it is, and a transparent
        // pixel is all zeros. The surface is flushed before raw writes and marked dirty after
        // them.
        cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_surface_flush(img);
        unsigned char* data = cairo_image_surface_get_data(img);
        int stride = cairo_image_surface_get_stride(img);
        for (int y = 0; y < h; y++) {
            // Rows are addressed by cairo's stride, which may exceed w * 4.
            auto* row = (uint32_t*)(data + (size_t)y * stride);
            for (int x = 0; x < w; x++) {
                // Only RGB is compared, and the top byte from GDI is dropped. A key pixel becomes
                // 0x00000000; a painted black pixel becomes 0xFF000000.
                uint32_t v = px[(size_t)y * w + x] & 0xFFFFFF;
                row[x] = v == key ? 0 : 0xFF000000u | v;
            }
        }
        cairo_surface_mark_dirty(img);
        ok = WritePngFile(img, path);
        cairo_surface_destroy(img);
        // The DIB is selected out of the DC before DeleteObject, because GDI does not delete a
        // bitmap still selected into a DC.
        SelectObject(dc, old);
    }
    if (dib) {
        DeleteObject(dib);
    }
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return ok;
}

// Takes IMAGE and REAL_ZOOM, plus an optional OUT path for the PNG.
int CmdSealCursor(int argc, char** argv) {
    if (argc < 2) {
        return Usage(*FindCommand("seal-cursor"));
    }
    std::vector<unsigned char> bytes;
    if (!ReadFileBytes(argv[0], &bytes)) {
        return Fail("seal-cursor: cannot read '%s'", argv[0]);
    }
    SealCursorInfo* info = nullptr;
    HRESULT hr = CreateCursorInfo(bytes.data(), (DWORD)bytes.size(), &info);
    if (FAILED(hr)) {
        return Fail("seal-cursor: 0x%08X", (unsigned)hr);
    }
    HCURSOR cursor = nullptr;
    // The return value of UpdateSealCursor is not checked; the null-cursor test below catches the
    // case where no cursor was made.
    UpdateSealCursor((float)atof(argv[1]), info, &cursor);
    ICONINFO ii{};
    // GetIconInfo creates copies of the cursor's bitmaps, which this function deletes below.
    if (!cursor || !GetIconInfo((HICON)cursor, &ii)) {
        FreeCursorInfo(&info);
        return Fail("seal-cursor: no cursor");
    }
    BITMAP bm{};
    // A monochrome cursor has no colour bitmap; its mask stacks the AND and XOR masks, so its
    // height is halved. For example, a 32x64 mask gives a 32x32 cursor. A negative height marks a
    // top-down bitmap.
    GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof(bm), &bm);
    int w = bm.bmWidth, h = ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
    if (h < 0) {
        h = -h;
    }
    printf("resolution: %.0f\nwidth: %d\nheight: %d\nhotspot: %u %u\n", info->resolution, w, h, (unsigned)ii.xHotspot,
           (unsigned)ii.yHotspot);
    int res = 0;
    // The PNG is written only when OUT is given. A write failure sets the exit code, but cleanup
    // still runs.
    if (argc > 2 && !WriteCursorPng(cursor, w, h, argv[2])) {
        res = Fail("seal-cursor: cannot write '%s'", argv[2]);
    }
    if (ii.hbmColor) {
        DeleteObject(ii.hbmColor);
    }
    if (ii.hbmMask) {
        DeleteObject(ii.hbmMask);
    }
    DestroyCursor(cursor);
    FreeCursorInfo(&info);
    return res;
}

int CmdP11Paths(int argc, char** argv) {
    (void)argv;
    if (argc != 0) {
        return Usage(*FindCommand("p11paths"));
    }
    // A null list is reported with the too-long message. A non-null list is a malloc'd string,
    // freed after the loop.
    wchar_t* list = GetPKCS11ModulePaths();
    if (!list) {
        return Fail("p11paths: the configured list is too long");
    }
    printf("paths: %s\n", Utf8(list).c_str());
    for (const std::wstring& entry : SplitModuleList(list)) {
        // Only entries judged loadable are checked. The check's raw HRESULT is printed as the
        // verdict.
        bool loadable = IsLoadableModulePath(entry);
        printf("\nmodule: %s\nloadable: %s\n", Utf8(entry).c_str(), loadable ? "yes" : "no");
        if (loadable) {
            // What seal loading asks before it loads a module.
            printf("signature: 0x%08X\n", (unsigned)VerifyCodeSignature(entry.c_str()));
        }
    }
    free(list);
    wchar_t* csp = GetSM2CSPFilter();
    // A null CSP filter prints as an empty value.
    printf("\ncspfilter: %s\n", csp ? Utf8(csp).c_str() : "");
    free(csp);
    return 0;
}

// Answers through the automation driver: each "--text ID VALUE",
// "--check ID N", "--select ID TEXT" and "--press ID" in order.
bool DialogActions(int argc, char** argv, std::vector<drv::DialogAction>* actions) {
    // Each recognised word consumes its arguments. An unknown word, or an option whose arguments
    // run past argc, fails the whole parse. For example, "--check 1001 1 --press 12" gives
    // Check(1001, 1) and then Press(12).
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        drv::DialogAction act{};
        // i + 2 < argc makes sure both the ID and the value are present.
        if ((a == "--text" || a == "--check" || a == "--select") && i + 2 < argc) {
            act.kind = a == "--text"    ? drv::DialogAction::SetText
                       : a == "--check" ? drv::DialogAction::Check
                                        : drv::DialogAction::Select;
            act.control = atoi(argv[i + 1]);
            if (a == "--check") {
                act.value = atoi(argv[i + 2]);
            } else {
                act.text = Wide(argv[i + 2]);
            }
            i += 2;
        } else if (a == "--press" && i + 1 < argc) {
            act.kind = drv::DialogAction::Press;
            act.control = atoi(argv[i + 1]);
            i += 1;
        } else if (a == "--msgbox" && i + 1 < argc) {
            // --msgbox adds no action. It registers its button with the driver at parse time,
            // before the dialog runs.
            drv::ExpectMessageBox(atoi(argv[i + 1]));
            i += 1;
            continue;
        } else {
            return false;
        }
        actions->push_back(act);
    }
    return true;
}

// The arguments are parsed before the driver is activated, so a usage error runs no dialog. The
// dialog is opened with no owner window, and the driver answers it with the queued actions.
int RunDialog(const char* name, int templateId, INT_PTR (*dialog)(HWND), int argc, char** argv) {
    std::vector<drv::DialogAction> actions;
    if (!DialogActions(argc, argv, &actions)) {
        return Usage(*FindCommand(name));
    }
    drv::SetActive(true);
    drv::ExpectDialog(templateId, actions);
    INT_PTR r = dialog(nullptr);
    printf("result: %d\n", (int)r);
    for (const std::string& f : drv::Failures()) {
        fprintf(stderr, "vpdftool: %s: %s\n", name, f.c_str());
    }
    // The exit status depends only on the driver's recorded failures, not on the dialog's result.
    // A cancelled dialog whose expectations were all met still exits 0.
    bool failed = !drv::Failures().empty();
    drv::Reset();
    return failed ? 1 : 0;
}

int CmdTsDialog(int argc, char** argv) {
    return RunDialog("ts-dialog", IDD_TIMESTAMP_SETTINGS, DialogTimeStampSettings, argc, argv);
}

int CmdAppearanceDialog(int argc, char** argv) {
    return RunDialog("appearance-dialog", IDD_SIGNATURE_APPEARANCE, DialogSignatureAppearanceSettings, argc, argv);
}

}  // namespace

// Each registration ties a command name to its usage line, description and handler. The names
// passed to FindCommand above must match these strings exactly.
VPDF_COMMAND(seal_rect,
             "seal-rect",
             "seal-rect IMAGE X Y [ROTATION]",
             "the rectangle of a seal image placed with its centre at X Y (page points)",
             CmdSealRect);
VPDF_COMMAND(crosspage,
             "crosspage",
             "crosspage PDF --layout left|right|leftright|topbottom --pages A-B --image IMAGE [--first F] [--last G] "
             "[--offset O] [--both-sides] [--rotation R] [--random N,N...]",
             "the pieces of a cross-page seal (--first/--last: shares or split bounds)",
             CmdCrossPage);
VPDF_COMMAND(mirror,
             "mirror",
             "mirror VIEWPORT_DX VIEWPORT_DY CLIENT_DX CLIENT_DY",
             "where the extend window copies the canvas to",
             CmdMirror);
VPDF_COMMAND(preview,
             "preview",
             "preview IMAGE_DX IMAGE_DY BOX_DX BOX_DY",
             "where the seal preview draws an image in a box",
             CmdPreview);
VPDF_COMMAND(tz, "tz", "tz BIAS", "the PDF offset text of a time-zone bias (seconds west of UTC)", CmdTz);
VPDF_COMMAND(signing_time,
             "signing-time",
             "signing-time SECONDS",
             "the signing-time text of a time (seconds since 1970) in the local zone",
             CmdSigningTime);
VPDF_COMMAND(render_text,
             "render-text",
             "render-text --width W --height H --out PNG [--text1 TEXT] [--text2 TEXT]",
             "the text appearance of one or two texts as a PNG",
             CmdRenderText);
VPDF_COMMAND(seal_cursor,
             "seal-cursor",
             "seal-cursor IMAGE REAL_ZOOM [OUT.png]",
             "the placing cursor of a seal image at a zoom",
             CmdSealCursor);
VPDF_COMMAND(p11paths,
             "p11paths",
             "p11paths",
             "the PKCS#11 module list seal loading uses, and the CSP filter",
             CmdP11Paths);
VPDF_COMMAND(ts_dialog,
             "ts-dialog",
             "ts-dialog [--check ID N] [--text ID TEXT] [--press ID] [--msgbox BUTTON]...",
             "the timestamp settings dialog, answered in order",
             CmdTsDialog);
VPDF_COMMAND(appearance_dialog,
             "appearance-dialog",
             "appearance-dialog [--check ID N] [--text ID TEXT] [--select ID TEXT] [--press ID] [--msgbox BUTTON]...",
             "the signature appearance settings dialog, answered in order",
             CmdAppearanceDialog);
