// Painting of the canvas (background, page frames, the render cache's
// bitmaps, the waiting and error texts, overlays and the highlight of
// unsigned signature fields), its scroll bars, the mouse wheel and touch
// gestures (a touchpad's pinches and two-finger swipes arrive as WM_GESTURE).
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"

#include "base/FileUtil.h"
#include "base/Log.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "shell/Commands.h"
#include "shell/ShellWindows.h"
#include "shell/RenderCache.h"
#include "shell/SigningHandlers.h"
#include "shell/WindowInfo.h"

#include "engines/EngineElements.h"
#include "signing/ExtendWindow.h"

#include "base/ImageUtil.h"
#include "win/dynlibs.h"
#include "win/gdi.h"
#include "win/gdiplus.h"
#include "win/resource.h"
#include "win/gesture.h"
#include "win/input.h"
#include "win/message.h"
#include "win/metrics.h"
#include "win/window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kIconUnsignedField = 108;
constexpr COLORREF kUnsignedFieldColor = 0xFFD3C8;  // COLORREF: blue 0xFF, green 0xD3, red 0xC8
// Alpha out of 255 for the GDI+ fill, so the highlight is about 62% opaque and the page shows
// through.
constexpr BYTE kUnsignedFieldAlpha = 159;

// A brush is created and deleted on each call, so no GDI object outlives the fill.
void FillCanvasColor(HDC hdc, const RECT& r, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(hdc, &r, brush);
    DeleteObject(brush);
}

// Turns the position-and-size form into the edge form GDI takes: {10, 20, 30, 40} gives left 10,
// top 20, right 40, bottom 60.
RECT ToRECT(const IntRect& r) {
    return RECT{r.x, r.y, r.x + r.dx, r.y + r.dy};
}

// Draws a one-pixel outline `grow` pixels outside r. PaintPageBorder calls it with grow 1 to 4 to
// build a frame of four rings.
void FrameRectColor(HDC hdc, const IntRect& r, int grow, COLORREF color) {
    RECT rc{r.x - grow, r.y - grow, r.x + r.dx + grow, r.y + r.dy + grow};
    HBRUSH brush = CreateSolidBrush(color);
    FrameRect(hdc, &rc, brush);
    DeleteObject(brush);
}

// Text centred in a rectangle in "MS Shell Dlg" at 14 pixels.
void DrawCenteredMessage(HDC hdc, const IntRect& r, const wchar_t* text, COLORREF color) {
    HFONT font = MakeFont(hdc, L"MS Shell Dlg", 14);
    // A font is selected only if it was made; on failure the DC's current font is used and nothing
    // needs restoring.
    HGDIOBJ old = font ? SelectObject(hdc, font) : nullptr;
    SetTextColor(hdc, color);
    PaintCenteredText(r, hdc, text);
    if (font) {
        SelectObject(hdc, old);
        DeleteObject(font);
    }
}

// Blends each of the three 8-bit channels on its own and rounds: t 0 gives a and t 1 gives b.
// Blending 0x000000 to 0x0000FF at t 0.5 gives lround(127.5) = 128 in the low byte, so 0x000080.
// The mask keeps each channel inside its byte, and the top byte of the inputs is dropped.
COLORREF Lerp(COLORREF a, COLORREF b, double t) {
    auto ch = [&](int shift) {
        double va = (a >> shift) & 0xFF, vb = (b >> shift) & 0xFF;
        return (COLORREF)std::lround(va + (vb - va) * t) & 0xFF;
    };
    return ch(0) | (ch(8) << 8) | (ch(16) << 16);
}

// GDI gradient vertices take 16-bit channels, so each 8-bit value is shifted up: 0xC8 becomes
// 0xC800. Alpha stays 0.
TRIVERTEX Vertex(int x, int y, COLORREF c) {
    TRIVERTEX v{};
    v.x = x;
    v.y = y;
    v.Red = (COLOR16)(GetRValue(c) << 8);
    v.Green = (COLOR16)(GetGValue(c) << 8);
    v.Blue = (COLOR16)(GetBValue(c) << 8);
    return v;
}

// Vertical ramp from `top` at y0 to `bottom` at y1. Empty or inverted ranges draw nothing.
void FillGradient(HDC hdc, int x0, int y0, int x1, int y1, COLORREF top, COLORREF bottom) {
    if (y1 <= y0 || x1 <= x0) {
        return;
    }
    TRIVERTEX v[2] = {Vertex(x0, y0, top), Vertex(x1, y1, bottom)};
    // Vertex 0 is the upper-left corner of the rectangle and vertex 1 the lower-right.
    GRADIENT_RECT gr{0, 1};
    GradientFill(hdc, v, 2, &gr, 1, GRADIENT_FILL_RECT_V);
}

// The part of the document's vertical gradient that the viewport shows.
void PaintGradientBackground(WindowInfo* win, HDC hdc, const RECT& area, const GrowArray<uint32_t>& colors) {
    DisplayModel* dm = win->dm;
    // The mask keeps only the low 24 bits, the part of a COLORREF that holds colour.
    COLORREF top = colors.At(0) & 0xFFFFFF;
    COLORREF middle = top, bottom = top;
    // One colour gives a flat fill. Two colours get a middle blended halfway between them. With
    // three or more, only the first three are used.
    if (colors.Len() == 2) {
        bottom = colors.At(1) & 0xFFFFFF;
        middle = Lerp(top, bottom, 0.5);
    } else if (colors.Len() >= 3) {
        middle = colors.At(1) & 0xFFFFFF;
        bottom = colors.At(2) & 0xFFFFFF;
    }
    IntRect view = dm->GetViewPort();
    IntSize canvas = dm->GetCanvasSize();
    // t0 and t1 are the viewport's top and bottom as fractions of the canvas height; max avoids
    // dividing by zero on an empty canvas. For a canvas 4000 high and a view at y 1000 with dy
    // 800, t0 is 0.25 and t1 is 0.45.
    double h = std::max(1, canvas.dy);
    double t0 = view.y / h;
    double t1 = (view.y + view.dy) / h;
    // In single-page modes the canvas holds only the current page, so the fractions are mapped
    // into that page's share of the whole document. Page 3 of 4 with t0 0.2 gives (2 + 0.2) / 4 =
    // 0.55. t1 is capped at 1 so the range stays inside the page.
    if (!IsContinuous(dm->GetDisplayMode()) && dm->PageCount() > 0) {
        double n = dm->PageCount();
        double page = dm->CurrentPage() - 1;
        t0 = (page + t0) / n;
        t1 = (page + std::min(1.0, t1)) / n;
    }
    // Two-part ramp: 0 to 0.5 runs from top to middle, and 0.5 to 1 from middle to bottom. t is
    // clamped, so scroll positions past the canvas reuse the end colours.
    auto colorAt = [&](double t) {
        t = std::clamp(t, 0.0, 1.0);
        return t < 0.5 ? Lerp(top, middle, 2 * t) : Lerp(middle, bottom, 2 * t - 1);
    };
    // The gradient covers the viewport; the paint area is a part of it.
    int y0 = 0, y1 = view.dy;
    // GradientFill blends only linearly between two colours, so a visible range that spans 0.5 is
    // split at the screen row where the middle colour falls. With t0 0.4 and t1 0.6 on a 600-pixel
    // view, ym is 300.
    if (t0 < 0.5 && 0.5 < t1) {
        int ym = y0 + (int)std::lround((0.5 - t0) / (t1 - t0) * (y1 - y0));
        FillGradient(hdc, area.left, y0, area.right, ym, colorAt(t0), middle);
        FillGradient(hdc, area.left, ym, area.right, y1, middle, colorAt(t1));
    } else {
        FillGradient(hdc, area.left, y0, area.right, y1, colorAt(t0), colorAt(t1));
    }
    // Below a short document the last colour continues.
    if (area.bottom > y1) {
        RECT rest{area.left, y1, area.right, area.bottom};
        FillCanvasColor(hdc, rest, colorAt(t1));
    }
}

// Draws the reloading cue in the page's top-right corner when the cached bitmap is out of date.
// The 16-pixel bitmap is scaled by uiScale and shrunk to fit small pages. The inset is half the
// icon size, but never more than centring allows. At uiScale 1.5 on a 200x300 page, s is 24 and
// both offsets are 12, so the cue lands at x + 164, y + 12.
void PaintOutOfDateMark(WindowInfo* win, HDC hdc, const IntRect& page) {
    if (!gBitmapReloadingCue) {
        return;
    }
    int s = (int)(16 * win->uiScale);
    s = std::min({s, page.dx, page.dy});
    if (s <= 0) {
        return;
    }
    int offX = std::min(s / 2, (page.dx - s) / 2);
    int offY = std::min(s / 2, (page.dy - s) / 2);
    HDC mem = CreateCompatibleDC(hdc);
    HGDIOBJ old = SelectObject(mem, gBitmapReloadingCue);
    StretchBlt(hdc, page.x + page.dx - s - offX, page.y + offY, s, s, mem, 0, 0, 16, 16, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

// While a seal preview is being dragged on this page, outlines where it would land: its on-screen
// bounds shifted by the mouse's travel since the press. In every other state nothing is drawn.
void PaintMovedPreviewOutline(WindowInfo* win, HDC hdc, int pageNo) {
    PageElement* el = win->pressedElement;
    if (!el || win->mouseMode != MA_MOVING_ELEMENT || el->GetKind() != PageElementKind::SealPreview ||
        el->GetPageNumber() != pageNo) {
        return;
    }
    IntRect r = win->dm->PageToScreen(pageNo, el->GetBounds());
    r.x += win->lastMousePos.x - win->pressPos.x;
    r.y += win->lastMousePos.y - win->pressPos.y;
    FrameRectColor(hdc, r, 1, RGB(0, 0, 0));
}

// Fills the rectangle translucently (the unsigned-field highlight).
void FillRectWithAlpha(HDC hdc, const IntRect& r, COLORREF color, BYTE alpha) {
    // Plain GDI brushes have no alpha, so the fill goes through a GDI+ Graphics object that lives
    // only for this call.
    Gdiplus::Graphics g(hdc);
    Gdiplus::SolidBrush brush(Gdiplus::Color(alpha, GetRValue(color), GetGValue(color), GetBValue(color)));
    g.FillRectangle(&brush, Gdiplus::Rect(r.x, r.y, r.dx, r.dy));
}

// Shades each unsigned signature field on a visible page and draws the field icon just above it.
// The shaded area is clipped to the viewport.
void HighlightUnsignedFields(DisplayModel* dm, HDC hdc) {
    // Marked once every page's fields are read, after the first paint.
    if (dm->GetEngine()->StructurePending()) {
        return;
    }
    GrowArray<PdfSignature*>* fields = dm->GetEngine()->GetUnsignedSignatureFields();
    if (!fields || fields->Len() == 0) {
        return;
    }
    // The icon is loaded on the first call and kept from then on. Both sizes are 0, so it takes
    // its resource size. If loading fails, only the fill is drawn.
    static HICON icon = (HICON)LoadImageW(gInstanceHandle, MAKEINTRESOURCEW(kIconUnsignedField), IMAGE_ICON, 0, 0, 0);
    IntRect view(0, 0, dm->GetViewPort().dx, dm->GetViewPort().dy);
    for (PdfSignature* sig : *fields) {
        int page = sig->GetPageNumber();
        PageLayoutInfo* pi = dm->PageLayoutAt(page);
        if (!pi || !pi->shown || DisplayModel::VisibleRatio(*pi) <= 0) {
            continue;
        }
        IntRect r = IntRect::Intersect(dm->PageToScreen(page, sig->GetBounds()), view);
        if (r.IsEmpty()) {
            continue;
        }
        FillRectWithAlpha(hdc, r, kUnsignedFieldColor, kUnsignedFieldAlpha);
        if (icon) {
            // The icon's top-left corner is placed 12 pixels above the clipped field's top edge.
            DrawIconEx(hdc, r.x, r.y - 12, icon, 0, 0, 0, nullptr, DI_NORMAL);
        }
    }
}

// Reads only the scroll bar's page size. Page-mode wheel scrolling scales it by the delta.
int ScrollInfoPage(HWND hwnd, int bar) {
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_PAGE;
    GetScrollInfo(hwnd, bar, &si);
    return (int)si.nPage;
}

// Reads only the current position; after SetScrollInfo this is the value Windows kept once it
// clamped the range.
int ScrollPos(HWND hwnd, int bar) {
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_POS;
    GetScrollInfo(hwnd, bar, &si);
    return si.nPos;
}

// Scrolling of the mouse wheel by lines: a positive remainder sends
// `positive` per whole line, a negative one `negative`; the rest stays for
// the next notch. Returns whether a line was sent.
bool WheelByLines(WindowInfo* win, int delta, bool horizontal, int positive, int negative) {
    UINT msg = horizontal ? WM_HSCROLL : WM_VSCROLL;
    bool sent = false;
    // The remainder is kept on the window, so small high-resolution deltas add up across messages.
    // With a line value of 40 and a remainder of 0, a delta of 120 sends three lines and leaves 0,
    // while a delta of 50 sends one and keeps 10. The loops end only for a positive line value;
    // both callers handle 0 and -1 before calling.
    win->wheelRemainder += delta;
    while (win->wheelRemainder >= gWheelDeltaPerLine) {
        SendMessageW(win->canvasWnd, msg, positive, 0);
        win->wheelRemainder -= gWheelDeltaPerLine;
        sent = true;
    }
    while (win->wheelRemainder <= -gWheelDeltaPerLine) {
        SendMessageW(win->canvasWnd, msg, negative, 0);
        win->wheelRemainder += gWheelDeltaPerLine;
        sent = true;
    }
    return sent;
}

// Set while a wheel message is being passed to the bookmarks tree. A wheel message that comes back
// to the canvas during that send is then handled here instead of being forwarded again.
bool gInOutlineForward = false;

// The wheel over the bookmarks tree goes to the tree.
bool ForwardWheelToOutline(WindowInfo* win, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* res) {
    if (win->sidebarMode != Sidebar_Bookmarks || !win->outlineTreeWnd || gInOutlineForward) {
        return false;
    }
    // Wheel messages carry screen coordinates in lParam, so they go to WindowFromPoint
    // unconverted.
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (WindowFromPoint(pt) != win->outlineTreeWnd) {
        return false;
    }
    gInOutlineForward = true;
    *res = SendMessageW(win->outlineTreeWnd, msg, wParam, lParam);
    gInOutlineForward = false;
    return true;
}

// Books and images that cannot be read without a library loaded by name:
// ZIP-based books and comics need libminizip, CHM files chmlib, TIFF, WebP
// and JPEG XR images their codecs. For such a file whose library is missing, the error screen
// adds the line that names the library and the package that installs it;
// otherwise the line is empty. Looked at once per file: the screen repaints.
const std::wstring& MissingLibraryLine(const wchar_t* path) {
    // Caches the last path and its line, so repaints of the same file return without reading it. A
    // null path resets the cache and yields an empty line.
    static std::wstring forPath, line;
    if (path && forPath == path) {
        return line;
    }
    forPath = path ? path : L"";
    line.clear();
    // Only the first 16 bytes are read; a file that cannot be read gives an empty line.
    unsigned char head[16] = {};
    if (!path || !FileReadN(path, sizeof(head), head)) {
        return line;
    }
    std::vector<dynlib::Library> needs;
    // The first two checks compare the four leading bytes; anything else goes to the image
    // sniffer.
    if (memcmp(head, "PK\x03\x04", 4) == 0) {
        needs = {dynlib::kMinizip};
    } else if (memcmp(head, "ITSF", 4) == 0) {
        needs = {dynlib::kChm};
    } else {
        switch (SniffImageKind(sizeof(head), head)) {
            case ImageKind::TIFF:
                needs = {dynlib::kTiff};
                break;
            case ImageKind::WebP:
                needs = {dynlib::kWebp};
                break;
            case ImageKind::JXR:
                needs = {dynlib::kJpegXr, dynlib::kJxrGlue};
                break;
            default:
                break;
        }
    }
    // Only the first library that fails to load is reported. Its UTF-8 text is widened and the
    // temporary buffer freed.
    for (dynlib::Library lib : needs) {
        if (!dynlib::Loads(lib)) {
            wchar_t* wide = text::Utf8ToWide(dynlib::MissingText(lib).c_str());
            line = wide ? wide : L"";
            free(wide);
            break;
        }
    }
    return line;
}

}  // namespace

// Uses a fixed grey when there are no prefs, when system colours are off, or when the system
// scheme is plain black text on white. Otherwise it takes the system's button-face colour.
COLORREF CanvasBackgroundColor() {
    if (!gGlobalPrefs || !gGlobalPrefs->useSysColors) {
        return RGB(0xA0, 0xA0, 0xA0);
    }
    if (GetSysColor(COLOR_WINDOWTEXT) == RGB(0, 0, 0) && GetSysColor(COLOR_WINDOW) == RGB(0xFF, 0xFF, 0xFF)) {
        return RGB(0xA0, 0xA0, 0xA0);
    }
    return GetSysColor(COLOR_BTNFACE);
}

// Fills the page rectangle with the render cache's background, or white without a cache. Four
// rings are then drawn outward, darkest innermost, so the frame takes the 4 pixels around r.
void PaintPageBorder(RECT r, HDC hdc) {
    COLORREF bg = gRenderCache ? gRenderCache->backgroundColor : RGB(0xFF, 0xFF, 0xFF);
    FillCanvasColor(hdc, r, bg);
    IntRect ir(r.left, r.top, r.right - r.left, r.bottom - r.top);
    FrameRectColor(hdc, ir, 1, 0x656565);
    FrameRectColor(hdc, ir, 2, 0x808080);
    FrameRectColor(hdc, ir, 3, 0x909090);
    FrameRectColor(hdc, ir, 4, 0x979797);
}

// Paints the background, then each visible page, then the overlays in a fixed order: selection,
// forward-search marks, unsigned-field highlight. Later layers cover earlier ones.
void PaintDocumentView(WindowInfo* win, HDC hdc, RECT paintRect) {
    DisplayModel* dm = win->dm;
    BaseEngine* engine = dm->GetEngine();
    const bool onlyImages = engine->HoldsOnlyImages();
    const bool presentation = win->presentationState != PM_DISABLED;

    // Presentation mode and image-only documents get a black background and no page frames.
    if (presentation || onlyImages) {
        FillRect(hdc, &paintRect, (HBRUSH)GetStockObject(BLACK_BRUSH));
    } else if (gGlobalPrefs && gGlobalPrefs->fixedPageUI.gradientColors &&
               gGlobalPrefs->fixedPageUI.gradientColors->Len() > 0) {
        PaintGradientBackground(win, hdc, paintRect, *gGlobalPrefs->fixedPageUI.gradientColors);
    } else {
        FillCanvasColor(hdc, paintRect, CanvasBackgroundColor());
    }

    // Page rectangles are clipped to the viewport in client coordinates, so a partly visible page
    // is painted only in its visible part.
    IntRect view(0, 0, dm->GetViewPort().dx, dm->GetViewPort().dy);
    COLORREF textColor = gRenderCache ? gRenderCache->textColor : RGB(0, 0, 0);
    for (int pageNo = 1; pageNo <= dm->PageCount(); pageNo++) {
        PageLayoutInfo* pi = dm->PageLayoutAt(pageNo);
        if (!pi || !pi->shown || DisplayModel::VisibleRatio(*pi) <= 0) {
            continue;
        }
        IntRect bounds = IntRect::Intersect(pi->screenRect, view);
        if (bounds.IsEmpty()) {
            continue;
        }
        if (!onlyImages && !presentation) {
            PaintPageBorder(ToRECT(bounds), hdc);
        }
        bool outOfDate = false;
        if (ShouldRenderThroughCache(win, pageNo)) {
            // Paint's result: 0 means painted. 1 to 999 asks for a repaint in 250 ms and draws
            // nothing here. -2 shows the render error. Any other value, including -1 when there is
            // no cache, shows the waiting text.
            int res = gRenderCache ? gRenderCache->Paint(hdc, bounds, dm, pageNo, pi->screenRect, &outOfDate) : -1;
            if (res != 0) {
                if (res >= 1 && res <= 999) {
                    ScheduleCanvasRepaint(win, 250);
                } else {
                    const char* text = res == -2 ? "Couldn't render the page" : "Please wait - rendering...";
                    DrawCenteredMessage(hdc, bounds, translations::Translate(text), textColor);
                }
                // A page that was not painted gets neither the drag outline nor the out-of-date
                // mark.
                continue;
            }
        } else {
            // Pages that bypass the cache are drawn straight onto the DC at the current zoom and
            // rotation; outOfDate stays false for them.
            engine->DrawPageToDC(hdc, pi->screenRect, pageNo, dm->GetZoomReal(), dm->GetRotation());
        }
        PaintMovedPreviewOutline(win, hdc, pageNo);
        if (outOfDate) {
            PaintOutOfDateMark(win, hdc, pi->screenRect);
        }
    }

    if (win->selectionVisible && gCanvasFeatures.paintSelection) {
        gCanvasFeatures.paintSelection(win, hdc);
    }
    if (win->forwardSearchMarksVisible && gCanvasFeatures.paintForwardSearchMarks) {
        gCanvasFeatures.paintForwardSearchMarks(win, hdc);
    }
    HighlightUnsignedFields(dm, hdc);
}

// Draws into the offscreen buffer when it has a memory DC and copies it to the window with Flush;
// without one, drawing goes straight to the paint DC.
void CanvasPaint(WindowInfo* win) {
    HWND hwnd = win->canvasWnd;
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (!hdc) {
        return;
    }
    RECT client;
    GetClientRect(hwnd, &client);
    OffscreenBuffer* buffer = win->canvasBuffer;
    HDC target = buffer && buffer->memoryDC ? buffer->memoryDC : hdc;

    if (win->filePath && win->dm) {
        // The black and white presentation screens bypass the buffer and fill only the invalid
        // rectangle.
        if (win->presentationState == PM_BLACK_SCREEN) {
            FillRect(hdc, &ps.rcPaint, (HBRUSH)GetStockObject(BLACK_BRUSH));
        } else if (win->presentationState == PM_WHITE_SCREEN) {
            FillRect(hdc, &ps.rcPaint, (HBRUSH)GetStockObject(WHITE_BRUSH));
        } else {
            // The buffered path repaints the whole client area, the direct path only the invalid
            // rectangle.
            PaintDocumentView(win, target, target == hdc ? ps.rcPaint : client);
            if (target != hdc) {
                buffer->Flush(hdc);
            }
        }
    } else if (win->filePath) {
        // A path without a model is a failed load. The error screen is painted straight onto the
        // paint DC, never through the buffer.
        FillCanvasColor(hdc, ps.rcPaint, CanvasBackgroundColor());
        wchar_t* text = text::FormatW(translations::Translate("Error loading %s"), win->filePath);
        const std::wstring& missing = MissingLibraryLine(win->filePath);
        // A path wider than the window keeps the message's start and the
        // file's name, with "..." for the folders between.
        HFONT font = MakeFont(hdc, L"MS Shell Dlg", 14);
        HGDIOBJ old = font ? SelectObject(hdc, font) : nullptr;
        SetTextColor(hdc, RGB(0, 0, 0));
        SetBkMode(hdc, TRANSPARENT);
        const LONG margin = 8;
        // With a library line, the two lines are centred together: the
        // message half a line above the middle, the library half below.
        TEXTMETRICW tm{};
        // shift is one text-line height, or 0 without a library line or when the metrics fail.
        // With a 16-pixel font in a 400-pixel client, the message box is 0 to 384 and centred at
        // 192. The library box is 0 to 416 and centred at 208.
        LONG shift = !missing.empty() && GetTextMetricsW(hdc, &tm) ? tm.tmHeight : 0;
        // max keeps the right edge from falling left of the margin when the window is narrower
        // than twice the margin.
        RECT r{margin, 0, std::max(margin, client.right - margin), client.bottom - shift};
        DrawTextW(hdc, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_PATH_ELLIPSIS);
        if (!missing.empty()) {
            RECT below{r.left, 0, r.right, client.bottom + shift};
            DrawTextW(hdc, missing.c_str(), -1, &below,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        }
        if (font) {
            SelectObject(hdc, old);
            DeleteObject(font);
        }
        free(text);
    } else {
        // Without a file the buffer is used: the canvas colour first, then the start page or the
        // about page.
        FillCanvasColor(target, client, CanvasBackgroundColor());
        if (!gRunsAsPlugin) {
            // The start page needs disk access, saving of prefs and both history options;
            // otherwise the about page is used. When running as a plugin, only the background is
            // drawn.
            bool startPage = HasPermission(Perm_DiskAccess | Perm_SavePreferences) && gGlobalPrefs &&
                             gGlobalPrefs->rememberOpenedFiles && gGlobalPrefs->showStartPage;
            auto paint = startPage ? gCanvasFeatures.paintStartPage : gCanvasFeatures.paintAboutPage;
            if (paint) {
                paint(win, target);
            }
        }
        if (target != hdc) {
            buffer->Flush(hdc);
        }
    }
    // The scroll bars and the extend window are updated only after EndPaint, when the canvas holds
    // the finished frame.
    EndPaint(hwnd, &ps);
    PaintCanvasScrollBars(win);
    // The extend window is given the canvas and the current viewport only while a document is
    // loaded.
    if (win->extendWnd && win->dm) {
        DuplicateToExtendWindow(win->extendWnd, hwnd, win->dm->GetViewPort());
    }
}

// Sets each scroll bar from the viewport and the canvas size. A bar that is not needed is hidden
// and given a range of 0 to 99 with a page of 100, so it has nothing to scroll.
void SetCanvasScrollbars(WindowInfo* win, int canvasDx, int canvasDy) {
    if (!win || !win->dm || !win->canvasWnd) {
        return;
    }
    DisplayModel* dm = win->dm;
    IntRect view = dm->GetViewPort();
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL | SIF_DISABLENOSCROLL;

    // Ranges are in pixels: nMax is the last canvas pixel and nPage the view size, so the highest
    // position is canvasDx - view.dx.
    const bool needH = view.dx < canvasDx;
    if (needH) {
        si.nMin = 0;
        si.nMax = canvasDx - 1;
        si.nPage = view.dx;
        si.nPos = view.x;
    } else {
        si.nMin = 0;
        si.nMax = 99;
        si.nPage = 100;
        si.nPos = 0;
    }
    ShowScrollBar(win->canvasWnd, SB_HORZ, needH);
    SetScrollInfo(win->canvasWnd, SB_HORZ, &si, TRUE);

    const bool needV = view.dy < canvasDy;
    if (needV) {
        si.nMin = 0;
        si.nMax = canvasDy - 1;
        si.nPage = view.dy;
        si.nPos = view.y;
        // Outside fit-page zoom, the page is 95% of the view and nMax shrinks by the other 5%, so
        // the last position still reaches the canvas end. With view.dy 800 and a canvas of 5000,
        // the page is 760, nMax is 4959 and the highest position is 4200, the same as before.
        if (dm->GetZoomVirtual() != ZOOM_FIT_PAGE) {
            // One page-down step keeps 5% of the view.
            int page = view.dy * 95 / 100;
            si.nMax -= view.dy - page;
            si.nPage = page;
        }
    } else {
        si.nMin = 0;
        si.nMax = 99;
        si.nPage = 100;
        si.nPos = 0;
    }
    ShowScrollBar(win->canvasWnd, SB_VERT, needV);
    SetScrollInfo(win->canvasWnd, SB_VERT, &si, TRUE);
    // The bars are repainted once both have been set.
    PaintCanvasScrollBars(win);
}

// Moves the position by the scroll code, then scrolls the model only if the clamped result differs
// from the old position, so a step past either end does nothing.
void CanvasVScroll(WindowInfo* win, int code) {
    if (!win->dm) {
        return;
    }
    DisplayModel* dm = win->dm;
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
    GetScrollInfo(win->canvasWnd, SB_VERT, &si);
    const int before = si.nPos;
    // A single-page view at fit-page zoom moves one unit per line; every other layout moves 16.
    const int step = (!IsContinuous(dm->GetDisplayMode()) && dm->GetZoomVirtual() == ZOOM_FIT_PAGE) ? 1 : 16;
    switch (code) {
        case SB_LINEUP:
            si.nPos -= step;
            break;
        case SB_LINEDOWN:
            si.nPos += step;
            break;
        case SB_PAGEUP:
            si.nPos -= (int)si.nPage;
            break;
        case SB_PAGEDOWN:
            si.nPos += (int)si.nPage;
            break;
        case SB_THUMBTRACK:
            si.nPos = si.nTrackPos;
            break;
        case SB_TOP:
            si.nPos = si.nMin;
            break;
        case SB_BOTTOM:
            // nMax is above the highest reachable position; SetScrollInfo clamps the position to
            // nMax - nPage + 1.
            si.nPos = si.nMax;
            break;
        case kScrollHalfPageUp:
            si.nPos -= (int)si.nPage / 2;
            break;
        case kScrollHalfPageDown:
            si.nPos += (int)si.nPage / 2;
            break;
        default:
            return;
    }
    // Only the position is written back; reading it again yields the value Windows kept.
    si.fMask = SIF_POS;
    SetScrollInfo(win->canvasWnd, SB_VERT, &si, TRUE);
    int pos = ScrollPos(win->canvasWnd, SB_VERT);
    if (pos != before) {
        dm->ScrollYTo(pos);
    }
}

// Works like the vertical case, with a fixed 16-pixel line step and no half-page codes.
void CanvasHScroll(WindowInfo* win, int code) {
    if (!win->dm) {
        return;
    }
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
    GetScrollInfo(win->canvasWnd, SB_HORZ, &si);
    const int before = si.nPos;
    switch (code) {
        case SB_LINELEFT:
            si.nPos -= 16;
            break;
        case SB_LINERIGHT:
            si.nPos += 16;
            break;
        case SB_PAGELEFT:
            si.nPos -= (int)si.nPage;
            break;
        case SB_PAGERIGHT:
            si.nPos += (int)si.nPage;
            break;
        case SB_THUMBTRACK:
            si.nPos = si.nTrackPos;
            break;
        case SB_LEFT:
            si.nPos = si.nMin;
            break;
        case SB_RIGHT:
            si.nPos = si.nMax;
            break;
        default:
            return;
    }
    si.fMask = SIF_POS;
    SetScrollInfo(win->canvasWnd, SB_HORZ, &si, TRUE);
    int pos = ScrollPos(win->canvasWnd, SB_HORZ);
    if (pos != before) {
        win->dm->ScrollXTo(pos);
    }
}

// Order of handling: the bookmarks tree first, then zoom while Ctrl or the right button is held,
// then scrolling. In a single-page view at fit-content zoom, the wheel turns pages instead.
LRESULT CanvasWheel(WindowInfo* win, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!win->dm) {
        return 0;
    }
    LRESULT res = 0;
    if (ForwardWheelToOutline(win, msg, wParam, lParam, &res)) {
        return res;
    }
    DisplayModel* dm = win->dm;
    const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
    const WORD keys = GET_KEYSTATE_WPARAM(wParam);

    if ((keys & MK_CONTROL) || (keys & MK_RBUTTON)) {
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ScreenToClient(win->canvasWnd, &pt);
        IntPoint fix(pt.x, pt.y);
        // Down notches pass 10 and up notches 6400 to SteppedZoom. The cursor point, converted
        // from screen to client coordinates, is the point the zoom keeps fixed.
        dm->SetZoom(dm->SteppedZoom(delta < 0 ? 10 : 6400), &fix);
        UpdateToolbarState(win);
        // While a seal of sign type 3 is being placed, its cursor hook runs after the zoom change.
        if (win->mouseMode == MA_PLACING_SIGNATURE && win->signType == 3 && gSealCursorHooks.updateSealCursor) {
            gSealCursorHooks.updateSealCursor(win);
        }
        if (keys & MK_RBUTTON) {
            win->clickPending = false;
        }
        return 0;
    }

    // A line value of 0 turns wheel scrolling off. A value of -1 scrolls by the scroll bar's page
    // for each 120 units of delta.
    if (IsContinuous(dm->GetDisplayMode()) || dm->GetZoomVirtual() != ZOOM_FIT_CONTENT) {
        if (gWheelDeltaPerLine == 0) {
            return 0;
        }
        const bool alt = GetKeyState(VK_MENU) < 0;
        // Alt or the first extra mouse button turns the notch sideways.
        const bool horizontal = (keys & MK_XBUTTON1) || alt;
        if (alt) {
            NoteAltWheelScroll();
        }
        if (gWheelDeltaPerLine == -1) {
            int page = ScrollInfoPage(win->canvasWnd, horizontal ? SB_HORZ : SB_VERT);
            // With a page of 760, a delta of -60 gives an amount of -380, which scrolls 380 pixels
            // down.
            int amount = MulDiv(page, delta, 120);
            if (horizontal) {
                dm->ScrollXBy(-amount);
            } else {
                dm->ScrollYBy(-amount, true);
            }
            return 0;
        }
        // In single-page views, a line step that leaves the scroll bar where it was means the
        // page's end was reached, so the wheel moves to the next or previous page.
        int before = ScrollPos(win->canvasWnd, SB_VERT);
        bool sent = horizontal ? WheelByLines(win, delta, true, SB_LINELEFT, SB_LINERIGHT)
                               : WheelByLines(win, delta, false, SB_LINEUP, SB_LINEDOWN);
        if (!horizontal && sent && !IsContinuous(dm->GetDisplayMode()) &&
            ScrollPos(win->canvasWnd, SB_VERT) == before) {
            if (delta < 0) {
                dm->GoToNextPage();
            } else {
                dm->GoToPrevPage(-1);
            }
        }
        return 0;
    }

    // Here each message turns exactly one page, whatever the size of its delta.
    if (delta < 0) {
        dm->GoToNextPage();
    } else {
        dm->GoToPrevPage(0);
    }
    return 0;
}

// Tilt-wheel handler; it returns 1 in every case, including when no document is loaded. Its sign
// is opposite to the vertical wheel's: a positive delta scrolls right, both by lines and by pages.
LRESULT CanvasHWheel(WPARAM wParam, WindowInfo* win, UINT msg, LPARAM lParam) {
    if (!win->dm) {
        return 1;
    }
    LRESULT res = 0;
    if (ForwardWheelToOutline(win, msg, wParam, lParam, &res)) {
        return res;
    }
    const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
    if (gWheelDeltaPerLine == 0) {
        return 1;
    }
    if (gWheelDeltaPerLine == -1) {
        win->dm->ScrollXBy(MulDiv(ScrollInfoPage(win->canvasWnd, SB_HORZ), delta, 120));
        return 1;
    }
    WheelByLines(win, delta, true, SB_LINERIGHT, SB_LINELEFT);
    return 1;
}

// Handles a gesture only when the gesture API loads and its info can be read; otherwise Windows'
// default handling runs. Handled gestures close the info handle and return 0.
LRESULT CanvasGesture(WindowInfo* win, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!InitGestureApi()) {
        return DefWindowProcW(win->canvasWnd, msg, wParam, lParam);
    }
    HGESTUREINFO handle = reinterpret_cast<HGESTUREINFO>(lParam);
    GESTUREINFO gi{};
    gi.cbSize = sizeof(gi);
    if (!dyn::GetGestureInfo(handle, &gi)) {
        return DefWindowProcW(win->canvasWnd, msg, wParam, lParam);
    }
    DisplayModel* dm = win->dm;
    TouchState& touch = win->touch;
    switch (gi.dwID) {
        case GID_ZOOM:
            if (dm) {
                // The zoom follows the ratio of the fingers' distance to the
                // last one, around the point between them.
                if (!(gi.dwFlags & GF_BEGIN) && touch.startArg > 0 && gi.ullArguments > 0) {
                    float factor = (float)((double)gi.ullArguments / touch.startArg);
                    POINT pt{gi.ptsLocation.x, gi.ptsLocation.y};
                    ScreenToClient(win->canvasWnd, &pt);
                    IntPoint fix(pt.x, pt.y);
                    dm->ScaleZoom(factor, &fix);
                    UpdateToolbarState(win);
                }
                // The base is replaced on every zoom message, so steps compound: finger distances
                // of 200 and then 220 give a factor of 1.1.
                touch.startArg = (double)gi.ullArguments;
            }
            break;
        case GID_PAN:
            if (dm) {
                IntPoint pos(gi.ptsLocation.x, gi.ptsLocation.y);
                if (gi.dwFlags & GF_BEGIN) {
                    touch.panStarted = true;
                    touch.panPos = pos;
                    // The horizontal scroll position at the start of the pan is saved so that a
                    // page turn can restore it.
                    touch.panScrollOrigX = dm->GetViewPort().x;
                } else if (touch.panStarted) {
                    // dx and dy are the previous finger position minus the current one since the
                    // last message.
                    int dx = touch.panPos.x - pos.x;
                    int dy = touch.panPos.y - pos.y;
                    // A pan becomes a page turn only in the inertia phase and only when it is
                    // mostly horizontal. panStarted is then cleared, so the rest of that inertia
                    // is ignored.
                    if ((gi.dwFlags & GF_INERTIA) && std::abs(dx) > std::abs(dy)) {
                        // A flick sideways turns the page.
                        if (dx < 0) {
                            dm->GoToPrevPage(0);
                        } else {
                            dm->GoToNextPage();
                        }
                        dm->ScrollXTo(touch.panScrollOrigX);
                        touch.panStarted = false;
                    } else {
                        ScrollDocumentBy(win, dx, dy);
                        touch.panPos = pos;
                    }
                }
                if (gi.dwFlags & GF_END) {
                    touch.panStarted = false;
                }
            }
            break;
        case GID_ROTATE:
            if (dm && (gi.dwFlags & GF_END)) {
                // The low 16 bits span 0 to 65535 for -2π to 2π, and the sign is flipped into
                // degrees. Only the final angle counts: beyond 120 either way turns 180, beyond 45
                // turns 90 that way, and less does nothing. An angle of 60 degrees adds 90.
                double rad = (double)(gi.ullArguments & 0xFFFF) / 65535.0 * 4.0 * M_PI - 2.0 * M_PI;
                double degrees = rad * -180.0 / M_PI;
                if (degrees > 120 || degrees < -120) {
                    dm->AddRotation(180);
                } else if (degrees < -45) {
                    dm->AddRotation(-90);
                } else if (degrees > 45) {
                    dm->AddRotation(90);
                }
            }
            break;
        case GID_TWOFINGERTAP:
            // A two-finger tap sends the full-screen command to the frame window.
            SendMessageW(win->frameWnd, WM_COMMAND, IDM_VIEW_FULLSCREEN, 0);
            break;
        default:
            // The start and end of a gesture, and what the canvas does not
            // take, get the default handling.
            return DefWindowProcW(win->canvasWnd, msg, wParam, lParam);
    }
    dyn::CloseGestureInfoHandle(handle);
    return 0;
}
