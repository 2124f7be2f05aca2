// The common dialogs share one CommDlgExtendedError value per thread, and
// their texts.
#pragma once

#include "win/types.h"

#include <string>

namespace commdlg::detail {

void SetExtendedError(DWORD error);

// A text of the open, save or print dialog (its English text) in the
// thread's user-interface language; the English text itself when that is
// not Chinese. The second form puts `first` and `second` where the text says
// %1 and %2.
const wchar_t* Text(const wchar_t* english);
std::wstring Text(const wchar_t* english, const std::wstring& first, const std::wstring& second = {});

}  // namespace commdlg::detail
