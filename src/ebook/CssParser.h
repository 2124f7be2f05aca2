// Pull parser over CSS text: a style sheet yields rules, each with its
// selectors and declarations; the value of a style attribute yields
// declarations only. It never allocates and never changes the text; what it
// hands out points into the text and is overwritten by the next call.
#pragma once

#include "ebook/HtmlParserLookup.h"

#include <cstddef>

// Property ids; stored with declarations, so they never change.
enum CssProp : int {
    Css_Color,
    Css_Display,
    Css_Font,
    Css_Font_Family,
    Css_Font_Size,
    Css_Font_Style,
    Css_Font_Weight,
    Css_List_Style,
    Css_Margin,
    Css_Margin_Bottom,
    Css_Margin_Left,
    Css_Margin_Right,
    Css_Margin_Top,
    Css_Max_Width,
    Css_Opacity,
    Css_Padding,
    Css_Padding_Bottom,
    Css_Padding_Left,
    Css_Padding_Right,
    Css_Padding_Top,
    Css_Page_Break_After,
    Css_Page_Break_Before,
    Css_Text_Align,
    Css_Text_Decoration,
    Css_Text_Indent,
    Css_Text_Underline,
    Css_White_Space,
    Css_Word_Wrap,
    Css_Unknown,
};

// Property id of a name (ASCII case ignored); Css_Unknown for other names.
CssProp FindCssProp(const char* name, size_t len);
// The table's spelling of a property; null for Css_Unknown.
const char* CssPropName(CssProp prop);

struct CssSelectorItem {
    const char* s = nullptr;  // the selector text, without surrounding blanks
    size_t textLen = 0;
    // Tag id of a plain tag selector (with or without a class); -1 for any
    // element (".x", "*", "*.x"); Tag_NotFound for every other selector.
    int tag = Tag_NotFound;
    const char* className = nullptr;  // the class name, or null
    size_t classNameLen = 0;
};

struct CssDeclaration {
    CssProp type = Css_Unknown;
    // The property's name as written, for properties outside the table.
    const char* name = nullptr;
    size_t nameLen = 0;
    const char* s = nullptr;  // the value text, without surrounding blanks
    size_t textLen = 0;
};

class CssTokenizer {
  public:
    CssTokenizer(const char* text, size_t length);

    // Moves to the next rule's declaration block; false at the end, and
    // always for a bare declaration list.
    bool NextRule();
    // The next selector of the current rule, or null.
    const CssSelectorItem* NextSelector();
    // The next declaration of the current block (or of the bare list), or
    // null at its end.
    const CssDeclaration* NextDeclaration();

    const char* start;
    const char* currPos;
    const char* end;
    bool inDeclarations = false;
    bool inlineStyle = false;
    const char* selectorStart = nullptr;
    const char* selectorEnd = nullptr;
    CssSelectorItem selector;
    CssDeclaration declaration;
};
