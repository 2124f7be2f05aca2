// Modules: LoadLibraryW/GetProcAddress over two kinds of module.
//
// Built-in modules stand for the system DLLs whose functions the program
// looks up at run time. Parts of the layer publish them with
// RegisterBuiltinModule; a name matches one when its file name (the text
// after the last "/" or "\") equals the registered name ignoring case, in
// whatever folder the caller put it (the program asks for system DLLs by
// full path in the system folder). A DLL nobody registered does not exist,
// so the program's own "function missing" branches run.
//
// Shared objects (PKCS#11 modules) are loaded with dlopen, RTLD_NOW |
// RTLD_LOCAL, from absolute paths only: a relative name is never searched
// for in the library path or the current folder.
#pragma once

#include "win/types.h"

#include <cstddef>


class ModuleObject;
typedef ModuleObject* HMODULE;
typedef HMODULE HINSTANCE;

// Callers cast the result to the function type they expect. It returns
// nothing here (INT_PTR on Windows) because the compiler accepts a cast from
// that one function type to any other without a warning.
typedef void (*FARPROC)();

struct BuiltinSymbol {
    const char* name;
    void* address;
};
// Adds symbols to the built-in module of that name (e.g. L"comdlg32.dll"),
// creating it on first use; a symbol registered again takes the new address.
// The strings are copied. Call it from code that runs anyway (the part's own
// initialisation, before the program looks the module up): a static
// initialiser in an object file that nothing else references is dropped from
// the static library by the linker.
void RegisterBuiltinModule(LPCWSTR name, const BuiltinSymbol* symbols, size_t count);

// A built-in module, or the shared object at an absolute path. Loading the
// same shared object again gives the same handle, counted: each load needs
// its FreeLibrary. Errors: ERROR_MOD_NOT_FOUND for an unknown built-in name,
// a relative name or a missing file; ERROR_BAD_EXE_FORMAT for a file that is
// not a loadable shared object (its reason goes to the debugger output).
HMODULE LoadLibraryW(LPCWSTR name);

// Releases one load; built-in modules and the program's own module stay.
BOOL FreeLibrary(HMODULE module);
// Null: the program's own module (the hInstance of its windows and
// resources). Otherwise a built-in module, or a shared object this process
// has loaded by that path; no reference is added.
HMODULE GetModuleHandleW(LPCWSTR name);
// A symbol by name; ordinals (values below 0x10000) are not offered. Null
// with ERROR_PROC_NOT_FOUND when missing, ERROR_INVALID_HANDLE for a handle
// that is no loaded module.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// The path of the module: null or the program's own module gives the
// executable (/proc/self/exe); a shared object the path it was loaded by; a
// built-in module its registered name. Returns the length without the
// terminator; when it does not fit, the text is cut to size - 1 characters
// (terminated), size is returned and the error is ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
