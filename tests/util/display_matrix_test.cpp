/*
 * Builds display matrices from an angle and a mirror flag, passes them through their byte form and
 * checks that both values come back.
 */
#include "util/display_matrix.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(DisplayMatrix, RotationAndMirrorComeBackFromTheMatrix)
{
    struct Case {
        double degrees;
        bool hflip;
    } const cases[] = {{0, false}, {90, false}, {-90, false}, {180, false},
                       {30, false}, {0, true},  {90, true},   {-45, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.degrees);
        int32_t m[9], back[9];
        ASSERT_TRUE(display_matrix_make(m, c.degrees, c.hflip, false));
        uint8_t bytes[DISPLAY_MATRIX_SIZE];
        display_matrix_to_bytes(m, bytes);
        // Element 8 fills bytes 32 to 35, and 1 << 30 is 0x40000000, so its top byte comes last.
        EXPECT_EQ(bytes[32 + 3], 0x40); // 1.0 in 2.30, little-endian
        display_matrix_from_bytes(bytes, back);
        EXPECT_EQ(memcmp(m, back, sizeof m), 0);
        // Starts out wrong, so the check passes only if the call writes it.
        bool hflip = !c.hflip;
        EXPECT_NEAR(display_matrix_rotation(back, &hflip), c.degrees == 180 ? 180 : c.degrees,
                    1e-3);
        EXPECT_EQ(hflip, c.hflip);
    }
}

} // namespace
