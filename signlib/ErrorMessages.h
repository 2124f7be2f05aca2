// How a result code reaches the user: the text of its message box, and
// ShowErrorMessage, the one routine every signing command and dialog ends a
// failed operation with.
#pragma once

#include "signlib/ErrorCodes.h"
#include "win/types.h"

#include <string>

struct HWND__;
typedef HWND__* HWND;

// The message box text of a result code, in a language (0: the user's
// interface language, which is also what picks the string table and the
// system's texts when the box is shown):
//  - the two cancellation codes give an empty text: they are never shown;
//  - our own codes (customer bit) give the string-table text of their low
//    word, or, when the id has none, the system's generic text for a failed
//    operation (0x80280009); then "\r\n\r\n(0x%08X)";
//  - every other code gives its system text, which ends with its own line
//    break, or nothing when the system has none; then "\r\n(0x%08X)".
// The whole text fits the box's buffer of 512 UTF-16 units: at most 511, the
// suffix cut where the text leaves it no room.
std::wstring ComposeErrorMessage(HRESULT code, LANGID language = 0);

// Shows a result code to the user in a modal message box owned by `owner`,
// with the caption "Warning" in the user-interface language, a warning icon
// and an OK button; the text is traced first. Nothing happens for the
// cancellation codes. Call from the UI thread.
void ShowErrorMessage(HRESULT code, HWND owner);

// The step that puts the box on the screen: MessageBoxW with a warning icon
// and an OK button. A weak definition: a test binary may link its own in its
// place to record the boxes; nothing can replace it while the program runs.
void ShowErrorMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption);
