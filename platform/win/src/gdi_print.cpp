// Printer DCs: pages drawn into a PDF document at the printer's resolution.
#include "gdi_dc.h"

#include "win/file.h"
#include "win/kernel.h"
#include "win/utf8.h"

#include <cairo-pdf.h>

#include <cstdio>
#include <cwchar>
#include <string>

using namespace gdi::detail;

namespace {

constexpr int kPrinterDpi = 600;
// A4 in thousandths of an inch.
constexpr int kPaperWidthMils = 8268;
constexpr int kPaperHeightMils = 11693;

cairo_status_t Collect(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append((const char*)data, length);
    return CAIRO_STATUS_SUCCESS;
}

class PrinterDC final : public DeviceContext {
  public:
    PrinterDC(cairo_surface_t* pdf, std::string* sink, SIZE pixels)
        : DeviceContext(pdf, POINT{0, 0}, nullptr), sink(sink), pixels(pixels) {
        deviceScale = 72.0 / kPrinterDpi;
        Apply();
    }
    ~PrinterDC() override {
        cairo_surface_finish(Surface());
        delete sink;
    }
    bool IsPrinter() const override { return true; }
    int Dpi() const override { return kPrinterDpi; }
    SIZE DeviceSize() const override { return pixels; }
    int PrinterCaps(int index) const override {
        switch (index) {
            case PHYSICALWIDTH:
                return pixels.cx;
            case PHYSICALHEIGHT:
                return pixels.cy;
            default:
                return 0;  // no unprintable margins
        }
    }

    std::string* sink;
    SIZE pixels;
    std::string output;
    bool inDoc = false;
    int pagesShown = 0;
    bool pageDrawn = false;
};

class ScreenDC final : public DeviceContext {
  public:
    explicit ScreenDC(cairo_surface_t* s) : DeviceContext(s, POINT{0, 0}, nullptr) {}
};

PrinterDC* AsPrinter(HDC dc) {
    return GetObjectType(dc) ? dynamic_cast<PrinterDC*>(dc) : nullptr;
}

}  // namespace

HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* mode) {
    LPCWSTR which = device ? device : driver;
    std::string name = which ? utf8::FromWide(which) : std::string();
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (name == "DISPLAY" || name == "\\\\.\\DISPLAY1") {
        cairo_surface_t* nowhere = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
        HDC dc = new ScreenDC(nowhere);
        cairo_surface_destroy(nowhere);
        return dc;
    }
    auto* sink = new std::string();
    double wpt = kPaperWidthMils * 72.0 / 1000, hpt = kPaperHeightMils * 72.0 / 1000;
    cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(Collect, sink, wpt, hpt);
    if (cairo_surface_status(pdf) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(pdf);
        delete sink;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SIZE pixels{kPaperWidthMils * kPrinterDpi / 1000, kPaperHeightMils * kPrinterDpi / 1000};
    HDC dc = new PrinterDC(pdf, sink, pixels);
    cairo_surface_destroy(pdf);
    return dc;
}

int StartDocW(HDC dc, const DOCINFOW* info) {
    PrinterDC* p = AsPrinter(dc);
    if (!p || p->inDoc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    p->output = info ? WideToOsPath(info->lpszOutput) : std::string();
    p->inDoc = true;
    return 1;
}

int StartPage(HDC dc) {
    PrinterDC* p = AsPrinter(dc);
    if (!p || !p->inDoc) {
        return -1;
    }
    p->pageDrawn = true;
    return 1;
}

int EndPage(HDC dc) {
    PrinterDC* p = AsPrinter(dc);
    if (!p || !p->inDoc) {
        return -1;
    }
    cairo_show_page(p->Cairo());
    p->pagesShown++;
    p->pageDrawn = false;
    return 1;
}

int EndDoc(HDC dc) {
    PrinterDC* p = AsPrinter(dc);
    if (!p || !p->inDoc) {
        return -1;
    }
    p->inDoc = false;
    cairo_surface_finish(p->Surface());
    if (p->output.empty()) {
        return 1;  // spooling belongs to the printing code
    }
    FILE* f = fopen(p->output.c_str(), "wb");
    bool ok = f && fwrite(p->sink->data(), 1, p->sink->size(), f) == p->sink->size();
    if (f && fclose(f) != 0) {
        ok = false;
    }
    if (!ok) {
        remove(p->output.c_str());
        SetLastError(ERROR_WRITE_FAULT);
        return -1;
    }
    return 1;
}

int AbortDoc(HDC dc) {
    PrinterDC* p = AsPrinter(dc);
    if (!p) {
        return -1;
    }
    p->inDoc = false;
    p->sink->clear();
    return 1;
}

BOOL GetDefaultPrinterW(LPWSTR buffer, DWORD* size) {
    static const wchar_t kName[] = L"PDF";
    const DWORD needed = (DWORD)(sizeof(kName) / sizeof(kName[0]));
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    wmemcpy(buffer, kName, needed);
    *size = needed;
    return TRUE;
}
