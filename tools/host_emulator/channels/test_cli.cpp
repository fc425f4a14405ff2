/*
 * Checks the CLI message format: one status byte whose top two bits hold the type (Spawn 0,
 * Disconnect 1, Data 2) and whose low six bits hold the data length, then that many data bytes, so
 * one message carries at most 63 bytes.
 */
#include "host_emulator/channels/cli.h"

#include <gtest/gtest.h>

namespace orvex_host {
namespace {

TEST(CliRecords, CliMessagesAreStatusThenData) {
    EXPECT_EQ(encode_cli_message(CliMessageType::Spawn), (std::vector<uint8_t>{0x00}));
    EXPECT_EQ(encode_cli_message(CliMessageType::Disconnect), (std::vector<uint8_t>{0x40}));
    EXPECT_EQ(encode_cli_message(CliMessageType::Data, "hi"), (std::vector<uint8_t>{0x82, 'h', 'i'}));
    // 0xBF is 0x80 | 63, the largest length that fits; 64 bytes give nothing.
    EXPECT_EQ(encode_cli_message(CliMessageType::Data, std::string(63, 'a'))->at(0), 0xBF);
    EXPECT_EQ(encode_cli_message(CliMessageType::Data, std::string(64, 'a')), std::nullopt);
    EXPECT_EQ(encode_cli_message(CliMessageType::Spawn, "x"), std::nullopt);

    // 130 keystrokes: 63 + 63 + 4, in order.
    std::string keys(130, ' ');
    // Characters run from '!' to 'z', so the joined chunks must match in order.
    for(size_t i = 0; i < keys.size(); i++) keys[i] = static_cast<char>('!' + i % 90);
    const auto messages = encode_cli_keys(keys);
    ASSERT_EQ(messages.size(), 3u);
    std::string joined;
    for(const auto& message : messages) {
        std::optional<CliMessage> decoded = decode_cli_message(message.data(), message.size());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->type, CliMessageType::Data);
        joined += decoded->data;
    }
    EXPECT_EQ(joined, keys);
    // The last chunk holds 130 - 126 = 4 bytes, so its status byte is 0x80 | 4.
    EXPECT_EQ(messages[2][0], 0x84);
    EXPECT_TRUE(encode_cli_keys("").empty());
}

TEST(CliRecords, MalformedCliMessagesAreRefusedWithAReason) {
    struct Case {
        std::vector<uint8_t> payload;
        const char* reason;
    };
    // Each case breaks a different rule: an empty payload, type 3 (0xC0), a length that disagrees
    // with the bytes present, or data on a type that carries none.
    const Case cases[] = {
        {{}, "empty"},
        {{0xC0}, "type 3"},
        {{0x83, 'a'}, "states 3"},
        {{0x81, 'a', 'b'}, "states 1"},
        {{0x01, 'a'}, "Spawn with data"},
        {{0x41, 'a'}, "Disconnect with data"},
    };
    for(const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(decode_cli_message(c.payload.data(), c.payload.size(), &error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::optional<CliMessage> end = decode_cli_message(std::vector<uint8_t>{0x40}.data(), 1);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->type, CliMessageType::Disconnect);
}

} // namespace
} // namespace orvex_host
