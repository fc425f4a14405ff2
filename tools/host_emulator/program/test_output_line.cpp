// The --json lines: one object per line, the host's time, the device's tick
// where it gave one, the fields in order, everything escaped.
#include "host_emulator/program/output_line.h"

#include <gtest/gtest.h>

namespace orvex_host {
namespace {

std::chrono::system_clock::time_point at_ms(long long ms) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

TEST(OutputLine, JsonLines) {
    struct Case {
        OutputLine line;
        long long time_ms;
        const char* json;
    };
    const Case cases[] = {
        {OutputLine("input", "input: button ok press").text_field("device", "button").text_field("action", "press"),
         1718000000123, R"({"time":1718000000.123,"kind":"input","device":"button","action":"press",)"
                        R"("text":"input: button ok press"})"},
        // The tick comes before the fields, whenever it was set; milliseconds
        // keep their leading zeros.
        {OutputLine("led", "led: 0 0 9").number_field("r", 0).tick(4294967295u), 1718000000005,
         R"({"time":1718000000.005,"kind":"led","tick":4294967295,"r":0,"text":"led: 0 0 9"})"},
        {OutputLine("expect", "error: x").flag_field("ok", false).number_field("delta", -3), 0,
         R"({"time":0.000,"kind":"expect","ok":false,"delta":-3,"text":"error: x"})"},
        // Quotes, backslashes, line ends and other control bytes are escaped.
        {OutputLine("cli", "a \"b\" \\ c\r\n\x1b[31mred\t\x7f"), 1000,
         R"({"time":1.000,"kind":"cli","text":"a \"b\" \\ c\r\n\u001b[31mred\t\u007f"})"},
    };
    for(const Case& c : cases) EXPECT_EQ(c.line.json(at_ms(c.time_ms)), c.json);
}

TEST(OutputLine, PeopleSeeTheTextAsItStands) {
    OutputLine line("status", "link: linked\n  frames sent 1");
    line.number_field("frames_sent", 1).tick(7);
    EXPECT_EQ(line.text(), "link: linked\n  frames sent 1");
    EXPECT_EQ(line.kind(), "status");
}

} // namespace
} // namespace orvex_host
