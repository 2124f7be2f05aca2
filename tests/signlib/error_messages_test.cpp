/*
 * Checks how result codes are built and how they become text for the user: the fixed values of the
 * library's own codes, the conversion of last-error and PKCS#11 return values, message composition
 * in English and Simplified Chinese, and the warning box. kOwnCodes holds every own code that has
 * a text, and several tests iterate over it. ScopedLocale sets LC_ALL so that the default language
 * follows a known locale. The box tests install RecordBox through SetErrorMessageBoxHook, so
 * ShowErrorMessageBox at the end records the box instead of calling MessageBoxW. Trace tests point
 * VPDF_TRACE at a temporary file and read it back after the call.
 */
#include "win/driver.h"
#include "win/msgbox.h"
#include "signlib/ErrorCodes.h"
#include "signlib/ErrorMessages.h"

#include "base/Log.h"
#include "win/langid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Explicit language ids let the tests pick a table without depending on the process locale.
const LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);          // 1033
const LANGID kChinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);  // 2052
const LANGID kTraditionalChinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL);

// Formats a code as eight upper-case hex digits with 0x, the form the composed messages end with.
std::wstring Hex(HRESULT code) {
    wchar_t buf[16];
    swprintf(buf, 16, L"0x%08X", (unsigned)code);
    return buf;
}

// Expected text for own codes: the message, a blank line, then the code in parentheses.
std::wstring OwnMessage(const std::wstring& text, HRESULT code) {
    return text + L"\r\n\r\n(" + Hex(code) + L")";
}

// Expected text for system codes: only one break here, because the system text usually ends with
// its own \r\n.
std::wstring SystemMessage(const std::wstring& text, HRESULT code) {
    return text + L"\r\n(" + Hex(code) + L")";
}

// Runs a test body with only LC_ALL set, so the user's interface language is
// known; the previous locale variables come back afterwards.
class ScopedLocale {
  public:
    // Each variable is saved and unset first, because LC_MESSAGES or LANG left behind could
    // otherwise decide the language instead of LC_ALL.
    explicit ScopedLocale(const char* locale) {
        for (size_t i = 0; i < kCount; i++) {
            const char* v = getenv(kVars[i]);
            had_[i] = v != nullptr;
            saved_[i] = v ? v : "";
            unsetenv(kVars[i]);
        }
        setenv("LC_ALL", locale, 1);
    }
    // Restores every variable exactly: a value that existed comes back, and one that did not stays
    // unset.
    ~ScopedLocale() {
        for (size_t i = 0; i < kCount; i++) {
            if (had_[i]) {
                setenv(kVars[i], saved_[i].c_str(), 1);
            } else {
                unsetenv(kVars[i]);
            }
        }
    }

  private:
    static constexpr size_t kCount = 3;
    static constexpr const char* kVars[kCount] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // had_ tells an unset variable apart from one set to an empty string, which saved_ alone
    // cannot.
    bool had_[kCount];
    std::string saved_[kCount];
};

// An own code with its expected English and Simplified Chinese texts, used by both the id checks
// and the message checks.
struct OwnCase {
    HRESULT code;
    const wchar_t* english;
    const wchar_t* chinese;
};

// The whole table of our own codes with texts, in both languages.
const OwnCase kOwnCodes[] = {
    {NORV_E_NO_CERTIFICATE, L"There is no available certificate.", L"没有可用的证书。"},
    {NORV_E_USER_CANCELLED, L"User canceled operation.", L"用户取消了操作。"},
    {NORV_E_QUERY_TYPE_NOT_SUPPORTED, L"Query type is not supported.", L"不支持该查询类型。"},
    {NORV_E_BASE64_ENCODE, L"Base64 encoding failed.", L"Base64 编码失败。"},
    {NORV_E_BASE64_DECODE, L"Base64 decoding failed.", L"Base64 解码失败。"},
    {NORV_E_MALICIOUS_PATH, L"Malicious target path or file name.", L"目标路径或文件名存在安全风险。"},
    {NORV_E_EMPTY_FILE, L"Empty file", L"文件为空。"},
    {NORV_E_TOO_MANY_SIGNERS, L"The number of signer in pkcs#7 signature is too many.", L"PKCS#7 签名中的签名者过多。"},
    {NORV_E_NO_KEY_USAGE, L"Specified certificate doesn't contain key usage attribute.",
     L"指定的证书不包含密钥用法属性。"},
    {NORV_E_NO_SUBJECT_KEY_ID, L"Specified certificate doesn't contain subject key ID attribute.",
     L"指定的证书不包含使用者密钥标识符属性。"},
    {NORV_E_CHAIN_TIME_INVALID, L"One of the certificates in the certificate chain is time invalid.",
     L"证书链中有证书不在有效期内。"},
    {NORV_E_OFFLINE_REVOCATION, L"The certificate offline revocation.", L"无法联机检查证书的吊销状态。"},
    {NORV_E_CHAIN_INCOMPLETE, L"The certificate chain is not complete.", L"证书链不完整。"},
    {NORV_E_CHAIN_BAD_SIGNATURE, L"One of the certificates in the certificate chain  have a invalid signature.",
     L"证书链中有证书的签名无效。"},
    {NORV_E_ASN1_DECODE, L"ASN.1 decode failed.", L"ASN.1 解码失败。"},
    {NORV_E_PKCS7_DECODE, L"PKCS#7 signature decode failed.", L"PKCS#7 签名解码失败。"},
    {NORV_E_INVALID_PKCS7, L"Invalid PKCS#7 signature format.", L"PKCS#7 签名格式无效。"},
    {NORV_E_CREATE_SIGNATURE, L"Create signature failed.", L"创建签名失败。"},
    {NORV_E_TIMESTAMP_REQUEST, L"Request timestamp failed.", L"请求时间戳失败。"},
    {NORV_E_NO_USBKEY, L"No available USBKey.",
     L"没有可用的 USBKey。请确认 USBKey 已插入，并且其 PKCS#11 驱动已正确安装和配置。"},
    {NORV_E_MORE_THAN_ONE_USBKEY, L"More than one USBKey.", L"检测到多个 USBKey。"},
    {NORV_E_MORE_THAN_ONE_SEAL, L"More than one seal in the USBKey.", L"USBKey 中有多个印章。"},
    {NORV_E_CONFIG_FILE_MISSING, L"Configuration file do not exist.", L"配置文件不存在。"},
    {NORV_E_PKCS11_LIBRARY_MISSING, L"The specified PKCS11 library do not exist.", L"指定的 PKCS11 库不存在。"},
    {NORV_E_DOWNLOAD, L"File downloading failed.", L"文件下载失败。"},
    {NORV_E_UPLOAD, L"File uploading failed.", L"文件上传失败。"},
    {NORV_E_SEAL_NOT_FOUND, L"The identified seal does not exist in the USBKey.", L"USBKey 中不存在指定的印章。"},
    {NORV_E_P11_DEVICE_MEMORY, L"Token memory exhausted.", L"USBKey 存储空间不足。"},
    {NORV_E_P11_PIN_INCORRECT, L"The supplied PIN is incorrect.", L"输入的 PIN 码不正确。"},
    {NORV_E_P11_PIN_INVALID, L"The supplied PIN is incorrect.", L"输入的 PIN 码不正确。"},
    {NORV_E_P11_PIN_LEN_RANGE, L"The supplied PIN is incorrect.", L"输入的 PIN 码不正确。"},
    {NORV_E_P11_PIN_LOCKED, L"The USBKey has been locked.", L"USBKey 已被锁定。"},
    {NORV_E_P11_TOKEN_NOT_PRESENT, L"Token not exist.", L"未检测到 USBKey。"},
    {NORV_E_CERT_NOT_SELECTED, L"Certificate not selected.", L"未选择证书。"},
    {NORV_E_INVALID_KEY_USAGE, L"Invalid key usage.", L"密钥用法无效。"},
    {NORV_E_DATA_NOT_READY, L"Data is not ready.", L"数据尚未准备好。"},
};

// Pins the numeric values of own codes and of the two cancellation codes, and checks that every
// table code counts as own and as a failure.
TEST(ErrorCodes, OwnCodesCarryTheirStringIds) {
    const struct {
        HRESULT code;
        uint32_t value;
    } cases[] = {
        {NORV_E_NO_CERTIFICATE, 0xA0071001},
        {NORV_E_CHAIN_BAD_SIGNATURE, 0xA0071034},
        {NORV_E_TIMESTAMP_REQUEST, 0xA0071112},
        {NORV_E_NO_USBKEY, 0xA0071600},
        {NORV_E_SEAL_NOT_FOUND, 0xA0071607},
        {NORV_E_P11_PIN_LOCKED, 0xA00718A4},
        {NORV_E_P11_TOKEN_NOT_PRESENT, 0xA00718E0},
        {NORV_E_DATA_NOT_READY, 0xA0072025},
        {NORV_E_CONTAINER_CERT, 0xA0071009},
        {NORV_E_ASN1_TOO_LARGE, 0xA0071101},
        {NORV_E_ASN1_TOO_DEEP, 0xA0071102},
        {NORV_E_CERT_XML_ELEMENT, 0xA0071402},
        {NORV_E_P11_USER_ALREADY_LOGGED_IN, 0xA0071900},
        {NORV_E_UNKNOWN_CERT_ALGORITHM, 0xA0072401},
        {NORV_E_SKF_ENTRY_POINT, 0xA0074003},
        {NORV_E_CANCELLED, 0x800704C7},
        {NORV_E_SCARD_CANCELLED_BY_USER, 0x8010006E},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((uint32_t)c.code, c.value);
    }
    for (const OwnCase& c : kOwnCodes) {
        EXPECT_TRUE(IsOwnResult(c.code)) << Hex(c.code).c_str();
        // Own codes have the high bit set, so as a signed HRESULT they are negative.
        EXPECT_LT(c.code, 0) << Hex(c.code).c_str();
    }
    // The message id is the low word: 0xA00718A0 keeps 0x18A0, which is 6304.
    EXPECT_EQ(ResultMessageId(NORV_E_P11_PIN_INCORRECT), 6304);
    EXPECT_FALSE(IsOwnResult((HRESULT)0x80070005));
    EXPECT_TRUE(IsSilentResult((HRESULT)0x800704C7));
    EXPECT_TRUE(IsSilentResult((HRESULT)0x8010006E));
    EXPECT_FALSE(IsSilentResult((HRESULT)0x80100002));  // cancelled by the program, not the user
    EXPECT_FALSE(IsSilentResult(NORV_E_USER_CANCELLED));
}

// Worked mapping: a Windows error keeps its low word under 0x8007; a value with the customer bit
// 0x20000000 keeps its low word under 0xA007; values that already have the high bit pass through
// unchanged.
TEST(ErrorCodes, LastErrorBecomesAResultCode) {
    const struct {
        DWORD lastError;
        uint32_t result;
    } cases[] = {
        {0, 0},                    // success stays success
        {5, 0x80070005},           // a Windows error
        {1223, 0x800704C7},        // ERROR_CANCELLED: the silent code
        {0x00012345, 0x80072345},  // only the low word of a Windows error is kept
        {0x20001234, 0xA0071234},  // the customer bit: one of our ids
        {0x20001002, 0xA0071002},
        {0x7FFFFFFF, 0xA007FFFF},
        {0xA0071600, 0xA0071600},  // already a result code
        {0x8010006E, 0x8010006E},
        {0xFFFFFFFF, 0xFFFFFFFF},  // -1 of the 8-bit libraries
    };
    for (const auto& c : cases) {
        EXPECT_EQ((uint32_t)ResultFromLastError(c.lastError), c.result) << std::hex << c.lastError;
    }
}

// A return value is masked and combined with 0x1800 in the low word of an 0xA007 code: 0xA0 gives
// 0x18A0, and 0x191 gives 0x1991.
TEST(ErrorCodes, Pkcs11ReturnValuesBecomeOwnCodes) {
    const struct {
        unsigned long rv;
        HRESULT result;
    } cases[] = {
        {0x31, NORV_E_P11_DEVICE_MEMORY},
        {0xA0, NORV_E_P11_PIN_INCORRECT},
        {0xA1, NORV_E_P11_PIN_INVALID},
        {0xA2, NORV_E_P11_PIN_LEN_RANGE},
        {0xA4, NORV_E_P11_PIN_LOCKED},
        {0xE0, NORV_E_P11_TOKEN_NOT_PRESENT},
        {0x100, NORV_E_P11_USER_ALREADY_LOGGED_IN},
        {0x191, (HRESULT)0xA0071991},
        {0x80000000ul, (HRESULT)0xA0071800},  // CKR_VENDOR_DEFINED: the mask keeps nothing of it
        {0x1800, (HRESULT)0xA0071800},        // bits 0x1800 are the base's own
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResultFromPkcs11(c.rv), c.result) << std::hex << c.rv;
    }
}

// Both languages are checked for every table entry, so adding a code to the table without its
// texts fails here.
TEST(ErrorMessages, EveryOwnCodeShowsItsTextInBothLanguages) {
    for (const OwnCase& c : kOwnCodes) {
        SCOPED_TRACE(Hex(c.code).c_str());
        EXPECT_EQ(ComposeErrorMessage(c.code, kEnglish), OwnMessage(c.english, c.code));
        EXPECT_EQ(ComposeErrorMessage(c.code, kChinese), OwnMessage(c.chinese, c.code));
    }
}

// These are own codes without their own text, including a PKCS#11 result and an id that lies
// between two ids that do have texts.
TEST(ErrorMessages, OwnCodesWithoutTextShowTheGenericFailure) {
    const HRESULT codes[] = {
        NORV_E_CONTAINER_CERT,
        NORV_E_ASN1_TOO_LARGE,
        NORV_E_ASN1_TOO_DEEP,
        NORV_E_CERT_XML_ELEMENT,
        NORV_E_P11_USER_ALREADY_LOGGED_IN,
        NORV_E_UNKNOWN_CERT_ALGORITHM,
        NORV_E_SKF_ENTRY_POINT,
        ResultFromPkcs11(0x191),
        (HRESULT)0xA00718A3,  // between two ids that have texts
    };
    // SCOPED_TRACE names the failing code, since the expected text is the same for all of them.
    for (HRESULT code : codes) {
        SCOPED_TRACE(Hex(code).c_str());
        // The system text keeps its own line end, so three line breaks
        // come before the code.
        EXPECT_EQ(ComposeErrorMessage(code, kEnglish), OwnMessage(L"The operation failed.\r\n", code));
        EXPECT_EQ(ComposeErrorMessage(code, kChinese), OwnMessage(L"操作失败。\r\n", code));
    }
}

// Whether a code is looked up in the own string table depends on the customer bit alone, not on
// its severity or facility.
TEST(ErrorMessages, TheCustomerBitAloneSelectsTheStringTable) {
    const struct {
        uint32_t code;
        const wchar_t* text;
    } cases[] = {
        // Customer bit without severity or facility: still one of ours.
        {0x20001002, L"User canceled operation.\r\n\r\n(0x20001002)"},
        // The SKF form keeps the customer bit; id 3 has no text.
        {0xAA000003, L"The operation failed.\r\n\r\n\r\n(0xAA000003)"},
        // Same low word as an own code, without the customer bit: a Windows
        // error (4098) that has no system text.
        {0x80071002, L"\r\n(0x80071002)"},
        {0x800718A0, L"\r\n(0x800718A0)"},
    };
    // Only English is checked here; the language does not change which table is chosen.
    for (const auto& c : cases) {
        EXPECT_EQ(ComposeErrorMessage((HRESULT)c.code, kEnglish), c.text) << std::hex << c.code;
    }
}

// Codes outside the own table take the system text in the requested language, followed by
// SystemMessage's single break and the code.
TEST(ErrorMessages, OtherCodesShowTheSystemText) {
    const struct {
        uint32_t code;
        const wchar_t* english;
        const wchar_t* chinese;
    } cases[] = {
        {0x80070005, L"Access is denied.\r\n", L"拒绝访问。\r\n"},
        {0x80070057, L"The parameter is incorrect.\r\n", L"参数错误。\r\n"},
        {0x800704DC,
         L"The operation being requested was not performed because the user has not been authenticated.\r\n",
         L"由于用户尚未通过身份验证，未执行所请求的操作。\r\n"},
        {0x80090006, L"Invalid Signature.\r\n", L"签名无效。\r\n"},
        {0x80093101, L"ASN1 internal encode or decode error.\r\n", L"ASN1 内部编码或解码错误。\r\n"},
        {0x80100002, L"The action was cancelled by an SCardCancel request.\r\n",
         L"该操作已被 SCardCancel 请求取消。\r\n"},
        {0x800B0100, L"No signature was present in the subject.\r\n", L"主题中不存在签名。\r\n"},
        {0x80280009, L"The operation failed.\r\n", L"操作失败。\r\n"},
        {0x80004005, L"Unspecified error\r\n", L"未指定的错误\r\n"},
        // No text anywhere: only the line break and the code.
        {0x8123ABCD, L"", L""},
        {0xC0000005, L"", L""},
    };
    // Both languages are checked, so each row also shows that the system lookup honours the
    // language id.
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex((HRESULT)c.code).c_str());
        EXPECT_EQ(ComposeErrorMessage((HRESULT)c.code, kEnglish), SystemMessage(c.english, (HRESULT)c.code));
        EXPECT_EQ(ComposeErrorMessage((HRESULT)c.code, kChinese), SystemMessage(c.chinese, (HRESULT)c.code));
    }
}

// Language 0 is included so that even the default-language path gives empty text for user
// cancellations.
TEST(ErrorMessages, CancellationCodesHaveNoText) {
    for (LANGID language : {(LANGID)0, kEnglish, kChinese}) {
        EXPECT_EQ(ComposeErrorMessage((HRESULT)0x800704C7, language), L"");
        EXPECT_EQ(ComposeErrorMessage((HRESULT)0x8010006E, language), L"");
    }
}

// Only zh_CN selects the Chinese tables; every other locale, including the C locale, falls back to
// English for both own and system texts.
TEST(ErrorMessages, TheDefaultLanguageIsTheUsersInterfaceLanguage) {
    const struct {
        const char* locale;
        const wchar_t* own;
        const wchar_t* system;
    } cases[] = {
        {"zh_CN.UTF-8", L"输入的 PIN 码不正确。", L"拒绝访问。\r\n"},
        {"en_US.UTF-8", L"The supplied PIN is incorrect.", L"Access is denied.\r\n"},
        {"C", L"The supplied PIN is incorrect.", L"Access is denied.\r\n"},
        {"de_DE.UTF-8", L"The supplied PIN is incorrect.", L"Access is denied.\r\n"},
        // Other Chinese languages have no table of their own: English throughout.
        {"zh_TW.UTF-8", L"The supplied PIN is incorrect.", L"Access is denied.\r\n"},
        {"zh_SG.UTF-8", L"The supplied PIN is incorrect.", L"Access is denied.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Scoped per case, so each locale is restored before the next case sets its own.
        ScopedLocale locale(c.locale);
        EXPECT_EQ(ComposeErrorMessage(NORV_E_P11_PIN_INCORRECT), OwnMessage(c.own, NORV_E_P11_PIN_INCORRECT));
        EXPECT_EQ(ComposeErrorMessage((HRESULT)0x80070005), SystemMessage(c.system, (HRESULT)0x80070005));
    }
    // An explicit language id without a table behaves like the other Chinese locales above and
    // gives English.
    EXPECT_EQ(ComposeErrorMessage(NORV_E_P11_PIN_INCORRECT, kTraditionalChinese),
              OwnMessage(L"The supplied PIN is incorrect.", NORV_E_P11_PIN_INCORRECT));
}

// What the message box hook saw.
struct ShownBox {
    // The window passed to the box, compared as a value only, never used as a window.
    HWND owner;
    std::wstring text;
    std::wstring caption;
};
// Shared by all box tests; ShowErrorMessageTest::SetUp clears it.
std::vector<ShownBox> gShown;

// The tests' hook on the box: replaces the program's step that shows it.
typedef void (*ErrorMessageBoxHook)(HWND owner, const wchar_t* text, const wchar_t* caption);
// Null means ShowErrorMessageBox shows a real MessageBoxW.
ErrorMessageBoxHook gBoxHook = nullptr;
// Returns the previous hook so a caller can restore it afterwards, as TearDown does.
ErrorMessageBoxHook SetErrorMessageBoxHook(ErrorMessageBoxHook hook) {
    ErrorMessageBoxHook previous = gBoxHook;
    gBoxHook = hook;
    return previous;
}

// Copies the text and caption into std::wstring, so the recorded values outlive the caller's
// buffers.
void RecordBox(HWND owner, const wchar_t* text, const wchar_t* caption) {
    gShown.push_back({owner, text, caption});
}

// Each test records boxes instead of showing them, and can send the trace to a temporary file that
// TearDown removes.
class ShowErrorMessageTest : public testing::Test {
  protected:
    void SetUp() override {
        gShown.clear();
        previous_ = SetErrorMessageBoxHook(RecordBox);
    }
    // The hook is restored before the trace is torn down, and the trace file is deleted only if
    // StartTrace created one.
    void TearDown() override {
        SetErrorMessageBoxHook(previous_);
        UnregisterTraceProvider();
        unsetenv("VPDF_TRACE");
        unsetenv("VPDF_TRACE_FLAGS");
        if (!tracePath_.empty()) {
            unlink(tracePath_.c_str());
        }
    }

    // mkstemp creates the file and fills in the XXXXXX part; the descriptor is closed at once
    // because the trace provider opens the file by path.
    void StartTrace() {
        char path[] = "/tmp/vpdf-errmsg-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        tracePath_ = path;
        setenv("VPDF_TRACE", path, 1);
        setenv("VPDF_TRACE_FLAGS", "4", 1);
        RegisterTraceProvider();
    }

    // Reads the whole trace file as bytes; an empty result means nothing was traced.
    std::string TraceText() {
        std::ifstream in(tracePath_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    ErrorMessageBoxHook previous_ = nullptr;
    std::string tracePath_;
};

// The "C" locale gives the English texts; the system text keeps its own \r\n, so two breaks come
// before the code.
TEST_F(ShowErrorMessageTest, ShowsTheComposedTextWithTheWarningCaption) {
    ScopedLocale locale("C");
    // A made-up handle value, only compared with what RecordBox recorded.
    HWND owner = reinterpret_cast<HWND>(0x1234);
    ShowErrorMessage(NORV_E_P11_PIN_INCORRECT, owner);
    ShowErrorMessage((HRESULT)0x80070005, nullptr);
    ASSERT_EQ(gShown.size(), 2u);
    EXPECT_EQ(gShown[0].owner, owner);
    EXPECT_EQ(gShown[0].text, L"The supplied PIN is incorrect.\r\n\r\n(0xA00718A0)");
    EXPECT_EQ(gShown[0].caption, L"Warning");
    EXPECT_EQ(gShown[1].owner, nullptr);
    EXPECT_EQ(gShown[1].text, L"Access is denied.\r\n\r\n(0x80070005)");
}

TEST_F(ShowErrorMessageTest, CancellationsShowAndTraceNothing) {
    StartTrace();
    ShowErrorMessage((HRESULT)0x800704C7, nullptr);
    ShowErrorMessage((HRESULT)0x8010006E, nullptr);
    EXPECT_TRUE(gShown.empty());
    // Cancellations produce neither a box nor a trace line, unlike every other code.
    EXPECT_EQ(TraceText(), "");
}

TEST_F(ShowErrorMessageTest, TracesTheTextBeforeShowingIt) {
    ScopedLocale locale("C");
    StartTrace();
    ShowErrorMessage(NORV_E_NO_USBKEY, nullptr);
    // The trace escapes the line breaks, so the search looks for backslash-r backslash-n text.
    EXPECT_NE(TraceText().find("Error description: No available USBKey.\\r\\n\\r\\n(0xA0071600)"), std::string::npos)
        << TraceText();
    ASSERT_EQ(gShown.size(), 1u);
}

// Without a hook the box is a real message box, which the automation driver
// answers; a box nobody answers would fail the run.
TEST_F(ShowErrorMessageTest, WithoutAHookTheMessageBoxShows) {
    // The hook is cleared on purpose, so the box goes to MessageBoxW; TearDown still restores the
    // previous hook.
    ScopedLocale locale("C");
    SetErrorMessageBoxHook(nullptr);
    drv::Reset();
    drv::SetActive(true);
    // The driver answers IDOK to a box whose text contains this message.
    drv::ExpectMessageBox(IDOK, L"Create signature failed.");
    ShowErrorMessage(NORV_E_CREATE_SIGNATURE, nullptr);
    // No answer left over and no failures means that exactly the expected box appeared and was
    // answered.
    EXPECT_EQ(drv::PendingAnswers(), 0u);
    EXPECT_TRUE(drv::Failures().empty());
    EXPECT_TRUE(gShown.empty());
    drv::Reset();
}

}  // namespace

// The single point where a box is shown: the test hook when one is set, otherwise a modal warning
// box with only an OK button.
void ShowErrorMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption) {
    if (gBoxHook) {
        gBoxHook(owner, text, caption);
    } else {
        MessageBoxW(owner, text, caption, MB_OK | MB_ICONWARNING);
    }
}
