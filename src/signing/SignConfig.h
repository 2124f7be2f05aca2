// The signing configuration: per-user values in the registry under
// HKEY_CURRENT_USER\Software\AppDataLow\Software\VelloranPDF.Zol, one
// sub-key per group (never in the viewer's settings file).
//
//   x86P11Path\Path          REG_SZ    PKCS#11 module paths joined by "|"
//                            (a REG_MULTI_SZ reads as its strings so joined)
//   CSPFilter\Enable         REG_DWORD 0/1: restrict the certificate search
//   CSPFilter\CSPName        REG_SZ    to this key provider
//   SignInfo\Reason, Location, ContactInfo   REG_SZ  the last signing texts
//   TimeStamp\Enable         REG_SZ    "true"/"false"
//   TimeStamp\URL            REG_SZ    the timestamp server
//   SigAP\Appearance         REG_DWORD 0 invisible, 1 custom name,
//                                      2 certificate subject, 3 seal image
//
// Missing values read as their defaults; failed writes are not reported.
#pragma once

#include "seal/pdf-sign.h"
#include "win/types.h"
#include "win/window.h"

#include <string>
#include <vector>

extern const wchar_t kSignConfigKey[];  // the key above, without a sub-key

// The built-in module list, used when none is configured.
extern const wchar_t kDefaultPkcs11Modules[];  // "UKEY_NORV_NORVKey.dll"
// The longest module list, in UTF-16 units.
constexpr size_t kMaxModuleListUnits = 511;

// Signature appearances (SigAP\Appearance).
enum SigAppearance : DWORD {
    SIG_AP_INVISIBLE = 0,
    SIG_AP_CUSTOM_NAME = 1,
    SIG_AP_CERT_SUBJECT = 2,
    SIG_AP_SEAL_IMAGE = 3,
};

// The sub-key path of a group ("x86P11Path" -> kSignConfigKey\x86P11Path).
std::wstring SignConfigSubKey(const wchar_t* group);

// Reading and writing one value of a group.
std::wstring ReadSignConfigStr(const wchar_t* group, const wchar_t* name, bool* present = nullptr);
DWORD ReadSignConfigDword(const wchar_t* group, const wchar_t* name, DWORD defaultValue);
bool WriteSignConfigStr(const wchar_t* group, const wchar_t* name, const wchar_t* text);
bool WriteSignConfigDword(const wchar_t* group, const wchar_t* name, DWORD value);

// The name of the key provider the signing-certificate search is restricted
// to (CSPFilter, only when Enable is not 0), or null. New malloc'ed text.
wchar_t* GetSM2CSPFilter();

// The module list: the configured list with each entry of the built-in list
// appended unless the last configured entry already names it (file names
// compared ignoring case), so the list is never empty. New malloc'ed text;
// null when the configured list is longer than kMaxModuleListUnits.
wchar_t* GetPKCS11ModulePaths();
// The same merge on a given configured list (null: none configured).
std::wstring MergePKCS11ModulePaths(const wchar_t* configured);
// The entries of a module list, empty ones dropped.
std::vector<std::wstring> SplitModuleList(const wchar_t* list);
// Whether an entry can be loaded here: an absolute path. Entries written for
// Windows (a bare DLL name for the system folder, a drive letter, backslash
// separators) stay in the stored list but are skipped when loading.
bool IsLoadableModulePath(const std::wstring& entry);

// Whether the timestamp dialog shows timestamping as on: Enable "true" in
// any letter case (signing itself takes only exactly "true").
bool TimeStampEnableCheckedInDialog();

// SigAP\Appearance, 3 when missing.
DWORD ReadSigAppearance();

// The preset reasons offered after the stored one (English; shown
// translated).
extern const char* const kPresetReasons[4];

// The signing-text controls of the signing dialogs.
constexpr int IDC_SIGN_REASON = 1316;        // combo box
constexpr int IDC_SIGN_LOCATION = 1317;      // edit
constexpr int IDC_SIGN_CONTACT_INFO = 1318;  // edit

// Fills the signing-text controls: the stored Reason first (an empty item
// when none), then the four presets translated; the stored Reason selected;
// Location and ContactInfo from the registry.
void LoadSignInfo(HWND dialog);
// Reads the three controls back trimmed, stores each non-empty one in the
// details as new UTF-8 text (empty ones leave their field null) and writes
// all three to the registry (empty ones as empty strings).
void SaveSignInfo(HWND dialog, pdf_sign_details* details);
