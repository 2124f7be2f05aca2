// What the command line asks for: StartupOptions and its parser. Options are
// compared ignoring case, first match in table order; an option lacking the
// arguments it needs is taken as a file name.
#pragma once

#include "base/GrowArray.h"
#include "base/StrArray.h"

#include "win/types.h"

#include <cstdint>
#include <string>
#include <vector>

struct HWND__;
typedef HWND__* HWND;

typedef uint32_t ColorRef;  // red | green << 8 | blue << 16

constexpr ColorRef kColorUnset = (ColorRef)-1;
constexpr ColorRef kColorWhite = 0xFFFFFF;

struct StartupOptions {
    StartupOptions();
    ~StartupOptions();
    StartupOptions(const StartupOptions&) = delete;
    StartupOptions& operator=(const StartupOptions&) = delete;

    // The arguments after the program's name.
    void Parse(const std::vector<std::wstring>& args);

    WStrArray files;
    // Pairs {path, page spec or null}.
    WStrArray benchFiles;
    bool registerForPdf = false;
    bool exitWhenDone = false;
    bool printDialog = false;
    wchar_t* printerName = nullptr;
    wchar_t* printSettings = nullptr;
    ColorRef bgColor = kColorUnset;
    wchar_t* inverseSearch = nullptr;
    wchar_t* forwardSearchFile = nullptr;
    int forwardSearchLine = 0;
    int fwdsearchOffset = 0;
    int fwdsearchWidth = 0;
    ColorRef fwdsearchColor = kColorUnset;
    bool fwdsearchPermanent = false;
    bool escToExit = false;
    bool reuseInstance = false;
    char* lang = nullptr;
    wchar_t* namedDest = nullptr;
    int page = -1;
    bool restrict = false;
    ColorRef colorRange[2] = {0, kColorWhite};
    bool presentation = false;
    bool fullscreen = false;
    int view = 0;
    float zoom = -99.0f;
    struct {
        int x, y;
    } scroll = {-1, -1};
    bool console = false;
    HWND pluginParent = nullptr;
    wchar_t* pluginUrl = nullptr;
    bool exitImmediately = false;
    bool silent = false;
    bool mangaMode = false;
    wchar_t* stressTestPath = nullptr;
    wchar_t* stressTestFilter = nullptr;
    wchar_t* stressTestRanges = nullptr;
    int stressTestCycles = 1;
    int stressWindows = 1;
    bool stressRandom = false;
    bool crashOnOpen = false;
};

// "#rrggbb", "0xrrggbb" or "rrggbb" and nothing more; anything else leaves
// *col unchanged.
void ParseColor(const wchar_t* text, ColorRef* col);
// "fit page", "fit width", "fit content" or a number; else *zoom unchanged.
void ParseZoomValue(const wchar_t* text, float* zoom);
// "x,y"; else unchanged.
void ParseScrollValue(const wchar_t* text, int* x, int* y);
