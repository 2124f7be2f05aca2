// The pages a document window without a document shows: the start page (a
// grid of thumbnails of the most frequently read documents and an "Open a
// document..." link) and the About page, plus the About title and the
// program information copied to the clipboard. Every link painted is
// recorded as a LinkArea of the window, which the canvas hit-tests.
#pragma once

#include "base/Geometry.h"
#include "base/GrowArray.h"
#include "shell/SettingsStructs.h"
#include "win/commctrl.h"
#include "win/gdi.h"
#include "win/types.h"

#include <string>
#include <vector>

struct LinkArea;

constexpr const wchar_t* kAboutTitle = L"VelloranPDF";
constexpr const wchar_t* kAboutVersion = L"v3.2.3.6";
constexpr COLORREF kLinkColor = 0xA02000;

// The grid of the start page below its header line for a canvas clientDx
// wide with `height` pixels below the line, `entries` documents and the UI
// scale `scale`.
struct StartPageGrid {
    int columns = 1;
    int rows = 0;  // after fitting the entries: the rows really used
    int leftOffset = 40;
    int shown = 0;  // thumbnails drawn
    // Thumbnail boxes (212 x 150) relative to the line's bottom, in order.
    std::vector<IntRect> boxes;
    // The top of the "Open a document..." band, relative to the line.
    int bandY = 0;
};
StartPageGrid ComputeStartPageGrid(int clientDx, int height, int entries, float scale);

// What the start page needs besides the DC: the canvas' client rectangle,
// the window's UI scale, the frequency order, the colours (background of the
// canvas; text and background colours that recolour the thumbnails as the
// pages are), and the window's links, which are replaced.
struct StartPageInput {
    RECT client{};
    float scale = 1.0f;
    GrowArray<FileState*>* order = nullptr;
    COLORREF background = 0xB0B0B0;
    COLORREF textColor = 0;
    COLORREF backgroundColor = 0xFFFFFF;
    std::vector<LinkArea>* links = nullptr;
    // The toolbar's images: the first one stands before "Open a document...".
    HIMAGELIST toolbarImages = nullptr;
};
void PaintStartPage(HDC hdc, const StartPageInput& in);
// The small (16 x 16) icon of a file by its kind, as a file list shows it:
// a page with a folded corner and a band in the colour of the kind (PDF,
// books, other documents).
void DrawSmallFileIcon(HDC hdc, int x, int y, const wchar_t* path);

// The About page: the background, and when the frequently read list may be
// shown, its link in the lower right corner as the window's only link.
void PaintAboutPage(HDC hdc, RECT client, COLORREF background, bool offerList, std::vector<LinkArea>* links);

// "Arial Black" is a face of the heaviest weight: asked for by name alone,
// a system without it would substitute a regular face. The weight goes with
// the name, so whatever stands in for it is as heavy.
HFONT MakeHeavyFont(HDC hdc, const wchar_t* face, int size);

// The About title's size, and the title drawn centred in box.
SIZE MeasureAboutTitle(HDC hdc);
void DrawAboutTitle(HDC hdc, RECT box);
// The box of the "Show frequently read" link drawn at the lower right,
// grown by 6 pixels.
RECT DrawShowListLink(RECT client, HDC hdc, const wchar_t* text);
// The bitmap stretched into rect (halftone); false when it cannot be.
bool StretchPageBitmap(HBITMAP bmp, int bmpDx, int bmpDy, HDC hdc, RECT rect);

// The product line, a dash line as long, and the link table, CRLF-ended.
std::wstring ProgramInfoText();
void CopyProgramInfoToClipboard();
