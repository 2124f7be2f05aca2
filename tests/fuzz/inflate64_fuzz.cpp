// Deflate64 inflater over any bytes: the first two bytes choose the output
// size; no write may pass it (guard bytes behind the output stay intact) and
// the produced count never exceeds it.
#include "ebook/Inflate64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    size_t outLen = ((size_t)data[0] << 8 | data[1]) * 4;
    std::vector<uint8_t> in(data + 2, data + size);
    std::vector<uint8_t> out(outLen + 64, 0xA5);
    size_t produced = 0;
    Inflate64(in.data(), in.size(), out.data(), outLen, &produced);
    if (produced > outLen) {
        abort();
    }
    for (size_t i = outLen; i < out.size(); i++) {
        if (out[i] != 0xA5) {
            abort();
        }
    }
    return 0;
}
