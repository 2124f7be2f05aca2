// System metrics, colours, parameters and monitors of the configured screens.
#include "window_internal.h"

#include "win/kernel.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <cwchar>

namespace {

// Packs the channels as 0x00BBGGRR, the COLORREF layout, so Rgb(0, 120, 215) gives 0x00D77800.
constexpr COLORREF Rgb(int r, int g, int b) {
    return (COLORREF)(r | (g << 8) | (b << 16));
}

// The colours of a default Windows 10 desktop.
const COLORREF kDefaultColors[] = {
    Rgb(200, 200, 200),  // COLOR_SCROLLBAR
    Rgb(0, 0, 0),        // COLOR_BACKGROUND
    Rgb(153, 180, 209),  // COLOR_ACTIVECAPTION
    Rgb(191, 205, 219),  // COLOR_INACTIVECAPTION
    Rgb(240, 240, 240),  // COLOR_MENU
    Rgb(255, 255, 255),  // COLOR_WINDOW
    Rgb(100, 100, 100),  // COLOR_WINDOWFRAME
    Rgb(0, 0, 0),        // COLOR_MENUTEXT
    Rgb(0, 0, 0),        // COLOR_WINDOWTEXT
    Rgb(0, 0, 0),        // COLOR_CAPTIONTEXT
    Rgb(180, 180, 180),  // COLOR_ACTIVEBORDER
    Rgb(244, 247, 252),  // COLOR_INACTIVEBORDER
    Rgb(171, 171, 171),  // COLOR_APPWORKSPACE
    Rgb(0, 120, 215),    // COLOR_HIGHLIGHT
    Rgb(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    Rgb(240, 240, 240),  // COLOR_BTNFACE
    Rgb(160, 160, 160),  // COLOR_BTNSHADOW
    Rgb(109, 109, 109),  // COLOR_GRAYTEXT
    Rgb(0, 0, 0),        // COLOR_BTNTEXT
    Rgb(0, 0, 0),        // COLOR_INACTIVECAPTIONTEXT
    Rgb(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    Rgb(105, 105, 105),  // COLOR_3DDKSHADOW
    Rgb(227, 227, 227),  // COLOR_3DLIGHT
    Rgb(0, 0, 0),        // COLOR_INFOTEXT
    Rgb(255, 255, 225),  // COLOR_INFOBK
    Rgb(0, 0, 0),        // 25 has no colour
    Rgb(0, 102, 204),    // COLOR_HOTLIGHT
    Rgb(185, 209, 234),  // COLOR_GRADIENTACTIVECAPTION
    Rgb(215, 228, 242),  // COLOR_GRADIENTINACTIVECAPTION
    Rgb(51, 153, 255),   // COLOR_MENUHILIGHT
    Rgb(240, 240, 240),  // COLOR_MENUBAR
};
// GetSysColor and GetSysColorBrush index the table directly by COLOR_ value, so the entries must
// stay in constant order; indexes at or past this count are rejected.
constexpr int kColorCount = sizeof(kDefaultColors) / sizeof(kDefaultColors[0]);

// The one shared state of the file, reached only through C() or Loaded() while Lock() is held.
// Once loaded, monitors is never empty and monitors[0] is the primary monitor, which Metric,
// PrimaryWorkArea and the monitor lookups rely on.
struct Config {
    // Set by LoadLocked before it reads the environment, so the environment is read once per
    // Config; ResetSystemSettings replaces the Config to read it again.
    bool loaded = false;
    std::vector<wm::MonitorSetup> monitors;
    UINT dpi = 96;
    UINT wheelLines = 3;
    // One brush per colour index, null until GetSysColorBrush first makes one.
    HBRUSH brushes[kColorCount] = {};
    DWORD versionMajor = 10;
    DWORD versionMinor = 0;
};

// Both objects are made on first use and never destroyed, so calls made while other statics are
// destroyed at exit still find a live mutex and config.
std::mutex& Lock() {
    static std::mutex* m = new std::mutex();
    return *m;
}

// Callers must hold Lock(); this does not load the environment, so reads go through Loaded()
// instead.
Config& C() {
    static Config* c = new Config();
    return *c;
}

// Reads "<a><sep><b>" as two base-10 numbers and leaves p just past b; *a and *b change only on
// success, though p may already have moved. For "1920x1080+0+0" it sets 1920 and 1080 and stops at
// the first '+'.
bool ParseOne(const char*& p, LONG* a, LONG* b, char sep) {
    char* end;
    long x = strtol(p, &end, 10);
    if (end == p || *end != sep) {
        return false;
    }
    p = end + 1;
    // A sign right after the 'x' is refused, so "1920x+1080" fails instead of reading as 1080.
    if (sep == 'x' && (*p == '+' || *p == '-')) {
        return false;
    }
    long y = strtol(p, &end, 10);
    if (end == p) {
        return false;
    }
    p = end;
    *a = (LONG)x;
    *b = (LONG)y;
    return true;
}

// "WxH+X+Y" (X and Y signed as in X11 geometry: +X or -X).
bool ParseGeometry(const char*& p, RECT* r) {
    // Both sizes must be positive; ParseOne has left p on the first offset's sign.
    LONG w, h;
    if (!ParseOne(p, &w, &h, 'x') || w <= 0 || h <= 0) {
        return false;
    }
    LONG xy[2];
    for (LONG& v : xy) {
        if (*p != '+' && *p != '-') {
            return false;
        }
        char* end;
        long n = strtol(p, &end, 10);
        // The sign must be followed directly by a digit; strtol keeps the sign, so
        // "1280x1024-1280+0" gives RECT{-1280, 0, 0, 1024}.
        if (end == p || !isdigit((unsigned char)p[1])) {
            return false;
        }
        v = (LONG)n;
        p = end;
    }
    *r = RECT{xy[0], xy[1], xy[0] + w, xy[1] + h};
    return true;
}

// The work area leaves out the same 40-pixel strip at the bottom that ParseScreens leaves out when
// none is given.
std::vector<wm::MonitorSetup> DefaultMonitors() {
    return {wm::MonitorSetup{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}}};
}

// Caller must hold Lock(). Defaults are set first and each environment variable overrides only
// when it parses: a malformed VPDF_SCREENS keeps the single 1920x1080 monitor, and a VPDF_DPI
// outside 48..960 keeps 96.
void LoadLocked() {
    Config& c = C();
    if (c.loaded) {
        return;
    }
    c.loaded = true;
    c.monitors = DefaultMonitors();
    if (const char* s = getenv("VPDF_SCREENS")) {
        std::vector<wm::MonitorSetup> m;
        if (wm::ParseScreens(s, &m)) {
            c.monitors = m;
        }
    }
    if (const char* s = getenv("VPDF_DPI")) {
        long dpi = strtol(s, nullptr, 10);
        if (dpi >= 48 && dpi <= 960) {
            c.dpi = (UINT)dpi;
        }
    }
    if (const char* s = getenv("VPDF_WHEEL_LINES")) {
        long n = strtol(s, nullptr, 10);
        // Any negative count becomes WHEEL_PAGESCROLL; text that is not a number reads as 0
        // through strtol.
        c.wheelLines = n < 0 ? WHEEL_PAGESCROLL : (UINT)n;
    }
}

// Caller must hold Lock(); every entry point below goes through here, so the environment is read
// on first use.
Config& Loaded() {
    LoadLocked();
    return C();
}

// Rounds v * dpi / 96 to the nearest integer, halves up for positive v: Scale(17, 144) = (2448 +
// 48) / 96 = 26, where 17 * 1.5 is 25.5.
int Scale(int v, UINT dpi) {
    return (int)(((long long)v * dpi + 48) / 96);
}

// Bounding box of all monitors, seeded from the primary: monitors {0,0,1920,1080} and
// {1920,0,3840,1080} give {0,0,3840,1080}, and a monitor left of the primary makes the left edge
// negative.
RECT VirtualScreen(const Config& c) {
    RECT v = c.monitors[0].monitor;
    for (const auto& m : c.monitors) {
        UnionRect(&v, &v, &m.monitor);
    }
    return v;
}

// Interface sizes are 96-DPI values put through Scale with the given dpi; screen and work-area
// sizes come in pixels from the monitors and never scale. Frame, border and edge widths are
// returned unscaled here, and unknown indexes give 0.
int Metric(const Config& c, int index, UINT dpi) {
    const RECT& primary = c.monitors[0].monitor;
    const RECT& work = c.monitors[0].work;
    RECT v = VirtualScreen(c);
    switch (index) {
        case SM_CXSCREEN:
            return primary.right - primary.left;
        case SM_CYSCREEN:
            return primary.bottom - primary.top;
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
        case SM_CYVSCROLL:
        case SM_CXHSCROLL:
        case SM_CYVTHUMB:
        case SM_CXHTHUMB:
            return Scale(17, dpi);
        case SM_CYCAPTION:
            return Scale(23, dpi);
        case SM_CXBORDER:
        case SM_CYBORDER:
        case SM_CXFOCUSBORDER:
        case SM_CYFOCUSBORDER:
            return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
            return 3;
        case SM_CXFRAME:
        case SM_CYFRAME:
            return 4;
        case SM_CXPADDEDBORDER:
            return Scale(4, dpi);
        case SM_CXEDGE:
        case SM_CYEDGE:
            return 2;
        case SM_CXICON:
        case SM_CYICON:
        case SM_CXCURSOR:
        case SM_CYCURSOR:
            return Scale(32, dpi);
        case SM_CXSMICON:
        case SM_CYSMICON:
            return Scale(16, dpi);
        case SM_CYMENU:
            return Scale(20, dpi);
        case SM_CYSMCAPTION:
            return Scale(19, dpi);
        case SM_CXSIZE:
            return Scale(36, dpi);
        case SM_CYSIZE:
            return Scale(22, dpi);
        case SM_CXMENUCHECK:
        case SM_CYMENUCHECK:
            return Scale(15, dpi);
        case SM_CXFULLSCREEN:
            return work.right - work.left;
        case SM_CYFULLSCREEN:
            // Work-area height less one caption: 1040 - 23 = 1017 for the default monitor at 96
            // DPI.
            return work.bottom - work.top - Scale(23, dpi);
        case SM_CXMIN:
        case SM_CXMINTRACK:
            return Scale(136, dpi);
        case SM_CYMIN:
        case SM_CYMINTRACK:
            return Scale(39, dpi);
        case SM_CXMINIMIZED:
            return Scale(160, dpi);
        case SM_CYMINIMIZED:
            return Scale(28, dpi);
        case SM_CXMAXTRACK:
            // Virtual screen plus frame and padded border on both sides plus 10: 1920 + 2 * (4 +
            // 4) + 10 = 1946 for the default monitor at 96 DPI.
            return v.right - v.left + 2 * (4 + Scale(4, dpi)) + 10;
        case SM_CYMAXTRACK:
            return v.bottom - v.top + 2 * (4 + Scale(4, dpi)) + 10;
        case SM_CXMAXIMIZED:
            // A maximized window overhangs the work area by its frame on each side: 1920 + 16 =
            // 1936 at 96 DPI.
            return work.right - work.left + 2 * (4 + Scale(4, dpi));
        case SM_CYMAXIMIZED:
            return work.bottom - work.top + 2 * (4 + Scale(4, dpi));
        case SM_CXDOUBLECLK:
        case SM_CYDOUBLECLK:
        case SM_CXDRAG:
        case SM_CYDRAG:
            return 4;
        case SM_MOUSEWHEELPRESENT:
        case SM_SAMEDISPLAYFORMAT:
            return 1;
        case SM_XVIRTUALSCREEN:
            return v.left;
        case SM_YVIRTUALSCREEN:
            return v.top;
        case SM_CXVIRTUALSCREEN:
            return v.right - v.left;
        case SM_CYVIRTUALSCREEN:
            return v.bottom - v.top;
        case SM_CMONITORS:
            return (int)c.monitors.size();
        default:
            return 0;  // SM_SWAPBUTTON, SM_REMOTESESSION and the rest
    }
}

// Handles are the monitor index plus one, so monitor 0 is never the null HMONITOR; GetMonitorInfoW
// subtracts the one again. A handle names a position, so after SetMonitors it refers to whatever
// monitor holds that index.
HMONITOR MonitorHandle(size_t index) {
    return (HMONITOR)(uintptr_t)(index + 1);
}

// The index of the monitor with the largest overlap, -1 when none overlaps.
int Overlapping(const Config& c, const RECT& r) {
    // best starts at 0 and the comparison is strict, so on equal overlap the lower index, the
    // primary first, wins.
    long long best = 0;
    int at = -1;
    for (size_t i = 0; i < c.monitors.size(); i++) {
        RECT x;
        if (IntersectRect(&x, &r, &c.monitors[i].monitor)) {
            long long area = (long long)(x.right - x.left) * (x.bottom - x.top);
            if (area > best) {
                best = area;
                at = (int)i;
            }
        }
    }
    return at;
}

// Squared distance between the closest pixels of r and each monitor, right and bottom exclusive: a
// 1x1 rect at x = 1919 beside a monitor starting at x = 1920 is at distance 1, and an axis that
// overlaps adds 0. Ties keep the lower index.
int Nearest(const Config& c, const RECT& r) {
    long long best = -1;
    int at = 0;
    for (size_t i = 0; i < c.monitors.size(); i++) {
        const RECT& m = c.monitors[i].monitor;
        long long dx = std::max<long long>({0, (long long)m.left - r.right + 1, (long long)r.left - m.right + 1});
        long long dy = std::max<long long>({0, (long long)m.top - r.bottom + 1, (long long)r.top - m.bottom + 1});
        long long d = dx * dx + dy * dy;
        if (best < 0 || d < best) {
            best = d;
            at = (int)i;
        }
    }
    return at;
}

// An empty rect is probed as the pixel at its top-left, since IntersectRect finds no overlap with
// an empty rect. flags are compared for equality, so any value but the two defaults,
// MONITOR_DEFAULTTONULL included, gives null when nothing overlaps.
HMONITOR FromRect(const RECT& r, DWORD flags) {
    std::lock_guard<std::mutex> guard(Lock());
    Config& c = Loaded();
    RECT probe = r;
    if (IsRectEmpty(&probe)) {
        probe = RECT{r.left, r.top, r.left + 1, r.top + 1};
    }
    int at = Overlapping(c, probe);
    if (at < 0) {
        if (flags == MONITOR_DEFAULTTONEAREST) {
            at = Nearest(c, probe);
        } else if (flags == MONITOR_DEFAULTTOPRIMARY) {
            at = 0;
        } else {
            return nullptr;
        }
    }
    return MonitorHandle((size_t)at);
}

}  // namespace

namespace wm::detail {

RECT PrimaryWorkArea() {
    std::lock_guard<std::mutex> guard(Lock());
    return Loaded().monitors[0].work;
}

// Chooses like MONITOR_DEFAULTTONEAREST but reads both rectangles under one lock, so they always
// describe the same monitor even if SetMonitors runs at the same time. rect is used as given, so
// an empty rect overlaps nothing and falls to Nearest.
void MonitorAreasFor(const RECT& rect, RECT* monitor, RECT* work) {
    std::lock_guard<std::mutex> guard(Lock());
    Config& c = Loaded();
    int at = Overlapping(c, rect);
    if (at < 0) {
        at = Nearest(c, rect);
    }
    *monitor = c.monitors[at].monitor;
    *work = c.monitors[at].work;
}

}  // namespace wm::detail

// Always answers for the configured system DPI.
int GetSystemMetrics(int index) {
    std::lock_guard<std::mutex> guard(Lock());
    Config& c = Loaded();
    return Metric(c, index, c.dpi);
}

namespace {

// Screen and work-area sizes, counts and switches are the same at every DPI;
// every other metric is the size of an element of the interface.
bool ScalesWithDpi(int index) {
    switch (index) {
        case SM_CXSCREEN:
        case SM_CYSCREEN:
        case SM_CXFULLSCREEN:
        case SM_CYFULLSCREEN:
        case SM_CXMAXTRACK:
        case SM_CYMAXTRACK:
        case SM_CXMAXIMIZED:
        case SM_CYMAXIMIZED:
        case SM_XVIRTUALSCREEN:
        case SM_YVIRTUALSCREEN:
        case SM_CXVIRTUALSCREEN:
        case SM_CYVIRTUALSCREEN:
        case SM_CMONITORS:
        case SM_SWAPBUTTON:
        case SM_MOUSEWHEELPRESENT:
        case SM_SAMEDISPLAYFORMAT:
        case SM_REMOTESESSION:
        case SM_CXDOUBLECLK:
        case SM_CYDOUBLECLK:
        case SM_CXDRAG:
        case SM_CYDRAG:
            return false;
        default:
            return true;
    }
}

}  // namespace

// A zero dpi fails with ERROR_INVALID_PARAMETER. Scaling sizes are taken at 96 and scaled once, so
// fixed ones scale too: SM_CXBORDER is 1 from GetSystemMetrics but Scale(1, 192) = 2 here. Screen
// sizes and switches come back as GetSystemMetrics gives them.
int GetSystemMetricsForDpi(int index, UINT dpi) {
    if (dpi == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> guard(Lock());
    Config& c = Loaded();
    if (!ScalesWithDpi(index)) {
        return Metric(c, index, c.dpi);
    }
    return Scale(Metric(c, index, 96), dpi);
}

// Only the exact OSVERSIONINFOW size is accepted; the build number is filled only for major
// version 10 and the service-pack text is left empty.
BOOL GetVersionExW(OSVERSIONINFOW* info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(Lock());
    const Config& c = Loaded();
    info->dwMajorVersion = c.versionMajor;
    info->dwMinorVersion = c.versionMinor;
    info->dwBuildNumber = c.versionMajor == 10 ? 19045 : 0;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = 0;
    return TRUE;
}

UINT GetDpiForSystem() {
    std::lock_guard<std::mutex> guard(Lock());
    return Loaded().dpi;
}

// Every live window reports the system DPI; there is no per-window or per-monitor value.
UINT GetDpiForWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return GetDpiForSystem();
}

// Index 25 returns its black entry; out-of-range indexes return 0, which is also black.
DWORD GetSysColor(int index) {
    if (index < 0 || index >= kColorCount) {
        return 0;
    }
    return kDefaultColors[index];
}

// Index 25 and out-of-range indexes have no brush. The hook is read under the window-manager lock
// and the cache under Lock(), each released before the hook is called, so the hook may call back
// into code that takes either lock. Without a hook nothing is made and null is returned.
HBRUSH GetSysColorBrush(int index) {
    if (index < 0 || index >= kColorCount || index == 25) {
        return nullptr;
    }
    HBRUSH (*make)(DWORD);
    {
        wm::detail::Guard lock(wm::detail::Mutex());
        make = wm::detail::S().hooks.solidBrush;
    }
    {
        std::lock_guard<std::mutex> guard(Lock());
        if (HBRUSH b = Loaded().brushes[index]) {
            return b;
        }
    }
    if (!make) {
        return nullptr;
    }
    HBRUSH made = make(GetSysColor(index));
    std::lock_guard<std::mutex> guard(Lock());
    HBRUSH& slot = C().brushes[index];
    // If another thread filled the slot while this brush was made, the first brush wins; a null
    // brush from the hook leaves the slot empty, so a later call tries again.
    if (!slot) {
        slot = made;
    }
    return slot;  // a brush made twice at once is kept alive: brushes of this kind never go
}

// uiParam and winIni are ignored and a null pvParam fails for every action. No case holds Lock()
// while calling helpers that take it, since one thread cannot lock std::mutex twice.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, LPVOID pvParam, UINT winIni) {
    if (!pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    switch (action) {
        case SPI_GETWORKAREA:
            *(RECT*)pvParam = wm::detail::PrimaryWorkArea();
            return TRUE;
        case SPI_GETWHEELSCROLLLINES: {
            std::lock_guard<std::mutex> guard(Lock());
            *(UINT*)pvParam = Loaded().wheelLines;
            return TRUE;
        }
        case SPI_GETWHEELSCROLLCHARS:
            *(UINT*)pvParam = 3;
            return TRUE;
        case SPI_GETNONCLIENTMETRICS: {
            auto* ncm = (NONCLIENTMETRICSW*)pvParam;
            UINT size = ncm->cbSize;
            // The full structure and the older one without iPaddedBorderWidth are both accepted;
            // in the shorter form that field lies past the caller's size, so it is neither cleared
            // nor written.
            if (size != sizeof(NONCLIENTMETRICSW) && size != offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            UINT dpi = GetDpiForSystem();
            LOGFONTW font{};
            // A negative height asks for character height in pixels: 12 at 96 DPI, Scale(12, 144)
            // = 18 at 144.
            font.lfHeight = -Scale(12, dpi);  // 9 points
            font.lfWeight = 400;
            font.lfCharSet = 1;  // DEFAULT_CHARSET
            wcscpy(font.lfFaceName, L"Segoe UI");
            // Clears everything after cbSize up to the size the caller declared, leaving cbSize
            // intact.
            memset((char*)ncm + sizeof(UINT), 0, size - sizeof(UINT));
            ncm->iBorderWidth = 1;
            ncm->iScrollWidth = GetSystemMetrics(SM_CXVSCROLL);
            ncm->iScrollHeight = GetSystemMetrics(SM_CYHSCROLL);
            ncm->iCaptionWidth = GetSystemMetrics(SM_CXSIZE);
            ncm->iCaptionHeight = GetSystemMetrics(SM_CYSIZE);
            ncm->lfCaptionFont = font;
            ncm->iSmCaptionWidth = GetSystemMetrics(SM_CXSIZE);
            ncm->iSmCaptionHeight = GetSystemMetrics(SM_CYSMCAPTION);
            ncm->lfSmCaptionFont = font;
            ncm->iMenuWidth = GetSystemMetrics(SM_CYMENU);
            ncm->iMenuHeight = GetSystemMetrics(SM_CYMENU);
            ncm->lfMenuFont = font;
            ncm->lfStatusFont = font;
            ncm->lfMessageFont = font;
            if (size == sizeof(NONCLIENTMETRICSW)) {
                ncm->iPaddedBorderWidth = GetSystemMetrics(SM_CXPADDEDBORDER);
            }
            return TRUE;
        }
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
}

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return FromRect(*rect, flags);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
    return FromRect(RECT{point.x, point.y, point.x + 1, point.y + 1}, flags);
}

// When the window rect can't be read, every flag but MONITOR_DEFAULTTONULL gives the monitor
// covering pixel (0, 0), or the primary when none does.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
    RECT r;
    if (!GetWindowRect(hwnd, &r)) {
        return flags == MONITOR_DEFAULTTONULL ? nullptr : FromRect(RECT{0, 0, 1, 1}, MONITOR_DEFAULTTOPRIMARY);
    }
    return FromRect(r, flags);
}

// Accepts the plain or the extended structure and only handles numbered as index plus one; only
// the extended form gets a device name, DISPLAY followed by the 1-based index.
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(Lock());
    Config& c = Loaded();
    size_t index = (size_t)(uintptr_t)monitor - 1;
    if (!monitor || index >= c.monitors.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->rcMonitor = c.monitors[index].monitor;
    info->rcWork = c.monitors[index].work;
    info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
    if (info->cbSize == sizeof(MONITORINFOEXW)) {
        swprintf(((MONITORINFOEXW*)info)->szDevice, CCHDEVICENAME, L"\\\\.\\DISPLAY%zu", index + 1);
    }
    return TRUE;
}

// The list is copied and the lock dropped before proc runs, so the callback may call
// GetMonitorInfoW and the like without deadlocking. Each rect is the monitor clipped to clip in
// screen coordinates; dc is passed through and clips nothing. TRUE is returned even when proc
// stops early.
BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<wm::MonitorSetup> monitors;
    {
        std::lock_guard<std::mutex> guard(Lock());
        monitors = Loaded().monitors;
    }
    for (size_t i = 0; i < monitors.size(); i++) {
        RECT r = monitors[i].monitor;
        if (clip && !IntersectRect(&r, &r, clip)) {
            continue;
        }
        if (!proc(MonitorHandle(i), dc, &r, data)) {
            break;
        }
    }
    return TRUE;
}

// Accepts comma-separated "WxH+X+Y" monitors, each optionally followed by "/WxH+X+Y" for its work
// area; the first is the primary and a trailing comma is allowed. *monitors changes only on
// success; null, empty or malformed text gives false.
bool wm::ParseScreens(const char* text, std::vector<MonitorSetup>* monitors) {
    std::vector<MonitorSetup> out;
    const char* p = text;
    while (p && *p) {
        MonitorSetup m;
        if (!ParseGeometry(p, &m.monitor)) {
            return false;
        }
        if (*p == '/') {
            p++;
            if (!ParseGeometry(p, &m.work)) {
                return false;
            }
        } else {
            m.work = m.monitor;
            // Without an explicit work area the bottom 40 pixels are left out, clamped so the rect
            // stays ordered: "1920x1080+0+0" gives work {0, 0, 1920, 1040}, and a monitor 30
            // pixels high gets an empty work area.
            m.work.bottom = std::max(m.work.top, m.work.bottom - 40);
        }
        out.push_back(m);
        if (*p == ',') {
            p++;
        } else if (*p) {
            return false;
        }
    }
    if (out.empty()) {
        return false;
    }
    *monitors = out;
    return true;
}

// Loaded() runs first so a later first use can't overwrite these monitors from the environment; an
// empty list falls back to the default monitor so monitors[0] always exists.
void wm::SetMonitors(const std::vector<MonitorSetup>& monitors) {
    std::lock_guard<std::mutex> guard(Lock());
    Loaded().monitors = monitors.empty() ? DefaultMonitors() : monitors;
}

// The value is stored as given, with no range check.
void wm::SetWheelScrollLines(UINT lines) {
    std::lock_guard<std::mutex> guard(Lock());
    Loaded().wheelLines = lines;
}

void wm::SetSystemVersion(DWORD major, DWORD minor) {
    std::lock_guard<std::mutex> guard(Lock());
    Config& c = Loaded();
    c.versionMajor = major;
    c.versionMinor = minor;
}

// Discards every value set through the setters, and the brush cache, then rereads the environment.
void wm::ResetSystemSettings() {
    std::lock_guard<std::mutex> guard(Lock());
    C() = Config();  // brushes handed out before stay valid for their holders
    LoadLocked();
}
