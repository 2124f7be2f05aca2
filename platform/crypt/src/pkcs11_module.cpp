// The shared PKCS#11 module loader. One instance of a module per process:
// the key provider and the seal kernel both work on the same token, and a
// second instance (or a C_Finalize by one of them) would pull the sessions
// from under the other.
#include "crypt/pkcs11_module.h"

#include "crypt/wintrust.h"
#include "internal.h"
#include "win/kernel.h"
#include "win/winerror.h"
#include "wintrust_internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#ifndef ERROR_INVALID_FUNCTION
#define ERROR_INVALID_FUNCTION 1L
#endif

using namespace wintrustimpl;

struct Pkcs11Module {
    std::string key;  // canonical path
    void* library = nullptr;
    int fd = -1;  // the sealed memory file the library was loaded from
    CK_FUNCTION_LIST_PTR functions = nullptr;
    bool initializedHere = false;
    unsigned references = 0;
};

namespace {

std::mutex g_lock;
std::map<std::string, Pkcs11Module*>& Table() {
    static auto* table = new std::map<std::string, Pkcs11Module*>;
    return *table;
}

void SetResult(Pkcs11LoadResult* result, Pkcs11LoadStage stage, HRESULT hr, CK_RV rv = CKR_OK) {
    if (result)
        *result = {stage, hr, rv};
    if (stage != PKCS11_STAGE_NONE)
        SetLastError(stage == PKCS11_STAGE_CHECK && (hr & 0xFFFF0000) == 0x80070000 ? (DWORD)(hr & 0xFFFF)
                                                                                    : ERROR_INVALID_FUNCTION);
}

// The canonical path of an absolute module path, or an error.
HRESULT Canonical(LPCWSTR path, std::string* out) {
    if (!path || !*path)
        return E_INVALIDARG;
    std::string utf8 = PathToUtf8(path);
    if (utf8[0] != '/')
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    char resolved[PATH_MAX];
    if (!realpath(utf8.c_str(), resolved))
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    *out = resolved;
    return S_OK;
}

// Reads and checks the module; the bytes come back only when trusted.
HRESULT ReadTrusted(LPCWSTR path,
                    const std::string& canonical,
                    Pkcs11ModuleVerifier verifier,
                    void* context,
                    std::vector<BYTE>* bytes) {
    HRESULT hr = ReadWholeFile(canonical, bytes);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        hr = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    if (FAILED(hr))
        return hr;
    hr = VerifyModuleSignatureBytes(path, bytes->data(), bytes->size());
    if (hr != S_OK && verifier)
        hr = verifier(path, bytes->data(), bytes->size(), context);
    if (hr != S_OK) {
        bytes->clear();
        return FAILED(hr) ? hr : TRUST_E_SUBJECT_NOT_TRUSTED;
    }
    return S_OK;
}

// A sealed memory file holding exactly these bytes, or -1.
int SealedCopy(const std::vector<BYTE>& bytes) {
    int fd = memfd_create("pkcs11-module", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += (size_t)n;
    }
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// dlopen of the memory file. The loader knows libraries by the name they were
// opened with, so a library that was once opened through the same
// "/proc/self/fd/N" and never really unloaded would be handed back instead
// of ours: move to a descriptor whose name is not taken.
void* OpenSealed(int* fd) {
    for (int attempt = 0; attempt < 64; attempt++) {
        std::string name = "/proc/self/fd/" + std::to_string(*fd);
        void* stale = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (!stale)
            return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        dlclose(stale);
        int moved = fcntl(*fd, F_DUPFD_CLOEXEC, *fd + 1);
        if (moved < 0)
            return nullptr;
        close(*fd);
        *fd = moved;
    }
    return nullptr;
}

CK_RV InitializeOnce(CK_FUNCTION_LIST_PTR f, bool* initializedHere) {
    *initializedHere = false;
    if (!f->C_Initialize)
        return CKR_FUNCTION_NOT_SUPPORTED;
    // A module that uses OpenSSL itself (SoftHSM) may queue errors of its own
    // start-up on this thread; they are not the caller's.
    cryptimpl::OpensslErrorScope errors;
    // The provider and the kernel may call from different threads.
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    CK_RV rv = f->C_Initialize(&args);
    if (rv == CKR_CANT_LOCK)
        rv = f->C_Initialize(nullptr);
    if (rv == CKR_OK)
        *initializedHere = true;
    return rv == CKR_CRYPTOKI_ALREADY_INITIALIZED ? CKR_OK : rv;
}

}  // namespace

HPKCS11MODULE Pkcs11AcquireModule(LPCWSTR path,
                                  Pkcs11ModuleVerifier verifier,
                                  void* verifierContext,
                                  Pkcs11LoadResult* result) {
    std::string key;
    HRESULT hr = Canonical(path, &key);
    if (FAILED(hr)) {
        SetResult(result, PKCS11_STAGE_CHECK, hr);
        return nullptr;
    }
    auto shared = [&]() -> HPKCS11MODULE {
        auto found = Table().find(key);
        if (found == Table().end())
            return nullptr;
        found->second->references++;
        SetResult(result, PKCS11_STAGE_NONE, S_OK);
        return found->second;
    };
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (HPKCS11MODULE m = shared())
            return m;
    }
    // The check runs unlocked: it reads certificate stores, and whatever
    // stands behind them must be free to use this loader.
    std::vector<BYTE> bytes;
    hr = ReadTrusted(path, key, verifier, verifierContext, &bytes);
    if (FAILED(hr)) {
        SetResult(result, PKCS11_STAGE_CHECK, hr);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    if (HPKCS11MODULE m = shared())  // loaded by another thread meanwhile
        return m;
    int fd = SealedCopy(bytes);
    bytes.clear();
    bytes.shrink_to_fit();
    void* library = fd >= 0 ? OpenSealed(&fd) : nullptr;
    if (!library) {
        if (fd >= 0)
            close(fd);
        SetResult(result, PKCS11_STAGE_LOAD, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT));
        return nullptr;
    }
    auto unload = [&]() {
        dlclose(library);
        close(fd);
    };
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
    if (!getList) {
        unload();
        SetResult(result, PKCS11_STAGE_SYMBOL, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
        return nullptr;
    }
    CK_FUNCTION_LIST_PTR functions = nullptr;
    getList(&functions);
    if (!functions) {
        unload();
        SetResult(result, PKCS11_STAGE_FUNCTION_LIST, E_POINTER);
        return nullptr;
    }
    bool initializedHere = false;
    CK_RV rv = InitializeOnce(functions, &initializedHere);
    if (rv != CKR_OK) {
        unload();
        SetResult(result, PKCS11_STAGE_INITIALIZE, E_FAIL, rv);
        return nullptr;
    }
    auto* module = new Pkcs11Module;
    module->key = key;
    module->library = library;
    module->fd = fd;
    module->functions = functions;
    module->initializedHere = initializedHere;
    module->references = 1;
    Table()[key] = module;
    SetResult(result, PKCS11_STAGE_NONE, S_OK);
    return module;
}

CK_FUNCTION_LIST_PTR Pkcs11ModuleFunctions(HPKCS11MODULE module) {
    return module ? module->functions : nullptr;
}

void Pkcs11ReleaseModule(HPKCS11MODULE module) {
    if (!module)
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    if (--module->references > 0)
        return;
    Table().erase(module->key);
    if (module->initializedHere && module->functions->C_Finalize)
        module->functions->C_Finalize(nullptr);
    dlclose(module->library);
    close(module->fd);
    delete module;
}

unsigned Pkcs11ModuleReferences(LPCWSTR path) {
    std::string key;
    if (FAILED(Canonical(path, &key)))
        return 0;
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = Table().find(key);
    return found == Table().end() ? 0 : found->second->references;
}

HRESULT Pkcs11CheckModuleFile(LPCWSTR path, Pkcs11ModuleVerifier verifier, void* verifierContext) {
    std::string key;
    HRESULT hr = Canonical(path, &key);
    if (FAILED(hr))
        return hr;
    std::vector<BYTE> bytes;
    return ReadTrusted(path, key, verifier, verifierContext, &bytes);
}

CK_RV Pkcs11GetInitializedSlots(CK_FUNCTION_LIST_PTR functions, CK_SLOT_ID* slots, CK_ULONG* count) {
    if (!functions || !count)
        return CKR_ARGUMENTS_BAD;
    CK_ULONG present = 0;
    CK_RV rv = functions->C_GetSlotList(CK_TRUE, nullptr, &present);
    if (rv != CKR_OK)
        return rv;
    std::vector<CK_SLOT_ID> all(present);
    if (present) {
        rv = functions->C_GetSlotList(CK_TRUE, all.data(), &present);
        if (rv != CKR_OK)
            return rv;
        all.resize(present);
    }
    std::vector<CK_SLOT_ID> kept;
    for (CK_SLOT_ID slot : all) {
        CK_TOKEN_INFO info;
        rv = functions->C_GetTokenInfo(slot, &info);
        if (rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_TOKEN_NOT_RECOGNIZED)
            continue;
        if (rv != CKR_OK)
            return rv;
        if (info.flags & CKF_TOKEN_INITIALIZED)
            kept.push_back(slot);
    }
    CK_ULONG room = *count;
    *count = (CK_ULONG)kept.size();
    if (!slots)
        return CKR_OK;
    if (room < kept.size())
        return CKR_BUFFER_TOO_SMALL;
    for (size_t i = 0; i < kept.size(); i++)
        slots[i] = kept[i];
    return CKR_OK;
}
