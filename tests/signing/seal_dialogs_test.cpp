// The signer's name the seal dialog shows for a seal's subject, the
// cross-page signing's refusal of a choice it cannot lay out, and the
// cross-page dialog's texts in Chinese.

#include "base/Translations.h"
#include "signing/SealDialogs.h"

#include "win/driver.h"
#include "win/msgbox.h"
#include "win/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SealDialogs, SignerNameIsTheLeadingCommonName) {
    struct Case {
        const wchar_t* subject;
        const wchar_t* name;
    } cases[] = {
        {L"CN=Alice,O=Org", L"Alice"},
        {L"CN=Velloran Test Signer,O=Velloran Test,C=CN", L"Velloran Test Signer"},
        {L"CN=Bob", L"Bob"},
        {L"C=CN,CN=Carol", L""},
        {L"cn=Dave,O=Org", L""},
        {L"", L""},
        {nullptr, L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SignerNameFromSubject(c.subject), c.name) << (c.subject ? c.subject : L"(null)");
    }
    std::wstring longName = L"CN=" + std::wstring(300, L'x');
    EXPECT_EQ(SignerNameFromSubject(longName.c_str()).size(), 255u);
}

TEST(SealDialogs, CrossPageSigningRefusesAnEdgeItDoesNotKnow) {
    CrossPageChoice choice;
    choice.edge = 0;
    EXPECT_EQ(SignCrossPageSeal(nullptr, nullptr, nullptr, nullptr, nullptr, choice), E_INVALIDARG);
}

// Every label, button and caption of the cross-page dialog is shown in the
// user's Chinese: none keeps a Latin letter (the edits hold digits). A text
// whose lookup key differs from the table's (blanks included) would stay
// English. Read while the dialog is open: OK hands the values to the signer.
TEST(SealDialogs, CrossPageDialogShowsNoEnglishInChinese) {
    for (const char* lang : {"cn", "tw"}) {
        translations::SetCurrentLanguage(lang);
        drv::Reset();
        drv::SetActive(true);
        drv::ExpectDialog(157, {{drv::DialogAction::Press, IDOK, L"", 0}});
        std::vector<std::wstring> texts;
        std::wstring position;
        auto sign = [&](const CrossPageChoice&) -> HRESULT {
            HWND dialog = GetActiveWindow();
            if (!dialog) {
                return E_FAIL;
            }
            wchar_t buf[512];
            GetWindowTextW(dialog, buf, 512);
            texts.push_back(buf);
            for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                GetWindowTextW(c, buf, 512);
                texts.push_back(buf);
                if (GetDlgCtrlID(c) == 1092) {
                    position = buf;
                }
            }
            return S_OK;
        };
        EXPECT_EQ(Dialog_SignCrossPageSeal(nullptr, nullptr, 3, sign), 1) << lang;
        EXPECT_TRUE(drv::Failures().empty()) << lang;
        drv::Reset();
        ASSERT_GT(texts.size(), 10u) << lang;
        for (const std::wstring& t : texts) {
            bool latin = t.find_first_of(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") != std::wstring::npos;
            EXPECT_FALSE(latin) << lang << ": " << std::string(t.begin(), t.end());
        }
        EXPECT_EQ(position, translations::Translate("Seal Position:        ")) << lang;
    }
    translations::SetCurrentLanguage("en");
}
