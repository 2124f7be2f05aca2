// System information: metrics, colours, parameters, DPI and monitors.
//
// The values are those of a Windows 10 desktop at 96 DPI (sizes scale with
// the DPI), on a configured set of screens. Configuration, read once from the
// environment and changeable by tests and the presenter:
//   VPDF_SCREENS="1920x1080+0+0,1280x1024+1920+0"  monitors, the first is the
//       primary; "WxH+X+Y/WxH+X+Y" gives a work area (default: the monitor
//       less a 40-pixel task bar at its bottom)
//   VPDF_DPI=96            logical pixels per inch
//   VPDF_WHEEL_LINES=3     SPI_GETWHEELSCROLLLINES (-1: a page per notch)
#pragma once

#include "win/gdi.h"
#include "win/types.h"
#include "win/window.h"

#include <vector>

// GetSystemMetrics
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CYVTHUMB 9
#define SM_CXHTHUMB 10
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CYVSCROLL 20
#define SM_CXHSCROLL 21
#define SM_SWAPBUTTON 23
#define SM_CXMIN 28
#define SM_CYMIN 29
#define SM_CXSIZE 30
#define SM_CYSIZE 31
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXMINTRACK 34
#define SM_CYMINTRACK 35
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME
#define SM_CXSIZEFRAME SM_CXFRAME
#define SM_CYSIZEFRAME SM_CYFRAME
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CYSMCAPTION 51
#define SM_CXMINIMIZED 57
#define SM_CYMINIMIZED 58
#define SM_CXMAXTRACK 59
#define SM_CYMAXTRACK 60
#define SM_CXMAXIMIZED 61
#define SM_CYMAXIMIZED 62
#define SM_CXDRAG 68
#define SM_CYDRAG 69
#define SM_CXMENUCHECK 71
#define SM_CYMENUCHECK 72
#define SM_MOUSEWHEELPRESENT 75
#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80
#define SM_SAMEDISPLAYFORMAT 81
#define SM_CXFOCUSBORDER 83
#define SM_CYFOCUSBORDER 84
#define SM_CXPADDEDBORDER 92
#define SM_REMOTESESSION 0x1000

int GetSystemMetrics(int index);
// The metric for a window of the given DPI: sizes of interface elements are
// the 96-DPI values scaled by dpi/96 (an override set below counts as the
// value at the system's DPI); screen sizes, counts and switches are those of
// GetSystemMetrics. 0 with ERROR_INVALID_PARAMETER for DPI 0.
int GetSystemMetricsForDpi(int index, UINT dpi);
UINT GetDpiForWindow(HWND hwnd);
UINT GetDpiForSystem();

// GetSysColor
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_DESKTOP 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_3DFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_3DSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DHIGHLIGHT 20
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_HOTLIGHT 26
#define COLOR_GRADIENTACTIVECAPTION 27
#define COLOR_GRADIENTINACTIVECAPTION 28
#define COLOR_MENUHILIGHT 29
#define COLOR_MENUBAR 30

// 0 for an index without a colour.
DWORD GetSysColor(int index);
// A brush of the colour from the GDI hook (wm::PaintHooks::solidBrush), made
// once per index; null without the hook or for an index without a colour.
HBRUSH GetSysColorBrush(int index);

// SystemParametersInfoW
#define SPI_GETNONCLIENTMETRICS 0x0029
#define SPI_GETWORKAREA 0x0030
#define SPI_GETWHEELSCROLLLINES 0x0068
#define SPI_GETWHEELSCROLLCHARS 0x006C
#define WHEEL_PAGESCROLL 0xFFFFFFFFu

struct NONCLIENTMETRICSW {
    UINT cbSize;
    int iBorderWidth;
    int iScrollWidth;
    int iScrollHeight;
    int iCaptionWidth;
    int iCaptionHeight;
    LOGFONTW lfCaptionFont;
    int iSmCaptionWidth;
    int iSmCaptionHeight;
    LOGFONTW lfSmCaptionFont;
    int iMenuWidth;
    int iMenuHeight;
    LOGFONTW lfMenuFont;
    LOGFONTW lfStatusFont;
    LOGFONTW lfMessageFont;
    int iPaddedBorderWidth;
};

// SPI_GETWORKAREA: the primary monitor's work area into a RECT.
// SPI_GETWHEELSCROLLLINES / SPI_GETWHEELSCROLLCHARS: a UINT.
// SPI_GETNONCLIENTMETRICS: cbSize must be set (with or without
// iPaddedBorderWidth). Other actions fail with ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, LPVOID pvParam, UINT winIni);

// The version of Windows whose behaviour the layer follows: 10.0 unless a
// test sets another. dwOSVersionInfoSize must be sizeof(OSVERSIONINFOW),
// else ERROR_INVALID_PARAMETER.
#define VER_PLATFORM_WIN32_NT 2
struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
BOOL GetVersionExW(OSVERSIONINFOW* info);

// Monitors
struct HMONITOR__;
typedef HMONITOR__* HMONITOR;

#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001
#define MONITOR_DEFAULTTONEAREST 0x00000002
#define MONITORINFOF_PRIMARY 0x00000001
#define CCHDEVICENAME 32

struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
struct MONITORINFOEXW : MONITORINFO {
    WCHAR szDevice[CCHDEVICENAME];  // "\\.\DISPLAY1", ...
};
typedef BOOL (*MONITORENUMPROC)(HMONITOR, HDC, RECT*, LPARAM);

// The monitor with the largest intersection (the nearest one when none
// intersects, with MONITOR_DEFAULTTONEAREST).
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
// cbSize selects MONITORINFO or MONITORINFOEXW.
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
// dc is not used (no DC has a clip of its own yet); clip limits the monitors
// to those intersecting it and is what the procedure receives, cut to each.
BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data);

namespace wm {

struct MonitorSetup {
    RECT monitor;
    RECT work;
};

// Replace the configuration read from the environment. An empty list means
// one 1920x1080 monitor.
void SetMonitors(const std::vector<MonitorSetup>& monitors);
// UINT_MAX (WHEEL_PAGESCROLL) for page scrolling, 0 for none.
void SetWheelScrollLines(UINT lines);
// The version GetVersionExW reports (tests of code for older systems).
void SetSystemVersion(DWORD major, DWORD minor);
// Back to the environment's configuration and the built-in values.
void ResetSystemSettings();
// Parses a VPDF_SCREENS value; false (and nothing changed) when malformed.
bool ParseScreens(const char* text, std::vector<MonitorSetup>* monitors);

}  // namespace wm
