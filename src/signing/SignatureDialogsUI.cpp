/*
 * These are the modal dialogs that show a verified signature: its properties, a validation status
 * box, a seal's information and a legal entity (LEI) record. Each dialog procedure fills
 * translated labels and data fields in WM_INITDIALOG, and the state it needs later is kept in
 * DWLP_USER. FitTexts then makes status texts as tall as their translated words need. The LEI
 * lookup runs on a worker thread while WaitForLookup keeps the UI thread's messages flowing.
 * gLeiLookup lets the properties dialog's Close and Esc cancel that lookup instead of closing.
 * InstallSignatureDialogs puts two of the entry points into gSignatureDialogs.
 */
#include "signing/SignatureDialogsUI.h"

#include "base/Log.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "crypt/cryptui.h"
#include "crypt/wincrypt.h"
#include "seal/pdf-verify.h"
#include "seal/ses-signature.h"
#include "shell/SigningHandlers.h"
#include "signlib/CertificateUtility.h"
#include "signing/Lei.h"
#include "signing/SignatureStatus.h"
#include "signing/SigningTime.h"
#include "win/controls.h"
#include "win/dialog.h"
#include "win/gdi.h"
#include "win/input.h"
#include "win/kernel.h"
#include "win/message.h"
#include "win/module.h"
#include "win/msgbox.h"
#include "win/sync.h"

#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>

namespace {

// A null input is treated as an empty string, and a failed conversion also yields an empty string.
std::wstring Wide(const char* s) {
    wchar_t* w = text::Utf8ToWide(s ? s : "");
    std::wstring res = w ? w : L"";
    free(w);
    return res;
}

const wchar_t* T(const char* s) {
    return translations::Translate(s);
}

struct ControlText {
    int id;
    const char* text;
};

// Every label is passed through the translation table before it is set, so the dialog shows the
// current UI language.
void SetTexts(HWND dialog, const ControlText* texts, size_t count) {
    for (size_t i = 0; i < count; i++) {
        SetDlgItemTextW(dialog, texts[i].id, T(texts[i].text));
    }
}

// The icons a dialog loads when it opens and destroys when it closes.
struct DialogIcons {
    // A fixed cache of eight icons, matched by resource id. The first request loads an icon, and
    // later requests return the cached handle. A ninth distinct id gets nullptr. An icon that
    // failed to load is cached as null and is not tried again.
    HICON icons[8] = {};
    int ids[8] = {};
    int count = 0;

    HICON Get(int id, int size) {
        for (int i = 0; i < count; i++) {
            if (ids[i] == id) {
                return icons[i];
            }
        }
        if (count == 8) {
            return nullptr;
        }
        HICON icon = (HICON)LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0);
        ids[count] = id;
        icons[count++] = icon;
        return icon;
    }
    // Destroy must run when the dialog is destroyed. The loaded icons belong to this cache, not to
    // the static controls that display them.
    void Destroy() {
        for (int i = 0; i < count; i++) {
            if (icons[i]) {
                DestroyIcon(icons[i]);
            }
        }
        count = 0;
    }
};

void SetIcon(HWND dialog, int control, DialogIcons* icons, int id) {
    // The three verdict icons are loaded at 32 pixels and every other icon at 16.
    int size = id == IDI_SIG_VALID || id == IDI_SIG_ISSUE || id == IDI_SIG_INVALID ? 32 : 16;
    SendDlgItemMessageW(dialog, control, STM_SETICON, (WPARAM)icons->Get(id, size), 0);
}

// The display name of a certificate, or "Not available".
std::wstring DisplayName(X509* cert) {
    // The name buffer returned by x509_subject_display_name is freed once it has been converted.
    char* name = cert ? x509_subject_display_name(cert) : nullptr;
    std::wstring res = name ? Wide(name) : T("Not available");
    free(name);
    return res;
}

std::wstring PdfText(const unsigned char* bytes, int len) {
    if (!bytes || len <= 0) {
        return T("Not available");
    }
    // The PDF text string bytes are decoded to wide text. A missing or zero-length value, or one
    // that decodes to nothing, is shown as "Not available".
    wchar_t* w = text::DecodeTextToWide((const char*)bytes, (size_t)len);
    std::wstring res = w ? w : L"";
    free(w);
    return res.empty() ? T("Not available") : res;
}

// Shows a certificate in the certificate viewer; one the CryptoAPI cannot
// read shows nothing.
void ShowCertificate(X509* cert, HWND owner) {
    if (!cert) {
        return;
    }
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the DER buffer itself. That is why it is released with
    // OPENSSL_free once the CryptoAPI context holds its own copy.
    int len = i2d_X509(cert, &der);
    if (len <= 0) {
        return;
    }
    PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der, (DWORD)len);
    OPENSSL_free(der);
    if (!ctx) {
        return;
    }
    ShowCertificateInfo(owner, ctx);
    CertFreeCertificateContext(ctx);
}

// ---- texts that need more lines than their place holds

namespace {

// The rectangle of a control in the dialog's client coordinates.
RECT ControlRect(HWND dialog, HWND ctl) {
    RECT r;
    GetWindowRect(ctl, &r);
    // Mapping from screen coordinates (nullptr) to the dialog converts both corners of the
    // rectangle at once.
    MapWindowPoints(nullptr, dialog, (POINT*)&r, 2);
    return r;
}

// The height the control's text takes, wrapped at its width in its font.
int TextHeight(HWND ctl, int width) {
    int n = GetWindowTextLengthW(ctl);
    if (n <= 0) {
        return 0;
    }
    // The buffer has room for the terminator, and n is re-read because GetWindowTextW returns the
    // count it actually copied.
    std::wstring text(n + 1, L'\0');
    n = GetWindowTextW(ctl, text.data(), n + 1);
    HDC dc = GetDC(ctl);
    // The control's own font is selected into the DC so the measured height matches what the
    // control draws. The previous font is put back before the DC is released.
    HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageW(ctl, WM_GETFONT, 0, 0));
    RECT r = {0, 0, width, 0};
    DrawTextW(dc, text.c_str(), n, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(ctl, dc);
    return r.bottom - r.top;
}

// Makes each static text (top to bottom) as tall as its words need in the
// dialog's font and language: what lies below it moves down by as much, a
// group box around it grows, and so does the dialog. Texts of a status
// line run to two or three lines in some languages and none may cover the
// next line.
void FitTexts(HWND dialog, std::initializer_list<int> ids) {
    // The ids must be listed top to bottom. Each text's rectangle is read after the earlier texts
    // have already pushed it down, so growth accumulates correctly.
    for (int id : ids) {
        HWND ctl = GetDlgItem(dialog, id);
        // Hidden texts are skipped and take up no extra space.
        if (!ctl || !(GetWindowLongW(ctl, GWL_STYLE) & WS_VISIBLE)) {
            continue;
        }
        RECT r = ControlRect(dialog, ctl);
        // For example, a text that needs 26 pixels in a 13-pixel control gives a grow of 13. A
        // text that already fits, or is empty, gives zero or less and is left alone.
        int grow = TextHeight(ctl, r.right - r.left) - (r.bottom - r.top);
        if (grow <= 0) {
            continue;
        }
        SetWindowPos(ctl, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + grow, SWP_NOMOVE | SWP_NOZORDER);
        for (HWND other = GetWindow(dialog, GW_CHILD); other; other = GetWindow(other, GW_HWNDNEXT)) {
            if (other == ctl) {
                continue;
            }
            RECT o = ControlRect(dialog, other);
            // r still holds the text's old bottom edge, so anything that started below the text
            // moves down by the growth.
            if (o.top >= r.bottom) {
                SetWindowPos(other, nullptr, o.left, o.top + grow, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            } else if (o.top <= r.top && o.bottom >= r.bottom) {
                // A group box around the text.
                SetWindowPos(other, nullptr, 0, 0, o.right - o.left, o.bottom - o.top + grow,
                             SWP_NOMOVE | SWP_NOZORDER);
            }
        }
        RECT d;
        GetWindowRect(dialog, &d);
        // The dialog grows by the same amount, so controls that were moved down stay inside it.
        SetWindowPos(dialog, nullptr, 0, 0, d.right - d.left, d.bottom - d.top + grow, SWP_NOMOVE | SWP_NOZORDER);
    }
}

}  // namespace

// ---- validation status box

INT_PTR Dialog_SignatureValidationStatus_Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The icon cache is created in WM_INITDIALOG and stored in DWLP_USER. Messages that arrive
    // before that read a null pointer.
    auto* icons = (DialogIcons*)GetWindowLongPtrW(dialog, DWLP_USER);
    switch (msg) {
        case WM_INITDIALOG: {
            icons = new DialogIcons();
            SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)icons);
            SetWindowTextW(dialog, T("Signature Validation Status"));
            // The status icon is always the issue icon here.
            SetIcon(dialog, 1160, icons, IDI_SIG_ISSUE);
            auto* info = (vpdf_signature_info*)lParam;
            // Kind 10 replaces the three template texts with the unsupported-subfilter wording.
            // Any other kind keeps the texts from the dialog template.
            if (info && info->kind == 10) {
                SetDlgItemTextW(dialog, 1210, T("Signature validity is UNKNOWN."));
                SetDlgItemTextW(dialog, 1213, T("-The subfilter of the signature is not supported."));
                SetDlgItemTextW(dialog, 1214, T("-The signer's identity has not yet been verified."));
            }
            SetDlgItemTextW(dialog, IDOK, T("OK"));
            FitTexts(dialog, {1210, 1213, 1214, 1216});
            CenterDialogOnParent(dialog);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            break;
        case WM_DESTROY:
            // The icons and the cache object are both owned by this dialog. The pointer is cleared
            // after deletion so later messages see null.
            if (icons) {
                icons->Destroy();
                delete icons;
                SetWindowLongPtrW(dialog, DWLP_USER, 0);
            }
            break;
    }
    return FALSE;
}

// ---- seal information

std::wstring Ia5(const ASN1_STRING* s) {
    if (!s) {
        return L"";
    }
    // The copy uses the string's exact length because ASN.1 data need not be zero-terminated. Text
    // after an embedded zero byte is dropped, since Wide reads a C string.
    return Wide(std::string((const char*)ASN1_STRING_get0_data(s), (size_t)ASN1_STRING_length(s)).c_str());
}

std::wstring TimeText(const ASN1_TIME* t) {
    int64_t secs = asn1_time_to_time_t(t);
    // A time that is missing or does not convert to a positive value shows as an empty field.
    return secs > 0 ? Wide(FormatSigningTime(secs)) : L"";
}

X509* SealMakerCertificate(SESeal* seal) {
    return seal ? SESeal_get_maker_x509(seal) : nullptr;
}

// The fields the dialog shows of a seal's information; the two seal formats
// name them alike.
template <typename SealInfo>
void ReadSealInfo(const SealInfo* si,
                  const ASN1_STRING** esId,
                  const ASN1_STRING** vendor,
                  const ASN1_STRING** name,
                  const ASN1_TIME** created,
                  const ASN1_TIME** start,
                  const ASN1_TIME** end) {
    // Outputs whose source is absent are left untouched, so callers must set them to null
    // beforehand.
    if (!si) {
        return;
    }
    *esId = si->esID;
    *vendor = si->header ? si->header->vid : nullptr;
    if (si->property) {
        *name = si->property->name;
        *created = si->property->createDate;
        *start = si->property->validStart;
        *end = si->property->validEnd;
    }
}

INT_PTR Dialog_SealInformation_Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            // The seal pointer is kept so the certificate button can find it later. The caller
            // owns the seal and must keep it alive while the dialog is open.
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            SetWindowTextW(dialog, T("Seal Information"));
            static const ControlText kTexts[] = {
                {1221, "Seal Name:"},   {1121, "Seal ID:"},
                {1123, "Create Time:"}, {1124, "Valid Start:"},
                {1125, "Valid End:"},   {1122, "Seal Vendor:"},
                {1126, "Seal Maker:"},  {1308, "Show Seal Maker Certificate..."},
                {IDOK, "OK"},
            };
            SetTexts(dialog, kTexts, std::size(kTexts));
            auto* seal = (SESeal*)lParam;
            const ASN1_STRING *name = nullptr, *esId = nullptr, *vendor = nullptr;
            const ASN1_TIME *created = nullptr, *start = nullptr, *end = nullptr;
            // Each seal format has its own info structure; both are read through the same
            // template. A seal of another kind leaves every field empty.
            if (seal && seal->kind == SES_KIND_GB && seal->seal) {
                ReadSealInfo(((GB_SESeal*)seal->seal)->eSealInfo, &esId, &vendor, &name, &created, &start, &end);
            } else if (seal && seal->kind == SES_KIND_GM && seal->seal) {
                ReadSealInfo(((GM_SESeal*)seal->seal)->eSealInfo, &esId, &vendor, &name, &created, &start, &end);
            }
            SetDlgItemTextW(dialog, 1222, Ia5(name).c_str());
            SetDlgItemTextW(dialog, 1127, Ia5(esId).c_str());
            SetDlgItemTextW(dialog, 1129, TimeText(created).c_str());
            SetDlgItemTextW(dialog, 1130, TimeText(start).c_str());
            SetDlgItemTextW(dialog, 1131, TimeText(end).c_str());
            SetDlgItemTextW(dialog, 1128, Ia5(vendor).c_str());
            X509* maker = SealMakerCertificate(seal);
            SetDlgItemTextW(dialog, 1132, maker ? DisplayName(maker).c_str() : L"");
            CenterDialogOnParent(dialog);
            SetFocus(GetDlgItem(dialog, IDOK));
            // FALSE is returned because focus was set by hand; TRUE would let the dialog move it
            // to its default control.
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case 1308:
                    ShowCertificate(SealMakerCertificate((SESeal*)GetWindowLongPtrW(dialog, DWLP_USER)), dialog);
                    return TRUE;
                case IDOK:
                case IDCANCEL:
                    EndDialog(dialog, LOWORD(wParam));
                    return TRUE;
            }
            break;
    }
    return FALSE;
}

// ---- properties

struct PropertiesState {
    // info belongs to the caller. The icon cache lives inside this state, which
    // Dialog_SignatureProperties keeps on its stack.
    vpdf_signature_info* info;
    DialogIcons icons;
};

SES_Signature* Result(HWND dialog) {
    auto* st = (PropertiesState*)GetWindowLongPtrW(dialog, DWLP_USER);
    return st && st->info ? st->info->ses_signature : nullptr;
}

void InitProperties(HWND dialog, PropertiesState* st) {
    vpdf_signature_info* info = st->info;
    SES_Signature* r = info->ses_signature;
    // Kind 8 is the seal form, which uses the seal template and also fills the seal rows.
    bool sealForm = info->kind == 8;
    SetWindowTextW(dialog, T("Signature Properties"));
    static const ControlText kTexts[] = {
        {1300, "Details"},    {1200, "Signed by:"},           {1308, "Show Certificate..."}, {1201, "Reason:"},
        {1203, "Location:"},  {1205, "Contact Info:"},        {1220, "Show LEI..."},         {1301, "Validity Summary"},
        {1202, "Sign Date:"}, {1218, "TimeStamp Authority:"}, {1217, "Show Certificate..."}, {IDCANCEL, "Close"},
    };
    SetTexts(dialog, kTexts, std::size(kTexts));
    if (sealForm) {
        SetDlgItemTextW(dialog, 1221, T("Seal Name:"));
        SetDlgItemTextW(dialog, 1223, T("Show Seal..."));
    }
    X509* signer = r ? r->signer : nullptr;
    std::wstring signerName = DisplayName(signer);
    SetDlgItemTextW(dialog, 1206, signerName.c_str());
    SetDlgItemTextW(dialog, 1207, PdfText(info->reason, info->reason_len).c_str());
    SetDlgItemTextW(dialog, 1209, PdfText(info->location, info->location_len).c_str());
    std::wstring contact = PdfText(info->contact_info, info->contact_info_len);
    // The contact text is written to both contact controls. When the signer certificate carries an
    // LEI, the first one is hidden and the second is shown next to the LEI button.
    SetDlgItemTextW(dialog, 1318, contact.c_str());
    SetDlgItemTextW(dialog, 1211, contact.c_str());
    char* lei = GetCertificateLEI(signer);
    if (lei) {
        ShowWindow(GetDlgItem(dialog, 1318), SW_HIDE);
        ShowWindow(GetDlgItem(dialog, 1211), SW_SHOW);
        ShowWindow(GetDlgItem(dialog, 1220), SW_SHOW);
        free(lei);
    }
    int64_t when = 0;
    // The time is chosen in order: the timestamp's time, then the signature's own signing time,
    // then the time stored with the signature info. If none is positive, the field shows "Not
    // available".
    if (r && r->ts_time > 0) {
        when = r->ts_time;
    } else if (r && r->signing_time > 0) {
        when = r->signing_time;
    } else if (info->signing_time > 0) {
        when = info->signing_time;
    }
    SetDlgItemTextW(dialog, 1208, when > 0 ? Wide(FormatSigningTime(when)).c_str() : T("Not available"));

    int sigStatus = r ? r->signature_status : 0;
    int certStatus = r ? r->cert_status : 0;
    // The verdict the panel, the banner and the tools show for it too.
    StatusLine head = SignatureHeadline(SES_Signature_overall_status(r));
    SetIcon(dialog, 1160, &st->icons, head.icon);
    // Only the valid headline is given the signer's name. Its first "%s" is replaced after
    // translation, so each language can put the name wherever it likes.
    if (head.icon == IDI_SIG_VALID) {
        std::wstring fmt = T(head.text);
        size_t at = fmt.find(L"%s");
        if (at != std::wstring::npos) {
            fmt.replace(at, 2, signerName);
        }
        SetDlgItemTextW(dialog, 1210, fmt.c_str());
    } else {
        SetDlgItemTextW(dialog, 1210, T(head.text));
    }
    StatusLine doc = DocumentStatusLine(sigStatus, r ? r->problem : nullptr);
    SetIcon(dialog, 1161, &st->icons, doc.icon);
    SetDlgItemTextW(dialog, 1213, T(doc.text));
    StatusLine who = SignerStatusLine(certStatus);
    SetIcon(dialog, 1162, &st->icons, who.icon);
    SetDlgItemTextW(dialog, 1214, T(who.text));
    if (sealForm) {
        SESeal* seal = r ? r->seal : nullptr;
        std::wstring sealName;
        if (seal && seal->kind == SES_KIND_GB && seal->seal) {
            GB_SES_SealInfo* si = ((GB_SESeal*)seal->seal)->eSealInfo;
            sealName = si && si->property ? Ia5(si->property->name) : L"";
        } else if (seal && seal->kind == SES_KIND_GM && seal->seal) {
            GM_SES_SealInfo* si = ((GM_SESeal*)seal->seal)->eSealInfo;
            sealName = si && si->property ? Ia5(si->property->name) : L"";
        }
        SetDlgItemTextW(dialog, 1222, sealName.c_str());
        StatusLine sl = SealStatusLine(seal ? seal->seal_status : 0, seal ? seal->maker_cert_status : 0);
        SetIcon(dialog, 1163, &st->icons, sl.icon);
        SetDlgItemTextW(dialog, 1215, T(sl.text));
    }
    // Without a timestamp authority, its label, its name and its certificate button are all
    // hidden.
    bool hasTsa = r && r->tsa;
    StatusLine tl = TimeStatusLine(hasTsa, r ? r->ts_status : 0);
    SetIcon(dialog, 1164, &st->icons, tl.icon);
    SetDlgItemTextW(dialog, 1216, T(tl.text));
    if (hasTsa) {
        SetDlgItemTextW(dialog, 1219, DisplayName(r->tsa).c_str());
    } else {
        for (int id : {1218, 1219, 1217}) {
            ShowWindow(GetDlgItem(dialog, id), SW_HIDE);
        }
    }
    // The five status texts are fitted from top to bottom once all texts and visibility are final,
    // because hidden controls are skipped.
    FitTexts(dialog, {1210, 1213, 1214, 1215, 1216});
    CenterDialogOnParent(dialog);
}

INT_PTR Dialog_SignatureProperties_Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* st = (PropertiesState*)GetWindowLongPtrW(dialog, DWLP_USER);
    switch (msg) {
        case WM_INITDIALOG:
            // The state is owned by Dialog_SignatureProperties, so WM_DESTROY frees only its icons
            // and never the state itself.
            st = (PropertiesState*)lParam;
            SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)st);
            InitProperties(dialog, st);
            // Nothing to type here: Close takes the keyboard.
            SetFocus(GetDlgItem(dialog, IDCANCEL));
            return FALSE;
        case WM_COMMAND: {
            SES_Signature* r = Result(dialog);
            switch (LOWORD(wParam)) {
                case 1308:
                    ShowCertificate(r ? r->signer : nullptr, dialog);
                    return TRUE;
                case 1217:
                    ShowCertificate(r ? r->tsa : nullptr, dialog);
                    return TRUE;
                case 1223:
                    if (r && r->seal) {
                        Dialog_SealInformation(r->seal, dialog);
                    }
                    return TRUE;
                case 1220: {
                    char* lei = GetCertificateLEI(r ? r->signer : nullptr);
                    if (lei) {
                        // One lookup at a time: the greyed button says
                        // that one is under way, and the keyboard stays
                        // with the dialog (Esc stops the wait).
                        HWND button = GetDlgItem(dialog, 1220);
                        // Focus moves to Close before the LEI button is disabled; disabling the
                        // focused control would otherwise leave the dialog with no keyboard focus.
                        // QueryAndShowLEI runs its own message loop and returns only after the
                        // lookup and any dialog it opens, so the button comes back afterwards.
                        SendMessageW(dialog, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(dialog, IDCANCEL), TRUE);
                        EnableWindow(button, FALSE);
                        QueryAndShowLEI(lei, dialog);
                        EnableWindow(button, TRUE);
                        SendMessageW(dialog, WM_NEXTDLGCTL, (WPARAM)button, TRUE);
                        free(lei);
                    }
                    return TRUE;
                }
                case IDCANCEL:
                    // While the lookup waits, Close and Esc stop the wait,
                    // not the dialog.
                    if (CancelLeiLookup()) {
                        return TRUE;
                    }
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
            }
            break;
        }
        case WM_DESTROY:
            if (st) {
                st->icons.Destroy();
            }
            break;
    }
    return FALSE;
}

// ---- LEI

struct LeiDialogData {
    const char* lei;
    const LEIRecord* record;
};

// The record is a reference into QueryAndShowLEI's stack, and it stays valid because that function
// waits for this dialog to close.
INT_PTR Dialog_LEI_Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            auto* d = (LeiDialogData*)lParam;
            SetWindowTextW(dialog, T("Global Legal Entity Identifier"));
            static const ControlText kTexts[] = {
                {1107, "LEI:"},    {1108, "Legal Name:"}, {1109, "Registration ID:"}, {1110, "Country/Region:"},
                {1111, "Region:"}, {1112, "City:"},       {1113, "Legal Address:"},   {IDOK, "OK"},
            };
            SetTexts(dialog, kTexts, std::size(kTexts));
            // The name and address are picked in the language that matches the current UI
            // language.
            const char* lang = LeiLanguageFor(translations::GetCurrentLanguageCode());
            SetDlgItemTextW(dialog, 1114, Wide(d->lei).c_str());
            SetDlgItemTextW(dialog, 1115, d->record->GetLegalName(lang, true).c_str());
            SetDlgItemTextW(dialog, 1116, d->record->registeredAs.c_str());
            const LEIAddress& a = d->record->GetLegalAddress(lang, true);
            SetDlgItemTextW(dialog, 1117, a.country.c_str());
            SetDlgItemTextW(dialog, 1118, a.region.c_str());
            SetDlgItemTextW(dialog, 1119, a.city.c_str());
            std::wstring lines;
            // The address lines are joined with single spaces into the one legal-address field.
            for (const std::wstring& l : a.addressLines) {
                if (!lines.empty()) {
                    lines += L' ';
                }
                lines += l;
            }
            SetDlgItemTextW(dialog, 1120, lines.c_str());
            CenterDialogOnParent(dialog);
            SetFocus(GetDlgItem(dialog, IDOK));
            return FALSE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            break;
    }
    return FALSE;
}

bool ShowSignatureProperties(vpdf_signature_info* info, HWND owner) {
    return Dialog_SignatureProperties(info, owner);
}

}  // namespace

// The properties dialog needs signature info; a null value shows nothing and returns false.
bool Dialog_SignatureProperties(vpdf_signature_info* info, HWND owner) {
    if (!info) {
        return false;
    }
    PropertiesState st{info, {}};
    int id = info->kind == 8 ? IDD_SIGNATURE_PROPERTIES_SEAL : IDD_SIGNATURE_PROPERTIES;
    INT_PTR r = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), owner, Dialog_SignatureProperties_Proc, (LPARAM)&st);
    // The result is true unless the dialog was closed with IDCANCEL.
    return r != IDCANCEL;
}

void Dialog_SignatureValidationStatus(vpdf_signature_info* info, HWND owner) {
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SIGNATURE_VALIDATION_STATUS), owner,
                    Dialog_SignatureValidationStatus_Proc, (LPARAM)info);
}

void Dialog_SealInformation(SESeal* seal, HWND owner) {
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SEAL_INFORMATION), owner, Dialog_SealInformation_Proc,
                    (LPARAM)seal);
}

namespace {

// The lookup under way: its worker fills the record and sets done; the UI
// thread sets cancel.
struct LeiLookup {
    // cancel is also passed to FetchLeiRecord, so the worker can stop early. done is set before
    // the event, so the wait loop sees it once woken.
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    LEIRecord record;
    uint32_t code = 0;
};
// gLeiLookup points at the LeiLookup on QueryAndShowLEI's stack. It is non-null only while that
// call waits, and it is read and written only on the UI thread.
LeiLookup* gLeiLookup = nullptr;  // the UI thread's

// Runs the messages of the UI thread until the lookup is done, so that the
// windows repaint and answer while the server takes its time. Esc stops the
// wait; a quit request stops it too and is passed on.
void WaitForLookup(LeiLookup* lookup, HANDLE doneEvent, HWND owner) {
    // Dialog keys are routed to the owner's top-level window so Tab and the buttons keep working
    // during the wait.
    HWND dialog = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    bool quit = false;
    int quitCode = 0;
    while (!quit && !lookup->done.load()) {
        // The wait wakes when the event is signalled or when any input or message arrives. All
        // queued messages are then drained before the done flag is checked again.
        MsgWaitForMultipleObjects(1, &doneEvent, FALSE, INFINITE, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = (int)msg.wParam;
                lookup->cancel = true;
                break;
            }
            // Esc is consumed here, so it never reaches the dialog as IDCANCEL; it only asks the
            // worker to stop. The loop keeps running until the worker reports done.
            if ((msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) && msg.wParam == VK_ESCAPE) {
                lookup->cancel = true;
                continue;
            }
            if (dialog && IsWindow(dialog) && IsDialogMessageW(dialog, &msg)) {
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (quit) {
        // The worker notices the cancel within about a second.
        WaitForSingleObject(doneEvent, INFINITE);
        // The quit request removed from the queue is posted again, so the application's own
        // message loop also ends once the worker has finished.
        PostQuitMessage(quitCode);
    }
}

}  // namespace

bool CancelLeiLookup() {
    // True means a lookup was under way and has been asked to stop. The caller then keeps its
    // dialog open.
    if (!gLeiLookup) {
        return false;
    }
    gLeiLookup->cancel = true;
    return true;
}

bool QueryAndShowLEI(const char* lei, HWND owner) {
    // Only one lookup may run at a time; a second call while one is waiting returns false at once.
    if (gLeiLookup) {
        return false;
    }
    // The request runs on a worker; this thread keeps the windows going
    // until it is done or the user stops it.
    LeiLookup lookup;
    HANDLE doneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!doneEvent) {
        return false;
    }
    std::string text = lei ? lei : "";
    gLeiLookup = &lookup;
    // The worker captures lookup and text by reference. That is why join must come before either
    // goes out of scope, even after a cancel or quit.
    std::thread worker([&lookup, &text, doneEvent] {
        lookup.code = FetchLeiRecord(text.c_str(), &lookup.record, &lookup.cancel);
        lookup.done = true;
        SetEvent(doneEvent);
    });
    WaitForLookup(&lookup, doneEvent, owner);
    worker.join();
    CloseHandle(doneEvent);
    // The lookup is cleared before any message box or dialog opens, so Close works normally again
    // from here on.
    gLeiLookup = nullptr;
    LEIRecord& record = lookup.record;
    uint32_t code = lookup.code;
    // A cancelled lookup is dropped silently, even if the worker finished or reported an error.
    if (lookup.cancel.load()) {
        // The user's own choice: nothing to report.
        LogF("LEI lookup cancelled (%d)", (int)code);
        return false;
    }
    if (code != 0) {
        wchar_t msg[256];
        // The failure shows the translated warning followed by the worker's code as eight
        // hexadecimal digits.
        swprintf(msg, std::size(msg), L"%ls\r\n\r\n0x%08X", T("Request LEI service failed!"), code);
        LogFW(L"%ls", msg);
        MessageBoxW(owner, msg, T("Warning"), MB_OK | MB_ICONWARNING);
        return false;
    }
    LeiDialogData data{lei ? lei : "", &record};
    INT_PTR r = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_LEI), owner, Dialog_LEI_Proc, (LPARAM)&data);
    return r != IDCANCEL;
}

void InstallSignatureDialogs() {
    // Callers elsewhere open these two dialogs only through this table, so it must be filled
    // before they are first used.
    gSignatureDialogs.signatureProperties = ShowSignatureProperties;
    gSignatureDialogs.validationStatus = Dialog_SignatureValidationStatus;
}
