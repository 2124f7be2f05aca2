// Controls, layouts and styles from a definition text.
#include "mui/MuiFromText.h"

#include "base/TextOps.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

using namespace Gdiplus;

namespace mui {

namespace {

// ---- the records the struct reader fills

struct ButtonVectorDef {
    // The field tables below locate these members by offsetof, so renaming or reordering them
    // needs no table change, but adding one needs a new table entry and count.
    char* name;
    char* clicked;
    char* path;
    char* styleDefault;
    char* styleMouseOver;
};

struct ButtonDef {
    char* name;
    // Filled as a wide string (TextDefFieldWString) because Button takes wide text.
    wchar_t* text;
    char* style;
};

struct ScrollBarDef {
    char* name;
    char* style;
    char* cursor;
};

struct LayoutChildDef {
    char* controlName;
    // sla and snla are passed to LayoutChildEntry::Set as the along-axis and across-axis sizes.
    char* sla;
    char* snla;
    char* align;
};

struct DirectionalLayoutDef {
    char* name;
    // Each element points to a LayoutChildDef, read with kLayoutChildInfo as named by this field's
    // table entry.
    GrowArray<void*>* children;
};

constexpr uint32_t kString = TextDefFieldString;

const TextDefFieldInfo kButtonVectorFields[] = {
    {offsetof(ButtonVectorDef, name), kString, 0},           {offsetof(ButtonVectorDef, clicked), kString, 0},
    {offsetof(ButtonVectorDef, path), kString, 0},           {offsetof(ButtonVectorDef, styleDefault), kString, 0},
    {offsetof(ButtonVectorDef, styleMouseOver), kString, 0},
};
// The count, 5, must equal both the number of entries in kButtonVectorFields and the number of
// names in the null-separated key list, which appear in the same order.
const TextDefStructInfo kButtonVectorInfo = {
    sizeof(ButtonVectorDef), 5, "name\0clicked\0path\0style_default\0style_mouse_over\0", kButtonVectorFields};

const TextDefFieldInfo kButtonFields[] = {
    {offsetof(ButtonDef, name), kString, 0},
    {offsetof(ButtonDef, text), TextDefFieldWString, 0},
    {offsetof(ButtonDef, style), kString, 0},
};
const TextDefStructInfo kButtonInfo = {sizeof(ButtonDef), 3, "name\0text\0style\0", kButtonFields};

const TextDefFieldInfo kScrollBarFields[] = {
    {offsetof(ScrollBarDef, name), kString, 0},
    {offsetof(ScrollBarDef, style), kString, 0},
    {offsetof(ScrollBarDef, cursor), kString, 0},
};
const TextDefStructInfo kScrollBarInfo = {sizeof(ScrollBarDef), 3, "name\0style\0cursor\0", kScrollBarFields};

const TextDefFieldInfo kLayoutChildFields[] = {
    {offsetof(LayoutChildDef, controlName), kString, 0},
    {offsetof(LayoutChildDef, sla), kString, 0},
    {offsetof(LayoutChildDef, snla), kString, 0},
    {offsetof(LayoutChildDef, align), kString, 0},
};
const TextDefStructInfo kLayoutChildInfo = {sizeof(LayoutChildDef), 4, "control_name\0sla\0snla\0align\0",
                                            kLayoutChildFields};

const TextDefFieldInfo kDirectionalLayoutFields[] = {
    {offsetof(DirectionalLayoutDef, name), kString, 0},
    {offsetof(DirectionalLayoutDef, children), TextDefFieldArray | kTextDefFieldCompact, (uintptr_t)&kLayoutChildInfo},
};
const TextDefStructInfo kDirectionalLayoutInfo = {sizeof(DirectionalLayoutDef), 2, "name\0children\0",
                                                  kDirectionalLayoutFields};

// ---- creator registries

struct ControlCreator {
    char* kind;
    ControlCreatorFunc create;
};
struct LayoutCreator {
    char* kind;
    LayoutCreatorFunc create;
};

GrowArray<ControlCreator>& ControlCreators() {
    // Made on first use, so a registration from another static initializer finds the list already
    // built. The list is never deleted.
    static GrowArray<ControlCreator>* list = new GrowArray<ControlCreator>();
    return *list;
}

GrowArray<LayoutCreator>& LayoutCreators() {
    static GrowArray<LayoutCreator>* list = new GrowArray<LayoutCreator>();
    return *list;
}

// The first match wins; registration inserts at the front, so for a kind registered twice the
// newer creator is used.
ControlCreatorFunc FindControlCreator(const char* kind) {
    for (ControlCreator& c : ControlCreators()) {
        if (text::EqualI(c.kind, kind)) {
            return c.create;
        }
    }
    return nullptr;
}

LayoutCreatorFunc FindLayoutCreator(const char* kind) {
    for (LayoutCreator& c : LayoutCreators()) {
        if (text::EqualI(c.kind, kind)) {
            return c.create;
        }
    }
    return nullptr;
}

// ---- styles

bool KeyIs(const TextDefNode* n, const char* key) {
    size_t len = strlen(key);
    // Compares the key's span by length, then by prefix without case, so "col" does not match a
    // "col_x" key. A node without a key never matches.
    return n->keyStart && (size_t)(n->keyEnd - n->keyStart) == len && text::EqualNI(n->keyStart, key, len);
}

AlignAttr ParseTextAlign(const char* s) {
    if (text::EqualI(s, "center")) {
        return AlignCenter;
    }
    if (text::EqualI(s, "justify")) {
        return AlignJustify;
    }
    if (text::EqualI(s, "left")) {
        return AlignLeft;
    }
    if (text::EqualI(s, "right")) {
        return AlignRight;
    }
    return AlignNotApplicable;
}

Prop* ParsePadding(const char* s) {
    int top, right, bottom, left;
    // Values are top, right, bottom, left. With two numbers the pair is repeated: "0 8" gives top
    // 0, right 8, bottom 0, left 8. With one number, all four sides get it.
    if (text::Parse(s, "%d%_%d%_%d%_%d%_%$", &top, &right, &bottom, &left)) {
        return Prop::AllocPadding(top, right, bottom, left);
    }
    if (text::Parse(s, "%d%_%d%_%$", &top, &right)) {
        return Prop::AllocPadding(top, right, top, right);
    }
    if (text::Parse(s, "%d%_%$", &top)) {
        return Prop::AllocPadding(top, top, top, top);
    }
    return nullptr;
}

float ParseFloat(const char* s) {
    // strtod reads the leading number, so "2px" gives 2 and a non-number gives 0; null also gives
    // 0.
    return s ? (float)strtod(s, nullptr) : 0.f;
}

void ApplyStyleLine(Style* style, const TextDefNode* line) {
    // Lines without a value get an empty string, so the parsers below never see null.
    const char* v = line->valueStart ? line->valueStart : "";
    if (KeyIs(line, "name")) {
        style->SetName(v);
    } else if (KeyIs(line, "parent")) {
        // FindStyle only sees styles already built, so a parent defined later in the text is not
        // found here.
        style->inheritsFrom = FindStyle(v);
    } else if (KeyIs(line, "bg_col")) {
        style->Set(Prop::AllocColorSolid(PropBgColor, v));
    } else if (KeyIs(line, "col")) {
        style->Set(Prop::AllocColorSolid(PropColor, v));
    } else if (KeyIs(line, "fill")) {
        style->Set(Prop::AllocColorSolid(PropFill, v));
    } else if (KeyIs(line, "border_width")) {
        style->SetBorderWidth(ParseFloat(v));
    } else if (KeyIs(line, "padding")) {
        style->Set(ParsePadding(v));
    } else if (KeyIs(line, "stroke_width")) {
        style->Set(Prop::AllocWidth(PropStrokeWidth, ParseFloat(v)));
    } else if (KeyIs(line, "vert_align")) {
        ElAlignData a = ParseElAlign(v);
        style->Set(Prop::AllocAlign(PropVertAlign, a.elementPoint, a.containerPoint));
    } else if (KeyIs(line, "text_align")) {
        style->Set(Prop::AllocTextAlign(ParseTextAlign(v)));
    } else if (KeyIs(line, "font_size")) {
        style->Set(Prop::AllocFontSize(ParseFloat(v)));
    } else if (KeyIs(line, "font_weight")) {
        // Only the regular weight is known to definitions.
        style->Set(Prop::AllocFontWeight(FontStyleRegular));
    }
}

// A first pass finds the name, so a style whose name already exists is skipped before anything is
// allocated.
void StyleFromDef(TextDefNode* def) {
    const char* name = nullptr;
    // Assumes the block has a children list; only value lines are applied, and nested blocks
    // inside a Style are ignored.
    for (TextDefNode* n : *def->children) {
        if (n->type == TextDefValue && KeyIs(n, "name")) {
            name = n->valueStart;
            break;
        }
    }
    // Styles live for the process: an existing name is never redefined.
    if (name && FindStyle(name)) {
        return;
    }
    Style* style = new Style();
    for (TextDefNode* n : *def->children) {
        if (n->type == TextDefValue) {
            ApplyStyleLine(style, n);
        }
    }
    ResolveStyle(style);
}

// ---- controls and layouts

void ButtonVectorFromDef(TextDefNode* def, MuiBuildResult& res) {
    // When the block cannot be read into the struct, nothing is made and nothing is added to the
    // result.
    auto* d = (ButtonVectorDef*)TextDefToStruct(def, &kButtonVectorInfo);
    if (!d) {
        return;
    }
    ButtonVector* b = new ButtonVector();
    b->SetName(d->name);
    // The clicked name is what EventManager::OnLButtonUp compares, without case, against names
    // given to ClickSignalFor.
    b->SetNamedEventClick(d->clicked);
    if (d->path) {
        // The path is optional; per the header, BuildPathFromText gives null for text it cannot
        // parse.
        b->SetGraphicsPath(BuildPathFromText(d->path));
    }
    b->SetStyles(FindStyle(d->styleDefault), FindStyle(d->styleMouseOver));
    // The struct and its strings are freed right after use, so nothing the button keeps may point
    // into them.
    FreeTextDefStruct(d, &kButtonVectorInfo);
    res.allControls.Append(b);
    res.vecButtons.Append(b);
}

void ButtonFromDef(TextDefNode* def, MuiBuildResult& res) {
    auto* d = (ButtonDef*)TextDefToStruct(def, &kButtonInfo);
    if (!d) {
        return;
    }
    Style* style = FindStyle(d->style);
    // The one style serves as both the default style and the hover style.
    Button* b = new Button(d->text, style, style);
    b->SetName(d->name);
    FreeTextDefStruct(d, &kButtonInfo);
    res.allControls.Append(b);
    res.buttons.Append(b);
}

void ScrollBarFromDef(TextDefNode* def, MuiBuildResult& res) {
    auto* d = (ScrollBarDef*)TextDefToStruct(def, &kScrollBarInfo);
    if (!d) {
        return;
    }
    ScrollBar* sb = new ScrollBar(12, 5);
    sb->ApplyStyle(FindStyle(d->style));
    sb->SetName(d->name);
    // d->cursor is read for the format's sake; the window sets its cursor.
    FreeTextDefStruct(d, &kScrollBarInfo);
    // Each control goes into allControls for name lookups and into its typed list.
    res.allControls.Append(sb);
    res.scrollBars.Append(sb);
}

// "self" (any case) gives SizeSelf, else the leading number (0 without one).
float ParseLayoutSize(const char* s) {
    if (text::EqualI(s, "self")) {
        return SizeSelf;
    }
    return ParseFloat(s);
}

// The layout is added to the result even when the block cannot be read, then with no name and no
// children.
void LayoutFromDef(TextDefNode* def, DirectionalLayout* l, MuiBuildResult& res) {
    auto* d = (DirectionalLayoutDef*)TextDefToStruct(def, &kDirectionalLayoutInfo);
    if (d) {
        l->SetName(d->name);
        if (d->children) {
            for (void* p : *d->children) {
                auto* c = (LayoutChildDef*)p;
                // Controls are searched before layouts, so when a control and a layout share a
                // name, the control is used.
                ILayout* child = LookupControlByName(res, c->controlName);
                if (!child) {
                    child = LookupLayoutByName(res, c->controlName);
                }
                if (!child) {
                    // Defined later in the text, or not at all.
                    continue;
                }
                LayoutChildEntry e;
                // For the child line "prevButton self 1 bottom", this gives along SizeSelf, across
                // 1 and bottom alignment.
                e.Set(child, ParseLayoutSize(c->sla), ParseLayoutSize(c->snla), ParseElAlign(c->align));
                l->Add(e);
            }
        }
        FreeTextDefStruct(d, &kDirectionalLayoutInfo);
    }
    res.layouts.Append(l);
}

void BuildFromDef(TextDefNode* def, MuiBuildResult& res) {
    const char* kind = def->keyStart;
    if (!kind) {
        return;
    }
    // Built-in kinds are tested before registered creators, so a creator registered as "Button" or
    // "Style" is never reached.
    if (text::EqualI(kind, "Style")) {
        StyleFromDef(def);
    } else if (text::EqualI(kind, "ButtonVector")) {
        ButtonVectorFromDef(def, res);
    } else if (text::EqualI(kind, "Button")) {
        ButtonFromDef(def, res);
    } else if (text::EqualI(kind, "ScrollBar")) {
        ScrollBarFromDef(def, res);
    } else if (text::EqualI(kind, "HorizontalLayout")) {
        LayoutFromDef(def, new HorizontalLayout(), res);
    } else if (text::EqualI(kind, "VerticalLayout")) {
        LayoutFromDef(def, new VerticalLayout(), res);
    } else if (ControlCreatorFunc create = FindControlCreator(kind)) {
        // A null result from a creator is dropped without error.
        if (Control* c = create(def)) {
            res.allControls.Append(c);
        }
    } else if (LayoutCreatorFunc createLayout = FindLayoutCreator(kind)) {
        // Layout creators get the result, so they can look up controls and layouts built earlier
        // in the text.
        if (ILayout* l = createLayout(&res, def)) {
            res.layouts.Append(l);
        }
    }
}

}  // namespace

void RegisterControlCreator(const char* kind, ControlCreatorFunc creator) {
    *ControlCreators().InsertSlotsAt(0) = ControlCreator{text::Dup(kind), creator};
}

void RegisterLayoutCreator(const char* kind, LayoutCreatorFunc creator) {
    *LayoutCreators().InsertSlotsAt(0) = LayoutCreator{text::Dup(kind), creator};
}

ElAlignData ParseElAlign(const char* s) {
    if (text::EqualI(s, "center")) {
        return GetElAlign(ElAlign::Center);
    }
    if (text::EqualI(s, "top")) {
        return GetElAlign(ElAlign::Top);
    }
    if (text::EqualI(s, "bottom")) {
        return GetElAlign(ElAlign::Bottom);
    }
    if (text::EqualI(s, "right")) {
        return GetElAlign(ElAlign::Right);
    }
    // Any word not listed above, including "left", gives left alignment.
    return GetElAlign(ElAlign::Left);
}

bool BuildControlsFromText(const char* s, MuiBuildResult& res) {
    if (!s) {
        return false;
    }
    TextDefParser parser;
    parser.SetText(0, s);
    parser.BuildTree();
    TextDefNode* root = parser.Root();
    // The parse check comes before any building, so a failed parse leaves res untouched.
    if (parser.error || !root) {
        return false;
    }
    // Only named top-level blocks are built, in text order; that order is why a layout can only
    // reference children defined above it.
    for (TextDefNode* def : *root->children) {
        if (def->type == TextDefNamedBlock) {
            BuildFromDef(def, res);
        }
    }
    return true;
}

Control* LookupControlByName(MuiBuildResult& res, const char* name) {
    // Linear scan in definition order; the first control whose IsNamed matches is returned.
    for (Control* c : res.allControls) {
        if (c->IsNamed(name)) {
            return c;
        }
    }
    return nullptr;
}

ILayout* LookupLayoutByName(MuiBuildResult& res, const char* name) {
    for (ILayout* l : res.layouts) {
        if (l->IsNamed(name)) {
            return l;
        }
    }
    return nullptr;
}

Button* FindButtonNamed(MuiBuildResult& res, const char* name) {
    for (Button* b : res.buttons) {
        if (b->IsNamed(name)) {
            return b;
        }
    }
    return nullptr;
}

ScrollBar* FindScrollBarNamed(MuiBuildResult& res, const char* name) {
    for (ScrollBar* sb : res.scrollBars) {
        if (sb->IsNamed(name)) {
            return sb;
        }
    }
    return nullptr;
}

}  // namespace mui
