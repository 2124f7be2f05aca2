// The tests' view of PIN erasure: replaces the program's no-op
// cryptaudit::PinCleansed (a weak definition) so that a test can record the
// cleansed buffers. Include it in ONE source file of a test binary.
#pragma once

#include "crypt/pin_audit.h"

#include <cstddef>

namespace cryptaudit {

typedef void (*PinWipeObserver)(const unsigned char* buffer, size_t size, void* context);

namespace testobserver {
inline PinWipeObserver gObserver = nullptr;
inline void* gContext = nullptr;
}  // namespace testobserver

inline void SetPinWipeObserver(PinWipeObserver observer, void* context) {
    testobserver::gObserver = observer;
    testobserver::gContext = context;
}

void PinCleansed(const unsigned char* buffer, size_t size) {
    if (testobserver::gObserver) {
        testobserver::gObserver(buffer, size, testobserver::gContext);
    }
}

}  // namespace cryptaudit
