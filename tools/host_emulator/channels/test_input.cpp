/*
 * Checks the 4-byte input record in three ways: known wire images decode to button, switch and
 * encoder events with their text, each event encodes to a record that decodes the same, and
 * malformed or wrong-size records are refused with a reason.
 */
#include "host_emulator/channels/input.h"

#include <gtest/gtest.h>

namespace orvex_host {
namespace {

TEST(InputRecords, InputEventsDecode) {
    struct Case {
        std::array<uint8_t, 4> wire;
        InputEvent event;
        const char* text;
    };
    // Byte 0 picks the kind, and the encoder count is a signed 16-bit little-endian value in bytes
    // 2 and 3: 0xFE 0xFF is -2 and 0x00 0x80 is -32768. A 0x5A in byte 1 still decodes as a
    // button.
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
        const auto wire = encode_input_event(c.event);
        EXPECT_TRUE(*decode_input_event(wire.data(), wire.size()) == c.event) << c.text;
    }
}

TEST(InputRecords, MalformedInputEventsAreRefusedWithAReason) {
    // In order: an unknown kind 3, a button index of 3, an action of 2, and a switch position of
    // 5.
    const std::array<uint8_t, 4> bad[] = {{3, 0, 0, 0}, {0, 0, 3, 0}, {0, 0, 0, 2}, {1, 0, 5, 0}};
    for(const auto& wire : bad) {
        std::string error;
        EXPECT_FALSE(decode_input_event(wire.data(), wire.size(), &error));
        EXPECT_FALSE(error.empty());
    }
    // A record one byte too long is refused, and the error names its size.
    const uint8_t five[] = {0, 0, 0, 0, 0};
    std::string error;
    EXPECT_FALSE(decode_input_event(five, 5, &error));
    EXPECT_NE(error.find("5 bytes"), std::string::npos);
}

} // namespace
} // namespace orvex_host
