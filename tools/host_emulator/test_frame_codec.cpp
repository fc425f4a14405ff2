/*
 * Tests the frame codec against fixed values and against a second, bit-at-a-time CRC. The CRC
 * tests pin crc16 on a check string, on empty input and on random data, and check that a CRC can
 * be resumed from an earlier result. ExampleFrame pins the wire layout: a channel byte, a two-byte
 * size with the low byte first, the payload, and a 16-bit check stored low byte first at bytes
 * 1022 and 1023. The remaining tests cover round trips at the payload size limits, the three ways
 * decode refuses a frame, and the text helpers for channels and hex.
 */
#include "host_emulator/frame_codec.h"

#include <gtest/gtest.h>

#include <random>

namespace orvex_host {
namespace {

// Bit-at-a-time CRC over the same polynomial: an independent form to hold the
// bytewise one against.
uint16_t crc16_bitwise(const std::vector<uint8_t>& data) {
    // The CRC starts from zero and has no final XOR, so empty input gives 0, as CrcCheckValue
    // expects.
    uint16_t crc = 0;
    for(uint8_t byte : data) {
        // Each byte enters the top eight bits, so bits are taken most significant first.
        crc ^= static_cast<uint16_t>(byte << 8);
        for(int bit = 0; bit < 8; bit++) {
            // When the top bit shifts out, the low 16 bits of the polynomial (0x0007) are XORed
            // in; otherwise the value only shifts.
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x0007) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

TEST(FrameCodec, CrcCheckValue) {
    // "123456789" is the customary check input; 0xEF6F is the value this polynomial gives from a
    // zero start.
    EXPECT_EQ(crc16("123456789"), 0xEF6F);
    EXPECT_EQ(crc16(""), 0x0000);
}

TEST(FrameCodec, CrcMatchesBitwiseFormOnRandomData) {
    std::mt19937 random(12345);
    // The odd sizes leave a remainder when halved, which the resume check below relies on.
    for(size_t size : {1u, 2u, 3u, 7u, 64u, 1022u}) {
        std::vector<uint8_t> data(size);
        for(uint8_t& byte : data) byte = static_cast<uint8_t>(random());
        EXPECT_EQ(crc16(data.data(), data.size()), crc16_bitwise(data)) << "size " << size;
        // Continuing a computation gives the same as one pass.
        const size_t half = size / 2;
        // The third argument seeds the CRC. For size 7, half is 3: the CRC of bytes 3 to 6, seeded
        // with the CRC of bytes 0 to 2, must equal the CRC of all 7.
        EXPECT_EQ(crc16(data.data() + half, size - half, crc16(data.data(), half)), crc16(data.data(), size));
    }
}

TEST(FrameCodec, ExampleFrame) {
    const uint8_t payload[] = {0x01, 0x02, 0x03, 0x04};
    std::optional<WireFrame> wire = encode_frame(3, payload, sizeof(payload));
    ASSERT_TRUE(wire);
    // Channel 3, then size 4 as 0x04 0x00 (low byte first), then the four payload bytes.
    const uint8_t covered[] = {0x03, 0x04, 0x00, 0x01, 0x02, 0x03, 0x04};
    EXPECT_TRUE(std::equal(std::begin(covered), std::end(covered), wire->begin()));
    // 0xB302 is stored low byte first: 0x02 at byte 1022 and 0xB3 at byte 1023.
    EXPECT_EQ(wire_check(wire->data()), 0xB302);
    EXPECT_EQ((*wire)[1022], 0x02);
    EXPECT_EQ((*wire)[1023], 0xB3);
    // Channel 0 with no payload checks to 0.
    EXPECT_EQ(wire_check(encode_frame(0, nullptr, 0)->data()), 0);
}

TEST(FrameCodec, DecodeRoundTripAtTheSizeLimits) {
    for(size_t size : {0u, 1u, 4u, 1019u}) {
        std::vector<uint8_t> payload(size);
        for(size_t i = 0; i < size; i++) payload[i] = static_cast<uint8_t>(i * 7 + 1);
        std::optional<WireFrame> wire = encode_frame(15, payload.data(), size);
        ASSERT_TRUE(wire) << size;
        DecodedFrame decoded = decode_frame(wire->data());
        ASSERT_EQ(decoded.status, FrameStatus::Valid) << describe_status(decoded);
        EXPECT_EQ(decoded.frame.channel, 15);
        EXPECT_EQ(decoded.frame.payload, payload);
    }
    // encode_frame returns an empty optional rather than truncating an oversized payload.
    EXPECT_FALSE(encode_frame(1, std::vector<uint8_t>(1020).data(), 1020));
}

TEST(FrameCodec, Validation) {
    const uint8_t payload[] = {0xAA, 0x55, 0x00};
    const WireFrame good = *encode_frame(4, payload, sizeof(payload));

    // Bytes past data_size carry no meaning.
    WireFrame tail = good;
    // This overwrites only the padding between the end of the payload and the check.
    for(size_t i = kDataOffset + sizeof(payload); i < kCheckOffset; i++) tail[i] = 0xEE;
    EXPECT_EQ(decode_frame(tail.data()).status, FrameStatus::Valid);

    // A flipped payload bit or a wrong check fails.
    WireFrame flipped = good;
    flipped[kDataOffset + 1] ^= 0x10;
    DecodedFrame bad = decode_frame(flipped.data());
    EXPECT_EQ(bad.status, FrameStatus::BadCheck);
    // check_received is read from the frame as stored, so it still holds the good frame's check.
    EXPECT_EQ(bad.check_received, wire_check(good.data()));
    EXPECT_NE(bad.check_computed, bad.check_received);
    WireFrame wrong_check = good;
    set_wire_check(wrong_check.data(), static_cast<uint16_t>(wire_check(good.data()) ^ 1));
    EXPECT_EQ(decode_frame(wrong_check.data()).status, FrameStatus::BadCheck);

    // data_size 1020 is bad even with a check that matches its first 1019.
    WireFrame too_long = good;
    // The size is written low byte first, as 1020 = 0x03FC splits into 0xFC then 0x03.
    too_long[1] = 1020 & 0xFF;
    too_long[2] = 1020 >> 8;
    // The check is recomputed so that the size is the only fault and the result must be BadSize,
    // not BadCheck.
    set_wire_check(too_long.data(), frame_check(too_long.data()));
    EXPECT_EQ(decode_frame(too_long.data()).status, FrameStatus::BadSize);

    // A valid check on a channel past the table is still refused.
    WireFrame channel16 = good;
    // 16 is one past the highest channel, matching parse_channel, which accepts 15 and refuses 16.
    channel16[0] = 16;
    set_wire_check(channel16.data(), frame_check(channel16.data()));
    EXPECT_EQ(decode_frame(channel16.data()).status, FrameStatus::BadChannel);
}

TEST(FrameCodec, ChannelsAndHexAsPeopleTypeThem) {
    // A channel may be given by its full name, in decimal or in 0x hex; a partial name such as
    // "lights" is refused.
    EXPECT_EQ(parse_channel("status_lights"), 3);
    EXPECT_EQ(parse_channel("15"), 15);
    EXPECT_EQ(parse_channel("0x0f"), 15);
    EXPECT_EQ(parse_channel("16"), std::nullopt);
    EXPECT_EQ(parse_channel("lights"), std::nullopt);
    EXPECT_EQ(parse_channel(""), std::nullopt);
    EXPECT_STREQ(channel_name(0), "input");
    EXPECT_STREQ(channel_name(9), "unassigned");

    // A token may carry a 0x prefix and hold several bytes: "ff00" gives 0xff then 0x00.
    EXPECT_EQ(parse_hex_bytes({"01", "0x2a", "ff00"}), (std::vector<uint8_t>{0x01, 0x2a, 0xff, 0x00}));
    std::string error;
    // A token with an odd number of digits is refused, and the error quotes that token.
    EXPECT_EQ(parse_hex_bytes({"01", "2"}, &error), std::nullopt);
    EXPECT_NE(error.find("'2'"), std::string::npos);
    EXPECT_EQ(parse_hex_bytes({"zz"}), std::nullopt);
    const uint8_t bytes[] = {0x00, 0x7f, 0xff};
    EXPECT_EQ(hex_bytes(bytes, 3), "00 7f ff");
    // The third argument caps how many bytes are shown; the rest appear as "...".
    EXPECT_EQ(hex_bytes(bytes, 3, 2), "00 7f ...");
}

} // namespace
} // namespace orvex_host
