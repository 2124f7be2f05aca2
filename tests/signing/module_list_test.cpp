// The PKCS#11 module list as people write it into the registry file: one
// text with "|" between the paths, or a multi-string with one path each.

#include "signing/SignConfig.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

TEST(ModuleList, TextOrMultiString) {
    // The process id makes the directory unique, so parallel runs do not share a registry file.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vpdf-modlist-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // VPDF_REGISTRY points the configuration reader at this directory, where the HKCU file is
    // written for each case.
    ScopedEnv env("VPDF_REGISTRY", dir.c_str());
    const std::string key = "[Software\\AppDataLow\\Software\\VelloranPDF.Zol\\x86P11Path]\n";
    struct Case {
        const char* value;
        const wchar_t* list;
    } cases[] = {
        {"\"Path\"=sz:\"/a/opensc-pkcs11.so|/b/libsofthsm2.so\"",
         L"/a/opensc-pkcs11.so|/b/libsofthsm2.so|UKEY_NORV_NORVKey.dll"},
        {"\"Path\"=multi_sz:\"/a/opensc-pkcs11.so\",\"/b/libsofthsm2.so\"",
         L"/a/opensc-pkcs11.so|/b/libsofthsm2.so|UKEY_NORV_NORVKey.dll"},
        {"\"Path\"=multi_sz:\"/b/libsofthsm2.so\"   ; one module", L"/b/libsofthsm2.so|UKEY_NORV_NORVKey.dll"},
        {"\"Path\"=multi_sz:", L"UKEY_NORV_NORVKey.dll"},
    };
    for (const Case& c : cases) {
        // The HKCU file is overwritten for each case, so no earlier value remains. Both value
        // forms are expected to give the same "|"-joined list with one fixed last entry, and an
        // empty multi-string gives only that entry.
        std::ofstream(dir / "HKCU", std::ios::binary) << key << c.value << "\n";
        wchar_t* list = GetPKCS11ModulePaths();
        // A null result is shown as "(null)" so the failure message still says something readable.
        EXPECT_EQ(std::wstring(list ? list : L"(null)"), c.list) << c.value;
        // The list is released with free, so GetPKCS11ModulePaths must hand back heap memory
        // allocated with malloc.
        free(list);
    }
    std::filesystem::remove_all(dir);
}
