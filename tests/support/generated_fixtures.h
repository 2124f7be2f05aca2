// Fixtures a generator script writes once per test program into a folder of
// its own under the temporary directory, removed when the program ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace testfx {

// Runs `python3 GENERATOR DIR ARGS` into a fresh folder named after `name`
// and this process. A failed generator fails the calling test.
inline std::filesystem::path GenerateFixtures(const std::string& name,
                                              const std::filesystem::path& generator,
                                              const std::string& args = "") {
    auto d = std::filesystem::temp_directory_path() / ("vpdf-" + name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    std::string cmd = "python3 '" + generator.string() + "' '" + d.string() + "'" + (args.empty() ? "" : " " + args);
    if (system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "fixture generator failed: " << generator.filename().string();
    }
    // The folders made, removed at exit.
    static struct Made {
        std::vector<std::filesystem::path> dirs;
        ~Made() {
            for (const auto& p : dirs) {
                std::filesystem::remove_all(p);
            }
        }
    } made;
    made.dirs.push_back(d);
    return d;
}

}  // namespace testfx
