/*
 * These tests drive parse_command with typed lines and check the Command fields it fills: kind,
 * preset and colour, raw channel and payload, board lines and their pause, waits, time-outs,
 * device CLI text, Wi-Fi parameters and backup verbs. Raw commands go on through build_wire_frame
 * and decode_frame, so the tests also pin the bytes of the frame image and the status a receiver
 * would give it. A refused line must give an empty optional together with a non-empty error
 * message. Each test stands alone, and parse_command reports through the error string it is
 * handed.
 */
#include "host_emulator/program/commands.h"

#include "host_emulator/frame_codec.h"

#include <gtest/gtest.h>

namespace orvex_host {
namespace {

// The three decimal levels and the "#rrggbb" form fill the same color fields, and leading spaces
// before the verb are skipped.
TEST(Commands, PresetsTakeTheirColourInEitherForm) {
    std::string error;
    std::optional<Command> fade = parse_command("preset fade 255 128 0", &error);
    ASSERT_TRUE(fade) << error;
    EXPECT_EQ(fade->kind, CommandKind::Preset);
    EXPECT_EQ(fade->preset, StatusLightsPreset::Fade);
    EXPECT_EQ(fade->color.r, 255);
    EXPECT_EQ(fade->color.g, 128);
    EXPECT_EQ(fade->color.b, 0);

    // "#00ff10" splits into the pairs 00, ff and 10, so g is 0xff (255) and b is 0x10.
    std::optional<Command> hex = parse_command("  preset static #00ff10", &error);
    ASSERT_TRUE(hex) << error;
    EXPECT_EQ(hex->preset, StatusLightsPreset::StaticColor);
    EXPECT_EQ(hex->color.g, 255);
    EXPECT_EQ(hex->color.b, 0x10);

    // Rainbow is accepted with no colour at all, unlike fade, which the refusal list shows must
    // have one.
    std::optional<Command> rainbow = parse_command("preset rainbow", &error);
    ASSERT_TRUE(rainbow) << error;
    EXPECT_EQ(rainbow->preset, StatusLightsPreset::RainbowGradient);
}

TEST(Commands, MistakesAreRefusedWithAMessage) {
    // Each line must be refused with a message. The list covers missing words, levels or channel
    // bytes of 256, --size values of 65536 and -1, --check values of 0x10000 or a word other than
    // bad, a repeated option, non-hex or odd-digit payloads, and unknown verbs.
    const char* bad[] = {
        "preset",             // no preset
        "preset blink",       // unknown preset
        "preset fade",        // fade needs a colour
        "preset static 1 2",  // two levels
        "preset static 1 2 256",
        "raw",                // no channel
        "raw 256 00",         // no channel byte
        "raw 3 00 --size",    // an option without its value
        "raw 3 00 --size 65536",
        "raw 3 00 --size -1",
        "raw 3 00 --check good",
        "raw 3 00 --check 0x10000",
        "raw 3 00 --check bad --check bad",
        "raw 3 0g",           // not hex
        "raw 3 123",          // odd digits
        "wait",
        "wait -1",
        "wait 1 --timeout 2", // only wait linked takes a time-out
        "wait linked --timeout",
        "wait linked --timeout soon",
        "wait linked now",
        "expect",
        "expect input button ok press --timeout -1",
        "expect frame 3 zz",
        "cli",
        "cli   ",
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
    // An unknown verb's message has to point the user at help; only the presence of the word
    // "help" is checked.
    parse_command("frobnicate now", &error);
    EXPECT_NE(error.find("help"), std::string::npos) << error;
}

TEST(Commands, RawBoardAndOthers) {
    std::string error;
    // "status_lights" names channel 3. Hex words of any even length, with or without 0x, are
    // joined in order: "01", "00ff" and "0x10" give 01 00 ff 10.
    std::optional<Command> raw = parse_command("raw status_lights 01 00ff 0x10", &error);
    ASSERT_TRUE(raw) << error;
    EXPECT_EQ(raw->kind, CommandKind::Raw);
    EXPECT_EQ(raw->raw.channel, 3);
    EXPECT_EQ(raw->raw.payload, (std::vector<uint8_t>{0x01, 0x00, 0xff, 0x10}));

    std::optional<Command> empty_raw = parse_command("raw 15", &error);
    ASSERT_TRUE(empty_raw) << error;
    EXPECT_TRUE(empty_raw->raw.payload.empty());

    // The loop builds 1020 one-byte words, one past the 1019-byte limit, and the refusal has to
    // name that limit.
    std::string too_long = "raw 1";
    for(int i = 0; i < 1020; i++) too_long += " 00";
    EXPECT_FALSE(parse_command(too_long, &error));
    EXPECT_NE(error.find("1019"), std::string::npos) << error;

    std::optional<Command> click = parse_command("click ok", &error);
    ASSERT_TRUE(click) << error;
    // Click becomes a press followed by a release, with a pause of more than 22 ms between them.
    EXPECT_EQ(click->board_lines, (std::vector<std::string>{"button ok press", "button ok release"}));
    EXPECT_GT(click->board_pause_ms, 22); // held past the device's debounce
    // The board's controls wait for the link (their input events are frames);
    // other board requests go at once.
    for(const char* control : {"click ok", "button back press", "switch apps", "encoder move 3"}) {
        std::optional<Command> command = parse_command(control, &error);
        ASSERT_TRUE(command) << error;
        EXPECT_TRUE(command->board_waits_for_link) << control;
    }
    // The arrow on the optional assumes this line parses; board reset goes out without waiting for
    // the link.
    EXPECT_FALSE(parse_command("board reset", &error)->board_waits_for_link);
    // The extra spaces after "board" are dropped, and the rest goes on as one board line.
    std::optional<Command> board = parse_command("board  encoder move -5", &error);
    ASSERT_TRUE(board) << error;
    EXPECT_EQ(board->board_lines, (std::vector<std::string>{"encoder move -5"}));
    std::optional<Command> wait = parse_command("wait 0.25", &error);
    ASSERT_TRUE(wait) << error;
    // Wait takes seconds with a fraction: 0.25 s is 250 ms.
    EXPECT_EQ(wait->wait_ms, 250);
    EXPECT_EQ(parse_command("", &error)->kind, CommandKind::Empty);
    // A "#" after leading spaces makes the whole line a comment, so it is Empty like a blank line.
    EXPECT_EQ(parse_command("  # preset off", &error)->kind, CommandKind::Empty);
    EXPECT_EQ(parse_command("exit", &error)->kind, CommandKind::Quit);
}

TEST(Commands, RawBuildsMalformedFramesForProbes) {
    struct Case {
        const char* line;
        uint8_t channel;
        uint16_t data_size;
        // The image checked here runs from offset 3 (the data) up to kCheckOffset. Bytes past the
        // given data must be zero, so every image is a fixed size padded with zeroes.
        std::vector<uint8_t> data; // the image from offset 3 on, up to the first of the zeroes
        FrameStatus status;        // how a receiver sees the image
    };
    const Case cases[] = {
        {"raw 3 01 02 03 04", 3, 4, {1, 2, 3, 4}, FrameStatus::Valid},
        {"raw status_lights 01 02 03 04 --size 2", 3, 2, {1, 2, 3, 4}, FrameStatus::Valid}, // short data_size
        {"raw 3 01 --size 1019", 3, 1019, {1}, FrameStatus::Valid},
        {"raw 3 01 --size=1020", 3, 1020, {1}, FrameStatus::BadSize},
        {"raw 3 --size 65535 01", 3, 65535, {1}, FrameStatus::BadSize}, // options anywhere after the verb
        {"raw 3 01 02 --check bad", 3, 2, {1, 2}, FrameStatus::BadCheck},
        {"raw 200 01", 200, 1, {1}, FrameStatus::BadChannel}, // any channel byte, the check right
        {"raw 0xff", 255, 0, {}, FrameStatus::BadChannel},
        {"raw 0x10 --check bad", 16, 0, {}, FrameStatus::BadCheck},
    };
    for(const Case& c : cases) {
        std::string error;
        std::optional<Command> command = parse_command(c.line, &error);
        ASSERT_TRUE(command) << c.line << ": " << error;
        ASSERT_EQ(command->kind, CommandKind::Raw) << c.line;
        std::optional<WireFrame> wire = build_wire_frame(command->raw);
        ASSERT_TRUE(wire) << c.line;
        EXPECT_EQ(wire_channel(wire->data()), c.channel) << c.line;
        EXPECT_EQ(wire_data_size(wire->data()), c.data_size) << c.line;
        EXPECT_EQ(std::vector<uint8_t>(wire->begin() + 3, wire->begin() + 3 + c.data.size()), c.data) << c.line;
        // Confirms the zero padding between the end of the given data and the check field.
        for(size_t i = 3 + c.data.size(); i < kCheckOffset; i++) {
            ASSERT_EQ((*wire)[i], 0) << c.line << ": byte " << i;
        }
        EXPECT_EQ(decode_frame(wire->data()).status, c.status) << c.line;
    }
}

// "--check N" writes N into the check field verbatim, so 0x1234 is read back unchanged.
TEST(Commands, RawTakesAGivenCheck) {
    std::string error;
    std::optional<Command> command = parse_command("raw 3 01 --check 0x1234", &error);
    ASSERT_TRUE(command) << error;
    std::optional<WireFrame> wire = build_wire_frame(command->raw);
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire_check(wire->data()), 0x1234);
    // The check that is right for the image is kept when it is the one given.
    const uint16_t right = frame_check(wire->data());
    char line[64];
    std::snprintf(line, sizeof(line), "raw 3 01 --check %04x", right);
    command = parse_command(line, &error);
    ASSERT_TRUE(command) << error;
    EXPECT_EQ(decode_frame(build_wire_frame(command->raw)->data()).status, FrameStatus::Valid);
}

TEST(Commands, WaitsExpectationsAndCliLines) {
    struct Case {
        const char* line;
        CommandKind kind;
        // A time-out of -1 means none was given and the program's default applies. "--timeout"
        // takes seconds, so 2.5 becomes 2500 and "--timeout=0" becomes 0, and it may come before
        // "linked".
        int timeout_ms;  // -1: the program's
        const char* text; // cli: the line for the device; expect: the expectation described
    };
    const Case cases[] = {
        {"wait linked", CommandKind::WaitLinked, -1, ""},
        {"wait linked --timeout 2.5", CommandKind::WaitLinked, 2500, ""},
        {"wait --timeout=0 linked", CommandKind::WaitLinked, 0, ""},
        {"expect input button ok press", CommandKind::Expect, -1, "input button ok press"},
        {"expect input switch apps --timeout 3", CommandKind::Expect, 3000, "input switch apps"},
        {"expect --timeout 0.5 frame 3 01 ...", CommandKind::Expect, 500, "frame 3 (status_lights) 01 ..."},
        {"cli uptime", CommandKind::Cli, -1, "uptime"},
        {"  cli  echo  a   b  \r", CommandKind::Cli, -1, "echo  a   b  "}, // the rest of the line as typed
        {"cli log --timeout 3", CommandKind::Cli, -1, "log --timeout 3"},  // words of the device's
    };
    for(const Case& c : cases) {
        std::string error;
        std::optional<Command> command = parse_command(c.line, &error);
        ASSERT_TRUE(command) << c.line << ": " << error;
        EXPECT_EQ(command->kind, c.kind) << c.line;
        EXPECT_EQ(command->timeout_ms, c.timeout_ms) << c.line;
        if(c.kind == CommandKind::Cli) {
            EXPECT_EQ(command->text, c.text) << c.line;
        } else if(c.kind == CommandKind::Expect) {
            EXPECT_EQ(describe(command->expectation), c.text) << c.line;
        }
    }
}

// Connect takes an SSID, an optional passphrase and a "sec=" word in any position. With a
// passphrase and no sec= the security is Wpa2, without one it is Open, and sec= takes a name or a
// number (1 gives Wpa). "hex:" decodes bytes, so 6c61 is "la" and 20 is a single space. "--timeout
// 400" becomes 400000 ms.
TEST(Commands, WifiRequestsAndTheirParameters) {
    const struct {
        const char* line;
        WifiRequestKind request;
        const char* ssid;
        const char* passphrase;
        WifiSecurity security;
        int timeout_ms;
    } cases[] = {
        {"wifi scan", WifiRequestKind::Scan, "", "", WifiSecurity::Open, -1},
        {"wifi scan --timeout 30", WifiRequestKind::Scan, "", "", WifiSecurity::Open, 30000},
        {"wifi disconnect", WifiRequestKind::Disconnect, "", "", WifiSecurity::Open, -1},
        {"wifi info", WifiRequestKind::GetInfo, "", "", WifiSecurity::Open, -1},
        {"wifi mac", WifiRequestKind::GetHwAddress, "", "", WifiSecurity::Open, -1},
        {"wifi connect lab", WifiRequestKind::Connect, "lab", "", WifiSecurity::Open, -1},
        {"wifi connect lab s3cret-pass", WifiRequestKind::Connect, "lab", "s3cret-pass", WifiSecurity::Wpa2, -1},
        {"wifi connect lab s3cret-pass sec=wpa3", WifiRequestKind::Connect, "lab", "s3cret-pass", WifiSecurity::Wpa3, -1},
        {"wifi connect sec=1 lab pass", WifiRequestKind::Connect, "lab", "pass", WifiSecurity::Wpa, -1},
        {"wifi connect lab sec=open", WifiRequestKind::Connect, "lab", "", WifiSecurity::Open, -1},
        {"wifi connect hex:6c61 62 --timeout 400", WifiRequestKind::Connect, "la", "62", WifiSecurity::Wpa2, 400000},
        {"wifi connect hex:206c6162 hex:20", WifiRequestKind::Connect, " lab", " ", WifiSecurity::Wpa2, -1},
    };
    for(const auto& c : cases) {
        std::string error;
        std::optional<Command> command = parse_command(c.line, &error);
        ASSERT_TRUE(command) << c.line << ": " << error;
        EXPECT_EQ(command->kind, CommandKind::Wifi) << c.line;
        EXPECT_EQ(command->wifi_request, c.request) << c.line;
        EXPECT_EQ(command->timeout_ms, c.timeout_ms) << c.line;
        if(c.request != WifiRequestKind::Connect) continue;
        EXPECT_EQ(command->wifi_params.ssid, c.ssid) << c.line;
        EXPECT_EQ(command->wifi_params.passphrase, c.passphrase) << c.line;
        EXPECT_EQ(command->wifi_params.security, c.security) << c.line;
        // Every connect asks for dynamic IPv4 addressing; no typed form here changes that.
        EXPECT_EQ(command->wifi_params.ip.mode, WifiIpMode::Dynamic) << c.line;
        EXPECT_EQ(command->wifi_params.ip.family, WifiIpFamily::V4) << c.line;
    }
    // A 34-byte SSID without its NUL can be asked for, for probes.
    std::string error;
    // Sixty-eight hex digits '4' decode to 34 bytes of 0x44, which is 'D', and the SSID is
    // accepted at that full length.
    std::optional<Command> full = parse_command("wifi connect hex:" + std::string(68, '4'), &error);
    ASSERT_TRUE(full) << error;
    EXPECT_EQ(full->wifi_params.ssid, std::string(34, 'D'));

    std::optional<Command> stats = parse_command("eth stats", &error);
    ASSERT_TRUE(stats) << error;
    EXPECT_EQ(stats->kind, CommandKind::EthStats);
}

TEST(Commands, WifiMistakesAreRefused) {
    // Refused: unknown or extra words, an unknown or out-of-range sec=, a repeated sec=, bad hex,
    // an SSID of 40 characters, a time-out without its value, and "eth" without "stats".
    const char* bad[] = {
        "wifi",
        "wifi join lab",
        "wifi scan now",
        "wifi connect",
        "wifi connect a b c",
        "wifi connect lab sec=wpa9",
        "wifi connect lab sec=11",
        "wifi connect lab sec=open sec=wpa2",
        "wifi connect hex:zz",
        "wifi connect 0123456789012345678901234567890123456789",
        "wifi info --timeout",
        "eth",
        "eth counters",
    };
    for(const char* line : bad) {
        std::string error;
        EXPECT_FALSE(parse_command(line, &error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

// Read and restore take exactly one file, while wipe takes none. "--yes" sets backup_confirmed for
// restore and wipe and may come before the file, but read refuses it. Every refusal must carry the
// "usage: backup" text.
TEST(Commands, BackupVerbsTheirFileAndConfirmation) {
    struct Case {
        const char* line;
        BackupVerb verb;
        const char* file;
        bool confirmed;
    };
    const Case cases[] = {
        {"backup read keys.bin", BackupVerb::Read, "keys.bin", false},
        {"backup restore keys.bin", BackupVerb::Restore, "keys.bin", false},
        {"backup restore --yes keys.bin", BackupVerb::Restore, "keys.bin", true},
        {"backup wipe", BackupVerb::Wipe, "", false},
        {"backup wipe --yes", BackupVerb::Wipe, "", true},
    };
    for(const Case& c : cases) {
        std::string error;
        std::optional<Command> command = parse_command(c.line, &error);
        ASSERT_TRUE(command) << c.line << ": " << error;
        EXPECT_EQ(CommandKind::Backup, command->kind) << c.line;
        EXPECT_EQ(c.verb, command->backup_verb) << c.line;
        EXPECT_EQ(c.file, command->backup_file) << c.line;
        EXPECT_EQ(c.confirmed, command->backup_confirmed) << c.line;
    }
    const char* bad[] = {"backup", "backup read", "backup read a b", "backup read --yes a", "backup wipe now",
                         "backup restore", "backup save a"};
    for(const char* line : bad) {
        std::string error;
        EXPECT_FALSE(parse_command(line, &error)) << line;
        EXPECT_NE(std::string::npos, error.find("usage: backup")) << line << ": " << error;
    }
}

} // namespace
} // namespace orvex_host
