// HSV to RGB: worked values across the six hue regions, grey, and the dim
// hue circle the status LED's rainbow runs on.

#include "toolbox_z64/color.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

struct HsvCase {
    uint8_t h, s, v;
    uint8_t r, g, b;
};

TEST(Color, HsvToRgbMatchesWorkedValues) {
    const HsvCase cases[] = {
        // s 0 is grey whatever the hue.
        {0, 0, 0, 0, 0, 0},
        {200, 0, 77, 77, 77, 77},
        // Full saturation and value, one hue per region (0..5), and the
        // last hue of the circle.
        {0, 255, 255, 255, 0, 0},
        {85, 255, 255, 3, 255, 0},
        {128, 255, 255, 0, 255, 252},
        {171, 255, 255, 0, 3, 255},
        {213, 255, 255, 246, 0, 255},
        {255, 255, 255, 255, 0, 15},
        // Region borders: 42 is the last hue of region 0, 43 the first of 1.
        {42, 255, 16, 16, 15, 0},
        {43, 255, 16, 15, 16, 0},
        // Partial saturation: p, q and t all away from 0 and v.
        {100, 128, 200, 99, 200, 132},
        // The rainbow's start: hues 0..2 round to the same dim red, 3 is the
        // first with green.
        {0, 255, 16, 16, 0, 0},
        {1, 255, 16, 16, 0, 0},
        {2, 255, 16, 16, 0, 0},
        {3, 255, 16, 16, 1, 0},
    };
    for(const HsvCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "h " << int(c.h) << " s " << int(c.s) << " v " << int(c.v));
        Color color = color_hsv_to_rgb(c.h, c.s, c.v);
        EXPECT_EQ(c.r, color.r);
        EXPECT_EQ(c.g, color.g);
        EXPECT_EQ(c.b, color.b);
    }
}

TEST(Color, BlueComesFirstInMemory) {
    EXPECT_EQ(0u, offsetof(Color, b));
    EXPECT_EQ(1u, offsetof(Color, g));
    EXPECT_EQ(2u, offsetof(Color, r));
}

} // namespace
