// Style properties, their pool, styles and their resolution cache, colour
// texts and fill brushes.
#include "mui/MuiCss.h"

#include "base/TextOps.h"
#include "mui/MuiBase.h"

#include <cstdlib>
#include <cstring>

using namespace Gdiplus;

namespace mui {

namespace {

// Every interned property of the process; created on first use and never freed.
GrowArray<Prop*>* gProps = nullptr;

// Entries are heap objects in the array, so a pointer to their resolved record stays valid while
// the cache grows.
struct StyleCacheEntry {
    Style* style;
    size_t genSum;
    ResolvedStyle resolved;
};
GrowArray<StyleCacheEntry*>* gStyleCache = nullptr;

// Set by CreateDefaultStyles; until then ResolveStyle hands out an empty record.
Style* gStyleDefault = nullptr;

GrowArray<Prop*>& Pool() {
    if (!gProps) {
        gProps = new GrowArray<Prop*>();
    }
    return *gProps;
}

GrowArray<StyleCacheEntry*>& Cache() {
    if (!gStyleCache) {
        gStyleCache = new GrowArray<StyleCacheEntry*>();
    }
    return *gStyleCache;
}

// A colour owns its brushes and the rectangle of the gradient brush.
void FreeColorData(ColorData* c) {
    if (!c) {
        return;
    }
    delete c->solidBrush;
    delete c->gradientBrush;
    delete c->rect;
    delete c;
}

// The type tells which union member is live; only the name strings and colour data own memory.
void FreePropValue(Prop* p) {
    if (p->type == PropStyleName) {
        free(p->styleName);
    } else if (p->type == PropFontName) {
        free(p->fontName);
    } else if (p->type == PropColor || p->type == PropBgColor || p->type == PropFill || p->type == PropStroke ||
               (p->type >= PropBorderTopColor && p->type <= PropBorderLeftColor)) {
        FreeColorData(p->color);
    }
}

// The same pointer or the same kind and values; brushes are not compared, so a fresh gradient
// equals a pooled one.
bool ColorEq(const ColorData* a, const ColorData* b) {
    if (a == b) {
        return true;
    }
    if (!a || !b || a->type != b->type) {
        return false;
    }
    if (a->type == ColorSolid) {
        return a->color == b->color;
    }
    return a->mode == b->mode && a->startColor == b->startColor && a->endColor == b->endColor;
}

// The border colour range relies on the four border colour types being consecutive in PropType.
bool IsColorProp(PropType t) {
    return t == PropColor || t == PropBgColor || t == PropFill || t == PropStroke ||
           (t >= PropBorderTopColor && t <= PropBorderLeftColor);
}

// Keeps `p` when the pool has no equal property, else frees it and returns
// the pool's.
Prop* Intern(Prop* p) {
    // A linear search over the whole pool, which grows by one for each distinct value.
    for (Prop* q : Pool()) {
        if (q->Eq(p)) {
            FreePropValue(p);
            delete p;
            return q;
        }
    }
    Pool().Append(p);
    return p;
}

Prop* NewProp(PropType type) {
    Prop* p = new Prop();
    // Zeroing leaves every union member and colour pointer null, so freeing or comparing a partly
    // filled property is defined.
    memset((void*)p, 0, sizeof(*p));
    p->type = type;
    return p;
}

}  // namespace

// Different types are never equal; a type no case covers and that is not a colour compares false.
bool Prop::Eq(const Prop* other) const {
    if (type != other->type) {
        return false;
    }
    switch (type) {
        case PropStyleName:
            return text::Equal(styleName, other->styleName);
        case PropFontName:
            return text::EqualW(fontName, other->fontName);
        case PropFontSize:
        case PropBorderTopWidth:
        case PropBorderRightWidth:
        case PropBorderBottomWidth:
        case PropBorderLeftWidth:
        case PropStrokeWidth:
            return floatVal == other->floatVal;
        case PropFontWeight:
        case PropTextAlign:
            return intVal == other->intVal;
        case PropPadding:
            return padding == other->padding;
        case PropVertAlign:
        case PropHorizAlign:
            return elAlign == other->elAlign;
        default:
            if (IsColorProp(type)) {
                return ColorEq(color, other->color);
            }
            return false;
    }
}

Prop* Prop::AllocStyleName(const char* name) {
    Prop* p = NewProp(PropStyleName);
    // The name is copied; the caller's string is not kept.
    p->styleName = text::Dup(name);
    return Intern(p);
}

Prop* Prop::AllocFontName(const wchar_t* name) {
    Prop* p = NewProp(PropFontName);
    p->fontName = text::DupW(name);
    return Intern(p);
}

Prop* Prop::AllocFontSize(float size) {
    Prop* p = NewProp(PropFontSize);
    p->floatVal = size;
    return Intern(p);
}

Prop* Prop::AllocFontWeight(FontStyle style) {
    Prop* p = NewProp(PropFontWeight);
    p->intVal = (int)style;
    return Intern(p);
}

Prop* Prop::AllocPadding(int top, int right, int bottom, int left) {
    Prop* p = NewProp(PropPadding);
    p->padding = Padding{top, right, bottom, left};
    return Intern(p);
}

Prop* Prop::AllocColorSolid(PropType type, ARGB color) {
    Prop* p = NewProp(type);
    ColorData* c = new ColorData();
    memset((void*)c, 0, sizeof(*c));
    c->type = ColorSolid;
    c->color = color;
    p->color = c;
    // The same search as Intern, but the new property is deleted without FreePropValue because it
    // has no brush yet.
    for (Prop* q : Pool()) {
        if (q->Eq(p)) {
            delete c;
            delete p;
            return q;
        }
    }
    // Only a property that stays gets its brush.
    c->solidBrush = new SolidBrush(Color(color));
    Pool().Append(p);
    return p;
}

Prop* Prop::AllocColorSolid(PropType type, const char* colorText) {
    // Text that parses to nothing gives colour 0, a transparent solid fill.
    return AllocColorSolid(type, ParseColorText(colorText));
}

Prop* Prop::AllocColorLinearGradient(PropType type, LinearGradientMode mode, ARGB start, ARGB end) {
    Prop* p = NewProp(type);
    ColorData* c = new ColorData();
    memset((void*)c, 0, sizeof(*c));
    c->type = ColorGradientLinear;
    c->mode = mode;
    c->startColor = start;
    c->endColor = end;
    p->color = c;
    // The gradient brush is not made here; BrushForFill makes it for the first rectangle it is
    // asked for.
    return Intern(p);
}

Prop* Prop::AllocWidth(PropType type, float width) {
    Prop* p = NewProp(type);
    p->floatVal = width;
    return Intern(p);
}

Prop* Prop::AllocTextAlign(AlignAttr align) {
    Prop* p = NewProp(PropTextAlign);
    p->intVal = (int)align;
    return Intern(p);
}

Prop* Prop::AllocAlign(PropType type, float elementPoint, float containerPoint) {
    Prop* p = NewProp(type);
    p->elAlign = ElAlignData{elementPoint, containerPoint};
    return Intern(p);
}

Prop* Prop::AllocAlign(PropType type, ElAlign align) {
    ElAlignData d = GetElAlign(align);
    return AllocAlign(type, d.elementPoint, d.containerPoint);
}

size_t PropPoolSize() {
    return Pool().Len();
}

ElAlignData GetElAlign(ElAlign align) {
    // Top and Left share the start fraction 0, Bottom and Right the end 1, and anything else
    // centres at 0.5.
    switch (align) {
        case ElAlign::Top:
        case ElAlign::Left:
            return ElAlignData{0.f, 0.f};
        case ElAlign::Bottom:
        case ElAlign::Right:
            return ElAlignData{1.f, 1.f};
        case ElAlign::Center:
        default:
            return ElAlignData{.5f, .5f};
    }
}

// The generation starts at 1, so a style always adds to the sum even before any property is set.
Style::Style(Style* inheritsFrom) : inheritsFrom(inheritsFrom), gen(1) {}

void Style::Set(Prop* prop) {
    if (!prop) {
        return;
    }
    // The slot is taken by reference so the replacement overwrites it; since properties are
    // interned, an equal value is usually the same pointer and leaves the generation alone.
    for (Prop*& p : props) {
        if (p->type == prop->type) {
            if (!p->Eq(prop)) {
                gen++;
            }
            p = prop;
            return;
        }
    }
    // A type the style did not have yet is appended and always raises the generation.
    props.Append(prop);
    gen++;
}

void Style::SetName(const char* name) {
    Set(Prop::AllocStyleName(name));
}

// Four separate properties, each interned and each able to raise the generation.
void Style::SetBorderWidth(float width) {
    Set(Prop::AllocWidth(PropBorderTopWidth, width));
    Set(Prop::AllocWidth(PropBorderRightWidth, width));
    Set(Prop::AllocWidth(PropBorderBottomWidth, width));
    Set(Prop::AllocWidth(PropBorderLeftWidth, width));
}

void Style::SetBorderColor(ARGB color) {
    Set(Prop::AllocColorSolid(PropBorderTopColor, color));
    Set(Prop::AllocColorSolid(PropBorderRightColor, color));
    Set(Prop::AllocColorSolid(PropBorderBottomColor, color));
    Set(Prop::AllocColorSolid(PropBorderLeftColor, color));
}

namespace {

struct NamedColor {
    const char* name;
    ARGB color;
};

const NamedColor kNamedColors[] = {
    {"black", 0xFF000000},      {"blue", 0xFF0000FF},       {"gray", 0xFF808080},        {"green", 0xFF008000},
    {"red", 0xFFFF0000},        {"white", 0xFFFFFFFF},      {"transparent", 0x00000000}, {"sepia", 0xFFFBF0D9},
    {"light blue", 0xFF64C7EF}, {"light gray", 0xFFF0F0F0},
};

ARGB MakeArgb(unsigned a, unsigned r, unsigned g, unsigned b) {
    // Components go in unclamped, as given.
    return (ARGB)((a << 24) | (r << 16) | (g << 8) | b);
}

// In double, as the float constant widens: 100 % gives 254, not 255.
int Percent255(float v) {
    return (int)((double)v * 2.55f);
}

}  // namespace

ARGB ParseColorText(const char* s) {
    if (!s) {
        return 0;
    }
    // Accepts "0x", "#", both in that order, or neither before the digits.
    if (text::StartsWith(s, "0x")) {
        s += 2;
    }
    if (*s == '#') {
        s++;
    }
    unsigned a, r, g, b;
    // Three digits are each scaled by 17: "#a00" gives red 10 * 17 = 170 (0xAA).
    if (text::Parse(s, "%1x%1x%1x%$", &r, &g, &b)) {
        return MakeArgb(0xFF, r * 17, g * 17, b * 17);
    }
    if (text::Parse(s, "%2x%2x%2x%$", &r, &g, &b)) {
        return MakeArgb(0xFF, r, g, b);
    }
    int ir, ig, ib, ia;
    if (text::Parse(s, "rgb(%d,%d,%d)", &ir, &ig, &ib)) {
        return MakeArgb(0xFF, (unsigned)ir, (unsigned)ig, (unsigned)ib);
    }
    // Eight digits carry alpha first: "#80ff0000" gives alpha 0x80, red 0xFF.
    if (text::Parse(s, "%2x%2x%2x%2x%$", &a, &r, &g, &b)) {
        return MakeArgb(a, r, g, b);
    }
    if (text::Parse(s, "rgba(%d,%d,%d,%d)", &ir, &ig, &ib, &ia)) {
        return MakeArgb((unsigned)ia, (unsigned)ir, (unsigned)ig, (unsigned)ib);
    }
    float fr, fg, fb, fa;
    if (text::Parse(s, "rgb(%f%%,%f%%,%f%%)", &fr, &fg, &fb)) {
        return MakeArgb(0xFF, (unsigned)Percent255(fr), (unsigned)Percent255(fg), (unsigned)Percent255(fb));
    }
    if (text::Parse(s, "rgba(%f%%,%f%%,%f%%,%f%%)", &fr, &fg, &fb, &fa)) {
        return MakeArgb((unsigned)Percent255(fa), (unsigned)Percent255(fr), (unsigned)Percent255(fg),
                        (unsigned)Percent255(fb));
    }
    // Names are matched without regard to case, after any prefix was stripped.
    for (const NamedColor& c : kNamedColors) {
        if (text::EqualI(s, c.name)) {
            return c.color;
        }
    }
    return 0;
}

namespace {

// Any change to the style, an ancestor or the default style raises the sum: generations 3 and 2
// plus a default of 18 give 23.
size_t GenerationSum(Style* style) {
    size_t sum = 0;
    for (Style* s = style; s; s = s->inheritsFrom) {
        sum += s->gen;
    }
    if (gStyleDefault) {
        sum += gStyleDefault->gen;
    }
    return sum;
}

// Collects the nearest property of each type from the style and its
// parents; the name only from the style itself.
void CollectProps(Style* style, Prop** props, bool nameFromFirstOnly) {
    // Only empty slots are filled, so the style's own properties win over its ancestors', and
    // nearer ancestors over farther ones.
    for (Style* s = style; s; s = s->inheritsFrom) {
        for (Prop* p : s->props) {
            if (p->type == PropStyleName && nameFromFirstOnly && s != style) {
                continue;
            }
            if (!props[p->type]) {
                props[p->type] = p;
            }
        }
    }
}

void BuildResolved(Prop** props, ResolvedStyle* r) {
    // Zeroed first; each missing property then gets the fallback written after it.
    memset((void*)r, 0, sizeof(*r));
    r->styleName = props[PropStyleName] ? props[PropStyleName]->styleName : nullptr;
    r->fontName = props[PropFontName] ? props[PropFontName]->fontName : nullptr;
    r->fontSize = props[PropFontSize] ? props[PropFontSize]->floatVal : 0.f;
    r->fontWeight = props[PropFontWeight] ? (FontStyle)props[PropFontWeight]->intVal : FontStyleRegular;
    r->padding = props[PropPadding] ? props[PropPadding]->padding : Padding{0, 0, 0, 0};
    r->color = props[PropColor] ? props[PropColor]->color : nullptr;
    r->bgColor = props[PropBgColor] ? props[PropBgColor]->color : nullptr;
    // Side i reads the width and colour types at offset i, relying on both groups being ordered
    // top, right, bottom, left.
    for (int i = 0; i < 4; i++) {
        Prop* w = props[PropBorderTopWidth + i];
        r->borderWidth[i] = w ? w->floatVal : 0.f;
        Prop* c = props[PropBorderTopColor + i];
        r->borderColors[i] = c ? c->color : nullptr;
    }
    r->textAlign = props[PropTextAlign] ? (AlignAttr)props[PropTextAlign]->intVal : AlignNotApplicable;
    r->vertAlign = props[PropVertAlign] ? props[PropVertAlign]->elAlign : GetElAlign(ElAlign::Center);
    r->horizAlign = props[PropHorizAlign] ? props[PropHorizAlign]->elAlign : GetElAlign(ElAlign::Center);
    r->fill = props[PropFill] ? props[PropFill]->color : nullptr;
    r->stroke = props[PropStroke] ? props[PropStroke]->color : nullptr;
    r->strokeWidth = props[PropStrokeWidth] ? props[PropStrokeWidth]->floatVal : 0.f;
}

}  // namespace

ResolvedStyle* ResolveStyle(Style* style, bool* changed) {
    if (!style) {
        // A control without a style of its own paints with "default".
        style = gStyleDefault;
    }
    std::lock_guard<std::recursive_mutex> guard(MuiLock());
    // An empty record, returned without being cached.
    if (!style) {
        // Before CreateDefaultStyles: an empty record, never cached.
        static ResolvedStyle empty{};
        if (changed) {
            *changed = false;
        }
        return &empty;
    }
    size_t sum = GenerationSum(style);
    StyleCacheEntry* entry = nullptr;
    // Entries are found by style pointer, not by name.
    for (StyleCacheEntry* e : Cache()) {
        if (e->style == style) {
            entry = e;
            break;
        }
    }
    if (entry && entry->genSum == sum) {
        if (changed) {
            *changed = false;
        }
        return &entry->resolved;
    }
    // Also true the first time a style is resolved.
    if (changed) {
        *changed = true;
    }
    Prop* props[PropsCount] = {};
    CollectProps(style, props, true);
    // The default style fills the remaining slots, its name included, so a style without a name of
    // its own resolves to "default".
    if (gStyleDefault) {
        CollectProps(gStyleDefault, props, false);
    }
    if (!entry) {
        entry = new StyleCacheEntry();
        entry->style = style;
        Cache().Append(entry);
    }
    entry->genSum = sum;
    // Built in place, so every control holding this record sees the new values.
    BuildResolved(props, &entry->resolved);
    return &entry->resolved;
}

Style* FindStyle(const char* name) {
    if (!name) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(MuiLock());
    // The first entry with the name wins, in order of first resolution.
    for (StyleCacheEntry* e : Cache()) {
        if (text::Equal(e->resolved.styleName, name)) {
            return e->style;
        }
    }
    return nullptr;
}

void CreateDefaultStyles() {
    // A second call does nothing.
    if (gStyleDefault) {
        return;
    }
    Style* def = new Style();
    def->SetName("default");
    def->Set(Prop::AllocFontName(L"Times New Roman"));
    def->Set(Prop::AllocFontSize(14));
    def->Set(Prop::AllocFontWeight(FontStyleBold));
    def->Set(Prop::AllocColorSolid(PropColor, "black"));
    def->Set(Prop::AllocColorLinearGradient(PropBgColor, LinearGradientModeVertical, 0xFFF5F6F6, 0xFFE4E4E3));
    def->SetBorderWidth(1);
    def->SetBorderColor(0xFF999999);
    // Overrides the bottom colour SetBorderColor just set; the value differs, so the generation
    // grows again.
    def->Set(Prop::AllocColorSolid(PropBorderBottomColor, "#888"));
    def->Set(Prop::AllocPadding(0, 0, 0, 0));
    def->Set(Prop::AllocTextAlign(AlignLeft));
    def->Set(Prop::AllocAlign(PropVertAlign, ElAlign::Center));
    def->Set(Prop::AllocAlign(PropHorizAlign, ElAlign::Center));
    def->Set(Prop::AllocColorSolid(PropFill, "white"));
    def->Set(Prop::AllocColorSolid(PropStroke, "black"));
    def->Set(Prop::AllocWidth(PropStrokeWidth, 0.5f));
    // Stored before the button styles are resolved, so their sums and properties take the default
    // into account.
    gStyleDefault = def;

    Style* button = new Style(def);
    button->SetName("buttonDefault");
    button->Set(Prop::AllocPadding(4, 8, 4, 8));
    button->Set(Prop::AllocFontName(L"Lucida Grande"));
    button->Set(Prop::AllocFontSize(8));
    button->Set(Prop::AllocFontWeight(FontStyleBold));

    Style* over = new Style(button);
    over->SetName("buttonDefaultMouseOver");
    over->Set(Prop::AllocColorSolid(PropBorderTopColor, "#777"));
    over->Set(Prop::AllocColorSolid(PropBorderRightColor, "#777"));
    over->Set(Prop::AllocColorSolid(PropBorderBottomColor, "#666"));

    // Resolving each once puts it in the cache, the only place FindStyle looks for names.
    ResolveStyle(def);
    ResolveStyle(button);
    ResolveStyle(over);
}

Style* GetStyleDefault() {
    return gStyleDefault;
}

Brush* BrushForFill(ColorData* fill, const RectF& r) {
    // A solid fill returns the brush AllocColorSolid made when the property was kept.
    if (fill && fill->type == ColorSolid) {
        return fill->solidBrush;
    }
    if (fill && fill->type == ColorGradientLinear) {
        // The cached gradient brush is reused only for an identical rectangle; any other rectangle
        // deletes it and builds a new one.
        if (fill->rect && fill->gradientBrush && fill->rect->X == r.X && fill->rect->Y == r.Y &&
            fill->rect->Width == r.Width && fill->rect->Height == r.Height) {
            return fill->gradientBrush;
        }
        delete fill->gradientBrush;
        delete fill->rect;
        fill->rect = new RectF(r);
        // Tiled, like every gradient brush of the layer.
        fill->gradientBrush = new LinearGradientBrush(r, Color(fill->startColor), Color(fill->endColor), fill->mode);
        return fill->gradientBrush;
    }
    // A null fill or an unknown kind paints with one static transparent brush, never freed.
    static SolidBrush* transparent = new SolidBrush(Color(0));
    return transparent;
}

Brush* BrushForFill(ColorData* fill, const Rect& r) {
    return BrushForFill(fill, RectF((REAL)r.X, (REAL)r.Y, (REAL)r.Width, (REAL)r.Height));
}

}  // namespace mui
