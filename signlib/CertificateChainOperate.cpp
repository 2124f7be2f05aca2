// Provider names for the container search.
#include "signlib/CertificateChainOperate.h"

#include "CertificateUtilityTrace.h"
#include "crypt/wincrypt.h"
#include "win/kernel.h"
#include "win/winerror.h"

#include <cwchar>
#include <new>
#include <string>
#include <vector>

// The caller owns the result and frees it with delete[]; with no providers it is an empty string.
HRESULT GetAllCSPName(WCHAR** allCspNames) {
    TraceHelper trace(L"GetAllCSPName");
    if (!allCspNames) {
        return E_POINTER;
    }
    std::wstring joined;
    bool first = true;
    for (DWORD i = 0;; i++) {
        DWORD type = 0;
        DWORD size = 0;
        // This first call only asks for the name's size in bytes; an index whose size query fails
        // for another reason is traced and skipped.
        if (!CryptEnumProvidersW(i, nullptr, 0, &type, nullptr, &size)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS) {
                break;
            }
            CU_FAILED(L"CryptEnumProviders", L"!bResult", LastErrorResult());
            continue;
        }
        // One extra zero-filled character keeps the name terminated even if the reported size
        // leaves room for none.
        std::vector<WCHAR> name(size / sizeof(WCHAR) + 1, 0);
        if (!CryptEnumProvidersW(i, nullptr, 0, &type, name.data(), &size)) {
            HRESULT hr = LastErrorResult();
            CU_FAILED(L"CryptEnumProviders", L"!bResult", hr);
            return hr;
        }
        if (!first) {
            // The separator goes only between names, so two providers A and B give "A||B".
            joined += L"||";
        }
        joined += name.data();
        first = false;
    }
    WCHAR* out = new (std::nothrow) WCHAR[joined.size() + 1];
    if (!out) {
        CU_FAILED(L"New buffer", L"!*pbstrAllCSPName", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    wmemcpy(out, joined.c_str(), joined.size() + 1);
    *allCspNames = out;
    return NORV_OK;
}
