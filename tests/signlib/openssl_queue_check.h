// Included once per test executable: fails the run when a test leaves
// errors on the thread's OpenSSL error queue. An error left behind becomes
// the "Openssl" text of a later, unrelated failure line, and a later check
// of the queue sees it.
#pragma once

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>
#include <vector>

namespace openssl_queue_check {

inline std::vector<std::string>& Leaks() {
    static std::vector<std::string> leaks;
    return leaks;
}

class Listener : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& info) override {
        unsigned long err = ERR_peek_error();
        if (err == 0) {
            return;
        }
        char text[256];
        ERR_error_string_n(err, text, sizeof(text));
        Leaks().push_back(std::string(info.test_suite_name()) + "." + info.name() + ": " + text);
        ERR_clear_error();
    }
};

class Environment : public testing::Environment {
    void TearDown() override {
        for (const std::string& leak : Leaks()) {
            ADD_FAILURE() << "OpenSSL errors left queued by " << leak;
        }
    }
};

inline bool Install() {
    testing::UnitTest::GetInstance()->listeners().Append(new Listener);
    testing::AddGlobalTestEnvironment(new Environment);
    return true;
}

}  // namespace openssl_queue_check
