// What the PKCS#11 tests share: the code-signing PKI, a SoftHSM token store
// of their own, and a copy of the SoftHSM module with or without a signature
// beside it. Made at run time by the generators in tests/fixtures/tokens.
#pragma once

#include "temp_dir.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace p11test {

constexpr const char* kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kUserPin = "123456";
constexpr const char* kSoPin = "87654321";

inline std::string FixtureScript(const char* name) {
    return (std::filesystem::path(__FILE__).parent_path() / "../fixtures/tokens" / name).lexically_normal().string();
}

inline int Run(const std::string& cmd) {
    return system(cmd.c_str());
}

// The code-signing PKI, made once per test program.
inline const std::string& CodePki() {
    static const TempDir folder("vpdf-codepki");
    static std::string dir;
    if (dir.empty()) {
        dir = folder.Path();
        int rc = Run("bash '" + FixtureScript("make_codesign_pki.sh") + "' '" + dir + "' >/dev/null 2>&1");
        EXPECT_EQ(rc, 0) << "make_codesign_pki.sh failed";
    }
    return dir;
}

// Writes FILE.p7s (or out) signed by the PKI's NAME certificate, carrying the
// intermediate.
inline void SignP7s(const std::string& file, const std::string& name, const std::string& out = "") {
    const std::string& pki = CodePki();
    std::string cmd = "bash '" + FixtureScript("sign_p7s.sh") + "' '" + file + "' '" + pki + "/" + name + ".pem' '" +
                      pki + "/" + name + ".key' '" + pki + "/inter.pem'";
    if (!out.empty())
        cmd += " '" + out + "'";
    ASSERT_EQ(Run(cmd + " 2>/dev/null"), 0) << cmd;
}

// A SoftHSM token store with one initialised token ("vpdf", user PIN
// kUserPin); SoftHSM shows a spare uninitialised token beside it.
// SOFTHSM2_CONF points at it for the rest of the program.
inline const std::string& SoftHsmStore() {
    static const TempDir folder("vpdf-softhsm");
    static std::string dir;
    if (dir.empty()) {
        dir = folder.Path();
        std::filesystem::create_directories(dir + "/tokens");
        std::ofstream(dir + "/softhsm2.conf") << "directories.tokendir = " << dir << "/tokens\n"
                                              << "objectstore.backend = file\nlog.level = ERROR\n";
        setenv("SOFTHSM2_CONF", (dir + "/softhsm2.conf").c_str(), 1);
        int rc = Run(std::string("softhsm2-util --init-token --free --label vpdf --so-pin ") + kSoPin + " --pin " +
                     kUserPin + " >/dev/null 2>&1");
        EXPECT_EQ(rc, 0) << "softhsm2-util --init-token failed";
    }
    return dir;
}

// A copy of the SoftHSM module at DIR/NAME, signed by the PKI's SIGNER (none:
// unsigned).
inline std::string ModuleCopy(const std::string& dir, const std::string& name, const char* signer = "signer") {
    std::string path = dir + "/" + name;
    std::filesystem::copy_file(kSoftHsmModule, path, std::filesystem::copy_options::overwrite_existing);
    if (signer)
        SignP7s(path, signer);
    return path;
}

inline std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

}  // namespace p11test
