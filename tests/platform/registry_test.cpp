/*
 * Tests the hive text format and the registry calls built on it. The format tests call
 * reghive::Parse, Serialize and NormalizeData directly on strings and byte buffers. The call tests
 * use the Registry fixture, which points VPDF_REGISTRY at a folder inside a fresh temporary
 * directory. There each test gets its own HKCU and HKLM files, which it drives through the open,
 * create, set, query, enumerate and delete calls. Afterwards the tests inspect the files and their
 * modes on disk. Later tests cover linked hives, leftovers of killed writes, malformed or
 * foreign-owned hives, and writers running at once in processes and threads.
 */
#include "test_env.h"
#include "win/registry.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Truncates the file and writes the text unchanged. The temporary stream flushes and closes at the
// end of the statement, so the file is complete before the next line runs.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Returns only the permission and special bits (07777). If stat fails it returns 0, so a missing
// path never matches an expected mode such as 0600. stat follows links, so a linked hive reports
// its target's mode.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Both hives in a fresh folder.
class Registry : public ::testing::Test {
  protected:
    // folder is built from dir.path before env uses it. This works because members initialize in
    // declaration order: dir, folder, env. The folder itself is not created here, and the tests
    // that need it on disk call create_directories first.
    Registry() : folder(dir.path + "/reg"), env("VPDF_REGISTRY", folder.c_str()) {}
    std::string Hkcu() const { return folder + "/HKCU"; }
    std::string Hklm() const { return folder + "/HKLM"; }

    TempDir dir;
    std::string folder;
    // Points VPDF_REGISTRY at folder while the fixture lives, so every registry call in the test
    // uses the hives there.
    ScopedEnv env;
};

// The size counts the terminating NUL, so "ab" is passed as three WCHARs of data.
LSTATUS SetSz(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& text) {
    return SHSetValueW(root, key, name, REG_SZ, text.c_str(), (DWORD)((text.size() + 1) * sizeof(WCHAR)));
}

LSTATUS SetDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD v) {
    return SHSetValueW(root, key, name, REG_DWORD, &v, sizeof(v));
}

// The value as text by the two-call size protocol, or "<error N>".
std::wstring GetSz(HKEY root, const wchar_t* key, const wchar_t* name) {
    HKEY k;
    LSTATUS err = RegOpenKeyExW(root, key, 0, KEY_READ, &k);
    if (err != ERROR_SUCCESS) {
        return L"<error " + std::to_wstring(err) + L">";
    }
    // The first call, with no buffer, only reports the size in bytes. buf gets one more WCHAR than
    // that, zeroed by the vector, so the text is terminated even if the data lacks a NUL or has an
    // odd size.
    DWORD size = 0;
    err = RegQueryValueExW(k, name, nullptr, nullptr, nullptr, &size);
    std::vector<WCHAR> buf(size / sizeof(WCHAR) + 1);
    // The second call runs only if the first succeeded. An error from either call reaches the
    // "<error N>" return after the key is closed.
    if (err == ERROR_SUCCESS) {
        err = RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &size);
    }
    RegCloseKey(k);
    if (err != ERROR_SUCCESS) {
        return L"<error " + std::to_wstring(err) + L">";
    }
    return buf.data();
}

// Lists names by index until RegEnumKeyExW returns anything other than success. A key that does
// not open gives an empty list, and a null key path lists the opened key itself.
std::vector<std::wstring> SubkeyNames(HKEY root, const wchar_t* key) {
    std::vector<std::wstring> names;
    HKEY k;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) {
        return names;
    }
    for (DWORD i = 0;; i++) {
        WCHAR name[256];
        DWORD cch = 256;
        if (RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        // On success cch is the name's length without its terminator, so the wstring holds exactly
        // the name.
        names.emplace_back(name, cch);
    }
    RegCloseKey(k);
    return names;
}

}  // namespace

// ---- The hive file format ----

TEST(RegistryFormat, EveryTypeRoundTripsThroughText) {
    // The text must already be in the form Serialize writes, for the byte-for-byte comparison at
    // the end to hold. That form is the header comment, a blank line before each key, "[]" for the
    // root, eight or sixteen hex digits for dword and qword, and @ for the default value.
    const std::string text =
        "; registry hive: [key path] lines, each followed by its \"name\"=type:value lines\n"
        "\n[]\n"
        "\"AtRoot\"=dword:00000001\n"
        "\n[Software\\Classes\\.pdf]\n"
        "@=sz:\"VelloranPDF.Zol\"\n"
        "\"Quote \\\"and\\\\ slash\"=sz:\"line\\nbreak\\r\\ttab \\u{1} \\u{7f} \\u{d800} "
        "\xe4\xbd\xa0\xf0\x9f\x98\x80\"\n"
        "\"Empty\"=sz:\"\"\n"
        "\"Path\"=expand_sz:\"%HOME%/x\"\n"
        "\"List\"=multi_sz:\"a\",\"b c\"\n"
        "\"NoItems\"=multi_sz:\n"
        "\"Enable\"=dword:deadbeef\n"
        "\"Big\"=qword:0000000100000002\n"
        "\"Blob\"=hex:00ff10\n"
        "\"NoBytes\"=hex:\n"
        "\"Short\"=hex(4):0102\n"
        "\"Odd\"=hex(5):00000001\n"
        "\n[Software\\Empty Key]\n"
        "\n[Software\\\xe4\xbd\xa0]\n"
        "\"x\"=dword:00000000\n";
    reghive::Key root;
    EXPECT_EQ(reghive::Parse(text.data(), text.size(), &root), 0u);
    EXPECT_EQ(reghive::Serialize(root), text);

    // Key and value names match regardless of case, while Serialize above reproduced the spelling
    // from the text.
    reghive::Key* pdf = root.Subkey(L"software")->Subkey(L"CLASSES")->Subkey(L".PDF");
    ASSERT_NE(pdf, nullptr);
    reghive::Value* v = pdf->FindValue(L"quote \"AND\\ slash");
    ASSERT_NE(v, nullptr);
    std::wstring want = L"line\nbreak\r\ttab \x01 \x7f \xd800 \x4f60\x1F600";
    // Stored sz data carries its terminator, so the expected bytes include one more WCHAR.
    want.push_back(0);
    ASSERT_EQ(v->data.size(), want.size() * sizeof(WCHAR));
    EXPECT_EQ(memcmp(v->data.data(), want.data(), v->data.size()), 0);
    // dword and qword data are stored low byte first: deadbeef gives ef be ad de, and
    // 0000000100000002 gives the low word 2 ahead of the high word 1.
    EXPECT_EQ(pdf->FindValue(L"Enable")->data, (std::vector<BYTE>{0xef, 0xbe, 0xad, 0xde}));
    EXPECT_EQ(pdf->FindValue(L"Big")->data, (std::vector<BYTE>{2, 0, 0, 0, 1, 0, 0, 0}));
    // hex(N) takes N as the type even when the bytes do not fit it. "Short" has type 4, REG_DWORD,
    // with two bytes, and Serialize writes it back as hex(4):0102 rather than as dword.
    EXPECT_EQ(pdf->FindValue(L"Short")->type, (DWORD)REG_DWORD);
}

TEST(RegistryFormat, ToleratesCommentsBlanksCrlfAndByteOrderMark) {
    // This line mixes a byte-order mark, '#' and ';' comment lines, CRLF endings, blanks around
    // the key line, spaces around '=', and a dword of a single hex digit. All of them parse
    // without error.
    const std::string text = "\xEF\xBB\xBF# note\r\n  [A\\B]  \r\n\t\"v\" = dword:1\r\n\r\n;x\n";
    reghive::Key root;
    EXPECT_EQ(reghive::Parse(text.data(), text.size(), &root), 0u);
    // Serializing an empty key yields only the header, so the expected text is that header, a
    // blank line, and the key and value in canonical form.
    const std::string header = reghive::Serialize(reghive::Key());
    EXPECT_EQ(reghive::Serialize(root), header + "\n[A\\B]\n\"v\"=dword:00000001\n");
}

TEST(RegistryFormat, MalformedLinesAreSkippedAndCounted) {
    // Each line is wrong; a good key and value follow it, which must survive.
    const char* bad[] = {
        "\"v\"=sz:\"unterminated",
        "\"v\"=sz:\"bad escape \\q\"",
        "\"v\"=sz:\"\\u{}\"",
        "\"v\"=sz:\"\\u{0}\"",
        "\"v\"=sz:\"\\u{123456789}\"",
        "\"v\"=sz:\"raw \x01 control\"",
        "\"v\"=sz:\"bad utf-8 \xc3\x28\"",
        "\"v\"=sz:\"x\" trailing",
        "\"v\"=dword:123456789",
        "\"v\"=dword:",
        "\"v\"=dword:12g",
        "\"v\"=qword:12345678901234567",
        "\"v\"=hex:0",
        "\"v\"=hex:0g",
        "\"v\"=hex(:00",
        "\"v\"=hex(1:00",
        "\"v\"=multi_sz:\"a\",",
        "\"v\"=multi_sz:\"a\",\"\"",
        "\"v\"=unknown:1",
        "\"v\"",
        "\"\"=sz:\"empty names are written @\"",
        "v=sz:\"unquoted name\"",
        "[unclosed",
        "[control\x01key]",
        "[bad utf-8 \xff]",
        "garbage",
    };
    // Each bad line sits between [Before] and [After], with a good value after it. The loop checks
    // that exactly one error is counted, that parsing resumes on the next line, and that no
    // partial "v" reaches [Before]. Bad lines include nine hex digits for a dword, seventeen for a
    // qword, an odd number of hex digits, and a multi_sz with an empty or missing item.
    for (const char* line : bad) {
        std::string text = std::string("[Before]\n") + line + "\n[After]\n\"ok\"=dword:00000002\n";
        reghive::Key root;
        EXPECT_EQ(reghive::Parse(text.data(), text.size(), &root), 1u) << line;
        ASSERT_NE(root.Subkey(L"After"), nullptr) << line;
        EXPECT_NE(root.Subkey(L"After")->FindValue(L"ok"), nullptr) << line;
        EXPECT_EQ(root.Subkey(L"Before")->FindValue(L"v"), nullptr) << line;
    }
    // A value before any key, and after a malformed key line, has no key.
    std::string text = "\"v\"=dword:1\n[\x01]\n\"w\"=dword:1\n";
    reghive::Key root;
    // There are three errors: the value before any key, the key line with a control character, and
    // "w". After a bad key line there is no current key, so "w" is refused as well.
    EXPECT_EQ(reghive::Parse(text.data(), text.size(), &root), 3u);
    EXPECT_TRUE(root.subkeys.empty() && root.values.empty());
}

TEST(RegistryFormat, DepthIsBoundedAndEveryPrefixParses) {
    // deep holds kMaxDepth names, each followed by a backslash. ok closes it as it is and parses
    // cleanly. tooDeep adds one more name and is counted as one error.
    std::string deep = "[";
    for (size_t i = 0; i < reghive::kMaxDepth; i++) {
        deep += "k\\";
    }
    std::string ok = deep + "]\n";
    std::string tooDeep = deep + "k]\n";
    reghive::Key a;
    EXPECT_EQ(reghive::Parse(ok.data(), ok.size(), &a), 0u);
    reghive::Key b;
    EXPECT_EQ(reghive::Parse(tooDeep.data(), tooDeep.size(), &b), 1u);

    // A file cut anywhere reads without running past its end (each prefix is
    // copied to a buffer of exactly its size).
    const std::string text =
        "[A\\B]\n@=sz:\"x\\u{1F600}\\\"\xe4\xbd\xa0\"\n\"L\"=multi_sz:\"a\",\"b\"\n\"D\"=dword:1\n\"H\"=hex(7):6100\n";
    // The error count is ignored; the loop only needs Parse to return for every cut. This includes
    // n = 0, where the vector is empty.
    for (size_t n = 0; n <= text.size(); n++) {
        std::vector<char> cut(text.begin(), text.begin() + (ptrdiff_t)n);
        reghive::Key root;
        reghive::Parse(cut.data(), cut.size(), &root);
    }
}

TEST(RegistryFormat, StoredStringDataIsTerminatedAndCutAtNul) {
    struct Case {
        DWORD type;
        std::wstring in;
        size_t extraBytes;
        std::wstring want;
    } cases[] = {
        {REG_SZ, L"abc", 0, std::wstring(L"abc\0", 4)},                     // no terminator given
        {REG_SZ, std::wstring(L"ab\0cd", 5), 0, std::wstring(L"ab\0", 3)},  // cut at the first NUL
        {REG_SZ, L"abc", 3, std::wstring(L"abc\0", 4)},                     // a part of a WCHAR is dropped
        {REG_SZ, L"", 0, std::wstring(L"\0", 1)},                           // nothing
        {REG_EXPAND_SZ, std::wstring(L"%x%\0", 4), 0, std::wstring(L"%x%\0", 4)},
        {REG_MULTI_SZ, std::wstring(L"a\0b\0\0", 5), 0, std::wstring(L"a\0b\0\0", 5)},
        {REG_MULTI_SZ, std::wstring(L"a\0b", 3), 0, std::wstring(L"a\0b\0\0", 5)},     // unterminated
        {REG_MULTI_SZ, std::wstring(L"a\0\0b\0\0", 6), 0, std::wstring(L"a\0\0", 3)},  // ends at ""
        {REG_MULTI_SZ, L"", 0, std::wstring(L"\0", 1)},
    };
    for (const Case& c : cases) {
        // Bytes past the copied WCHARs are filled with 0x41. In the third case, the three extra
        // bytes are non-zero leftovers that NormalizeData must drop because they do not make a
        // whole WCHAR.
        std::vector<BYTE> bytes(c.in.size() * sizeof(WCHAR) + c.extraBytes, 0x41);
        memcpy(bytes.data(), c.in.data(), c.in.size() * sizeof(WCHAR));
        // Each case expects sz data cut after its first NUL and terminated. multi_sz data is cut
        // after the first empty item and ends with two NULs, and empty input becomes a single NUL.
        std::vector<BYTE> got = reghive::NormalizeData(c.type, bytes.data(), bytes.size());
        std::vector<BYTE> want(c.want.size() * sizeof(WCHAR));
        memcpy(want.data(), c.want.data(), want.size());
        EXPECT_EQ(got, want);
    }
}

// ---- The calls ----

TEST_F(Registry, QueryFollowsTheSizeProtocol) {
    HKEY k;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
        ERROR_SUCCESS);
    DWORD d = 0x12345678;
    BYTE blob[3] = {1, 2, 3};
    const WCHAR multi[] = L"a\0bc\0";  // with the array's own terminator: "a", "bc", end
    // 4 * sizeof(WCHAR) covers "abc" and its NUL.
    ASSERT_EQ(RegSetValueExW(k, L"s", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"abc"), 4 * sizeof(WCHAR)),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, L"d", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, L"b", 0, REG_BINARY, blob, 3), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, L"m", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof(multi)),
              ERROR_SUCCESS);

    struct Case {
        const wchar_t* name;
        DWORD type;
        DWORD size;
    } cases[] = {
        {L"s", REG_SZ, 4 * sizeof(WCHAR)},
        {L"d", REG_DWORD, 4},
        {L"b", REG_BINARY, 3},
        {L"m", REG_MULTI_SZ, 6 * sizeof(WCHAR)},
    };
    // Each value is queried three times. The first uses a null buffer, to get the type and the
    // stored size. The second uses a buffer one byte short, which must give ERROR_MORE_DATA with
    // the needed size and type. The third uses an oversized buffer, where size comes back as the
    // stored size, not the buffer's.
    for (const Case& c : cases) {
        DWORD type = 0;
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(k, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(size, c.size) << c.name;

        // The 0xCC fill shows whether the short-buffer call wrote anything.
        std::vector<BYTE> buf(c.size, 0xCC);
        size = c.size - 1;
        type = 0;
        EXPECT_EQ(RegQueryValueExW(k, c.name, nullptr, &type, buf.data(), &size), ERROR_MORE_DATA) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(buf, std::vector<BYTE>(c.size, 0xCC)) << "a short buffer stays untouched: " << c.name;

        buf.resize(c.size + 8);
        size = c.size + 8;
        EXPECT_EQ(RegQueryValueExW(k, c.name, nullptr, nullptr, buf.data(), &size), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
    }
    DWORD got = 0;
    DWORD size = sizeof(got);
    // "D" finds the value set as "d", since value names ignore case.
    EXPECT_EQ(RegQueryValueExW(k, L"D", nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
    EXPECT_EQ(got, d);
    EXPECT_EQ(RegQueryValueExW(k, L"missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A data buffer without a size pointer is rejected before anything is read.
    EXPECT_EQ(RegQueryValueExW(k, L"s", nullptr, nullptr, blob, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(k);
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheirSpelling) {
    ASSERT_EQ(SetSz(HKEY_CURRENT_USER, L"Software\\VelloranPDF.Zol\\SignInfo", L"Reason", L"one"), ERROR_SUCCESS);
    // This call differs only in case, so it replaces the data of the same value in the same key
    // rather than making new ones.
    ASSERT_EQ(SetSz(HKEY_CURRENT_USER, L"SOFTWARE\\velloranpdf.zol\\SIGNINFO", L"REASON", L"two"), ERROR_SUCCESS);
    // Leading, trailing and doubled backslashes are dropped. The null name sets the default value,
    // which reads back below under an empty name.
    ASSERT_EQ(SetSz(HKEY_CURRENT_USER, L"\\Software\\\\VelloranPDF.Zol\\", nullptr, L"default"), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(HKEY_CURRENT_USER, L"software\\VELLORANPDF.ZOL\\signinfo", L"reason"), L"two");
    EXPECT_EQ(GetSz(HKEY_CURRENT_USER, L"Software\\VelloranPDF.Zol", L""), L"default");
    // Three differently spelled paths left a single subkey, spelled as first created.
    EXPECT_EQ(SubkeyNames(HKEY_CURRENT_USER, L"Software"), std::vector<std::wstring>{L"VelloranPDF.Zol"});
    std::string text = ReadFile(Hkcu());
    // The file keeps the first spelling of both keys and of the value name "Reason", with the
    // later data "two".
    EXPECT_NE(text.find("[Software\\VelloranPDF.Zol\\SignInfo]\n\"Reason\"=sz:\"two\"\n"), std::string::npos) << text;
}

TEST_F(Registry, EnumeratesInOrderWithBufferChecks) {
    for (const wchar_t* name : {L"beta", L"Alpha", L"gamma", L"Delta"}) {
        ASSERT_EQ(SetDword(HKEY_CURRENT_USER, (std::wstring(L"Software\\E\\") + name).c_str(), L"x", 1), ERROR_SUCCESS);
    }
    // Subkeys come back in alphabetical order ignoring case, not in the order they were created.
    EXPECT_EQ(SubkeyNames(HKEY_CURRENT_USER, L"Software\\E"),
              (std::vector<std::wstring>{L"Alpha", L"beta", L"Delta", L"gamma"}));

    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\E", 0, KEY_READ, &k), ERROR_SUCCESS);
    WCHAR name[8];
    DWORD cch = 5;  // "Alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyExW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    cch = 6;
    EXPECT_EQ(RegEnumKeyExW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // On success cch is the length without the terminator.
    EXPECT_EQ(cch, 5u);
    cch = 8;
    // Index 4 is one past the last of the four subkeys.
    EXPECT_EQ(RegEnumKeyExW(k, 4, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(k);

    // Values come in the order first set; setting one again keeps its place.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\E\\beta", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    DWORD v = 7;
    for (const wchar_t* n : {L"z", L"a", L"X"}) {
        ASSERT_EQ(RegSetValueExW(k, n, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    }
    std::vector<std::wstring> names;
    for (DWORD i = 0;; i++) {
        cch = 8;
        DWORD type = 0;
        DWORD data = 0;
        DWORD size = sizeof(data);
        LSTATUS err = RegEnumValueW(k, i, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
        if (err == ERROR_NO_MORE_ITEMS) {
            break;
        }
        ASSERT_EQ(err, ERROR_SUCCESS);
        EXPECT_EQ(type, (DWORD)REG_DWORD);
        names.emplace_back(name, cch);
    }
    // "x" was set first, when beta was created by the loop above. Setting "X" again kept its place
    // and its first spelling, and "z" and "a" follow in the order they were set.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"x", L"z", L"a"}));
    RegCloseKey(k);
}

TEST_F(Registry, DeletesValuesAndKeys) {
    ASSERT_EQ(
        SetSz(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\AB12", L"Blob", L"x"),
        ERROR_SUCCESS);
    HKEY certs;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates", 0,
                            KEY_ALL_ACCESS, &certs),
              ERROR_SUCCESS);
    HKEY cert;
    ASSERT_EQ(RegOpenKeyExW(certs, L"ab12", 0, KEY_ALL_ACCESS, &cert), ERROR_SUCCESS);
    // The subkey "ab12" and the value "blob" match regardless of case. The second delete finds
    // nothing.
    EXPECT_EQ(RegDeleteValueW(cert, L"blob"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(cert, L"blob"), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT"), ERROR_ACCESS_DENIED)
        << "a key with subkeys stays";
    // Certificates' subkey AB12 has no subkeys of its own, so deleting it succeeds; a second
    // delete finds nothing.
    EXPECT_EQ(RegDeleteKeyW(certs, L"AB12"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(certs, L"AB12"), ERROR_FILE_NOT_FOUND);
    DWORD size = 0;
    // cert stays open after its key is removed, and calls through it then report
    // ERROR_KEY_DELETED.
    EXPECT_EQ(RegQueryValueExW(cert, L"Blob", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_TRUE(SubkeyNames(certs, nullptr).empty());
    RegCloseKey(cert);
    RegCloseKey(certs);
    // The read ends in ERROR_FILE_NOT_FOUND, which is 2.
    EXPECT_EQ(GetSz(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates", nullptr),
              L"<error 2>");
}

TEST_F(Registry, HandlesKeepTheirAccess) {
    ASSERT_EQ(SetDword(HKEY_CURRENT_USER, L"Software\\A", L"v", 1), ERROR_SUCCESS);
    HKEY k;
    // KEY_WOW64_64KEY is accepted next to KEY_READ. The handle still has only read rights, so
    // every change through it below is refused.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\A", 0, KEY_READ | KEY_WOW64_64KEY, &k), ERROR_SUCCESS);
    DWORD v = 2;
    EXPECT_EQ(RegSetValueExW(k, L"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(k, L"v"), ERROR_ACCESS_DENIED);
    HKEY sub;
    EXPECT_EQ(RegCreateKeyExW(k, L"New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
    // A refused create leaves the output handle null.
    EXPECT_EQ(sub, nullptr);
    RegCloseKey(k);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\A", 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
    DWORD size = 4;
    // A handle opened with only KEY_SET_VALUE may not query.
    EXPECT_EQ(RegQueryValueExW(k, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_ACCESS_DENIED);
    RegCloseKey(k);
    // A failed open also sets the output handle to null.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Missing", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k, nullptr);
    // A newline inside a key name makes the path invalid.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                              L"Software\\Bad\x0A"
                              L"Name",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_INVALID_PARAMETER);
    // Closing a predefined root handle succeeds, while a null handle is invalid.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, CreateReportsWhetherTheKeyIsNew) {
    HKEY k;
    DWORD disposition = 0;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, L"A\\B\\C", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &k, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, (DWORD)REG_CREATED_NEW_KEY);
    RegCloseKey(k);
    // The same path in another case opens the key created above instead of making a new one.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"a\\b\\c", 0, nullptr, 0, KEY_READ, nullptr, &k, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY);
    RegCloseKey(k);
    // An empty key is kept in the file.
    EXPECT_NE(ReadFile(Hkcu()).find("\n[A\\B\\C]\n"), std::string::npos);
}

TEST_F(Registry, ClassesRootMergesUserOverMachine) {
    ASSERT_EQ(SetSz(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.pdf", nullptr, L"machine"), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.pdf", L"PerceivedType", L"document"), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.xml", L"Content Type", L"text/xml"), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.pdf\\OpenWithProgids", L"m", L""), ERROR_SUCCESS);
    // With only the machine's key present, the merged view shows it.
    EXPECT_EQ(GetSz(HKEY_CLASSES_ROOT, L".pdf", nullptr), L"machine");

    ASSERT_EQ(SetSz(HKEY_CURRENT_USER, L"Software\\Classes\\.PDF", nullptr, L"user"), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(HKEY_CURRENT_USER, L"Software\\Classes\\.pdf\\ShellNew", L"u", L""), ERROR_SUCCESS);
    // The user's key wins as a whole: its values, not the machine's.
    EXPECT_EQ(GetSz(HKEY_CLASSES_ROOT, L".pdf", nullptr), L"user");
    // The machine's PerceivedType is not seen through HKEY_CLASSES_ROOT, and error 2 is
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetSz(HKEY_CLASSES_ROOT, L".pdf", L"PerceivedType"), L"<error 2>");
    EXPECT_EQ(GetSz(HKEY_CLASSES_ROOT, L".xml", L"Content Type"), L"text/xml");
    // Keys are merged by name: .pdf appears once, with the user's spelling .PDF, and .xml comes
    // from the machine hive.
    EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT, nullptr), (std::vector<std::wstring>{L".PDF", L".xml"}));
    // Subkeys, unlike values, come from both hives: OpenWithProgids from the machine and ShellNew
    // from the user.
    EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT, L".pdf"), (std::vector<std::wstring>{L"OpenWithProgids", L"ShellNew"}));
    EXPECT_EQ(GetSz(HKEY_CLASSES_ROOT, L".none", nullptr), L"<error 2>");

    // A new key goes where its parent lives.
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L".xml\\Sub", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    // .xml exists only in the machine hive, so Sub is created there.
    EXPECT_EQ(SubkeyNames(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.xml"), std::vector<std::wstring>{L"Sub"});
}

TEST_F(Registry, MissingHiveReadsEmptyAndIsMadePrivate) {
    EXPECT_EQ(GetSz(HKEY_CURRENT_USER, L"Software", nullptr), L"<error 2>");
    HKEY k;
    // The root of a hive whose file does not exist still opens and lists no subkeys.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(k, nullptr).empty());
    RegCloseKey(k);
    EXPECT_FALSE(std::filesystem::exists(folder)) << "reading creates nothing";

    // With umask 0, the modes checked below come from the registry code alone, not from the
    // process's mask.
    mode_t old = umask(0);
    ASSERT_EQ(SetSz(HKEY_CURRENT_USER, L"Software", L"v", L"x"), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(HKEY_LOCAL_MACHINE, L"Software", L"v", L"x"), ERROR_SUCCESS);
    umask(old);
    // The folder and the user hive are private to the owner, while the machine hive is readable by
    // all.
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(Hkcu()), 0600u);
    EXPECT_EQ(ModeOf(Hklm()), 0644u);
    // Nothing but the two hives is left in the folder.
    size_t files = 0;
    // Counting two entries shows that the writes left no temporary or other files beside the
    // hives.
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        files++;
    }
    EXPECT_EQ(files, 2u);
}

TEST(RegistryPlace, UserHiveDefaultsToTheConfigFolder) {
    TempDir dir;
    ScopedEnv registry("VPDF_REGISTRY", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", (dir.path + "/config").c_str());
    ASSERT_EQ(SetDword(HKEY_CURRENT_USER, L"Software\\AppDataLow\\Software\\VelloranPDF.Zol\\SigAP", L"Appearance", 3),
              ERROR_SUCCESS);
    std::string hive = dir.path + "/config/VelloranPDF.Zol/registry/HKCU";
    // A new hive holds the empty header, a blank line and the single key with its value.
    EXPECT_EQ(ReadFile(hive),
              reghive::Serialize(reghive::Key()) +
                  "\n[Software\\AppDataLow\\Software\\VelloranPDF.Zol\\SigAP]\n\"Appearance\"=dword:00000003\n");
    // Both folders created on the way to the hive are made 0700.
    EXPECT_EQ(ModeOf(dir.path + "/config"), 0700u);
    EXPECT_EQ(ModeOf(dir.path + "/config/VelloranPDF.Zol"), 0700u);
}

// A hive kept as a link (as dotfile managers keep configuration) stays a
// link: the file it names gets the change and becomes private.
TEST_F(Registry, SymlinkAtTheHiveIsFollowed) {
    std::filesystem::create_directories(folder);
    std::string linked = dir.path + "/dotfiles-HKCU";
    WriteFile(linked, "[Outside]\n\"v\"=dword:00000001\n");
    chmod(linked.c_str(), 0644);
    // The user hive becomes a link to a 0644 file outside the registry folder.
    ASSERT_EQ(symlink(linked.c_str(), Hkcu().c_str()), 0);
    EXPECT_EQ(GetSz(HKEY_CURRENT_USER, L"Outside", L"missing"), L"<error 2>");  // read through it
    ASSERT_EQ(SetDword(HKEY_CURRENT_USER, L"Software", L"v", 2), ERROR_SUCCESS);
    struct stat st;
    // lstat looks at the link itself, so the check fails if the write replaced the link with a
    // regular file.
    ASSERT_EQ(lstat(Hkcu().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The target keeps its existing key and gains the new one.
    std::string text = ReadFile(linked);
    EXPECT_NE(text.find("[Outside]"), std::string::npos) << text;
    EXPECT_NE(text.find("[Software]\n\"v\"=dword:00000002"), std::string::npos) << text;
    ASSERT_EQ(stat(linked.c_str(), &st), 0);
    // The write made the target 0600, like a user hive kept in the folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A hive write of an earlier build that was killed left ".HKCU.XXXXXX"
// beside the hive; the next write removes such files once they are a day
// old, and nothing else of the folder.
TEST_F(Registry, WriteSweepsDayOldLeftoversOfKilledWrites) {
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        int hoursOld;
        bool link;
        bool swept;
    } cases[] = {
        {".HKCU.a1B2c3", 48, false, true},   // two days old: swept
        {".HKCU.Zz9Yy8", 1, false, false},   // young: a writer may still be at it
        {".HKCU.abc", 48, false, false},     // another name
        {".HKCU.q-w_e+", 48, false, false},  // not mkostemp's letters
        {".HKLM.q1w2e3", 48, false, false},  // the other hive's, for its own write
        {".HKCU.l1n2k3", 48, true, false},   // a link is never a leftover
        {"notes.txt", 48, false, false},
    };
    std::string outside = dir.path + "/outside";
    WriteFile(outside, "keep");
    for (const Case& c : cases) {
        std::string path = folder + "/" + c.name;
        if (c.link) {
            ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
        } else {
            WriteFile(path, "[Half\n");
        }
        struct timespec times[2];
        // Access and modification times are both set hoursOld hours back. AT_SYMLINK_NOFOLLOW
        // dates the link itself, not outside.
        times[0].tv_sec = times[1].tv_sec = time(nullptr) - c.hoursOld * 3600;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << c.name;
    }
    // A single write to the user hive runs the sweep.
    ASSERT_EQ(SetDword(HKEY_CURRENT_USER, L"Software", L"v", 1), ERROR_SUCCESS);
    for (const Case& c : cases) {
        struct stat st;
        // lstat fails exactly for the entries the write removed.
        EXPECT_EQ(lstat((folder + "/" + c.name).c_str(), &st) != 0, c.swept) << c.name;
    }
    // outside keeps its content, so the sweep neither followed nor emptied the link to it.
    EXPECT_EQ(ReadFile(outside), "keep");
}

TEST_F(Registry, MalformedHiveReadsWhatItCanAndRefusesChanges) {
    std::filesystem::create_directories(folder);
    const std::string text = "[Good]\n\"v\"=dword:00000005\n\"w\"=sz:\"unterminated\n";
    WriteFile(Hkcu(), text);
    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Good", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD v = 0;
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExW(k, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(v, 5u);
    RegCloseKey(k);
    // The hive parsed with an error, so the set fails with ERROR_BADDB and the file stays byte for
    // byte as written, including its bad line.
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, L"Good", L"v", 6), ERROR_BADDB);
    EXPECT_EQ(ReadFile(Hkcu()), text);
}

TEST_F(Registry, ProcessesSeeEachOthersWrites) {
    ASSERT_EQ(SetSz(HKEY_CURRENT_USER, L"Software\\Shared", L"v", L"parent"), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(HKEY_CURRENT_USER, L"Software\\Shared", L"v"), L"parent");

    // Children write at the same time, each its own value, with the parent's
    // copy of the hive already in memory: none of the writes may be lost.
    const int kChildren = 6;
    std::vector<pid_t> pids;
    for (int i = 0; i < kChildren; i++) {
        // Each child inherits the parent's state after the earlier write, then sets its own childN
        // value and the shared v.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            LSTATUS a = SetDword(HKEY_CURRENT_USER, L"Software\\Shared", (L"child" + std::to_wstring(i)).c_str(), i);
            LSTATUS b = SetSz(HKEY_CURRENT_USER, L"Software\\Shared", L"v", L"child");
            // _exit leaves the child without running the parent's exit handlers or test teardown.
            // The exit code tells the parent whether both sets succeeded.
            _exit(a == ERROR_SUCCESS && b == ERROR_SUCCESS ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Every child set v to "child", so v holds it whatever order they ran in. Each childN must
    // still be present afterwards, so no child's write replaced another's.
    EXPECT_EQ(GetSz(HKEY_CURRENT_USER, L"Software\\Shared", L"v"), L"child");
    for (int i = 0; i < kChildren; i++) {
        HKEY k;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Shared", 0, KEY_READ, &k), ERROR_SUCCESS);
        DWORD v = 99;
        DWORD size = 4;
        EXPECT_EQ(RegQueryValueExW(k, (L"child" + std::to_wstring(i)).c_str(), nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(&v), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(v, (DWORD)i);
        RegCloseKey(k);
    }
}

TEST_F(Registry, ThreadsWriteOneHiveTogether) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < 10; i++) {
                std::wstring name = L"t" + std::to_wstring(t) + L"_" + std::to_wstring(i);
                // Each thread writes ten names of its own and reads every one back at once.
                EXPECT_EQ(SetSz(HKEY_CURRENT_USER, L"Software\\Threads", name.c_str(), name), ERROR_SUCCESS);
                EXPECT_EQ(GetSz(HKEY_CURRENT_USER, L"Software\\Threads", name.c_str()), name);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Threads", 0, KEY_READ, &k), ERROR_SUCCESS);
    WCHAR name[16];
    DWORD cch = 16;
    // Four threads with ten values each make 40 values, indices 0 to 39. Index 40 being past the
    // end shows that none were lost or duplicated.
    EXPECT_EQ(RegEnumValueW(k, 39, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    cch = 16;
    EXPECT_EQ(RegEnumValueW(k, 40, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(k);
}

// Writing the machine hive from a process that may not write its folder: as
// root, a child that has become "nobody"; otherwise, a folder without write
// permission.
TEST_F(Registry, MachineHiveWithoutPermissionIsAccessDenied) {
    std::filesystem::create_directories(folder);
    // Both folders are readable by all, so a child running as another user can still reach and
    // read the hive.
    chmod(dir.path.c_str(), 0755);
    chmod(folder.c_str(), 0755);
    ASSERT_EQ(
        SetSz(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\AA", L"Blob", L"x"),
        ERROR_SUCCESS);
    const std::string before = ReadFile(Hklm());
    bool root = geteuid() == 0;
    if (!root) {
        // Without root, the folder itself is made read-only. Writes there then fail, while the
        // hive file stays readable.
        chmod(folder.c_str(), 0555);
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Supplementary groups and the gid are dropped before the uid, because once setresuid
        // leaves root the gid can no longer be changed. Exit code 100 marks a failure of this
        // setup rather than of a check.
        if (root && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                     setresuid(65534, 65534, 65534) != 0)) {
            _exit(100);
        }
        // step counts the checks, and the child exits with the number of the first one that fails.
        // A nonzero status therefore names that check in the parent's message.
        int step = 1;
        auto expect = [&step](bool ok) {
            if (!ok) {
                _exit(step);
            }
            step++;
        };
        HKEY k = nullptr;
        // Asking for all access on the machine hive is refused when opening, and k stays null.
        expect(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates", 0,
                             KEY_ALL_ACCESS, &k) == ERROR_ACCESS_DENIED &&
               k == nullptr);
        expect(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\New", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &k,
                               nullptr) == ERROR_ACCESS_DENIED);
        expect(SetSz(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\AA", L"Blob",
                     L"y") == ERROR_ACCESS_DENIED);
        expect(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\AA") ==
               ERROR_ACCESS_DENIED);
        // Reading stays possible.
        expect(GetSz(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\AA", L"Blob") ==
               L"x");
        // A read-only open succeeds; the set through that handle below is still denied.
        expect(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, &k) == ERROR_SUCCESS);
        DWORD v = 1;
        expect(RegSetValueExW(k, L"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) == ERROR_ACCESS_DENIED);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed step";
    // None of the child's attempts changed the machine hive.
    EXPECT_EQ(ReadFile(Hklm()), before);
}

// A hive someone else controls is not read (it holds the trusted
// certificates): one of another user, one others may write, a machine hive
// of another user; the user's own private hive and a machine hive of root's
// or the user's are read. A refused hive is not written either, and stays
// as it was. Hives of another user need root (chown).
TEST_F(Registry, HiveOthersControlIsNotRead) {
    const bool root = geteuid() == 0;
    const uid_t me = geteuid();
    struct Case {
        bool machine;
        mode_t mode;
        uid_t owner;
        bool read;
    } cases[] = {
        {false, 0600, me, true},     {false, 0644, me, true},    {false, 0666, me, false},
        {false, 0602, me, false},    {true, 0644, me, true},     {true, 0646, me, false},
        {false, 0600, 65534, false}, {true, 0644, 65534, false}, {true, 0644, 0, true},
    };
    std::filesystem::create_directories(folder);
    const std::string text = "[Software\\T]\n\"v\"=sz:\"planted\"\n";
    // Cases whose file belongs to another user need chown, so they run only as root. A user hive
    // is read when its owner is this user and others have no write bit. A machine hive is read
    // when it is owned by root or by this user and others have no write bit.
    for (const Case& c : cases) {
        if (c.owner != me && !root) {
            continue;
        }
        HKEY hive = c.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        std::string file = c.machine ? Hklm() : Hkcu();
        // Each case starts from a newly created file with only the mode and owner under test.
        unlink(file.c_str());
        WriteFile(file, text);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        ASSERT_EQ(chown(file.c_str(), c.owner, (gid_t)-1), 0);
        std::string what = std::string(c.machine ? "HKLM" : "HKCU") + " mode " + std::to_string(c.mode) + " owner " +
                           std::to_string(c.owner);
        // Error 5 is ERROR_ACCESS_DENIED.
        EXPECT_EQ(GetSz(hive, L"Software\\T", L"v"), c.read ? L"planted" : L"<error 5>") << what;
        if (!c.read) {
            // A refused hive is not rewritten either, so the planted text stays exactly as
            // written.
            EXPECT_EQ(SetSz(hive, L"Software\\T", L"v", L"mine"), ERROR_ACCESS_DENIED) << what;
            EXPECT_EQ(ReadFile(file), text) << what;
        }
        unlink(file.c_str());
    }
}

// Every write makes the user's registry folder private again, as the
// settings folder is: one left open (chmod -R 777) lets others put a hive
// of theirs in place of the user's.
TEST_F(Registry, WriteMakesAnOpenFolderPrivate) {
    ASSERT_EQ(SetSz(HKEY_CURRENT_USER, L"Software\\T", L"v", L"a"), ERROR_SUCCESS);
    // After this, others may write the folder.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(SetSz(HKEY_CURRENT_USER, L"Software\\T", L"v", L"b"), ERROR_SUCCESS);
    // The second write put the folder back to 0700 and left the hive at 0600.
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(Hkcu()), 0600u);
    EXPECT_EQ(GetSz(HKEY_CURRENT_USER, L"Software\\T", L"v"), L"b");
}
