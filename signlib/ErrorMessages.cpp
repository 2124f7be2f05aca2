#include "signlib/ErrorMessages.h"

#include "base/Log.h"
#include "base/Translations.h"
#include "win/crt.h"
#include "win/errors.h"
#include "win/langid.h"
#include "win/msgbox.h"
#include "win/resource.h"
#include "win/utf16.h"

#include <atomic>

namespace {

// The message box's text buffer: 512 UTF-16 units with the terminator.
constexpr size_t kMessageBufferUnits = 512;
constexpr size_t kMaxMessageUnits = kMessageBufferUnits - 1;

// Cuts s to at most maxUnits UTF-16 units, never inside a surrogate pair.
void CutToUnits(std::wstring* s, size_t maxUnits) {
    s->resize(utf16::CharsFittingUnits(s->c_str(), maxUnits));
}

// String `id` of the program's string table in a language, with the lookup
// LoadStringW makes for the interface language (the language, its primary
// language, neutral, US English). Empty when there is none.
std::wstring LoadTableString(uint16_t id, LANGID language) {
    HRSRC block = FindResourceExW(nullptr, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), language);
    if (!block) {
        return std::wstring();
    }
    const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, block)));
    size_t size = SizeofResource(nullptr, block);
    if (!p) {
        return std::wstring();
    }
    // A block is 16 counted UTF-16 strings; skip to entry id & 15.
    size_t pos = 0;
    for (unsigned i = 0;; i++) {
        if (size - pos < 2) {
            return std::wstring();
        }
        size_t units = (size_t)(p[pos] | (p[pos + 1] << 8));
        pos += 2;
        if (units > (size - pos) / 2) {
            return std::wstring();
        }
        if (i == (id & 15u)) {
            std::u16string text(units, u'\0');
            for (size_t k = 0; k < units; k++) {
                text[k] = (char16_t)(p[pos + 2 * k] | (p[pos + 2 * k + 1] << 8));
            }
            return utf16::ToWide(text.data(), text.size());
        }
        pos += 2 * units;
    }
}

// The system's text of a code in a language, with its line end; empty when
// the system has none (or it does not fit the buffer).
std::wstring SystemMessageText(HRESULT code, LANGID language) {
    wchar_t buffer[kMessageBufferUnits] = {};
    DWORD len = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, (DWORD)code,
                               language, buffer, kMessageBufferUnits, nullptr);
    return std::wstring(buffer, len);
}

}  // namespace

std::wstring ComposeErrorMessage(HRESULT code, LANGID language) {
    if (IsSilentResult(code)) {
        return std::wstring();
    }
    // The string table follows the interface language, as LoadStringW does;
    // the system texts take the default language the same way.
    const LANGID tableLanguage = language ? language : GetUserDefaultUILanguage();
    std::wstring text;
    const wchar_t* suffixFormat;
    if (IsOwnResult(code)) {
        text = LoadTableString(ResultMessageId(code), tableLanguage);
        CutToUnits(&text, kMaxMessageUnits);
        if (text.empty()) {
            text = SystemMessageText(kGenericFailureMessageCode, language);
        }
        suffixFormat = L"\r\n\r\n(0x%08X)";
    } else {
        text = SystemMessageText(code, language);
        suffixFormat = L"\r\n(0x%08X)";
    }
    wchar_t suffix[32];
    _snwprintf(suffix, sizeof suffix / sizeof suffix[0], suffixFormat, (unsigned)code);
    text += suffix;
    // The suffix goes into whatever room the text leaves in the buffer.
    CutToUnits(&text, kMaxMessageUnits);
    return text;
}

void ShowErrorMessage(HRESULT code, HWND owner) {
    if (IsSilentResult(code)) {
        return;
    }
    std::wstring text = ComposeErrorMessage(code);
    LogFW(L"Error description: %ws", text.c_str());
    const wchar_t* caption = translations::Translate("Warning");
    ShowErrorMessageBox(owner, text.c_str(), caption);
}

__attribute__((weak)) void ShowErrorMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption) {
    MessageBoxW(owner, text, caption, MB_OK | MB_ICONWARNING);
}
