/*
 * Reads and writes the signing settings as per-user registry values, one sub-key per group. From
 * them it builds the PKCS#11 module list that seal loading uses: the stored list, as a single
 * string or a multi-string, is capped in length and merged with the built-in modules. It also
 * moves the reason, location and contact texts between the dialogs' controls, the signature
 * details and the registry, so the last texts are offered again.
 */
#include "signing/SignConfig.h"

#include "base/StrArray.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WinUtil.h"
#include "win/controls.h"
#include "win/dialog.h"
#include "win/message.h"
#include "win/registry.h"

#include <cstdlib>
#include <cwchar>

const wchar_t kSignConfigKey[] = L"Software\\AppDataLow\\Software\\VelloranPDF.Zol";
const wchar_t kDefaultPkcs11Modules[] = L"UKEY_NORV_NORVKey.dll";

const char* const kPresetReasons[4] = {
    "I am the author of this document",
    "I have reviewed this document",
    "I prove the accuracy and authenticity of this document",
    "I sign this document indicate that I agree to the terms",
};

std::wstring SignConfigSubKey(const wchar_t* group) {
    std::wstring key = kSignConfigKey;
    // A null or empty group yields the base key itself.
    if (group && *group) {
        key += L"\\";
        key += group;
    }
    return key;
}

std::wstring ReadSignConfigStr(const wchar_t* group, const wchar_t* name, bool* present) {
    // ReadRegStr gives malloc'ed text or null; a missing value reads as an empty string with
    // present set to false.
    wchar_t* value = ReadRegStr(HKEY_CURRENT_USER, SignConfigSubKey(group).c_str(), name);
    if (present) {
        *present = value != nullptr;
    }
    std::wstring res = value ? value : L"";
    free(value);
    return res;
}

DWORD ReadSignConfigDword(const wchar_t* group, const wchar_t* name, DWORD defaultValue) {
    // The default is returned unless ReadRegDword stores a value into it.
    DWORD value = defaultValue;
    ReadRegDword(SignConfigSubKey(group).c_str(), name, &value);
    return value;
}

bool WriteSignConfigStr(const wchar_t* group, const wchar_t* name, const wchar_t* text) {
    return WriteRegStr(HKEY_CURRENT_USER, SignConfigSubKey(group).c_str(), name, text ? text : L"");
}

bool WriteSignConfigDword(const wchar_t* group, const wchar_t* name, DWORD value) {
    return WriteRegDword(SignConfigSubKey(group).c_str(), name, value);
}

wchar_t* GetSM2CSPFilter() {
    if (ReadSignConfigDword(L"CSPFilter", L"Enable", 0) == 0) {
        return nullptr;
    }
    // Read directly, not through ReadSignConfigStr, so the caller gets malloc'ed text, and null
    // when CSPName is missing even though the filter is on.
    return ReadRegStr(HKEY_CURRENT_USER, SignConfigSubKey(L"CSPFilter").c_str(), L"CSPName");
}

static size_t Utf16Units(const std::wstring& s) {
    size_t n = 0;
    for (wchar_t c : s) {
        // Where wchar_t holds a whole code point, one above 0xFFFF counts as a surrogate pair, so
        // the total is the UTF-16 length; one such character counts 2.
        n += (uint32_t)c > 0xFFFF ? 2 : 1;
    }
    return n;
}

static bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return text::EqualIW(a.c_str(), b.c_str());
}

// The text after the last separator; Windows entries use backslashes.
static std::wstring FileNamePart(const std::wstring& path) {
    // Both separators are searched, so "C:\k\A.dll" and "/k/A.dll" both give "A.dll"; text without
    // a separator is returned whole.
    size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::vector<std::wstring> SplitModuleList(const wchar_t* list) {
    WStrArray parts;
    // The true argument drops empty parts, so "a||b|" yields a and b.
    parts.Split(list, L"|", true);
    std::vector<std::wstring> entries;
    for (const wchar_t* part : parts) {
        entries.emplace_back(part);
    }
    return entries;
}

std::wstring MergePKCS11ModulePaths(const wchar_t* configured) {
    std::wstring buf = configured ? configured : L"";
    // Each built-in entry is compared with the list's last entry at that moment, including an
    // entry just appended. A null list gives the built-in list alone; "/opt/a.so" gets "|" and the
    // built-in name appended; a path already ending in that name, in any case, stays as it is.
    for (const std::wstring& entry : SplitModuleList(kDefaultPkcs11Modules)) {
        // Only the last configured entry counts: a list that ends with the
        // default module by file name is used as it stands.
        if (EqualIgnoringCase(FileNamePart(buf), entry)) {
            continue;
        }
        if (!buf.empty()) {
            buf += L"|";
        }
        buf += entry;
    }
    return buf;
}

// A module list written as a multi-string (one path per string, as a
// registry editor offers lists) reads as the same list joined by "|".
static std::wstring ReadModuleList(bool* present) {
    std::wstring stored = ReadSignConfigStr(L"x86P11Path", L"Path", present);
    HKEY key = nullptr;
    // The key is opened only when the value exists, so a missing value returns the empty string at
    // once.
    if (!*present ||
        RegOpenKeyExW(HKEY_CURRENT_USER, SignConfigSubKey(L"x86P11Path").c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return stored;
    }
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, L"Path", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_MULTI_SZ) {
        // One extra zeroed unit keeps the scan terminated even if the data lacks its final null.
        std::vector<WCHAR> data(size / sizeof(WCHAR) + 1, 0);
        DWORD cb = size;
        if (RegQueryValueExW(key, L"Path", nullptr, nullptr, (BYTE*)data.data(), &cb) == ERROR_SUCCESS) {
            stored.clear();
            size_t n = cb / sizeof(WCHAR);
            // Each step passes one string and its null; the scan stops at the closing empty string
            // or at the data's end, so "a\0b\0\0" becomes "a|b".
            for (size_t i = 0; i < n && data[i]; i += wcslen(&data[i]) + 1) {
                if (!stored.empty()) {
                    stored += L"|";
                }
                stored += &data[i];
            }
        }
    }
    RegCloseKey(key);
    return stored;
}

wchar_t* GetPKCS11ModulePaths() {
    bool present = false;
    std::wstring stored = ReadModuleList(&present);
    // The cap is checked before merging, so an over-long list yields null rather than the built-in
    // list; a missing or empty list still gets the built-in modules.
    if (Utf16Units(stored) > kMaxModuleListUnits) {
        return nullptr;
    }
    std::wstring merged = MergePKCS11ModulePaths(present ? stored.c_str() : nullptr);
    return text::DupW(merged.c_str());
}

bool IsLoadableModulePath(const std::wstring& entry) {
    // "/usr/lib/k.so" passes; "k.dll", "C:\k.dll" and "/opt\k.so" do not.
    return !entry.empty() && entry[0] == L'/' && entry.find(L'\\') == std::wstring::npos;
}

bool TimeStampEnableCheckedInDialog() {
    std::wstring enable = ReadSignConfigStr(L"TimeStamp", L"Enable");
    return EqualIgnoringCase(enable, L"true");
}

DWORD ReadSigAppearance() {
    return ReadSignConfigDword(L"SigAP", L"Appearance", SIG_AP_SEAL_IMAGE);
}

// A control's whole text.
static std::wstring ControlText(HWND dialog, int id) {
    HWND ctl = GetDlgItem(dialog, id);
    if (!ctl) {
        return L"";
    }
    int n = GetWindowTextLengthW(ctl);
    if (n <= 0) {
        return L"";
    }
    std::wstring s(n + 1, L'\0');
    // The buffer has room for the terminator, and the result is cut to the count actually copied.
    int got = GetWindowTextW(ctl, s.data(), n + 1);
    s.resize(got > 0 ? got : 0);
    return s;
}

static std::wstring Trimmed(std::wstring s) {
    s.resize(s.size() - text::TrimWsW(s.data()));
    return s;
}

void LoadSignInfo(HWND dialog) {
    std::wstring reason = ReadSignConfigStr(L"SignInfo", L"Reason");
    std::wstring location = ReadSignConfigStr(L"SignInfo", L"Location");
    std::wstring contact = ReadSignConfigStr(L"SignInfo", L"ContactInfo");
    // The stored reason is always the first item, even when empty, so selecting index 0 restores
    // it.
    SendDlgItemMessageW(dialog, IDC_SIGN_REASON, CB_ADDSTRING, 0, (LPARAM)reason.c_str());
    for (const char* preset : kPresetReasons) {
        SendDlgItemMessageW(dialog, IDC_SIGN_REASON, CB_ADDSTRING, 0, (LPARAM)translations::Translate(preset));
    }
    SendDlgItemMessageW(dialog, IDC_SIGN_REASON, CB_SETCURSEL, 0, 0);
    SetDlgItemTextW(dialog, IDC_SIGN_LOCATION, location.c_str());
    SetDlgItemTextW(dialog, IDC_SIGN_CONTACT_INFO, contact.c_str());
}

static void TakeText(char** field, const std::wstring& s) {
    // The field's earlier text is freed before it is replaced; an empty control leaves the field
    // null.
    free(*field);
    *field = s.empty() ? nullptr : text::WideToUtf8(s.c_str());
}

void SaveSignInfo(HWND dialog, pdf_sign_details* details) {
    std::wstring reason = Trimmed(ControlText(dialog, IDC_SIGN_REASON));
    std::wstring location = Trimmed(ControlText(dialog, IDC_SIGN_LOCATION));
    std::wstring contact = Trimmed(ControlText(dialog, IDC_SIGN_CONTACT_INFO));
    // Without details only the registry is updated; the registry is written either way.
    if (details) {
        TakeText(&details->reason, reason);
        TakeText(&details->location, location);
        TakeText(&details->contact_info, contact);
    }
    WriteSignConfigStr(L"SignInfo", L"Reason", reason.c_str());
    WriteSignConfigStr(L"SignInfo", L"Location", location.c_str());
    WriteSignConfigStr(L"SignInfo", L"ContactInfo", contact.c_str());
}
