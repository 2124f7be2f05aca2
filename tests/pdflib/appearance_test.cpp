// Appearance pieces: number printing, the cross-page piece offsets.

#include "seal/pdf-sign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SignAppearance, NumbersPrintShortestWithoutLeadingZero) {
    struct Case {
        float v;
        const char* text;
    } cases[] = {{100, "100"}, {0.5f, ".5"}, {12.5f, "12.5"}, {-0.5f, "-.5"}, {0, "0"}, {-0.0f, "0"},
                 {-70, "-70"}, {0.1f, ".1"}, {144, "144"}, {1.0f / 3, ".33333334"}, {612.25f, "612.25"}};
    for (const Case& c : cases) {
        char buf[64];
        vp_format_number(buf, sizeof(buf), c.v);
        EXPECT_STREQ(buf, c.text) << c.v;
    }
}

}  // namespace
