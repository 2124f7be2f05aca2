// The stock controls: a text button, a button drawn from a vector path, and
// a thin progress bar.
#pragma once

#include "mui/MuiControl.h"

namespace mui {

class Button : public Control {
  public:
    // The same style for the normal and the hovered state.
    Button(const wchar_t* s, Style* def, Style* mouseOver);
    ~Button() override;

    // The size computed from the text and the style.
    Size Measure(const Size availableSize) override;
    void Paint(Gdiplus::Graphics* gfx, int offX, int offY) override;
    void OnMouseEnter() override;
    void OnMouseLeave() override;

    void SetText(const wchar_t* s);
    void SetStyles(Style* def, Style* mouseOver);
    // Computes the desired size; a new layout when it changed, else a repaint.
    void RecalculateSize(bool repaintIfSizeDidntChange);

    Style* styleDefault = nullptr;
    Style* styleMouseOver = nullptr;
    wchar_t* text = nullptr;
    int textWidth = 0;
};

class ButtonVector : public Control {
  public:
    ButtonVector();
    explicit ButtonVector(Gdiplus::GraphicsPath* gp);
    ~ButtonVector() override;

    Size Measure(const Size availableSize) override;
    void Paint(Gdiplus::Graphics* gfx, int offX, int offY) override;
    void OnMouseEnter() override;
    void OnMouseLeave() override;

    // Takes the path (null: none).
    void SetGraphicsPath(Gdiplus::GraphicsPath* gp);
    void SetStyles(Style* def, Style* mouseOver);
    void RecalculateSize(bool repaintIfSizeDidntChange);

    Style* styleDefault = nullptr;
    Style* styleMouseOver = nullptr;
    Gdiplus::GraphicsPath* graphicsPath = nullptr;
};

class ScrollBar : public Control {
  public:
    explicit ScrollBar(int onOverDy = 12, int inactiveDy = 5);

    Size Measure(const Size availableSize) override;
    void Paint(Gdiplus::Graphics* gfx, int offX, int offY) override;
    void OnMouseEnter() override;
    void OnMouseLeave() override;

    // 0..1; repaints when the filled width in pixels changes.
    void SetFilled(float perc);

    int onOverDy;
    int inactiveDy;
    float filledPerc = 0.f;
};

}  // namespace mui
