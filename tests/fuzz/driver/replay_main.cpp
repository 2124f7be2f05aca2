// Replays every file of the given folders (or the given files) through the
// named fuzz target once, so the seed corpora run as regression tests in
// builds without libFuzzer:
//   fuzz_replay <target> <folder or file>...
#include "replay_targets.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

static void Replay(const FuzzTarget& target, const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Run from a copy of exactly the file's size, so reads past the input
    // show up under a memory checker.
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    target.run(copy.data(), copy.size());
}

int main(int argc, char** argv) {
    const FuzzTarget* target = nullptr;
    for (size_t i = 0; argc > 1 && i < kFuzzTargetCount; i++) {
        if (strcmp(kFuzzTargets[i].name, argv[1]) == 0) {
            target = &kFuzzTargets[i];
        }
    }
    if (!target) {
        fprintf(stderr, "usage: %s <target> <folder or file>...\ntargets:", argv[0]);
        for (size_t i = 0; i < kFuzzTargetCount; i++) {
            fprintf(stderr, " %s", kFuzzTargets[i].name);
        }
        fprintf(stderr, "\n");
        return 2;
    }
    int count = 0;
    for (int i = 2; i < argc; i++) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
                if (e.is_regular_file()) {
                    Replay(*target, e.path());
                    count++;
                }
            }
        } else if (std::filesystem::exists(p)) {
            Replay(*target, p);
            count++;
        }
    }
    printf("replayed %d inputs\n", count);
    return 0;
}
