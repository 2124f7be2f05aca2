// Styles: named sets of properties (font, colours, padding, borders,
// alignment, vector fill and stroke) that inherit from a parent style and
// from the built-in "default" style. Properties are interned in one pool so
// that equal values are one object, and each style is resolved once into a
// flat ResolvedStyle that is resolved again only when the style or one of
// its ancestors changed (the sum of their generations differs).
//
// The property pool, styles and FindStyle are used from the UI thread only;
// ResolveStyle takes the mui lock.
#pragma once

#include "base/GrowArray.h"
#include "win/gdiplus.h"

#include <cstddef>

namespace mui {

enum PropType {
    PropStyleName = 0,
    PropFontName,
    PropFontSize,
    PropFontWeight,
    PropPadding,
    PropColor,
    PropBgColor,
    PropBorderTopWidth,
    PropBorderRightWidth,
    PropBorderBottomWidth,
    PropBorderLeftWidth,
    PropBorderTopColor,
    PropBorderRightColor,
    PropBorderBottomColor,
    PropBorderLeftColor,
    PropTextAlign,
    PropVertAlign,
    PropHorizAlign,
    PropFill,
    PropStroke,
    PropStrokeWidth,
    PropsCount
};

enum AlignAttr {
    AlignCenter = 0,
    AlignJustify = 1,
    AlignLeft = 2,
    AlignRight = 3,
    AlignNotApplicable = 4,
};

// Where an element sits in its container: the point at `elementPoint` of the
// element's size lies at `containerPoint` of the available size.
struct ElAlignData {
    float elementPoint;
    float containerPoint;
    bool operator==(const ElAlignData& o) const {
        return elementPoint == o.elementPoint && containerPoint == o.containerPoint;
    }
};

enum class ElAlign { Center, Top, Bottom, Left, Right };
ElAlignData GetElAlign(ElAlign align);

struct Padding {
    int top;
    int right;
    int bottom;
    int left;
    bool operator==(const Padding& o) const {
        return top == o.top && right == o.right && bottom == o.bottom && left == o.left;
    }
};

enum ColorType { ColorSolid = 0, ColorGradientLinear = 1 };

// A colour fill: a solid colour with its brush (made with the property), or
// a linear gradient whose brush is made for the rectangle last asked for.
struct ColorData {
    ColorType type;
    Gdiplus::ARGB color;  // solid
    Gdiplus::SolidBrush* solidBrush;
    Gdiplus::LinearGradientMode mode;  // gradient
    Gdiplus::ARGB startColor;
    Gdiplus::ARGB endColor;
    Gdiplus::RectF* rect;  // of the cached gradient brush, or null
    Gdiplus::LinearGradientBrush* gradientBrush;
};

struct Prop {
    PropType type;
    union {
        char* styleName;
        wchar_t* fontName;
        float floatVal;  // font size, border widths, stroke width
        int intVal;      // font weight (a Gdiplus::FontStyle), text alignment
        Padding padding;
        ColorData* color;
        ElAlignData elAlign;
    };

    bool Eq(const Prop* other) const;

    // Interned constructors: each returns the pool's equal property when
    // there is one.
    static Prop* AllocStyleName(const char* name);
    static Prop* AllocFontName(const wchar_t* name);
    static Prop* AllocFontSize(float size);
    static Prop* AllocFontWeight(Gdiplus::FontStyle style);
    static Prop* AllocPadding(int top, int right, int bottom, int left);
    static Prop* AllocColorSolid(PropType type, Gdiplus::ARGB color);
    static Prop* AllocColorSolid(PropType type, const char* colorText);
    static Prop* AllocColorLinearGradient(PropType type,
                                          Gdiplus::LinearGradientMode mode,
                                          Gdiplus::ARGB start,
                                          Gdiplus::ARGB end);
    static Prop* AllocWidth(PropType type, float width);
    static Prop* AllocTextAlign(AlignAttr align);
    static Prop* AllocAlign(PropType type, float elementPoint, float containerPoint);
    static Prop* AllocAlign(PropType type, ElAlign align);
};

// Number of properties in the pool (for tests).
size_t PropPoolSize();

class Style {
  public:
    explicit Style(Style* inheritsFrom = nullptr);
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;

    // Puts a property in: one of the same type is replaced; the generation
    // grows unless the value stays the same.
    void Set(Prop* prop);
    // Shorthands for the properties set in groups.
    void SetName(const char* name);
    void SetBorderWidth(float width);
    void SetBorderColor(Gdiplus::ARGB color);

    Style* inheritsFrom;
    size_t gen;
    GrowArray<Prop*> props;
};

// The flat record a control paints with.
struct ResolvedStyle {
    const char* styleName;
    const wchar_t* fontName;
    float fontSize;
    Gdiplus::FontStyle fontWeight;
    Padding padding;
    ColorData* color;
    ColorData* bgColor;
    float borderWidth[4];        // top, right, bottom, left
    ColorData* borderColors[4];  // top, right, bottom, left
    AlignAttr textAlign;
    ElAlignData vertAlign;
    ElAlignData horizAlign;
    ColorData* fill;
    ColorData* stroke;
    float strokeWidth;
};

// "black", "#abc", "#80ff0000", "rgb(1,2,3)", "rgba(1,2,3,4)",
// "rgb(10%,20%,30%)" ... to ARGB; an unknown name gives 0 (transparent).
Gdiplus::ARGB ParseColorText(const char* text);

// The resolved record of the style (null: the "default" style), from the
// cache when neither the style nor an ancestor changed since; *changed (when
// given) tells whether it had to be resolved again. The record lives as long
// as the process; resolving again updates it in place.
ResolvedStyle* ResolveStyle(Style* style, bool* changed = nullptr);
// The style resolved under that name (case-sensitive), or null: only styles
// resolved at least once can be found.
Style* FindStyle(const char* name);
// Built-in styles "default", "buttonDefault", "buttonDefaultMouseOver".
void CreateDefaultStyles();
Style* GetStyleDefault();

// The brush painting the fill over the rectangle; owned by the fill (or, for
// an unknown kind, a transparent brush the toolkit keeps).
Gdiplus::Brush* BrushForFill(ColorData* fill, const Gdiplus::RectF& r);
Gdiplus::Brush* BrushForFill(ColorData* fill, const Gdiplus::Rect& r);

}  // namespace mui
