// Certificate chain and provider helpers.
#pragma once

#include "signlib/ErrorCodes.h"
#include "win/types.h"

// The names of all registered key providers joined by "||", in a new[] text.
HRESULT GetAllCSPName(WCHAR** allCspNames);
