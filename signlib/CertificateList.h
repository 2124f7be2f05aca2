// The rows of the certificate chooser: what each row shows, their order, how
// many fit on the screen, and the list box that draws them.
#pragma once

#include "signlib/CertificateUtility.h"
#include "win/controls.h"
#include "win/gdi.h"
#include "win/gdiplus.h"
#include "win/module.h"
#include "win/window.h"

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

// The chooser's list box: one owner-drawn row per item (the image of a
// system or key certificate in its frame, the name, issuer, serial number
// and validity lines), the row under the mouse highlighted and its name
// shown as the tooltip, a double click showing the row's certificate. Rows
// scale with the DPI.
class CCertificateList {
  public:
    CCertificateList() = default;
    ~CCertificateList();
    CCertificateList(const CCertificateList&) = delete;
    CCertificateList& operator=(const CCertificateList&) = delete;

    // Takes over the list box's messages until it is destroyed.
    void SubclassWindow(HWND list);
    // Loads the three row images from the module (a failure is returned and
    // nothing is kept), takes the items (they stay the caller's and must
    // outlive the list) and, for a subclassed list, creates its tooltip.
    HRESULT Initialize(HINSTANCE module, const std::vector<CertificateItem>* items, bool vistaOrLater);
    // Every row DPI*80/96 high; the list repaints from its top row.
    void SetDPI(int dpi);
    int GetDPI() const { return m_dpi; }
    UINT OnMeasureItem() const;
    // Draws one row into an off-screen bitmap of its size, then copies it.
    void OnDrawItem(const DRAWITEMSTRUCT& item);
    // The row under a point of the list's client area, -1 for none.
    int RowAt(POINT point) const;
    // The row the mouse is over, -1 for none.
    int HoverRow() const { return m_hover; }
    // Destroys the tooltip, gives the list box its own procedure back and
    // frees the images (also done on destruction).
    void Destroy();
    // Shows the row's certificate in the certificate viewer, owned by the list.
    void ViewCertificate(int row) const;

    HWND m_hWnd = nullptr;

  private:
    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void OnMouseMove(UINT msg, WPARAM wParam, LPARAM lParam);
    void OnMouseLeave();
    void UpdateTip(const std::wstring& name);

    const std::vector<CertificateItem>* m_items = nullptr;
    Gdiplus::Image* m_systemImage = nullptr;
    Gdiplus::Image* m_keyImage = nullptr;
    Gdiplus::Image* m_frameImage = nullptr;
    HWND m_tooltip = nullptr;
    WNDPROC m_oldProc = nullptr;
    std::wstring m_tipText;
    int m_dpi = 96;
    int m_hover = -1;
    bool m_tracking = false;
    bool m_vista = true;
};
