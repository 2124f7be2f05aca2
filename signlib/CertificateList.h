// The rows of the certificate chooser: what each row shows, their order, and
// how many fit on the screen. The dialog draws them; this part needs no window.
#pragma once

#include "signlib/CertificateUtility.h"

#include <string>
#include <vector>

struct CertificateItem {
    PCCERT_CONTEXT pCertContext = nullptr;  // own reference
    std::wstring commonName;                // at most 127 characters
    std::wstring issuerLine;
    std::wstring serialLine;
    std::wstring validityLine;
    bool hardware = false;  // the key is on a hardware or removable device
};

// The row formats (string table 205, 206, 207): "%ws" for the issuer and the
// serial number; six "%04d"/"%02d" numbers for the validity dates.
struct CertificateItemFormats {
    const wchar_t* issuer;
    const wchar_t* serial;
    const wchar_t* validity;
};

// One item per certificate, in order; with more than one item, hardware keys
// first, then by common name without regard to case. On failure no item is
// left.
HRESULT LoadCertificateItems(const CertContextSet& certificates,
                             const CertificateItemFormats& formats,
                             std::vector<CertificateItem>& items);
void FreeCertificateItems(std::vector<CertificateItem>& items);

// The text after the first "CN=" up to the next comma (at most 127
// characters); empty without "CN=".
std::wstring CommonNameOf(const std::wstring& subject);

// Row height DPI*80/96, and the rows visible in a work area of that height:
// (height - DPI*500/96) / row height, at most the item count, at least 0.
int CertificateRowHeight(int dpi);
int VisibleCertificateRows(int workAreaHeight, int dpi, size_t itemCount);
