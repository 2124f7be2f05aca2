// The call counters of the stand-in SKF module, shared by the module and
// the tests that read them through FakeSkf_State.
#pragma once

#include <cstdint>

struct FakeSkfState {
    int verifyPin;
    int clearSecureState;
    int eccSign;
    int rsaSign;
    int closeContainer;
    int closeApplication;
    int disconnect;
    int loggedIn;
    uint32_t failClose;  // returned by the close functions when not 0
};
