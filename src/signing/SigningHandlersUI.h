// The reader's default signing handlers: what the "Sign File" button, the
// clicks in placing mode and on signature fields, and "Confirm Removal" do.
// InstallReaderDefaultHandler fills the shell's handler table with them
// (and the window seal dialog) once at start-up.
#pragma once

struct WindowInfo;
class PageElement;
class PdfSignature;

void InstallReaderDefaultHandler();

// Command 439: with the button pressed, loads the seal (the seal dialog) and
// enters placing mode, or for a cross-page seal runs its dialog; with the
// button released, leaves placing mode.
void ReaderDefaultHandler_OnButtonSignDocument(WindowInfo* win);
// A click on a page in placing mode: signs at the press point (on every page
// of the range in volume mode), then reloads; leaves placing mode except in
// serial mode.
void ReaderDefaultHandler_OnPlaceSignature(WindowInfo* win);
// A click on a signature field: its dialogs, or for an empty field signing it.
void ReaderDefaultHandler_OnClickSignature(WindowInfo* win, PdfSignature* signature);
// Signs an empty signature field with a seal from the key, then reloads.
void ReaderDefaultHandler_OnClickBlankSignature(WindowInfo* win, PdfSignature* field);
// Removes the last signature after the proof of key possession, then reloads.
void ReaderDefaultHandler_OnRemoveSignature(WindowInfo* win, PageElement* element);
