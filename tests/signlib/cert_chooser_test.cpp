// The certificate selection dialog driven as a user would, and the
// certificate viewer it opens.
#include "cert_test_support.h"

#include "crypt/cryptui.h"
#include "signlib/CertificateChooser.h"
#include "win/controls.h"
#include "win/dialog.h"
#include "win/driver.h"

using namespace certtest;

namespace {

class ChooserTest : public CertWorld {
  protected:
    void SetUp() override {
        CertWorld::SetUp();
        ToMy("signer");
        ToMy("mailer");
        ToMy("server");
        ASSERT_EQ(ExtractCertificatesFromLocalStore(L"MY", set), NORV_OK);
        ASSERT_EQ(set.size(), 3u);
        drv::Reset();
    }
    void TearDown() override {
        drv::Reset();
        FreeCertContextSet(set);
        CertWorld::TearDown();
    }
    CertContextSet set;
};

std::wstring CnOf(PCCERT_CONTEXT c) {
    WCHAR* cn = nullptr;
    GetCertCN(c, &cn, nullptr);
    return Text(cn);
}

std::string gDump;

// Runs inside the dialog's own loop: looks at the dialog, then cancels it.
void DumpAndCancel(HWND, UINT, UINT_PTR id, DWORD) {
    HWND dialog = drv::Find("#32770");
    if (!dialog || !drv::Find("#32770/id=1001")) {
        return;
    }
    KillTimer(nullptr, id);
    gDump = drv::Dump(dialog);
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

// The rows come hardware first, then by name without regard to case; the
// scripted answer selects a row and presses OK or Cancel.
TEST_F(ChooserTest, DriverSelectsARowOrCancels) {
    using A = drv::DialogAction;
    struct Case {
        std::vector<A> actions;
        HRESULT result;
        const wchar_t* chosen;
    } cases[] = {
        {{A{A::Select, 1001, L"", 2}, A{A::Press, IDOK, L"", 0}}, NORV_OK, L"Velloran Test Signer"},
        {{A{A::Select, 1001, L"", 1}, A{A::Press, IDOK, L"", 0}}, NORV_OK, L"Velloran Test Mailer"},
        {{A{A::Press, IDOK, L"", 0}}, NORV_OK, L"localhost"},  // the first row is selected at first
        {{A{A::Select, 1001, L"", 2}, A{A::Press, IDCANCEL, L"", 0}}, NORV_E_USER_CANCELLED, nullptr},
    };
    drv::SetActive(true);
    for (const Case& c : cases) {
        drv::ExpectDialog(101, c.actions);
        PCCERT_CONTEXT chosen = nullptr;
        EXPECT_EQ(ChooseCertificateInDialog(set, SelectCertificateParams{nullptr, FALSE}, &chosen, nullptr), c.result);
        if (c.chosen) {
            ASSERT_NE(chosen, nullptr);
            EXPECT_EQ(CnOf(chosen), c.chosen);
            CertFreeCertificateContext(chosen);
        } else {
            EXPECT_EQ(chosen, nullptr);
        }
    }
    EXPECT_TRUE(drv::Failures().empty());
    // Through the search's entry point a Cancel is the user's cancellation.
    drv::ExpectDialog(101, {A{A::Press, IDCANCEL, L"", 0}});
    PCCERT_CONTEXT chosen = nullptr;
    EXPECT_EQ(CustomCryptUIDlgSelectCertificate(set, SelectCertificateParams{nullptr, FALSE}, &chosen),
              (HRESULT)0xA0071002);
    EXPECT_EQ(chosen, nullptr);
}

// Opened for a person (no scripted answer): the dump lists the rows in the
// dialog's order, the first selected.
TEST_F(ChooserTest, DumpListsTheRowsInOrder) {
    gDump.clear();
    UINT_PTR timer = SetTimer(nullptr, 0, 10, DumpAndCancel);
    ASSERT_NE(timer, 0u);
    PCCERT_CONTEXT chosen = nullptr;
    EXPECT_EQ(ChooseCertificateInDialog(set, SelectCertificateParams{nullptr, FALSE}, &chosen, nullptr),
              NORV_E_USER_CANCELLED);
    KillTimer(nullptr, timer);
    EXPECT_NE(gDump.find("title=\"Windows Security\""), std::string::npos) << gDump;
    EXPECT_NE(gDump.find("count=3 sel=0 items=[\"localhost\",\"Velloran Test Mailer\",\"Velloran Test Signer\"]"),
              std::string::npos)
        << gDump;
}

TEST_F(ChooserTest, ViewerShowsTheCertificateAndCloses) {
    PCCERT_CONTEXT signer = Context("signer.pem");
    ASSERT_NE(signer, nullptr);
    std::wstring text = CertificateViewerText(signer);
    EXPECT_NE(text.find(L"Subject: "), std::wstring::npos);
    EXPECT_NE(text.find(L"CN=Velloran Test Signer"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"Valid from: "), std::wstring::npos);
    BYTE hash[20];
    DWORD n = sizeof(hash);
    ASSERT_TRUE(CertGetCertificateContextProperty(signer, CERT_SHA1_HASH_PROP_ID, hash, &n));
    wchar_t first[4];
    swprintf(first, 4, L"%02x ", hash[0]);
    EXPECT_NE(text.find(std::wstring(L"Thumbprint: ") + first), std::wstring::npos) << text;

    drv::SetActive(true);
    drv::ExpectDialog(0, {drv::DialogAction{drv::DialogAction::Press, IDOK, L"", 0}});
    CRYPTUI_VIEWCERTIFICATE_STRUCTW view{};
    view.dwSize = sizeof(view);
    view.pCertContext = signer;
    BOOL changed = TRUE;
    EXPECT_TRUE(CryptUIDlgViewCertificateW(&view, &changed));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(drv::Failures().empty());
    view.pCertContext = nullptr;
    EXPECT_FALSE(CryptUIDlgViewCertificateW(&view, nullptr));
    EXPECT_EQ(GetLastError(), 87u);
    CertFreeCertificateContext(signer);
}
