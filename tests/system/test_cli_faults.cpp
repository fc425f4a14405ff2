// The command line over the host link when the host does what it should
// not, or at the wrong moment: messages without a session, malformed
// messages, keystrokes left over when a session ends, Spawn while a session
// is open, floods of Spawn and Disconnect, a re-sync while the session
// streams both ways, a Disconnect while a command runs.
#include "linked_device.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace orvex_system {
namespace {

const std::string kPrompt = kCliPrompt;
const char* const kMalformed = "[W][CliIntercom] \x1b[0mMalformed message dropped";

struct Linked {
    LinkedDevice device;
    std::unique_ptr<CliSession> session;

    Linked() {
        EXPECT_TRUE(device.attach_and_link());
        if(!testing::Test::HasFailure()) session = std::make_unique<CliSession>(device);
    }
};

#define LINKED(name) \
    Linked name;     \
    ASSERT_FALSE(testing::Test::HasFailure())

std::string clean_echo(const std::string& word) {
    return "echo " + word + "\r\n" + word + "\r\n" + kPrompt;
}

// The thread rows of `top 0` whose name column is `name`.
size_t top_rows_named(const std::string& top, const std::string& name) {
    // Application id in 17 columns, a blank, then the name.
    const std::regex row("\\n.{17} " + name + " ");
    return static_cast<size_t>(std::distance(std::sregex_iterator(top.begin(), top.end(), row), std::sregex_iterator()));
}

TEST(CliFaults, DataAndDisconnectWithoutASessionAreIgnored) {
    LINKED(linked);
    CliSession& session = *linked.session;
    ASSERT_TRUE(session.client().send_keys("echo stray\r"));
    ASSERT_TRUE(session.client().disconnect());
    EXPECT_TRUE(linked.device.device().wait_log("[D][CliIntercom] \x1b[0mDisconnect while no session is open: ignored"))
        << linked.device.diagnostics();
    EXPECT_NE(linked.device.device().log().find("[D][CliIntercom] \x1b[0mData while no session is open: 11 bytes dropped"),
              std::string::npos)
        << linked.device.diagnostics();
    EXPECT_EQ(session.client().output(), "");
    EXPECT_EQ(session.client().ends(), 0u);

    std::string greeting;
    ASSERT_TRUE(session.open(&greeting));
    EXPECT_EQ(greeting.compare(0, std::string(kCliWelcome).size(), kCliWelcome), 0) << testing::PrintToString(greeting);
    EXPECT_EQ(session.run("echo fresh"), clean_echo("fresh"));
}

// Each malformed message is dropped with a warning and changes nothing: no
// keystroke typed, no session opened or closed.
TEST(CliFaults, MalformedMessagesAreDroppedAndLogged) {
    LINKED(linked);
    CliSession& session = *linked.session;
    ASSERT_TRUE(session.open());
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", {}, "(empty)"},
        {"type 3", {0xC0}, "(type 3)"},
        {"type 3 with data", {0xC2, 'x', 'y'}, "(type 3)"},
        {"Spawn with data", {0x01, 'x'}, "(Spawn with data)"},
        {"Disconnect with data", {0x42, 'x', 'y'}, "(Disconnect with data)"},
        {"fewer bytes than stated", {0x85, 'x', 'y'}, "(size is not 1 + length)"},
        {"more bytes than stated", {0x81, 'x', 'y', 'z'}, "(size is not 1 + length)"},
    };
    size_t warnings = 0;
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(session.client().send_raw(c.payload));
        warnings++;
        EXPECT_TRUE(linked.device.device().wait_log(kMalformed, warnings)) << linked.device.diagnostics();
        EXPECT_NE(linked.device.device().log().find(std::string(kMalformed) + " " + c.reason), std::string::npos);
        EXPECT_EQ(session.run("echo same"), clean_echo("same")) << "the session goes on, its line untouched";
    }
    EXPECT_EQ(session.client().ends(), 0u);
    EXPECT_EQ(count(session.client().output(), "Welcome to Quillora"), 1u) << "no second session";
}

// Ctrl+L redraws the screen and the line being typed: on a long line, some
// 2 KB of output for one key. A heap of them keeps the shell busy sending,
// so keystrokes queue up in front of it (the pipe full, the receive stream
// holding the rest) for as long as the host types on.
const char kRedraw = '\x0c';
const char* const kRedrawn = "\x1b[2J";
const std::string kLongWord(2000, 'x');

// Keystrokes still on their way (the shell redraws for each, so the pipe is
// full and the receive stream holds the rest) when the host closes and at
// once reopens: the new session starts on an empty line and sees none of
// them.
TEST(CliFaults, KeystrokesOfAnEndedSessionNeverReachTheNextOne) {
    LINKED(linked);
    CliSession& session = *linked.session;
    ASSERT_TRUE(session.open());
    session.type("echo " + kLongWord, kLongWord);
    ASSERT_TRUE(session.client().send_keys(std::string(1024 + 200, kRedraw)));
    ASSERT_TRUE(session.client().disconnect());
    const size_t mark = session.mark();
    ASSERT_TRUE(session.open());
    EXPECT_EQ(session.run("echo clean"), clean_echo("clean"));
    // From the new session's greeting on (the old one's last output may come first).
    const std::string fresh = session.from(mark).substr(session.from(mark).rfind(kCliWelcome));
    EXPECT_EQ(fresh.find(kRedrawn), std::string::npos) << testing::PrintToString(fresh);
    EXPECT_EQ(fresh.find('x'), std::string::npos) << testing::PrintToString(fresh);
}

// Spawn while a session is open ends it as a Disconnect would (no report)
// and starts a fresh one; the replaced shells are gone, not left running.
TEST(CliFaults, SpawnWhileOpenReplacesTheSession) {
    LINKED(linked);
    CliSession& session = *linked.session;
    ASSERT_TRUE(session.open());
    session.type("echo half", "half");
    for(int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        std::string greeting;
        ASSERT_TRUE(session.open(&greeting));
        EXPECT_EQ(greeting.find("half"), std::string::npos);
    }
    EXPECT_EQ(session.run("echo whole"), clean_echo("whole"));
    const std::string top = session.run("top 0");
    EXPECT_EQ(top_rows_named(top, "CliShell"), 1u) << testing::PrintToString(top);
    EXPECT_EQ(top_rows_named(top, "CliIntercomSrv"), 1u);
    EXPECT_EQ(session.client().ends(), 0u);
}

// Spawns and Disconnects faster than the service ends and starts shells:
// the 4-entry event queue fills and the host is held off; the last request
// decides, and no Disconnect is lost.
TEST(CliFaults, AFloodOfSpawnsAndDisconnectsEndsAsTheLastOneSays) {
    LINKED(linked);
    CliSession& session = *linked.session;
    Device& device = linked.device.device();
    ASSERT_TRUE(session.open());
    session.type("top 100\r", "Threads: "); // the first join waits for a command
    for(int i = 0; i < 12; i++) ASSERT_TRUE(session.client().spawn());
    ASSERT_TRUE(session.client().disconnect());
    // The Disconnect came last: keys after it find no session.
    const size_t mark = session.mark();
    ASSERT_TRUE(session.client().send_keys("echo nobody\r"));
    EXPECT_TRUE(device.wait_log("[D][CliIntercom] \x1b[0mData while no session is open")) << linked.device.diagnostics();
    EXPECT_EQ(count(device.log(), "[D][CliIntercom] \x1b[0mProtocolSpawn"), 13u);
    EXPECT_EQ(session.from(mark).find("nobody"), std::string::npos);

    // Now the Spawn comes last: one session, the last one, answers.
    for(int i = 0; i < 12; i++) ASSERT_TRUE(session.client().spawn());
    session.type("echo synced\r", "\r\nsynced\r\n" + kPrompt);
    EXPECT_EQ(count(device.log(), "[D][CliIntercom] \x1b[0mProtocolSpawn"), 25u);
    const std::string top = session.run("top 0");
    EXPECT_EQ(top_rows_named(top, "CliShell"), 1u) << testing::PrintToString(top);
    EXPECT_EQ(session.client().ends(), 0u);
}

// A Disconnect while a command refreshes every minute ends the session at
// once: the command sees the broken pipe, the shell ends, the next Spawn
// is served.
TEST(CliFaults, DisconnectWhileTopRunsEndsTheSessionPromptly) {
    LINKED(linked);
    CliSession& session = *linked.session;
    ASSERT_TRUE(session.open());
    session.type("top 60000\r", "Threads: ");
    ASSERT_TRUE(session.client().disconnect());
    // Far below the minute top would sleep.
    EXPECT_TRUE(linked.device.device().wait_log("[D][CliShell] \x1b[0mStopped", 1, 10000)) << linked.device.diagnostics();
    ASSERT_TRUE(session.open());
    EXPECT_EQ(session.run("echo back"), clean_echo("back"));
}

// The host asks for a re-sync while the session streams both ways: the
// shell redrawing the screen for every key (the service thread busy
// sending), keystrokes faster than it redraws (the receive stream full, the
// receive callback waiting for room). The hand-shake holds the transmit slot
// and waits for the receive thread; the receive callback steps aside, so the
// link re-synchronises and the session goes on.
TEST(CliFaults, ResyncWhileTheSessionStreamsBothWaysCompletes) {
    LINKED(linked);
    CliSession& session = *linked.session;
    orvex_host::Link& link = linked.device.link();
    ASSERT_TRUE(session.open());
    session.type("echo " + kLongWord, kLongWord);

    // One frame at a time, each taken by the device before the next, until
    // one is not taken at once: the receive callback waits for room in the
    // full stream. That frame waits in the socket; once the callback makes
    // room for the one before, it takes it and waits again, with nothing
    // left in the socket: the hand-shake then starts behind it.
    bool held_off = false;
    for(int i = 0; i < 400 && !held_off; i++) {
        ASSERT_TRUE(session.client().send_keys(std::string(63, kRedraw)));
        held_off = !link.wait_taken(50);
    }
    ASSERT_TRUE(held_off) << "the device took every keystroke at once\n" << linked.device.diagnostics();

    std::string error;
    EXPECT_TRUE(link.resync(kWaitMs, &error)) << error << "\n" << linked.device.diagnostics();
    // The callback was waiting when the hand-shake came, and stepped aside.
    EXPECT_TRUE(linked.device.device().wait_log("[D][CliIntercom] \x1b[0mHand-shake pending: "))
        << linked.device.diagnostics();
    // The keystrokes drain (a redraw each), then Ctrl+C drops the line.
    const std::string end = session.type("\x03", "^C" + kPrompt, 60000);
    EXPECT_NE(end.find("^C" + kPrompt), std::string::npos);
    EXPECT_EQ(session.run("echo after"), clean_echo("after"));
    EXPECT_EQ(link.stats().bad_frames, 0u);
    EXPECT_EQ(linked.device.device().log().find("Externally requested sync failed"), std::string::npos);
}

} // namespace
} // namespace orvex_system
