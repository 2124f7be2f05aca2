// "Open in ..." of the document and ebook windows: the viewers configured in
// the settings (commands 500-509, their items built by the File menu), the
// PDF readers the registry locates (commands 470-472, offered in the File
// menu only when the reader is found), and the XPS viewer and HTML Help
// (commands 473 and 474).
#pragma once

#include "win/menu.h"

struct WindowInfo;

// Takes the "Open in" commands through the later-command routing (the
// handler found there keeps the others) and gives the ebook windows their
// way to the configured viewers.
void InstallExternalViewersUI();

// Inserts, before "Properties", one item for each PDF reader that is
// located and can show the window's document, and a separator after them.
void AppendBuiltinViewers(HMENU menu, WindowInfo* win);

// The window's document in one of the located PDF readers (at its current
// page), and whether that reader can show it now.
bool OpenWithAdobeReader(WindowInfo* win);
bool OpenWithFoxitReader(WindowInfo* win);
bool OpenWithPdfXChange(WindowInfo* win);
bool CanViewWithAdobeReader(WindowInfo* win);
bool CanViewWithFoxitReader(WindowInfo* win);
bool CanViewWithPdfXChange(WindowInfo* win);
// The window's file in the XPS viewer or in HTML Help of this system (a
// program found on PATH, ExternalViewers.h): commands 473 and 474, which no
// menu item, button or key sends. A file the window failed to load counts.
bool OpenWithXpsViewer(WindowInfo* win);
bool OpenWithHtmlHelp(WindowInfo* win);
bool CanViewWithXpsViewer(WindowInfo* win);
bool CanViewWithHtmlHelp(WindowInfo* win);
