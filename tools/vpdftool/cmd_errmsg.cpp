// errmsg: the message box text that a result code is shown with, so scripts
// can compare it byte for byte. The text is printed as UTF-8 exactly as
// composed (CR LF line breaks, no line end added); a cancellation code prints
// nothing.

#include "commands.h"
#include "signlib/ErrorMessages.h"
#include "win/utf8.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A code as hexadecimal ("0x...") or decimal, also negative: any 32-bit value.
bool ParseCode(const char* s, HRESULT* code) {
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(s, &end, 0);
    if (end == s || *end || errno || v < INT32_MIN || v > (long long)UINT32_MAX) {
        return false;
    }
    *code = (HRESULT)(uint32_t)v;
    return true;
}

bool ParseLanguage(const char* s, LANGID* language) {
    errno = 0;
    char* end = nullptr;
    unsigned long v = strtoul(s, &end, 0);
    if (end == s || *end || errno || s[0] == '-' || v > 0xFFFF) {
        return false;
    }
    *language = (LANGID)v;
    return true;
}

std::string ToUtf8(const std::wstring& text) {
    std::string out;
    char bytes[4];
    for (wchar_t c : text) {
        out.append(bytes, utf8::Encode((uint32_t)c, bytes));
    }
    return out;
}

int CmdErrMsg(int argc, char** argv) {
    const Command& cmd = *FindCommand("errmsg");
    const char* codeText = nullptr;
    LANGID language = 0;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--lang") == 0) {
            if (i + 1 >= argc) {
                return Usage(cmd);
            }
            if (!ParseLanguage(argv[++i], &language)) {
                return Fail("errmsg: --lang needs a language id such as 1033 or 2052, not '%s'", argv[i]);
            }
        } else if (!codeText) {
            codeText = argv[i];
        } else {
            return Usage(cmd);
        }
    }
    if (!codeText) {
        return Usage(cmd);
    }
    HRESULT code = 0;
    if (!ParseCode(codeText, &code)) {
        return Fail("errmsg: '%s' is not a 32-bit result code", codeText);
    }
    std::string text = ToUtf8(ComposeErrorMessage(code, language));
    fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace

VPDF_COMMAND(errmsg,
             "errmsg",
             "errmsg CODE [--lang LANGID]",
             "the message box text of a result code (0x... or decimal) in a language (1033 English, 2052 "
             "Simplified Chinese; default: the user's); nothing for a cancellation",
             CmdErrMsg);
