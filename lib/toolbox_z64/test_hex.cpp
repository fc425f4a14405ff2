// Hex digits: every byte value is classified, and the nibble is required.
#include "toolbox_z64/hex.h"

#include "umbo_test.h"

#include <gtest/gtest.h>

namespace {

TEST(Hex, EveryCharacterIsClassified) {
    // All 256 byte values are tried, including those that give a negative char; only 0-9, a-f and
    // A-F are digits.
    for(int c = 0; c < 256; c++) {
        const char ch = static_cast<char>(c);
        int expected = -1;
        if(c >= '0' && c <= '9') expected = c - '0';
        if(c >= 'a' && c <= 'f') expected = c - 'a' + 10;
        if(c >= 'A' && c <= 'F') expected = c - 'A' + 10;
        // Sentinel: a non-digit must return false and leave the nibble as it was.
        uint8_t nibble = 0xEE;
        SCOPED_TRACE(c);
        EXPECT_EQ(hex_char_to_hex_nibble(ch, &nibble), expected >= 0);
        EXPECT_EQ(nibble, expected >= 0 ? expected : 0xEE) << "nibble written for a non-digit";
    }
}

TEST(HexDeathTest, NibbleIsRequired) {
    // A null nibble pointer must abort through umbo_check even for a valid digit.
    EXPECT_EXIT(hex_char_to_hex_nibble('a', nullptr), testing::ExitedWithCode(umbo_test::kCrashStatus),
                "umbo_check failed");
}

} // namespace
