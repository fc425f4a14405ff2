// The session's key handling: what goes to the device and when the user leaves.
#include "session.h"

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

} // namespace
} // namespace orvex_host
