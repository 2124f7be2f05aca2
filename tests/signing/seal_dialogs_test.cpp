// The signer's name the seal dialog shows for a seal's subject, and the
// cross-page signing's refusal of a choice it cannot lay out.

#include "signing/SealDialogs.h"

#include <gtest/gtest.h>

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
