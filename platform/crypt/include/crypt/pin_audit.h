// Lets tests see that the key providers erase PINs: the observer is called
// with every buffer that held a PIN, after it was cleansed and just before
// its memory is released or reused. Not for the program itself.
#pragma once

#include <cstddef>

namespace cryptaudit {

typedef void (*PinWipeObserver)(const unsigned char* buffer, size_t size, void* context);
void SetPinWipeObserver(PinWipeObserver observer, void* context);

// Cleanses a buffer that held a PIN (OPENSSL_cleanse) and shows it to the
// observer. Every holder of a PIN calls it before releasing the memory.
void CleansePin(void* buffer, size_t size);

}  // namespace cryptaudit
