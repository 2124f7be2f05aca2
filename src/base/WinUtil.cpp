// System libraries, OS checks, registry values, folders, resources, memory
// streams, code pages, normalisation and command-line splitting.

#include "base/WinUtil.h"

#include "base/FileUtil.h"
#include "base/Log.h"
#include "base/Owners.h"
#include "base/StrArray.h"
#include "base/TextOps.h"

#include "win/process.h"
#include "win/resource.h"
#include "win/shell.h"
#include "win/utf16.h"

#include <unicode/unorm2.h>
#include <unicode/uversion.h>

#include "win/dynlibs.h"
#include "win/file.h"

#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

// ICU is loaded when text is first normalised.
namespace icu_dyn {
DYNLIB_FUNCTION(kIcuUc,
                const UNormalizer2*,
                (*e = U_MISSING_RESOURCE_ERROR, nullptr),
                unorm2_getNFKCInstance,
                (UErrorCode * e),
                (e))
DYNLIB_FUNCTION(kIcuUc,
                int32_t,
                (*e = U_MISSING_RESOURCE_ERROR, 0),
                unorm2_normalize,
                (const UNormalizer2* n, const UChar* src, int32_t len, UChar* dest, int32_t cap, UErrorCode* e),
                (n, src, len, dest, cap, e))
}  // namespace icu_dyn

namespace {

// Where the system keeps its shared libraries: what the system folder is to
// a Windows program.
const wchar_t* SystemLibraryFolder() {
#if defined(__x86_64__)
    return L"/usr/lib/x86_64-linux-gnu";
#elif defined(__aarch64__)
    return L"/usr/lib/aarch64-linux-gnu";
#elif defined(__i386__)
    return L"/usr/lib/i386-linux-gnu";
#else
    return L"/usr/lib";
#endif
}

// The Windows version whose behaviour the program follows (see WinUtil.h).
constexpr DWORD kSystemMajorVersion = 10;
constexpr DWORD kSystemMinorVersion = 0;

// The RCDATA resource that holds the ebook window's UI definition.
constexpr WORD kUiDefinitionResourceId = 3051;

// One attempt of ReadRegStr with the given access; *status gets the result
// of the open or the read.
wchar_t* ReadRegStrWithAccess(HKEY root, const wchar_t* subKey, const wchar_t* valueName, REGSAM access, LONG* status) {
    HKEY key = nullptr;
    *status = RegOpenKeyExW(root, subKey, 0, access, &key);
    if (*status != ERROR_SUCCESS) {
        return nullptr;
    }
    DWORD size = 0;
    wchar_t* text = nullptr;
    *status = RegQueryValueExW(key, valueName, nullptr, nullptr, nullptr, &size);
    if (*status == ERROR_SUCCESS) {
        // Rounded up to whole characters, plus one: whatever the value's
        // size, the last character stays zero and terminates the text.
        size_t chars = (size + sizeof(WCHAR) - 1) / sizeof(WCHAR) + 1;
        text = (wchar_t*)calloc(chars, sizeof(WCHAR));
        if (!text) {
            *status = ERROR_NOT_ENOUGH_MEMORY;
        } else {
            DWORD cb = size;
            *status = RegQueryValueExW(key, valueName, nullptr, nullptr, (BYTE*)text, &cb);
            if (*status != ERROR_SUCCESS) {
                free(text);
                text = nullptr;
            }
        }
    }
    RegCloseKey(key);
    return text;
}

bool InRange(uint8_t b, uint8_t lo, uint8_t hi) {
    return b >= lo && b <= hi;
}

bool IsAsciiLetter(uint8_t b) {
    return InRange(b | 0x20, 'a', 'z');
}

// Chinese double-byte text: every byte from 0x80 up starts a pair. GBK pairs
// are 81-FE followed by 40-7E or 80-FE; Big5 pairs A1-F9 followed by 40-7E
// or A1-FE. Most pairs fit both, so the choice between them rests on where
// common characters lie: Big5 has its most frequent characters at leads
// A4-AF (symbols and unused rows in GB2312) and almost half of all its
// characters end in 40-7E (rare in GB2312 text); GB2312 puts punctuation at
// A1-A3 and frequent characters at C7-F7 with ends from A1 (where Big5 has
// reserved rows and its rare characters). Western text in a single-byte code
// page can look like pairs too: an accented letter followed by a plain one.
// Such pairs sit inside words -- followed by another letter -- and when they
// make up a quarter of the pairs the text is taken for no Chinese at all.
UINT GuessChineseCodePage(const uint8_t* p, size_t n) {
    bool gbk = true;
    bool big5 = true;
    size_t pairs = 0;
    size_t inWords = 0;
    size_t big5Signs = 0;
    size_t gbSigns = 0;
    for (size_t i = 0; i < n;) {
        uint8_t lead = p[i];
        if (lead < 0x80) {
            i++;
            continue;
        }
        if (i + 1 >= n) {
            return 0;
        }
        uint8_t trail = p[i + 1];
        gbk = gbk && InRange(lead, 0x81, 0xFE) && (InRange(trail, 0x40, 0x7E) || InRange(trail, 0x80, 0xFE));
        big5 = big5 && InRange(lead, 0xA1, 0xF9) && (InRange(trail, 0x40, 0x7E) || InRange(trail, 0xA1, 0xFE));
        if (!gbk && !big5) {
            return 0;
        }
        pairs++;
        if (trail < 0x80) {
            if (IsAsciiLetter(trail) && i + 2 < n && IsAsciiLetter(p[i + 2])) {
                inWords++;
            } else {
                big5Signs++;
            }
        } else if (trail >= 0xA1) {
            if (InRange(lead, 0xA4, 0xAF)) {
                big5Signs++;
            } else if (InRange(lead, 0xA1, 0xA3) || InRange(lead, 0xC7, 0xF7)) {
                gbSigns++;
            }
        }
        i += 2;
    }
    if (pairs == 0 || inWords * 4 >= pairs) {
        return 0;
    }
    if (gbk && big5) {
        return big5Signs > gbSigns ? 950 : 936;
    }
    return gbk ? 936 : 950;
}

}  // namespace

HMODULE LoadSystemLibrary(const wchar_t* dllName) {
    if (!dllName || !*dllName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ScopedFree<wchar_t> path(PathJoin(SystemLibraryFolder(), dllName));
    if (!path) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return LoadLibraryW(path);
}

bool IsOlderThanWindows8() {
    return kSystemMajorVersion < 6 || (kSystemMajorVersion == 6 && kSystemMinorVersion < 2);
}

bool RunsUnderWow64() {
    if (sizeof(void*) != 4) {
        return false;
    }
    struct utsname u;
    if (uname(&u) != 0) {
        return false;
    }
    // The kernels of 64-bit machines name themselves so: "x86_64",
    // "aarch64", "ppc64le", "riscv64", "s390x", "loongarch64", ...
    std::string machine = u.machine;
    return machine.find("64") != std::string::npos || machine == "s390x";
}

void EnableDataExecutionPrevention() {}

void AttachConsoleIO() {
    // Called at start-up, before anything is read or written; the flush
    // keeps whatever a caller may have written already.
    fflush(stdout);
    fflush(stderr);
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    setvbuf(stdin, nullptr, _IONBF, 0);
}

wchar_t* ProgramFilePath() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), (DWORD)buf.size());
        if (n == 0) {
            return nullptr;
        }
        if (n < buf.size()) {
            break;
        }
        // Cut to fit: ask again with more room rather than use a cut path.
        if (buf.size() >= 0x10000) {
            return nullptr;
        }
        buf.resize(buf.size() * 2);
    }
    return PathNormalize(buf.data());
}

wchar_t* ReadRegStr(HKEY root, const wchar_t* subKey, const wchar_t* valueName) {
    LONG status = ERROR_SUCCESS;
    wchar_t* text = ReadRegStrWithAccess(root, subKey, valueName, KEY_READ, &status);
    if (!text && root == HKEY_LOCAL_MACHINE && status == ERROR_FILE_NOT_FOUND) {
        text = ReadRegStrWithAccess(root, subKey, valueName, KEY_READ | KEY_WOW64_64KEY, &status);
    }
    return text;
}

bool ReadRegDword(const wchar_t* subKey, const wchar_t* valueName, DWORD* value) {
    if (!value) {
        return false;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD cb = sizeof(DWORD);
    LONG status = RegQueryValueExW(key, valueName, nullptr, nullptr, (BYTE*)value, &cb);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool WriteRegStr(HKEY root, const wchar_t* subKey, const wchar_t* valueName, const wchar_t* text) {
    if (!text) {
        text = L"";
    }
    size_t len = wcslen(text);
    if (len >= 0xFFFFFFFFu / sizeof(WCHAR)) {
        return false;
    }
    DWORD cb = (DWORD)((len + 1) * sizeof(WCHAR));
    return SHSetValueW(root, subKey, valueName, REG_SZ, text, cb) == ERROR_SUCCESS;
}

bool WriteRegDword(const wchar_t* subKey, const wchar_t* valueName, DWORD value) {
    return SHSetValueW(HKEY_CURRENT_USER, subKey, valueName, REG_DWORD, &value, sizeof(value)) == ERROR_SUCCESS;
}

bool ClearUserChoiceKeyDacl(HKEY root) {
    // Only the right to change the key's access rights is asked for: the
    // registry grants it when this user may rewrite the hive, which is what
    // the association needs to replace the user's choice. No rights are
    // handed out: the hive stays the user's own file.
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.pdf\\UserChoice", 0,
                      WRITE_DAC, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

wchar_t* GetSpecialFolder(int csidl, bool create) {
    WCHAR path[MAX_PATH] = {};
    HRESULT hr = SHGetFolderPathW(nullptr, csidl | (create ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT, path);
    if (FAILED(hr)) {
        return nullptr;
    }
    return text::DupW(path);
}

wchar_t* GetLocalAppDataLowPath() {
    typedef HRESULT (*SHGetKnownFolderPathFn)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
    HMODULE shell32 = LoadSystemLibrary(L"shell32.dll");
    SHGetKnownFolderPathFn getKnownFolderPath =
        shell32 ? reinterpret_cast<SHGetKnownFolderPathFn>(GetProcAddress(shell32, "SHGetKnownFolderPath")) : nullptr;
    wchar_t* result = nullptr;
    if (getKnownFolderPath) {
        LogFW(L"GetKnownFolderPath(FOLDERID_LocalAppDataLow)");
        PWSTR path = nullptr;
        HRESULT hr = getKnownFolderPath(FOLDERID_LocalAppDataLow, KF_FLAG_CREATE, nullptr, &path);
        if (SUCCEEDED(hr) && path) {
            LogFW(L"FOLDERID_LocalAppDataLow:[%ws]", path);
            result = text::DupW(path);
        }
        CoTaskMemFree(path);
    } else {
        LogFW(L"SHGetSpecialFolderPathW(CSIDL_APPDATA)");
        WCHAR path[MAX_PATH] = {};
        if (SHGetSpecialFolderPathW(nullptr, path, CSIDL_APPDATA, TRUE) == TRUE) {
            LogFW(L"CSIDL_LOCAL_APPDATA:[%ws]", path);
            result = text::DupW(path);
        }
    }
    if (shell32) {
        FreeLibrary(shell32);
    }
    return result;
}

namespace {

// Reads exactly n bytes at off; false past the end or on an error.
bool ReadAt(FILE* f, uint64_t off, void* buf, size_t n) {
    if (off > (uint64_t)INT64_MAX || fseeko(f, (off_t)off, SEEK_SET) != 0) {
        return false;
    }
    return fread(buf, 1, n, f) == n;
}

uint16_t Le16(const uint8_t* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t Le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The version resource's fixed part of a PE image: dwFileVersionMS, or 0.
DWORD PeFileVersionMS(FILE* f) {
    uint8_t dos[64];
    if (!ReadAt(f, 0, dos, sizeof(dos)) || dos[0] != 'M' || dos[1] != 'Z') {
        return 0;
    }
    uint64_t pe = Le32(dos + 0x3C);
    uint8_t coff[24];
    if (!ReadAt(f, pe, coff, sizeof(coff)) || memcmp(coff, "PE\0\0", 4) != 0) {
        return 0;
    }
    uint16_t sectionCount = Le16(coff + 6);
    uint16_t optionalSize = Le16(coff + 20);
    std::vector<uint8_t> opt(optionalSize);
    if (optionalSize < 2 || !ReadAt(f, pe + 24, opt.data(), opt.size())) {
        return 0;
    }
    // The resource table is data directory 2, after the count of them.
    uint16_t magic = Le16(opt.data());
    size_t countAt = magic == 0x20B ? 108 : magic == 0x10B ? 92 : 0;
    if (countAt == 0 || opt.size() < countAt + 4 + 3 * 8 || Le32(opt.data() + countAt) < 3) {
        return 0;
    }
    uint32_t resourceRva = Le32(opt.data() + countAt + 4 + 2 * 8);
    if (resourceRva == 0) {
        return 0;
    }
    // Sections: where the resource table's RVA lies in the file.
    std::vector<uint8_t> sections((size_t)sectionCount * 40);
    if (!ReadAt(f, pe + 24 + optionalSize, sections.data(), sections.size())) {
        return 0;
    }
    auto fileOffset = [&](uint32_t rva, uint32_t len, uint64_t* out) {
        for (size_t i = 0; i < sectionCount; i++) {
            const uint8_t* s = sections.data() + i * 40;
            uint32_t va = Le32(s + 12), rawSize = Le32(s + 16), raw = Le32(s + 20);
            uint32_t size = std::max(Le32(s + 8), rawSize);
            if (rva >= va && (uint64_t)rva - va + len <= size && (uint64_t)rva - va + len <= rawSize) {
                *out = (uint64_t)raw + (rva - va);
                return true;
            }
        }
        return false;
    };
    uint64_t root;
    if (!fileOffset(resourceRva, 16, &root)) {
        return 0;
    }
    // Three levels: type RT_VERSION (16), then the first name, then the
    // first language; offsets count from the table's start.
    uint64_t dir = root;
    uint32_t entryData = 0;
    for (int level = 0; level < 3; level++) {
        uint8_t head[16];
        if (!ReadAt(f, dir, head, sizeof(head))) {
            return 0;
        }
        uint32_t entries = (uint32_t)Le16(head + 12) + Le16(head + 14);
        bool found = false;
        for (uint32_t i = 0; i < entries && i < 4096 && !found; i++) {
            uint8_t e[8];
            if (!ReadAt(f, dir + 16 + (uint64_t)i * 8, e, sizeof(e))) {
                return 0;
            }
            uint32_t name = Le32(e), target = Le32(e + 4);
            if (level == 0 && name != 16) {
                continue;
            }
            bool isDir = (target & 0x80000000u) != 0;
            if (isDir != (level < 2)) {
                return 0;
            }
            found = true;
            if (level < 2) {
                dir = root + (target & 0x7FFFFFFFu);
            } else {
                entryData = target;
            }
        }
        if (!found) {
            return 0;
        }
    }
    uint8_t dataEntry[8];
    if (!ReadAt(f, root + entryData, dataEntry, sizeof(dataEntry))) {
        return 0;
    }
    uint32_t dataRva = Le32(dataEntry), dataSize = Le32(dataEntry + 4);
    // VS_VERSIONINFO: length, value length, type, "VS_VERSION_INFO" and its
    // terminator in UTF-16, padding to 32 bits, then VS_FIXEDFILEINFO.
    const size_t kFixedAt = 40, kFixedSize = 52;
    uint64_t data;
    if (dataSize < kFixedAt + kFixedSize || !fileOffset(dataRva, kFixedAt + kFixedSize, &data)) {
        return 0;
    }
    uint8_t info[kFixedAt + kFixedSize];
    if (!ReadAt(f, data, info, sizeof(info)) || Le16(info + 2) < kFixedSize) {
        return 0;
    }
    const char key[] = "VS_VERSION_INFO";
    for (size_t i = 0; i < sizeof(key); i++) {
        if (Le16(info + 6 + 2 * i) != (uint8_t)key[i]) {
            return 0;
        }
    }
    if (Le32(info + kFixedAt) != 0xFEEF04BDu) {
        return 0;
    }
    return Le32(info + kFixedAt + 8);
}

}  // namespace

DWORD GetFileVersionMajorMinor(const wchar_t* path) {
    if (!path) {
        return 0;
    }
    FILE* f = fopen(WideToOsPath(path).c_str(), "rbe");
    if (!f) {
        return 0;
    }
    DWORD version = PeFileVersionMS(f);
    fclose(f);
    return version;
}

char* LoadUiDefinitionResource() {
    HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(kUiDefinitionResourceId), RT_RCDATA);
    if (!res) {
        return nullptr;
    }
    DWORD size = SizeofResource(nullptr, res);
    const void* bytes = LockResource(LoadResource(nullptr, res));
    if (!bytes && size) {
        return nullptr;
    }
    char* copy = (char*)malloc((size_t)size + 1);
    if (!copy) {
        return nullptr;
    }
    if (size) {
        memcpy(copy, bytes, size);
    }
    copy[size] = 0;
    return copy;
}

IStream* StreamFromBytes(const void* data, size_t len) {
    if (!data) {
        return nullptr;
    }
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) {
        return nullptr;
    }
    const BYTE* p = (const BYTE*)data;
    size_t left = len;
    while (left > 0) {
        ULONG chunk = left > 0x40000000u ? 0x40000000u : (ULONG)left;
        ULONG written = 0;
        if (FAILED(stream->Write(p, chunk, &written)) || written != chunk) {
            stream->Release();
            return nullptr;
        }
        p += chunk;
        left -= chunk;
    }
    LARGE_INTEGER start = {};
    if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) {
        stream->Release();
        return nullptr;
    }
    return stream;
}

HRESULT BytesFromStream(IStream* stream, char** data, size_t* len) {
    if (!stream || !data || !len) {
        return E_INVALIDARG;
    }
    *data = nullptr;
    *len = 0;
    STATSTG stat = {};
    HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) {
        return hr;
    }
    if (stat.cbSize.HighPart != 0 || stat.cbSize.LowPart > 0xFFFFFFFDu) {
        return E_OUTOFMEMORY;
    }
    ULONG size = stat.cbSize.LowPart;
    char* buf = (char*)malloc((size_t)size + 2);
    if (!buf) {
        return E_OUTOFMEMORY;
    }
    LARGE_INTEGER start = {};
    hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    if (SUCCEEDED(hr)) {
        hr = stream->Read(buf, size, &read);
    }
    if (SUCCEEDED(hr) && read != size) {
        hr = E_FAIL;
    }
    if (FAILED(hr)) {
        free(buf);
        return hr;
    }
    buf[size] = 0;
    buf[size + 1] = 0;
    *data = buf;
    *len = size;
    return S_OK;
}

const CLSID CLSID_CMultiLanguage = {0x275C23E2, 0x3747, 0x11D0, {0x9F, 0xEA, 0x00, 0xAA, 0x00, 0x3F, 0x86, 0x46}};
const IID IID_IMultiLanguage2 = {0xDCCFC164, 0x2B38, 0x11D2, {0xB7, 0xEC, 0x00, 0xC0, 0x4F, 0x8F, 0x5D, 0x9A}};

namespace {

// The program's guess at the code page of a text: 0 when it has none.
UINT GuessCodePage(const char* data, size_t len) {
    const uint8_t* p = (const uint8_t*)data;
    bool ascii = true;
    for (size_t i = 0; i < len && ascii; i++) {
        ascii = p[i] < 0x80;
    }
    if (ascii) {
        return 0;
    }
    const char* cursor = data;
    if (text::IsValidUtf8(&cursor, data + len)) {
        return 65001;
    }
    return GuessChineseCodePage(p, len);
}

class MultiLanguage : public IMultiLanguage2 {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IMultiLanguage2) {
            *ppv = static_cast<IMultiLanguage2*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        ULONG n = --refs;
        if (n == 0) {
            delete this;
        }
        return n;
    }
    HRESULT DetectInputCodepage(DWORD, DWORD, const char* src, INT* srcSize, DetectEncodingInfo* encodings, INT* scores)
        override {
        if (!src || !srcSize || *srcSize < 0 || !encodings || !scores || *scores < 1) {
            return E_INVALIDARG;
        }
        UINT cp = GuessCodePage(src, (size_t)*srcSize);
        if (cp == 0) {
            *scores = 0;
            return S_FALSE;
        }
        encodings[0].nLangID = 0;
        encodings[0].nCodePage = cp;
        encodings[0].nDocPercent = 100;
        encodings[0].nConfidence = 100;
        *scores = 1;
        return S_OK;
    }

  private:
    virtual ~MultiLanguage() = default;
    std::atomic<ULONG> refs{1};
};

HRESULT CreateMultiLanguageObject(REFIID riid, void** ppv) {
    MultiLanguage* ml = new (std::nothrow) MultiLanguage();
    if (!ml) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = ml->QueryInterface(riid, ppv);
    ml->Release();
    return hr;
}

}  // namespace

bool CreateMultiLanguageInstance(IMultiLanguage2** ml) {
    if (!ml || *ml) {
        return false;
    }
    static const bool registered = (RegisterComClass(CLSID_CMultiLanguage, CreateMultiLanguageObject), true);
    (void)registered;
    void* p = nullptr;
    if (FAILED(CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_ALL, IID_IMultiLanguage2, &p)) || !p) {
        return false;
    }
    *ml = static_cast<IMultiLanguage2*>(p);
    return true;
}

UINT DetectCodePage(size_t len, const char* data) {
    if (!data) {
        return 0;
    }
    IMultiLanguage2* ml = nullptr;
    if (!CreateMultiLanguageInstance(&ml)) {
        return 0;
    }
    INT size = (INT)std::min(len, (size_t)0x7FFFFFFF);
    DetectEncodingInfo info = {};
    INT scores = 1;
    HRESULT hr = ml->DetectInputCodepage(MLDETECTCP_NONE, 0, data, &size, &info, &scores);
    ml->Release();
    return hr == S_OK && scores == 1 ? info.nCodePage : 0;
}

wchar_t* NormalizeToNFKC(const wchar_t* text) {
    if (!text) {
        return nullptr;
    }
    size_t len = wcslen(text);
    for (size_t i = 0; i < len; i++) {
        uint32_t c = (uint32_t)text[i];
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return nullptr;
        }
    }
    std::u16string units = utf16::FromWide(text, (ptrdiff_t)len);
    if (units.size() > INT32_MAX) {
        return nullptr;
    }
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfkc = icu_dyn::unorm2_getNFKCInstance(&err);
    if (U_FAILURE(err)) {
        return nullptr;
    }
    int32_t needed = icu_dyn::unorm2_normalize(nfkc, units.data(), (int32_t)units.size(), nullptr, 0, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) {
        return nullptr;
    }
    std::u16string out((size_t)needed, u'\0');
    err = U_ZERO_ERROR;
    int32_t got = icu_dyn::unorm2_normalize(nfkc, units.data(), (int32_t)units.size(), out.data(), needed, &err);
    if (U_FAILURE(err) || got != needed) {
        return nullptr;
    }
    std::wstring wide = utf16::ToWide(out.data(), out.size());
    return text::DupNW(wide.data(), wide.size());
}

void SplitCommandLine(const wchar_t* cmdLine, WStrArray& args, int maxCount) {
    for (const std::wstring& arg : SplitCommandLineW(cmdLine, maxCount)) {
        args.Append(text::DupW(arg.c_str()));
    }
}

std::wstring QuoteCommandLineArg(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}
