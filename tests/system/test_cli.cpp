// The command line over the host link end to end: the firmware process, the
// host emulator's CliClient on channel 4, a session as a person at a
// terminal would use it (the keys are the bytes a terminal sends).
#include "linked_device.h"

#include "applications_table_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

namespace orvex_system {
namespace {

const std::string kPrompt = kCliPrompt;
const std::string kLeft = "\x1b[D";
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kHome = "\x1b[H";
const std::string kEnd = "\x1b[F";
const std::string kCtrlC = "\x03";

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for(std::string word; in >> word;) result.push_back(word);
    return result;
}

// A linked device with a session open.
struct Open {
    LinkedDevice device;
    std::unique_ptr<CliSession> session;
    std::string greeting;

    Open() {
        EXPECT_TRUE(device.attach_and_link());
        if(testing::Test::HasFailure()) return;
        session = std::make_unique<CliSession>(device);
        EXPECT_TRUE(session->open(&greeting));
    }
};

#define OPEN_SESSION(name) \
    Open name;             \
    ASSERT_FALSE(testing::Test::HasFailure())

TEST(Cli, SpawnGreetsWithTheWelcomeAndThePrompt) {
    OPEN_SESSION(open);
    // The banner, the firmware version line, then the prompt and nothing more.
    const std::regex greeting(std::regex_replace(kCliWelcome, std::regex(R"([\[\](){}.*+?^$|\\])"), R"(\$&)") +
                              R"(Firmware version: [^\r\n]+ \([0-9a-f]+(-dirty)? built on [^\r\n]+\)\r\n)" +
                              std::regex_replace(kPrompt, std::regex(R"([\[\](){}.*+?^$|\\])"), R"(\$&)"));
    EXPECT_TRUE(std::regex_match(open.greeting, greeting)) << testing::PrintToString(open.greeting);
    EXPECT_TRUE(open.session->client().wait_quiet(300, kWaitMs));
    EXPECT_EQ(open.session->client().output(), open.greeting) << "nothing after the prompt";
    EXPECT_LE(open.session->client().largest_data(), 63u);
    EXPECT_EQ(open.session->client().bad_messages(), 0u);
}

TEST(Cli, CommandsAnswerAndAnUnknownOneIsNamedInRed) {
    OPEN_SESSION(open);
    CliSession& session = *open.session;
    struct Case {
        std::string line;
        std::string output; // a regular expression for what comes between the echo and the prompt
    };
    const Case cases[] = {
        {"echo hello  world", R"(hello  world\r\n)"},
        {"echo", R"(\r\n)"},
        {"uptime", R"(Uptime: 00d 00h \d\dm \d\ds)"},
        {"free", R"(Free heap size: \d+\r\nTotal heap size: \d+\r\nMinimum heap size: \d+\r\n)"
                 R"(Maximum heap block: \d+\r\nPool free: \d+\r\nMaximum pool block: \d+\r\n)"},
        {"foo bar", "\x1b\\[31mcould not find command `foo`, try `help`\x1b\\[0m"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string out = session.run(c.line);
        ASSERT_EQ(out.compare(0, c.line.size() + 2, c.line + "\r\n"), 0) << testing::PrintToString(out);
        ASSERT_TRUE(ends_with(out, kPrompt));
        const std::string between = out.substr(c.line.size() + 2, out.size() - c.line.size() - 2 - kPrompt.size());
        EXPECT_TRUE(std::regex_match(between, std::regex(c.output))) << testing::PrintToString(between);
    }
}

// `help` lists device_info, the build's command table and the three
// built-ins, three to a row in columns of 30, under green.
TEST(Cli, HelpListsEveryCommandAndTheBuiltIns) {
    OPEN_SESSION(open);
    const std::string out = open.session->run("help");
    const std::string head = "help\r\nAvailable commands:\r\n\x1b[32m";
    ASSERT_EQ(out.compare(0, head.size(), head), 0) << testing::PrintToString(out);
    const size_t end = out.find("\x1b[0m\r\n", head.size());
    ASSERT_NE(end, std::string::npos);
    const std::string listing = out.substr(head.size(), end - head.size());

    std::set<std::string> expected = {"help", "?", "exit", "device_info"};
    for(const std::string& name : words(ORVEX_GENERATED_CLI_COMMAND_NAMES)) expected.insert(name);
    std::vector<std::string> listed = words(listing);
    EXPECT_EQ(listed.size(), static_cast<size_t>(ORVEX_GENERATED_CLI_COMMANDS_COUNT) + 4) << testing::PrintToString(listing);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);

    std::istringstream rows(listing);
    size_t row_count = 0;
    for(std::string row; std::getline(rows, row, '\n');) {
        if(!row.empty() && row.back() == '\r') row.pop_back();
        if(row.empty()) continue;
        row_count++;
        EXPECT_LE(words(row).size(), 3u) << testing::PrintToString(row);
        EXPECT_EQ(row.size() % 30, 0u) << "names padded to 30: " << testing::PrintToString(row);
    }
    EXPECT_EQ(row_count, (listed.size() + 2) / 3);
    EXPECT_NE(out.find("Find out more: "), std::string::npos);
    EXPECT_LE(open.session->client().largest_data(), 63u);
}

// `exit` and Ctrl+D end the shell; the device reports it with a Disconnect
// (0x40), after which keys reach nobody until a new Spawn.
TEST(Cli, TheShellEndingOnItsOwnIsReportedWithADisconnect) {
    OPEN_SESSION(open);
    CliSession& session = *open.session;
    const std::string endings[] = {"exit\r", "\x04"};
    for(const std::string& keys : endings) {
        SCOPED_TRACE(testing::PrintToString(keys));
        const uint64_t ends = session.client().ends();
        ASSERT_TRUE(session.client().send_keys(keys));
        ASSERT_TRUE(session.client().wait_end(ends, kWaitMs)) << open.device.diagnostics();
        EXPECT_EQ(session.client().ends(), ends + 1);

        const size_t mark = session.mark();
        ASSERT_TRUE(session.client().send_keys("echo nobody\r"));
        EXPECT_TRUE(session.client().wait_quiet(500, kWaitMs));
        EXPECT_EQ(session.from(mark), "");
        std::string greeting;
        ASSERT_TRUE(session.open(&greeting));
        EXPECT_EQ(greeting.compare(0, std::string(kCliWelcome).size(), kCliWelcome), 0);
    }
}

// Cursor moves, deletes and the history, each ending in a line that runs.
TEST(Cli, LineEditing) {
    OPEN_SESSION(open);
    CliSession& session = *open.session;
    struct Case {
        const char* name;
        std::string keys;   // typed before Enter
        std::string output; // of the command run
        std::string shown;  // part of what the editor printed
    };
    const Case cases[] = {
        {"insert after moving left", "echo wrld" + kLeft + kLeft + kLeft + "o", "world", "\x1b[4ho\x1b[4l"},
        {"backspace at the end", "echo abcx\x7f", "abc", "\x1b[1D\x1b[0K"},
        {"backspace in the middle", "echo abXc" + kLeft + "\x7f", "abc", "\x1b[1Dc\x1b[0K\x1b[1D"},
        {"home and end", "cho hi" + kHome + "e" + kEnd + "!", "hi!", "\x1b[7G"},
        {"delete a word", "echo one two\x17", "one", "\x1b[0K"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = session.run(c.keys);
        EXPECT_TRUE(ends_with(out, "\r\n" + c.output + "\r\n" + kPrompt)) << testing::PrintToString(out);
        EXPECT_NE(out.find(c.shown), std::string::npos) << testing::PrintToString(out);
    }

    // History: Up twice reaches the older line, Down comes back.
    session.run("echo first");
    session.run("echo second");
    EXPECT_EQ(session.type(kUp, "\x1b[0K"), "\x1b[1G917>: echo second\x1b[0K");
    EXPECT_EQ(session.type(kUp, "\x1b[0K"), "\x1b[1G917>: echo first\x1b[0K");
    EXPECT_EQ(session.type(kDown, "\x1b[0K"), "\x1b[1G917>: echo second\x1b[0K");
    EXPECT_TRUE(ends_with(session.run(""), "\r\nsecond\r\n" + kPrompt));
    // Ctrl+C drops the line being typed.
    EXPECT_EQ(session.type("echo dropped" + kCtrlC, kPrompt), "echo dropped^C" + kPrompt);
    EXPECT_TRUE(ends_with(session.run("echo kept"), "\r\nkept\r\n" + kPrompt));
}

// Tab completes a single match in place and opens a menu for several.
TEST(Cli, TabCompletesOneMatchAndListsSeveral) {
    OPEN_SESSION(open);
    CliSession& session = *open.session;
    EXPECT_EQ(session.type("upt\t", "\x1b[0K"), "upt\x1b[7Guptime\x1b[0K");
    const std::string uptime = session.run("");
    EXPECT_NE(uptime.find("Uptime: "), std::string::npos) << testing::PrintToString(uptime);

    // "fr": free and free_blocks in one row, the first in reverse video.
    const std::string menu = session.type("fr\t", "\x1b[0J\x1b[1A\x1b[9G");
    std::smatch selected;
    ASSERT_TRUE(std::regex_search(menu, selected, std::regex("\x1b\\[7m(free\\w*) *\x1b\\[0m"))) << testing::PrintToString(menu);
    EXPECT_NE(menu.find("free  "), std::string::npos);
    EXPECT_NE(menu.find("free_blocks "), std::string::npos);
    // Enter takes the highlighted name into the line; the next Enter runs it.
    const std::string name = selected[1];
    EXPECT_NE(session.type("\r", "\x1b[0J\x1b[" + std::to_string(6 + name.size() + 1) + "G").find("\x1b[7G" + name),
              std::string::npos);
    const std::string out = session.run("");
    EXPECT_NE(out.find(name == "free" ? "Free heap size: " : "A 0x"), std::string::npos) << testing::PrintToString(out);
}

std::string top_header() {
    char header[160];
    std::snprintf(header, sizeof(header), "%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\x1b[0K\r\n", "AppID", "Name",
                  "State", "Prio", "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    return header;
}

// `top 0` prints one pass without moving the cursor home; `top` refreshes
// until Ctrl+C.
TEST(Cli, TopOncePrintsTheThreadsAndCtrlCEndsTheRefreshingOne) {
    OPEN_SESSION(open);
    CliSession& session = *open.session;
    const std::string once = session.run("top 0");
    EXPECT_EQ(once.find("\x1b[1;1H"), std::string::npos);
    const size_t header = once.find(top_header());
    ASSERT_NE(header, std::string::npos) << testing::PrintToString(once);
    std::smatch threads;
    ASSERT_TRUE(std::regex_search(once, threads, std::regex(R"(Threads: (\d+), ISR Time: \d+\.\d\d%, Uptime: \d+h\d+m\d+s)")));
    // One row per thread between the header and the end of the pass.
    const std::string rows = once.substr(header + top_header().size(), once.find("\x1b[0J") - header - top_header().size());
    size_t row_count = 0;
    for(size_t at = rows.find("\r\n"); at != std::string::npos; at = rows.find("\r\n", at + 2)) row_count++;
    EXPECT_EQ(std::to_string(row_count), threads[1].str());
    for(const char* name : {"CliIntercomSrv", "IntercomSrv", "CliShell", "top"}) {
        EXPECT_NE(rows.find(name), std::string::npos) << name;
    }

    session.type("top\r", top_header());
    session.type("", "\x1b[1;1H"); // a second pass: it refreshes
    EXPECT_TRUE(ends_with(session.type(kCtrlC, kPrompt), kPrompt));
    EXPECT_TRUE(ends_with(session.run("echo after"), "\r\nafter\r\n" + kPrompt));
}

// Milliseconds left of `bound_ms` since `start` (0 once it has passed).
int left_of(int bound_ms, std::chrono::steady_clock::time_point start) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return static_cast<int>(std::max<long long>(0, bound_ms - spent));
}

// How long a key typed behind a heap of others may take to have its effect:
// generous against the 50 ms in which a streaming command looks at its keys.
constexpr int kBehindTypedKeysMs = 2000;
const std::string kTypedIntoTop(1400, 'k');

// Keys typed into `top` are taken as fast as they come: a Ctrl+C behind
// 1,400 of them ends it at once, and what was typed after the Ctrl+C
// reaches the shell untouched.
TEST(Cli, CtrlCBehindManyTypedKeysEndsTopAndWhatFollowsReachesTheShell) {
    OPEN_SESSION(open);
    CliSession& session = *open.session;
    session.type("top\r", top_header());
    const size_t mark = session.mark();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(session.client().send_keys(kTypedIntoTop + kCtrlC + "echo after\r"));
    const std::optional<size_t> ended = session.client().wait_for(kPrompt, mark, left_of(kBehindTypedKeysMs, start));
    ASSERT_TRUE(ended) << "top still runs " << kBehindTypedKeysMs << " ms after the Ctrl+C was sent\n"
                       << open.device.diagnostics();
    ASSERT_TRUE(session.client().wait_for("\r\nafter\r\n" + kPrompt, *ended, kWaitMs));
    EXPECT_EQ(session.from(*ended - kPrompt.size()), kPrompt + "echo after\r\nafter\r\n" + kPrompt);
}

// Keys typed into `top` faster than it shows them do not hold up the link:
// a status-light frame sent behind 1,400 of them changes the LED at once.
TEST(Cli, AStatusLightFrameBehindKeysTypedIntoTopIsNotHeldUp) {
    OPEN_SESSION(open);
    CliSession& session = *open.session;
    orvex_host::StatusLightsClient lights(open.device.link());
    session.type("top\r", top_header());
    ASSERT_TRUE(session.client().send_keys(kTypedIntoTop));
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    ASSERT_TRUE(lights.set(orvex_host::StatusLightsPreset::StaticColor, {0, 0, 200}, kWaitMs, &error)) << error;
    EXPECT_NE(open.device.board().next_event("led 0 0 200", left_of(kBehindTypedKeysMs, start)), "")
        << "the LED did not change within " << kBehindTypedKeysMs << " ms\n"
        << open.device.diagnostics();
    EXPECT_TRUE(ends_with(session.type(kCtrlC, kPrompt), kPrompt));
    EXPECT_TRUE(ends_with(session.run("echo after"), "\r\nafter\r\n" + kPrompt));
}

// A command that ends by itself leaves what was typed after it to the shell:
// `top 0` and `free` typed in one go run both.
TEST(Cli, KeysTypedAheadOfACommandThatEndsByItselfReachTheShell) {
    OPEN_SESSION(open);
    CliSession& session = *open.session;
    const size_t mark = session.mark();
    ASSERT_TRUE(session.client().send_keys("top 0\rfree\r"));
    const std::optional<size_t> top_done = session.client().wait_for("\x1b[0J" + kPrompt, mark, kWaitMs);
    ASSERT_TRUE(top_done) << testing::PrintToString(session.from(mark));
    ASSERT_TRUE(session.client().wait_for(kPrompt, *top_done, kWaitMs)) << testing::PrintToString(session.from(mark));
    const std::string free = session.from(*top_done);
    EXPECT_EQ(free.rfind("free\r\nFree heap size: ", 0), 0u) << testing::PrintToString(free);
}

// `log LEVEL` streams the log into the session at that level until Ctrl+C,
// then puts the level back.
TEST(Cli, LogStreamsIntoTheSessionUntilCtrlCAndRestoresTheLevel) {
    OPEN_SESSION(open);
    CliSession& session = *open.session;
    session.type("log debug\r", "Press CTRL+C to stop...\r\n");
    // A log line from elsewhere in the device shows up in the session.
    ASSERT_TRUE(session.client().send_raw({0xC0}));
    session.type("", "[W][CliIntercom] \x1b[0mMalformed message dropped (type 3)");
    EXPECT_TRUE(ends_with(session.type(kCtrlC, kPrompt), kPrompt));

    const std::string warn = session.type("log warn\r", "Press CTRL+C to stop...\r\n");
    EXPECT_NE(warn.find("Current log level: warn\r\n"), std::string::npos) << testing::PrintToString(warn);
    session.type(kCtrlC, kPrompt);
    // The level the device had before (debug) is back.
    const std::string plain = session.type("log\r", "Press CTRL+C to stop...\r\n");
    EXPECT_NE(plain.find("Current log level: debug\r\n"), std::string::npos) << testing::PrintToString(plain);
    session.type(kCtrlC, kPrompt);
    EXPECT_TRUE(ends_with(session.run("echo after"), "\r\nafter\r\n" + kPrompt));
}

// After the host closed a session, a new one starts clean: a fresh greeting
// and an empty line, whatever the old one had typed.
TEST(Cli, ASecondSessionAfterDisconnectStartsClean) {
    OPEN_SESSION(open);
    CliSession& session = *open.session;
    session.type("echo left over", "over");
    ASSERT_TRUE(session.client().disconnect());
    std::string greeting;
    ASSERT_TRUE(session.open(&greeting));
    EXPECT_EQ(greeting.compare(0, std::string(kCliWelcome).size(), kCliWelcome), 0) << testing::PrintToString(greeting);
    EXPECT_EQ(session.run("echo fresh"), "echo fresh\r\nfresh\r\n" + kPrompt);
    EXPECT_EQ(session.client().ends(), 0u) << "a host Disconnect is not answered";
}

} // namespace
} // namespace orvex_system
