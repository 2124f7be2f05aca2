// Key devices: the PKCS#11 kernel and the seal records on a token, the
// code-signature check of modules and the Authenticode verifier.
//
//   tokens        the library, slot and token information of a module
//   seals         the seal records on the module's token, optionally with
//                 their images written to a folder
//   module-check  whether a module file is trusted (signature beside it,
//                 else its own Authenticode signature)
//   authenticode  the Authenticode signature of a PE file alone
//   add-cert      puts a certificate into a store of the current user (for
//                 test registries)

#include "commands.h"
#include "base/TextOps.h"
#include "crypt/wincrypt.h"
#include "crypt/wintrust.h"
#include "signlib/ErrorCodes.h"
#include "signlib/ImageVerify.h"
#include "signlib/PKCS11Kernel.h"
#include "signlib/SealDataOperation.h"
#include "win/gdiplus.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::wstring Wide(const char* s) {
    // A failed conversion (null) becomes an empty string instead of a null pointer, and the
    // converted buffer is freed.
    wchar_t* w = text::Utf8ToWide(s);
    std::wstring out = w ? w : L"";
    free(w);
    return out;
}

// A fixed-width PKCS#11 text without its blank padding.
std::string Padded(const unsigned char* p, size_t n) {
    // PKCS#11 text fields are not null-terminated, so the field's full size is copied; a label
    // "Token1" padded with blanks to 32 bytes gives "Token1", and an all-blank field gives "".
    std::string s((const char*)p, n);
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? "" : s.substr(0, end + 1);
}

const char* FindOption(int argc, char** argv, const char* name) {
    // Every position but the last is tried as a name, and the first match wins, so a repeated
    // option keeps its first value.
    for (int i = 0; i + 1 < argc; i++)
        if (strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return nullptr;
}

// Options must come in pairs, each one known.
bool OptionsValid(int argc, char** argv, std::initializer_list<const char*> known) {
    // An odd count means some name has no value; only the even positions are checked against the
    // known names, and the values are not checked.
    if (argc % 2 != 0)
        return false;
    for (int i = 0; i < argc; i += 2) {
        bool ok = false;
        for (const char* k : known)
            ok |= strcmp(argv[i], k) == 0;
        if (!ok)
            return false;
    }
    return true;
}

int CmdTokens(int argc, char** argv) {
    const char* module = FindOption(argc, argv, "--module");
    if (!OptionsValid(argc, argv, {"--module"}) || !module)
        return Usage(*FindCommand("tokens"));
    DWORD handle = 0;
    CkModuleInfo info;
    std::wstring path = Wide(module);
    // On success the handle must be released with CkUninitialize on every later path; info holds
    // the module, slot and token details printed below.
    HRESULT hr = CkInitialize(&handle, path.c_str(), &info);
    if (FAILED(hr))
        return Fail("tokens: cannot load the module: 0x%08x", (unsigned)hr);
    printf("handle: %u\n", (unsigned)handle);
    printf("cryptoki: %u.%u\n", info.info.cryptokiVersion.major, info.info.cryptokiVersion.minor);
    printf("manufacturer: %s\n", Padded(info.info.manufacturerID, sizeof info.info.manufacturerID).c_str());
    printf("library: %s\n", Padded(info.info.libraryDescription, sizeof info.info.libraryDescription).c_str());
    printf("tokens: %lu\n", (unsigned long)info.slotCount);
    // slotInfos[i] is taken as the slot of tokenInfos[i], and the loop runs over the token details
    // actually returned, not over slotCount.
    for (size_t i = 0; i < info.tokenInfos.size(); i++) {
        const CK_TOKEN_INFO& t = info.tokenInfos[i];
        printf("\nslot: %s\n",
               Padded(info.slotInfos[i].slotDescription, sizeof info.slotInfos[i].slotDescription).c_str());
        printf("label: %s\n", Padded(t.label, sizeof t.label).c_str());
        printf("model: %s\n", Padded(t.model, sizeof t.model).c_str());
        printf("serial: %s\n", Padded(t.serialNumber, sizeof t.serialNumber).c_str());
        printf("flags: 0x%08lx\n", (unsigned long)t.flags);
    }
    CkUninitialize(handle);
    return 0;
}

int CmdSeals(int argc, char** argv) {
    const char* module = FindOption(argc, argv, "--module");
    const char* pin = FindOption(argc, argv, "--pin");
    const char* dump = FindOption(argc, argv, "--dump-images");
    if (!OptionsValid(argc, argv, {"--module", "--pin", "--dump-images"}) || !module || !pin)
        return Usage(*FindCommand("seals"));
    DWORD handle = 0;
    CkModuleInfo info;
    std::wstring path = Wide(module);
    HRESULT hr = CkInitialize(&handle, path.c_str(), &info);
    if (FAILED(hr))
        return Fail("seals: cannot load the module: 0x%08x", (unsigned)hr);
    // GetAllSealInfo is given only the module handle and no slot, so a module with zero or several
    // tokens is refused, after the module is released.
    if (info.slotCount != 1) {
        CkUninitialize(handle);
        return Fail("seals: the module has %lu tokens, not one", (unsigned long)info.slotCount);
    }
    // The array holds at most kMaxSealInfoCount records; count tells how many of them
    // GetAllSealInfo filled.
    SealInfo seals[kMaxSealInfoCount] = {};
    int count = 0;
    hr = GetAllSealInfo(seals, pin, handle, nullptr, &count);
    if (hr == NORV_E_P11_USER_ALREADY_LOGGED_IN)  // the failed attempt logged the token out
        hr = GetAllSealInfo(seals, pin, handle, nullptr, &count);
    // The module is released before the records are printed, whether or not the reads succeeded.
    CkUninitialize(handle);
    if (FAILED(hr))
        return Fail("seals: 0x%08x", (unsigned)hr);
    int rc = 0;
    printf("seals: %d\n", count);
    for (int i = 0; i < count; i++) {
        const SealInfo& s = seals[i];
        // Any version other than SEAL_VERSION_GIF is reported and written as PNG.
        bool gif = s.dwVersion == SEAL_VERSION_GIF;
        printf("\nversion: 0x%05x\n", (unsigned)s.dwVersion);
        printf("image: %s %u\n", gif ? "gif" : "png", (unsigned)s.dwImageDataSize);
        Gdiplus::Image* image = nullptr;
        // The image is decoded only to print its size; if decoding fails the image-size line is
        // left out, and the image is deleted either way.
        if (LoadImageFromData(s.lpImageData, s.dwImageDataSize, &image) == S_OK && image &&
            image->GetLastStatus() == Gdiplus::Ok) {
            printf("image-size: %u %u\n", image->GetWidth(), image->GetHeight());
        }
        delete image;
        printf("user: %s\n", s.lpUser);
        printf("organization: %s\n", s.lpOrganization);
        printf("description: %s\n", s.lpDescription);
        printf("subject: %s\n", s.lpCertSubjectDN);
        printf("dates: %.6f %.6f\n", s.dateFirst, s.dateSecond);
        if (dump) {
            // Records are numbered from 1: with DIR "out", the first GIF record is written to
            // "out/seal1.gif".
            std::string file = std::string(dump) + "/seal" + std::to_string(i + 1) + (gif ? ".gif" : ".png");
            // A failed write sets exit code 1 but the remaining records are still printed and
            // written.
            if (WriteFileBytes(file, s.lpImageData, s.dwImageDataSize))
                printf("written: %s\n", file.c_str());
            else
                rc = Fail("seals: cannot write %s", file.c_str());
        }
        // Each record is cleaned up at the end of its own iteration; entries past count are never
        // touched.
        CleanupSealInfo(&seals[i]);
    }
    return rc;
}

int CmdModuleCheck(int argc, char** argv) {
    if (argc != 1)
        return Usage(*FindCommand("module-check"));
    // The verdicts are what the loader would get, also for a module that is
    // not there; a file that cannot be read is named as well.
    int unreadable = access(argv[0], R_OK) != 0 ? errno : 0;
    std::wstring path = Wide(argv[0]);
    HRESULT platform = WinTrustVerifyModule(path.c_str());
    // The module's own Authenticode check runs only when the platform check did not accept it, and
    // it is printed only in that case; the final verdict comes from VerifyCodeSignature.
    HRESULT own = platform == S_OK ? S_OK : VerifyModule(path.c_str());
    HRESULT verdict = VerifyCodeSignature(path.c_str());
    printf("platform: 0x%08x\n", (unsigned)platform);
    if (platform != S_OK)
        printf("authenticode: 0x%08x\n", (unsigned)own);
    printf("result: 0x%08x\n", (unsigned)verdict);
    printf("trusted: %s\n", verdict == S_OK ? "yes" : "no");
    // stdout is flushed so that the verdict lines come out before the failure message.
    fflush(stdout);
    if (unreadable)
        return Fail("module-check: cannot read %s: %s", argv[0], strerror(unreadable));
    // Exit 0 only when the verdict is trusted, otherwise 1.
    return verdict == S_OK ? 0 : 1;
}

int CmdAuthenticode(int argc, char** argv) {
    if (argc != 1)
        return Usage(*FindCommand("authenticode"));
    int unreadable = access(argv[0], R_OK) != 0 ? errno : 0;
    std::wstring path = Wide(argv[0]);
    HRESULT hr = VerifyFileSignature(path.c_str());
    printf("result: 0x%08x\n", (unsigned)hr);
    printf("trusted: %s\n", hr == S_OK ? "yes" : "no");
    fflush(stdout);
    if (unreadable)
        return Fail("authenticode: cannot read %s: %s", argv[0], strerror(unreadable));
    return hr == S_OK ? 0 : 1;
}

int CmdAddCert(int argc, char** argv) {
    if (argc != 2)
        return Usage(*FindCommand("add-cert"));
    std::vector<unsigned char> bytes;
    // An empty file counts as unreadable.
    if (!ReadFileBytes(argv[1], &bytes) || bytes.empty())
        return Fail("add-cert: cannot read %s", argv[1]);
    std::vector<unsigned char> der;
    // The certificate may come as PEM or DER; der receives the DER encoding that the store takes.
    if (!CertificateDer(bytes, &der))
        return Fail("add-cert: not a certificate: %s", argv[1]);
    std::wstring store = Wide(argv[0]);
    // The system store is opened by name for the current user, for example "Root" or "My".
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, store.c_str());
    if (!s)
        return Fail("add-cert: cannot open store %s", argv[0]);
    // With CERT_STORE_ADD_USE_EXISTING, a certificate that is already in the store is kept as it
    // is and the call succeeds, so adding it twice still reports "added".
    BOOL ok = CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                               CERT_STORE_ADD_USE_EXISTING, nullptr);
    // The store is closed before ok is checked, so it is released on both outcomes.
    CertCloseStore(s, 0);
    if (!ok)
        return Fail("add-cert: not a certificate: %s", argv[1]);
    printf("added: %s\n", argv[0]);
    return 0;
}

}  // namespace

VPDF_COMMAND(tokens,
             "tokens",
             "tokens --module M",
             "the library, slot and token information of a PKCS#11 module",
             CmdTokens);
VPDF_COMMAND(seals,
             "seals",
             "seals --module M --pin PIN [--dump-images DIR]",
             "the seal records on the module's token; images written to DIR",
             CmdSeals);
VPDF_COMMAND(module_check,
             "module-check",
             "module-check M",
             "whether a module file's code signature is trusted",
             CmdModuleCheck);
VPDF_COMMAND(authenticode,
             "authenticode",
             "authenticode FILE",
             "the Authenticode signature of a PE file",
             CmdAuthenticode);
VPDF_COMMAND(add_cert,
             "add-cert",
             "add-cert STORE CERT",
             "adds a PEM or DER certificate to a store of the current user",
             CmdAddCert);
