// The signing-certificate search: the personal store, key-provider
// containers, the filters, and the chooser for several candidates.
#include "cert_chooser_override.h"
#include "cert_test_support.h"

#include "signlib/CertificateList.h"
#include "win/driver.h"

using namespace certtest;

namespace {

// Records what TestChooser was given and decides its answer; SearchTest owns one instance and
// resets it between searches that must be counted separately.
struct ChooserLog {
    std::vector<std::wstring> offered;  // common names, in the order given
    // Index into the candidate set that TestChooser returns; it must be below the number of
    // candidates offered.
    size_t pick = 0;
    // When set, TestChooser still logs every candidate but returns NORV_E_USER_CANCELLED and
    // leaves *chosen untouched.
    bool cancel = false;
    // Counts the calls so a test can prove that a single candidate never reaches the chooser.
    int calls = 0;
};

// Stands in for the selection dialog: it appends every candidate's common name in the order given,
// then either cancels or duplicates the picked context, so the caller holds its own reference
// independent of the candidate set.
HRESULT TestChooser(const CertContextSet& candidates,
                    const SelectCertificateParams&,
                    PCCERT_CONTEXT* chosen,
                    void* ctx) {
    // ctx is the &chooser pointer registered in SearchTest::SetUp.
    ChooserLog* log = static_cast<ChooserLog*>(ctx);
    log->calls++;
    for (PCCERT_CONTEXT c : candidates) {
        WCHAR* cn = nullptr;
        // GetCertCN allocates the name; Text copies it and frees it with delete[].
        GetCertCN(c, &cn, nullptr);
        log->offered.push_back(Text(cn));
    }
    if (log->cancel)
        return NORV_E_USER_CANCELLED;
    *chosen = CertDuplicateCertificateContext(candidates[log->pick]);
    return NORV_OK;
}

class SearchTest : public CertWorld {
  protected:
    // The base SetUp runs first so the software provider is registered before any search; the
    // chooser is installed fresh for every test.
    void SetUp() override {
        CertWorld::SetUp();
        SetCertificateChooser(TestChooser, &chooser);
    }
    // The chooser is cleared before the fixture goes away because the registered context points at
    // the member chooser, which would otherwise dangle.
    void TearDown() override {
        SetCertificateChooser(nullptr, nullptr);
        CertWorld::TearDown();
    }
    ChooserLog chooser;
};

// Common name of the certificate behind a handle, as a std::wstring, with the WCHAR buffer already
// freed.
std::wstring Cn(CertHandle* h) {
    WCHAR* cn = nullptr;
    GetCertCN(GetCertContextFromHandle(h), &cn, nullptr);
    return Text(cn);
}

}  // namespace

TEST_F(SearchTest, FindsTheStoreCertificateWithAKeyAndSkipsTheOthers) {
    // The signer's key goes into container "rsa" and the MY entry's key property names that
    // container, so the store copy has a usable key.
    ToContainer(L"rsa", "signer");
    ToMy("signer", L"rsa");
    ToMy("tsa");      // no key
    ToMy("expired");  // expired (its key is not needed to skip it)
    ToMy("root");     // no digitalSignature
    // Each SelectSignCert call writes the found handle here, and the caller must free it with
    // DeleteCertHandle.
    CertHandle* h = nullptr;
    // Containment without regard to case, other name parts around it.
    ASSERT_EQ(SelectSignCert(L"test SIGNER", nullptr, nullptr, nullptr, nullptr, nullptr, &h), NORV_OK);
    EXPECT_EQ(chooser.calls, 0);  // one candidate: no dialog
    // Found in MY, so the handle is the registered kind rather than a container record.
    EXPECT_EQ(h->Type, CERT_HANDLE_REGISTERED);
    EXPECT_EQ(Cn(h), L"Velloran Test Signer");
    DeleteCertHandle(h);

    // Each row gives the subject filter, the optional algorithm filter, and the result expected
    // with all four MY certificates present.
    struct Case {
        const wchar_t* subject;
        const wchar_t* algorithm;
        HRESULT expected;
    } cases[] = {
        {L"Velloran Test TSA", nullptr, NORV_E_NO_CERTIFICATE},    // no key
        {L"Expired", nullptr, NORV_E_NO_CERTIFICATE},              // out of its validity
        {L"Test Root", nullptr, NORV_E_NO_CERTIFICATE},            // no digitalSignature
        {L"Velloran Test Signer", L"SM2", NORV_E_NO_CERTIFICATE},  // wrong algorithm
        {L"Velloran Test Signer", L"rsa", NORV_OK},
        {L"nobody#", nullptr, NORV_OK},  // the empty last piece matches all
    };
    for (const Case& c : cases) {
        // Each case starts from a null handle so that a failing case never leaves the previous
        // handle behind.
        h = nullptr;
        EXPECT_EQ(SelectSignCert(c.subject, nullptr, nullptr, nullptr, c.algorithm, nullptr, &h), c.expected)
            << c.subject;
        DeleteCertHandle(h);
    }
}

TEST_F(SearchTest, ContainerCertificatesAndTheSameCertificateListedTwice) {
    // No MY entry exists yet, so the container is the only place this certificate can come from.
    ToContainer(L"sm2", "sm2signer");  // only in a container
    CertHandle* h = nullptr;
    ASSERT_EQ(SelectSignCert(L"SM2 Signer", nullptr, nullptr, nullptr, nullptr, nullptr, &h), NORV_OK);
    // Container-only certificates come back as UNREGISTERED_CERT_CONTEXT records that carry the
    // provider, container and key spec.
    ASSERT_EQ(h->Type, CERT_HANDLE_UNREGISTERED);
    auto* record = static_cast<UNREGISTERED_CERT_CONTEXT*>(h->pvCertObject);
    EXPECT_STREQ(record->wszProvName, kSoftProvider);
    EXPECT_STREQ(record->wszContainerName, L"sm2");
    EXPECT_EQ(record->dwKeySpec, (DWORD)AT_SIGNATURE);
    EXPECT_TRUE(IsSM2Cert(h));
    DeleteCertHandle(h);

    // "RSA" searches the store alone.
    EXPECT_EQ(SelectSignCert(L"SM2 Signer", nullptr, nullptr, nullptr, L"RSA", nullptr, &h), NORV_E_NO_CERTIFICATE);
    // Providers named "Microsoft" are never searched.
    EXPECT_EQ(
        SelectSignCert(L"SM2 Signer", nullptr, nullptr, nullptr, nullptr, L"Microsoft Base||Microsoft Enhanced", &h),
        NORV_E_NO_CERTIFICATE);

    // The same certificate in MY and in the container: two entries, and
    // either way the handle reaches the key through the container.
    ToMy("sm2signer", L"sm2");
    // Both entries are tried; whichever copy is picked, the result is the unregistered container
    // handle.
    for (size_t pick : {0u, 1u}) {
        // A fresh log makes offered hold only this search's candidates.
        chooser = ChooserLog{};
        chooser.pick = pick;
        h = nullptr;
        ASSERT_EQ(SelectSignCert(L"SM2 Signer", nullptr, nullptr, nullptr, L"SM2", nullptr, &h), NORV_OK);
        // Two identical names: the MY copy and the container copy are offered as separate
        // candidates.
        EXPECT_EQ(chooser.offered,
                  (std::vector<std::wstring>{L"Velloran Test SM2 Signer", L"Velloran Test SM2 Signer"}));
        EXPECT_EQ(h->Type, CERT_HANDLE_UNREGISTERED);
        DeleteCertHandle(h);
    }

    // An RSA certificate in a container is never a candidate.
    ToContainer(L"rsa", "signer");
    // The RSA signer exists only in a container at this point (it was never put into MY here), so
    // the search finds nothing.
    EXPECT_EQ(SelectSignCert(L"Velloran Test Signer", nullptr, nullptr, nullptr, nullptr, nullptr, &h),
              NORV_E_NO_CERTIFICATE);
}

TEST_F(SearchTest, SeveralCandidatesGoToTheChooser) {
    ToContainer(L"rsa", "signer");
    ToContainer(L"sm2", "sm2signer");
    ToMy("signer", L"rsa");
    // Picks the second offered candidate, which by the order below is the SM2 container
    // certificate.
    chooser.pick = 1;
    CertHandle* h = nullptr;
    ASSERT_EQ(SelectSignCert(L"Velloran Test", nullptr, nullptr, nullptr, nullptr, nullptr, &h), NORV_OK);
    EXPECT_EQ(chooser.calls, 1);
    // Store certificates first, then container certificates.
    EXPECT_EQ(chooser.offered, (std::vector<std::wstring>{L"Velloran Test Signer", L"Velloran Test SM2 Signer"}));
    EXPECT_EQ(Cn(h), L"Velloran Test SM2 Signer");
    DeleteCertHandle(h);

    chooser = ChooserLog{};
    chooser.cancel = true;
    h = nullptr;
    EXPECT_EQ(SelectSignCert(L"Velloran Test", nullptr, nullptr, nullptr, nullptr, nullptr, &h), NORV_E_USER_CANCELLED);
    // A cancelled search leaves the output handle null.
    EXPECT_EQ(h, nullptr);

    // Without a chooser the automation driver answers the selection dialog;
    // rows are in the dialog's order (here by common name).
    SetCertificateChooser(nullptr, nullptr);
    drv::Reset();
    drv::SetActive(true);
    // Scripted answer for dialog 101: select row 1 of control 1001, then press control 1.
    drv::ExpectDialog(101, {{drv::DialogAction::Select, 1001, L"", 1}, {drv::DialogAction::Press, 1, L"", 0}});
    ASSERT_EQ(SelectSignCert(L"Velloran Test", nullptr, nullptr, nullptr, nullptr, nullptr, &h), NORV_OK);
    // Row 1 in the dialog's common-name order is the SM2 signer, the same result the chooser gave
    // with pick 1.
    EXPECT_EQ(Cn(h), L"Velloran Test SM2 Signer");
    DeleteCertHandle(h);
    h = nullptr;
    // With the script used up, the same search ends as cancelled.
    EXPECT_EQ(SelectSignCert(L"Velloran Test", nullptr, nullptr, nullptr, nullptr, nullptr, &h), NORV_E_USER_CANCELLED);
    // Reset so no expectation or active flag leaks into later tests.
    drv::Reset();
}

TEST_F(SearchTest, FilterPredicates) {
    PCCERT_CONTEXT signer = Context("signer.pem");
    ASSERT_NE(signer, nullptr);
    WCHAR* serial = nullptr;
    ASSERT_EQ(GetCertInfo(L"SerialNumber", signer, &serial), NORV_OK);
    std::wstring serialText = Text(serial);
    // Dropping the first character gives text that the check rejects as an argument error, while
    // the well-formed but different serial 0102 fails with E_FAIL.
    std::wstring odd = serialText.substr(1);
    EXPECT_EQ(CheckCertSerialNumber(signer, serialText.c_str()), NORV_OK);
    EXPECT_EQ(CheckCertSerialNumber(signer, odd.c_str()), E_INVALIDARG);
    EXPECT_EQ(CheckCertSerialNumber(signer, L"0102"), E_FAIL);
    // A required mask of 0x20 alone fails on the signer, and the mask 0x80 | 0x20 passes.
    EXPECT_EQ(CheckCertKeyUsage(signer, 0x20), NORV_E_INVALID_KEY_USAGE);
    EXPECT_EQ(CheckCertKeyUsage(signer, 0x80 | 0x20), NORV_OK);
    EXPECT_EQ(CheckCertSignatureAlg(signer, "1.2.840.113549"), NORV_OK);
    EXPECT_EQ(CheckCertSignatureAlg(signer, "1.2.156.10197"), E_FAIL);
    std::vector<std::wstring> names;
    SplitStrings(L"Velloran||", names);
    // A certificate made from a file carries no key provider property, so the provider-name check
    // cannot even start.
    EXPECT_EQ(CheckCSPName(signer, names), CRYPT_E_NOT_FOUND);  // no key property
    CertFreeCertificateContext(signer);

    PCCERT_CONTEXT names_ = Context("names.pem");
    // names.pem has no key usage extension, which gives a different code from a usage that does
    // not match.
    EXPECT_EQ(CheckCertKeyUsage(names_, 0x80), NORV_E_NO_KEY_USAGE);
    CertFreeCertificateContext(names_);

    std::vector<std::wstring> pieces;
    ParseFilters(L"a##b#", pieces);
    // '#' separates pieces, and empty pieces are kept, including the trailing one: "a##b#" gives
    // four.
    EXPECT_EQ(pieces, (std::vector<std::wstring>{L"a", L"", L"b", L""}));
    // A null filter clears the output vector rather than leaving the previous pieces.
    ParseFilters(nullptr, pieces);
    EXPECT_TRUE(pieces.empty());
    SplitStrings(L"A||B||||C", names);
    // Splitting stops at the first empty piece, so "C" after "||||" is dropped; the earlier
    // contents of names are replaced, not appended to.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"B"}));
}

TEST_F(SearchTest, ChooserRowsPutHardwareFirstThenNames) {
    ToMy("signer");
    ToMy("mailer");
    ToMy("server");
    CertContextSet set;
    ASSERT_EQ(ExtractCertificatesFromLocalStore(L"MY", set), NORV_OK);
    std::vector<CertificateItem> items;
    // The three format strings fill the issuer, serial and validity lines of each row, in that
    // order.
    ASSERT_EQ(
        LoadCertificateItems(set, {L"Issuer: %ws", L"SN: %ws", L"Valid From: %04d/%02d/%02d to %04d/%02d/%02d"}, items),
        NORV_OK);
    ASSERT_EQ(items.size(), 3u);
    // None of these is a hardware certificate, so the rows follow the names; "localhost" coming
    // before the capitalised names shows that the order is not by raw character code.
    EXPECT_EQ(items[0].commonName, L"localhost");
    EXPECT_EQ(items[1].commonName, L"Velloran Test Mailer");
    EXPECT_EQ(items[2].commonName, L"Velloran Test Signer");
    EXPECT_EQ(items[2].issuerLine, L"Issuer: Velloran Test");
    // rfind with position 0 returns 0 only when the line starts with the prefix.
    EXPECT_EQ(items[2].serialLine.rfind(L"SN: ", 0), 0u);
    EXPECT_EQ(items[2].validityLine.rfind(L"Valid From: ", 0), 0u);
    FreeCertificateItems(items);
    FreeCertContextSet(set);

    // A distinguished name without a CN part gives an empty common name.
    EXPECT_EQ(CommonNameOf(L"O=x, C=CN"), L"");
    // The third argument caps the result: 10 gives 3 and 2 gives 2, while the smaller first
    // argument, 400, leaves no rows at all.
    EXPECT_EQ(VisibleCertificateRows(768, 96, 10), 3);
    EXPECT_EQ(VisibleCertificateRows(768, 96, 2), 2);
    EXPECT_EQ(VisibleCertificateRows(400, 96, 2), 0);
}
