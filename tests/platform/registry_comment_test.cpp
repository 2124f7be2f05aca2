// Comments after an entry in a hive file, as people write them when they
// copy an example.
#include "win/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::wstring SzOf(reghive::Value* v) {
    if (!v || v->data.size() < sizeof(WCHAR)) {
        return L"<none>";
    }
    return std::wstring((const WCHAR*)v->data.data());
}

}  // namespace

// Parse reports one error, from the last line alone. A ';' or '#' inside brackets or quotes
// belongs to the name or text, and one after spaces or a tab starts a comment. A ';' right after
// the closing quote makes the line malformed.
TEST(RegistryFormat, CommentsAfterEntries) {
    const std::string text =
        "[Software\\A; B]\n"                       // a key name holding "; "
        "[Software\\Keys]   ; the signing keys\n"  // a comment after a key line
        "\"Path\"=sz:\"/opt/a;b #c.so\"   ; semicolons in the text stay\n"
        "\"List\"=multi_sz:\"/x.so\",\"/y.so\"\t# tab before the comment\n"
        "\"N\"=dword:00000003 ; number\n"
        "\"B\"=hex:0a0b ; bytes\n"
        "\"Glued\"=sz:\"v\";no blank before it\n";  // still malformed
    reghive::Key root;
    EXPECT_EQ(reghive::Parse(text.data(), text.size(), &root), 1u);
    reghive::Key* sw = root.Subkey(L"Software");
    ASSERT_NE(sw, nullptr);
    EXPECT_NE(sw->Subkey(L"A; B"), nullptr);
    reghive::Key* keys = sw->Subkey(L"Keys");
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(SzOf(keys->FindValue(L"Path")), L"/opt/a;b #c.so");
    reghive::Value* list = keys->FindValue(L"List");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->type, (DWORD)REG_MULTI_SZ);
    reghive::Value* n = keys->FindValue(L"N");
    ASSERT_NE(n, nullptr);
    // dword data is four bytes; memcpy reads them without assuming the vector's bytes are aligned
    // for uint32_t.
    uint32_t d = 0;
    memcpy(&d, n->data.data(), 4);
    EXPECT_EQ(d, 3u);
    ASSERT_NE(keys->FindValue(L"B"), nullptr);
    EXPECT_EQ(keys->FindValue(L"B")->data.size(), 2u);
    EXPECT_EQ(keys->FindValue(L"Glued"), nullptr);
}
