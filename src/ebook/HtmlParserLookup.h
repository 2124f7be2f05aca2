// Fixed lookup tables shared by the HTML tokenizer, the DOM parser, the CSS
// parser and the formatter: tag ids, the self-closing and inline tag sets,
// alignment names and the named character references.
#pragma once

#include <cstddef>
#include <cstdint>

// Tag ids; the order is the table's order and the values are stored in
// style rules, so they never change.
enum HtmlTag : int {
    Tag_A,
    Tag_Abbr,
    Tag_Acronym,
    Tag_Area,
    Tag_Audio,
    Tag_B,
    Tag_Base,
    Tag_Basefont,
    Tag_Blockquote,
    Tag_Body,
    Tag_Br,
    Tag_Center,
    Tag_Code,
    Tag_Col,
    Tag_Dd,
    Tag_Div,
    Tag_Dl,
    Tag_Dt,
    Tag_Em,
    Tag_Font,
    Tag_Frame,
    Tag_H1,
    Tag_H2,
    Tag_H3,
    Tag_H4,
    Tag_H5,
    Tag_H6,
    Tag_Head,
    Tag_Hr,
    Tag_Html,
    Tag_I,
    Tag_Image,
    Tag_Img,
    Tag_Input,
    Tag_Lh,
    Tag_Li,
    Tag_Link,
    Tag_MbpPagebreak,
    Tag_Meta,
    Tag_Nav,
    Tag_Object,
    Tag_Ol,
    Tag_P,
    Tag_Pagebreak,
    Tag_Param,
    Tag_Pre,
    Tag_S,
    Tag_Script,
    Tag_Section,
    Tag_Small,
    Tag_Span,
    Tag_Strike,
    Tag_Strong,
    Tag_Style,
    Tag_Sub,
    Tag_Subtitle,
    Tag_Sup,
    Tag_Svg,
    Tag_Table,
    Tag_Td,
    Tag_Th,
    Tag_Title,
    Tag_Tr,
    Tag_Tt,
    Tag_U,
    Tag_Ul,
    Tag_Video,
    Tag_NotFound,  // any name not in the table
};

enum AlignAttr : int {
    Align_Center,
    Align_Justify,
    Align_Left,
    Align_Right,
    Align_NotFound,
};

// Tag id of the name (ASCII case ignored); Tag_NotFound for other names.
HtmlTag LookupTagId(const char* name, size_t len);
// The table's spelling of a tag (lower case); null for Tag_NotFound.
const char* HtmlTagName(HtmlTag tag);
// Tags that never have content (area, base, br, img, meta, ...).
bool IsVoidTag(HtmlTag tag);
bool IsInlineTagId(HtmlTag tag);
// "center", "justify", "left", "right" (ASCII case ignored), else
// Align_NotFound.
AlignAttr LookupAlignValue(const char* s, size_t len);
// Code point of a named character reference (case matters); -1 when the
// name is not in the table.
int LookupEntity(const char* name, size_t len);

// The entity table in name order, for diagnosis.
size_t EntityCount();
const char* EntityName(size_t i);
int EntityCodePoint(size_t i);
