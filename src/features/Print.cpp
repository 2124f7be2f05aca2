/*
 * Prints a document through the Windows spooler. PrintWithEngine opens the printer, reads its
 * DEVMODE, applies the settings text to it and fills a PrintJobData, which RenderJobToPrinter
 * sends page by page to a printer DC. Each page is placed on the paper with PrintRotation and
 * PlacePageOnPaper, then drawn by DrawPagePart as vector output or as a bitmap. A job is abandoned
 * and reported as failed when any page lost part of its drawing to an allocation failure or when
 * no page could be drawn. Once RenderJobToPrinter has a DC, every way out of it deletes that DC.
 */
#include "features/Print.h"

#include "base/FileUtil.h"
#include "base/Log.h"
#include "base/Owners.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "engines/BaseEngine.h"
#include "engines/EngineFactory.h"
#include "engines/GdiPlusDevice.h"
#include "engines/PageBitmap.h"
#include "win/msgbox.h"
#include "win/winspool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool AlwaysAllowed() {
    return true;
}
// PrintWithEngine calls this check before anything else. SetPrinterAccessCheck replaces it, and a
// null check restores AlwaysAllowed.
bool (*gPrinterAccess)() = AlwaysAllowed;

const wchar_t* Tr(const char* s) {
    return translations::Translate(s);
}

// The caption falls back to the translated "Warning" when the translation of the caption is null
// or empty.
void ShowPrintProblem(const char* message) {
    const wchar_t* caption = Tr("Printing problem.");
    MessageBoxW(nullptr, Tr(message), caption && *caption ? caption : Tr("Warning"), MB_OK | MB_ICONWARNING);
}

// Draws the page part (null: whole page) at the device position, as vector
// output or as a bitmap that falls back to coarser resolutions. False when
// nothing of it could be drawn. *whole becomes false when what was drawn
// lost something to a failed allocation (a coarser bitmap that was made
// whole after a finer one failed is whole).
bool DrawPagePart(HDC dc,
                  PrintJobData& job,
                  int pageNo,
                  IntRect target,
                  float zoom,
                  int rotation,
                  const DoubleRect* part,
                  ProgressUpdateUI* progress,
                  AbortCookieHolder* holder,
                  bool* whole) {
    BaseEngine* engine = job.engine;
    // Without a holder, the engine's abort cookie goes into this local slot, and this function
    // deletes it after each render so that none outlives the call.
    AbortCookie* localCookie = nullptr;
    AbortCookie** slot = holder ? holder->Slot() : &localCookie;
    // The engine's count of failed allocations is read before drawing, so any rise during the draw
    // marks the page as not whole.
    uint64_t failed = engine->AllocationsFailed();
    if (!job.advanced.asImage) {
        bool drawn = engine->DrawPageToDC(dc, target, pageNo, zoom, rotation, part, RenderPurpose::Print, slot);
        *whole = *whole && engine->AllocationsFailed() == failed;
        if (holder) {
            holder->Clear();
        } else {
            delete localCookie;
        }
        return drawn;
    }
    // Five tries at zoom/1, /2, /4, /8 and /16, stopping early on cancel. Each coarser bitmap is
    // stretched by the same factor, so the page covers the same device area: with zoom 4 and
    // shrink 2, a 300-pixel-wide bitmap made at zoom 2 is drawn 600 pixels wide.
    for (int shrink = 1; shrink <= 16; shrink *= 2) {
        if (progress && progress->IsCanceled()) {
            break;
        }
        // The failure count is read again for each try, so a coarser bitmap that renders without
        // failures counts as whole even after a finer try failed.
        failed = engine->AllocationsFailed();
        std::unique_ptr<PageBitmap> bmp(
            engine->RenderPageBitmap(pageNo, zoom / shrink, rotation, part, RenderPurpose::Print, slot));
        // The cookie is cleared after every render, so an Abort from another thread only reaches
        // the render in progress.
        if (holder) {
            holder->Clear();
        } else {
            delete localCookie;
            localCookie = nullptr;
        }
        if (!bmp) {
            continue;
        }
        *whole = *whole && engine->AllocationsFailed() == failed;
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, bmp->hbmp);
        // HALFTONE gives a smoother result when the bitmap is enlarged by shrink.
        SetStretchBltMode(dc, HALFTONE);
        StretchBlt(dc, target.x, target.y, bmp->width * shrink, bmp->height * shrink, mem, 0, 0, bmp->width,
                   bmp->height, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
        return true;
    }
    // No size could be made: blank, and lost to the limit if it failed there.
    *whole = *whole && engine->AllocationsFailed() == failed;
    return false;
}

// Even keeps only even page numbers and Odd only odd ones, so this is true for the page numbers
// the choice drops.
bool SkippedByParity(const PrintJobData& job, int pageNo) {
    return (job.advanced.range == PrintRangeAdv::Even && pageNo % 2 != 0) ||
           (job.advanced.range == PrintRangeAdv::Odd && pageNo % 2 == 0);
}

// Whether the job's ranges hold a page of the document that the even/odd
// choice keeps.
bool AnyPageToSend(const PrintJobData& job, int pageCount) {
    for (const PrintPageRange& r : job.ranges) {
        // The range is ordered and clipped to the document: a range of 7 to 3 in a 5-page document
        // gives lo 3 and hi 5.
        int lo = std::max(std::min(r.from, r.to), 1), hi = std::min(std::max(r.from, r.to), pageCount);
        // Of any two consecutive pages, one is even and one is odd, so checking lo and lo+1
        // settles each range.
        for (int pageNo = lo; pageNo <= hi && pageNo <= lo + 1; pageNo++) {
            if (!SkippedByParity(job, pageNo)) {
                return true;
            }
        }
    }
    return false;
}

// Deletes the printer DC and the fonts its pages shared.
void DeletePrinterDC(HDC dc) {
    DeleteDC(dc);
    ReleaseGdiPlusPrinterFonts(dc);
}

// On failure or cancel, the document is aborted and the DC is deleted, so the caller must not use
// dc after a false return.
bool EndPageOrAbort(HDC dc, ProgressUpdateUI* progress) {
    if (EndPage(dc) <= 0 || (progress && progress->IsCanceled())) {
        AbortDoc(dc);
        DeletePrinterDC(dc);
        return false;
    }
    return true;
}

// The job's incomplete pages as "5, 6, 9": the first ten, then how many
// there are in all ("..., 14 (27 pages)").
std::string IncompletePageList(const PrintJobData& job) {
    std::string list;
    size_t n = job.incompletePages.size();
    for (size_t i = 0; i < n && i < 10; i++) {
        // With 27 incomplete pages, only the first ten numbers are listed and the count follows.
        list += (i ? ", " : "") + std::to_string(job.incompletePages[i]);
    }
    if (n > 10) {
        list += ", ... (" + std::to_string(n) + " pages)";
    }
    return list;
}

}  // namespace

std::wstring IncompletePagesMessage(const PrintJobData& job) {
    if (job.incompletePages.empty()) {
        return std::wstring();
    }
    const wchar_t* text = Tr("Nothing was printed. Pages not drawn whole (memory limit):");
    std::string list = IncompletePageList(job);
    // The list holds only digits, commas, dots, spaces and ASCII words, so widening it one char at
    // a time keeps its text.
    return std::wstring(text ? text : L"") + L" " + std::wstring(list.begin(), list.end());
}

PrintJobData::~PrintJobData() {
    // The job deletes its engine only when ownsEngine is set. PrintWithEngine leaves it false, so
    // the engine stays with its caller.
    if (ownsEngine) {
        delete engine;
    }
}

const DEVMODEW* PrintJobData::DevMode() const {
    // A buffer shorter than a DEVMODEW gives null, and CreateDCW then uses the driver's defaults.
    return devMode.size() >= sizeof(DEVMODEW) ? reinterpret_cast<const DEVMODEW*>(devMode.data()) : nullptr;
}

AbortCookieHolder::~AbortCookieHolder() {
    Clear();
}

void AbortCookieHolder::Abort() {
    // Abort and Clear hold the same mutex, so the cookie cannot be deleted while another thread is
    // aborting it.
    std::lock_guard<std::mutex> guard(lock);
    if (cookie) {
        cookie->RequestAbort();
    }
}

void AbortCookieHolder::Clear() {
    std::lock_guard<std::mutex> guard(lock);
    delete cookie;
    cookie = nullptr;
}

void SetPrinterAccessCheck(bool (*check)()) {
    gPrinterAccess = check ? check : AlwaysAllowed;
}

// A 800x600 page on portrait paper turns by 270 and becomes 600x800. A 600x800 page on landscape
// paper turns by 90 and becomes 800x600. A landscape page on landscape paper turns by 270+90,
// which is 0, and swaps twice, so its size stays as it was.
int PrintRotation(bool portraitPaper, double* w, double* h) {
    int rotation = 0;
    if (*h < *w) {
        rotation = 270;
        std::swap(*w, *h);
    }
    if (!portraitPaper) {
        rotation = (rotation + 90) % 360;
        std::swap(*w, *h);
    }
    return rotation;
}

PagePlacement PlacePageOnPaper(const PrinterMetrics& m,
                               double w,
                               double h,
                               DoubleRect content,
                               PrintScaleAdv scale,
                               float z0) {
    PagePlacement p;
    // Unscaled, the page origin is the paper's corner. The printable area is the DC's origin,
    // hence the negative offsets.
    if (scale == PrintScaleAdv::None) {
        p.zoom = z0;
        p.x = -m.offsetX;
        p.y = -m.offsetY;
        return p;
    }
    // The zoom is the largest at which the content fits the printable area and the page fits the
    // paper. With a 4800x6600 printable area and 600x800 content, it is at most 8 (from 4800/600),
    // before the paper limits.
    double z =
        std::min({(double)m.printableW / content.dx, (double)m.printableH / content.dy, m.paperW / w, m.paperH / h});
    if (scale == PrintScaleAdv::Shrink) {
        z = std::min(z, (double)z0);
    }
    p.zoom = (float)z;
    // The page is centred on the paper. The int cast comes before the halving, so an odd leftover
    // rounds down.
    p.x = -m.offsetX + (int)(m.paperW - z * w) / 2;
    p.y = -m.offsetY + (int)(m.paperH - z * h) / 2;
    // Keep the content inside the printable area.
    double left = p.x + m.offsetX + z * content.x;
    if (m.offsetX > left) {
        p.x += (int)(m.offsetX - left);
    } else if (left + z * content.dx > m.offsetX + m.printableW) {
        p.x -= (int)(left + z * content.dx - (m.offsetX + m.printableW));
    }
    double top = p.y + m.offsetY + z * content.y;
    if (m.offsetY > top) {
        p.y += (int)(m.offsetY - top);
    } else if (top + z * content.dy > m.offsetY + m.printableH) {
        p.y -= (int)(top + z * content.dy - (m.offsetY + m.printableH));
    }
    return p;
}

bool RenderJobToPrinter(PrintJobData& job, ProgressUpdateUI* progress, AbortCookieHolder* abortCookie) {
    BaseEngine* engine = job.engine;
    // Both outputs are reset first, so they describe only this run, even when it returns early.
    job.nothingDrawn = false;
    job.incompletePages.clear();
    if (!engine || job.printerName.empty()) {
        return false;
    }
    const wchar_t* path = engine->GetFilePath();
    std::wstring docName = path ? path : L"filename";
    int pageCount = engine->GetPageCount();

    // Pages of a selection: those whose selected area is not empty.
    std::vector<std::pair<int, DoubleRect>> selPages;
    int total = 0;
    // Each page's selected rectangles are joined into one box. Pages whose box has zero width or
    // height are neither counted nor printed.
    if (!job.selection.empty()) {
        for (int pageNo = 1; pageNo <= pageCount; pageNo++) {
            DoubleRect u;
            bool any = false;
            for (const SelectedPageRect& r : job.selection) {
                if (r.pageNo == pageNo) {
                    u = any ? DoubleRect::Union(u, r.rect) : r.rect;
                    any = true;
                }
            }
            if (any && u.dx != 0 && u.dy != 0) {
                selPages.push_back({pageNo, u});
            }
        }
        total = (int)selPages.size();
    } else {
        for (const PrintPageRange& r : job.ranges) {
            // In range mode the progress total counts every page number in the ranges, including
            // ones the even/odd choice drops.
            total += std::abs(r.to - r.from) + 1;
        }
    }
    if (total <= 0 || pageCount <= 0) {
        return false;
    }
    if (job.selection.empty() && !AnyPageToSend(job, pageCount)) {
        // Even pages of a one-page document, say: a document of no page
        // is no print, so no printer document is begun (and no file left).
        LogF("print: no page of the ranges is left after the even/odd choice");
        return false;
    }
    if (progress) {
        progress->ReportProgress(1, total);
    }

    const DEVMODEW* mode = job.DevMode();
    // The DC is made with the job's DEVMODE, so copies, duplex, paper and the other settings take
    // effect here.
    HDC dc = CreateDCW(nullptr, job.printerName.c_str(), nullptr, mode);
    if (!dc) {
        return false;
    }
    DOCINFOW di{};
    di.cbSize = sizeof(di);
    di.lpszDocName = docName.c_str();
    if (StartDocW(dc, &di) <= 0) {
        DeletePrinterDC(dc);
        return false;
    }
    // Logical units are device pixels (MM_TEXT) on the layer's DCs.

    PrinterMetrics m;
    m.paperW = GetDeviceCaps(dc, PHYSICALWIDTH);
    m.paperH = GetDeviceCaps(dc, PHYSICALHEIGHT);
    m.printableW = GetDeviceCaps(dc, HORZRES);
    m.printableH = GetDeviceCaps(dc, VERTRES);
    m.offsetX = GetDeviceCaps(dc, PHYSICALOFFSETX);
    m.offsetY = GetDeviceCaps(dc, PHYSICALOFFSETY);
    m.dpiX = GetDeviceCaps(dc, LOGPIXELSX);
    m.dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    // The unscaled zoom maps engine units to device pixels: for example, a 600-dpi printer and an
    // engine of 72 native dpi give about 8.33.
    float z0 = (float)std::min(m.dpiX, m.dpiY) / engine->GetNativeDpi();
    bool portraitPaper = m.paperW < m.paperH;
    // The paper's orientation comes from the DEVMODE when it names one, and otherwise from the
    // paper's measures.
    if (mode && (mode->dmFields & DM_ORIENTATION)) {
        portraitPaper = mode->dmOrientation == DMORIENT_PORTRAIT;
    }

    int sent = 0;
    int drawn = 0;
    if (job.selection.empty()) {
        for (const PrintPageRange& r : job.ranges) {
            int step = r.from <= r.to ? 1 : -1;
            // pageNo steps toward r.to in either direction and stops after r.to. Pages dropped by
            // parity or outside 1..pageCount are passed over without starting a sheet.
            for (int pageNo = r.from;; pageNo += step) {
                if (!SkippedByParity(job, pageNo) && pageNo >= 1 && pageNo <= pageCount) {
                    if (progress) {
                        progress->ReportProgress(sent + 1, total);
                    }
                    StartPage(dc);
                    DoubleRect box = engine->GetPageMediaBox(pageNo);
                    double w = box.dx, h = box.dy;
                    int rotation = PrintRotation(portraitPaper, &w, &h);
                    PagePlacement place;
                    if (job.advanced.scale == PrintScaleAdv::None) {
                        place = PlacePageOnPaper(m, w, h, DoubleRect(), PrintScaleAdv::None, z0);
                    } else {
                        DoubleRect content = engine->GetPageContentBox(pageNo, RenderPurpose::Print);
                        content = engine->ConvertRect(content, pageNo, 1.0f, rotation);
                        place = PlacePageOnPaper(m, w, h, content, job.advanced.scale, z0);
                    }
                    // The target runs from the page origin to the paper's far edge. The zoom, not
                    // this size, sets how large the page is drawn.
                    IntRect target(place.x, place.y, m.paperW - place.x, m.paperH - place.y);
                    bool whole = true;
                    drawn += DrawPagePart(dc, job, pageNo, target, place.zoom, rotation, nullptr, progress, abortCookie,
                                          &whole);
                    if (!whole) {
                        job.incompletePages.push_back(pageNo);
                    }
                    sent++;
                    bool ended = EndPageOrAbort(dc, progress);
                    // The page is in the printer's document now: what the
                    // engine kept to draw it again (its recorded run, with
                    // the page's images and fonts) goes, so that a print
                    // holds one page's resources at a time.
                    engine->ReleasePageDrawing(pageNo);
                    if (!ended) {
                        return false;
                    }
                }
                if (pageNo == r.to) {
                    break;
                }
            }
        }
    } else {
        for (auto& [pageNo, u] : selPages) {
            if (progress) {
                progress->ReportProgress(sent + 1, total);
            }
            StartPage(dc);
            bool pageDrawn = false;
            bool whole = true;
            // The zoom fits the joined selection box into the printable area. Shrink caps it at
            // the unscaled zoom, and None uses the unscaled zoom.
            float zoom = (float)std::min(m.printableW / u.dx, m.printableH / u.dy);
            if (job.advanced.scale == PrintScaleAdv::Shrink) {
                zoom = std::min(zoom, z0);
            } else if (job.advanced.scale == PrintScaleAdv::None) {
                zoom = z0;
            }
            for (const SelectedPageRect& r : job.selection) {
                if (r.pageNo != pageNo) {
                    continue;
                }
                // Each rectangle keeps its offset within the joined box. The box is centred in the
                // printable area unless scaling is None.
                int x = (int)(zoom * (r.rect.x - u.x)), y = (int)(zoom * (r.rect.y - u.y));
                if (job.advanced.scale != PrintScaleAdv::None) {
                    x += (int)(m.printableW - zoom * u.dx) / 2;
                    y += (int)(m.printableH - zoom * u.dy) / 2;
                }
                IntRect target(x, y, (int)(zoom * r.rect.dx), (int)(zoom * r.rect.dy));
                // The sheet counts as drawn if any of its rectangles drew. Any rectangle that lost
                // part of its drawing marks the whole page as incomplete.
                pageDrawn |=
                    DrawPagePart(dc, job, pageNo, target, zoom, job.rotation, &r.rect, progress, abortCookie, &whole);
            }
            drawn += pageDrawn;
            if (!whole) {
                job.incompletePages.push_back(pageNo);
            }
            sent++;
            bool ended = EndPageOrAbort(dc, progress);
            engine->ReleasePageDrawing(pageNo);
            if (!ended) {
                return false;
            }
        }
    }
    if (!job.incompletePages.empty()) {
        // A print that lost part of a page is no print of the document: it
        // is abandoned, and the pages are named wherever it was asked for.
        std::string list = IncompletePageList(job);
        ScopedFree<char> name(text::WideToUtf8(docName.c_str()));
        fprintf(stderr,
                "print: %s: page %s could not be drawn whole (the memory limit was reached); nothing was printed\n",
                name.Get() ? name.Get() : "", list.c_str());
        LogF("print: page %s could not be drawn whole; the job is abandoned", list.c_str());
        AbortDoc(dc);
        DeletePrinterDC(dc);
        return false;
    }
    if (drawn == 0) {
        // Blank sheets are no print of the document: a job whose every
        // page failed to draw is abandoned and reported as failed.
        LogF("print: no page of the job could be drawn");
        // nothingDrawn is set only when sheets were actually begun, so callers can tell a drawing
        // failure from a job that never reached the printer.
        job.nothingDrawn = sent > 0;
        AbortDoc(dc);
        DeletePrinterDC(dc);
        return false;
    }
    // Only a successful EndDoc makes the job succeed.
    bool ok = EndDoc(dc) > 0;
    DeletePrinterDC(dc);
    return ok;
}

bool PrintWithEngine(const wchar_t* printerName, BaseEngine* engine, bool displayErrors, const wchar_t* settings) {
    // A refused access check returns false without any message, even when displayErrors is set.
    if (!gPrinterAccess()) {
        return false;
    }
    if (!engine || !engine->PrintingAllowed()) {
        if (displayErrors) {
            ShowPrintProblem("Cannot print this file");
        }
        return false;
    }
    std::wstring name;
    if (printerName) {
        name = printerName;
    } else if (wchar_t* def = DefaultPrinterName()) {
        name = def;
        free(def);
    }
    HANDLE printer = nullptr;
    if (name.empty() || !OpenPrinterW(name.data(), &printer, nullptr)) {
        if (displayErrors) {
            ShowPrintProblem("Printer with given name doesn't exist");
        }
        return false;
    }
    DWORD needed = 0;
    // The first call only asks for the PRINTER_INFO_2 size, and the second fills a buffer of that
    // size.
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    if (needed <= 84 || !GetPrinterW(printer, 2, info.data(), needed, &needed)) {
        ClosePrinter(printer);
        return false;
    }
    auto* info2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
    std::wstring printerFullName = info2->pPrinterName ? info2->pPrinterName : name;
    // Called with no output buffer, DocumentPropertiesW returns the size of the printer's DEVMODE
    // with its driver bytes.
    LONG modeSize = DocumentPropertiesW(nullptr, printer, name.data(), nullptr, nullptr, 0);
    std::vector<unsigned char> mode;
    bool propsOk = modeSize > 219;
    if (propsOk) {
        // The buffer is zero-filled and made a DEVMODEW larger than the driver asked for.
        mode.assign((size_t)modeSize + sizeof(DEVMODEW), 0);
        propsOk = DocumentPropertiesW(nullptr, printer, name.data(), reinterpret_cast<DEVMODEW*>(mode.data()), nullptr,
                                      DM_OUT_BUFFER) == IDOK;
    }
    ClosePrinter(printer);
    if (!propsOk) {
        if (displayErrors) {
            ShowPrintProblem("Could not obtain Printer properties");
        }
        return false;
    }

    PrintJobData job;
    job.printerName = printerFullName;
    auto* dm = reinterpret_cast<DEVMODEW*>(mode.data());
    // The buffer is cut to the DEVMODE the driver reported, but never below a DEVMODEW, so
    // DevMode() returns it rather than null.
    mode.resize(std::max<size_t>((size_t)dm->dmSize + dm->dmDriverExtra, sizeof(DEVMODEW)));
    job.devMode = std::move(mode);
    job.engine = engine;
    bool sync = false;
    // The settings write into the job's DEVMODE in place, before RenderJobToPrinter creates the DC
    // from it.
    ParsePrintSettings(settings, engine->GetPageCount(), &job.ranges, &job.advanced,
                       reinterpret_cast<DEVMODEW*>(job.devMode.data()), &sync);
    // Runs with no progress UI and no abort holder, so this print cannot be cancelled.
    bool ok = RenderJobToPrinter(job, nullptr, nullptr);
    std::string written = ok ? GetPrintOutputFile() : std::string();
    if (!written.empty()) {
        // The built-in PDF printer made a file: where it went.
        printf("printed to %s\n", written.c_str());
        fflush(stdout);
    }
    if (!ok && displayErrors) {
        // A document that could not be written says where and why.
        std::string why = GetPrintOutputFailure();
        std::wstring incomplete = IncompletePagesMessage(job);
        // Incomplete pages are reported first, then any output failure text, and otherwise a
        // rendering or initialisation message chosen by nothingDrawn.
        if (!incomplete.empty()) {
            const wchar_t* caption = Tr("Printing problem.");
            MessageBoxW(nullptr, incomplete.c_str(), caption && *caption ? caption : Tr("Warning"),
                        MB_OK | MB_ICONWARNING);
        } else if (why.empty()) {
            ShowPrintProblem(job.nothingDrawn ? "Couldn't render the page" : "Couldn't initialize printer");
        } else {
            ScopedFree<wchar_t> text(text::Utf8ToWide(why.c_str()));
            const wchar_t* caption = Tr("Printing problem.");
            MessageBoxW(nullptr, text.Get() ? text.Get() : L"", caption && *caption ? caption : Tr("Warning"),
                        MB_OK | MB_ICONWARNING);
        }
    }
    return ok;
}

bool PrintFileToPrinter(const wchar_t* path, const wchar_t* printerName, bool displayErrors, const wchar_t* settings) {
    if (!path) {
        return false;
    }
    ScopedFree<wchar_t> absolute(PathNormalize(path));
    // The normalised path is used when PathNormalize returns one. The unique_ptr owns the engine
    // and deletes it after printing; a null engine gets the "Cannot print this file" path in
    // PrintWithEngine.
    std::unique_ptr<BaseEngine> engine(CreateEngineForFile(absolute.Get() ? absolute.Get() : path, nullptr, nullptr));
    return PrintWithEngine(printerName, engine.get(), displayErrors, settings);
}
