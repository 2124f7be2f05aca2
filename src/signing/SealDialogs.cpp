/*
 * Runs the seal signing dialogs and the key's PIN prompt. Dialog_SignDocument_Seal opens a modal
 * dialog where a PIN login reads every seal from the key and choosing a seal fills the preview,
 * signer name and signing certificate. OK then records the mode, page range and signature details
 * in the caller's SealDialogResult. Dialog_SignCrossPageSeal collects edge, offset, pages and
 * piece sizes and hands them to the caller's sign callback while the dialog stays open;
 * SignCrossPageSeal turns such a choice into seal positions and signs. Each dialog's state lives
 * on the opener's stack and reaches its procedure through a file-scope pointer that is set only
 * while DialogBoxParamW runs, so each opener refuses to start while its pointer is set.
 */
#include "signing/SealDialogs.h"

#include "base/Log.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "crypt/cryptui.h"
#include "engines/PdfEngine.h"
#include "signing/CrossPageSeal.h"
#include "signing/SealImage.h"
#include "signing/SignConfig.h"
#include "signing/Signature.h"
#include "signlib/CertificateUtility.h"
#include "signlib/ErrorCodes.h"
#include "signlib/ErrorMessages.h"
#include "signlib/SealDataOperation.h"
#include "signlib/StepTrace.h"
#include "win/controls.h"
#include "win/driver.h"
#include "win/dialog.h"
#include "win/gdi.h"
#include "win/message.h"
#include "win/module.h"
#include "win/msgbox.h"
#include "win/winerror.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// A control ID paired with the English label that translations::Translate looks up.
struct ControlText {
    int id;
    const char* text;
};

// Controls missing from a template are skipped, so one table serves both seal dialog templates.
void SetTexts(HWND dialog, const char* caption, const ControlText* texts, size_t count) {
    SetWindowTextW(dialog, translations::Translate(caption));
    for (size_t i = 0; i < count; i++) {
        if (HWND ctl = GetDlgItem(dialog, texts[i].id)) {
            SetWindowTextW(ctl, translations::Translate(texts[i].text));
        }
    }
}

void Show(HWND dialog, int id, bool show) {
    if (HWND ctl = GetDlgItem(dialog, id)) {
        ShowWindow(ctl, show ? SW_SHOW : SW_HIDE);
    }
}

void Enable(HWND dialog, int id, bool on) {
    if (HWND ctl = GetDlgItem(dialog, id)) {
        EnableWindow(ctl, on);
    }
}

void Limit(HWND dialog, int id, int chars) {
    SendDlgItemMessageW(dialog, id, EM_LIMITTEXT, (WPARAM)chars, 0);
}

// A control's number: false when it is empty or holds anything but digits.
bool DlgNumber(HWND dialog, int id, unsigned* value) {
    WCHAR text[16] = {0};
    // GetDlgItemTextW keeps at most 15 characters, so longer input is cut before it is checked.
    GetDlgItemTextW(dialog, id, text, 16);
    if (!text[0]) {
        return false;
    }
    unsigned v = 0;
    for (const WCHAR* p = text; *p; p++) {
        // The bound is checked before each multiply, so the value reaches at most 100000000 * 10 +
        // 9 = 1000000009 and cannot wrap an unsigned. "12a" and " 7" fail; "0042" gives 42.
        if (*p < L'0' || *p > L'9' || v > 100000000u) {
            return false;
        }
        v = v * 10 + (unsigned)(*p - L'0');
    }
    *value = v;
    return true;
}

bool Checked(HWND dialog, int id) {
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

void SetNumber(HWND dialog, int id, unsigned value) {
    SetDlgItemTextW(dialog, id, std::to_wstring(value).c_str());
}

// Overwrites the PIN bytes up to the terminator before freeing, then nulls the caller's pointer so
// a freed PIN is never wiped again.
void CleansePin(char*& pin) {
    if (pin) {
        OPENSSL_cleanse(pin, strlen(pin));
        free(pin);
        pin = nullptr;
    }
}

// ---- seal signing dialog

const ControlText kSealTexts[] = {
    {IDC_SEAL_PIN_LABEL, "PIN:"},
    {IDC_SEAL_LOGIN, "Login"},
    {IDC_SEAL_SIGNER_LABEL, "Signer:"},
    {IDC_SEAL_VIEW_CERT, "View Cert"},
    {IDC_SEAL_LIST_LABEL, "Appearance:"},
    {IDC_MODE_NORMAL, "Normal Signing"},
    {IDC_MODE_SERIAL, "Serial Signing"},
    {IDC_MODE_VOLUME, "Volume Signing"},
    {IDC_MODE_CROSS_PAGE, "Cross Page Signing"},
    {IDC_PAGE_RANGE_LABEL, "Page Range:"},
    {IDC_SIGN_INFO_GROUP, "Additional Signature Information"},
    {IDC_REASON_LABEL, "Reason:"},
    {IDC_LOCATION_LABEL, "Location:"},
    {IDC_CONTACT_LABEL, "Contact Info:"},
    {IDOK, "OK"},
    {IDCANCEL, "Cancel"},
};

// One seal dialog runs at a time (it is modal on the frame); the seals read
// from the key live here from the login until the dialog goes.
struct SealDialogState {
    // request and result point at Dialog_SignDocument_Seal's arguments, which outlive the dialog.
    const SealDialogRequest* request = nullptr;
    SealDialogResult* result = nullptr;
    // Only the first sealCount entries are filled and owned, and FreeSeals releases them.
    SealInfo seals[kMaxSealInfoCount] = {};
    int sealCount = 0;
    // Index of the seal whose image and certificate are in result; -1 until a seal has been
    // chosen.
    int chosen = -1;
    // The preview control's own window procedure, kept so SealPreviewProc can forward to it and
    // restore it.
    WNDPROC previewProc = nullptr;
};
// Non-null only while Dialog_SignDocument_Seal is inside DialogBoxParamW.
SealDialogState* gSealDlg = nullptr;

void FreeSeals(SealDialogState* st) {
    for (int i = 0; i < st->sealCount; i++) {
        CleanupSealInfo(&st->seals[i]);
    }
    // Resetting chosen as well means the state never points at a released seal.
    st->sealCount = 0;
    st->chosen = -1;
}

// Subclass of the preview control that paints a white field and then the seal image held in
// result.
LRESULT SealPreviewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    SealDialogState* st = gSealDlg;
    WNDPROC base = st ? st->previewProc : nullptr;
    switch (msg) {
        case WM_ERASEBKGND: {
            RECT rc;
            GetClientRect(hwnd, &rc);
            HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
            FillRect((HDC)wParam, &rc, white);
            DeleteObject(white);
            // A nonzero return tells the system the background is already erased.
            return 1;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT rc;
            GetClientRect(hwnd, &rc);
            HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
            FillRect(dc, &rc, white);
            DeleteObject(white);
            EndPaint(hwnd, &ps);
            // The image is drawn only after ChooseSeal has copied one into result; before a login
            // only the white field shows.
            if (st && st->result && st->result->sealImage && st->result->sealImageLength) {
                DrawImageOnWindow(hwnd, st->result->sealImage, st->result->sealImageLength);
            }
            return 0;
        }
        case WM_NCDESTROY:
            if (base) {
                // WM_NCDESTROY is the last message the control receives, so its original procedure
                // is put back before the message is forwarded.
                SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)base);
                return CallWindowProcW(base, hwnd, msg, wParam, lParam);
            }
            break;
    }
    // Without the state or a saved procedure, messages go to DefWindowProcW.
    return base ? CallWindowProcW(base, hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Makes the seal the chosen one: its image, the signer's name and its
// signing certificate. False when no certificate was found (shown).
bool ChooseSeal(HWND dialog, SealDialogState* st, int index) {
    // An index out of range, including the -1 CB_GETCURSEL gives when nothing is selected, changes
    // nothing.
    if (index < 0 || index >= st->sealCount) {
        return false;
    }
    st->chosen = index;
    SealInfo& seal = st->seals[index];
    SealDialogResult* res = st->result;
    // The result owns a malloc copy of the seal image, apart from the seal list that FreeSeals
    // releases when the dialog closes. If the allocation fails, result has no image and a length
    // of zero.
    free(res->sealImage);
    res->sealImage = nullptr;
    res->sealImageLength = 0;
    if (seal.lpImageData && seal.dwImageDataSize) {
        res->sealImage = (BYTE*)malloc(seal.dwImageDataSize);
        if (res->sealImage) {
            memcpy(res->sealImage, seal.lpImageData, seal.dwImageDataSize);
            res->sealImageLength = seal.dwImageDataSize;
        }
    }
    InvalidateRect(GetDlgItem(dialog, IDC_SEAL_PREVIEW), nullptr, TRUE);

    wchar_t* subject = text::Utf8ToWide(seal.lpCertSubjectDN ? seal.lpCertSubjectDN : "");
    SetDlgItemTextW(dialog, IDC_SEAL_SIGNER, SignerNameFromSubject(subject).c_str());
    // The previous seal's certificate is released first, so result holds at most one handle.
    if (res->certHandle) {
        DeleteCertHandle(res->certHandle);
        res->certHandle = nullptr;
    }
    // hr starts as E_OUTOFMEMORY, so a failed wide conversion counts as a missing certificate and
    // shows the warning.
    HRESULT hr = E_OUTOFMEMORY;
    if (subject) {
        hr = SelectSignCert(subject, nullptr, nullptr, dialog, nullptr, st->request->cspFilter, &res->certHandle);
    }
    free(subject);
    bool ok = SUCCEEDED(hr) && res->certHandle;
    if (!ok) {
        if (res->certHandle) {
            DeleteCertHandle(res->certHandle);
            res->certHandle = nullptr;
        }
        MessageBoxW(dialog, translations::Translate("Failed to load certificate from key"),
                    translations::Translate("Warning"), MB_OK | MB_ICONWARNING);
    }
    // OK and View Cert are enabled only while a certificate is held, and ConfirmSeal checks the
    // same.
    Enable(dialog, IDC_SEAL_VIEW_CERT, ok);
    Enable(dialog, IDOK, ok);
    return ok;
}

void Login(HWND dialog, SealDialogState* st) {
    HWND edit = GetDlgItem(dialog, IDC_SEAL_PIN);
    int n = GetWindowTextLengthW(edit);
    std::wstring typed((size_t)n + 1, L'\0');
    GetWindowTextW(edit, typed.data(), n + 1);
    CleansePin(st->result->pin);
    // The PIN is kept in result as a heap UTF-8 string, with the previous one wiped first; the
    // wide copy is wiped right after the conversion.
    st->result->pin = text::WideToUtf8(typed.c_str());
    OPENSSL_cleanse(typed.data(), typed.size() * sizeof(wchar_t));
    // If the conversion fails, nothing else happens and the controls stay as they were.
    if (!st->result->pin) {
        return;
    }

    FreeSeals(st);
    HRESULT hr = GetAllSealInfo(st->seals, st->result->pin, st->request->moduleHandle, nullptr, &st->sealCount);
    // An already-logged-in answer gets one retry, after clearing whatever the first call left.
    if (hr == NORV_E_P11_USER_ALREADY_LOGGED_IN) {
        FreeSeals(st);
        hr = GetAllSealInfo(st->seals, st->result->pin, st->request->moduleHandle, nullptr, &st->sealCount);
    }
    // Success with no seals is reported as NORV_E_SEAL_NOT_FOUND, so an empty key takes the error
    // path.
    if (SUCCEEDED(hr) && st->sealCount <= 0) {
        hr = NORV_E_SEAL_NOT_FOUND;
    }
    // On failure the PIN is wiped from result and the edit is cleared, so the next attempt starts
    // fresh.
    if (FAILED(hr)) {
        FreeSeals(st);
        CleansePin(st->result->pin);
        ShowErrorMessage(hr, dialog);
        SetWindowTextW(edit, L"");
        SetFocus(edit);
        return;
    }
    HWND list = GetDlgItem(dialog, IDC_SEAL_LIST);
    // The list is filled and shown only when the key holds more than one seal; a single seal is
    // chosen without it.
    if (st->sealCount > 1) {
        SendMessageW(list, CB_RESETCONTENT, 0, 0);
        for (int i = 0; i < st->sealCount; i++) {
            wchar_t* name = text::Utf8ToWide(st->seals[i].lpDescription ? st->seals[i].lpDescription : "");
            SendMessageW(list, CB_ADDSTRING, 0, (LPARAM)(name ? name : L""));
            free(name);
        }
        SendMessageW(list, CB_SETCURSEL, 0, 0);
        ShowWindow(list, SW_SHOW);
    }
    // If the first seal has no certificate, the PIN edit and Login button stay enabled so the
    // login can be repeated.
    if (!ChooseSeal(dialog, st, 0)) {
        return;
    }
    EnableWindow(edit, FALSE);
    Enable(dialog, IDC_SEAL_LOGIN, false);
    // From here Enter means OK: the default ID and both buttons' styles move from Login to OK.
    SendMessageW(dialog, DM_SETDEFID, IDOK, 0);
    SendDlgItemMessageW(dialog, IDC_SEAL_LOGIN, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageW(dialog, IDOK, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    HWND focus = st->sealCount > 1 ? list : GetDlgItem(dialog, IDC_MODE_NORMAL);
    SetFocus(focus ? focus : GetDlgItem(dialog, IDOK));
}

void ShowPageRange(HWND dialog, bool show) {
    for (int id : {IDC_PAGE_RANGE_LABEL, IDC_FIRST_PAGE, IDC_PAGE_RANGE_DASH, IDC_LAST_PAGE}) {
        Show(dialog, id, show);
    }
}

void ViewCert(HWND dialog, SealDialogState* st) {
    PCCERT_CONTEXT cert = st->result->certHandle ? GetCertContextFromHandle(st->result->certHandle) : nullptr;
    if (!cert) {
        return;
    }
    ShowCertificateInfo(dialog, cert);
}

// Fills result from the dialog when OK is pressed; false keeps the dialog open.
bool ConfirmSeal(HWND dialog, SealDialogState* st) {
    const SealDialogRequest* req = st->request;
    SealDialogResult* res = st->result;
    if (!res->certHandle) {
        return false;
    }
    // Modes are numbered normal 0, serial 1, volume 2 and cross page 3. Without withModeAndRange
    // the mode stays 0 and the page fields in result are not set here.
    int mode = 0;
    if (req->withModeAndRange) {
        if (Checked(dialog, IDC_MODE_NORMAL)) {
            mode = 0;
        } else if (Checked(dialog, IDC_MODE_SERIAL)) {
            mode = 1;
        } else if (Checked(dialog, IDC_MODE_CROSS_PAGE)) {
            mode = 3;
        } else if (Checked(dialog, IDC_MODE_VOLUME)) {
            mode = 2;
        }
        // Every mode except volume signs the whole request range.
        res->firstPage = req->firstPage;
        res->lastPage = req->lastPage;
        if (mode == 2) {
            unsigned first = 0, last = 0;
            bool ok = DlgNumber(dialog, IDC_FIRST_PAGE, &first) && DlgNumber(dialog, IDC_LAST_PAGE, &last);
            // Both pages must lie inside the request range: for pages 1 to 10, entering 3 and 12
            // shows the invalid-argument message.
            auto inRange = [req](unsigned p) { return p >= req->firstPage && p <= req->lastPage; };
            if (!ok || !inRange(first) || !inRange(last)) {
                ShowErrorMessage(E_INVALIDARG, dialog);
                return false;
            }
            // A first page above the last one is taken as the same range.
            res->firstPage = first;
            res->lastPage = last;
        }
    }
    res->signMode = mode;
    // Signature details are saved only when the caller supplied a details record.
    if (res->details) {
        SaveSignInfo(dialog, res->details);
    }
    return true;
}

INT_PTR SealDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    SealDialogState* st = gSealDlg;
    switch (msg) {
        case WM_INITDIALOG: {
            (void)lParam;
            HWND preview = GetDlgItem(dialog, IDC_SEAL_PREVIEW);
            // The preview is subclassed once per dialog, with the original procedure kept in the
            // state.
            if (preview && st) {
                st->previewProc = (WNDPROC)SetWindowLongPtrW(preview, GWLP_WNDPROC, (LONG_PTR)SealPreviewProc);
            }
            SetTexts(dialog, "Sign Document", kSealTexts, std::size(kSealTexts));
            SetDlgItemTextW(dialog, IDC_PAGE_RANGE_DASH, L"\u2013");
            // The page-range edits start at the request's full range.
            if (st && st->request->withModeAndRange) {
                SetNumber(dialog, IDC_FIRST_PAGE, st->request->firstPage);
                SetNumber(dialog, IDC_LAST_PAGE, st->request->lastPage);
            }
            Limit(dialog, IDC_SEAL_PIN, 32);
            Limit(dialog, IDC_FIRST_PAGE, 6);
            Limit(dialog, IDC_LAST_PAGE, 6);
            SendDlgItemMessageW(dialog, 1316, CB_LIMITTEXT, 512, 0);
            Limit(dialog, 1317, 512);
            Limit(dialog, 1318, 512);
            CheckRadioButton(dialog, IDC_MODE_NORMAL, IDC_MODE_CROSS_PAGE, IDC_MODE_NORMAL);
            if (st && st->result->details) {
                LoadSignInfo(dialog);
            }
            // OK stays disabled until ChooseSeal finds a certificate.
            Enable(dialog, IDOK, false);
            CenterDialogOnParent(dialog);
            SetFocus(GetDlgItem(dialog, IDC_SEAL_PIN));
            // FALSE because focus was already set by hand to the PIN edit.
            return FALSE;
        }
        case WM_COMMAND:
            if (!st) {
                break;
            }
            switch (LOWORD(wParam)) {
                case IDC_SEAL_LOGIN:
                    // Does nothing once a login has succeeded, because the button is then
                    // disabled.
                    if (IsWindowEnabled(GetDlgItem(dialog, IDC_SEAL_LOGIN))) {
                        Login(dialog, st);
                    }
                    return TRUE;
                case IDC_SEAL_LIST:
                    // Only a selection change acts; other combo notifications are swallowed.
                    if (HIWORD(wParam) == CBN_SELCHANGE) {
                        int sel = (int)SendDlgItemMessageW(dialog, IDC_SEAL_LIST, CB_GETCURSEL, 0, 0);
                        ChooseSeal(dialog, st, sel);
                    }
                    return TRUE;
                case IDC_SEAL_VIEW_CERT:
                    ViewCert(dialog, st);
                    return TRUE;
                // Only volume signing shows the page-range controls.
                case IDC_MODE_NORMAL:
                case IDC_MODE_SERIAL:
                case IDC_MODE_CROSS_PAGE:
                    ShowPageRange(dialog, false);
                    return TRUE;
                case IDC_MODE_VOLUME:
                    ShowPageRange(dialog, true);
                    return TRUE;
                case IDOK:
                    // Enter before a login means Login, as the default button.
                    if (!IsWindowEnabled(GetDlgItem(dialog, IDOK))) {
                        if (IsWindowEnabled(GetDlgItem(dialog, IDC_SEAL_LOGIN))) {
                            Login(dialog, st);
                        }
                        return TRUE;
                    }
                    // EndDialog runs only when ConfirmSeal accepts; otherwise the dialog stays
                    // open for correction.
                    if (ConfirmSeal(dialog, st)) {
                        EndDialog(dialog, IDOK);
                    }
                    return TRUE;
                case IDCANCEL:
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
            }
            break;
    }
    return FALSE;
}

// ---- cross-page seal dialog

const ControlText kCrossPageTexts[] = {
    {IDC_CP_LEFT, "Left Edge"},
    {IDC_CP_RIGHT, "Right Edge"},
    {IDC_CP_LEFT_RIGHT, "Left-Right"},
    {IDC_CP_TOP_BOTTOM, "Top-Bottom"},
    // The translation table knows this label with the blanks after it.
    {IDC_CP_POSITION_LABEL, "Seal Position:        "},
    {IDC_CP_OFFSET_LABEL, "Vertical Offset:"},
    {IDC_PAGE_RANGE_LABEL, "Page Range:"},
    {IDC_CP_FIRST_PAGE_LABEL, "First Page:"},
    {IDC_CP_LAST_PAGE_LABEL, "Last Page:"},
    {IDC_CP_LIMIT_SIZE, "Limit Size:"},
    {IDC_CP_FIRST_PIECE_LABEL, "First Piece:"},
    {IDC_CP_LAST_PIECE_LABEL, "Last Piece:"},
    {IDC_CP_RANDOM, "Divide the seal randomly"},
    {IDC_CP_EQUAL, "Divide the seal equally"},
    {IDC_CP_BOTH_SIDES, "Print on both sides"},
    {IDOK, "OK"},
    {IDCANCEL, "Cancel"},
};

// The piece-size controls, shown only for the left and right edges.
const int kPieceControls[] = {IDC_CP_LIMIT_SIZE, IDC_CP_FIRST_PIECE_LABEL, IDC_CP_LAST_PIECE_LABEL, IDC_CP_FIRST_PIECE,
                              IDC_CP_LAST_PIECE, IDC_CP_FIRST_PERCENT,     IDC_CP_LAST_PERCENT};

// pageCount is at least 1, and sign points at the caller's callback for the whole life of the
// dialog.
struct CrossPageState {
    HWND frame = nullptr;
    int pageCount = 1;
    const std::function<HRESULT(const CrossPageChoice&)>* sign = nullptr;
};
// Non-null only while Dialog_SignCrossPageSeal runs its dialog.
CrossPageState* gCrossPageDlg = nullptr;

void ShowEdge(HWND dialog, int edge) {
    // The left and right edges show the piece controls and hide the random/equal choice,
    // left-right and top-bottom do the reverse, and top-bottom also renames the offset as
    // horizontal.
    bool pieces = edge == IDC_CP_LEFT || edge == IDC_CP_RIGHT;
    for (int id : kPieceControls) {
        Show(dialog, id, pieces);
    }
    Show(dialog, IDC_CP_RANDOM, !pieces);
    Show(dialog, IDC_CP_EQUAL, !pieces);
    SetDlgItemTextW(dialog, IDC_CP_OFFSET_LABEL,
                    translations::Translate(edge == IDC_CP_TOP_BOTTOM ? "Horizontal Offset:" : "Vertical Offset:"));
}

void EnablePieces(HWND dialog) {
    // The piece edits follow the Limit Size box, but ReadCrossPageChoice still requires both to
    // hold 1 to 99 when it is off.
    bool on = Checked(dialog, IDC_CP_LIMIT_SIZE);
    Enable(dialog, IDC_CP_FIRST_PIECE, on);
    Enable(dialog, IDC_CP_LAST_PIECE, on);
}

// The dialog's values as a choice; false (the invalid-argument message
// shown) when one is out of its range.
bool ReadCrossPageChoice(HWND dialog, CrossPageState* st, CrossPageChoice* choice) {
    unsigned offset = 0, first = 0, last = 0, firstPiece = 0, lastPiece = 0;
    bool ok = DlgNumber(dialog, IDC_CP_OFFSET, &offset) && DlgNumber(dialog, IDC_FIRST_PAGE, &first) &&
              DlgNumber(dialog, IDC_LAST_PAGE, &last) && DlgNumber(dialog, IDC_CP_FIRST_PIECE, &firstPiece) &&
              DlgNumber(dialog, IDC_CP_LAST_PIECE, &lastPiece);
    // Offset and pieces are percentages from 1 to 99; pages here need only be at least 1 and are
    // fitted to the document below.
    ok = ok && offset >= 1 && offset <= 99 && first >= 1 && last >= 1 && firstPiece >= 1 && firstPiece <= 99 &&
         lastPiece >= 1 && lastPiece <= 99;
    int edge = 0;
    // Scans the consecutive radio IDs from IDC_CP_LEFT to IDC_CP_TOP_BOTTOM; the last checked one
    // wins, and none checked is an error.
    for (int id = IDC_CP_LEFT; id <= IDC_CP_TOP_BOTTOM; id++) {
        if (Checked(dialog, id)) {
            edge = id;
        }
    }
    if (!ok || !edge) {
        ShowErrorMessage(E_INVALIDARG, dialog);
        return false;
    }
    // Pages are put in order and then cut to the document. With 5 pages, 8 and 3 become 3 to 5; 9
    // and 7 become 7 to 9, then 7 to 5, then 5 to 5.
    if (first > last) {
        std::swap(first, last);
    }
    if (last > (unsigned)st->pageCount) {
        last = (unsigned)st->pageCount;
    }
    if (first > last) {
        first = last;
    }
    choice->edge = edge;
    choice->firstPage = (int)first;
    choice->lastPage = (int)last;
    // Percentages become fractions: 20 gives 0.2, and an offset of 50 gives 0.5.
    choice->firstPiece = firstPiece / 100.0f;
    choice->lastPiece = lastPiece / 100.0f;
    choice->offset = offset / 100.0f;
    choice->random = Checked(dialog, IDC_CP_RANDOM);
    choice->bothSides = Checked(dialog, IDC_CP_BOTH_SIDES);
    return true;
}

INT_PTR Dialog_SignCrossPageSeal_Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    CrossPageState* st = gCrossPageDlg;
    switch (msg) {
        // Starts with the right edge, random division, the size limit on at 20 percent for each
        // end piece, an offset of 50 and the whole document.
        case WM_INITDIALOG: {
            SetTexts(dialog, "Cross Page Seal Signing", kCrossPageTexts, std::size(kCrossPageTexts));
            SetNumber(dialog, IDC_CP_OFFSET, 50);
            SetNumber(dialog, IDC_FIRST_PAGE, 1);
            SetNumber(dialog, IDC_LAST_PAGE, st ? (unsigned)st->pageCount : 1);
            SetNumber(dialog, IDC_CP_FIRST_PIECE, 20);
            SetNumber(dialog, IDC_CP_LAST_PIECE, 20);
            Limit(dialog, IDC_CP_OFFSET, 2);
            Limit(dialog, IDC_FIRST_PAGE, 6);
            Limit(dialog, IDC_LAST_PAGE, 6);
            Limit(dialog, IDC_CP_FIRST_PIECE, 2);
            Limit(dialog, IDC_CP_LAST_PIECE, 2);
            CheckRadioButton(dialog, IDC_CP_LEFT, IDC_CP_TOP_BOTTOM, IDC_CP_RIGHT);
            CheckRadioButton(dialog, IDC_CP_RANDOM, IDC_CP_EQUAL, IDC_CP_RANDOM);
            CheckDlgButton(dialog, IDC_CP_LIMIT_SIZE, BST_CHECKED);
            CheckDlgButton(dialog, IDC_CP_BOTH_SIDES, BST_UNCHECKED);
            ShowEdge(dialog, IDC_CP_RIGHT);
            EnablePieces(dialog);
            CenterDialogOnParent(dialog);
            HWND offset = GetDlgItem(dialog, IDC_CP_OFFSET);
            SetFocus(offset);
            SendMessageW(offset, EM_SETSEL, 0, -1);
            // FALSE keeps the focus and selection already set on the offset edit.
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_CP_LEFT:
                case IDC_CP_RIGHT:
                case IDC_CP_LEFT_RIGHT:
                case IDC_CP_TOP_BOTTOM:
                    ShowEdge(dialog, LOWORD(wParam));
                    return TRUE;
                case IDC_CP_LIMIT_SIZE:
                    EnablePieces(dialog);
                    return TRUE;
                case IDOK: {
                    CrossPageChoice choice;
                    if (!st || !ReadCrossPageChoice(dialog, st, &choice)) {
                        return TRUE;
                    }
                    // Signing runs while the dialog is still open. A failure is shown over the
                    // frame window and leaves the dialog up for another try.
                    HRESULT hr = (*st->sign)(choice);
                    if (FAILED(hr)) {
                        ShowErrorMessage(hr, st->frame);
                        return TRUE;
                    }
                    // The dialog ends with 1 after signing and 2 on cancel, the values
                    // Dialog_SignCrossPageSeal reports.
                    EndDialog(dialog, 1);
                    return TRUE;
                }
                case IDCANCEL:
                    EndDialog(dialog, 2);
                    return TRUE;
            }
            break;
    }
    return FALSE;
}

// ---- the key's PIN prompt

struct PinPromptState {
    // Caption text; a null or empty provider gives the caption PIN.
    LPCWSTR provider = nullptr;
    // The typed PIN as UTF-8, moved out by PromptKeyPin.
    std::string pin;
};
PinPromptState* gPinPrompt = nullptr;

INT_PTR PinPromptProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    PinPromptState* st = gPinPrompt;
    switch (msg) {
        case WM_INITDIALOG:
            SetWindowTextW(dialog, st && st->provider && *st->provider ? st->provider : L"PIN");
            SetDlgItemTextW(dialog, IDC_SEAL_PIN_LABEL, translations::Translate("PIN:"));
            SetDlgItemTextW(dialog, IDOK, translations::Translate("OK"));
            SetDlgItemTextW(dialog, IDCANCEL, translations::Translate("Cancel"));
            Limit(dialog, IDC_SEAL_PIN, 32);
            CenterDialogOnParent(dialog);
            SetFocus(GetDlgItem(dialog, IDC_SEAL_PIN));
            return FALSE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK: {
                    HWND edit = GetDlgItem(dialog, IDC_SEAL_PIN);
                    int n = GetWindowTextLengthW(edit);
                    std::wstring typed((size_t)n + 1, L'\0');
                    // The wide text and the UTF-8 copy are both wiped once the PIN is in st->pin;
                    // with no state the PIN is dropped, but the dialog still ends with IDOK.
                    GetWindowTextW(edit, typed.data(), n + 1);
                    char* utf8 = text::WideToUtf8(typed.c_str());
                    OPENSSL_cleanse(typed.data(), typed.size() * sizeof(wchar_t));
                    if (utf8 && st) {
                        st->pin.assign(utf8);
                        OPENSSL_cleanse(utf8, strlen(utf8));
                    }
                    free(utf8);
                    EndDialog(dialog, IDOK);
                    return TRUE;
                }
                case IDCANCEL:
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
            }
            break;
    }
    return FALSE;
}

}  // namespace

// Fills pin with a NUL-terminated UTF-8 PIN, taken from a scripted answer when drv::Active() and
// from the modal prompt otherwise. Returns FALSE for a cancel, a missing answer, a nested prompt
// or a PIN that does not fit.
BOOL PromptKeyPin(LPCWSTR provider, LPCWSTR container, char* pin, DWORD cbPin, void* context) {
    (void)container;
    (void)context;
    // A buffer under 2 bytes cannot hold one character and its terminator.
    if (!pin || cbPin < 2) {
        return FALSE;
    }
    std::string typed;
    if (drv::Active()) {
        std::optional<drv::Answer> answer =
            drv::TakeAnswerFor(drv::Prompt::Pin, 0, provider ? std::wstring_view(provider) : std::wstring_view());
        if (!answer || answer->cancel) {
            return FALSE;
        }
        char* utf8 = text::WideToUtf8(answer->text.c_str());
        OPENSSL_cleanse(answer->text.data(), answer->text.size() * sizeof(wchar_t));
        // If the conversion fails, typed stays empty and an empty PIN is returned.
        if (utf8) {
            typed.assign(utf8);
            OPENSSL_cleanse(utf8, strlen(utf8));
            free(utf8);
        }
    } else {
        // A prompt while another is open is refused, because both would share gPinPrompt.
        if (gPinPrompt) {
            return FALSE;
        }
        PinPromptState st;
        st.provider = provider;
        gPinPrompt = &st;
        INT_PTR res = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_KEY_PIN), GetActiveWindow(),
                                      PinPromptProc, 0);
        gPinPrompt = nullptr;
        // The PIN moves into typed, and the state's string, now emptied, is wiped as well.
        typed.swap(st.pin);
        OPENSSL_cleanse(st.pin.data(), st.pin.size());
        if (res != IDOK) {
            OPENSSL_cleanse(typed.data(), typed.size());
            return FALSE;
        }
    }
    // The PIN fits only with room left for the terminator: with cbPin 9 up to 8 bytes are copied,
    // and a longer PIN leaves the buffer untouched and returns FALSE.
    bool fits = typed.size() < cbPin;
    if (fits) {
        memcpy(pin, typed.c_str(), typed.size() + 1);
    }
    OPENSSL_cleanse(typed.data(), typed.size());
    return fits ? TRUE : FALSE;
}

// Takes the text after a leading CN= up to the first comma, capped at 255 characters: CN=Seal
// Holder,O=Example gives Seal Holder, and a subject not starting with CN= gives an empty name.
std::wstring SignerNameFromSubject(const wchar_t* subject) {
    if (!subject || wcsncmp(subject, L"CN=", 3) != 0) {
        return L"";
    }
    std::wstring name(subject + 3);
    size_t comma = name.find(L',');
    if (comma != std::wstring::npos) {
        name.resize(comma);
    }
    if (name.size() > 255) {
        name.resize(255);
    }
    return name;
}

// Runs the seal dialog with its state on this stack. After OK with a certificate, result keeps the
// PIN, image and certificate handle for the caller to free.
HRESULT Dialog_SignDocument_Seal(HWND owner, const SealDialogRequest& request, SealDialogResult* result) {
    TraceHelper trace(L"Dialog_SignDocument_Seal");
    if (gSealDlg) {
        // A second seal dialog while one is open would share its seal list.
        return NORV_E_CANCELLED;
    }
    SealDialogState st;
    st.request = &request;
    st.result = result;
    gSealDlg = &st;
    // withModeAndRange picks the template that has the mode and page-range controls.
    int id = request.withModeAndRange ? IDD_SIGN_DOCUMENT_MODE : IDD_SIGN_DOCUMENT_DETAILS;
    INT_PTR res = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), owner, SealDialogProc, 0);
    // The seal list is released as soon as the dialog ends; only the copies in result remain.
    FreeSeals(&st);
    gSealDlg = nullptr;
    if (res != IDOK || !result->certHandle) {
        // Nothing chosen goes back: the caller frees only what it asked for.
        CleansePin(result->pin);
        free(result->sealImage);
        result->sealImage = nullptr;
        result->sealImageLength = 0;
        if (result->certHandle) {
            DeleteCertHandle(result->certHandle);
            result->certHandle = nullptr;
        }
        return NORV_E_CANCELLED;
    }
    return S_OK;
}

HRESULT SignCrossPageSeal(PdfEngineImpl* engine,
                          SealPageView* view,
                          fz_image* image,
                          const pdf_sign_details* details,
                          PKCS7Signer* signer,
                          const CrossPageChoice& choice) {
    TraceHelper trace(L"SignCrossPageSeal");
    GrowArray<SigPos*> list;
    HRESULT hr = E_INVALIDARG;
    int kind = 0;
    // Random division lets a split fall between 35 and 65 percent, while equal division fixes it
    // at 50. These bounds reach only the left-right and top-bottom layouts; left and right use the
    // piece fractions instead.
    float lower = choice.random ? 0.35f : 0.5f, upper = choice.random ? 0.65f : 0.5f;
    switch (choice.edge) {
        case IDC_CP_RIGHT:
            kind = PDF_SIGN_APPEARANCE_CROSS_RIGHT;
            hr = CalculateCrossPageSealPos_Right(&list, image, view, choice.firstPage, choice.lastPage,
                                                 choice.firstPiece, choice.lastPiece, choice.offset, choice.bothSides);
            break;
        case IDC_CP_LEFT:
            kind = PDF_SIGN_APPEARANCE_CROSS_LEFT;
            hr = CalculateCrossPageSealPos_Left(&list, image, view, choice.firstPage, choice.lastPage,
                                                choice.firstPiece, choice.lastPiece, choice.offset, choice.bothSides);
            break;
        case IDC_CP_LEFT_RIGHT:
            kind = PDF_SIGN_APPEARANCE_CROSS_LEFT_RIGHT;
            hr = CalculateCrossPageSealPos_LeftRight(&list, image, view, choice.firstPage, choice.lastPage, lower,
                                                     upper, choice.offset, choice.bothSides);
            break;
        case IDC_CP_TOP_BOTTOM:
            kind = PDF_SIGN_APPEARANCE_CROSS_TOP_BOTTOM;
            hr = CalculateCrossPageSealPos_TopBottom(&list, image, view, choice.firstPage, choice.lastPage, lower,
                                                     upper, choice.offset, choice.bothSides);
            break;
        // An unknown edge keeps E_INVALIDARG.
        default:
            break;
    }
    // A calculation that yields no positions is treated as invalid input instead of signing
    // nothing.
    if (SUCCEEDED(hr) && list.Len() == 0) {
        hr = E_INVALIDARG;
    }
    if (SUCCEEDED(hr)) {
        hr = SignPDF_ImageAppearance(details, signer, engine, kind, &list, image, 1.0f);
    }
    // The position list is freed on every path.
    FreeSigPosList(&list);
    return hr;
}

// Returns 1 when the callback signed and 2 otherwise, including a refused nested call and a failed
// DialogBoxParamW.
INT_PTR Dialog_SignCrossPageSeal(HWND owner,
                                 HWND frame,
                                 int pageCount,
                                 const std::function<HRESULT(const CrossPageChoice&)>& sign) {
    if (gCrossPageDlg) {
        return 2;
    }
    CrossPageState st;
    st.frame = frame;
    // A page count of zero or below becomes 1, so the page clamping in ReadCrossPageChoice always
    // has at least one page.
    st.pageCount = pageCount > 0 ? pageCount : 1;
    st.sign = &sign;
    gCrossPageDlg = &st;
    INT_PTR res =
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_CROSS_PAGE_SEAL), owner, Dialog_SignCrossPageSeal_Proc, 0);
    gCrossPageDlg = nullptr;
    return res == 1 ? 1 : 2;
}
