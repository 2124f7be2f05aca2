// "Open in ..." of the document and ebook windows: the viewers configured in
// the settings (commands 500-509, their items built by the File menu) and
// the PDF readers the registry locates (commands 470-472, offered in the
// File menu only when the reader is found).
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
