// The certificate viewer, built from a template made in memory so that any
// program linking the layer has it without resources of its own.
#include "crypt/cryptui.h"

#include "win/controls.h"
#include "win/crt.h"
#include "win/dialog.h"
#include "win/kernel.h"
#include "win/time.h"
#include "win/utf16.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The edit control's id, shared by the template item and WM_INITDIALOG.
constexpr int kTextId = 100;

std::wstring NameText(const CERT_NAME_BLOB& name) {
    CERT_NAME_BLOB copy = name;
    // Called once for the size and once to fill. n counts the terminator, so n <= 1 means an empty
    // name. The copy is needed because the call takes a non-const blob pointer.
    DWORD n = CertNameToStrW(X509_ASN_ENCODING, &copy, CERT_X500_NAME_STR, nullptr, 0);
    if (n <= 1) {
        return {};
    }
    std::wstring text(n, L'\0');
    CertNameToStrW(X509_ASN_ENCODING, &copy, CERT_X500_NAME_STR, text.data(), n);
    text.resize(wcslen(text.c_str()));
    return text;
}

// Hexadecimal pairs separated by blanks, in the order given.
std::wstring Hex(const BYTE* bytes, DWORD n) {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    // For example, {0xAB, 0x01} gives "ab 01".
    for (DWORD i = 0; i < n; i++) {
        if (i) {
            text += L' ';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The FILETIME is shown without any time-zone conversion, as yyyy/mm/dd hh:mm:ss. It is empty when
// the conversion fails.
std::wstring DateText(const FILETIME& ft) {
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&ft, &st)) {
        return {};
    }
    wchar_t buf[64];
    _snwprintf(buf, 64, L"%04d/%02d/%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
               st.wSecond);
    // Ensures termination when _snwprintf truncates and does not write a terminator.
    buf[63] = 0;
    return buf;
}

// A classic in-memory dialog template, each piece 16-bit words and the
// items on 4-byte boundaries.
class TemplateWriter {
  public:
    void Word(WORD w) { words_.push_back(w); }
    void Dword(DWORD d) {
        Word((WORD)(d & 0xFFFF));
        Word((WORD)(d >> 16));
    }
    void Text(const wchar_t* s) {
        std::u16string u = utf16::FromWide(s);
        for (char16_t c : u) {
            Word((WORD)c);
        }
        Word(0);
    }
    // An even word count means the next write starts at a 4-byte offset from the start of the
    // template.
    void Align() {
        if (words_.size() % 2) {
            Word(0);
        }
    }
    // Writes one DLGITEMTEMPLATE: style (always child and visible), extended style 0, position and
    // size in dialog units, id, then 0xFFFF followed by a class atom (0x0081 edit, 0x0080 button),
    // the title text and a zero creation-data size.
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom, const wchar_t* text) {
        Align();
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0);
        Word((WORD)x);
        Word((WORD)y);
        Word((WORD)cx);
        Word((WORD)cy);
        Word(id);
        Word(0xFFFF);
        Word(classAtom);
        Text(text);
        Word(0);
    }
    const DLGTEMPLATE* Data() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

  private:
    std::vector<WORD> words_;
};

INT_PTR ViewerProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            // lParam is the certificate passed through DialogBoxIndirectParamW.
            PCCERT_CONTEXT cert = reinterpret_cast<PCCERT_CONTEXT>(lParam);
            SetDlgItemTextW(dialog, kTextId, CertificateViewerText(cert).c_str());
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                // The command id, IDOK or IDCANCEL, becomes the dialog's result.
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

}  // namespace

std::wstring CertificateViewerText(PCCERT_CONTEXT cert) {
    if (!cert || !cert->pCertInfo) {
        return {};
    }
    const CERT_INFO* info = cert->pCertInfo;
    // The serial number is kept least significant byte first.
    std::vector<BYTE> serial(info->SerialNumber.pbData, info->SerialNumber.pbData + info->SerialNumber.cbData);
    std::reverse(serial.begin(), serial.end());
    // A 20-byte buffer fits SHA-1. A larger stored value fails with ERROR_MORE_DATA and leaves the
    // thumbprint empty.
    BYTE hash[20];
    DWORD n = sizeof(hash);
    std::wstring thumb =
        CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &n) ? Hex(hash, n) : std::wstring();
    // Lines end in CRLF for the multiline edit. The thumbprint line comes last, without one.
    std::wstring text;
    text += L"Subject: " + NameText(info->Subject) + L"\r\n";
    text += L"Issuer: " + NameText(info->Issuer) + L"\r\n";
    text += L"Serial number: " + Hex(serial.data(), (DWORD)serial.size()) + L"\r\n";
    text += L"Valid from: " + DateText(info->NotBefore) + L"\r\n";
    text += L"Valid to: " + DateText(info->NotAfter) + L"\r\n";
    text += L"Thumbprint: " + thumb;
    return text;
}

BOOL CryptUIDlgViewCertificateW(PCCRYPTUI_VIEWCERTIFICATE_STRUCTW info, BOOL* propertiesChanged) {
    if (propertiesChanged) {
        *propertiesChanged = FALSE;
    }
    // *propertiesChanged is always FALSE, since the viewer edits nothing.
    if (!info || info->dwSize < sizeof(CRYPTUI_VIEWCERTIFICATE_STRUCTW) || !info->pCertContext) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TemplateWriter t;
    // DLGTEMPLATE header: style, extended style 0, item count, x and y 0, size 300 by 140 dialog
    // units, then menu, class and title.
    t.Dword(DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    t.Dword(0);
    t.Word(2);  // items
    t.Word(0);
    t.Word(0);
    t.Word(300);
    t.Word(140);
    t.Word(0);  // no menu
    t.Word(0);  // the dialog class
    t.Text(info->szTitle ? info->szTitle : L"Certificate");
    // The point size and face name must follow the title because DS_SETFONT is set.
    t.Word(9);
    t.Text(L"MS Shell Dlg");
    t.Item(ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 7, 7, 286, 104, kTextId,
           0x0081, L"");
    t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 241, 118, 52, 15, IDOK, 0x0080, L"OK");
    INT_PTR r = DialogBoxIndirectParamW(nullptr, t.Data(), info->hwndParent, ViewerProc,
                                        reinterpret_cast<LPARAM>(info->pCertContext));
    // Only a failure to create the dialog returns FALSE. Either button returns TRUE.
    if (r == -1) {
        SetLastError(1406);
        return FALSE;
    }
    return TRUE;
}
