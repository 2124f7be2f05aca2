// The mui side of the ebook window: the control that paints one laid-out
// page, the layout that places one or two of them side by side, and the
// window's controls built from the ebook window definition (RCDATA 3051).
// Also the settings the ebook code reads, which the shell owns.
#pragma once

#include "ebook/HtmlFormatter.h"
#include "mui/Mui.h"
#include "shell/SettingsStructs.h"

// The settings record the ebook windows read. The shell points
// gEbookPrefsSource at its own record pointer once at start-up; without it
// (tests, tools) a record of the shipped defaults is used.
extern GlobalPrefs* const* gEbookPrefsSource;
GlobalPrefs* EbookPrefs();
// A settings COLORREF (0x00BBGGRR) as an opaque ARGB colour.
Gdiplus::ARGB ArgbFromColorRef(uint32_t colorRef);

// Paints one FormattedPage inside its padding; the page is not owned (the
// controller owns the pages and clears the control before deleting them).
class PageControl : public mui::Control {
  public:
    PageControl();
    ~PageControl() override = default;

    void Paint(Gdiplus::Graphics* gfx, int offX, int offY) override;
    void OnMouseMove(int, int) override {}

    void SetPage(FormattedPage* newPage) { page = newPage; }
    FormattedPage* GetPage() const { return page; }
    // The size pages are laid out at: the control's size less its padding;
    // (0, 0) when either side is not positive.
    mui::Size GetDrawableSize() const;

    FormattedPage* page = nullptr;
};

// page1 alone, or page1 and page2 with spaceDx between them.
class PagesLayout : public mui::ILayout {
  public:
    PagesLayout(PageControl* page1, PageControl* page2, int spaceDx);
    ~PagesLayout() override = default;

    mui::Size Measure(const mui::Size availableSize) override;
    mui::Size GetDesiredSize() override { return desiredSize; }
    void Arrange(const IntRect finalRect) override;

    mui::Size desiredSize;
    PageControl* page1;
    PageControl* page2;
    int spaceDx;
};

struct EbookWindowControls {
    MuiBuildResult* muiDef = nullptr;     // owned, with every control and layout
    mui::HwndWrapper* mainWnd = nullptr;  // owned
    mui::ScrollBar* progress = nullptr;
    mui::Button* status = nullptr;
    mui::ILayout* topPart = nullptr;
    PagesLayout* pagesLayout = nullptr;
};

// Null when the definition lacks one of the named parts the window needs.
EbookWindowControls* BuildEbookWindowControls(HWND hwnd);
void FreeEbookWindowControls(EbookWindowControls* ctrls);
// The main style's background from the settings (the system window colour
// with UseSysColors); repaints when it changed.
void UpdateEbookBackgroundColor(EbookWindowControls* ctrls);
