/*
 * Paints the start page and the About page with plain GDI calls and records each clickable region
 * as a LinkArea in the window's list. ComputeStartPageGrid works out how many thumbnail cells fit
 * and where they go. PaintStartPage then draws the title strip, the heading, each document's
 * thumbnail, name and file-type icon, and finally the open link below the grid. Both painters
 * clear the link list before adding to it, so the list describes only the last paint. The painters
 * deselect and delete the GDI objects they create before returning, and ProgramInfoText builds the
 * plain-text table that CopyProgramInfoToClipboard places on the clipboard.
 */
#include "features/StartPage.h"

#include "base/FileUtil.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "engines/PageBitmap.h"
#include "features/ThumbnailCache.h"
#include "shell/WindowInfo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// The size of a thumbnail box. kCellDx and kCellDy below are used only to count how many columns
// and rows fit. The boxes themselves are stepped by a pitch that depends on the scale, and at
// scale 1 that pitch equals the cell size.
constexpr int kThumbDx = 212;
constexpr int kThumbDy = 150;
// Rows are capped at kMaxThumbnails / columns. For example, 3 columns allow at most 3 rows, so 9
// thumbnails.
constexpr int kMaxColumns = 5;
constexpr int kMaxThumbnails = 10;
// The header band holds the heading and is also the offset of the first row of boxes. The bottom
// band is the height of the strip that holds the open link.
constexpr int kHeaderBand = 60;
constexpr int kBottomBand = 50;
constexpr int kLeftMargin = 40;
constexpr int kCellDx = 242;
constexpr int kCellDy = 200;

// A row of the program information table. `left` is its label; `target` is printed when set,
// otherwise `right`.
struct AboutLinkRow {
    const wchar_t* left;
    const wchar_t* right;
    const wchar_t* target;
};
// The program's own pages are not online; the rows name what they stand for.
const AboutLinkRow kAboutRows[] = {
    {L"website", L"CorvinaPDF website", nullptr},   {L"manual", L"CorvinaPDF manual", nullptr},
    {L"forums", L"CorvinaPDF forums", nullptr},     {L"programming", L"The Programmers", nullptr},
    {L"translations", L"The Translators", nullptr}, {L"licenses", L"Various Open Source", nullptr},
};

// Stays 0 x 0 when the measurement fails, because sz starts zeroed.
SIZE TextSize(HDC hdc, const wchar_t* s) {
    SIZE sz{0, 0};
    GetTextExtentPoint32W(hdc, s, (int)wcslen(s), &sz);
    return sz;
}

// A brush is created and deleted for each call, so no brush outlives the fill.
void Fill(HDC hdc, RECT r, COLORREF c) {
    HBRUSH br = CreateSolidBrush(c);
    FillRect(hdc, &r, br);
    DeleteObject(br);
}

// A null list makes this a no-op. Both strings are duplicated, so the LinkArea owns copies that
// ClearLinks frees later. The tooltip may stay null.
void AddLink(std::vector<LinkArea>* links, IntRect rect, const wchar_t* target, const wchar_t* tip) {
    if (!links) {
        return;
    }
    LinkArea a;
    a.rect = rect;
    a.target = text::DupW(target);
    a.tooltip = tip ? text::DupW(tip) : nullptr;
    links->push_back(a);
}

// Frees each area's strings before emptying the vector. A plain clear() would drop the only
// pointers to them.
void ClearLinks(std::vector<LinkArea>* links) {
    if (!links) {
        return;
    }
    for (LinkArea& a : *links) {
        free(a.target);
        free(a.tooltip);
    }
    links->clear();
}

// Only '/' counts as a separator, and a path without one is returned whole.
const wchar_t* BaseName(const wchar_t* path) {
    const wchar_t* s = wcsrchr(path, L'/');
    return s ? s + 1 : path;
}

}  // namespace

// Worked example with clientDx 1000, height 600, 7 entries and scale 1. Columns are (950)/242 = 3,
// rows are min(500/200, 10/3) = 2, and leftOffset is (1000-726-50)/2+40 = 152. That gives six
// boxes, so the seventh entry is not shown, and bandY is 2*200+50 = 450.
StartPageGrid ComputeStartPageGrid(int clientDx, int height, int entries, float scale) {
    StartPageGrid g;
    // At least one column even when the window is narrower than a cell.
    g.columns = std::clamp((clientDx - 50) / kCellDx, 1, kMaxColumns);
    // A short client area can make this 0 or negative. In that case the loop below adds no box,
    // and bandY clamps rows to 0.
    g.rows = std::min((height - 100) / kCellDy, kMaxThumbnails / g.columns);
    g.leftOffset = (clientDx - g.columns * kCellDx - 50) / 2 + kLeftMargin;
    // In a narrow window the centring goes negative and is held at 6. With no entries the margin
    // is fixed at 40, but only when it is not below 6.
    if (g.leftOffset < 6) {
        g.leftOffset = 6;
    } else if (entries == 0) {
        g.leftOffset = kLeftMargin;
    }
    // At scale 1.5 the pitch is 257 x 225, so boxes spread apart while keeping their 212 x 150
    // size.
    int pitchX = kThumbDx + (int)(30 * scale);
    int pitchY = kThumbDy + (int)(50 * scale);
    int rows = g.rows;
    for (int r = 0; r < rows; r++) {
        bool done = false;
        for (int c = 0; c < g.columns; c++) {
            int ix = r * g.columns + c;
            if (ix >= entries) {
                // Trims rows to those actually used. With 4 entries in 3 columns, entry 4 at
                // r=1,c=1 leaves 2 rows. With 3 entries, it stops at r=1,c=0 and leaves 1 row.
                g.rows = c > 0 ? r + 1 : r;
                done = true;
                break;
            }
            g.boxes.emplace_back(g.leftOffset + c * pitchX, kHeaderBand + r * pitchY, kThumbDx, kThumbDy);
        }
        if (done) {
            break;
        }
    }
    g.shown = (int)g.boxes.size();
    // The open band starts below the last used row, counted in cell heights rather than pitch.
    g.bandY = std::max(g.rows, 0) * kCellDy + kBottomBand;
    return g;
}

// The source bitmap goes into a memory DC, and the DC's previous object is put back before
// DeleteDC so the bitmap is not left selected. The result is false if the DC cannot be created,
// the bitmap cannot be selected, or StretchBlt fails. HALFTONE mode is set on the target DC.
bool StretchPageBitmap(HBITMAP bmp, int bmpDx, int bmpDy, HDC hdc, RECT rect) {
    HDC mem = CreateCompatibleDC(hdc);
    if (!mem) {
        return false;
    }
    HGDIOBJ old = SelectObject(mem, bmp);
    if (!old) {
        DeleteDC(mem);
        return false;
    }
    SetStretchBltMode(hdc, HALFTONE);
    BOOL ok = StretchBlt(hdc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, mem, 0, 0, bmpDx,
                         bmpDy, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    return ok != FALSE;
}

// The version is measured in the 12-point face. The returned width is the title's width plus twice
// the version's width plus 12, and the height is the title's height plus 12.
SIZE MeasureAboutTitle(HDC hdc) {
    HFONT big = MakeHeavyFont(hdc, L"Arial Black", 24);
    HFONT small = MakeHeavyFont(hdc, L"Arial Black", 12);
    HGDIOBJ old = SelectObject(hdc, big);
    SIZE t = TextSize(hdc, kAboutTitle);
    SelectObject(hdc, small);
    SIZE v = TextSize(hdc, kAboutVersion);
    SelectObject(hdc, old);
    DeleteObject(big);
    DeleteObject(small);
    return SIZE{t.cx + 2 * v.cx + 12, t.cy + 12};
}

// The title is centred by its whole-string width but drawn one character at a time. Each character
// is drawn twice: first one pixel down and right in the lighter colour, then in place in the
// darker one. The pen advances by each character's width measured alone.
void DrawAboutTitle(HDC hdc, RECT box) {
    HFONT big = MakeHeavyFont(hdc, L"Arial Black", 24);
    HGDIOBJ old = SelectObject(hdc, big);
    SetBkMode(hdc, TRANSPARENT);
    SIZE t = TextSize(hdc, kAboutTitle);
    int x = box.left + (box.right - box.left - t.cx) / 2;
    int y = box.top + (box.bottom - box.top - t.cy) / 2;
    for (const wchar_t* c = kAboutTitle; *c; c++) {
        SetTextColor(hdc, 0xDCDCDC);
        TextOutW(hdc, x + 1, y + 1, c, 1);
        SetTextColor(hdc, 0x6E6E6E);
        TextOutW(hdc, x, y, c, 1);
        SIZE cs{0, 0};
        GetTextExtentPoint32W(hdc, c, 1, &cs);
        x += cs.cx;
    }
    SelectObject(hdc, old);
    DeleteObject(big);
}

HFONT MakeHeavyFont(HDC hdc, const wchar_t* face, int size) {
    LOGFONTW lf{};
    // The point size is scaled from 96 DPI to the DC's DPI. At 144 DPI, size 24 gives lfHeight
    // -36; the negative value asks for character height rather than cell height.
    lf.lfHeight = -MulDiv(size, GetDeviceCaps(hdc, LOGPIXELSY), 96);
    lf.lfWeight = FW_HEAVY;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfOutPrecision = OUT_TT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = DEFAULT_PITCH;
    text::CopyToBufW(lf.lfFaceName, LF_FACESIZE, face);
    return CreateFontIndirectW(&lf);
}

// The label is drawn 6 pixels from the right and bottom edges, with an underline along its bottom
// edge in the link colour. The returned rectangle is 6 pixels larger on every side and is used as
// the click area.
RECT DrawShowListLink(RECT client, HDC hdc, const wchar_t* label) {
    HFONT font = MakeFont(hdc, L"MS Shell Dlg", 14);
    HGDIOBJ oldFont = SelectObject(hdc, font);
    HPEN pen = CreatePen(PS_SOLID, 1, kLinkColor);
    HGDIOBJ oldPen = SelectObject(hdc, pen);
    SetTextColor(hdc, kLinkColor);
    SetBkMode(hdc, TRANSPARENT);
    SIZE sz = TextSize(hdc, label);
    RECT r{client.right - sz.cx - 6, client.bottom - sz.cy - 6, 0, 0};
    r.right = r.left + sz.cx;
    r.bottom = r.top + sz.cy;
    TextOutW(hdc, r.left, r.top, label, (int)wcslen(label));
    MoveToEx(hdc, r.left, r.bottom, nullptr);
    LineTo(hdc, r.right, r.bottom);
    SelectObject(hdc, oldPen);
    SelectObject(hdc, oldFont);
    DeleteObject(pen);
    DeleteObject(font);
    return RECT{r.left - 6, r.top - 6, r.right + 6, r.bottom + 6};
}

// The link list is cleared even when offerList is false, so the About page then leaves the window
// with no links.
void PaintAboutPage(HDC hdc, RECT client, COLORREF background, bool offerList, std::vector<LinkArea>* links) {
    Fill(hdc, client, background);
    ClearLinks(links);
    if (offerList) {
        RECT r = DrawShowListLink(client, hdc, translations::Translate("Show frequently read"));
        AddLink(links, IntRect::FromRECT(r), L"<View,ShowList>", nullptr);
    }
}

// An extension counts only when the last dot comes after the last '/', so a path like "a.d/file"
// is treated as having none. A null path, or one without an extension, gets the grey band.
// Extensions are compared without regard to case.
void DrawSmallFileIcon(HDC hdc, int x, int y, const wchar_t* path) {
    const wchar_t* dot = path ? wcsrchr(path, L'.') : nullptr;
    const wchar_t* slash = path ? wcsrchr(path, L'/') : nullptr;
    if (dot && slash && dot < slash) {
        dot = nullptr;
    }
    // The band: red for PDF, blue for the books, grey for anything else.
    COLORREF band = RGB(0x80, 0x80, 0x80);
    if (dot && wcscasecmp(dot, L".pdf") == 0) {
        band = RGB(0xC8, 0x1E, 0x1E);
    } else if (dot &&
               (wcscasecmp(dot, L".epub") == 0 || wcscasecmp(dot, L".mobi") == 0 || wcscasecmp(dot, L".azw") == 0 ||
                wcscasecmp(dot, L".prc") == 0 || wcscasecmp(dot, L".fb2") == 0 || wcscasecmp(dot, L".fb2z") == 0 ||
                wcscasecmp(dot, L".zfb2") == 0)) {
        band = RGB(0x1E, 0x5A, 0xC8);
    }
    // The page (x + 2 .. x + 13, y .. y + 15) with its upper right corner
    // folded over.
    POINT page[] = {{x + 2, y}, {x + 10, y}, {x + 13, y + 3}, {x + 13, y + 15}, {x + 2, y + 15}};
    // Polygon outlines the page with the pen and fills it white with the brush. The two lines
    // after it draw the fold at the upper right corner.
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0x50, 0x50, 0x50));
    HBRUSH paper = CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF));
    HGDIOBJ oldPen = SelectObject(hdc, pen);
    HGDIOBJ oldBrush = SelectObject(hdc, paper);
    Polygon(hdc, page, (int)(sizeof(page) / sizeof(page[0])));
    MoveToEx(hdc, x + 10, y, nullptr);
    LineTo(hdc, x + 10, y + 3);
    LineTo(hdc, x + 13, y + 3);
    SelectObject(hdc, oldBrush);
    SelectObject(hdc, oldPen);
    // The coloured band sits inside the page, from x+3 to x+13 and from y+8 to y+13.
    RECT bandRect{x + 3, y + 8, x + 13, y + 13};
    Fill(hdc, bandRect, band);
    DeleteObject(paper);
    DeleteObject(pen);
}

void PaintStartPage(HDC hdc, const StartPageInput& in) {
    RECT client = in.client;
    int clientDx = client.right - client.left;
    Fill(hdc, client, in.background);

    // The title sits at the top right, 3 pixels from the edge, above a 2-pixel line drawn at its
    // height. Everything below is laid out relative to `top`.
    SIZE title = MeasureAboutTitle(hdc);
    RECT titleBox{clientDx - title.cx - 3, 0, clientDx - 3, title.cy};
    DrawAboutTitle(hdc, titleBox);
    HPEN linePen = CreatePen(PS_SOLID, 2, 0);
    HGDIOBJ oldPen = SelectObject(hdc, linePen);
    MoveToEx(hdc, client.left, title.cy, nullptr);
    LineTo(hdc, client.right, title.cy);
    SelectObject(hdc, oldPen);
    DeleteObject(linePen);
    RECT below = client;
    below.top = title.cy + 1;
    Fill(hdc, below, in.background);
    int top = below.top;
    int height = below.bottom - below.top;

    // A null order gives 0 entries. g.shown is then 0, so the loop below never dereferences
    // in.order.
    int entries = in.order ? (int)in.order->Len() : 0;
    StartPageGrid g = ComputeStartPageGrid(clientDx, height, entries, in.scale);

    HFONT big = MakeFont(hdc, L"MS Shell Dlg", 24);
    HGDIOBJ oldFont = SelectObject(hdc, big);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, 0);
    const wchar_t* heading = translations::Translate("Frequently Read");
    SIZE hs = TextSize(hdc, heading);
    // The heading is centred vertically in the header band and aligned with the grid's left edge.
    TextOutW(hdc, g.leftOffset, top + (kHeaderBand - hs.cy) / 2, heading, (int)wcslen(heading));

    HFONT small = MakeFont(hdc, L"MS Shell Dlg", 14);
    SelectObject(hdc, small);
    HPEN pen = CreatePen(PS_SOLID, 1, 0);
    oldPen = SelectObject(hdc, pen);
    // With NULL_BRUSH selected, RoundRect draws only the outline over the thumbnail instead of
    // painting over it.
    HGDIOBJ oldBrush = SelectObject(hdc, GetStockObject(NULL_BRUSH));
    ClearLinks(in.links);

    // At scale 1 this is 20. The 16-pixel file icon sits at the box's left edge, and the name
    // starts 20 pixels in.
    int labelDx = (int)(20 * in.scale);
    for (int i = 0; i < g.shown; i++) {
        FileState* ds = (*in.order)[(size_t)i];
        IntRect box = g.boxes[i];
        box.y += top;
        // Thumbnails are loaded lazily from the cache. If none can be read, only the frame and the
        // label are drawn.
        if (!ds->thumbnail) {
            ReadCachedThumbnail(ds);
        }
        if (ds->thumbnail) {
            PageBitmap* thumb = ds->thumbnail;
            // A thumbnail of another size is fitted to the box width, keeping its aspect ratio and
            // its bottom edge. For a 200 x 300 thumbnail, dy = 300*212/200 = 318, so box.y moves
            // up by 168 and the box grows upward. The max() guards against a zero width.
            if (thumb->width != kThumbDx || thumb->height != kThumbDy) {
                int dy = thumb->height * kThumbDx / std::max(thumb->width, 1);
                box.y += box.dy - dy;
                box.dy = dy;
            }
            // Clipping to the same rounded rectangle as the outline keeps the bitmap's corners
            // inside the frame. The clip is removed before the outline is drawn.
            HRGN clip = CreateRoundRectRgn(box.x, box.y, box.x + box.dx, box.y + box.dy, 10, 10);
            SelectClipRgn(hdc, clip);
            // The copy is recoloured, so the thumbnail kept with the FileState is left unchanged.
            auto copy = (HBITMAP)CopyImage(thumb->hbmp, IMAGE_BITMAP, 0, 0, 0);
            if (copy) {
                MapBitmapColorRange(in.textColor, in.backgroundColor, copy);
                StretchPageBitmap(copy, thumb->width, thumb->height, hdc, box.ToRECT());
                DeleteObject(copy);
            }
            SelectClipRgn(hdc, nullptr);
            DeleteObject(clip);
        }
        RoundRect(hdc, box.x, box.y, box.x + box.dx, box.y + box.dy, 10, 10);
        // The name's rectangle sits 3 pixels below the box and is labelDx high. It is narrower
        // than the box by labelDx, and DT_END_ELLIPSIS shortens long names to fit it.
        IntRect label(box.x + labelDx, box.y + box.dy + 3, kThumbDx - labelDx, labelDx);
        RECT lr = label.ToRECT();
        const wchar_t* name = BaseName(ds->filePath);
        DrawTextW(hdc, name, -1, &lr, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
        DrawSmallFileIcon(hdc, box.x, box.y + box.dy + 3, ds->filePath);
        // The link covers the box and the name together, and it uses the full path as both its
        // target and its tooltip.
        AddLink(in.links, IntRect::Union(box, label), ds->filePath, ds->filePath);
    }

    // The bottom band: the Open link, beside room for the Open icon.
    int y0 = top + g.bandY;
    SetTextColor(hdc, kLinkColor);
    HPEN linkPen = CreatePen(PS_SOLID, 1, kLinkColor);
    SelectObject(hdc, linkPen);
    // With no image list, or when its icon size cannot be read, the icon takes no space and the
    // text starts at leftOffset + 3.
    int iconDx = 0, iconDy = 0;
    if (!in.toolbarImages || !ImageList_GetIconSize(in.toolbarImages, &iconDx, &iconDy)) {
        iconDx = iconDy = 0;
    }
    IntRect icon(g.leftOffset, y0 + (kBottomBand - iconDy) / 2, iconDx, iconDy);
    if (iconDx > 0) {
        ImageList_Draw(in.toolbarImages, 0, hdc, icon.x, icon.y, ILD_TRANSPARENT);
    }
    const wchar_t* open = translations::Translate("Open a document...");
    SIZE os = TextSize(hdc, open);
    IntRect textBox(g.leftOffset + iconDx + 3, y0 + (kBottomBand - os.cy) / 2, os.cx, os.cy);
    TextOutW(hdc, textBox.x, textBox.y, open, (int)wcslen(open));
    MoveToEx(hdc, textBox.x, textBox.y + textBox.dy, nullptr);
    LineTo(hdc, textBox.x + textBox.dx, textBox.y + textBox.dy);
    IntRect linkRect = IntRect::Union(textBox, icon);
    // The click area reaches 10 pixels beyond the icon and text on every side.
    linkRect = IntRect(linkRect.x - 10, linkRect.y - 10, linkRect.dx + 20, linkRect.dy + 20);
    AddLink(in.links, linkRect, L"<File,Open>", nullptr);

    // The original brush, pen and font go back into the DC before the created objects are deleted.
    SelectObject(hdc, oldBrush);
    SelectObject(hdc, oldPen);
    SelectObject(hdc, oldFont);
    DeleteObject(linkPen);
    DeleteObject(pen);
    DeleteObject(small);
    DeleteObject(big);
}

// The first line is the title and version, followed by a line of dashes just as long. Each label
// is right-aligned to the widest one; for example, with a widest label of 12 characters, a
// 6-character label is padded with 6 spaces.
std::wstring ProgramInfoText() {
    std::wstring first = std::wstring(kAboutTitle) + L" " + kAboutVersion;
    std::wstring s = first + L"\r\n" + std::wstring(first.size(), L'-') + L"\r\n";
    size_t widest = 0;
    for (const AboutLinkRow& r : kAboutRows) {
        widest = std::max(widest, wcslen(r.left));
    }
    for (const AboutLinkRow& r : kAboutRows) {
        s += std::wstring(widest - wcslen(r.left), L' ') + r.left + L": " + (r.target ? r.target : r.right) + L"\r\n";
    }
    return s;
}

void CopyProgramInfoToClipboard() {
    std::wstring s = ProgramInfoText();
    PutTextOnClipboard(s.c_str());
}
