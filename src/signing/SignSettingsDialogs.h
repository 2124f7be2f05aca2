// The two settings dialogs of the signing configuration (SignConfig.h):
// timestamp settings (template 153, command 801) and signature appearance
// (template 145, command 802). Both are modal on the given owner.
#pragma once

#include "win/types.h"
#include "win/window.h"

constexpr int IDD_TIMESTAMP_SETTINGS = 153;
constexpr int IDC_TIMESTAMP_ENABLE = 1400;  // check box
constexpr int IDC_TIMESTAMP_URL_LABEL = 1401;
constexpr int IDC_TIMESTAMP_URL = 1402;  // edit

constexpr int IDD_SIGNATURE_APPEARANCE = 145;
constexpr int IDC_AP_INVISIBLE = 1323;  // radio buttons 1323-1326
constexpr int IDC_AP_CUSTOM_NAME = 1324;
constexpr int IDC_AP_CERT_SUBJECT = 1325;
constexpr int IDC_AP_SEAL_IMAGE = 1326;
constexpr int IDC_AP_P11_LABEL = 1327;
constexpr int IDC_AP_P11_PATH = 1328;  // edit
constexpr int IDC_AP_BROWSE = 1329;
constexpr int IDC_AP_CSP_FILTER = 1330;  // check box
constexpr int IDC_AP_CSP_LIST = 1331;    // drop-down list
constexpr int IDC_AP_GROUP = 1332;       // group box

// OK writes TimeStamp\Enable ("true" with a URL, "false" unchecked) and
// TimeStamp\URL; checked with an empty URL it warns and stays open. Returns
// IDOK or IDCANCEL (nothing written).
INT_PTR DialogTimeStampSettings(HWND owner);

// OK writes SigAP\Appearance, for "Seal Image" the module path (a path that
// does not exist warns and keeps the dialog open) and the CSP filter.
// Returns IDOK or IDCANCEL (nothing written); the caller leaves seal
// placing unless it was cancelled.
INT_PTR DialogSignatureAppearanceSettings(HWND owner);
