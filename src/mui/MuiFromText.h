// Building controls, layouts and styles from a definition text (the
// text-definition format of base/TextDef.h): top-level blocks named Style,
// ButtonVector, Button, ScrollBar, HorizontalLayout and VerticalLayout, and
// other kinds made by creators registered by name. The result lists what was
// made, in definition order, for lookups by name.
//
//   Style [                        ButtonVector [
//     name: styleNext                name: nextButton
//     parent: buttonDefault          clicked: next
//     fill: gray                     path: M0 0 L10 13 L0 26 Z
//     padding: 0 8                   style_default: styleNext
//   ]                              ]
//   HorizontalLayout [
//     name: top
//     children [
//       prevButton self 1 bottom   (name, size along, size across, alignment)
//     ]
//   ]
#pragma once

#include "base/GrowArray.h"
#include "base/TextDef.h"
#include "mui/MuiButton.h"
#include "mui/MuiControl.h"
#include "mui/MuiLayout.h"

namespace mui {

// What a definition text made. The lists do not own their members: whoever
// builds decides (controls usually become children of a window's wrapper).
struct MuiBuildResult {
    GrowArray<Control*> allControls;
    GrowArray<ButtonVector*> vecButtons;
    GrowArray<Button*> buttons;
    GrowArray<ScrollBar*> scrollBars;
    GrowArray<ILayout*> layouts;
};

// Make a control or a layout of a registered kind from its definition block.
typedef Control* (*ControlCreatorFunc)(TextDefNode* def);
typedef ILayout* (*LayoutCreatorFunc)(MuiBuildResult* res, TextDefNode* def);

// Process-wide, newest first; kind names compared without case.
void RegisterControlCreator(const char* kind, ControlCreatorFunc creator);
void RegisterLayoutCreator(const char* kind, LayoutCreatorFunc creator);

// False, with nothing built, when the text does not parse (unbalanced
// brackets). Otherwise every top-level block is built in order; missing
// styles, unusable paths, unknown kinds and unknown child names are skipped.
bool BuildControlsFromText(const char* s, MuiBuildResult& res);

// First match by name, without case; null when there is none.
Control* LookupControlByName(MuiBuildResult& res, const char* name);
ILayout* LookupLayoutByName(MuiBuildResult& res, const char* name);
Button* FindButtonNamed(MuiBuildResult& res, const char* name);
ScrollBar* FindScrollBarNamed(MuiBuildResult& res, const char* name);

// An alignment name ("center", "top", "bottom", "left", "right"; other words
// mean left).
ElAlignData ParseElAlign(const char* s);

// A path in an SVG-like syntax: M, L, H, V and Z (and their relative
// lower-case forms) make the path; C, S, Q, T and A are read and add
// nothing. Null when the text does not parse.
Gdiplus::GraphicsPath* BuildPathFromText(const char* s);

}  // namespace mui

using MuiBuildResult = mui::MuiBuildResult;
