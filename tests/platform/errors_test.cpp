/*
 * Checks the system message lookup of FormatMessageA and FormatMessageW: the fixed English and
 * Simplified Chinese texts of Win32 and HRESULT codes, their return values and failure codes, and
 * which language a default language id picks. The SystemMessages fixture saves and unsets four
 * environment variables in SetUp, pins LC_ALL to "C", and puts every saved value back in TearDown.
 * Tests may then change LC_ALL or VPDF_ACP freely in their bodies. Wide and Narrow let the call
 * allocate the text and free it with LocalFree. They give an empty string when no text exists, so
 * callers compare results directly.
 */
#include "win/codepage.h"
#include "win/errors.h"
#include "win/kernel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// With ALLOCATE_BUFFER the call stores a pointer to the text it allocated through the buffer
// argument, so every caller passes the address of a pointer cast to the string type.
// IGNORE_INSERTS leaves any insert markers in a text as they are.
const DWORD kAlloc = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
const DWORD kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
const DWORD kChinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

// The system texts of the default language follow the user's interface
// language: each test pins it (LC_ALL only) and the ANSI code page, and puts
// the previous values back.
class SystemMessages : public testing::Test {
  protected:
    // Presence is recorded apart from the value because an unset variable and one set to the empty
    // string must be restored differently. Each variable is then unset so the caller's environment
    // cannot pick the language or code page.
    void SetUp() override {
        for (size_t i = 0; i < kCount; i++) {
            const char* v = getenv(kVars[i]);
            had_[i] = v != nullptr;
            saved_[i] = v ? v : "";
            unsetenv(kVars[i]);
        }
        // With the variables unset, LC_ALL "C" selects the English texts, as the default-language
        // test shows for "C".
        SetLocale("C");
    }
    // Each variable goes back to exactly its state before the test: set to its old value, or unset
    // if it was absent.
    void TearDown() override {
        for (size_t i = 0; i < kCount; i++) {
            if (had_[i]) {
                setenv(kVars[i], saved_[i].c_str(), 1);
            } else {
                unsetenv(kVars[i]);
            }
        }
    }

    static void SetLocale(const char* locale) { setenv("LC_ALL", locale, 1); }

    // The returned count excludes the terminator and is used as the string length. A failed lookup
    // leaves text null, which gives the empty string that the tests use for "no text".
    static std::wstring Wide(DWORD code, DWORD language) {
        wchar_t* text = nullptr;
        DWORD n = FormatMessageW(kAlloc, nullptr, code, language, (LPWSTR)&text, 0, nullptr);
        std::wstring out = text ? std::wstring(text, n) : std::wstring();
        LocalFree(text);
        return out;
    }

    // Same as Wide, but the bytes come in the ANSI code page chosen by VPDF_ACP, as
    // NarrowTextsUseTheAnsiCodePage shows.
    static std::string Narrow(DWORD code, DWORD language) {
        char* text = nullptr;
        DWORD n = FormatMessageA(kAlloc, nullptr, code, language, (LPSTR)&text, 0, nullptr);
        std::string out = text ? std::string(text, n) : std::string();
        LocalFree(text);
        return out;
    }

  private:
    // The four arrays (kVars, had_, saved_) are indexed together, so kCount must equal the number
    // of names in kVars.
    static constexpr size_t kCount = 4;
    // All four are cleared in SetUp and restored in TearDown. VPDF_ACP sets the code page of the
    // 8-bit texts.
    static constexpr const char* kVars[kCount] = {"LC_ALL", "LC_MESSAGES", "LANG", "VPDF_ACP"};
    bool had_[kCount];
    std::string saved_[kCount];
};

// Under the neutral default language and LC_ALL "C", each code must give its English text ending
// in CR LF, through both the narrow and the wide call.
TEST_F(SystemMessages, SystemTextsOfCommonErrors) {
    struct Case {
        DWORD code;
        const char* text;
    } cases[] = {
        {0, "The operation completed successfully.\r\n"},
        {2, "The system cannot find the file specified.\r\n"},
        {3, "The system cannot find the path specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {6, "The handle is invalid.\r\n"},
        {8, "Not enough memory resources are available to process this command.\r\n"},
        {32, "The process cannot access the file because it is being used by another process.\r\n"},
        {87, "The parameter is incorrect.\r\n"},
        {122, "The data area passed to a system call is too small.\r\n"},
        {183, "Cannot create a file when that file already exists.\r\n"},
    };
    const DWORD lang = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
    for (const Case& c : cases) {
        // Labels any failure inside the loop with the code that caused it.
        SCOPED_TRACE(c.code);
        char* text = nullptr;
        // The return value is the length without the terminator. For example, "Access is
        // denied.\r\n" gives 19.
        EXPECT_EQ(FormatMessageA(kAlloc, nullptr, c.code, lang, (LPSTR)&text, 0, nullptr), strlen(c.text));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        LocalFree(text);

        wchar_t* wide = nullptr;
        EXPECT_EQ(FormatMessageW(kAlloc, nullptr, c.code, lang, (LPWSTR)&wide, 0, nullptr), strlen(c.text));
        ASSERT_NE(wide, nullptr);
        // Widening the expected text char by char is valid only because every expected text here
        // is ASCII.
        EXPECT_EQ(std::wstring(wide), std::wstring(c.text, c.text + strlen(c.text)));
        LocalFree(wide);
    }
}

TEST_F(SystemMessages, CallerBufferAndFailures) {
    // Without ALLOCATE_BUFFER, the fifth argument is the caller's own buffer and the sixth its
    // size in characters, terminator included.
    const DWORD sys = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    char buf[20];
    // "Access is denied.\r\n" is 19 characters: it fits 20 with its terminator
    // and not 19.
    EXPECT_EQ(FormatMessageA(sys, nullptr, 5, 0, buf, 20, nullptr), 19u);
    EXPECT_STREQ(buf, "Access is denied.\r\n");
    // The last error is cleared first, so the check below proves this call set it.
    SetLastError(0);
    // 19 characters leave no room for the terminator, so the call writes nothing usable, returns 0
    // and sets ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(FormatMessageA(sys, nullptr, 5, 0, buf, 19, nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);

    char* text = nullptr;
    SetLastError(0);
    // A code with no text fails with ERROR_MR_MID_NOT_FOUND and must leave the output pointer
    // null, so no LocalFree is needed.
    EXPECT_EQ(FormatMessageA(sys | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 0x7FFF1234, 0, (LPSTR)&text, 0, nullptr),
              0u);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MR_MID_NOT_FOUND);

    SetLastError(0);
    // FORMAT_MESSAGE_FROM_STRING with a source string is expected to be refused with
    // ERROR_INVALID_PARAMETER rather than formatted.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "x", 0, 0, buf, 20, nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// The codes the signing side reports, one or more of each family, in both
// languages.
TEST_F(SystemMessages, TextsOfTheSigningSidesCodes) {
    // HRESULT values are cast to DWORD because the message id parameter is a DWORD. The texts are
    // stored without their CR LF line end, which is added at the comparison.
    const struct {
        DWORD code;
        const wchar_t* english;
        const wchar_t* chinese;
    } cases[] = {
        {ERROR_BAD_FORMAT, L"An attempt was made to load a program with an incorrect format.",
         L"试图加载格式不正确的程序。"},
        {ERROR_INVALID_DATA, L"The data is invalid.", L"数据无效。"},
        {ERROR_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation.",
         L"内存资源不足，无法完成此操作。"},
        {ERROR_OPEN_FAILED, L"The system cannot open the device or file specified.", L"系统无法打开指定的设备或文件。"},
        {ERROR_FILE_TOO_LARGE, L"The file size exceeds the limit allowed and cannot be saved.",
         L"文件大小超出允许的限制，无法保存。"},
        {ERROR_NOT_FOUND, L"Element not found.", L"找不到元素。"},
        {ERROR_CANCELLED, L"The operation was canceled by the user.", L"操作已被用户取消。"},
        {ERROR_NOT_AUTHENTICATED,
         L"The operation being requested was not performed because the user has not been authenticated.",
         L"由于用户尚未通过身份验证，未执行所请求的操作。"},
        {ERROR_INTERNAL_ERROR, L"An internal error occurred.", L"发生内部错误。"},
        {ERROR_UNSUPPORTED_TYPE, L"Data of this type is not supported.", L"不支持该类型的数据。"},
        {ERROR_INVALID_DATATYPE, L"The specified datatype is invalid.", L"指定的数据类型无效。"},
        {ERROR_DS_OUT_OF_SCOPE, L"The operation is out of scope.", L"操作超出范围。"},
        {ERROR_DS_CANT_DELETE, L"The requested delete operation could not be performed.",
         L"无法执行所请求的删除操作。"},
        {(DWORD)E_POINTER, L"Invalid pointer", L"无效指针"},
        {(DWORD)E_FAIL, L"Unspecified error", L"未指定的错误"},
        {(DWORD)NTE_BAD_DATA, L"Bad Data.", L"数据错误。"},
        {(DWORD)NTE_BAD_SIGNATURE, L"Invalid Signature.", L"签名无效。"},
        {(DWORD)NTE_BAD_ALGID, L"Invalid algorithm specified.", L"指定了无效的算法。"},
        {(DWORD)NTE_BAD_KEYSET, L"Keyset does not exist", L"密钥集不存在"},
        {(DWORD)SEC_E_CERT_UNKNOWN, L"An unknown error occurred while processing the certificate.",
         L"处理证书时发生未知错误。"},
        {(DWORD)CRYPT_E_EXISTS, L"The object or property already exists.", L"对象或属性已存在。"},
        {(DWORD)CRYPT_E_ASN1_INTERNAL, L"ASN1 internal encode or decode error.", L"ASN1 内部编码或解码错误。"},
        {(DWORD)TRUST_E_NOSIGNATURE, L"No signature was present in the subject.", L"主题中不存在签名。"},
        {(DWORD)CERT_E_UNTRUSTEDROOT,
         L"A certificate chain processed, but terminated in a root certificate which is not trusted by the trust "
         L"provider.",
         L"已处理证书链，但该证书链终止于不受信任提供程序信任的根证书。"},
        {(DWORD)SCARD_E_CANCELLED, L"The action was cancelled by an SCardCancel request.",
         L"该操作已被 SCardCancel 请求取消。"},
        {(DWORD)SCARD_E_NO_SMARTCARD,
         L"The operation requires a Smart Card, but no Smart Card is currently in the device.",
         L"该操作需要智能卡，但设备中当前没有智能卡。"},
        {(DWORD)SCARD_W_WRONG_CHV, L"The card cannot be accessed because the wrong PIN was presented.",
         L"提供的 PIN 码错误，无法访问该卡。"},
        {(DWORD)SCARD_W_CANCELLED_BY_USER, L"The action was cancelled by the user.", L"该操作已被用户取消。"},
        {(DWORD)TPM_E_FAIL, L"The operation failed.", L"操作失败。"},
        {(DWORD)TPM_E_BAD_HANDLE, L"The handle is incorrect.", L"句柄不正确。"},
    };
    for (const auto& c : cases) {
        // HRESULT codes are traced in hex, where their facility and code fields can be read.
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        EXPECT_EQ(Wide(c.code, kEnglish), std::wstring(c.english) + L"\r\n");
        EXPECT_EQ(Wide(c.code, kChinese), std::wstring(c.chinese) + L"\r\n");
    }
}

// A Win32 error has the same text as a number and in HRESULT form; other
// facilities do not borrow the Win32 texts.
TEST_F(SystemMessages, Win32ErrorsInHresultForm) {
    // Win32 codes spread from 0 up to the 8000s. Each must have a non-empty English text, so the
    // equality checks below cannot pass on two empty strings.
    const DWORD errors[] = {0, 5, 6, 13, 14, 87, 110, 223, 487, 1016, 1168, 1223, 1244, 1359, 1630, 1804, 8338, 8398};
    for (DWORD e : errors) {
        SCOPED_TRACE(e);
        EXPECT_NE(Wide(e, kEnglish), L"");
        // OR-ing in 0x80070000 sets the failure bit and facility 7 while keeping the code in the
        // low word. For example, 5 becomes 0x80070005, and it must give the same text as 5 in both
        // languages.
        EXPECT_EQ(Wide(0x80070000u | e, kEnglish), Wide(e, kEnglish));
        EXPECT_EQ(Wide(0x80070000u | e, kChinese), Wide(e, kChinese));
    }
    // Same low word 5 as 0x80070005 but a different facility: no text may be borrowed from the
    // Win32 code 5.
    EXPECT_EQ(Wide(0x800A0005u, kEnglish), L"");  // facility 10 is not Win32
    // Differs from 0x80070005 only in the high bits above the facility, and still gets no text.
    EXPECT_EQ(Wide(0xA0070005u, kEnglish), L"");  // one of the program's own codes
    SetLastError(0);
    EXPECT_EQ(Wide(0x80071002u, kEnglish), L"");  // Win32 error 4098 has no text
    // An HRESULT form whose Win32 code has no text fails like a plain unknown code, with the same
    // last error.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MR_MID_NOT_FOUND);
}

// Every code with an English text has a Chinese one of its own: a family
// sweep, so a text added in one language only shows up here.
TEST_F(SystemMessages, EveryTextExistsInBothLanguages) {
    // Each range includes both ends. A range with first equal to last checks a single code.
    const struct {
        DWORD first, last;
    } ranges[] = {
        {0, 9000},                 // Win32
        {0x80004000, 0x80004010},  // COM
        {0x8000FFFF, 0x8000FFFF},
        {0x80090000, 0x80090400},  // key providers, security
        {0x80091000, 0x80093200},  // messages, stores, ASN.1
        {0x80096000, 0x80096020},  // trust
        {0x800B0000, 0x800B0120},  // trust, certificate chains
        {0x80100000, 0x80100080},  // smart cards
        {0x80280000, 0x80280100},  // TPM
    };
    int texts = 0;
    for (const auto& r : ranges) {
        // The loop has no condition and breaks after handling r.last. That way the last code is
        // checked, and the counter never has to step past the range end.
        for (DWORD code = r.first;; code++) {
            std::wstring english = Wide(code, kEnglish);
            std::wstring chinese = Wide(code, kChinese);
            // A code must have a text in both languages or in neither. The code is printed in hex
            // on failure.
            EXPECT_EQ(english.empty(), chinese.empty()) << std::hex << code;
            if (!english.empty()) {
                texts++;
                // The Chinese text must differ from the English one, so an untranslated copy of
                // the English text counts as missing.
                EXPECT_NE(english, chinese) << std::hex << code;
            }
            if (code == r.last) {
                break;
            }
        }
    }
    // More than 150 texts must be found, so a lookup that returned nothing everywhere cannot pass
    // the sweep above.
    EXPECT_GT(texts, 150);
}

TEST_F(SystemMessages, DefaultLanguagesFollowTheUsersInterfaceLanguage) {
    // Language id 0, the neutral default and the system default must all resolve to the language
    // LC_ALL names.
    const DWORD defaults[] = {0, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                              MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT)};
    const struct {
        const char* locale;
        const wchar_t* text;
    } cases[] = {
        {"zh_CN.UTF-8", L"拒绝访问。\r\n"},
        {"zh", L"拒绝访问。\r\n"},
        // The other Chinese languages have no string table of their own, so
        // their message boxes are English throughout.
        {"zh_SG.UTF-8", L"Access is denied.\r\n"},
        {"zh_TW.UTF-8", L"Access is denied.\r\n"},
        {"en_GB.UTF-8", L"Access is denied.\r\n"},
        {"fr_FR.UTF-8", L"Access is denied.\r\n"},
        {"C", L"Access is denied.\r\n"},
    };
    for (const auto& c : cases) {
        // Changes LC_ALL within the test. TearDown restores the caller's value afterwards.
        SetLocale(c.locale);
        for (DWORD language : defaults) {
            SCOPED_TRACE(testing::Message() << c.locale << " " << language);
            EXPECT_EQ(Wide(5, language), c.text);
        }
    }
    // An explicit language is taken as it is, whatever the user's.
    SetLocale("zh_CN.UTF-8");
    EXPECT_EQ(Wide(5, kEnglish), L"Access is denied.\r\n");
    // An explicit language with no string table of its own falls back to English, not to the
    // user's Chinese.
    EXPECT_EQ(Wide(5, MAKELANGID(0x07, SUBLANG_DEFAULT)), L"Access is denied.\r\n");  // German
    SetLocale("C");
    // An explicit Simplified Chinese id gives Chinese even though LC_ALL is "C".
    EXPECT_EQ(Wide(5, kChinese), L"拒绝访问。\r\n");
    // Only the Simplified Chinese sublanguage has Chinese texts. The neutral and Traditional
    // Chinese ids both give English.
    EXPECT_EQ(Wide(5, MAKELANGID(LANG_CHINESE, SUBLANG_NEUTRAL)), L"Access is denied.\r\n");
    EXPECT_EQ(Wide(5, MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL)), L"Access is denied.\r\n");
}

// The 8-bit texts are in the ANSI code page.
TEST_F(SystemMessages, NarrowTextsUseTheAnsiCodePage) {
    // VPDF_ACP is set only for this test. TearDown restores or unsets it.
    setenv("VPDF_ACP", "936", 1);
    EXPECT_EQ(Narrow(5, kChinese), "\xBE\xDC\xBE\xF8\xB7\xC3\xCE\xCA\xA1\xA3\r\n");  // 拒绝访问。 in GBK
    EXPECT_EQ(Narrow(5, kEnglish), "Access is denied.\r\n");
    char buf[8];
    // Sizes count bytes of the code page: 12 bytes need a buffer of 13.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, kChinese, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    // Under 65001 the same text comes back as the UTF-8 bytes of the Chinese characters.
    setenv("VPDF_ACP", "65001", 1);
    EXPECT_EQ(Narrow(5, kChinese), "拒绝访问。\r\n");
    setenv("VPDF_ACP", "1252", 1);
    // A code page without these characters turns each of the five into '?', while the ASCII line
    // end passes through unchanged.
    EXPECT_EQ(Narrow(5, kChinese), "?????\r\n");
}

}  // namespace
