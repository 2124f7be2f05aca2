/*
 * Keeps a registry of module handles, each the address of a ModuleObject: the running program,
 * built-in modules with registered symbol tables, and shared libraries opened with dlopen.
 * LoadLibraryW tries a built-in by file name before opening an absolute path; GetProcAddress looks
 * names up in the table or with dlsym, and FreeLibrary pairs each load with a dlclose. The lists
 * are guarded by gModulesLock, and incoming handles are checked by Live before use.
 */
#include "win/module.h"

#include "win/crt.h"
#include "win/file.h"
#include "win/kernel.h"

#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// The program object is static and built-in ones are never removed, so their handles stay valid; a
// shared one is destroyed when loads falls to zero.
class ModuleObject {
  public:
    enum Kind { kProgram, kBuiltin, kShared };
    explicit ModuleObject(Kind kind) : kind(kind) {}

    Kind kind;
    std::wstring name;                     // built-in: registered name; shared: path loaded by
    std::map<std::string, void*> symbols;  // built-in
    void* dl = nullptr;                    // shared
    int loads = 0;                         // shared
};

namespace {

std::mutex gModulesLock;
ModuleObject gProgram(ModuleObject::kProgram);
std::vector<std::unique_ptr<ModuleObject>> gBuiltins;
std::vector<std::unique_ptr<ModuleObject>> gShared;

bool SameNameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (win_towlower(a[i]) != win_towlower(b[i])) {
            return false;
        }
    }
    return true;
}

// Keeps what follows the last '/' or '\\': "C:\\lib\\foo.dll" gives "foo.dll".
std::wstring FileNameOf(LPCWSTR name) {
    const wchar_t* start = name;
    for (const wchar_t* p = name; *p; p++) {
        if (*p == L'/' || *p == L'\\') {
            start = p + 1;
        }
    }
    return start;
}

// With gModulesLock held.
ModuleObject* FindBuiltin(const std::wstring& fileName) {
    for (auto& m : gBuiltins) {
        if (SameNameIgnoringCase(m->name, fileName)) {
            return m.get();
        }
    }
    return nullptr;
}

// With gModulesLock held: the module behind a handle, if it is one.
ModuleObject* Live(HMODULE module) {
    if (module == &gProgram) {
        return module;
    }
    for (auto& m : gBuiltins) {
        if (m.get() == module) {
            return module;
        }
    }
    for (auto& m : gShared) {
        if (m.get() == module) {
            return module;
        }
    }
    return nullptr;
}

// dlopen runs before gModulesLock is taken; when it returns a handle already held it has raised
// its own count, so the existing object's count rises with it. The last error tells a missing file
// from one that exists but did not load.
HMODULE LoadShared(LPCWSTR name) {
    std::string path = WideToOsPath(name);
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        const char* reason = dlerror();
        if (reason) {
            OutputDebugStringA(reason);
            OutputDebugStringA("\n");
        }
        SetLastError(access(path.c_str(), F_OK) == 0 ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(gModulesLock);
    for (auto& m : gShared) {
        if (m->dl == dl) {
            m->loads++;  // dlopen counted this load as well
            return m.get();
        }
    }
    auto m = std::make_unique<ModuleObject>(ModuleObject::kShared);
    m->name = name;
    m->dl = dl;
    m->loads = 1;
    gShared.push_back(std::move(m));
    return gShared.back().get();
}

}  // namespace

// Registering a name again, in any case, adds to the same module; a symbol given twice keeps the
// later address.
void RegisterBuiltinModule(LPCWSTR name, const BuiltinSymbol* symbols, size_t count) {
    std::lock_guard<std::mutex> guard(gModulesLock);
    ModuleObject* m = FindBuiltin(name);
    if (!m) {
        gBuiltins.push_back(std::make_unique<ModuleObject>(ModuleObject::kBuiltin));
        m = gBuiltins.back().get();
        m->name = name;
    }
    for (size_t i = 0; i < count; i++) {
        m->symbols[symbols[i].name] = symbols[i].address;
    }
}

// Built-ins match on file name alone, ignoring any directory; anything else is opened only as an
// absolute path beginning with '/'.
HMODULE LoadLibraryW(LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(gModulesLock);
        if (ModuleObject* m = FindBuiltin(FileNameOf(name))) {
            return m;
        }
    }
    if (name[0] != L'/') {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return LoadShared(name);
}

// Program and built-in handles succeed without effect. dl is read first because erasing the last
// entry destroys the object, and dlclose runs after the lock is released.
BOOL FreeLibrary(HMODULE module) {
    void* dl = nullptr;
    {
        std::lock_guard<std::mutex> guard(gModulesLock);
        ModuleObject* m = Live(module);
        if (!m) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (m->kind != ModuleObject::kShared) {
            return TRUE;
        }
        dl = m->dl;
        if (--m->loads == 0) {
            for (auto it = gShared.begin(); it != gShared.end(); ++it) {
                if (it->get() == m) {
                    gShared.erase(it);
                    break;
                }
            }
        }
    }
    dlclose(dl);
    return TRUE;
}

// Shared libraries match only the exact, case-sensitive path given to LoadLibraryW; no reference
// is added.
HMODULE GetModuleHandleW(LPCWSTR name) {
    if (!name) {
        return &gProgram;
    }
    std::lock_guard<std::mutex> guard(gModulesLock);
    if (ModuleObject* m = FindBuiltin(FileNameOf(name))) {
        return m;
    }
    for (auto& m : gShared) {
        if (m->name == name) {
            return m.get();
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// The program handle and ordinals always give ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    std::lock_guard<std::mutex> guard(gModulesLock);
    ModuleObject* m = Live(module);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* address = nullptr;
    // An ordinal is a small number in the pointer, not a text to read.
    if (name && (uintptr_t)name >= 0x10000) {
        if (m->kind == ModuleObject::kBuiltin) {
            auto it = m->symbols.find(name);
            address = it != m->symbols.end() ? it->second : nullptr;
        } else if (m->kind == ModuleObject::kShared) {
            address = dlsym(m->dl, name);
        }
    }
    if (!address) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    std::wstring path;
    if (!module || module == &gProgram) {
        std::string exe(4096, '\0');
        ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
        // A link filling the whole buffer may be cut short, so it is treated as not found.
        if (n <= 0 || (size_t)n >= exe.size()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        exe.resize((size_t)n);
        path = OsPathToWide(exe.c_str());
    } else {
        std::lock_guard<std::mutex> guard(gModulesLock);
        ModuleObject* m = Live(module);
        if (!m) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        path = m->name;
    }
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A fitting path returns its length without the terminator; otherwise it is cut to size - 1
    // characters and size is returned, so a 10-character path in a 10-character buffer keeps 9 and
    // returns 10.
    if (path.size() < size) {
        path.copy(buffer, path.size());
        buffer[path.size()] = 0;
        return (DWORD)path.size();
    }
    path.copy(buffer, size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}
