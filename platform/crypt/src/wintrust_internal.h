// What the module-signature check and the PKCS#11 module loader share: path
// conversion and the one bounded read of a module file.
#pragma once

#include "win/types.h"

#include <cstddef>
#include <string>
#include <vector>

namespace wintrustimpl {

// Module files and their signatures are read up to this size.
constexpr size_t kModuleFileLimit = 0x4000000;  // 64 MiB

// UTF-8 form of a wide path.
std::string PathToUtf8(LPCWSTR path);

// Reads a whole regular file of at most kModuleFileLimit bytes. Returns 0 or
// HRESULT_FROM_WIN32 of ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_FILE_TOO_LARGE or ERROR_READ_FAULT.
HRESULT ReadWholeFile(const std::string& path, std::vector<BYTE>* out);

}  // namespace wintrustimpl
