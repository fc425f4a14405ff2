// The peripherals' board part: its requests drive the stand-ins' lines,
// bad requests answer their usage, the levels it holds are handed over
// across a reset, and the LED colour is read from the PWM block.
#include "periph_board_internal.h"

#include "board/part.h"
#include "board/test_recorder.h"
#include "board/verb.h"
#include "sim_gpio.h"
#include "sim_uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim_board {
namespace {

// The test keeps its own copy of the pin wiring rather than reading the board part's table, so the
// expected pins are checked against an independent list.
struct Pin {
    PeriphGpioGroup group;
    uint8_t pin;
};
constexpr Pin kSync = {PeriphGpioGroupUlp, 1};
// Indexed like the Button enum (ok 0, back 1, start 2), which is the order the loops below walk
// the names.
constexpr Pin kButtons[] = {{PeriphGpioGroupUulp, 1}, {PeriphGpioGroupUulp, 3}, {PeriphGpioGroupUulp, 2}};
// Indexed like SwitchPosition (busy, status, off, apps, settings), matching the `positions` array
// in the switch loop.
constexpr Pin kPositions[] = {{PeriphGpioGroupHp, 50},
                              {PeriphGpioGroupUlp, 7},
                              {PeriphGpioGroupUulp, 0},
                              {PeriphGpioGroupUlp, 6},
                              {PeriphGpioGroupHp, 51}};

// Reads the drive the board applies, not the pin level, so the expectations do not depend on how
// the firmware configured the pad.
SimGpioDrive drive_of(const Pin& pin) {
    return sim_gpio_get_drive(pin.group, pin.pin);
}

// The value of `key` among the `state` fields.
std::string state_of(const std::string& key) {
    // `rfind(key + "=", 0)` only matches at position 0, so it is a prefix test: "sync" matches
    // "sync=low" but not a field that merely contains it; the first match wins.
    for(const std::string& field : state_fields()) {
        if(field.rfind(key + "=", 0) == 0) return field.substr(key.size() + 1);
    }
    // A missing field yields a readable value in the failure message instead of an empty string.
    return "(none)";
}

TEST(PeriphBoard, RequestsDriveTheirLines) {
    Recorder board;
    EXPECT_EQ(board.answer_to("sync pull"), "ok");
    // The state shows the pin level ("low") from the GPIO block and the held request ("pull=yes")
    // separately; after release only `pull` is checked, since the released line follows the device
    // and its pull.
    EXPECT_EQ(drive_of(kSync), SimGpioDriveLow);
    EXPECT_EQ(state_of("sync"), "low");
    EXPECT_EQ(state_of("pull"), "yes");
    EXPECT_EQ(board.answer_to("sync release"), "ok");
    EXPECT_EQ(drive_of(kSync), SimGpioDriveNone);
    EXPECT_EQ(state_of("pull"), "no");

    const char* names[] = {"ok", "back", "start"};
    // Each button pulls its own pin low only while pressed; its state field reads "pressed"
    // because it reports the line being low.
    for(int i = 0; i < 3; i++) {
        EXPECT_EQ(board.answer_to(std::string("button ") + names[i] + " press"), "ok");
        EXPECT_EQ(drive_of(kButtons[i]), SimGpioDriveLow) << names[i];
        EXPECT_EQ(state_of(names[i]), "pressed");
        EXPECT_EQ(board.answer_to(std::string("button ") + names[i] + " release"), "ok");
        EXPECT_EQ(drive_of(kButtons[i]), SimGpioDriveNone) << names[i];
    }

    const char* positions[] = {"busy", "status", "off", "apps", "settings"};
    // For every chosen position exactly one of the five pins is pulled low and the other four are
    // released.
    for(int chosen = 0; chosen < 5; chosen++) {
        EXPECT_EQ(board.answer_to(std::string("switch ") + positions[chosen]), "ok");
        for(int i = 0; i < 5; i++) {
            EXPECT_EQ(drive_of(kPositions[i]), i == chosen ? SimGpioDriveLow : SimGpioDriveNone)
                << positions[chosen] << " " << positions[i];
        }
        EXPECT_EQ(state_of("switch"), positions[chosen]);
    }
    // Puts the switch back at off, its power-on position.
    EXPECT_EQ(board.answer_to("switch off"), "ok");

    EXPECT_EQ(board.answer_to("cts hold"), "ok");
    EXPECT_TRUE(sim_uart_cts_held(SIM_UART_USART0));
    EXPECT_EQ(state_of("cts"), "held");
    EXPECT_EQ(board.answer_to("cts release"), "ok");
    EXPECT_FALSE(sim_uart_cts_held(SIM_UART_USART0));
    EXPECT_EQ(state_of("cts"), "released");
    // No PWM change has been reported, so the LED field keeps its all-zero start.
    EXPECT_EQ(state_of("led"), "0,0,0");
}

TEST(PeriphBoard, StateFieldsKeepTheirOrder) {
    std::vector<std::string> keys;
    // The key is the text before the first '='.
    for(const std::string& field : state_fields()) keys.push_back(field.substr(0, field.find('=')));
    // `pace` comes from a part ranked after the first board's (after `tick`).
    EXPECT_EQ(keys,
              (std::vector<std::string>{"sync", "pull", "ok", "back", "start", "switch", "cts", "led", "pace"}));
}

TEST(PeriphBoard, BadRequestsAreErrorsWithTheUsage) {
    struct Case {
        const char* line;
        const char* answer;
    };
    // The encoder's error text is longer than its help text ("encoder move N") because
    // handle_encoder passes its own usage string; 2147483648 is one past the largest signed 32-bit
    // value, so it is refused.
    const std::string encoder = "err usage: encoder move N (N a signed 32-bit decimal integer)";
    const std::string fault = "err usage: fault hardfault|busfault|usagefault";
    const Case cases[] = {
        {"sync", "err usage: sync pull|release"},
        {"sync pull now", "err usage: sync pull|release"},
        {"sync push", "err usage: sync pull|release"},
        {"button", "err usage: button ok|back|start press|release"},
        {"button ok", "err usage: button ok|back|start press|release"},
        {"button menu press", "err usage: button ok|back|start press|release"},
        {"button ok hold", "err usage: button ok|back|start press|release"},
        {"switch", "err usage: switch busy|status|off|apps|settings"},
        {"switch middle", "err usage: switch busy|status|off|apps|settings"},
        {"switch off apps", "err usage: switch busy|status|off|apps|settings"},
        {"encoder", encoder.c_str()},
        {"encoder move", encoder.c_str()},
        {"encoder turn 3", encoder.c_str()},
        {"encoder move 1 2", encoder.c_str()},
        {"encoder move twelve", encoder.c_str()},
        {"encoder move 2147483648", encoder.c_str()},
        {"cts", "err usage: cts hold|release"},
        {"cts maybe", "err usage: cts hold|release"},
        {"fault", fault.c_str()},
        {"fault nmi", fault.c_str()},
        {"fault hardfault now", fault.c_str()},
    };
    // One recorder serves every case, so the checks after the loop prove that no refused line
    // changed a level.
    Recorder board;
    for(const Case& c : cases) EXPECT_EQ(board.answer_to(c.line), c.answer) << c.line;
    // Nothing changed.
    EXPECT_EQ(state_of("switch"), "off");
    EXPECT_EQ(state_of("ok"), "released");
    EXPECT_EQ(state_of("pull"), "no");
    EXPECT_EQ(state_of("cts"), "released");
}

// These are the help strings given to SIM_BOARD_VERB; for the encoder it differs from its error
// usage.
TEST(PeriphBoard, HelpNamesEveryRequest) {
    EXPECT_EQ(verb_usage("sync"), "sync pull|release");
    EXPECT_EQ(verb_usage("button"), "button ok|back|start press|release");
    EXPECT_EQ(verb_usage("switch"), "switch busy|status|off|apps|settings");
    EXPECT_EQ(verb_usage("encoder"), "encoder move N");
    EXPECT_EQ(verb_usage("cts"), "cts hold|release");
    EXPECT_EQ(verb_usage("fault"), "fault hardfault|busfault|usagefault");
}

TEST(PeriphBoardLevels, RoundTripAndPowerOnDefaults) {
    Levels power_on;
    // Power-on holds nothing: no button pressed, switch at off, sync and CTS released.
    EXPECT_FALSE(power_on.pressed[0] || power_on.pressed[1] || power_on.pressed[2]);
    EXPECT_EQ(power_on.position, SwitchPosition::Off);
    EXPECT_FALSE(power_on.sync_pulled);
    EXPECT_FALSE(power_on.cts_held);

    Levels held;
    held.pressed[static_cast<int>(Button::Ok)] = true;
    held.pressed[static_cast<int>(Button::Start)] = true;
    held.position = SwitchPosition::Apps;
    held.sync_pulled = true;
    held.cts_held = true;
    std::vector<std::string> fields;
    encode_levels(held, &fields);
    // Pressed buttons share one comma-separated `press` field in button order; switch is always
    // written.
    EXPECT_EQ(fields, (std::vector<std::string>{"press=ok,start", "switch=apps", "sync=pull", "cts=hold"}));
    // Power-on encodes to just "switch=off", since press, sync and cts are left out when not held.
    for(const Levels& levels : {power_on, held}) {
        fields.clear();
        encode_levels(levels, &fields);
        Levels decoded;
        // Starting from Busy proves the switch field is always encoded, even for the power-on
        // position.
        decoded.position = SwitchPosition::Busy; // overwritten by the decode
        for(const std::string& field : fields) {
            // Splits at the first '='; value is everything after it.
            const size_t equals = field.find('=');
            ASSERT_TRUE(decode_level(field.substr(0, equals), field.substr(equals + 1), &decoded)) << field;
        }
        EXPECT_EQ(decoded, levels);
    }
}

TEST(PeriphBoardLevels, MalformedFieldsLeaveLevelsAlone) {
    // "ok,menu" checks that one bad name rejects the whole list, so `ok` is not pressed either.
    const std::pair<const char*, const char*> bad[] = {
        {"press", "menu"}, {"press", "ok,menu"}, {"switch", "middle"}, {"sync", "push"}, {"cts", "maybe"},
        {"volume", "3"}};
    for(const auto& [key, value] : bad) {
        Levels levels;
        // CTS is preset held so a decode that reset the levels to power-on would also be caught.
        levels.cts_held = true;
        EXPECT_FALSE(decode_level(key, value, &levels)) << key << "=" << value;
        Levels expected;
        expected.cts_held = true;
        EXPECT_EQ(levels, expected) << key << "=" << value;
    }
}

TEST(PeriphBoard, UartPaceTurnsPacingOfTheIntercomUartOnAndOff) {
    Recorder board;
    EXPECT_EQ(state_of("pace"), "off");
    EXPECT_EQ(board.answer_to("uart pace on"), "ok");
    EXPECT_TRUE(sim_uart_paced(SIM_UART_USART0));
    // Pacing touches only USART0; UART1 is checked to stay unpaced.
    EXPECT_FALSE(sim_uart_paced(SIM_UART_UART1));
    EXPECT_EQ(state_of("pace"), "on");
    EXPECT_EQ(board.answer_to("uart pace off"), "ok");
    EXPECT_FALSE(sim_uart_paced(SIM_UART_USART0));
    EXPECT_EQ(state_of("pace"), "off");
    // Each malformed or unknown `uart` request gets the same usage and leaves pacing off.
    for(const char* line : {"uart pace", "uart pace maybe", "uart pace on now", "uart fast"}) {
        EXPECT_EQ(board.answer_to(line), "err usage: uart pace on|off") << line;
    }
    EXPECT_EQ(verb_usage("uart"), "uart pace on|off");
    EXPECT_FALSE(sim_uart_paced(SIM_UART_USART0));
}

TEST(PeriphBoard, UartPacingIsHandedOverAcrossAReset) {
    Recorder board;
    EXPECT_EQ(board.answer_to("uart pace on"), "ok");
    // The hand-over string joins fields with ';' in part order: the periph part's switch field
    // first, then the later-ranked pace field.
    EXPECT_EQ(hand_over_levels(), "switch=off;pace=on");
    EXPECT_EQ(board.answer_to("uart pace off"), "ok");
    EXPECT_EQ(hand_over_levels(), "switch=off");
    ASSERT_TRUE(take_over_levels("switch=off;pace=on"));
    EXPECT_EQ(hand_over_levels(), "switch=off;pace=on");
    // The pace part only takes "on", so "fast" makes the whole take-over fail.
    EXPECT_FALSE(take_over_levels("pace=fast"));
    EXPECT_EQ(hand_over_levels(), "switch=off"); // back at power-on
}

TEST(PeriphBoardLevels, HandedOverThroughTheBoard) {
    ASSERT_TRUE(take_over_levels("press=back;switch=status;sync=pull;cts=hold"));
    EXPECT_EQ(hand_over_levels(), "press=back;switch=status;sync=pull;cts=hold");
    // One bad field makes the whole take-over fail; the valid press=back is not kept either.
    EXPECT_FALSE(take_over_levels("press=back;switch=middle"));
    EXPECT_EQ(hand_over_levels(), "switch=off"); // back at power-on
}

// The PWM block as the hardware abstraction programs it: period 60000 counts
// (180 MHz / 3 kHz), duty = period x level / 256.
TEST(PeriphBoard, LedColourIsDutyTimes256OverPeriod) {
    const uint32_t period = 60000;
    // Same integer division as the hardware abstraction: level 128 gives 60000 x 128 / 256 =
    // 30000, and 30000 x 256 / 60000 = 128 back.
    auto duty_of = [period](uint32_t level) { return period * level / 256; };
    // Channel 1 carries no colour; red, green and blue are channels 0, 2 and 3.
    const uint32_t set_255_0_128[4] = {duty_of(255), 0, duty_of(0), duty_of(128)};
    EXPECT_EQ(led_colour(set_255_0_128, period, true), (LedColour{255, 0, 128}));
    // Every level must survive the truncating round trip; level 1 gives duty 234, and 234 x 256 /
    // 60000 = 0.998, which only rounding turns back into 1.
    for(uint32_t level = 0; level < 256; level++) {
        const uint32_t grey[4] = {duty_of(level), 0, duty_of(level), duty_of(level)};
        EXPECT_EQ(led_colour(grey, period, true), (LedColour{level, level, level})) << level;
    }
    const uint32_t full[4] = {period, 0, period, period};
    // Duty equal to the period works out to 256, which is clamped to 255.
    EXPECT_EQ(led_colour(full, period, true), (LedColour{255, 255, 255}));
    EXPECT_EQ(led_colour(set_255_0_128, period, false), (LedColour{0, 0, 0}));
    // A zero period is expected to read as dark.
    EXPECT_EQ(led_colour(set_255_0_128, 0, true), (LedColour{0, 0, 0}));
}

} // namespace
} // namespace sim_board
