// The X11 presenter. A program that wants its windows on screen calls
// x11::Install() once at start-up, before showing a window. Nothing touches
// the display until the first top-level window is shown; with VPDF_HEADLESS=1
// or without a usable DISPLAY every window stays headless.
#pragma once

#include <string>
#include <vector>

namespace x11 {

// Registers the presenter with the window manager (idempotent).
void Install();
// Whether a display connection is open (after the first window was shown).
bool Connected();
// Opens the display connection now, when the environment allows one, so
// that the screens and work area a program places its first window by are
// the display's; false when the program stays headless.
bool ConnectNow();

// The file paths of a text/uri-list as dropped files: local file: URIs only,
// percent-escapes decoded; comments and other URIs are skipped.
std::vector<std::wstring> PathsFromUriList(const std::string& list);

// The Windows virtual-key code for an X keysym, 0 for none.
unsigned VirtualKeyFromKeysym(unsigned long keysym);

// Clipboard text between the program, whose lines end in CR LF, and other X
// programs, whose lines end in LF: what is offered to them has every CR LF
// made LF; what is read from them has every LF that is not already after a
// CR made CR LF. A lone CR is kept both ways.
std::wstring TextWithUnixLineEnds(const std::wstring& text);
std::wstring TextWithWindowsLineEnds(const std::wstring& text);

}  // namespace x11
