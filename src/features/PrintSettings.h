// The print-settings text of command-line printing ("-print-settings"):
// page ranges, even/odd pages, scaling, copies, duplex, colour, paper and
// bin, parsed into page ranges, the advanced options and members of the
// printer's DEVMODE.
#pragma once

#include "win/gdi.h"

#include <vector>

enum class PrintRangeAdv : int { All = 0, Even = 1, Odd = 2 };
// None: original page sizes; Shrink: only pages larger than the printable
// area; Fit: every page to the printable area.
enum class PrintScaleAdv : int { None = 0, Shrink = 1, Fit = 2 };

struct PrintAdvancedOptions {
    PrintRangeAdv range = PrintRangeAdv::All;
    PrintScaleAdv scale = PrintScaleAdv::Shrink;
    bool asImage = false;
};

// Pages from..to, both 1-based; a descending pair prints backwards.
struct PrintPageRange {
    int from = 1;
    int to = 1;
    bool operator==(const PrintPageRange&) const = default;
};

// Parses the settings text (null or empty: all pages) for a document of
// pageCount pages. The caller presets the options; only the DEVMODE members
// the text names change (dmFields stays as the driver filled it). devMode
// and isSync may be null.
void ParsePrintSettings(const wchar_t* settings,
                        int pageCount,
                        std::vector<PrintPageRange>* ranges,
                        PrintAdvancedOptions* advanced,
                        DEVMODEW* devMode,
                        bool* isSync);

// The DMPAPER value of a paper name (case ignored), or 0 for an unknown one.
short PaperNameToDmPaper(const wchar_t* name);
// The bin for dmDefaultSource: the printer's bin whose name matches (case
// and white space ignored), else the number the text gives, else the
// current value; the current value when the DEVMODE has no default source.
short BinNameToDmBin(const DEVMODEW* devMode, const wchar_t* name);
