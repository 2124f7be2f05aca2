// The chooser's rows.
#include "signlib/CertificateList.h"

#include "CertificateUtilityTrace.h"
#include "win/crt.h"

#include <algorithm>

namespace {

std::wstring Upper(const std::wstring& s) {
    std::wstring u = s;
    for (wchar_t& c : u) {
        c = win_towupper(c);
    }
    return u;
}

// The value of the first "KEY=" up to the next comma.
std::wstring Attribute(const std::wstring& name, const wchar_t* key) {
    size_t at = name.find(key);
    if (at == std::wstring::npos) {
        return {};
    }
    at += wcslen(key);
    size_t end = name.find(L',', at);
    return name.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
}

std::wstring Format(const wchar_t* fmt, ...) {
    wchar_t buf[512];
    va_list args;
    va_start(args, fmt);
    _vsnwprintf(buf, 512, fmt, args);
    va_end(args);
    buf[511] = 0;
    return buf;
}

bool IsHardware(PCCERT_CONTEXT cert) {
    HCRYPTPROV prov = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &keySpec, &callerFree)) {
        return false;
    }
    DWORD type = 0;
    DWORD n = sizeof(type);
    bool hw = CryptGetProvParam(prov, PP_IMPTYPE, reinterpret_cast<BYTE*>(&type), &n, 0) &&
              (type & (CRYPT_IMPL_HARDWARE | CRYPT_IMPL_REMOVABLE)) != 0;
    if (callerFree) {
        CryptReleaseContext(prov, 0);
    }
    return hw;
}

}  // namespace

std::wstring CommonNameOf(const std::wstring& subject) {
    return Attribute(subject, L"CN=").substr(0, 127);
}

void FreeCertificateItems(std::vector<CertificateItem>& items) {
    for (CertificateItem& i : items) {
        CertFreeCertificateContext(i.pCertContext);
    }
    items.clear();
}

HRESULT LoadCertificateItems(const CertContextSet& certificates,
                             const CertificateItemFormats& formats,
                             std::vector<CertificateItem>& items) {
    TraceHelper trace(L"LoadCertificates");
    for (PCCERT_CONTEXT cert : certificates) {
        CertificateItem item;
        item.hardware = IsHardware(cert);
        WCHAR* text = nullptr;
        HRESULT hr = QueryCertContextInfo(cert, QUERYID_SUBJECT_FULL, &text, nullptr);
        if (hr < 0) {
            CU_FAILED(L"QueryCertContextInfo", L"FAILED(hResult)", hr);
            FreeCertificateItems(items);
            return hr;
        }
        item.commonName = CommonNameOf(text);
        delete[] text;
        text = nullptr;
        if ((hr = GetCertIssuer(cert, &text, nullptr)) < 0) {
            CU_FAILED(L"GetCertIssuer", L"FAILED(hResult)", hr);
            FreeCertificateItems(items);
            return hr;
        }
        std::wstring issuer = text;
        delete[] text;
        text = nullptr;
        std::wstring org = Attribute(issuer, L"O=");
        item.issuerLine = Format(formats.issuer, (org.empty() ? CommonNameOf(issuer) : org).c_str());
        BYTE* serial = nullptr;
        DWORD n = 0;
        if ((hr = GetCertSerialNumber(cert, &serial, &n)) < 0 ||
            (hr = ConvertBinaryDataToString(n, serial, &text)) < 0) {
            delete[] serial;
            CU_FAILED(L"GetCertSerialNumber", L"FAILED(hResult)", hr);
            FreeCertificateItems(items);
            return hr;
        }
        delete[] serial;
        item.serialLine = Format(formats.serial, text);
        delete[] text;
        SYSTEMTIME from{}, to{};
        if ((hr = GetCertFromDate(cert, &from, nullptr)) < 0 || (hr = GetCertToDate(cert, &to, nullptr)) < 0) {
            CU_FAILED(L"GetCertFromDate", L"FAILED(hResult)", hr);
            FreeCertificateItems(items);
            return hr;
        }
        item.validityLine = Format(formats.validity, from.wYear, from.wMonth, from.wDay, to.wYear, to.wMonth, to.wDay);
        item.pCertContext = CertDuplicateCertificateContext(cert);
        items.push_back(std::move(item));
    }
    if (items.size() > 1) {
        std::stable_sort(items.begin(), items.end(), [](const CertificateItem& a, const CertificateItem& b) {
            if (a.hardware != b.hardware) {
                return a.hardware;
            }
            return Upper(a.commonName) < Upper(b.commonName);
        });
    }
    return NORV_OK;
}

int CertificateRowHeight(int dpi) {
    return dpi * 80 / 96;
}

int VisibleCertificateRows(int workAreaHeight, int dpi, size_t itemCount) {
    int row = CertificateRowHeight(dpi);
    if (row <= 0) {
        return 0;
    }
    int n = (workAreaHeight - dpi * 500 / 96) / row;
    n = std::max(n, 0);
    return (size_t)n > itemCount ? (int)itemCount : n;
}
