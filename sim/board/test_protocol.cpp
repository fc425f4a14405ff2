// The board's line grammar, the levels handed across a reset and the command
// line.
#include "options.h"
#include "protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim_board {
namespace {

Request parse_ok(const std::string& line) {
    Request request;
    std::string error;
    EXPECT_EQ(parse_request(line, &request, &error), ParseResult::Request) << line << ": " << error;
    return request;
}

std::string parse_error(const std::string& line) {
    Request request;
    std::string error;
    EXPECT_EQ(parse_request(line, &request, &error), ParseResult::Error) << line;
    return error;
}

TEST(BoardProtocol, ParsesEveryRequest) {
    EXPECT_EQ(parse_ok("sync pull").kind, Request::Kind::SyncPull);
    EXPECT_EQ(parse_ok("sync release").kind, Request::Kind::SyncRelease);
    EXPECT_EQ(parse_ok("cts hold").kind, Request::Kind::CtsHold);
    EXPECT_EQ(parse_ok("cts release").kind, Request::Kind::CtsRelease);
    EXPECT_EQ(parse_ok("reset").kind, Request::Kind::Reset);
    EXPECT_EQ(parse_ok("state").kind, Request::Kind::State);
    EXPECT_EQ(parse_ok("help").kind, Request::Kind::Help);

    Request button = parse_ok("button back press");
    EXPECT_EQ(button.kind, Request::Kind::Button);
    EXPECT_EQ(button.button, Button::Back);
    EXPECT_TRUE(button.press);
    button = parse_ok("button start release");
    EXPECT_EQ(button.button, Button::Start);
    EXPECT_FALSE(button.press);

    const std::vector<std::pair<std::string, SwitchPosition>> positions = {
        {"busy", SwitchPosition::Busy}, {"status", SwitchPosition::Status}, {"off", SwitchPosition::Off},
        {"apps", SwitchPosition::Apps}, {"settings", SwitchPosition::Settings}};
    for(const auto& [word, position] : positions) {
        Request request = parse_ok("switch " + word);
        EXPECT_EQ(request.kind, Request::Kind::Switch);
        EXPECT_EQ(request.position, position) << word;
    }

    Request check = parse_ok("fault check SerialControlDriver");
    EXPECT_EQ(check.kind, Request::Kind::FaultCheck);
    EXPECT_EQ(check.thread, "SerialControlDriver");
    EXPECT_EQ(parse_ok("fault check (-_-)").thread, "(-_-)");
    EXPECT_EQ(parse_ok("fault hardfault").fault, FaultKind::HardFault);
    EXPECT_EQ(parse_ok("fault busfault").fault, FaultKind::BusFault);
    EXPECT_EQ(parse_ok("fault usagefault").fault, FaultKind::UsageFault);
}

TEST(BoardProtocol, EncoderStepsAreSigned32BitDecimals) {
    const std::vector<std::pair<std::string, int32_t>> good = {
        {"0", 0}, {"7", 7}, {"+7", 7}, {"-7", -7}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}};
    for(const auto& [word, steps] : good) {
        Request request = parse_ok("encoder move " + word);
        EXPECT_EQ(request.kind, Request::Kind::EncoderMove);
        EXPECT_EQ(request.steps, steps) << word;
    }
    for(const char* word : {"2147483648", "-2147483649", "0x10", "1.5", "+-1", "++1", "-", "+", "12a", "a12"}) {
        EXPECT_EQ(parse_error(std::string("encoder move ") + word).rfind("usage: encoder move N", 0), 0u)
            << word;
    }
}

TEST(BoardProtocol, SpacingAndLineEndsAreForgiving) {
    EXPECT_EQ(parse_ok("  button\tok   press  ").button, Button::Ok);
    EXPECT_EQ(parse_ok("sync pull\r").kind, Request::Kind::SyncPull);
    Request request;
    std::string error;
    EXPECT_EQ(parse_request("", &request, &error), ParseResult::Empty);
    EXPECT_EQ(parse_request(" \t \r", &request, &error), ParseResult::Empty);
}

TEST(BoardProtocol, BadRequestsAreErrorsWithTheUsage) {
    struct Case {
        const char* line;
        const char* error_start;
    };
    const Case cases[] = {
        {"jump", "unknown command 'jump'"},
        {"SYNC pull", "unknown command 'SYNC'"},
        {"sync", "usage: sync pull|release"},
        {"sync pull now", "usage: sync pull|release"},
        {"sync push", "usage: sync pull|release"},
        {"button", "usage: button"},
        {"button ok", "usage: button"},
        {"button menu press", "usage: button"},
        {"button ok hold", "usage: button"},
        {"switch", "usage: switch"},
        {"switch middle", "usage: switch"},
        {"switch off apps", "usage: switch"},
        {"encoder", "usage: encoder move N"},
        {"encoder move", "usage: encoder move N"},
        {"encoder turn 3", "usage: encoder move N"},
        {"encoder move 1 2", "usage: encoder move N"},
        {"cts", "usage: cts hold|release"},
        {"fault", "usage: fault"},
        {"fault check", "usage: fault"},
        {"fault check a b", "usage: fault"},
        {"fault nmi", "usage: fault"},
        {"fault check ThisNameIsFarTooLongForAnyThread", "usage: fault"},
        {"reset now", "usage: reset"},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(parse_error(c.line).rfind(c.error_start, 0), 0u) << c.line << " -> " << parse_error(c.line);
    }
    // Unprintable bytes are not echoed back.
    EXPECT_EQ(parse_error(std::string("\x01\x7f") + "x"), "unknown command '?'");
}

TEST(BoardLevels, RoundTripAndPowerOnDefaults) {
    Levels power_on;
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
    for(const Levels& levels : {power_on, held}) {
        Levels decoded;
        decoded.position = SwitchPosition::Busy; // overwritten by the decode
        ASSERT_TRUE(decode_levels(encode_levels(levels), &decoded)) << encode_levels(levels);
        EXPECT_EQ(decoded, levels) << encode_levels(levels);
    }
}

TEST(BoardLevels, MalformedTextLeavesLevelsAlone) {
    for(const char* text : {"press=menu", "switch=middle", "sync=push", "cts=maybe", "volume=3", "press"}) {
        Levels levels;
        levels.cts_held = true;
        EXPECT_FALSE(decode_levels(text, &levels)) << text;
        EXPECT_TRUE(levels.cts_held) << text;
    }
}

Options parse(std::vector<std::string> words) {
    std::vector<char*> argv;
    for(std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return parse_options(static_cast<int>(words.size()), argv.data());
}

TEST(BoardOptions, CommandLine) {
    Options none = parse({"orvex_firmware"});
    EXPECT_TRUE(none.error.empty());
    EXPECT_FALSE(none.help);
    EXPECT_TRUE(none.sim_dir.empty());

    EXPECT_EQ(parse({"fw", "--sim-dir", "/tmp/x"}).sim_dir, "/tmp/x");
    EXPECT_EQ(parse({"fw", "--sim-dir=/tmp/y"}).sim_dir, "/tmp/y");
    EXPECT_TRUE(parse({"fw", "--help"}).help);
    EXPECT_TRUE(parse({"fw", "-h"}).help);

    EXPECT_FALSE(parse({"fw", "--sim-dir"}).error.empty());
    EXPECT_FALSE(parse({"fw", "--sim-dir="}).error.empty());
    EXPECT_FALSE(parse({"fw", "--sim-dir", ""}).error.empty());
    EXPECT_EQ(parse({"fw", "--frobnicate"}).error, "unknown option '--frobnicate'");
    EXPECT_NE(std::string(usage_text()).find("--sim-dir DIR"), std::string::npos);
}

// The PWM block as the hardware abstraction programs it: period 60000 counts
// (180 MHz / 3 kHz), duty = period x level / 256.
TEST(BoardProtocol, LedColourIsDutyTimes256OverPeriod) {
    const uint32_t period = 60000;
    auto duty_of = [period](uint32_t level) { return period * level / 256; };
    const uint32_t set_255_0_128[4] = {duty_of(255), 0, duty_of(0), duty_of(128)};
    EXPECT_EQ(led_colour(set_255_0_128, period, true), (LedColour{255, 0, 128}));
    for(uint32_t level = 0; level < 256; level++) {
        const uint32_t grey[4] = {duty_of(level), 0, duty_of(level), duty_of(level)};
        EXPECT_EQ(led_colour(grey, period, true), (LedColour{level, level, level})) << level;
    }
    const uint32_t full[4] = {period, 0, period, period};
    EXPECT_EQ(led_colour(full, period, true), (LedColour{255, 255, 255}));
    EXPECT_EQ(led_colour(set_255_0_128, period, false), (LedColour{0, 0, 0}));
    EXPECT_EQ(led_colour(set_255_0_128, 0, true), (LedColour{0, 0, 0}));
}

} // namespace
} // namespace sim_board
