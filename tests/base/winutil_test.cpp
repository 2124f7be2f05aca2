// The system wrappers: libraries, the program's path, registry values on real
// hive files, folders, the UI-definition resource, memory streams, code-page
// guesses on text made by iconv, NFKC through ICU, command-line splitting.
#include "test_env.h"
#include "base/Owners.h"
#include "base/ShellUtil.h"
#include "base/StrArray.h"
#include "base/TextOps.h"
#include "base/WinUtil.h"
#include "win/process.h"

#include "win/registry.h"
#include "win/resource.h"
#include "win/shell.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// Converts a narrow OS path to wide text, so paths built with std::string and std::filesystem can
// be compared with what the wrappers return.
std::wstring W(const std::string& s) {
    return OsPathToWide(s.c_str());
}

// Both hives in a fresh folder; each test writes its hive files as text.
class RegistryWrappers : public ::testing::Test {
  protected:
    // The temp folder is set as VPDF_REGISTRY for as long as the fixture lives. Both hive files,
    // HKCU and HKLM, are read from and written to that folder.
    RegistryWrappers() : env("VPDF_REGISTRY", dir.path.c_str()) {}

    // Binary mode keeps the hive text byte for byte, with no newline translation. The temporary
    // stream is flushed and closed at the end of the statement, before any wrapper reads the file.
    void WriteHive(const char* name, const std::string& text) {
        std::ofstream(dir.path + "/" + name, std::ios::binary) << text;
    }
    // Returns a hive file's current text, so tests can check what the write wrappers produced.
    std::string Hive(const char* name) const { return ReadFile(dir.path + "/" + name); }

    // Declared before env because members are built in declaration order: the folder path must
    // exist before env is initialized from it, and env is restored before the folder goes away.
    TempDir dir;
    ScopedEnv env;
};

// A stream that reports a size of its choosing and delivers fewer bytes.
class LyingStream final : public IStream {
  public:
    // reported is the size Stat gives; delivered caps how many bytes each Read call produces.
    LyingStream(ULONGLONG reported, ULONG delivered) : reported(reported), delivered(delivered) {}
    // Refuses every interface. Only Stat, Read and the reference count take part in the
    // BytesFromStream cases.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    // Deletes itself when the count reaches zero, so the single Release after each case frees the
    // object made by new.
    ULONG Release() override {
        ULONG left = --refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
        // A read asks for min(cb, delivered) bytes. For example, reported 10 and delivered 9 gives
        // 9 bytes when 10 are asked for, yet still returns S_OK, so the shortfall shows only
        // through *read.
        ULONG n = cb < delivered ? cb : delivered;
        memset(pv, 'x', n);
        *read = n;
        return S_OK;
    }
    // Writes fail, and Seek returns success without moving, so reads behave the same from any
    // position.
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override { return E_FAIL; }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override { return S_OK; }
    HRESULT Stat(STATSTG* stat, DWORD statFlag) override {
        *stat = {};
        // The struct is zeroed first so that only cbSize carries information. The large reported
        // values drive the out-of-memory cases.
        stat->cbSize.QuadPart = reported;
        return S_OK;
    }

  private:
    // Starts at 1, so the pointer returned by new already holds the caller's one reference.
    std::atomic<ULONG> refs{1};
    ULONGLONG reported;
    ULONG delivered;
};

}  // namespace

TEST(WinUtil, SystemLibrariesComeFromTheSystemFolderOnly) {
    // Libraries the platform provides itself.
    HMODULE shell32 = LoadSystemLibrary(L"shell32.dll");
    // ASSERT stops the test here, so GetProcAddress and FreeLibrary are never handed a null
    // module.
    ASSERT_NE(shell32, nullptr);
    EXPECT_NE(GetProcAddress(shell32, "SHGetKnownFolderPath"), nullptr);
    FreeLibrary(shell32);

    // A real system library is loaded by its path in the system folder.
    HMODULE libm = LoadSystemLibrary(L"libm.so.6");
    ASSERT_NE(libm, nullptr);
    EXPECT_NE(GetProcAddress(libm, "cos"), nullptr);
    WCHAR path[4096];
    // A return of 0 would mean no path was written into the 4096-character buffer.
    ASSERT_GT(GetModuleFileNameW(libm, path, 4096), 0u);
    std::wstring loaded = path;
    // rfind with start position 0 can only match at the beginning, so this is a starts-with check
    // for /usr/lib/.
    EXPECT_EQ(loaded.rfind(L"/usr/lib/", 0), 0u) << loaded.c_str();
    // The substring from the last slash is the file name with its slash, so the library must be
    // libm.so.6 itself and not a renamed copy.
    EXPECT_EQ(loaded.substr(loaded.rfind(L'/')), L"/libm.so.6");
    FreeLibrary(libm);

    // Windows-only libraries do not exist, so callers take their fallbacks.
    for (const wchar_t* name : {L"kernel32.dll", L"ntdll.dll", L"Normaliz.dll", L"mlang.dll", L""}) {
        EXPECT_EQ(LoadSystemLibrary(name), nullptr) << name;
    }
    // A null name is answered with null, not a crash.
    EXPECT_EQ(LoadSystemLibrary(nullptr), nullptr);
}

TEST(WinUtil, AnswersForWindowsFeaturesWithoutCounterpart) {
    EXPECT_FALSE(IsOlderThanWindows8());
    ScopedFree<wchar_t> exe(ProgramFilePath());
    ASSERT_NE(exe.Get(), nullptr);
    // The running test executable is used because it exists for sure; its version comes back as 0.
    EXPECT_EQ(GetFileVersionMajorMinor(exe), 0u);
}

// The ASSERT restricts the expectation to 64-bit builds; on a 32-bit build the test stops before
// it.
TEST(WinUtil, RunsUnderWow64NotForThisBuild) {
    // This machine runs a 64-bit build on a 64-bit kernel.
    ASSERT_EQ(sizeof(void*), 8u);
    EXPECT_FALSE(RunsUnderWow64());
}

TEST(WinUtil, ProgramFilePathIsTheRunningExecutable) {
    ScopedFree<wchar_t> exe(ProgramFilePath());
    ASSERT_NE(exe.Get(), nullptr);
    // canonical resolves the /proc/self/exe link to the real file, so ProgramFilePath must return
    // that resolved path and not the link.
    std::string expected = std::filesystem::canonical("/proc/self/exe").string();
    EXPECT_EQ(std::wstring(exe.Get()), W(expected));
}

TEST_F(RegistryWrappers, ReadRegStrGivesAnyValueAsTerminatedText) {
    WriteHive("HKCU",
              "[Software\\VelloranPDF.Zol]\n"
              "\"Text\"=sz:\"p11 \\u{4e2d}\"\n"
              "\"Empty\"=sz:\"\"\n"
              "\"Number\"=dword:00000041\n"
              "\"Three\"=hex:414243\n"
              "\"Five\"=hex:4142434445\n");
    // The machine hive holds a single value. The last case uses it to show that HKEY_CURRENT_USER
    // lookups never reach it.
    WriteHive("HKLM",
              "[SOFTWARE\\VelloranPDF.Zol]\n"
              "\"x86P11Path\"=sz:\"/usr/lib/softhsm/libsofthsm2.so\"\n");
    // An empty expected means ReadRegStr must return null. A present one, even L"", means a
    // non-null terminated string.
    struct Case {
        HKEY root;
        const wchar_t* key;
        const wchar_t* value;
        std::optional<std::wstring> expected;
    } cases[] = {
        {HKEY_CURRENT_USER, L"Software\\VelloranPDF.Zol", L"Text", L"p11 \u4e2d"},
        {HKEY_CURRENT_USER, L"Software\\VelloranPDF.Zol", L"Empty", L""},
        {HKEY_CURRENT_USER, L"software\\velloranpdf.zol", L"text", L"p11 \u4e2d"},
        // Other types come as their bytes; a size that is no whole number of
        // characters still ends with a terminator.
        {HKEY_CURRENT_USER, L"Software\\VelloranPDF.Zol", L"Number", L"A"},
        {HKEY_CURRENT_USER, L"Software\\VelloranPDF.Zol", L"Three", std::wstring(1, (wchar_t)0x434241)},
        {HKEY_CURRENT_USER, L"Software\\VelloranPDF.Zol", L"Five", std::wstring({(wchar_t)0x44434241, L'E'})},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\VelloranPDF.Zol", L"x86P11Path", L"/usr/lib/softhsm/libsofthsm2.so"},
        {HKEY_CURRENT_USER, L"Software\\VelloranPDF.Zol", L"Missing", std::nullopt},
        {HKEY_CURRENT_USER, L"Software\\Missing", L"Text", std::nullopt},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\VelloranPDF.Zol", L"Missing", std::nullopt},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Missing", L"x86P11Path", std::nullopt},
        // The user's value is not looked up in the machine hive.
        {HKEY_CURRENT_USER, L"SOFTWARE\\VelloranPDF.Zol", L"x86P11Path", std::nullopt},
    };
    // ScopedFree releases each result, so null and non-null returns are both handled without
    // leaks.
    for (const Case& c : cases) {
        ScopedFree<wchar_t> got(ReadRegStr(c.root, c.key, c.value));
        if (!c.expected) {
            EXPECT_EQ(got.Get(), nullptr) << c.key << " " << c.value;
        } else {
            // ASSERT keeps std::wstring from being built from a null pointer.
            ASSERT_NE(got.Get(), nullptr) << c.key << " " << c.value;
            EXPECT_EQ(std::wstring(got.Get()), *c.expected) << c.value;
        }
    }
}

// Unlike ReadRegStr, ReadRegDword takes no root; the Machine case shows it reads only the user's
// hive.
TEST_F(RegistryWrappers, ReadRegDwordKeepsTheVariableWhenItCannotRead) {
    // Text is an sz of one character, 'x' plus its terminator at 4 bytes each, so it is twice the
    // 4 bytes of a DWORD.
    WriteHive("HKCU",
              "[Software\\VelloranPDF.Zol]\n"
              "\"TimeStamp\"=dword:0000abcd\n"
              "\"Text\"=sz:\"x\"\n");
    WriteHive("HKLM", "[Software\\VelloranPDF.Zol]\n\"Machine\"=dword:00000007\n");
    struct Case {
        const wchar_t* key;
        const wchar_t* value;
        bool ok;
        DWORD expected;
    } cases[] = {
        {L"Software\\VelloranPDF.Zol", L"TimeStamp", true, 0xABCD},
        {L"Software\\VelloranPDF.Zol", L"Missing", false, 0x5A5A5A5A},
        {L"Software\\Missing", L"TimeStamp", false, 0x5A5A5A5A},
        {L"Software\\VelloranPDF.Zol", L"Text", false, 0x5A5A5A5A},     // 8 bytes do not fit
        {L"Software\\VelloranPDF.Zol", L"Machine", false, 0x5A5A5A5A},  // the user's hive only
    };
    for (const Case& c : cases) {
        // The sentinel is reset for each case, so any partial write on failure shows up as a
        // changed value.
        DWORD v = 0x5A5A5A5A;
        EXPECT_EQ(ReadRegDword(c.key, c.value, &v), c.ok) << c.value;
        EXPECT_EQ(v, c.expected) << c.value;
    }
}

TEST_F(RegistryWrappers, WritesCreateKeysAndNullWritesAnEmptyString) {
    const wchar_t* key = L"Software\\AppDataLow\\Software\\VelloranPDF.Zol";
    // The embedded quotes must come out in the hive as backslash-escaped quotes.
    EXPECT_TRUE(WriteRegStr(HKEY_CURRENT_USER, key, L"SignInfo", L"abc \"q\""));
    // A null value still writes an sz entry holding the empty string; it does not delete or skip
    // the value.
    EXPECT_TRUE(WriteRegStr(HKEY_CURRENT_USER, key, L"Cleared", nullptr));
    // The write creates the HKLM hive file in the same folder as HKCU.
    EXPECT_TRUE(WriteRegStr(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VelloranPDF.Zol", L"InstallDir", L"/opt/v"));
    // WriteRegDword has no root argument, and the checks below find its value in the HKCU hive.
    EXPECT_TRUE(WriteRegDword(key, L"TimeStamp", 0xABCD));

    // Checks look for substrings, so the order of values and keys within the hive is not fixed.
    std::string hkcu = Hive("HKCU");
    EXPECT_NE(hkcu.find("[Software\\AppDataLow\\Software\\VelloranPDF.Zol]\n"), std::string::npos) << hkcu;
    EXPECT_NE(hkcu.find("\"SignInfo\"=sz:\"abc \\\"q\\\"\"\n"), std::string::npos) << hkcu;
    EXPECT_NE(hkcu.find("\"Cleared\"=sz:\"\"\n"), std::string::npos) << hkcu;
    EXPECT_NE(hkcu.find("\"TimeStamp\"=dword:0000abcd\n"), std::string::npos) << hkcu;
    EXPECT_NE(Hive("HKLM").find("\"InstallDir\"=sz:\"/opt/v\"\n"), std::string::npos);

    // Reading back confirms that the null write left a present, empty value rather than a missing
    // one.
    ScopedFree<wchar_t> cleared(ReadRegStr(HKEY_CURRENT_USER, key, L"Cleared"));
    ASSERT_NE(cleared.Get(), nullptr);
    EXPECT_STREQ(cleared.Get(), L"");
    DWORD v = 0;
    EXPECT_TRUE(ReadRegDword(key, L"TimeStamp", &v));
    EXPECT_EQ(v, 0xABCDu);
}

TEST_F(RegistryWrappers, WritesFailWhenTheHiveCannotBeWritten) {
    // A hive folder below a plain file can never be made.
    std::ofstream(dir.path + "/file") << "x";
    // "file" is a regular file, so no folder can ever be made beneath it. This second ScopedEnv
    // overrides the fixture's setting for the rest of the test.
    ScopedEnv blocked("VPDF_REGISTRY", (dir.path + "/file/registry").c_str());
    EXPECT_FALSE(WriteRegStr(HKEY_CURRENT_USER, L"Software\\VelloranPDF.Zol", L"A", L"b"));
    EXPECT_FALSE(WriteRegDword(L"Software\\VelloranPDF.Zol", L"A", 1));
    // Reading from the same unusable location gives null rather than an error or stale data.
    ScopedFree<wchar_t> none(ReadRegStr(HKEY_CURRENT_USER, L"Software\\VelloranPDF.Zol", L"A"));
    EXPECT_EQ(none.Get(), nullptr);
}

TEST_F(RegistryWrappers, UserChoiceKeyStaysTheUsersAlone) {
    // The full key path is created by the write further down, which makes the hive exist.
    const wchar_t* choice = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.pdf\\UserChoice";
    // No key: nothing happens, and no hive is made.
    EXPECT_FALSE(ClearUserChoiceKeyDacl(HKEY_CURRENT_USER));
    // ClearUserChoiceKeyDacl must report failure without creating the hive file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/HKCU"));

    ASSERT_TRUE(WriteRegStr(HKEY_CURRENT_USER, choice, L"Progid", L"Other.Reader"));
    // Someone widened the hive's rights by hand (to reading: a hive others
    // may write is not read at all).
    ASSERT_EQ(chmod((dir.path + "/HKCU").c_str(), 0644), 0);
    // Succeeds on an existing key in a hive that the owner can read and write.
    EXPECT_TRUE(ClearUserChoiceKeyDacl(HKEY_CURRENT_USER));
    // The key can be replaced now, and the hive that holds the change is the
    // user's alone again: no one else got a right to the key.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, choice), ERROR_SUCCESS);
    // The mode checks run after RegDeleteKeyW, which rewrote the hive, so they test the file as
    // written by that change.
    struct stat st;
    ASSERT_EQ(stat((dir.path + "/HKCU").c_str(), &st), 0);
    // The hive is owner read and write only, whatever the 0644 set by hand before.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(dir.path.c_str(), &st), 0);
    // Only group and other bits are masked here, so the folder must grant nothing to anyone but
    // its owner.
    EXPECT_EQ(st.st_mode & 077, 0u);
    ScopedFree<wchar_t> gone(ReadRegStr(HKEY_CURRENT_USER, choice, L"Progid"));
    EXPECT_EQ(gone.Get(), nullptr);

    // A hive this user may not rewrite: the key cannot be opened so, and
    // nothing changes.
    ASSERT_TRUE(WriteRegStr(HKEY_CURRENT_USER, choice, L"Progid", L"Other.Reader"));
    // Root bypasses permission bits, so the read-only case means nothing there and is skipped.
    if (geteuid() != 0) {
        // 0500 removes the owner's write permission on the folder, so the hive cannot be
        // rewritten.
        ASSERT_EQ(chmod(dir.path.c_str(), 0500), 0);
        EXPECT_FALSE(ClearUserChoiceKeyDacl(HKEY_CURRENT_USER));
        // Write permission is restored before continuing, so later steps work on the folder again.
        ASSERT_EQ(chmod(dir.path.c_str(), 0700), 0);
    }
    // HKEY_LOCAL_MACHINE has no such key here.
    EXPECT_FALSE(ClearUserChoiceKeyDacl(HKEY_LOCAL_MACHINE));
}

// GetSpecialFolder follows XDG_CONFIG_HOME and XDG_DATA_HOME, both pointed at folders that do not
// exist yet.
TEST(WinUtil, SpecialFoldersAreMadeOnRequest) {
    TempDir dir;
    std::string config = dir.path + "/config";
    std::string data = dir.path + "/data";
    ScopedEnv c("XDG_CONFIG_HOME", config.c_str());
    ScopedEnv d("XDG_DATA_HOME", data.c_str());

    // With create set to false, a missing folder gives null, and the check below confirms nothing
    // was created.
    ScopedFree<wchar_t> missing(GetSpecialFolder(CSIDL_APPDATA, false));
    EXPECT_EQ(missing.Get(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(config));

    // With create set to true, the same call creates the folder and returns its path.
    ScopedFree<wchar_t> made(GetSpecialFolder(CSIDL_APPDATA, true));
    ASSERT_NE(made.Get(), nullptr);
    EXPECT_EQ(std::wstring(made.Get()), W(config));
    EXPECT_TRUE(std::filesystem::is_directory(config));

    // This call creates XDG_DATA_HOME without a flag, and the checks below show it is made as a
    // 0700 directory.
    ScopedFree<wchar_t> low(GetLocalAppDataLowPath());
    ASSERT_NE(low.Get(), nullptr);
    EXPECT_EQ(std::wstring(low.Get()), W(data));
    struct stat st;
    ASSERT_EQ(stat(data.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(WinUtil, LoadUiDefinitionResourceCopiesTheWholeResource) {
    // The resource table stays registered for the whole process. The flag makes a repeated run
    // skip the "none registered" check, which would fail the second time.
    static bool registered = false;
    if (!registered) {
        // Until the program carries the definition there is none.
        EXPECT_EQ(LoadUiDefinitionResource(), nullptr);
        // The definition contains an embedded zero, so a copy that stopped at the first zero would
        // lose the "[]\n" after it.
        alignas(4) static const BYTE definition[] = {'S', 't', 'y', 'l', 'e', 0, '[', ']', '\n'};
        // Registered with a length of sizeof(definition), which is 9 bytes.
        static const ResourceEntry entry = {nullptr, 10, nullptr, 3051, 0, definition, sizeof(definition)};
        RegisterResourceTable(&entry, 1);
        registered = true;
    }
    ScopedFree<char> text(LoadUiDefinitionResource());
    ASSERT_NE(text.Get(), nullptr);
    // 9 resource bytes plus one added terminator. The embedded zero is kept, proving the whole
    // resource was copied.
    const char expected[] = {'S', 't', 'y', 'l', 'e', 0, '[', ']', '\n', 0};
    EXPECT_EQ(memcmp(text.Get(), expected, sizeof(expected)), 0);
}

TEST(WinUtil, StreamsRoundTripBytesWithTwoZerosAppended) {
    // 300000 bytes is far larger than any of the small cases.
    std::string big(300000, 0);
    for (size_t i = 0; i < big.size(); i++) {
        // The pattern truncates to char, so the bytes vary and include zeros. For example, i = 256
        // gives 1792 + 1 = 1793, which becomes 0x01.
        big[i] = (char)(i * 7 + (i >> 8));
    }
    // The cases are: empty, a single byte, an embedded zero with a 0xff byte, and the large
    // buffer.
    for (const std::string& bytes : {std::string(), std::string("a"), std::string("a\0b\xff", 4), big}) {
        // The empty std::string still passes a non-null data pointer, unlike the null call at the
        // end.
        IStream* stream = StreamFromBytes(bytes.data(), bytes.size());
        ASSERT_NE(stream, nullptr);
        // Positioned at the start: a plain read gets the bytes.
        std::string head(bytes.size() < 4 ? bytes.size() : 4, 0);
        // Starting at 99 makes a Read that never sets the count fail the check.
        ULONG read = 99;
        EXPECT_EQ(stream->Read(head.data(), (ULONG)head.size(), &read), S_OK);
        EXPECT_EQ(read, head.size());
        EXPECT_EQ(head, bytes.substr(0, head.size()));

        char* data = nullptr;
        size_t len = 99;
        // The stream has already been read up to 4 bytes in, yet the result holds every byte. The
        // position left by Read does not shorten it.
        EXPECT_EQ(BytesFromStream(stream, &data, &len), S_OK);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(len, bytes.size());
        EXPECT_EQ(std::string(data, len), bytes);
        // Two zero bytes follow the data, so the buffer holds len + 2 bytes and can be used as
        // narrow or UTF-16 text.
        EXPECT_EQ(data[len], 0);
        EXPECT_EQ(data[len + 1], 0);
        free(data);
        // A return of 0 shows BytesFromStream left the reference count as it found it, and this
        // Release frees the stream.
        EXPECT_EQ(stream->Release(), 0u);
    }
    // A null pointer with zero length gets no stream at all, while empty non-null input gets an
    // empty stream.
    EXPECT_EQ(StreamFromBytes(nullptr, 0), nullptr);
}

TEST(WinUtil, BytesFromStreamFailures) {
    // Nonzero garbage in both outputs shows that every failure resets them to null and 0.
    char* data = (char*)1;
    size_t len = 1;
    EXPECT_EQ(BytesFromStream(nullptr, &data, &len), E_INVALIDARG);

    struct Case {
        ULONGLONG reported;
        ULONG delivered;
        HRESULT expected;
    } cases[] = {
        {10, 9, E_FAIL},  // a read that reports success but comes short
        {0x100000000ull, 0, E_OUTOFMEMORY},
        {0xFFFFFFFEull, 0, E_OUTOFMEMORY},
        {0xFFFFFFFFull, 0, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        IStream* stream = new LyingStream(c.reported, c.delivered);
        data = (char*)1;
        len = 1;
        EXPECT_EQ(BytesFromStream(stream, &data, &len), c.expected) << c.reported;
        // No buffer escapes on failure, so the caller has nothing to free.
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(len, 0u);
        // Brings the count from 1 to 0, deleting the LyingStream.
        stream->Release();
    }
}

TEST(WinUtil, MemoryStreamSeeksAndGrows) {
    IStream* stream = nullptr;
    // A null HGLOBAL makes the stream start empty on a block of its own.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ULONG n = 0;
    EXPECT_EQ(stream->Write("abc", 3, &n), S_OK);
    EXPECT_EQ(n, 3u);

    LARGE_INTEGER move = {};
    ULARGE_INTEGER pos = {};
    // Seeking 2 past the end of the 3-byte stream gives position 5, beyond the data.
    move.QuadPart = 2;
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 5u);
    // Writing at 5 grows the stream to 6 bytes, filling positions 3 and 4 with zeros.
    EXPECT_EQ(stream->Write("z", 1, &n), S_OK);  // the gap fills with zeros
    // From position 6, moving -7 would land at -1, so the seek is refused.
    move.QuadPart = -7;
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_CUR, &pos), STG_E_INVALIDFUNCTION);
    // 7 is not one of the STREAM_SEEK origins, so it is rejected the same way.
    EXPECT_EQ(stream->Seek(move, 7, &pos), STG_E_INVALIDFUNCTION);

    STATSTG stat = {};
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    // 6 = "abc" + two gap zeros + "z".
    EXPECT_EQ(stat.cbSize.QuadPart, 6u);
    EXPECT_EQ(stat.type, (DWORD)STGTY_STREAM);

    move.QuadPart = 1;
    // A null new-position pointer is accepted.
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    char buf[8] = {};
    // From position 1 only 5 bytes remain, so asking for 8 returns those 5 with S_OK.
    EXPECT_EQ(stream->Read(buf, sizeof(buf), &n), S_OK);  // short only at the end
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(std::string(buf, 5), std::string("bc\0\0z", 5));
    // At the end a read gives 0 bytes and still S_OK, not an error.
    EXPECT_EQ(stream->Read(buf, sizeof(buf), &n), S_OK);
    EXPECT_EQ(n, 0u);

    void* other = nullptr;
    // QueryInterface returns the same object and adds a reference. That is why two Releases
    // follow, the first leaving 1.
    EXPECT_EQ(stream->QueryInterface(IID_ISequentialStream, &other), S_OK);
    EXPECT_EQ(other, (void*)stream);
    EXPECT_EQ(stream->Release(), 1u);
    EXPECT_EQ(stream->Release(), 0u);

    // A block allocated with flags 0 is refused with E_INVALIDARG and a null stream. The caller
    // still owns the block and frees it.
    HGLOBAL block = GlobalAlloc(0, 4);
    EXPECT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), E_INVALIDARG);
    EXPECT_EQ(stream, nullptr);
    GlobalFree(block);
}

TEST(WinUtil, DetectCodePageOnIconvSamples) {
    // Each sample is converted to a code page with text::WideToCodePage. A failed conversion
    // records an expectation failure and gives an empty string, so the table can still be built.
    auto in = [](const wchar_t* s, unsigned cp) {
        ScopedFree<char> bytes(text::WideToCodePage(s, cp));
        EXPECT_NE(bytes.Get(), nullptr);
        return std::string(bytes ? bytes.Get() : "");
    };
    const wchar_t* simplified = L"中华人民共和国成立于一九四九年，这是一个测试文件。我们的阅读器支持签名。";
    const wchar_t* traditional = L"中華民國的首都是臺北，這是一個測試檔案。我們的閱讀器支援簽章與時間戳記。";
    const wchar_t* western = L"Voilà l'école, ça coûte très cher. Die Größe über alles. Año señor.";
    // The GBK bytes are kept in a variable because two cases reuse them: once wrapped in ASCII,
    // and once cut short.
    std::string gbk = in(simplified, 936);
    struct Case {
        const char* name;
        std::string bytes;
        UINT expected;
    } cases[] = {
        {"ascii", "plain text only, 100%", 0},
        {"empty", "", 0},
        {"utf8 chinese", in(simplified, 65001), 65001},
        {"utf8 western", in(western, 65001), 65001},
        {"gbk", gbk, 936},
        {"gbk with ascii", "Chapter 1: " + gbk + " (end)\r\n", 936},
        {"big5", in(traditional, 950), 950},
        {"big5 with ascii", "Chapter 1: " + in(traditional, 950) + " (end)\r\n", 950},
        {"cp1252", in(western, 1252), 0},
        {"gbk cut inside a character", gbk.substr(0, gbk.size() - 1), 0},
        {"lone high byte before a blank", "caf\xe9 au lait", 0},
    };
    // Cases expecting 0 include pure ASCII, empty input, Windows-1252 text, GBK ending on a lead
    // byte, and a lone 0xE9 followed by a space.
    for (const Case& c : cases) {
        EXPECT_EQ(DetectCodePage(c.bytes.size(), c.bytes.data()), c.expected) << c.name;
    }
    // Null data with a nonzero length gives 0 rather than reading anything.
    EXPECT_EQ(DetectCodePage(4, nullptr), 0u);
}

TEST(WinUtil, MultiLanguageInstanceDetectsCodePages) {
    IMultiLanguage2* ml = nullptr;
    // Creation succeeds only into a null pointer and leaves exactly one reference, which one of
    // the two Releases at the end balances.
    ASSERT_TRUE(CreateMultiLanguageInstance(&ml));
    ASSERT_NE(ml, nullptr);
    // An interface pointer that already holds an object is left alone.
    IMultiLanguage2* same = ml;
    EXPECT_FALSE(CreateMultiLanguageInstance(&same));
    EXPECT_EQ(same, ml);
    // A null out-pointer is refused.
    EXPECT_FALSE(CreateMultiLanguageInstance(nullptr));

    // The text mixes ASCII with two-byte sequences, which is enough for a single UTF-8 result.
    std::string utf8 = "na\xc3\xafve caf\xc3\xa9";
    INT size = (INT)utf8.size();
    DetectEncodingInfo info[2] = {};
    INT scores = 2;
    // There is room for two results, but only one comes back, with code page 65001.
    EXPECT_EQ(ml->DetectInputCodepage(MLDETECTCP_NONE, 0, utf8.data(), &size, info, &scores), S_OK);
    EXPECT_EQ(scores, 1);
    EXPECT_EQ(info[0].nCodePage, 65001u);

    // Nothing to tell: S_FALSE with no result, so DetectCodePage answers 0.
    size = 5;
    scores = 1;
    // For pure ASCII the call returns S_FALSE and sets the result count to 0.
    EXPECT_EQ(ml->DetectInputCodepage(MLDETECTCP_NONE, 0, "plain", &size, info, &scores), S_FALSE);
    EXPECT_EQ(scores, 0);
    // Asking for zero results is invalid input, not a "nothing found" answer.
    scores = 0;
    EXPECT_EQ(ml->DetectInputCodepage(MLDETECTCP_NONE, 0, "plain", &size, info, &scores), E_INVALIDARG);
    // A negative size is rejected the same way, even with room for one result.
    size = -1;
    scores = 1;
    EXPECT_EQ(ml->DetectInputCodepage(MLDETECTCP_NONE, 0, "plain", &size, info, &scores), E_INVALIDARG);

    void* unknown = nullptr;
    // IUnknown gives back the same pointer plus a reference, so two Releases balance creation and
    // this query.
    EXPECT_EQ(ml->QueryInterface(IID_IUnknown, &unknown), S_OK);
    EXPECT_EQ(unknown, static_cast<void*>(ml));
    ml->Release();
    ml->Release();
}

TEST(WinUtil, NormalizeToNfkcThroughIcu) {
    struct Case {
        std::wstring in;
        std::wstring out;
    } cases[] = {
        {L"", L""},
        {L"plain", L"plain"},
        {L"\uFB01le", L"file"},                         // ligature
        {L"\uFF21\uFF22\uFF23\uFF11\uFF12", L"ABC12"},  // full width
        {L"e\u0301", L"\u00E9"},                        // composed
        {L"\u2460\u00BD", L"11\u20442"},                // circled one, one half
        {L"\u3000x", L" x"},                            // ideographic space
        {L"\U0001D400\U0001D7CE", L"A0"},               // beyond the BMP
        {L"\u1100\u1161\u11A8", L"\uAC01"},             // Hangul jamo
        {L"\uFF76\uFF9E", L"\u30AC"},                   // half-width katakana with voiced mark
    };
    // The cases include a character beyond the BMP, given as a single wchar_t, and Hangul jamo
    // that compose into one syllable. The circled one and one half show compatibility
    // decomposition: ½ becomes 1, U+2044 fraction slash, 2.
    for (const Case& c : cases) {
        ScopedFree<wchar_t> got(NormalizeToNFKC(c.in.c_str()));
        ASSERT_NE(got.Get(), nullptr);
        EXPECT_EQ(std::wstring(got.Get()), c.out);
    }
    // Null input gives null, not an empty string.
    EXPECT_EQ(NormalizeToNFKC(nullptr), nullptr);
    // Lone surrogates and 0x110000, which lies above the Unicode range, are invalid as single
    // wchar_t values. Any such value makes the whole call return null.
    for (wchar_t bad : {(wchar_t)0xD800, (wchar_t)0xDFFF, (wchar_t)0x110000}) {
        std::wstring s = L"a";
        s += bad;
        EXPECT_EQ(NormalizeToNFKC(s.c_str()), nullptr) << (unsigned)bad;
    }
}

TEST(WinUtil, SplitCommandLineAppendsByTheWindowsRules) {
    struct Case {
        const wchar_t* line;
        int max;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L"a \"b c\" d", -1, {L"a", L"b c", L"d"}},
        {L"a\\\"b", -1, {L"a\"b"}},
        {L"\"\"", -1, {L""}},
        {L"one two three", 2, {L"one", L"two three"}},
        {L"  one   \"two\"  thr\\\"ee  ", 2, {L"one", L"\"two\"  thr\\\"ee  "}},
        {L"one two", 0, {}},
        {L"   ", -1, {}},
        {L"a\\\\\"b c\" d\\e", -1, {L"a\\b c", L"d\\e"}},
        {L"\"a\"\"b\"", -1, {L"ab"}},
        {L"x\u3000y\tz", -1, {L"x", L"y", L"z"}},
        {L"\"C:\\Program Files\\v.exe\" -page 3", -1, {L"C:\\Program Files\\v.exe", L"-page", L"3"}},
    };
    // Each case starts with one existing entry, which must survive: SplitCommandLine appends and
    // never clears.
    for (const Case& c : cases) {
        WStrArray args;
        args.Append(text::DupW(L"kept"));
        // With max 2 the second piece is the rest of the line as written, with its quotes,
        // backslashes and trailing blanks kept; only the blanks before it are skipped. Max 0
        // appends nothing.
        SplitCommandLine(c.line, args, c.max);
        // The expected size plus one, for the entry placed before the call.
        ASSERT_EQ(args.Len(), c.expected.size() + 1) << c.line;
        EXPECT_STREQ(args.At(0), L"kept");
        for (size_t i = 0; i < c.expected.size(); i++) {
            EXPECT_EQ(std::wstring(args.At(i + 1)), c.expected[i]) << c.line;
        }
    }
    WStrArray none;
    // A null line with the default maximum appends nothing.
    SplitCommandLine(nullptr, none);
    EXPECT_EQ(none.Len(), 0u);
}

TEST(WinUtil, QuotedArgumentsSplitBackUnchanged) {
    struct Case {
        const wchar_t* arg;
        const wchar_t* quoted;
    } cases[] = {
        {L"", L"\"\""},
        {L"plain", L"\"plain\""},
        {L"two words", L"\"two words\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\dir\\", L"\"C:\\dir\\\\\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"back\\slash", L"\"back\\slash\""},
        {L"\u00fcber\u3000\U0001F600", L"\"\u00fcber\u3000\U0001F600\""},
    };
    for (const Case& c : cases) {
        // Every result is wrapped in quotes, even an empty or plain argument. Backslashes are
        // doubled only before a quote or the closing quote, so "C:\dir\" ends in two backslashes
        // and "back\slash" keeps one.
        std::wstring quoted = QuoteCommandLineArg(c.arg);
        EXPECT_EQ(quoted, c.quoted) << c.arg;
        // "prog" and "next" surround the quoted argument, so splitting must end it exactly at its
        // closing quote.
        std::vector<std::wstring> back = SplitCommandLineW((L"prog " + quoted + L" next").c_str(), -1, true);
        ASSERT_EQ(back.size(), 3u) << quoted;
        // Splitting must give back the original argument byte for byte, which shows the quoting
        // and splitting rules match.
        EXPECT_EQ(back[1], c.arg) << quoted;
        EXPECT_EQ(back[2], L"next") << quoted;
    }
}
