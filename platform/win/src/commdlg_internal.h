// The common dialogs share one CommDlgExtendedError value per thread.
#pragma once

#include "win/types.h"

namespace commdlg::detail {

void SetExtendedError(DWORD error);

}  // namespace commdlg::detail
