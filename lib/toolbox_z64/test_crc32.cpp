// CRC-32: zlib's values for known inputs, and a CRC continued across any
// split of the input equals the CRC of the whole.
#include "toolbox_z64/crc32.h"

#include "umbo_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// One named input with its expected CRC-32; name labels the trace when a check fails.
struct Vector {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t crc;
};

// The bytes of a C string without its terminating NUL, so "123456789" gives nine bytes.
std::vector<uint8_t> text(const char* s) {
    return std::vector<uint8_t>(s, s + std::strlen(s));
}

// Byte i holds i modulo 256, so length 256 holds each value once.
std::vector<uint8_t> counting(size_t length) {
    std::vector<uint8_t> v(length);
    for(size_t i = 0; i < length; i++) v[i] = static_cast<uint8_t>(i);
    return v;
}

// Values as zlib's crc32() gives them.
const std::vector<Vector>& vectors() {
    // Built on the first call and shared by every test; the lambda entry joins four counting(256)
    // runs into 1024 bytes.
    static const std::vector<Vector> table = {
        {"check", text("123456789"), 0xCBF43926u},
        {"fox", text("The quick brown fox jumps over the lazy dog"), 0x414FA339u},
        {"single a", text("a"), 0xE8B7BE43u},
        {"32 zeros", std::vector<uint8_t>(32, 0x00), 0x190A55ADu},
        {"996 erased", std::vector<uint8_t>(996, 0xFF), 0x15B72F2Cu},
        {"0..255 four times", [] {
             std::vector<uint8_t> v;
             for(int i = 0; i < 4; i++) {
                 auto part = counting(256);
                 v.insert(v.end(), part.begin(), part.end());
             }
             return v;
         }(), 0xB70B4C26u},
    };
    return table;
}

TEST(Crc32, KnownVectors) {
    for(const auto& v : vectors()) {
        SCOPED_TRACE(v.name);
        // Seed 0 starts a fresh CRC.
        EXPECT_EQ(crc32_calc_buffer(0, v.data.data(), v.data.size()), v.crc);
    }
}

TEST(Crc32, ChainingAtEverySplitEqualsTheWhole) {
    for(const auto& v : vectors()) {
        SCOPED_TRACE(v.name);
        // split runs from 0 to size inclusive, so both the empty-first-part and empty-second-part
        // cases are covered; "check" gives ten splits.
        for(size_t split = 0; split <= v.data.size(); split++) {
            const uint32_t first = crc32_calc_buffer(0, v.data.data(), split);
            // The first part's CRC seeds the rest; ASSERT ends the test at the first failing
            // split.
            const uint32_t whole = crc32_calc_buffer(first, v.data.data() + split, v.data.size() - split);
            ASSERT_EQ(whole, v.crc) << "split at " << split;
        }
    }
}

TEST(Crc32, EmptyInputKeepsThePreviousValue) {
    // A zero length accepts a null buffer and returns the seed unchanged.
    EXPECT_EQ(crc32_calc_buffer(0, nullptr, 0), 0u);
    EXPECT_EQ(crc32_calc_buffer(0xCBF43926u, nullptr, 0), 0xCBF43926u);
}

TEST(Crc32DeathTest, BufferIsRequiredForData) {
    // A null buffer with a nonzero length must end the process through umbo_check with the crash
    // status.
    EXPECT_EXIT(crc32_calc_buffer(0, nullptr, 1), testing::ExitedWithCode(umbo_test::kCrashStatus),
                "umbo_check failed");
}

} // namespace
