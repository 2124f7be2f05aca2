// The trusted store is built once, by its thread or by the first check that
// comes before the thread starts. Each case runs in a child process: the
// store is built once per process.
#include "pdflib/seal/pdf-verify.h"
#include "signing/TrustedStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Exit code 0 when every check of the process got the same store.
[[noreturn]] void ExitWithChecks(int checks) {
    std::vector<X509_STORE*> seen(checks, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < checks; i++) {
        threads.emplace_back([&seen, i] {
            gAwaitTrustedStore();
            seen[i] = gTrustedStore;
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (X509_STORE* s : seen) {
        if (!s || s != seen[0]) {
            std::_Exit(1);
        }
    }
    std::_Exit(0);
}

TEST(TrustedStoreDeathTest, ChecksBeforeTheThreadBuildItOnce) {
    EXPECT_EXIT(
        {
            PrepareTrustedStore();
            ExitWithChecks(4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(TrustedStoreDeathTest, ChecksWaitForTheThread) {
    EXPECT_EXIT(
        {
            PrepareTrustedStore();
            StartBuildingTrustedStore();
            StartBuildingTrustedStore();
            ExitWithChecks(4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(TrustedStoreDeathTest, TheThreadAfterTheFirstCheckDoesNothing) {
    EXPECT_EXIT(
        {
            PrepareTrustedStore();
            gAwaitTrustedStore();
            X509_STORE* first = gTrustedStore;
            StartBuildingTrustedStore();
            gAwaitTrustedStore();
            std::_Exit(first && gTrustedStore == first ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
