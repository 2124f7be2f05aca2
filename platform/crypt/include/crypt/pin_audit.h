// Erasing PINs: every holder of a PIN cleanses its buffer through
// CleansePin before the memory is released or reused.
#pragma once

#include <cstddef>

namespace cryptaudit {

// Cleanses a buffer that held a PIN (OPENSSL_cleanse), then passes it to
// PinCleansed.
void CleansePin(void* buffer, size_t size);

// Sees every cleansed PIN buffer. The program's own does nothing; a test
// binary links one of its own in its place (a weak definition) to check that
// the buffers read zero. Nothing can be registered while the program runs.
void PinCleansed(const unsigned char* buffer, size_t size);

}  // namespace cryptaudit
