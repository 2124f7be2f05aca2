// The seal signing dialog (log in to the key, pick a seal, choose how it is
// applied) and the cross-page seal dialog (where the pieces go), with the
// signing of a cross-page seal that the second one confirms.
#pragma once

#include "signing/SealLoading.h"
#include "signing/SigPos.h"

#include <functional>

class PdfEngineImpl;

constexpr int IDD_SIGN_DOCUMENT_DETAILS = 150;  // for an empty signature field
constexpr int IDD_SIGN_DOCUMENT_MODE = 151;     // with the signing modes
constexpr int IDD_CROSS_PAGE_SEAL = 157;
// Not one of the numbered templates of the design (156 is the About dialog).
constexpr int IDD_KEY_PIN = 160;

// Seal signing dialog controls.
constexpr int IDC_SEAL_PIN_LABEL = 1310;
constexpr int IDC_SEAL_PIN = 1313;
constexpr int IDC_SEAL_LOGIN = 1314;
constexpr int IDC_SEAL_SIGNER_LABEL = 1200;
constexpr int IDC_SEAL_SIGNER = 1319;
constexpr int IDC_SEAL_VIEW_CERT = 1315;
constexpr int IDC_SEAL_LIST_LABEL = 1311;
constexpr int IDC_SEAL_LIST = 1309;
constexpr int IDC_SEAL_PREVIEW = 1320;
constexpr int IDC_MODE_NORMAL = 1080;
constexpr int IDC_MODE_SERIAL = 1081;
constexpr int IDC_MODE_VOLUME = 1082;
constexpr int IDC_MODE_CROSS_PAGE = 1083;
constexpr int IDC_PAGE_RANGE_LABEL = 1084;
constexpr int IDC_FIRST_PAGE = 1085;
constexpr int IDC_LAST_PAGE = 1086;
constexpr int IDC_PAGE_RANGE_DASH = 1087;
constexpr int IDC_SIGN_INFO_GROUP = 1312;
constexpr int IDC_REASON_LABEL = 1201;
constexpr int IDC_LOCATION_LABEL = 1203;
constexpr int IDC_CONTACT_LABEL = 1205;

// Cross-page seal dialog controls.
constexpr int IDC_CP_LEFT = 1088;
constexpr int IDC_CP_RIGHT = 1089;
constexpr int IDC_CP_LEFT_RIGHT = 1090;
constexpr int IDC_CP_TOP_BOTTOM = 1091;
constexpr int IDC_CP_POSITION_LABEL = 1092;
constexpr int IDC_CP_OFFSET_LABEL = 1093;
constexpr int IDC_CP_OFFSET = 1094;
constexpr int IDC_CP_FIRST_PAGE_LABEL = 1095;
constexpr int IDC_CP_LAST_PAGE_LABEL = 1096;
constexpr int IDC_CP_LIMIT_SIZE = 1097;
constexpr int IDC_CP_FIRST_PIECE_LABEL = 1098;
constexpr int IDC_CP_LAST_PIECE_LABEL = 1099;
constexpr int IDC_CP_FIRST_PIECE = 1100;
constexpr int IDC_CP_LAST_PIECE = 1101;
constexpr int IDC_CP_OFFSET_PERCENT = 1102;
constexpr int IDC_CP_FIRST_PERCENT = 1103;
constexpr int IDC_CP_RANDOM = 1104;
constexpr int IDC_CP_EQUAL = 1105;
constexpr int IDC_CP_BOTH_SIDES = 1106;
constexpr int IDC_CP_LAST_PERCENT = 1107;

// The seal signing dialog (PFN_SEAL_DIALOG): template 151 when the request
// asks for the mode and range, else 150. S_OK after OK (the result filled
// in), 0x800704C7 when cancelled.
HRESULT Dialog_SignDocument_Seal(HWND owner, const SealDialogRequest& request, SealDialogResult* result);

// The signer common name shown under "Signer:": the text after a leading
// "CN=" up to the first comma (at most 255 characters); empty when the
// subject does not begin with "CN=".
std::wstring SignerNameFromSubject(const wchar_t* subject);

// What the cross-page dialog chose.
struct CrossPageChoice {
    int edge = IDC_CP_RIGHT;  // IDC_CP_LEFT .. IDC_CP_TOP_BOTTOM
    int firstPage = 1;
    int lastPage = 1;
    float firstPiece = 0.2f;
    float lastPiece = 0.2f;
    float offset = 0.5f;
    bool random = true;
    bool bothSides = false;
};

// Computes the pieces of the choice (the cross-page appearance kind by its
// edge) and signs them at once. 0x80070057 for an edge that is none of the
// four or pieces that cannot be placed.
HRESULT SignCrossPageSeal(PdfEngineImpl* engine,
                          SealPageView* view,
                          fz_image* image,
                          const pdf_sign_details* details,
                          PKCS7Signer* signer,
                          const CrossPageChoice& choice);

// The cross-page seal dialog (template 157) over a document of pageCount
// pages. OK validates the values and calls sign with them; a failure is
// shown (owner: frame) and the dialog stays open. Returns 1 after a
// signature, 2 when cancelled.
INT_PTR Dialog_SignCrossPageSeal(HWND owner,
                                 HWND frame,
                                 int pageCount,
                                 const std::function<HRESULT(const CrossPageChoice&)>& sign);

// The key provider's PIN prompt (the hook of CryptSetPinPromptHook): under
// the automation driver its PIN answer, else a modal dialog on the active
// window with the provider's name as caption. TRUE with the PIN in pin
// (terminated, at most cbPin - 1 bytes), FALSE when cancelled.
BOOL PromptKeyPin(LPCWSTR provider, LPCWSTR container, char* pin, DWORD cbPin, void* context);
