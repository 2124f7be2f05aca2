// The text appearance renderer: one or two texts (a signer's name, or two
// parts of a certificate subject) drawn black on white in the KaiTi face
// into a PNG image of a given size, each fitted into its box by the largest
// font size at which its wrapped lines take at most half the box height.
#pragma once

#include "win/gdi.h"
#include "win/types.h"

#include <string>
#include <vector>

// The smallest font size the fitting goes down to: a text that does not fit
// even then is drawn at it, its lines clipped to their bands.
constexpr int kMinTextFontSize = 4;
constexpr int kMaxTextFontSize = 48;

// The index of the image encoder for "image/png" with its class id, or -1.
int GetPngEncoderClsid(CLSID* clsid);

// Splits the text into lines that fit the box's width in the DC's font
// (appended to `lines`); *lineHeight gets the height of one line. A word of
// printable ASCII characters that would be cut moves to the next line whole
// unless it is the whole line; CJK text breaks between any two characters.
// A character wider than the box still gets a line of its own, so no text
// is lost.
void SplitTextToLines(HDC dc,
                      const wchar_t* text,
                      std::vector<std::wstring>& lines,
                      int* lineHeight,
                      int left,
                      int top,
                      int right,
                      int bottom);

// The KaiTi font at a character height in pixels (deleted by the caller).
HFONT MakeTextAppearanceFont(HDC dc, int size);

// Tries sizes from 48 down to kMinTextFontSize until lines x line height x 2
// fits the box's height; `lines` holds the split at the size chosen, which
// is also returned in *fontSize and as the result.
int FitFontToRect(const wchar_t* text,
                  int* fontSize,
                  HDC dc,
                  std::vector<std::wstring>& lines,
                  int left,
                  int top,
                  int right,
                  int bottom);

// Draws the fitted text: one equal band of the box per line, a single line
// centred, several left-aligned.
void DrawTextLinesInRect(const wchar_t* text, HDC dc, int left, int top, int right, int bottom);

// The bitmap as PNG bytes (a new[] array the caller deletes); 0, or -1 with
// nothing handed out.
int SaveBitmapAsPng(BYTE** png, DWORD* length, HBITMAP bitmap);

// A white width x height image with the texts: two non-empty texts side by
// side (width >= height) or one above the other, else the non-empty one over
// the whole image. 0 with the PNG bytes (new[]), or -1.
int TransTextToPngImageData(int height,
                            const wchar_t* text1,
                            const wchar_t* text2,
                            int width,
                            BYTE** png,
                            DWORD* length);
