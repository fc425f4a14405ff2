/*
 * Tests the record encodings carried in frame payloads: 4-byte input events, 4-byte status-light
 * commands, and CLI messages whose first byte packs a type and a data length. Each decode test
 * pairs fixed bytes with the expected value and its text. Encoding is checked by decoding its
 * output rather than by comparing bytes, because some input bytes are ignored. Malformed records
 * must fail with a non-empty reason.
 */
#include "records.h"

#include <gtest/gtest.h>

namespace orvex_host {
namespace {

TEST(Records, InputEventsDecode) {
    struct Case {
        std::array<uint8_t, 4> wire;
        InputEvent event;
        const char* text;
    };
    // Byte 0 selects button (0), switch (1) or encoder (2). For a button, byte 2 is the button and
    // byte 3 the action. An encoder value is a signed 16-bit number in bytes 2 and 3, low byte
    // first, so 0xFE 0xFF is -2 and 0x00 0x80 is -32768. Byte 1 is ignored, as the 0x5A case
    // shows.
    const Case cases[] = {
        {{0, 0, 0, 0}, InputEvent::button_event(InputButton::Ok, InputAction::Press), "button ok press"},
        {{0, 0x5A, 2, 1}, InputEvent::button_event(InputButton::Start, InputAction::Release), "button start release"},
        {{1, 0, 3, 0x77}, InputEvent::switch_event(InputSwitchPosition::Apps), "switch apps"}, // byte 3 ignored
        {{2, 0, 0x03, 0x00}, InputEvent::encoder_event(3), "encoder +3"},
        {{2, 0, 0xFE, 0xFF}, InputEvent::encoder_event(-2), "encoder -2"},
        {{2, 0, 0x00, 0x80}, InputEvent::encoder_event(-32768), "encoder -32768"},
    };
    for(const Case& c : cases) {
        std::optional<InputEvent> event = decode_input_event(c.wire.data(), c.wire.size());
        ASSERT_TRUE(event) << c.text;
        EXPECT_TRUE(*event == c.event) << c.text;
        EXPECT_EQ(describe(*event), c.text);
    }
    // Encoding gives back what decodes to the same event.
    for(const Case& c : cases) {
        // The encoded bytes can differ from the case's bytes (0x5A or 0x77 become something else),
        // so the check compares decoded events.
        const auto wire = encode_input_event(c.event);
        EXPECT_TRUE(*decode_input_event(wire.data(), wire.size()) == c.event) << c.text;
    }
}

TEST(Records, MalformedInputEventsAreRefusedWithAReason) {
    // The cases are kind 3, button 3, action 2 and switch 5; each value is one past what the valid
    // cases use.
    const std::array<uint8_t, 4> bad[] = {{3, 0, 0, 0}, {0, 0, 3, 0}, {0, 0, 0, 2}, {1, 0, 5, 0}};
    for(const auto& wire : bad) {
        std::string error;
        EXPECT_FALSE(decode_input_event(wire.data(), wire.size(), &error));
        EXPECT_FALSE(error.empty());
    }
    const uint8_t five[] = {0, 0, 0, 0, 0};
    std::string error;
    EXPECT_FALSE(decode_input_event(five, 5, &error));
    // The length check names the actual size in its reason.
    EXPECT_NE(error.find("5 bytes"), std::string::npos);
}

TEST(Records, StatusLightsCommandIsPresetThenBlueGreenRed) {
    // Fade is preset 2, followed by blue 0, green 128 and red 255.
    const auto command = encode_status_lights_command(StatusLightsPreset::Fade, Color{255, 128, 0});
    EXPECT_EQ(command, (std::array<uint8_t, 4>{2, 0, 128, 255}));
    EXPECT_EQ(parse_preset("rainbow"), StatusLightsPreset::RainbowGradient);
    EXPECT_EQ(parse_preset("static_color"), StatusLightsPreset::StaticColor);
    EXPECT_EQ(parse_preset("0"), StatusLightsPreset::Off);
    // "4" is one past the last preset number.
    EXPECT_EQ(parse_preset("4"), std::nullopt);
    EXPECT_EQ(parse_preset("blink"), std::nullopt);
}

TEST(Records, CliMessagesAreStatusThenData) {
    // The top two bits hold the type (Spawn 0, Disconnect 1, Data 2) and the low six bits the data
    // length, so "hi" gives 0x80 | 2 = 0x82.
    EXPECT_EQ(encode_cli_message(CliMessageType::Spawn), (std::vector<uint8_t>{0x00}));
    EXPECT_EQ(encode_cli_message(CliMessageType::Disconnect), (std::vector<uint8_t>{0x40}));
    EXPECT_EQ(encode_cli_message(CliMessageType::Data, "hi"), (std::vector<uint8_t>{0x82, 'h', 'i'}));
    // 63 is the largest length six bits can hold: 0x80 | 63 = 0xBF. At 64 characters encoding
    // fails.
    EXPECT_EQ(encode_cli_message(CliMessageType::Data, std::string(63, 'a'))->at(0), 0xBF);
    EXPECT_EQ(encode_cli_message(CliMessageType::Data, std::string(64, 'a')), std::nullopt);
    // Only Data may carry bytes; Spawn with data is refused.
    EXPECT_EQ(encode_cli_message(CliMessageType::Spawn, "x"), std::nullopt);

    // 130 keystrokes: 63 + 63 + 4, in order.
    std::string keys(130, ' ');
    // Cycles through 90 printable characters starting at '!'.
    for(size_t i = 0; i < keys.size(); i++) keys[i] = static_cast<char>('!' + i % 90);
    // The keys are split into Data messages of at most 63 characters each, in order.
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
    // The last message carries 4 characters, so its first byte is 0x84.
    EXPECT_EQ(messages[2][0], 0x84);
    EXPECT_TRUE(encode_cli_keys("").empty());
}

TEST(Records, MalformedCliMessagesAreRefusedWithAReason) {
    struct Case {
        std::vector<uint8_t> payload;
        const char* reason;
    };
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
    // A lone 0x40 is Disconnect with a length of zero.
    std::optional<CliMessage> end = decode_cli_message(std::vector<uint8_t>{0x40}.data(), 1);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->type, CliMessageType::Disconnect);
}

} // namespace
} // namespace orvex_host
