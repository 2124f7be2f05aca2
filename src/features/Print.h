// Printing a document: a job (printer, DEVMODE, engine, pages or selection,
// options) drawn page by page onto a printer DC, as vector output or as
// bitmaps; command-line printing of files to a named or the default printer.
#pragma once

#include "features/PrintSettings.h"
#include "features/TextSearch.h"
#include "features/TextSelection.h"

#include "base/Geometry.h"

#include <mutex>
#include <string>
#include <vector>

class BaseEngine;
class AbortCookie;

struct PrintJobData {
    std::wstring printerName;
    std::vector<unsigned char> devMode;  // DEVMODEW plus its driver bytes
    BaseEngine* engine = nullptr;
    bool ownsEngine = false;
    std::vector<PrintPageRange> ranges;
    std::vector<SelectedPageRect> selection;  // when set, ranges are not used
    PrintAdvancedOptions advanced;
    int rotation = 0;  // the view's rotation, for selections
    // Set by RenderJobToPrinter when no page of the job could be drawn: the
    // job was then abandoned rather than sent out as blank sheets.
    bool nothingDrawn = false;
    // Set by RenderJobToPrinter: the pages that could not be drawn whole (an
    // allocation was refused while they were drawn, at the engine's memory
    // limit). A job with such a page is abandoned: no document that lost
    // part of a page is sent out as printed.
    std::vector<int> incompletePages;

    PrintJobData() = default;
    PrintJobData(const PrintJobData&) = delete;
    PrintJobData& operator=(const PrintJobData&) = delete;
    ~PrintJobData();
    const DEVMODEW* DevMode() const;
};

// Guards the abort cookie of the page being rendered: the print thread
// stores and deletes it, another thread aborts it.
class AbortCookieHolder {
  public:
    ~AbortCookieHolder();
    AbortCookie** Slot() { return &cookie; }
    void Abort();
    void Clear();

  private:
    std::mutex lock;
    AbortCookie* cookie = nullptr;
};

// The device's measures, in device pixels and dots per inch.
struct PrinterMetrics {
    int paperW = 0, paperH = 0;          // PHYSICALWIDTH / PHYSICALHEIGHT
    int printableW = 0, printableH = 0;  // HORZRES / VERTRES
    int offsetX = 0, offsetY = 0;        // PHYSICALOFFSETX / Y
    int dpiX = 0, dpiY = 0;
};

// Rotation of a page of size (w, h) on the paper: landscape pages turn by
// 270 on portrait paper, portrait pages by 90 on landscape paper. (w, h)
// become the page as it lies on the paper.
int PrintRotation(bool portraitPaper, double* w, double* h);

// Zoom and device origin of a page (w, h as it lies on the paper) whose
// content box at zoom 1 with the rotation is content. z0 is the unscaled
// zoom.
struct PagePlacement {
    float zoom = 1;
    int x = 0, y = 0;
};
PagePlacement PlacePageOnPaper(const PrinterMetrics& m,
                               double w,
                               double h,
                               DoubleRect content,
                               PrintScaleAdv scale,
                               float z0);

// The message naming a job's incomplete pages ("Nothing was printed. ...:
// 5, 6, 9"); empty when there are none.
std::wstring IncompletePagesMessage(const PrintJobData& job);

// True when the last page was sent and the document ended.
bool RenderJobToPrinter(PrintJobData& job, ProgressUpdateUI* progress, AbortCookieHolder* abortCookie);

// printerName null: the default printer. Errors are shown as message boxes
// when displayErrors.
bool PrintWithEngine(const wchar_t* printerName, BaseEngine* engine, bool displayErrors, const wchar_t* settings);
// Opens the file (path made absolute) in a new engine and prints it.
bool PrintFileToPrinter(const wchar_t* path, const wchar_t* printerName, bool displayErrors, const wchar_t* settings);

// Whether printing is allowed at all (the program's restrictions); true
// until the program installs its own check.
void SetPrinterAccessCheck(bool (*check)());
