// The frame codec: CRC-16 vectors, the checksum's coverage, the validity
// rule and encoding.
#include "intercom/intercom_frame.h"

#include "test_intercom_host.h"

#include <gtest/gtest.h>

#include <random>

using namespace intercom_test;

// The seven bytes of the second vector are a whole covered frame prefix: channel 3, data_size 4
// low byte first, then payload 01 02 03 04, the same frame encoded below.
TEST(IntercomFrame, Crc16MatchesThePublishedVectors) {
    const char* digits = "123456789";
    EXPECT_EQ(intercom_crc16(digits, 9), 0xEF6F);
    const uint8_t example[] = {0x03, 0x04, 0x00, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(intercom_crc16(example, sizeof(example)), 0xB302);
    // No bytes leave the initial value 0; a null pointer is accepted here only because the size is
    // zero.
    EXPECT_EQ(intercom_crc16(nullptr, 0), 0x0000);
}

TEST(IntercomFrame, Crc16AgreesWithBitwiseDivisionAndChains) {
    std::mt19937 random(12345);
    // Size 1 gives a first half of 0 bytes, so chaining must also work from the empty CRC 0; odd
    // sizes split unevenly.
    for(size_t size : {1u, 2u, 3u, 31u, 256u, 1022u, 4096u}) {
        SCOPED_TRACE(size);
        Bytes data(size);
        for(uint8_t& byte : data) byte = static_cast<uint8_t>(random());
        uint16_t whole = intercom_crc16(data.data(), size);
        EXPECT_EQ(whole, reference_crc16(data.data(), size));
        size_t half = size / 2;
        // The CRC of the first half is passed in as the running value for the rest.
        EXPECT_EQ(intercom_crc16_update(intercom_crc16(data.data(), half), data.data() + half, size - half), whole);
    }
}

TEST(IntercomFrame, EncodeWritesTheWorkedExample) {
    IntercomFrame frame;
    // Filling with 0x5A makes any byte that encode leaves untouched visible in the checks below.
    std::memset(&frame, 0x5A, sizeof(frame));
    const uint8_t payload[] = {0x01, 0x02, 0x03, 0x04};
    intercom_frame_encode(&frame, IntercomChannelStatusLights, payload, sizeof(payload));
    Bytes wire = frame_bytes(frame);
    ASSERT_EQ(wire.size(), 1024u);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 7), (Bytes{0x03, 0x04, 0x00, 0x01, 0x02, 0x03, 0x04}));
    // The check goes out low byte first: 0xB302 appears as 0x02 at byte 1022 and 0xB3 at byte
    // 1023.
    EXPECT_EQ(wire[1022], 0x02);
    EXPECT_EQ(wire[1023], 0xB3);
    EXPECT_EQ(Bytes(wire.begin() + 7, wire.begin() + 1022), Bytes(1015, 0x00))
        << "nothing the buffer held before goes out after the payload";
    EXPECT_EQ(intercom_frame_get_checksum(&frame), 0xB302);

    intercom_frame_encode(&frame, IntercomChannelInput, nullptr, 0);
    // Three zero covered bytes divide to a zero remainder.
    EXPECT_EQ(frame.check, 0x0000) << "channel 0 with no payload";
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
}

TEST(IntercomFrame, ValidityCountsOnlyTheCoveredBytes) {
    struct Case {
        const char* name;
        uint16_t data_size;
        bool correct_check; // check computed over the first data_size + 3 bytes
        bool valid;
    };
    const Case cases[] = {
        {"empty", 0, true, true},
        {"small", 4, true, true},
        {"largest payload", 1019, true, true},
        {"size 1020 even with a matching check", 1020, true, false},
        {"size 0xFFFF", 0xFFFF, true, false},
        {"wrong check", 4, false, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IntercomFrame frame;
        std::memset(&frame, 0x11, sizeof(frame));
        frame.channel = 7;
        frame.data_size = c.data_size;
        // From a size of 1020 on the covered bytes would run into the check
        // itself; there the check covers every byte before it.
        size_t covered = std::min<size_t>(c.data_size + 3u, 1022);
        uint16_t check = reference_crc16(reinterpret_cast<const uint8_t*>(&frame), covered);
        // Flipping bit 8 makes the check wrong by exactly one bit.
        frame.check = c.correct_check ? check : static_cast<uint16_t>(check ^ 0x0100);
        EXPECT_EQ(intercom_frame_is_valid(&frame), c.valid);
        if(c.valid) {
            // Whatever follows data_size does not matter.
            for(size_t i = c.data_size; i < sizeof(frame.data); i++) frame.data[i] = static_cast<uint8_t>(i);
            EXPECT_TRUE(intercom_frame_is_valid(&frame));
        }
    }
}

TEST(IntercomFrame, AnyCorruptedCoveredByteIsDetected) {
    IntercomFrame frame;
    std::memset(&frame, 0, sizeof(frame));
    Bytes payload = clean_bytes(100, 3);
    intercom_frame_encode(&frame, IntercomChannelCli, payload.data(), payload.size());
    ASSERT_TRUE(intercom_frame_is_valid(&frame));
    uint8_t* raw = reinterpret_cast<uint8_t*>(&frame);
    // Byte 0 is the channel, 1 the size's low byte, 3 and 102 the first and last of the 100
    // payload bytes, 1022 and 1023 the check.
    for(size_t at : {0u, 1u, 3u, 50u, 102u, 1022u, 1023u}) {
        for(uint8_t flip : {0x01, 0x80}) {
            SCOPED_TRACE(testing::Message() << "byte " << at << " flip " << int(flip));
            raw[at] ^= flip;
            EXPECT_FALSE(intercom_frame_is_valid(&frame));
            // Restoring the flip keeps each position tested against the otherwise valid frame.
            raw[at] ^= flip;
        }
    }
}

TEST(IntercomFrameDeathTest, MisuseIsFatal) {
    IntercomFrame frame{};
    uint8_t byte = 0;
    EXPECT_EXIT(intercom_frame_is_valid(nullptr), testing::ExitedWithCode(umbo_test::kCrashStatus),
                "umbo_check failed");
    // 1020 bytes are one more than the 1019 the payload holds.
    EXPECT_EXIT(intercom_frame_encode(&frame, 1, &byte, 1020), testing::ExitedWithCode(umbo_test::kCrashStatus),
                "umbo_check failed");
    // Unlike the zero-size call above, a null pointer with size 1 ends the process.
    EXPECT_EXIT(intercom_crc16(nullptr, 1), testing::ExitedWithCode(umbo_test::kCrashStatus), "umbo_check failed");
}
