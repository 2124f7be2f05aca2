// certs: the certificate stores, key providers and the signing-certificate
// search, for fixtures, scripts and diagnosis. The subcommands, their
// arguments and their options are the table of Subcommands() below, which
// both the parser and "vpdftool help certs" read.
//
// Failures print the result code ("vpdftool: ... 0x8010006b").

#include "commands.h"
#include "chooser.h"

#include "base/Log.h"
#include "crypt/wincrypt.h"
#include "signlib/CertificateList.h"
#include "signlib/CertificateUtility.h"
#include "signlib/DataSigning.h"
#include "signlib/SMFileCertOperations.h"
#include "win/kernel.h"
#include "win/registry.h"
#include "win/utf8.h"
#include "win/winerror.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// The provider used when --provider is absent: Import names it in the store entry it links, and
// SignHash opens the container in it.
constexpr const wchar_t* kDefaultSoftProvider = L"VelloranPDF Software Key Provider";

using Bytes = std::vector<unsigned char>;

// The parsed command line. positional holds every non-option argument with the subcommand name
// first, so a subcommand's first argument is positional[1]. options maps names to values; flags
// hold "1", and an option given twice keeps its last value.
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    bool Has(const char* name) const { return options.count(name) > 0; }
    std::string Get(const char* name, const std::string& def = "") const {
        auto it = options.find(name);
        return it == options.end() ? def : it->second;
    }
};

// One subcommand: its arguments, what it does, and the options its parser
// takes. The parser refuses any other option and "help certs" prints this
// table, so what the help names is what the command takes.
struct Subcommand {
    // Matched exactly against the first non-option argument.
    const char* name;
    const char* usage;                // after "certs "
    const char* help;                 // indented lines
    std::vector<const char*> values;  // options followed by a value
    std::vector<const char*> flags;   // options on their own
    // Receives the parsed arguments; what it returns is what CmdCerts returns.
    int (*run)(const Args& a);
};

// Declared ahead because ParseArgs uses the table, which is defined further down.
const std::vector<Subcommand>& Subcommands();

// An exact, case-sensitive match against a list of option names.
bool Named(const std::vector<const char*>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// Options are "--name value", except the flags; the first other argument
// names the subcommand. False, with the reason on stderr, for an option the
// subcommand does not take or a value that is missing.
bool ParseArgs(int argc, char** argv, const Subcommand** sub, Args* out) {
    *sub = nullptr;
    // Example: find SUBJ --pick 1 gives positional {"find", "SUBJ"} and options {pick: "1"}.
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        // Anything that does not start with "--" is positional, even after the subcommand; only
        // the first one is looked up in the table.
        if (a.rfind("--", 0) != 0) {
            out->positional.push_back(a);
            if (!*sub) {
                for (const Subcommand& s : Subcommands()) {
                    if (a == s.name) {
                        *sub = &s;
                    }
                }
                if (!*sub) {
                    Fail("certs: unknown subcommand '%s' (see 'vpdftool help certs')", a.c_str());
                    return false;
                }
            }
            continue;
        }
        // The option name is the argument without its two leading dashes.
        std::string name = a.substr(2);
        if (!*sub) {
            Fail("certs: %s before the subcommand (see 'vpdftool help certs')", a.c_str());
            return false;
        }
        if (Named((*sub)->flags, name)) {
            out->options[name] = "1";
        } else if (!Named((*sub)->values, name)) {
            Fail("certs %s: unknown option %s (see 'vpdftool help certs')", (*sub)->name, a.c_str());
            return false;
        } else if (i + 1 < argc) {
            // The next argument is taken as the value whatever it is, even if it starts with "--".
            out->options[name] = argv[++i];
        } else {
            Fail("certs %s: %s needs a value", (*sub)->name, a.c_str());
            return false;
        }
    }
    // With no arguments at all, nothing names a subcommand and the result is false.
    return *sub != nullptr;
}

// Arguments may be PINs: converted without a trace of the text.
std::wstring Wide(const std::string& s) {
    return utf8::ToWide(s);
}

std::string Narrow(const wchar_t* w) {
    char* out = nullptr;
    // UTF16ToUTF8 allocates the output, which is released with delete[] after copying. A null
    // input or a negative result gives an empty string.
    if (!w || UTF16ToUTF8(w, &out, nullptr) < 0) {
        return "";
    }
    std::string s = out;
    delete[] out;
    return s;
}

HRESULT LastResult() {
    DWORD e = GetLastError();
    // Win32 codes become HRESULTs in the 0x8007 facility, so error 5 gives 0x80070005; a value
    // with the top bit set is already an HRESULT and passes through unchanged.
    return (e & 0x80000000) ? (HRESULT)e : (HRESULT)(0x80070000u | (e & 0xFFFF));
}

bool ParseHex(const std::string& s, Bytes* out) {
    // Two digits make one byte, so an odd length fails; an empty string succeeds with no bytes.
    if (s.size() % 2) {
        return false;
    }
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        char* end = nullptr;
        std::string pair = s.substr(i, 2);
        unsigned long v = strtoul(pair.c_str(), &end, 16);
        // end stops inside the pair when a character is not hexadecimal, so "0g" leaves "g" and
        // fails. Example: "0a1F" gives 0x0A, 0x1F.
        if (*end) {
            return false;
        }
        out->push_back((unsigned char)v);
    }
    return true;
}

HCERTSTORE OpenStore(const Args& a, bool write) {
    // The default is the user's MY store. --machine picks the machine's system store, and a store
    // opened only for reading is opened read-only.
    std::wstring name = Wide(a.Get("store", "MY"));
    DWORD flags = a.Has("machine") ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    if (!write) {
        flags |= CERT_STORE_READONLY_FLAG;
    }
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, flags, name.c_str());
}

// GetCertInfo allocates the text, which is freed here; any failure prints as an empty field.
std::string Info(const wchar_t* query, PCCERT_CONTEXT c) {
    WCHAR* text = nullptr;
    if (GetCertInfo(query, c, &text) < 0) {
        return "";
    }
    std::string s = Narrow(text);
    delete[] text;
    return s;
}

// Prints one record as "key: value" lines. When provider is given (from a container or from the
// search), those names are printed and the certificate's own key property is not read.
void PrintRecord(PCCERT_CONTEXT c, const char* provider, const char* container) {
    printf("subject: %s\n", Info(L"SubjectDN", c).c_str());
    printf("issuer: %s\n", Info(L"IssuerDN", c).c_str());
    printf("common_name: %s\n", Info(L"SubjectCN", c).c_str());
    printf("serial: %s\n", Info(L"SerialNumber", c).c_str());
    printf("not_before: %s\n", Info(L"UTCValidFrom", c).c_str());
    printf("not_after: %s\n", Info(L"UTCValidTo", c).c_str());
    std::string alg = Info(L"CertAlgorithm", c);
    printf("algorithm: %s\n", alg.empty() ? "other" : alg.c_str());
    // The SHA-1 thumbprint is 20 bytes; when the property cannot be read, the line is left out.
    BYTE sha1[20];
    DWORD n = sizeof(sha1);
    if (CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, sha1, &n)) {
        printf("thumbprint: %s\n", HexText(sha1, n).c_str());
    }
    if (provider) {
        printf("provider: %s\ncontainer: %s\n", provider, container);
        return;
    }
    DWORD size = 0;
    // Two calls: the first asks for the size, the second fills a buffer of that size. A
    // certificate without a linked key prints no provider lines.
    if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        std::vector<BYTE> buf(size);
        if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size)) {
            auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
            printf("provider: %s\ncontainer: %s\nkeyspec: %u\n", Narrow(info->pwszProvName).c_str(),
                   Narrow(info->pwszContainerName).c_str(), (unsigned)info->dwKeySpec);
        }
    }
}

int ProviderAdd(const Args& a) {
    // positional[0] is the subcommand, so NAME and the kind make three entries and a pkcs11 MODULE
    // makes a fourth.
    if (a.positional.size() < 3) {
        return Fail("certs provider-add NAME soft|pkcs11 [MODULE] [--token-label LABEL] [--sm2-mechanism CKM]");
    }
    std::wstring name = Wide(a.positional[1]);
    std::string kind = a.positional[2];
    std::wstring image;
    // Example: provider-add P soft is accepted, while provider-add P pkcs11 lib.so fails because
    // the module path must start with "/".
    if (kind == "soft" && a.positional.size() == 3) {
        image = L"builtin:soft";
    } else if (kind == "pkcs11" && a.positional.size() == 4 && a.positional[3].rfind("/", 0) == 0) {
        image = L"builtin:pkcs11";
    } else {
        return Fail("certs provider-add: kind must be soft, or pkcs11 with an absolute module path");
    }
    // Token options apply only to pkcs11 and are refused for soft.
    bool tokenOptions = a.Has("token-label") || a.Has("sm2-mechanism");
    if (tokenOptions && kind != "pkcs11") {
        return Fail("certs provider-add: --token-label and --sm2-mechanism are for pkcs11 providers");
    }
    std::wstring label = Wide(a.Get("token-label"));
    // The limit counts the UTF-8 bytes of the argument, not wide characters: 32 ASCII letters
    // pass, but 11 three-byte characters (33 bytes) do not.
    if (a.Has("token-label") && (label.empty() || a.Get("token-label").size() > 32)) {
        return Fail("certs provider-add: --token-label needs 1 to 32 bytes of UTF-8");
    }
    DWORD mechanism = 0;
    if (a.Has("sm2-mechanism")) {
        std::string text = a.Get("sm2-mechanism");
        char* end = nullptr;
        errno = 0;
        // Base 0 accepts hex, octal or decimal, so "0x80000001" and "2147483649" give the same
        // value. A leading '-', trailing text, overflow or a value below 0x80000000 is refused.
        unsigned long long v = strtoull(text.c_str(), &end, 0);
        if (text.empty() || text[0] == '-' || *end || errno || v < 0x80000000ULL || v > 0xFFFFFFFFULL) {
            return Fail("certs provider-add: --sm2-mechanism needs a vendor mechanism, 0x80000000 to 0xffffffff");
        }
        mechanism = (DWORD)v;
    }
    bool machine = a.Has("machine");
    // The provider's entry lives under this path, in the user's hive unless --machine is given.
    std::wstring path = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\" + name;
    HKEY key = nullptr;
    // Creates the key, or opens it if it exists, so registering a provider again updates the same
    // entry.
    LSTATUS st = RegCreateKeyExW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                 KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (st == ERROR_ACCESS_DENIED && machine) {
        return Fail(
            "certs provider-add: this user may not write the machine-wide registry; without --machine the "
            "provider goes to your own");
    }
    if (st != ERROR_SUCCESS) {
        return Fail("certs provider-add: registry error %d", (int)st);
    }
    DWORD type = PROV_RSA_FULL;
    // Every provider is registered with type PROV_RSA_FULL; the image path names the built-in
    // kind.
    RegSetValueExW(key, L"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof(type));
    // String sizes count the terminating NUL: (length + 1) * sizeof(WCHAR).
    RegSetValueExW(key, L"Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                   (DWORD)((image.size() + 1) * sizeof(WCHAR)));
    if (kind == "pkcs11") {
        std::wstring module = Wide(a.positional[3]);
        RegSetValueExW(key, L"Module", 0, REG_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                       (DWORD)((module.size() + 1) * sizeof(WCHAR)));
        // A provider registered again says everything anew: values it no
        // longer names do not linger from the last registration.
        if (a.Has("token-label")) {
            RegSetValueExW(key, L"Token Label", 0, REG_SZ, reinterpret_cast<const BYTE*>(label.c_str()),
                           (DWORD)((label.size() + 1) * sizeof(WCHAR)));
        } else {
            RegDeleteValueW(key, L"Token Label");
        }
        if (a.Has("sm2-mechanism")) {
            RegSetValueExW(key, L"SM2 Mechanism", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mechanism),
                           sizeof(mechanism));
        } else {
            RegDeleteValueW(key, L"SM2 Mechanism");
        }
    }
    RegCloseKey(key);
    return 0;
}

int Providers(const Args&) {
    // CryptEnumProvidersW is called twice per index, once for the size and once for the name. The
    // loop ends at the first index that fails, which includes reaching the end of the list.
    for (DWORD i = 0;; i++) {
        DWORD type = 0;
        DWORD size = 0;
        if (!CryptEnumProvidersW(i, nullptr, 0, &type, nullptr, &size)) {
            break;
        }
        // One extra zeroed WCHAR keeps the name terminated whatever size reports.
        std::vector<WCHAR> name(size / sizeof(WCHAR) + 1, 0);
        if (!CryptEnumProvidersW(i, nullptr, 0, &type, name.data(), &size)) {
            break;
        }
        printf("provider: %s\ntype: %u\n", Narrow(name.data()).c_str(), (unsigned)type);
        // Where the entry the layer uses lives: the user's hides the machine's.
        std::wstring path = std::wstring(L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") + name.data();
        HKEY key = nullptr;
        // The user's key is tried first and the machine's only when the user has none. key stays
        // null when neither opens, and then no module is read.
        bool user = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (!user && RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            key = nullptr;
        }
        printf("registered: %s\n", user ? "user" : "machine");
        WCHAR module[1024] = {};
        DWORD vtype = 0;
        // One WCHAR is held back from the size so that the zeroed array stays terminated even when
        // a value fills the rest.
        DWORD cb = sizeof(module) - sizeof(WCHAR);
        // Printed only when a key opened and it holds a REG_SZ Module value.
        if (key &&
            RegQueryValueExW(key, L"Module", nullptr, &vtype, reinterpret_cast<BYTE*>(module), &cb) == ERROR_SUCCESS &&
            vtype == REG_SZ) {
            printf("module: %s\n", Narrow(module).c_str());
        }
        if (key) {
            RegCloseKey(key);
        }
        printf("\n");
    }
    return 0;
}

int Import(const Args& a) {
    // Exactly one positional argument follows the subcommand: the certificate file.
    if (a.positional.size() != 2) {
        return Fail("certs import CERT [--store NAME] [--key KEY --container NAME] ...");
    }
    Bytes der;
    Bytes raw;
    // CertificateDer turns the file's bytes into DER; a failed read and a rejected certificate
    // give the same message.
    if (!ReadFileBytes(a.positional[1], &raw) || !CertificateDer(raw, &der)) {
        return Fail("certs import: cannot read a certificate from %s", a.positional[1].c_str());
    }
    // keyspec defaults to 2; atoi gives 0 for text that is not a number.
    DWORD keySpec = (DWORD)atoi(a.Get("keyspec", "2").c_str());
    // Used only in the key property that links the store entry below.
    std::wstring provider = a.Has("provider") ? Wide(a.Get("provider")) : kDefaultSoftProvider;
    if (a.Has("key")) {
        // The PIN comes from the environment, never from the command line; an empty value counts
        // as missing.
        const char* pin = getenv("VPDF_PIN");
        if (!pin || !*pin || !a.Has("container")) {
            return Fail("certs import: --key needs --container and the PIN in VPDF_PIN");
        }
        Bytes key;
        if (!ReadFileBytes(a.Get("key"), &key)) {
            return Fail("certs import: cannot read %s", a.Get("key").c_str());
        }
        std::wstring container = Wide(a.Get("container"));
        // The key and the certificate go into the container named by --container, with the PIN
        // from VPDF_PIN.
        HRESULT hr = CryptSoftKeyImport(container.c_str(), keySpec, key.data(), (DWORD)key.size(), der.data(),
                                        (DWORD)der.size(), pin);
        // The key bytes are wiped as soon as the import call returns, whether or not it succeeded.
        std::fill(key.begin(), key.end(), 0);
        if (hr != S_OK) {
            return Fail("certs import: key not stored: 0x%08x", (unsigned)hr);
        }
    }
    // Without --store the certificate is only stored with its key, when --key was given; with
    // neither option nothing is written.
    if (a.Has("store")) {
        HCERTSTORE store = OpenStore(a, true);
        if (!store) {
            return Fail("certs import: cannot open the store: 0x%08x", (unsigned)LastResult());
        }
        PCCERT_CONTEXT added = nullptr;
        // CERT_STORE_ADD_USE_EXISTING returns the copy already in the store when there is one, so
        // importing twice is not an error.
        if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                              CERT_STORE_ADD_USE_EXISTING, &added)) {
            HRESULT hr = LastResult();
            CertCloseStore(store, 0);
            return Fail("certs import: not added: 0x%08x", (unsigned)hr);
        }
        // --link names the container and defaults to --container; with neither, no key property is
        // set.
        std::string link = a.Get("link", a.Get("container"));
        if (!link.empty()) {
            std::wstring container = Wide(link);
            // info points into container and provider, both of which stay alive until after the
            // call.
            CRYPT_KEY_PROV_INFO info = {};
            info.pwszContainerName = container.data();
            info.pwszProvName = provider.data();
            info.dwProvType = PROV_RSA_FULL;
            info.dwKeySpec = keySpec;
            if (!CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) {
                HRESULT hr = LastResult();
                CertFreeCertificateContext(added);
                CertCloseStore(store, 0);
                return Fail("certs import: key property not set: 0x%08x", (unsigned)hr);
            }
        }
        // Both the added context and the store are released on every exit path.
        CertFreeCertificateContext(added);
        CertCloseStore(store, 0);
    }
    return 0;
}

int List(const Args& a) {
    // With --provider, certificates are read from the provider's key containers instead of from a
    // store.
    if (a.Has("provider")) {
        std::wstring provider = Wide(a.Get("provider"));
        HCRYPTPROV prov = 0;
        // A verify context can enumerate containers without opening any one of them.
        if (!CryptAcquireContextW(&prov, nullptr, provider.c_str(), PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
            return Fail("certs list: provider not opened: 0x%08x", (unsigned)LastResult());
        }
        char name[1024];
        // CRYPT_FIRST starts the enumeration and CRYPT_NEXT continues it; the loop ends when the
        // call fails, which includes reaching the end of the list.
        for (DWORD flag = CRYPT_FIRST;; flag = CRYPT_NEXT) {
            DWORD n = sizeof(name);
            if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &n, flag)) {
                break;
            }
            std::wstring container = Wide(name);
            // Each container is opened once per key kind. Either kind may hold a key with a
            // certificate, so one container can print two records.
            for (DWORD keySpec : {(DWORD)AT_KEYEXCHANGE, (DWORD)AT_SIGNATURE}) {
                HCRYPTPROV c = 0;
                // A container that does not open is skipped without a message.
                if (!CryptAcquireContextW(&c, container.c_str(), provider.c_str(), PROV_RSA_FULL, 0)) {
                    continue;
                }
                HCRYPTKEY key = 0;
                if (CryptGetUserKey(c, keySpec, &key)) {
                    DWORD size = 0;
                    // A size query, then the certificate bytes; a key without a certificate prints
                    // nothing.
                    if (CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0)) {
                        std::vector<BYTE> der(size);
                        if (CryptGetKeyParam(key, KP_CERTIFICATE, der.data(), &size, 0)) {
                            PCCERT_CONTEXT cert =
                                CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), size);
                            if (cert) {
                                // Passing the provider and container makes PrintRecord print them
                                // instead of a key property; the keyspec line follows.
                                PrintRecord(cert, a.Get("provider").c_str(), name);
                                printf("keyspec: %u\n\n", (unsigned)keySpec);
                                CertFreeCertificateContext(cert);
                            }
                        }
                    }
                    CryptDestroyKey(key);
                }
                CryptReleaseContext(c, 0);
            }
        }
        CryptReleaseContext(prov, 0);
        return 0;
    }
    HCERTSTORE store = OpenStore(a, false);
    if (!store) {
        return Fail("certs list: cannot open the store: 0x%08x", (unsigned)LastResult());
    }
    // The set holds the store's certificates. The store is closed before printing, and the set is
    // released with FreeCertContextSet afterwards.
    CertContextSet set;
    HRESULT hr = ExtractCertificatesFromStore(store, set);
    CertCloseStore(store, 0);
    if (hr < 0) {
        return Fail("certs list: 0x%08x", (unsigned)hr);
    }
    for (PCCERT_CONTEXT c : set) {
        PrintRecord(c, nullptr, nullptr);
        printf("\n");
    }
    FreeCertContextSet(set);
    return 0;
}

// The answer for PickChooser, passed to it through the chooser's context pointer.
struct Pick {
    long index = -1;  // -1: cancel
};

HRESULT PickChooser(const CertContextSet& candidates,
                    const SelectCertificateParams&,
                    PCCERT_CONTEXT* chosen,
                    void* ctx) {
    const Pick* pick = static_cast<const Pick*>(ctx);
    std::vector<CertificateItem> rows;
    // Row i matches the candidate printed as i below, which is the number that --pick N counts.
    HRESULT hr = LoadCertificateItems(candidates, {L"%ws", L"%ws", L"%04d/%02d/%02d - %04d/%02d/%02d"}, rows);
    if (hr < 0) {
        return hr;
    }
    printf("candidates: %u\n", (unsigned)rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        printf("candidate: %u %s%s\n", (unsigned)i, Narrow(rows[i].commonName.c_str()).c_str(),
               rows[i].hardware ? " (hardware)" : "");
    }
    printf("\n");
    // A negative index (the default, and what --cancel sets) or an index past the last row answers
    // as a cancel.
    if (pick->index < 0 || (size_t)pick->index >= rows.size()) {
        FreeCertificateItems(rows);
        return NORV_E_USER_CANCELLED;
    }
    *chosen = CertDuplicateCertificateContext(rows[(size_t)pick->index].pCertContext);
    FreeCertificateItems(rows);
    return NORV_OK;
}

int Find(const Args& a) {
    if (a.positional.size() != 2) {
        return Fail("certs find SUBJECT [--issuer X] [--serial HEX] [--alg RSA|SM2] [--csp NAMES] [--pick N|--cancel]");
    }
    Pick pick;
    // --cancel wins over --pick. Without either, the index is -1, so any chooser call cancels;
    // atol reads text that is not a number as 0, which is row 0.
    pick.index = a.Has("cancel") ? -1 : atol(a.Get("pick", "-1").c_str());
    // The chooser is installed only for the search and removed right after it, so later searches
    // show the dialog again.
    SetCertificateChooser(PickChooser, &pick);
    std::wstring subject = Wide(a.positional[1]);
    std::wstring issuer = Wide(a.Get("issuer"));
    std::wstring serial = Wide(a.Get("serial"));
    std::wstring alg = Wide(a.Get("alg"));
    std::wstring csp = Wide(a.Get("csp"));
    CertHandle* h = nullptr;
    // An absent filter goes in as null, while an option given with an empty value still passes an
    // empty string.
    HRESULT hr = SelectSignCert(subject.c_str(), a.Has("issuer") ? issuer.c_str() : nullptr,
                                a.Has("serial") ? serial.c_str() : nullptr, nullptr,
                                a.Has("alg") ? alg.c_str() : nullptr, a.Has("csp") ? csp.c_str() : nullptr, &h);
    SetCertificateChooser(nullptr, nullptr);
    if (hr < 0) {
        return Fail("certs find: 0x%08x", (unsigned)hr);
    }
    printf("type: %d\n", (int)h->Type);
    // An unregistered certificate carries its own provider and container names; any other handle
    // prints whatever key property its certificate has.
    if (h->Type == CERT_HANDLE_UNREGISTERED) {
        auto* r = static_cast<UNREGISTERED_CERT_CONTEXT*>(h->pvCertObject);
        PrintRecord(r->pCertContext, Narrow(r->wszProvName).c_str(), Narrow(r->wszContainerName).c_str());
    } else {
        PrintRecord(GetCertContextFromHandle(h), nullptr, nullptr);
    }
    DeleteCertHandle(h);
    return 0;
}

int SignHash(const Args& a) {
    // Base 0 accepts "0x800c" as well as decimal; without --alg the id is 0.
    ALG_ID alg = (ALG_ID)strtoul(a.Get("alg", "0").c_str(), nullptr, 0);
    HCRYPTPROV prov = 0;
    DWORD keySpec = (DWORD)atoi(a.Get("keyspec", "2").c_str());
    if (a.Has("thumb")) {
        Bytes thumb;
        // A SHA-1 thumbprint is 20 bytes, which is 40 hex digits.
        if (!ParseHex(a.Get("thumb"), &thumb) || thumb.size() != 20) {
            return Fail("certs sign-hash: --thumb needs 40 hexadecimal digits");
        }
        HCERTSTORE store = OpenStore(a, false);
        if (!store) {
            return Fail("certs sign-hash: cannot open the store: 0x%08x", (unsigned)LastResult());
        }
        CRYPT_HASH_BLOB blob{(DWORD)thumb.size(), thumb.data()};
        PCCERT_CONTEXT c = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
        if (!c) {
            CertCloseStore(store, 0);
            return Fail("certs sign-hash: no certificate with that thumbprint");
        }
        BOOL callerFree = FALSE;
        // The key lookup sets prov and replaces keySpec with the key's own kind, so --keyspec has
        // no effect on this path.
        BOOL ok = CryptAcquireCertificatePrivateKey(c, 0, nullptr, &prov, &keySpec, &callerFree);
        HRESULT hr = ok ? S_OK : LastResult();
        // The certificate and store are released before signing; only prov is kept.
        CertFreeCertificateContext(c);
        CertCloseStore(store, 0);
        if (!ok) {
            return Fail("certs sign-hash: no private key: 0x%08x", (unsigned)hr);
        }
    } else if (a.Has("container")) {
        std::wstring container = Wide(a.Get("container"));
        std::wstring provider = a.Has("provider") ? Wide(a.Get("provider")) : kDefaultSoftProvider;
        if (!CryptAcquireContextW(&prov, container.c_str(), provider.c_str(), PROV_RSA_FULL, 0)) {
            return Fail("certs sign-hash: container not opened: 0x%08x", (unsigned)LastResult());
        }
    } else {
        return Fail("certs sign-hash: --thumb or --container is needed");
    }
    int rc = 0;
    HCRYPTHASH hash = 0;
    Bytes value;
    Bytes sig;
    // A one-pass loop: every failure sets rc and breaks to the shared cleanup, which destroys the
    // hash and releases prov.
    do {
        const char* pin = getenv("VPDF_PIN");
        // An unset or empty VPDF_PIN leaves the provider's PIN as it is.
        if (pin && *pin && !CryptSetProvParam(prov, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(pin), 0)) {
            rc = Fail("certs sign-hash: PIN not accepted: 0x%08x", (unsigned)LastResult());
            break;
        }
        if (!CryptCreateHash(prov, alg, 0, 0, &hash)) {
            rc = Fail("certs sign-hash: hash not created: 0x%08x", (unsigned)LastResult());
            break;
        }
        bool ok = true;
        // Hash sources are tried in a fixed order: --sm2-data-file, --data-file, --hash-file, then
        // --hash.
        if (a.Has("sm2-data-file")) {
            // e = SM3(Z || data) with the default ID, over the key's certificate.
            Bytes data;
            Bytes cert;
            HCRYPTKEY key = 0;
            DWORD size = 0;
            // Reads the data, then the signing key's certificate in two calls (the size, then the
            // bytes).
            ok = ReadFileBytes(a.Get("sm2-data-file"), &data) && CryptGetUserKey(prov, keySpec, &key) &&
                 CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0);
            if (ok) {
                cert.resize(size);
                ok = CryptGetKeyParam(key, KP_CERTIFICATE, cert.data(), &size, 0);
            }
            if (key) {
                CryptDestroyKey(key);
            }
            unsigned char x[SM2_COORDINATE_SIZE], y[SM2_COORDINATE_SIZE];
            value.assign(SM3_DIGEST_SIZE, 0);
            // The public point X, Y from the certificate and the data give the SM3 value, which is
            // set as the hash value directly instead of hashing the data.
            ok = ok && GetPublicKeyXYFromSM2Cert(cert.data(), (uint32_t)cert.size(), x, y) >= 0 &&
                 CalculateSM3Hash(x, y, data.data(), (uint32_t)data.size(), value.data()) >= 0 &&
                 CryptSetHashParam(hash, HP_HASHVAL, value.data(), 0);
        } else if (a.Has("data-file")) {
            Bytes data;
            ok = ReadFileBytes(a.Get("data-file"), &data) && CryptHashData(hash, data.data(), (DWORD)data.size(), 0);
        } else {
            if (a.Has("hash-file")) {
                ok = ReadFileBytes(a.Get("hash-file"), &value);
            } else {
                // Without --hash this parses an empty string, giving zero bytes, which the size
                // check below refuses.
                ok = ParseHex(a.Get("hash"), &value);
            }
            // The value must have the digest's size: the call reads that many bytes.
            DWORD want = 0;
            DWORD n = sizeof(want);
            ok = ok && CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&want), &n, 0);
            // Example: for SHA-256 want is 32, so a --hash of 64 hex digits passes and one of 40
            // digits fails.
            if (ok && value.size() != want) {
                rc = Fail("certs sign-hash: the hash value must have %u bytes", (unsigned)want);
                break;
            }
            ok = ok && CryptSetHashParam(hash, HP_HASHVAL, value.data(), 0);
        }
        if (!ok) {
            rc = Fail("certs sign-hash: no hash value: 0x%08x", (unsigned)LastResult());
            break;
        }
        DWORD len = 0;
        // The first call asks for the signature length and the second writes the signature; len
        // may come back smaller, hence the resize.
        if (!CryptSignHash(hash, keySpec, nullptr, 0, nullptr, &len)) {
            rc = Fail("certs sign-hash: 0x%08x", (unsigned)LastResult());
            break;
        }
        sig.assign(len, 0);
        if (!CryptSignHash(hash, keySpec, nullptr, 0, sig.data(), &len)) {
            rc = Fail("certs sign-hash: 0x%08x", (unsigned)LastResult());
            break;
        }
        sig.resize(len);
    } while (false);
    if (hash) {
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(prov, 0);
    if (rc) {
        return rc;
    }
    // The provider returns the signature little-endian. --as-der implies big-endian order as well,
    // because the DER conversion reads big-endian halves.
    if (a.Has("big-endian") || a.Has("as-der")) {
        // A 64-byte signature under SM3 is r followed by s, and each half is reversed on its own,
        // so little-endian r || s becomes big-endian r || s. Any other signature is reversed as a
        // whole.
        if (alg == CALG_SM3 && sig.size() == 64) {
            std::reverse(sig.begin(), sig.begin() + 32);
            std::reverse(sig.begin() + 32, sig.end());
        } else {
            std::reverse(sig.begin(), sig.end());
        }
    }
    // Only a 64-byte signature is converted; any other size stays as raw bytes.
    if (a.Has("as-der") && sig.size() == 64) {
        ECDSA_SIG* es = ECDSA_SIG_new();
        // r is the first 32 bytes and s the last 32. ECDSA_SIG_set0 hands both numbers to es, so
        // freeing es frees them as well.
        ECDSA_SIG_set0(es, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
        unsigned char* der = nullptr;
        int n = i2d_ECDSA_SIG(es, &der);
        ECDSA_SIG_free(es);
        // If the encoding fails, the signature is left empty.
        sig.assign(der, der + (n > 0 ? n : 0));
        OPENSSL_free(der);
    }
    // The file gets the same bytes that are printed in hex.
    if (a.Has("out")) {
        if (!WriteFileBytes(a.Get("out"), sig.data(), sig.size())) {
            return Fail("certs sign-hash: cannot write %s", a.Get("out").c_str());
        }
    }
    printf("signature: %s\nlength: %u\n", HexText(sig.data(), sig.size()).c_str(), (unsigned)sig.size());
    return 0;
}

// Built once, on first use, as a function-local static, so ParseArgs and Details see the same
// table. Each row's values and flags lists are the only options the parser accepts for that
// subcommand.
const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> table = {
        {"provider-add",
         "provider-add NAME soft|pkcs11 [MODULE] [--token-label LABEL] [--sm2-mechanism CKM] [--machine]",
         "    registers a key provider NAME in your own registry: soft (key containers in files, the PIN is\n"
         "    their passphrase) or pkcs11 with the absolute path of its MODULE\n"
         "    --token-label LABEL  the token of a pkcs11 provider by its label (else the first initialised)\n"
         "    --sm2-mechanism CKM  the vendor mechanism (0x80000000 or above) that signs an SM2 e value\n"
         "    --machine            machine-wide instead, for a user who may write it\n",
         {"token-label", "sm2-mechanism"},
         {"machine"},
         ProviderAdd},
        {"providers",
         "providers",
         "    the registered providers, the user's first: name, type, registered (user or machine), module\n",
         {},
         {},
         Providers},
        {"import",
         "import CERT [--store NAME [--machine]] [--key KEY --container NAME] [--provider NAME] [--link CONTAINER] "
         "[--keyspec 1|2]",
         "    CERT (PEM or DER) into a store and/or with its key into a key container\n"
         "    --store NAME         adds it to the system store NAME (MY, ROOT, CA, ...) of the user\n"
         "    --machine            ... of the machine instead\n"
         "    --key KEY            stores the private key (PEM/DER, PKCS#8 or traditional) with the certificate\n"
         "                         in the software provider's container --container NAME, encrypted with the PIN\n"
         "                         from $VPDF_PIN\n"
         "    --container NAME     the container of --key; with --store also the container linked\n"
         "    --provider NAME      the provider the store entry names for its key (default: the built-in\n"
         "                         software provider)\n"
         "    --link CONTAINER     with --store: the container (of --provider) holding the key\n"
         "    --keyspec 1|2        the key's kind: 1 exchange, 2 signature (default 2)\n",
         {"store", "key", "container", "provider", "link", "keyspec"},
         {"machine"},
         Import},
        {"list",
         "list [--store NAME [--machine]] | list --provider NAME",
         "    one record per certificate of the store (default MY) or of the provider's containers: subject,\n"
         "    issuer, common_name, serial, validity, algorithm, thumbprint, provider and container\n",
         {"store", "provider"},
         {"machine"},
         List},
        {"find",
         "find SUBJECT [--issuer X] [--serial HEX] [--alg RSA|SM2] [--csp NAMES] [--pick N | --cancel]",
         "    the signing-certificate search; several candidates are listed (\"candidate: N NAME\") and\n"
         "    answered with --pick N (a row of that list) or --cancel; prints the type and the certificate\n",
         {"issuer", "serial", "alg", "csp", "pick"},
         {"cancel"},
         Find},
        {"sign-hash",
         "sign-hash (--thumb SHA1 [--store NAME [--machine]] | --container NAME [--provider NAME]) --alg ALG_ID "
         "[--keyspec 1|2] (--hash HEX | --hash-file F | --data-file F | --sm2-data-file F) [--out F] "
         "[--big-endian] [--as-der]",
         "    signs through the key provider with the key of a store certificate (--thumb) or of a container;\n"
         "    the PIN comes from $VPDF_PIN (never printed); prints \"signature\" (hex) and \"length\"\n"
         "    --alg ALG_ID         the hash algorithm (0x8004 SHA-1, 0x800c SHA-256, 0x800f SM3, ...)\n"
         "    --hash HEX, --hash-file F  the hash value; --data-file F  the data to hash\n"
         "    --sm2-data-file F    signs e = SM3(Z || data), Z over the default ID and the key's certificate\n"
         "    --out F              also writes the signature to F\n"
         "    --keyspec 1|2        the key's kind (default 2, signature)\n"
         "    --big-endian         the signature in big-endian order (the provider gives little-endian)\n"
         "    --as-der             an SM2 signature (r || s) as a DER SEQUENCE of r and s\n",
         {"thumb", "store", "container", "provider", "alg", "keyspec", "hash", "hash-file", "data-file",
          "sm2-data-file", "out"},
         {"machine", "big-endian", "as-der"},
         SignHash},
    };
    return table;
}

// "help certs": the table.
const char* Details() {
    // Built once from the table; the static string keeps the returned pointer valid for the rest
    // of the run.
    static const std::string text = [] {
        std::string t = "  subcommands:\n";
        for (const Subcommand& s : Subcommands()) {
            t += "  certs ";
            t += s.usage;
            t += "\n";
            t += s.help;
        }
        t += "  failures print the result code (\"vpdftool: ... 0x8010006b\") and exit 1; an unknown subcommand or "
             "option exits 2\n";
        return t;
    }();
    return text.c_str();
}

int CmdCerts(int argc, char** argv) {
    Args a;
    const Subcommand* sub = nullptr;
    // With no arguments, or with arguments ParseArgs refused, the command's usage is printed and
    // nothing runs.
    if (argc < 1 || !ParseArgs(argc, argv, &sub, &a)) {
        return Usage(*FindCommand("certs"));
    }
    // Lets VPDF_TRACE show what the layer and the search did.
    RegisterTraceProvider();
    // The subcommand's return value becomes the command's result.
    int rc = sub->run(a);
    // The trace provider stays registered only while the subcommand runs.
    UnregisterTraceProvider();
    return rc;
}

}  // namespace

// Hands VPDF_COMMAND the name, the usage line, the one-line summary, the handler and the help text
// from Details().
VPDF_COMMAND(certs,
             "certs",
             "certs provider-add|providers|import|list|find|sign-hash ...",
             "key providers, certificate stores and the signing-certificate search",
             CmdCerts,
             Details());
