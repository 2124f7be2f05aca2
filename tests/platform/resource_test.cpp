// The resource functions over the table vpdf_rc compiles from
// fixtures/rc/test.rc (linked into this test program as vpdf_test_resources).
#include "win/kernel.h"
#include "win/module.h"
#include "win/resource.h"

#include "fixtures/rc/test_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

std::string FixturePath(const std::string& name) {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/fixtures/rc/" + name;
}

Bytes FixtureFile(const std::string& name) {
    std::ifstream in(FixturePath(name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Slice(const Bytes& b, size_t offset, size_t size) {
    return Bytes(b.begin() + offset, b.begin() + offset + size);
}

Bytes BytesOf(HRSRC r) {
    if (!r) {
        return {};
    }
    const BYTE* p = (const BYTE*)LockResource(LoadResource(nullptr, r));
    return Bytes(p, p + SizeofResource(nullptr, r));
}

Bytes ResourceBytes(LPCWSTR type, LPCWSTR name, WORD language = 0x0409) {
    HRSRC r = FindResourceExW(nullptr, type, name, language);
    EXPECT_TRUE(r != nullptr);
    return BytesOf(r);
}

std::string Text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Little-endian writer for expected layouts.
struct Layout {
    Bytes b;
    Layout& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Layout& u16(uint16_t v) { return u8((uint8_t)v).u8((uint8_t)(v >> 8)); }
    Layout& u32(uint32_t v) { return u16((uint16_t)v).u16((uint16_t)(v >> 16)); }
    Layout& sz(const char16_t* s) {
        for (; *s; s++) {
            u16(*s);
        }
        return u16(0);
    }
    Layout& pad(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

// Sets the user's interface language for the life of the object.
class UiLanguage {
  public:
    explicit UiLanguage(const char* locale) {
        const char* v = getenv("LC_ALL");
        wasSet_ = v != nullptr;
        saved_ = v ? v : "";
        setenv("LC_ALL", locale, 1);
    }
    ~UiLanguage() {
        if (wasSet_) {
            setenv("LC_ALL", saved_.c_str(), 1);
        } else {
            unsetenv("LC_ALL");
        }
    }

  private:
    bool wasSet_;
    std::string saved_;
};

class ResourceApi : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(FindResourceExW(nullptr, RT_RCDATA, MAKEINTRESOURCEW(IDR_BYTES), 0x0409))
            << "the table compiled from fixtures/rc/test.rc is not linked into this program";
    }
};

}  // namespace

TEST_F(ResourceApi, FileResourcesKeepTheirBytes) {
    struct Case {
        LPCWSTR type;
        LPCWSTR name;
        const char* file;
        size_t skip;  // bytes of the file that the resource leaves out
    } cases[] = {
        {RT_RCDATA, MAKEINTRESOURCEW(IDR_BYTES), "bytes.bin", 0}, {L"PNG", MAKEINTRESOURCEW(IDR_SEAL), "seal.png", 0},
        {L"certificate", L"mixed_name", "lang_en.txt", 0},        {L"Certificate", L"证书", "lang_zh.txt", 0},
        {L"Custom Type", L"a\\B", "lang_neutral.txt", 0},         {RT_BITMAP, MAKEINTRESOURCEW(IDB_DOT), "dot.bmp", 14},
    };
    for (const Case& c : cases) {
        Bytes file = FixtureFile(c.file);
        HRSRC r = FindResourceExW(nullptr, c.type, c.name, 0x0409);
        ASSERT_TRUE(r) << c.file;
        EXPECT_EQ(BytesOf(r), Bytes(file.begin() + c.skip, file.end())) << c.file;
        EXPECT_EQ((uintptr_t)LockResource(LoadResource(nullptr, r)) % 4, 0u) << c.file;
    }
    // Every byte value survives the generated source unchanged.
    Bytes all = ResourceBytes(RT_RCDATA, MAKEINTRESOURCEW(IDR_BYTES));
    ASSERT_EQ(all.size(), 256u);
    for (size_t i = 0; i < all.size(); i++) {
        EXPECT_EQ(all[i], i);
    }
}

TEST_F(ResourceApi, IconsAndCursorsAreGroupsOfImages) {
    // two.ico: a 2x2 DIB whose directory entry leaves planes and bit count 0
    // (filled in from the image), then a 3x3 PNG.
    Bytes ico = FixtureFile("two.ico");
    EXPECT_EQ(ResourceBytes(RT_ICON, MAKEINTRESOURCEW(1)), Slice(ico, 38, 64));
    EXPECT_EQ(ResourceBytes(RT_ICON, MAKEINTRESOURCEW(2)), Slice(ico, 102, 74));
    Layout icons;
    icons.u16(0).u16(1).u16(2);
    icons.u8(2).u8(2).u8(0).u8(0).u16(1).u16(32).u32(64).u16(1);
    icons.u8(3).u8(3).u8(0).u8(0).u16(1).u16(32).u32(74).u16(2);
    EXPECT_EQ(ResourceBytes(RT_GROUP_ICON, MAKEINTRESOURCEW(IDI_TWO)), icons.b);

    // arrow.cur: one 2x2 DIB with the hot spot (1, 0), which moves into the
    // image resource; the group gives the DIB's doubled height.
    Bytes cur = FixtureFile("arrow.cur");
    Layout image;
    image.u16(1).u16(0);
    image.b.insert(image.b.end(), cur.begin() + 22, cur.end());
    EXPECT_EQ(ResourceBytes(RT_CURSOR, MAKEINTRESOURCEW(1)), image.b);
    Layout cursors;
    cursors.u16(0).u16(2).u16(1);
    cursors.u16(2).u16(4).u16(1).u16(32).u32(68).u16(1);
    EXPECT_EQ(ResourceBytes(RT_GROUP_CURSOR, MAKEINTRESOURCEW(IDC_ARROW_CURSOR)), cursors.b);
}

TEST_F(ResourceApi, DialogTemplateLayout) {
    Layout d;
    // DLGTEMPLATEEX: version 1, signature 0xFFFF, help id, extended style,
    // style (DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU),
    // 3 items, x, y, cx, cy, no menu, no class, the caption, the font.
    d.u16(1).u16(0xFFFF).u32(0).u32(0x00000008).u32(0x80C800C0).u16(3);
    d.u16(10).u16(20).u16(200).u16(100).u16(0).u16(0).sz(u"Tests");
    d.u16(8).u16(400).u8(0).u8(1).sz(u"MS Shell Dlg");
    d.pad(2);
    // LTEXT: WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, id -1, the Static
    // atom, its text, no creation data.
    d.u32(0).u32(0).u32(0x50020000).u16(7).u16(9).u16(40).u16(8).u32(0xFFFFFFFF);
    d.u16(0xFFFF).u16(0x0082).sz(u"Name:").u16(0);
    d.pad(2);
    // CONTROL with a class name and an empty text; already on a boundary.
    d.u32(0).u32(0).u32(0x50004000).u16(7).u16(30).u16(186).u16(40).u32(1001);
    d.sz(u"SysTabControl32").sz(u"").u16(0);
    // DEFPUSHBUTTON: WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON.
    d.u32(0).u32(0).u32(0x50010001).u16(90).u16(80).u16(50).u16(14).u32(1);  // IDOK
    d.u16(0xFFFF).u16(0x0080).sz(u"OK").u16(0);
    EXPECT_EQ(ResourceBytes(RT_DIALOG, MAKEINTRESOURCEW(IDD_TEST)), d.b);
}

TEST_F(ResourceApi, LanguageFallback) {
    // IDR_LANG exists in neutral, Chinese (neutral sub-language) and US
    // English; IDR_ONLY_ZH only in Simplified Chinese.
    struct Case {
        WORD name;
        WORD language;
        const char* expected;
    } cases[] = {
        {IDR_LANG, 0x0409, "en"},       {IDR_LANG, 0x0804, "zh"},      {IDR_LANG, 0x0404, "zh"},
        {IDR_LANG, 0x0407, "neutral"},  {IDR_LANG, 0x0000, "neutral"}, {IDR_ONLY_ZH, 0x0409, "zh-cn"},
        {IDR_ONLY_ZH, 0x0000, "zh-cn"},
    };
    for (const Case& c : cases) {
        HRSRC r = FindResourceExW(nullptr, RT_RCDATA, MAKEINTRESOURCEW(c.name), c.language);
        EXPECT_EQ(Text(BytesOf(r)), c.expected) << c.name << " in " << std::hex << c.language;
    }
    // FindResourceW asks for the user's interface language.
    struct UiCase {
        const char* locale;
        const char* expected;
    } uiCases[] = {{"zh_CN.UTF-8", "zh"}, {"en_US.UTF-8", "en"}, {"de_DE.UTF-8", "neutral"}};
    for (const UiCase& c : uiCases) {
        UiLanguage ui(c.locale);
        EXPECT_EQ(Text(BytesOf(FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_LANG), RT_RCDATA))), c.expected) << c.locale;
    }
}

TEST_F(ResourceApi, MissingResourcesSetTheLastError) {
    RegisterBuiltinModule(L"resource_test_other.dll", nullptr, 0);
    HMODULE other = GetModuleHandleW(L"resource_test_other.dll");
    ASSERT_TRUE(other);
    struct Case {
        HMODULE module;
        LPCWSTR type;
        LPCWSTR name;
        DWORD error;
    } cases[] = {
        {nullptr, L"NO SUCH TYPE", MAKEINTRESOURCEW(1), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {nullptr, RT_RCDATA, MAKEINTRESOURCEW(999), ERROR_RESOURCE_NAME_NOT_FOUND},
        {nullptr, RT_DIALOG, L"IDD_TEST", ERROR_RESOURCE_NAME_NOT_FOUND},
        {nullptr, L"CERTIFICATE", MAKEINTRESOURCEW(1), ERROR_RESOURCE_NAME_NOT_FOUND},
        {other, RT_RCDATA, MAKEINTRESOURCEW(IDR_BYTES), ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(FindResourceExW(c.module, c.type, c.name, 0x0409), nullptr) << c.error;
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The program's own module is the null module.
    EXPECT_TRUE(FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_BYTES), RT_RCDATA));
    EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
}

TEST_F(ResourceApi, LoadStringFollowsTheInterfaceLanguage) {
    struct Case {
        const char* locale;
        UINT id;
        const wchar_t* expected;
    } cases[] = {
        {"en_US.UTF-8", IDS_HELLO, L"Hello"},
        {"zh_CN.UTF-8", IDS_HELLO, L"你好"},
        {"zh_CN.UTF-8", IDS_FORMAT, L"颁发者：%ws"},
        // The Chinese block of this id exists but lacks the string.
        {"zh_CN.UTF-8", IDS_ENGLISH_ONLY, L""},
        // No Chinese block at all: the English one.
        {"zh_CN.UTF-8", IDS_OTHER_BLOCK, L"Other block"},
        {"zh_TW.UTF-8", IDS_HELLO, L"Hello"},
        {"de_DE.UTF-8", IDS_FORMAT, L"Issuer: %ws"},
        {"C", IDS_LAST_OF_BLOCK, L"Fifteen"},
        {"C", IDS_LAST, L"Last"},
        {"C", IDS_ESCAPES, L"a\tb \"c\" \"d\" \\ \u263A\n"},
        {"C", IDS_ASTRAL, L"\U0001F600x"},
        {"C", 14, L""},
        {"C", 1000, L""},
        {"C", 0x10000 + IDS_HELLO, L""},
    };
    for (const Case& c : cases) {
        UiLanguage ui(c.locale);
        wchar_t buffer[64];
        buffer[0] = L'#';
        int n = LoadStringW(nullptr, c.id, buffer, 64);
        EXPECT_EQ(std::wstring(buffer), c.expected) << c.locale << " " << c.id;
        EXPECT_EQ(n, (int)wcslen(c.expected)) << c.locale << " " << c.id;
    }
}

TEST_F(ResourceApi, LoadStringCutsAtWholeCharacters) {
    // The size counts UTF-16 units, as the same buffer does on Windows; a
    // surrogate pair is copied whole or not at all.
    struct Case {
        UINT id;
        int size;
        const wchar_t* expected;
    } cases[] = {
        {IDS_ASTRAL, 1, L""},           {IDS_ASTRAL, 2, L""},
        {IDS_ASTRAL, 3, L"\U0001F600"}, {IDS_ASTRAL, 4, L"\U0001F600x"},
        {IDS_HELLO, 3, L"He"},          {IDS_HELLO, 6, L"Hello"},
    };
    UiLanguage ui("C");
    for (const Case& c : cases) {
        wchar_t buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        int n = LoadStringW(nullptr, c.id, buffer, c.size);
        EXPECT_EQ(std::wstring(buffer), c.expected) << c.id << " " << c.size;
        EXPECT_EQ(n, (int)wcslen(c.expected));
        for (int i = c.size; i < 16; i++) {
            EXPECT_EQ(buffer[i], L'#') << "written past the buffer at " << i;
        }
    }
    SetLastError(0);
    wchar_t buffer[4];
    EXPECT_EQ(LoadStringW(nullptr, IDS_HELLO, buffer, 0), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(LoadStringW(nullptr, IDS_HELLO, nullptr, 4), 0);
}

TEST_F(ResourceApi, AcceleratorTable) {
    // Eight bytes an entry: flags (0x80 on the last), key, command, padding.
    Layout raw;
    raw.u16(0x00).u16(3).u16(100).u16(0);  // "^C": the character code 3
    raw.u16(0x00).u16('a').u16(101).u16(0);
    raw.u16(0x09).u16('B').u16(102).u16(0);   // VIRTKEY | CONTROL, "b" as the key B
    raw.u16(0x07).u16(0x74).u16(103).u16(0);  // VIRTKEY | NOINVERT | SHIFT, F5
    raw.u16(0x91).u16(0x25).u16(104).u16(0);  // VIRTKEY | ALT, Left
    EXPECT_EQ(ResourceBytes(RT_ACCELERATOR, MAKEINTRESOURCEW(IDR_ACCEL)), raw.b);

    HACCEL table = LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(IDR_ACCEL));
    ASSERT_TRUE(table);
    EXPECT_EQ(LoadAcceleratorsW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_ACCEL)), table);
    ASSERT_EQ(CopyAcceleratorTableW(table, nullptr, 0), 5);
    const ACCEL expected[] = {
        {0, 3, 100},
        {0, 'a', 101},
        {FVIRTKEY | FCONTROL, 'B', 102},
        {FVIRTKEY | FNOINVERT | FSHIFT, 0x74, 103},
        {FVIRTKEY | FALT, 0x25, 104},
    };
    ACCEL entries[6] = {};
    ASSERT_EQ(CopyAcceleratorTableW(table, entries, 6), 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(entries[i].fVirt, expected[i].fVirt) << i;
        EXPECT_EQ(entries[i].key, expected[i].key) << i;
        EXPECT_EQ(entries[i].cmd, expected[i].cmd) << i;
    }
    ACCEL two[3] = {};
    EXPECT_EQ(CopyAcceleratorTableW(table, two, 2), 2);
    EXPECT_EQ(two[1].cmd, 101);
    EXPECT_EQ(two[2].cmd, 0);

    SetLastError(0);
    EXPECT_EQ(LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(999)), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(CopyAcceleratorTableW(nullptr, nullptr, 0), 0);
}

TEST_F(ResourceApi, LaterTablesAddButDoNotReplace) {
    static const BYTE other[] = {'x'};
    static const ResourceEntry extra[] = {
        {nullptr, 10, nullptr, IDR_BYTES, 0x0409, other, 1},
        {L"RUNTIME", 0, nullptr, 1, 0x0409, other, 1},
    };
    RegisterResourceTable(extra, 2);
    EXPECT_EQ(ResourceBytes(RT_RCDATA, MAKEINTRESOURCEW(IDR_BYTES)).size(), 256u);
    EXPECT_EQ(Text(ResourceBytes(L"runtime", MAKEINTRESOURCEW(1))), "x");
}
