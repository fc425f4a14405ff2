// The board's line grammar and registries: how a line reaches the verb
// registered for it, the board's own verbs (state, reset, help) and the
// kernel's (fault check), the hand-over of levels across a reset, and the
// command line. The verbs and the part registered below stand in for a
// stand-in's.
#include "board/part.h"
#include "board/test_recorder.h"
#include "board/verb.h"
#include "options_internal.h"
#include "protocol_internal.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim_board {
namespace {

// The words the last probe handler saw, and which one it was.
std::vector<std::string> g_probe_words;
std::string g_probe_handler;

// Copies the words into owned strings because the string_views only refer to the request's line,
// and the tests compare them after carry_out has returned. Answering "ok" gives each probe line
// exactly one answer, which answer_to needs.
void record_probe(Request& request, const char* handler) {
    g_probe_words.assign(request.words().begin(), request.words().end());
    g_probe_handler = handler;
    request.ok();
}

// The two handlers differ only in the tag they record, so a test can tell which of the two "probe"
// registrations took a line.
void handle_probe_forms(Request& request) {
    record_probe(request, "forms");
}
void handle_probe_rest(Request& request) {
    record_probe(request, "rest");
}
// The answer is given on another thread but joined before the handler returns, so it is already in
// the Recorder when carry_out returns and run() counts it as the single answer "ok late".
void handle_slow(Request& request) {
    LaterAnswer answer = request.later();
    std::thread([answer] { answer.ok("late"); }).join();
}

// Two registrations share the name "probe": the first takes only the second words "a" and "b", the
// second has no forms and takes every other probe line. Ranks from 5000 up put all three verbs
// after the board's own in help.
SIM_BOARD_VERB(probe_forms, 5000, "probe", "a|b", "probe a|b X", handle_probe_forms);
SIM_BOARD_VERB(probe_rest, 5010, "probe", nullptr, "probe ANY", handle_probe_rest);
SIM_BOARD_VERB(slow, 5020, "slow", nullptr, "slow", handle_slow);

// A part holding one level, handed over as "lamp=on".
class LampPart final : public Part {
public:
    // Rank 5000 is above the kernel part's 900, so this part's field comes after "tick=" in the
    // state answer.
    LampPart() : Part(5000, "lamp") {}
    // Only the exact pair lamp / on is accepted; any other key or value returns false, which makes
    // take_over_levels fail.
    bool take_over(std::string_view key, std::string_view value) override {
        if(key != "lamp" || value != "on") return false;
        on = true;
        return true;
    }
    // This is the level every failed hand-over falls back to, as the BoardLevels test checks after
    // setting on to true.
    void power_on() override { on = false; }
    void state(std::vector<std::string>* fields) const override {
        fields->push_back(std::string("lamp=") + (on ? "on" : "off"));
    }
    // Nothing is handed over while off, so with the lamp off hand_over_levels() gives the empty
    // string.
    void hand_over(std::vector<std::string>* fields) const override {
        if(on) fields->push_back("lamp=on");
    }
    bool on = false;
};
// The tests read and set `on` directly through this object to see what take_over_levels did.
LampPart g_lamp;

// Blanks and tabs on either side are dropped, tabs also split words, and a trailing "\r" is
// ignored, so "probe b\r" yields just the words probe and b.
TEST(BoardProtocol, ALineGoesToItsVerbSplitOnBlanks) {
    Recorder recorder;
    EXPECT_EQ(recorder.answer_to("  probe\ta   x  "), "ok");
    EXPECT_EQ(g_probe_words, (std::vector<std::string>{"probe", "a", "x"}));
    EXPECT_EQ(g_probe_handler, "forms");
    EXPECT_EQ(recorder.answer_to("probe b\r"), "ok");
    EXPECT_EQ(g_probe_words, (std::vector<std::string>{"probe", "b"}));
    EXPECT_EQ(g_probe_handler, "forms");
    // A second word no registration names goes to the one that takes every form.
    EXPECT_EQ(recorder.answer_to("probe c"), "ok");
    EXPECT_EQ(g_probe_handler, "rest");
    // With no second word at all, no form can match, so the registration without forms takes it.
    EXPECT_EQ(recorder.answer_to("probe"), "ok");
    EXPECT_EQ(g_probe_handler, "rest");
    // Blank lines are not answered.
    EXPECT_TRUE(recorder.run("").empty());
    EXPECT_TRUE(recorder.run(" \t \r").empty());
}

// A word with bytes outside printable ASCII is named as "?", and a long word is cut to its first
// 32 bytes: 40 'w's come back as 32.
TEST(BoardProtocol, UnknownCommandsAreNamedPrintably) {
    Recorder recorder;
    EXPECT_EQ(recorder.answer_to("jump"), "err unknown command 'jump'");
    EXPECT_EQ(recorder.answer_to("SYNC pull"), "err unknown command 'SYNC'");
    EXPECT_EQ(recorder.answer_to(std::string("\x01\x7f") + "x"), "err unknown command '?'");
    EXPECT_EQ(recorder.answer_to(std::string(40, 'w')), "err unknown command '" + std::string(32, 'w') + "'");
}

// "fault nmi" fails because the only fault registration takes just "check" and none takes every
// form. The long name is 32 characters, one more than the 31 that fault check allows.
TEST(BoardProtocol, BadRequestsAreErrorsWithTheUsage) {
    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {"fault", "err usage: fault check THREAD"},
        {"fault nmi", "err usage: fault check THREAD"},
        {"fault check", "err usage: fault check THREAD"},
        {"fault check a b", "err usage: fault check THREAD"},
        {"fault check ThisNameIsFarTooLongForAnyThread", "err usage: fault check THREAD"},
        {"fault check na\x01me", "err usage: fault check THREAD"},
        {"reset now", "err usage: reset"},
        {"state now", "err usage: state"},
        {"help me now", "err usage: help [VERB]"},
    };
    Recorder recorder;
    for(const Case& c : cases) EXPECT_EQ(recorder.answer_to(c.line), c.answer) << c.line;
}

// The handler ignores whether any thread has the name, so unknown names are still answered "ok". A
// name of 31 bytes is the longest accepted; 32 gets the usage.
TEST(BoardProtocol, FaultCheckTakesOneThreadName) {
    Recorder recorder;
    // No thread has these names: nothing fails, the request is answered.
    EXPECT_EQ(recorder.answer_to("fault check NoSuchThread"), "ok");
    EXPECT_EQ(recorder.answer_to("fault check (x_x)"), "ok");
    EXPECT_EQ(recorder.answer_to("fault check " + std::string(31, 'n')), "ok");
    EXPECT_EQ(recorder.answer_to("fault check " + std::string(32, 'n')), "err usage: fault check THREAD");
}

// "help probe" joins both probe registrations with " | " in rank order (5000, then 5010).
TEST(BoardProtocol, HelpIsOneLineOfEveryUsageInRankOrder) {
    Recorder recorder;
    EXPECT_EQ(recorder.answer_to("help"), "ok fault check THREAD | state | reset | help [VERB] | probe a|b X | "
                                          "probe ANY | slow");
    EXPECT_EQ(recorder.answer_to("help fault"), "ok fault check THREAD");
    EXPECT_EQ(recorder.answer_to("help probe"), "ok probe a|b X | probe ANY");
    EXPECT_EQ(recorder.answer_to("help help"), "ok help [VERB]");
    EXPECT_EQ(recorder.answer_to("help jump"), "err unknown command 'jump'");
}

// For "ok tick=42 lamp=off", find(' ', 3) skips the blank after "ok" and lands at index 10. The
// substring from there must be exactly " lamp=off", so no field may come between the tick and the
// lamp.
TEST(BoardProtocol, StateListsThePartsFieldsInRankOrder) {
    Recorder recorder;
    const std::string state = recorder.answer_to("state");
    // The kernel's tick, then the later part's level.
    ASSERT_EQ(state.rfind("ok tick=", 0), 0u) << state;
    EXPECT_EQ(state.substr(state.find(' ', 3)), " lamp=off") << state;
}

TEST(BoardProtocol, AnswersCanComeLater) {
    Recorder recorder;
    EXPECT_EQ(recorder.run("slow"), (std::vector<std::string>{"ok late"}));
}

// This test relies on the lamp still being off when it starts. Each bad text is rejected even
// though the lamp was on before, and that rejection leaves it off. The empty text is accepted.
TEST(BoardLevels, HandOverGoesToThePartThatTakesIt) {
    EXPECT_EQ(hand_over_levels(), "");
    ASSERT_TRUE(take_over_levels("lamp=on"));
    EXPECT_TRUE(g_lamp.on);
    EXPECT_EQ(hand_over_levels(), "lamp=on");
    // Malformed or unknown: every part goes back to its power-on levels.
    for(const char* text : {"lamp=dim", "volume=3", "lamp", "lamp=on;x=1"}) {
        g_lamp.on = true;
        EXPECT_FALSE(take_over_levels(text)) << text;
        EXPECT_FALSE(g_lamp.on) << text;
    }
    EXPECT_TRUE(take_over_levels(""));
}

// The accepted limits are INT32_MAX and INT32_MIN exactly, and one beyond either is rejected. Hex,
// fractions, doubled or lone signs, stray letters and the empty word are all refused.
TEST(BoardProtocol, StepsAreSigned32BitDecimals) {
    const std::vector<std::pair<std::string, int32_t>> good = {
        {"0", 0}, {"7", 7}, {"+7", 7}, {"-7", -7}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}};
    for(const auto& [word, expected] : good) {
        int32_t steps = 0;
        EXPECT_TRUE(parse_int32(word, &steps)) << word;
        EXPECT_EQ(steps, expected) << word;
    }
    for(const char* word : {"2147483648", "-2147483649", "0x10", "1.5", "+-1", "++1", "-", "+", "12a", "a12", ""}) {
        int32_t steps = 0;
        EXPECT_FALSE(parse_int32(word, &steps)) << word;
    }
}

// This includes the verbs registered in this test, so their ranks must not clash with any other in
// the build.
TEST(BoardProtocol, TheRegistrationsOfThisBuildAreConsistent) {
    std::string error;
    EXPECT_TRUE(check_registrations(&error)) << error;
}

// Builds a null-terminated argv, the same shape main() receives. Because `words` is taken by
// value, the char pointers stay valid until parse_options has returned.
Options parse(std::vector<std::string> words) {
    std::vector<char*> argv;
    for(std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return parse_options(static_cast<int>(words.size()), argv.data());
}

// A value for --sim-dir may follow as its own word or after '='. A missing or empty value is an
// error, and an unknown option is named in the error.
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

} // namespace
} // namespace sim_board
