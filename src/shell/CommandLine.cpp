// Parsing the command line.
#include "shell/CommandLine.h"

#include "base/FileUtil.h"
#include "base/Owners.h"
#include "base/ShellUtil.h"
#include "base/TextOps.h"
#include "base/WinUtil.h"
#include "base/WindowUtil.h"
#include "features/Benchmark.h"
#include "shell/DisplayModes.h"
#include "shell/GlobalPrefs.h"

#include "win/crt.h"
#include "win/gdi.h"
#include "win/process.h"
#include "win/window.h"

#include <cstdlib>
#include <cwchar>

using AutoFreeW = ScopedFree<wchar_t>;

namespace {
namespace opt {

// The option texts in comparison order.
enum Arg {
    // Each value indexes kOptions, so both must list options in the same order. Parse takes the
    // first entry that matches, in this order.
    RegisterForPdf,
    Silent,
    PrintToDefault,
    PrintTo,
    PrintDialog,
    PrintSettings,
    ExitWhenDone,
    ExitOnPrint,
    InverseSearch,
    ForwardSearch,
    FwdSearch,
    ReuseInstance,
    NamedDest,
    NamedDest2,
    Page,
    Restrict,
    InvertColors,
    InvertColors2,
    Presentation,
    Fullscreen,
    View,
    Zoom,
    Scroll,
    Console,
    Plugin,
    StressTest,
    N,
    Rand,
    Bench,
    CrashOnOpen,
    EscToExit,
    BgColor,
    BgColor2,
    Lang,
    SetColorRange,
    FwdSearchOffset,
    FwdSearchWidth,
    FwdSearchColor,
    FwdSearchPermanent,
    MangaMode,
    ArgCount
};
}  // namespace opt
using namespace opt;

struct OptionText {
    const wchar_t* text;
    // Parse matches the option only when at least this many words follow it. Otherwise the word
    // drops to the default case and is taken as a file, so a trailing "-page" becomes a file name.
    int params;  // arguments it needs at least
};

const OptionText kOptions[] = {
    {L"-register-for-pdf", 0},
    {L"-silent", 0},
    {L"-print-to-default", 0},
    {L"-print-to", 1},
    {L"-print-dialog", 0},
    {L"-print-settings", 1},
    {L"-exit-when-done", 0},
    {L"-exit-on-print", 0},
    {L"-inverse-search", 1},
    {L"-forward-search", 2},
    {L"-fwdsearch", 2},
    {L"-reuse-instance", 0},
    {L"-nameddest", 1},
    {L"-named-dest", 1},
    {L"-page", 1},
    {L"-restrict", 0},
    {L"-invertcolors", 0},
    {L"-invert-colors", 0},
    {L"-presentation", 0},
    {L"-fullscreen", 0},
    {L"-view", 1},
    {L"-zoom", 1},
    {L"-scroll", 1},
    {L"-console", 0},
    {L"-plugin", 1},
    {L"-stress-test", 1},
    {L"-n", 1},
    {L"-rand", 0},
    {L"-bench", 1},
    {L"-crash-on-open", 0},
    {L"-esc-to-exit", 0},
    {L"-bgcolor", 1},
    {L"-bg-color", 1},
    {L"-lang", 1},
    {L"-set-color-range", 2},
    {L"-fwdsearch-offset", 1},
    {L"-fwdsearch-width", 1},
    {L"-fwdsearch-color", 1},
    {L"-fwdsearch-permanent", 1},
    {L"-manga-mode", 1},
};
// Checks only that the counts agree, not that the order matches the enum.
static_assert(sizeof(kOptions) / sizeof(kOptions[0]) == ArgCount);

// As the C library reads a leading decimal number: 0 when there is none.
int IntValue(const wchar_t* s) {
    // No leading digits give 0. Values beyond the 32-bit int range are saturated to its limits.
    long v = wcstol(s, nullptr, 10);
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return (int)v;
}

void Replace(wchar_t** slot, const wchar_t* s) {
    text::ReplaceWithCopyW(slot, s);
}

}  // namespace

void ParseColor(const wchar_t* text, ColorRef* col) {
    if (!text) {
        return;
    }
    const wchar_t* s = text;
    // Takes an optional "0x" or "#" prefix, then exactly six hex digits as red, green and blue.
    // "#FF8000" gives 0x0080FF, with red in the low byte. Any other text leaves *col as it was.
    if (s[0] == L'0' && s[1] == L'x') {
        s += 2;
    } else if (s[0] == L'#') {
        s += 1;
    }
    unsigned v[3];
    for (int i = 0; i < 3; i++) {
        int hi = win_hexvalue(s[2 * i]);
        // The second digit is read only when the first was valid. A terminating NUL fails as a
        // first digit, so a short string is never read past its end.
        int lo = hi < 0 ? -1 : win_hexvalue(s[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return;
        }
        v[i] = (unsigned)(hi * 16 + lo);
    }
    // A seventh character rejects the whole value.
    if (s[6] != 0) {
        return;
    }
    *col = v[0] | (v[1] << 8) | (v[2] << 16);
}

void ParseZoomValue(const wchar_t* text, float* zoom) {
    if (!text) {
        return;
    }
    // The three fit names map to their constants. Other text is read as a number, and text that
    // does not parse leaves *zoom unchanged.
    if (text::EqualNoSpaceIW(text, L"fit page")) {
        *zoom = ZOOM_FIT_PAGE;
    } else if (text::EqualNoSpaceIW(text, L"fit width")) {
        *zoom = ZOOM_FIT_WIDTH;
    } else if (text::EqualNoSpaceIW(text, L"fit content")) {
        *zoom = ZOOM_FIT_CONTENT;
    } else {
        float f = 0;
        if (text::ParseW(text, L"%f", &f)) {
            *zoom = f;
        }
    }
}

void ParseScrollValue(const wchar_t* text, int* x, int* y) {
    int a = 0, b = 0;
    // Both coordinates are written only when the whole "x,y" text parses, so partial input leaves
    // both as they were.
    if (text && text::ParseW(text, L"%d,%d%$", &a, &b)) {
        *x = a;
        *y = b;
    }
}

StartupOptions::StartupOptions() = default;

// These fields must be heap blocks owned by the object; options that are given again replace them.
StartupOptions::~StartupOptions() {
    free(printerName);
    free(printSettings);
    free(inverseSearch);
    free(forwardSearchFile);
    free(lang);
    free(namedDest);
    free(pluginUrl);
    free(stressTestPath);
    free(stressTestFilter);
    free(stressTestRanges);
}

// Each word is compared with the option texts in enum order. A parameter is consumed by advancing
// i past it, which is why most cases increment i. next is null only when nothing follows, and
// every case that reads it needs at least one parameter, so matching guarantees it exists.
void StartupOptions::Parse(const std::vector<std::wstring>& argv) {
    size_t n = argv.size();
    for (size_t i = 0; i < n; i++) {
        const wchar_t* arg = argv[i].c_str();
        // Number of words after this one, which decides which options can still match.
        size_t left = n - i - 1;
        int opt = ArgCount;
        for (int k = 0; k < ArgCount; k++) {
            if ((size_t)kOptions[k].params <= left && text::EqualIW(arg, kOptions[k].text)) {
                opt = k;
                break;
            }
        }
        const wchar_t* next = left >= 1 ? argv[i + 1].c_str() : nullptr;
        switch (opt) {
            case RegisterForPdf:
                registerForPdf = true;
                exitImmediately = true;
                // Returns at once, so any words after this option are not parsed.
                return;
            case Silent:
                silent = true;
                break;
            case PrintToDefault: {
                // Unchanged when there is no default printer.
                if (wchar_t* name = DefaultPrinterName()) {
                    free(printerName);
                    printerName = name;
                }
                exitWhenDone = true;
                break;
            }
            case PrintTo:
                Replace(&printerName, next);
                exitWhenDone = true;
                i++;
                break;
            case PrintDialog:
                printDialog = true;
                break;
            case PrintSettings: {
                AutoFreeW s(text::DupW(next));
                text::RemoveSpacesW(s);
                Replace(&printSettings, s);
                i++;
                break;
            }
            case ExitWhenDone:
            case ExitOnPrint:
                exitWhenDone = true;
                break;
            case InverseSearch:
                Replace(&inverseSearch, next);
                i++;
                break;
            case opt::ForwardSearch:
            case FwdSearch:
                Replace(&forwardSearchFile, next);
                // The match required two parameters, so argv[i + 2] exists.
                forwardSearchLine = IntValue(argv[i + 2].c_str());
                i += 2;
                break;
            case ReuseInstance:
                // True only when a frame window of that class exists at the moment of parsing.
                reuseInstance = FindWindowW(L"VELLORAN_PDF_FRAME", nullptr) != nullptr;
                break;
            case NamedDest:
            case NamedDest2:
                Replace(&namedDest, next);
                i++;
                break;
            case Page:
                page = IntValue(next);
                i++;
                break;
            case Restrict:
                restrict = true;
                break;
            case InvertColors:
            case InvertColors2:
                // Inverting sets the range to run from white to black.
                colorRange[0] = kColorWhite;
                colorRange[1] = 0;
                break;
            case Presentation:
                presentation = true;
                break;
            case Fullscreen:
                fullscreen = true;
                break;
            case View:
                // Text that is not a display mode falls back to DM_AUTOMATIC.
                view = ParseDisplayMode(next, DM_AUTOMATIC);
                i++;
                break;
            case Zoom:
                ParseZoomValue(next, &zoom);
                i++;
                break;
            case Scroll:
                ParseScrollValue(next, &scroll.x, &scroll.y);
                i++;
                break;
            case Console:
                console = true;
                break;
            case Plugin: {
                // An optional URL first: a word that is neither a number nor
                // an option, with the parent window after it.
                if (left >= 2 && !iswdigit(next[0]) && next[0] != L'-') {
                    Replace(&pluginUrl, next);
                    i++;
                }
                // After an optional URL, the next word is the parent window as a decimal number:
                // "-plugin 1234" gives parent 1234 with no URL. The single required parameter
                // guarantees this word exists when no URL was taken, and left >= 2 guarantees it
                // when one was.
                pluginParent = (HWND)(intptr_t)IntValue(argv[i + 1].c_str());
                i++;
                break;
            }
            case StressTest: {
                Replace(&stressTestPath, next);
                i++;
                // The optional filter, ranges and cycles, each at most once
                // and in this order.
                if (i + 1 < n && argv[i + 1][0] != L'-' && wcschr(argv[i + 1].c_str(), L'*')) {
                    Replace(&stressTestFilter, argv[++i].c_str());
                }
                if (i + 1 < n && argv[i + 1][0] != L'-' && CheckPageRangeSpec(argv[i + 1].c_str())) {
                    Replace(&stressTestRanges, argv[++i].c_str());
                }
                if (i + 1 < n && argv[i + 1][0] != L'-') {
                    int cycles = 0;
                    if (text::ParseW(argv[i + 1].c_str(), L"%dx%$", &cycles)) {
                        i++;
                        if (cycles > 0) {
                            stressTestCycles = cycles;
                        }
                    }
                }
                break;
            }
            case N:
                stressWindows = IntValue(next);
                i++;
                break;
            case Rand:
                stressRandom = true;
                break;
            case Bench: {
                // Entries go in pairs, a file then its page spec or nullptr, so each file keeps
                // its pages at an even index.
                benchFiles.Append(text::DupW(next));
                i++;
                const wchar_t* pages = i + 1 < n ? argv[i + 1].c_str() : nullptr;
                if (pages && pages[0] != L'-' && IsBenchPageSpec(pages)) {
                    benchFiles.Append(text::DupW(pages));
                    i++;
                } else {
                    benchFiles.Append(nullptr);
                }
                exitImmediately = true;
                break;
            }
            case CrashOnOpen:
                crashOnOpen = true;
                break;
            case EscToExit:
                escToExit = true;
                break;
            case BgColor:
            case BgColor2:
                ParseColor(next, &bgColor);
                i++;
                break;
            case Lang:
                free(lang);
                // Stored as UTF-8, unlike the other text fields.
                lang = text::WideToUtf8(next);
                i++;
                break;
            case SetColorRange:
                ParseColor(next, &colorRange[0]);
                // Two required parameters guarantee argv[i + 2]. Each colour that fails to parse
                // keeps its earlier value.
                ParseColor(argv[i + 2].c_str(), &colorRange[1]);
                i += 2;
                break;
            case FwdSearchOffset:
                fwdsearchOffset = IntValue(next);
                i++;
                break;
            case FwdSearchWidth:
                fwdsearchWidth = IntValue(next);
                i++;
                break;
            case FwdSearchColor:
                ParseColor(next, &fwdsearchColor);
                i++;
                break;
            case FwdSearchPermanent:
                fwdsearchPermanent = IntValue(next) != 0;
                i++;
                break;
            case MangaMode:
                // True for "true" in any case or for "1". Every other word turns manga mode off.
                mangaMode = text::EqualIW(next, L"true") || text::EqualW(next, L"1");
                i++;
                break;
            default: {
                // A file; a shortcut stands for its target when that can be
                // read.
                wchar_t* target = nullptr;
                // When ResolveShortcut gives nothing, the .lnk path itself is kept as a copy.
                if (text::EndsWithIW(arg, L".lnk")) {
                    target = ResolveShortcut(arg);
                }
                files.Append(target ? target : text::DupW(arg));
                break;
            }
        }
    }
}
