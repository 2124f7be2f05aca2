// start-process: runs a command line the way the program starts external
// tools (split by the Windows rules, no shell) and reports its exit code.
// reg-set / reg-get: one registry value, written or read through the
// registry calls, so scripts can check the hive files across processes.

#include "commands.h"
#include "win/file.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/utf8.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Implements three vpdftool commands over Windows calls. start-process passes one argument as a
// whole command line to CreateProcessW and prints the child's exit code. reg-set turns typed text
// arguments into the raw bytes of a registry value and writes them with SHSetValueW, while reg-get
// reads a value's bytes with RegQueryValueExW and prints them by type. The helpers convert between
// the narrow arguments and UTF-16, map hive names to predefined keys, and parse numbers and hex
// bytes for reg-set.
std::wstring Wide(const char* s) {
    return OsPathToWide(s);
}

// Each wchar_t is encoded on its own as one code point, at most four bytes into buf.
std::string Narrow(const std::wstring& s) {
    std::string out;
    for (wchar_t c : s) {
        char buf[4];
        out.append(buf, utf8::Encode((uint32_t)c, buf));
    }
    return out;
}

HKEY HiveByName(const char* name) {
    struct {
        const char* shortName;
        const char* longName;
        HKEY key;
    } const hives[] = {
        {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    };
    for (const auto& h : hives) {
        if (strcmp(name, h.shortName) == 0 || strcmp(name, h.longName) == 0) {
            return h.key;
        }
    }
    // Names are matched case-sensitively, in short or long form; null, which no predefined hive
    // equals, means an unknown name.
    return nullptr;
}

bool ParseNumber(const char* s, unsigned long long max, unsigned long long* v) {
    // strtoull would accept a minus sign and wrap the result, so a leading '-' and an empty string
    // are refused first.
    if (!*s || *s == '-') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    *v = strtoull(s, &end, 0);
    // Base 0 takes decimal, 0x hex and leading-0 octal, so "0x10" and "16" both give 16 and "010"
    // gives 8; ERANGE, trailing text or a value above max fails.
    return errno == 0 && end && !*end && *v <= max;
}

bool ParseHex(const char* s, std::vector<BYTE>* out) {
    size_t n = strlen(s);
    if (n % 2) {
        return false;
    }
    for (size_t i = 0; i < n; i += 2) {
        char pair[3] = {s[i], s[i + 1], 0};
        char* end = nullptr;
        long b = strtol(pair, &end, 16);
        // strtol would also take a space or sign in front, as in "+f", so the first character must
        // itself be a hex digit, and *end catches a bad second one; "0aFF" gives 0x0a, 0xff.
        if (*end || !isxdigit((unsigned char)pair[0])) {
            return false;
        }
        out->push_back((BYTE)b);
    }
    return true;
}

int CmdStartProcess(int argc, char** argv) {
    if (argc != 1) {
        return Usage(*FindCommand("start-process"));
    }
    std::wstring line = Wide(argv[0]);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // With no application name the first token of the line names the program; CreateProcessW may
    // write into the command line, so it gets the string's writable buffer.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        return Fail("start-process: error %lu", (unsigned long)GetLastError());
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // The tool's own exit code is 0 whatever the child returned; the child's code is only printed.
    printf("exit: %lu\n", (unsigned long)code);
    return 0;
}

int CmdRegSet(int argc, char** argv) {
    if (argc < 4) {
        return Usage(*FindCommand("reg-set"));
    }
    HKEY hive = HiveByName(argv[0]);
    if (!hive) {
        return Fail("reg-set: unknown hive '%s'", argv[0]);
    }
    std::wstring key = Wide(argv[1]);
    std::wstring name = Wide(argv[2]);
    const char* type = argv[3];
    std::vector<BYTE> data;
    DWORD regType;
    unsigned long long number;
    auto appendText = [&data](const std::wstring& text) {
        const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
        // Copies the UTF-16 units and the terminating null, so "ab" adds 6 bytes.
        data.insert(data.end(), p, p + (text.size() + 1) * sizeof(WCHAR));
    };
    if (strcmp(type, "sz") == 0 || strcmp(type, "expand_sz") == 0) {
        if (argc != 5) {
            return Usage(*FindCommand("reg-set"));
        }
        regType = strcmp(type, "sz") == 0 ? REG_SZ : REG_EXPAND_SZ;
        appendText(Wide(argv[4]));
    } else if (strcmp(type, "multi_sz") == 0) {
        regType = REG_MULTI_SZ;
        for (int i = 4; i < argc; i++) {
            appendText(Wide(argv[i]));
        }
        // Each item already ends in a null; this empty text adds the second null that closes the
        // list, so items a and b give the units a, 0, b, 0, 0.
        appendText(L"");
    } else if (strcmp(type, "dword") == 0 || strcmp(type, "qword") == 0) {
        bool dword = type[0] == 'd';
        if (argc != 5 || !ParseNumber(argv[4], dword ? 0xFFFFFFFFull : ~0ull, &number)) {
            return Fail("reg-set: %s needs one number", type);
        }
        regType = dword ? REG_DWORD : REG_QWORD;
        uint32_t d = (uint32_t)number;
        // number was capped at 0xFFFFFFFF for dword, so the cast loses nothing; the value's bytes
        // are stored in memory order, 4 or 8 of them.
        const BYTE* p = dword ? reinterpret_cast<const BYTE*>(&d) : reinterpret_cast<const BYTE*>(&number);
        data.assign(p, p + (dword ? 4 : 8));
    } else if (strcmp(type, "binary") == 0) {
        if (argc != 5 || !ParseHex(argv[4], &data)) {
            return Fail("reg-set: binary needs hexadecimal bytes");
        }
        regType = REG_BINARY;
    } else {
        return Fail("reg-set: unknown type '%s'", type);
    }
    // Every branch that reaches this call has set regType and data.
    LSTATUS err = SHSetValueW(hive, key.c_str(), name.c_str(), regType, data.data(), (DWORD)data.size());
    if (err != ERROR_SUCCESS) {
        return Fail("reg-set: %s\\%s: error %ld", argv[0], argv[1], (long)err);
    }
    return 0;
}

int CmdRegGet(int argc, char** argv) {
    if (argc != 3) {
        return Usage(*FindCommand("reg-get"));
    }
    HKEY hive = HiveByName(argv[0]);
    if (!hive) {
        return Fail("reg-get: unknown hive '%s'", argv[0]);
    }
    std::wstring key = Wide(argv[1]);
    std::wstring name = Wide(argv[2]);
    HKEY k;
    LSTATUS err = RegOpenKeyExW(hive, key.c_str(), 0, KEY_READ, &k);
    DWORD type = 0;
    DWORD size = 0;
    std::vector<BYTE> data;
    if (err == ERROR_SUCCESS) {
        // The first query only learns the size; the buffer is then sized for the second query,
        // which fails if the value grew between the two.
        err = RegQueryValueExW(k, name.c_str(), nullptr, &type, nullptr, &size);
        data.resize(size);
        if (err == ERROR_SUCCESS) {
            err = RegQueryValueExW(k, name.c_str(), nullptr, &type, data.data(), &size);
        }
        RegCloseKey(k);
    }
    if (err != ERROR_SUCCESS) {
        return Fail("reg-get: %s\\%s: error %ld", argv[0], argv[1], (long)err);
    }
    data.resize(size);
    std::vector<std::wstring> texts;
    std::wstring cur;
    // Every type is scanned as UTF-16 units: a text ends at a null unit, runs of nulls add no
    // empty texts, and an odd last byte is not read.
    for (size_t i = 0; i + sizeof(WCHAR) <= data.size(); i += sizeof(WCHAR)) {
        WCHAR c;
        memcpy(&c, data.data() + i, sizeof(WCHAR));
        if (c) {
            cur.push_back(c);
        } else if (!cur.empty()) {
            texts.push_back(cur);
            cur.clear();
        }
    }
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            printf("type: %s\nvalue: %s\n", type == REG_SZ ? "sz" : "expand_sz",
                   texts.empty() ? "" : Narrow(texts[0]).c_str());
            break;
        case REG_MULTI_SZ:
            printf("type: multi_sz\n");
            for (const std::wstring& t : texts) {
                printf("value: %s\n", Narrow(t).c_str());
            }
            break;
        case REG_DWORD:
        case REG_QWORD: {
            unsigned long long v = 0;
            // v starts at zero, so a 4-byte DWORD fills only its low bytes on this little-endian
            // platform; bytes 2a 00 00 00 print 42.
            memcpy(&v, data.data(), data.size() < 8 ? data.size() : 8);
            printf("type: %s\nvalue: %llu\n", type == REG_DWORD ? "dword" : "qword", v);
            break;
        }
        default:
            // Other types, binary included, are shown as hex of their raw bytes, with the numeric
            // type when it has no name here.
            if (type == REG_BINARY) {
                printf("type: binary\nvalue: ");
            } else {
                printf("type: %lu\nvalue: ", (unsigned long)type);
            }
            for (BYTE b : data) {
                printf("%02x", b);
            }
            printf("\n");
    }
    return 0;
}

}  // namespace

VPDF_COMMAND(start_process,
             "start-process",
             "start-process 'COMMAND LINE'",
             "run a command line as the program runs external tools (Windows splitting, no shell), wait, print its "
             "exit code",
             CmdStartProcess);
VPDF_COMMAND(reg_set,
             "reg-set",
             "reg-set HKCU|HKLM|HKCR KEY NAME sz|expand_sz|dword|qword|binary|multi_sz [DATA...]",
             "set a registry value (NAME '' is the key's default; binary DATA in hex; multi_sz one item per DATA)",
             CmdRegSet);
VPDF_COMMAND(reg_get,
             "reg-get",
             "reg-get HKCU|HKLM|HKCR KEY NAME",
             "print a registry value's type and value (multi_sz: one value line per item)",
             CmdRegGet);
