/*
 * Checks the Win32 module calls on Linux: built-in modules registered with a symbol table and
 * found by file name, shared objects loaded through an absolute path, and rejected names, files
 * and handles with their last-error codes. Built-in names match on the final path component
 * ignoring case, while symbol lookup keeps case. Shared objects are counted per load and released
 * by matching FreeLibrary calls. Each failing call is preceded by SetLastError(0), so the code
 * checked is the one that call set. GetModuleFileNameW is checked for the program and for a
 * library, including buffers too small for the path.
 */
#include "win/module.h"

#include "win/file.h"
#include "win/kernel.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Answer and OtherAnswer return different values, so a call shows which function a symbol
// currently points to.
INT_PTR Answer() {
    return 42;
}
INT_PTR OtherAnswer() {
    return 43;
}

// Registers VpdfTest32.dll with Answer alone, and the count 1 matches the array; calling it again
// after other registrations points Answer back at the function returning 42.
void RegisterTestModule() {
    const BuiltinSymbol symbols[] = {{"Answer", reinterpret_cast<void*>(&Answer)}};
    RegisterBuiltinModule(L"VpdfTest32.dll", symbols, 1);
}

// The path of the C library this process runs with: a real shared object
// that is always there.
std::wstring LibcPath() {
    // dladdr on getpid reports the shared object that defines it, and its file name is the C
    // library's path as the dynamic linker loaded it.
    Dl_info info = {};
    EXPECT_NE(dladdr(reinterpret_cast<void*>(&getpid), &info), 0);
    return OsPathToWide(info.dli_fname);
}

}  // namespace

TEST(KernelModule, BuiltinModulesMatchTheirFileNameIgnoringCase) {
    RegisterTestModule();
    HMODULE expected = LoadLibraryW(L"vpdftest32.dll");
    ASSERT_NE(expected, nullptr);
    // Matching uses only the file name, so Windows and Unix directories and any case of the name
    // or extension all reach the registered module.
    const wchar_t* names[] = {
        L"VPDFTEST32.DLL",
        L"C:\\Windows\\System32\\VpdfTest32.dll",  // how the program asks for system DLLs
        L"/usr/lib/vpdftest32.DLL",
    };
    for (const wchar_t* name : names) {
        EXPECT_EQ(LoadLibraryW(name), expected) << name;
        EXPECT_EQ(GetModuleHandleW(name), expected) << name;
    }

    FARPROC answer = GetProcAddress(expected, "Answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(reinterpret_cast<INT_PTR (*)()>(answer)(), 42);

    struct Missing {
        const char* name;
        LPCSTR symbol;
    };
    // Each lookup fails with ERROR_PROC_NOT_FOUND: a name differing only in case, an unregistered
    // name, an ordinal passed as a small integer pointer, and null.
    const Missing missing[] = {
        {"symbol names keep their case", "answer"},
        {"unknown symbol", "Riddle"},
        {"ordinal", reinterpret_cast<LPCSTR>(5)},
        {"null", nullptr},
    };
    for (const Missing& m : missing) {
        SCOPED_TRACE(m.name);
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(expected, m.symbol), nullptr);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    }

    // Registering again adds and replaces symbols of the same module.
    const BuiltinSymbol more[] = {{"Answer", reinterpret_cast<void*>(&OtherAnswer)},
                                  {"Question", reinterpret_cast<void*>(&Answer)}};
    // The module is named in another case yet is the same module: Answer now returns 43, and
    // Question is added, returning 42.
    RegisterBuiltinModule(L"VPDFTEST32.dll", more, 2);
    EXPECT_EQ(LoadLibraryW(L"vpdftest32.dll"), expected);
    EXPECT_EQ(reinterpret_cast<INT_PTR (*)()>(GetProcAddress(expected, "Answer"))(), 43);
    EXPECT_EQ(reinterpret_cast<INT_PTR (*)()>(GetProcAddress(expected, "Question"))(), 42);

    // Built-in modules are never unloaded.
    EXPECT_TRUE(FreeLibrary(expected));
    EXPECT_TRUE(FreeLibrary(expected));
    EXPECT_NE(GetProcAddress(expected, "Answer"), nullptr);
    RegisterTestModule();
}

// Windows DLLs nobody provides are missing, so the program's own fallbacks
// run; and nothing is looked for by a relative name, even where the dynamic
// linker would find it.
TEST(KernelModule, UnknownAndRelativeNamesAreNotFound) {
    // Bare Windows DLL names, absolute paths that do not exist, relative libc names, and the empty
    // string all fail alike with ERROR_MOD_NOT_FOUND.
    const wchar_t* names[] = {
        L"ktmw32.dll",
        L"dbghelp.dll",
        L"mlang.dll",
        L"uiautomationcore.dll",
        L"C:\\Windows\\system32\\dbghelp.dll",
        L"/nonexistent/folder/dbghelp.dll",
        L"libc.so.6",
        L"./libc.so.6",
        L"lib/libc.so.6",
        L"",
    };
    for (const wchar_t* name : names) {
        SCOPED_TRACE(testing::Message() << "name: " << std::string(WideToOsPath(name)));
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(name), nullptr);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    }
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    // GetModuleHandleW only finds modules that are loaded, and it reports the same error.
    EXPECT_EQ(GetModuleHandleW(L"dbghelp.dll"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
}

TEST(KernelModule, SharedObjectFromAnAbsolutePath) {
    std::wstring path = LibcPath();
    // Only absolute paths load shared objects, so the test relies on dladdr giving an absolute
    // name.
    ASSERT_EQ(path[0], L'/');
    HMODULE m = LoadLibraryW(path.c_str());
    ASSERT_NE(m, nullptr);
    // A second load returns the same handle and adds one to its count, which the two FreeLibrary
    // calls below undo.
    EXPECT_EQ(LoadLibraryW(path.c_str()), m);  // counted, same handle
    EXPECT_EQ(GetModuleHandleW(path.c_str()), m);

    FARPROC f = GetProcAddress(m, "getpid");
    ASSERT_NE(f, nullptr);
    // Calling the resolved getpid and matching the process id shows that the pointer is the real
    // function.
    EXPECT_EQ(reinterpret_cast<pid_t (*)()>(f)(), getpid());
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(m, "NoSuchFunctionAnywhere"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);

    wchar_t buf[4096];
    // n is the number of characters written, without the terminator, so the string of that length
    // must equal the path that was loaded.
    DWORD n = GetModuleFileNameW(m, buf, 4096);
    EXPECT_EQ(std::wstring(buf, n), path);

    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_NE(GetProcAddress(m, "getpid"), nullptr);  // one load is left
    EXPECT_TRUE(FreeLibrary(m));
    // Gone: the handle names no module any more.
    SetLastError(0);
    // After the last release the handle is unknown, and both FreeLibrary and GetProcAddress report
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(FreeLibrary(m));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddress(m, "getpid"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(KernelModule, Pkcs11ModuleLoads) {
    // softhsm2 is a PKCS#11 module whose entry point is C_GetFunctionList; the first readable
    // install path is loaded and freed, and the test is skipped when neither exists.
    const char* candidates[] = {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"};
    for (const char* path : candidates) {
        if (access(path, R_OK) != 0) {
            continue;
        }
        std::wstring wide = OsPathToWide(path);
        HMODULE m = LoadLibraryW(wide.c_str());
        ASSERT_NE(m, nullptr) << path;
        EXPECT_NE(GetProcAddress(m, "C_GetFunctionList"), nullptr);
        EXPECT_TRUE(FreeLibrary(m));
        return;
    }
    GTEST_SKIP() << "softhsm2 is not installed";
}

TEST(KernelModule, FilesThatAreNoSharedObjects) {
    TempDir tmp("vpdf-module");
    const std::string& dir = tmp.path;
    std::string file = dir + "/notelf.so";
    // A text file with the .so suffix fails with ERROR_BAD_EXE_FORMAT, while for a directory only
    // a nonzero error is required.
    std::ofstream(file) << "just text\n";
    std::wstring wide = OsPathToWide(file.c_str());
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(wide.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_EXE_FORMAT);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(OsPathToWide(dir.c_str()).c_str()), nullptr);  // a folder
    EXPECT_NE(GetLastError(), (DWORD)ERROR_SUCCESS);
}

TEST(KernelModule, ProgramModuleAndItsPath) {
    HMODULE self = GetModuleHandleW(nullptr);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(GetModuleHandleW(nullptr), self);
    // The program's handle is the same on each call, and FreeLibrary leaves it in place; main is
    // not found through it.
    EXPECT_TRUE(FreeLibrary(self));  // stays
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(self, "main"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);

    // /proc/self/exe links to the running executable, the path that GetModuleFileNameW must return
    // for both null and the program's handle, with its length as the result.
    std::wstring exe = OsPathToWide(std::filesystem::read_symlink("/proc/self/exe").c_str());
    wchar_t buf[4096];
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 4096), exe.size());
    EXPECT_EQ(std::wstring(buf), exe);
    EXPECT_EQ(GetModuleFileNameW(self, buf, 4096), exe.size());

    // Too small: cut and terminated, the size returned.
    wchar_t small[6];
    SetLastError(0);
    // With room for 6 characters the call writes the first 5 and a terminator, returns the buffer
    // size 6 and sets ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 6), 6u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::wstring(small), exe.substr(0, 5));
    // Exactly the text without room for the terminator is too small as well.
    std::vector<wchar_t> exact(exe.size());
    // A buffer of exactly exe.size() characters returns that size, the same sign of truncation.
    EXPECT_EQ(GetModuleFileNameW(nullptr, exact.data(), (DWORD)exact.size()), exe.size());
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);

    int notAModule;
    SetLastError(0);
    // The address of a local int is no module handle, so both calls fail with
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&notAModule), buf, 4096), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&notAModule), "x"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}
