// The session's key handling: what goes to the device and when the user leaves.
#include "host_emulator/program/session.h"

#include <gtest/gtest.h>

namespace orvex_host {
namespace {

TEST(SessionKeys, PassedThroughUntilTheLeaveKey) {
    struct Case {
        std::string typed;
        bool lf_to_cr;
        std::string keys;
        bool leave;
    };
    const Case cases[] = {
        {"help\r", false, "help\r", false},
        {"\x1b[A\x03\x04\t", false, "\x1b[A\x03\x04\t", false}, // arrows, Ctrl+C, Ctrl+D, Tab: the device's
        {"ab\x1d" "cd", false, "ab", true},                     // Ctrl+] leaves, the rest is dropped
        {"\x1d", false, "", true},
        {"echo a\necho b\n", true, "echo a\recho b\r", false}, // piped lines become Enter
        {"x\n", false, "x\n", false},                          // at a terminal a line feed is a key
    };
    for(const Case& c : cases) {
        SessionKeys keys = scan_session_keys(c.typed, c.lf_to_cr);
        EXPECT_EQ(keys.keys, c.keys) << testing::PrintToString(c.typed);
        EXPECT_EQ(keys.leave, c.leave) << testing::PrintToString(c.typed);
    }
}

TEST(SessionOutput, TheShellsPromptEndsACommand) {
    struct Case {
        std::string output;
        bool prompt;
    };
    const Case cases[] = {
        {"uptime\r\nUptime: 00d\r\n917>: ", true},
        {"\r\n>: ", true},                  // a shell without a prompt name
        {"\r\nble_test>: ", true},          // a nested shell's
        {"x\r\n917>: y", false},            // something after it
        {"x\r\n91 7>: ", false},            // no blanks in a name
        {"x\r\nEnter value>: ", false},
        {"917>: ", false},                   // not at the start of a line
        {"x\n917>: ", false},                // CR LF, as the shell ends its lines
        {"\r\n" + std::string(31, 'a') + ">: ", false}, // longer than the shell shows
        {"\r\n" + std::string(30, 'a') + ">: ", true},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(find_trailing_prompt(c.output).has_value(), c.prompt) << testing::PrintToString(c.output);
    }
    EXPECT_EQ(find_trailing_prompt("abc\r\n917>: "), 3u);
}

TEST(SessionOutput, ACommandsLinesWithoutEchoAndPrompt) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string output;
        Lines lines;
    };
    const Case cases[] = {
        {"uptime\r\nUptime: 00d 00h 00m 04s\r\n917>: ", Lines{"Uptime: 00d 00h 00m 04s"}},
        {"echo hi\r\nhi\r\n\r\n917>: ", Lines{"hi"}},
        {"help\r\na\r\n\r\nb\r\n917>: ", (Lines{"a", "", "b"})},
        {"\r\n917>: ", Lines{}},          // a blank line: only a new prompt
        {"true\r\n\r\n917>: ", Lines{}},  // a command that prints nothing
        {"exit\r\n", Lines{}},            // the shell ended: no prompt
        {"top\r\nrow 1\r\nrow 2", (Lines{"row 1", "row 2"})}, // cut short: what came
        {"upt", Lines{}},                  // not even the echo
    };
    for(const Case& c : cases) {
        EXPECT_EQ(command_output_lines(c.output), c.lines) << testing::PrintToString(c.output);
    }
}

} // namespace
} // namespace orvex_host
