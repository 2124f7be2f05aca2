/*
 * Runs the modal certificate-signing dialogs and the About dialog. RunSignDialog keeps a
 * SignDialogState on its stack and passes it to SignDialogProc, which stores it in the dialog's
 * user data. WM_INITDIALOG builds the certificate list, and the combo box index picks an entry
 * from it. Only OK writes into the request: a new certificate handle, the additional information
 * and, for the DN variant, the appearance texts. WM_DESTROY frees the list.
 */
#include "signing/CertSignDialogsUI.h"

#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "crypt/cryptui.h"
#include "crypt/wincrypt.h"
#include "signing/SignConfig.h"
#include "signing/SigningTime.h"
#include "signing/TextAppearance.h"
#include "signlib/CertificateUtility.h"
#include "signlib/ErrorMessages.h"
#include "win/controls.h"
#include "win/dialog.h"
#include "win/gdi.h"
#include "win/message.h"
#include "win/module.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

const wchar_t* T(const char* s) {
    return translations::Translate(s);
}

// Picks the dialog variant. Name adds the signer-name edit 1322, which gates OK and feeds the
// preview. DN computes the left and right appearance texts from the selected certificate.
// Invisible does neither.
enum class SignKind { Invisible, Name, DN };

// Lives on RunSignDialog's stack for the whole modal loop. left and right hold the DN preview
// texts, which are copied into the request only on OK.
struct SignDialogState {
    SignKind kind;
    CertSignRequest* req;
    // The personal store's certificates, then the container certificates'
    // duplicates: what the list shows.
    CertContextSet certs;
    // Owned container entries, freed on WM_DESTROY or when listing fails. IDOK compares the chosen
    // certificate with them by its encoded bytes.
    std::vector<PUNREGISTERED_CERT_CONTEXT> containers;
    std::wstring left, right;
};

// Empty for a missing or empty control. The buffer is sized from the reported length plus the
// terminator, then cut to the count actually copied, which can be shorter.
std::wstring DlgText(HWND dialog, int id) {
    HWND ctl = GetDlgItem(dialog, id);
    int n = ctl ? GetWindowTextLengthW(ctl) : 0;
    if (n <= 0) {
        return L"";
    }
    std::wstring s(n + 1, L'\0');
    int got = GetWindowTextW(ctl, s.data(), n + 1);
    s.resize(got > 0 ? got : 0);
    return s;
}

// Combo items are added in certs order, so the selection index is also the certs index. No
// selection (CB_ERR, -1) or an index past the list gives null.
PCCERT_CONTEXT Selected(HWND dialog, SignDialogState* st) {
    LRESULT i = SendDlgItemMessageW(dialog, 1321, CB_GETCURSEL, 0, 0);
    if (i < 0 || (size_t)i >= st->certs.size()) {
        return nullptr;
    }
    return st->certs[(size_t)i];
}

// Empty for a null certificate or a failed query. The library's text is released with free in
// every case; CommonName follows the same contract.
std::wstring Query(PCCERT_CONTEXT cert, DWORD id) {
    WCHAR* text = nullptr;
    DWORD len = 0;
    std::wstring res;
    if (cert && SUCCEEDED(QueryCertContextInfo(cert, id, &text, &len)) && text) {
        res = text;
    }
    free(text);
    return res;
}

std::wstring CommonName(PCCERT_CONTEXT cert) {
    WCHAR* cn = nullptr;
    DWORD len = 0;
    std::wstring res;
    if (cert && SUCCEEDED(GetCertCN(cert, &cn, &len)) && cn) {
        res = cn;
    }
    free(cn);
    return res;
}

// With a common name, left is that name and right has three lines: "Digitally signed by: name",
// "DN: subject" and "Date: time". Without one, left is empty and right keeps only the DN and Date
// lines. The date is read now, so each selection change refreshes it.
void ComputeAppearance(SignDialogState* st, PCCERT_CONTEXT cert) {
    std::wstring cn = CommonName(cert);
    st->left = cn;
    st->right.clear();
    if (!cn.empty()) {
        st->right += T("Digitally signed by: ");
        st->right += cn + L"\n";
    }
    st->right += L"DN: " + Query(cert, QUERYID_SUBJECT_FULL) + L"\n";
    st->right += T("Date: ");
    if (wchar_t* now = GetTimeFromLocalComputer()) {
        st->right += now;
        free(now);
    }
}

// Shows the selected certificate's full subject, which is empty when nothing is selected. For the
// DN variant it also recomputes the texts and repaints preview 1320.
void ShowSelection(HWND dialog, SignDialogState* st) {
    PCCERT_CONTEXT cert = Selected(dialog, st);
    SetDlgItemTextW(dialog, 1319, Query(cert, QUERYID_SUBJECT_FULL).c_str());
    if (st->kind == SignKind::DN) {
        ComputeAppearance(st, cert);
        InvalidateRect(GetDlgItem(dialog, 1320), nullptr, TRUE);
    }
}

void EnableOk(HWND dialog, SignDialogState* st) {
    bool ok = !st->certs.empty();
    if (st->kind == SignKind::Name) {
        ok = ok && !DlgText(dialog, 1322).empty();
    }
    EnableWindow(GetDlgItem(dialog, IDOK), ok);
}

// Lists personal-store certificates that have a private key and are valid at the current UTC time.
// When cspFilter is non-empty, it then appends duplicates of key-container certificates that pass
// the same filter plus an algorithm OID. Any failure shows the error and empties the whole list,
// so OK and View stay disabled.
void BuildCertificateList(HWND dialog, SignDialogState* st) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME ft;
    SystemTimeToFileTime(&now, &ft);
    CertFilter filter{};
    filter.dwKeyUsage = 0x80;
    filter.bRequirePrivateKey = TRUE;
    filter.pftCheckTime = &ft;
    HRESULT hr = FilterCertificatesfromLocalStore(&filter, st->certs);
    if (FAILED(hr)) {
        ShowErrorMessage(hr, dialog);
        FreeCertContextSet(st->certs);
        return;
    }
    if (st->req->cspFilter && *st->req->cspFilter) {
        filter.pszSignatureAlgOID = "1.2.156.10197";
        hr = FilterUnregisteredCertificatesfromCSP(st->req->cspFilter, &filter, st->containers);
        if (FAILED(hr)) {
            ShowErrorMessage(hr, dialog);
            FreeCertContextSet(st->certs);
            RemoveAllUnregisteredCertificates(st->containers);
            return;
        }
        // The list takes duplicates, so FreeCertContextSet can release every list entry without
        // touching the contexts held by the container entries.
        for (PUNREGISTERED_CERT_CONTEXT c : st->containers) {
            if (c && c->pCertContext) {
                st->certs.push_back(CertDuplicateCertificateContext(c->pCertContext));
            }
        }
    }
}

INT_PTR SignDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The state is null until WM_INITDIALOG stores it, so messages that arrive earlier fall
    // through to the FALSE return.
    auto* st = (SignDialogState*)GetWindowLongPtrW(dialog, DWLP_USER);
    switch (msg) {
        case WM_INITDIALOG: {
            st = (SignDialogState*)lParam;
            SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)st);
            SetWindowTextW(dialog, T("Sign Document"));
            struct {
                int id;
                const char* text;
            } texts[] = {
                {1310, "Certificate:"},  {1315, "View"},
                {1200, "Cert DN:"},      {1312, "Additional Signature Information"},
                {1201, "Reason:"},       {1203, "Location:"},
                {1205, "Contact Info:"}, {IDOK, "OK"},
                {IDCANCEL, "Cancel"},
            };
            for (auto& t : texts) {
                SetDlgItemTextW(dialog, t.id, T(t.text));
            }
            // Only the Name and DN variants relabel control 1311. Name also caps the signer name
            // at 512 characters, like the other text fields.
            if (st->kind == SignKind::Name) {
                SetDlgItemTextW(dialog, 1311, T("Signer Name:"));
                SendDlgItemMessageW(dialog, 1322, EM_LIMITTEXT, 512, 0);
            } else if (st->kind == SignKind::DN) {
                SetDlgItemTextW(dialog, 1311, T("Appearance:"));
            }
            EnableWindow(GetDlgItem(dialog, 1315), FALSE);
            EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
            SendDlgItemMessageW(dialog, 1316, CB_LIMITTEXT, 512, 0);
            SendDlgItemMessageW(dialog, 1317, EM_LIMITTEXT, 512, 0);
            SendDlgItemMessageW(dialog, 1318, EM_LIMITTEXT, 512, 0);
            LoadSignInfo(dialog);
            BuildCertificateList(dialog, st);
            bool focusSet = false;
            if (!st->certs.empty()) {
                // The first certificate is selected and shown at once, which also computes the DN
                // preview texts. View and OK are enabled only here, when the list is non-empty.
                for (PCCERT_CONTEXT c : st->certs) {
                    SendDlgItemMessageW(dialog, 1321, CB_ADDSTRING, 0, (LPARAM)CommonName(c).c_str());
                }
                SendDlgItemMessageW(dialog, 1321, CB_SETDROPPEDWIDTH, 268, 0);
                SendDlgItemMessageW(dialog, 1321, CB_SETCURSEL, 0, 0);
                ShowSelection(dialog, st);
                EnableWindow(GetDlgItem(dialog, 1315), TRUE);
                EnableOk(dialog, st);
                if (st->kind == SignKind::Name) {
                    SetFocus(GetDlgItem(dialog, 1322));
                    focusSet = true;
                }
            }
            CenterDialogOnParent(dialog);
            // FALSE tells the dialog manager that focus was already set here (on the signer-name
            // edit). TRUE lets it focus the first tab stop.
            return !focusSet;
        }
        // Paints preview 1320 on white. The Name variant draws the typed name over the whole area.
        // The other variants draw left in the left half and right in the right half.
        case WM_DRAWITEM: {
            auto* dis = (DRAWITEMSTRUCT*)lParam;
            if (!st || !dis || dis->CtlID != 1320) {
                break;
            }
            RECT r = dis->rcItem;
            FillRect(dis->hDC, &r, (HBRUSH)GetStockObject(WHITE_BRUSH));
            if (st->kind == SignKind::Name) {
                std::wstring name = DlgText(dialog, 1322);
                if (!name.empty()) {
                    DrawTextLinesInRect(name.c_str(), dis->hDC, r.left, r.top, r.right, r.bottom);
                }
            } else {
                int mid = (r.left + r.right) / 2;
                if (!st->left.empty()) {
                    DrawTextLinesInRect(st->left.c_str(), dis->hDC, r.left, r.top, mid, r.bottom);
                }
                // The renderer fits one paragraph; each line of the right
                // text gets its band.
                std::vector<std::wstring> parts;
                // Splits at each newline. Because at starts at 0 and the bound is at <= size,
                // there is always at least one part. For "a", newline, "b" (size 3): at 0 finds
                // the newline at 1 and takes "a"; at 2 finds none and takes "b"; at becomes 4 and
                // the loop ends. A trailing newline yields an empty last part.
                for (size_t at = 0; at <= st->right.size();) {
                    size_t nl = st->right.find(L'\n', at);
                    parts.push_back(st->right.substr(at, nl == std::wstring::npos ? std::wstring::npos : nl - at));
                    at = nl == std::wstring::npos ? st->right.size() + 1 : nl + 1;
                }
                // Lines get equal bands. Three lines in an item 90 pixels high get bands of 30
                // starting at top, top+30 and top+60. Empty lines keep their band but are not
                // drawn.
                int band = (r.bottom - r.top) / (int)parts.size();
                for (size_t i = 0; i < parts.size(); i++) {
                    int top = r.top + (int)i * band;
                    if (!parts[i].empty()) {
                        DrawTextLinesInRect(parts[i].c_str(), dis->hDC, mid, top, r.right, top + band);
                    }
                }
            }
            return TRUE;
        }
        case WM_COMMAND:
            if (!st) {
                break;
            }
            switch (LOWORD(wParam)) {
                case 1321:
                    if (HIWORD(wParam) == CBN_SELCHANGE) {
                        ShowSelection(dialog, st);
                    }
                    return TRUE;
                case 1315:
                    if (PCCERT_CONTEXT cert = Selected(dialog, st)) {
                        ShowCertificateInfo(dialog, cert);
                    }
                    return TRUE;
                // Each edit re-checks OK, replaces the request's signerName with a fresh copy at
                // once (not only on OK) and repaints the preview.
                case 1322:
                    if (HIWORD(wParam) == EN_CHANGE && st->kind == SignKind::Name) {
                        EnableOk(dialog, st);
                        std::wstring name = DlgText(dialog, 1322);
                        free(st->req->signerName);
                        st->req->signerName = text::DupW(name.c_str());
                        InvalidateRect(GetDlgItem(dialog, 1320), nullptr, TRUE);
                    }
                    return TRUE;
                // Without a selection the dialog stays open. The handle first holds a duplicate of
                // the store context. If the chosen certificate's encoding equals that of a
                // container entry, the handle is cleaned and given a copy of that entry instead.
                // If the copy fails, the error is shown, the handle is dropped and the request is
                // left untouched.
                case IDOK: {
                    PCCERT_CONTEXT cert = Selected(dialog, st);
                    if (!cert) {
                        return TRUE;
                    }
                    CertHandle* handle = NewCertHandle();
                    PCCERT_CONTEXT dup = CertDuplicateCertificateContext(cert);
                    AssignToCertHandle(handle, dup);
                    for (PUNREGISTERED_CERT_CONTEXT c : st->containers) {
                        if (!c || !c->pCertContext || c->pCertContext->cbCertEncoded != cert->cbCertEncoded ||
                            memcmp(c->pCertContext->pbCertEncoded, cert->pbCertEncoded, cert->cbCertEncoded) != 0) {
                            continue;
                        }
                        PUNREGISTERED_CERT_CONTEXT copy = nullptr;
                        HRESULT hr = CertDuplicateUnregisteredCertContext(c, &copy);
                        if (FAILED(hr)) {
                            ShowErrorMessage(hr, dialog);
                            DeleteCertHandle(handle);
                            return TRUE;
                        }
                        CleanupCertHandle(handle);
                        AssignToCertHandle(handle, copy);
                        break;
                    }
                    // A handle left by an earlier OK on the same request is deleted before it is
                    // replaced.
                    if (st->req->certHandle) {
                        DeleteCertHandle(st->req->certHandle);
                    }
                    st->req->certHandle = handle;
                    SaveSignInfo(dialog, &st->req->details);
                    // Texts are copied only for DN, because the state's strings end with
                    // RunSignDialog's stack frame.
                    if (st->kind == SignKind::DN) {
                        free(st->req->leftText);
                        free(st->req->rightText);
                        st->req->leftText = text::DupW(st->left.c_str());
                        st->req->rightText = text::DupW(st->right.c_str());
                    }
                    EndDialog(dialog, IDOK);
                    return TRUE;
                }
                case IDCANCEL:
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
            }
            break;
        // The request's handle holds its own duplicate or copy, so freeing the list here does not
        // affect it.
        case WM_DESTROY:
            if (st) {
                FreeCertContextSet(st->certs);
                RemoveAllUnregisteredCertificates(st->containers);
            }
            break;
    }
    return FALSE;
}

// A null request is refused. Any result other than IDOK, including a failed dialog creation, gives
// false.
bool RunSignDialog(HWND parent, CertSignRequest* req, SignKind kind, int templateId) {
    if (!req) {
        return false;
    }
    SignDialogState st{kind, req, {}, {}, {}, {}};
    INT_PTR r =
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), parent, SignDialogProc, (LPARAM)&st);
    return r == IDOK;
}

// ---- About

struct AboutState {
    HICON icon = nullptr;
    HFONT font = nullptr;
};

INT_PTR AboutProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* st = (AboutState*)GetWindowLongPtrW(dialog, DWLP_USER);
    switch (msg) {
        case WM_INITDIALOG: {
            st = (AboutState*)lParam;
            SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)st);
            SetWindowTextW(dialog, T("About VelloranPDF"));
            // The icon and the title font must outlive the controls that show them, so both are
            // kept in the state and released only in WM_DESTROY.
            st->icon = (HICON)LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 64, 64, 0);
            HWND iconWnd = GetDlgItem(dialog, 1165);
            SendMessageW(iconWnd, STM_SETICON, (WPARAM)st->icon, 0);
            SetWindowPos(iconWnd, nullptr, 0, 0, 64, 64, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            // A negative height asks for a character height of 32 logical units rather than a cell
            // height.
            st->font = CreateFontW(-32, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                   CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Arial");
            SendDlgItemMessageW(dialog, 1305, WM_SETFONT, (WPARAM)st->font, TRUE);
            SetDlgItemTextW(dialog, 1305, L"VelloranPDF");
            SetDlgItemTextW(dialog, 1302, L"v ");
            SetDlgItemTextW(dialog, 1307, kProductVersionText);
            SetDlgItemTextW(dialog, 1303, T("Made by the VelloranPDF developers."));
            SetDlgItemTextW(dialog, 1304, L"https://velloranpdf.example.org/");
            SetDlgItemTextW(dialog, IDCANCEL, T("Close"));
            CenterDialogOnParent(dialog);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK) {
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            break;
        case WM_DESTROY:
            if (st) {
                if (st->icon) {
                    DestroyIcon(st->icon);
                }
                if (st->font) {
                    DeleteObject(st->font);
                }
                st->icon = nullptr;
                st->font = nullptr;
            }
            break;
    }
    return FALSE;
}

}  // namespace

// Null is ignored. The handle and the three texts are released and set to null, and the details
// are cleared. cspFilter belongs to the caller and is not touched.
void FreeCertSignRequest(CertSignRequest* req) {
    if (!req) {
        return;
    }
    if (req->certHandle) {
        DeleteCertHandle(req->certHandle);
        req->certHandle = nullptr;
    }
    pdf_clear_sign_details(&req->details);
    free(req->signerName);
    free(req->leftText);
    free(req->rightText);
    req->signerName = req->leftText = req->rightText = nullptr;
}

// Each wrapper pairs a variant with its dialog template. The result is true only when the user
// confirmed with OK.
bool Dialog_SignDocument_Invisible(HWND parent, CertSignRequest* req) {
    return RunSignDialog(parent, req, SignKind::Invisible, IDD_SIGN_DOCUMENT_INVISIBLE);
}

bool Dialog_SignDocument_Name(HWND parent, CertSignRequest* req) {
    return RunSignDialog(parent, req, SignKind::Name, IDD_SIGN_DOCUMENT_NAME);
}

bool Dialog_SignDocument_DN(HWND parent, CertSignRequest* req) {
    return RunSignDialog(parent, req, SignKind::DN, IDD_SIGN_DOCUMENT_DN);
}

// Formats the local time as UTF-8, for example "YYYY.MM.DD hh:mm:ss " followed by the zone text,
// then widens it. The trailing space in the format separates the zone from the time.
wchar_t* GetTimeFromLocalComputer() {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char buf[64];
    size_t n = strftime(buf, sizeof(buf), "%Y.%m.%d %H:%M:%S ", &local);
    char zone[16];
    // The offset in effect now (summer time included).
    TimeZoneText(-local.tm_gmtoff, zone);
    std::string s(buf, n);
    s += zone;
    return text::Utf8ToWide(s.c_str());
}

// The state lives on this frame until the modal loop ends. The dialog's result is not checked.
bool Dialog_About(HWND parent) {
    AboutState st;
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUT_PRODUCT), parent, AboutProc, (LPARAM)&st);
    return true;
}
