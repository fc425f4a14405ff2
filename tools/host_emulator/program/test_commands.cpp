#include "commands.h"

#include <gtest/gtest.h>

namespace orvex_host {
namespace {

TEST(Commands, PresetsTakeTheirColourInEitherForm) {
    std::string error;
    std::optional<Command> fade = parse_command("preset fade 255 128 0", &error);
    ASSERT_TRUE(fade) << error;
    EXPECT_EQ(fade->kind, CommandKind::Preset);
    EXPECT_EQ(fade->preset, StatusLightsPreset::Fade);
    EXPECT_EQ(fade->color.r, 255);
    EXPECT_EQ(fade->color.g, 128);
    EXPECT_EQ(fade->color.b, 0);

    std::optional<Command> hex = parse_command("  preset static #00ff10", &error);
    ASSERT_TRUE(hex) << error;
    EXPECT_EQ(hex->preset, StatusLightsPreset::StaticColor);
    EXPECT_EQ(hex->color.g, 255);
    EXPECT_EQ(hex->color.b, 0x10);

    std::optional<Command> rainbow = parse_command("preset rainbow", &error);
    ASSERT_TRUE(rainbow) << error;
    EXPECT_EQ(rainbow->preset, StatusLightsPreset::RainbowGradient);
}

TEST(Commands, MistakesAreRefusedWithAMessage) {
    const char* bad[] = {
        "preset",             // no preset
        "preset blink",       // unknown preset
        "preset fade",        // fade needs a colour
        "preset static 1 2",  // two levels
        "preset static 1 2 256",
        "raw",                // no channel
        "raw 16 00",          // channel past the table
        "raw 3 0g",           // not hex
        "raw 3 123",          // odd digits
        "wait",
        "wait -1",
        "leds maybe",
        "click",
        "frobnicate",
    };
    for(const char* line : bad) {
        std::string error;
        EXPECT_FALSE(parse_command(line, &error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
    std::string error;
    parse_command("frobnicate now", &error);
    EXPECT_NE(error.find("help"), std::string::npos) << error;
}

TEST(Commands, RawBoardAndOthers) {
    std::string error;
    std::optional<Command> raw = parse_command("raw status_lights 01 00ff 0x10", &error);
    ASSERT_TRUE(raw) << error;
    EXPECT_EQ(raw->kind, CommandKind::Raw);
    EXPECT_EQ(raw->channel, 3);
    EXPECT_EQ(raw->payload, (std::vector<uint8_t>{0x01, 0x00, 0xff, 0x10}));

    std::optional<Command> empty_raw = parse_command("raw 15", &error);
    ASSERT_TRUE(empty_raw) << error;
    EXPECT_TRUE(empty_raw->payload.empty());

    std::string too_long = "raw 1";
    for(int i = 0; i < 1020; i++) too_long += " 00";
    EXPECT_FALSE(parse_command(too_long, &error));
    EXPECT_NE(error.find("1019"), std::string::npos) << error;

    std::optional<Command> click = parse_command("click ok", &error);
    ASSERT_TRUE(click) << error;
    EXPECT_EQ(click->board_lines, (std::vector<std::string>{"button ok press", "button ok release"}));
    EXPECT_GT(click->board_pause_ms, 22); // held past the device's debounce
    std::optional<Command> board = parse_command("board  encoder move -5", &error);
    ASSERT_TRUE(board) << error;
    EXPECT_EQ(board->board_lines, (std::vector<std::string>{"encoder move -5"}));
    std::optional<Command> wait = parse_command("wait 0.25", &error);
    ASSERT_TRUE(wait) << error;
    EXPECT_EQ(wait->wait_ms, 250);
    EXPECT_EQ(parse_command("", &error)->kind, CommandKind::Empty);
    EXPECT_EQ(parse_command("  # preset off", &error)->kind, CommandKind::Empty);
    EXPECT_EQ(parse_command("exit", &error)->kind, CommandKind::Quit);
}

} // namespace
} // namespace orvex_host
