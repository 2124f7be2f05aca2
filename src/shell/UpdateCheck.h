// The update check and the .pdf association offer.
//
// The update check fetches a small version text over HTTPS, on its own
// thread, from the address stored in the registry value "UpdateCheckUrl"
// of HKCU\Software\VelloranPDF.Zol (kDefaultUpdateUrl when it is not set).
// The server's certificate must chain to the ROOT store and match the host;
// an address that is not https is never asked. Nothing downloaded is run:
// the answer is only compared as a version text, and a newer version opens
// the fixed download page in the browser when the user asks for it.
#pragma once

#include "win/types.h"
#include "win/window.h"

#include <string>

class HttpGetRequest;

constexpr const wchar_t* kDefaultUpdateUrl = L"https://velloranpdf.example.org/update/latest.txt";
constexpr const wchar_t* kDownloadPageUrl = L"https://velloranpdf.example.org/download/";
constexpr const wchar_t* kUpdateUrlKey = L"Software\\VelloranPDF.Zol";
constexpr const wchar_t* kUpdateUrlValue = L"UpdateCheckUrl";

// The error code of an invalid answer (an answer that is no version text,
// or from another address).
constexpr unsigned kUpdateInvalidAnswer = 12005;

// A message box with the exclamation icon over owner; a null caption
// becomes the translated "Warning".
void ShowWarningBox(HWND owner, const wchar_t* text, const wchar_t* caption);

// The address asked ("?v=<own version>" appended to the stored address).
std::wstring UpdateCheckUrl();

// What a finished download gave: error 0 and the answer, or the error.
struct UpdateCheckResult {
    std::wstring url;
    unsigned error = 0;
    std::string data;
};

// Starts the check (nothing without InternetAccess or in plugin mode; an
// automatic check at most once a day, and never as the first check).
void StartUpdateCheck(HWND frame, bool autoCheck);
// Evaluates a finished download on the UI thread and tells the user what a
// manual check found (a failure too).
void ProcessUpdateCheckResult(const HttpGetRequest* request, bool autoCheck, HWND frame);
// The same for what a download gave, taken apart (tests).
void ProcessUpdateCheckResult(const UpdateCheckResult* result, bool autoCheck, HWND frame);
// 0 when handled; the transport error, or kUpdateInvalidAnswer.
unsigned EvaluateUpdateInfo(const UpdateCheckResult& result, HWND frame, bool autoCheck);

// The dialog that offers a newer version: true for "download"; *skip set
// when the user ticked "Skip this version". Null: the viewer's dialog.
extern bool (*gUpdateDialogHook)(HWND frame, const wchar_t* version, bool* skip);
// The association question: true for yes; *dontAskAgain from its check
// box. Null: the viewer's dialog.
extern bool (*gAssociateDialogHook)(HWND frame, bool* dontAskAgain);

// Asks once (unless AssociateSilently) whether the program should open .pdf
// files (RegisterAsPdfHandler, AppTools.h); true when it does afterwards.
bool OfferDefaultReaderAssociation(HWND frame);
