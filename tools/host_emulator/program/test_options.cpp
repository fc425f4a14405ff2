// The command line of orvex_host: what each option sets and what is refused.
#include "host_emulator/program/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex_host {
namespace {

// Holds what parse_options returns, its help flag and its error text for one command line.
struct Parsed {
    std::optional<Options> options;
    bool help = false;
    std::string error;
};

Parsed parse(std::vector<std::string> words) {
    // Puts a program name in argv[0] and ends argv with a null pointer as a real one is. The
    // pointers point into the local words, which outlive the call.
    words.insert(words.begin(), "orvex_host");
    std::vector<char*> argv;
    for(std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    Parsed parsed;
    parsed.options = parse_options(static_cast<int>(words.size()), argv.data(), &parsed.help, &parsed.error);
    return parsed;
}

TEST(Options, DefaultsAndWhatEachOptionSets) {
    // Defaults: no device process id (-1), automatic attach, no modes and no commands. Options
    // take either "--opt value" or "--opt=value", "-c" and "--command" collect in order, and "cli"
    // is a plain word.
    Parsed plain = parse({"--sim-dir", "/tmp/dev"});
    ASSERT_TRUE(plain.options) << plain.error;
    EXPECT_EQ(plain.options->sim_dir, "/tmp/dev");
    EXPECT_EQ(plain.options->timeout_ms, kDefaultTimeoutMs);
    EXPECT_EQ(plain.options->device_pid, -1);
    EXPECT_EQ(plain.options->attach, AttachMode::Auto);
    EXPECT_FALSE(plain.options->cli || plain.options->json || plain.options->leds);
    EXPECT_TRUE(plain.options->commands.empty());

    Parsed all = parse({"--sim-dir=/tmp/dev//", "-c", "status", "--command", "quit", "--timeout=0", "--device-pid",
                        "42", "--attach", "pulse", "--log", "out.txt", "--leds", "--json", "cli"});
    ASSERT_TRUE(all.options) << all.error;
    // Trailing slashes are dropped, but "/" alone is kept as given.
    EXPECT_EQ(all.options->sim_dir, "/tmp/dev"); // trailing slashes dropped
    EXPECT_EQ(all.options->commands, (std::vector<std::string>{"status", "quit"}));
    EXPECT_EQ(all.options->timeout_ms, 0);
    EXPECT_EQ(all.options->device_pid, 42);
    EXPECT_EQ(all.options->attach, AttachMode::WaitForPulse);
    EXPECT_EQ(all.options->log_path, "out.txt");
    EXPECT_TRUE(all.options->leds && all.options->json && all.options->cli);

    EXPECT_EQ(parse({"--sim-dir", "/"}).options->sim_dir, "/");
    EXPECT_TRUE(plain.options->tap.empty());
    EXPECT_EQ(parse({"--sim-dir", "d", "--tap", "orvex0"}).options->tap, "orvex0");
    EXPECT_EQ(parse({"--sim-dir", "d", "--attach", "resync"}).options->attach, AttachMode::Resync);

    // Help is reported even when an unknown option follows it.
    Parsed help = parse({"--sim-dir", "d", "-h", "--bogus"});
    EXPECT_TRUE(help.help);
    EXPECT_TRUE(parse({"--help"}).help);
}

TEST(Options, RefusedCommandLinesSayWhy) {
    struct Case {
        std::vector<std::string> words;
        const char* error;
    };
    // Messages are compared by prefix, so text after each quoted part may differ. Time-outs must
    // be whole milliseconds in 0..3600000, process ids must not be 0, and TAP names must be 1 to
    // 15 characters without '/'.
    const Case cases[] = {
        {{}, "--sim-dir DIR is required"},
        {{"--sim-dir"}, "--sim-dir needs a value"},
        {{"--sim-dir", "d", "--bogus"}, "unknown option '--bogus'"},
        {{"--sim-dir", "d", "--timeout", "3600001"}, "--timeout takes milliseconds (0..3600000), not '3600001'"},
        {{"--sim-dir", "d", "--timeout=5s"}, "--timeout takes milliseconds (0..3600000), not '5s'"},
        {{"--sim-dir", "d", "--device-pid", "0"}, "--device-pid takes a process id, not '0'"},
        {{"--sim-dir", "d", "--attach", "later"}, "--attach takes auto, pulse or resync, not 'later'"},
        {{"--sim-dir", "d", "cli", "--json"}, "--json does not apply to a session at the terminal"},
        {{"--sim-dir", "d", "--tap"}, "--tap needs a value"},
        {{"--sim-dir", "d", "--tap", "a-name-of-16-chr"}, "--tap takes an interface name of 1 to 15 characters"},
        {{"--sim-dir", "d", "--tap", "a/b"}, "--tap takes an interface name of 1 to 15 characters"},
    };
    for(const Case& c : cases) {
        Parsed parsed = parse(c.words);
        EXPECT_FALSE(parsed.options) << c.error;
        EXPECT_FALSE(parsed.help);
        EXPECT_EQ(parsed.error.compare(0, std::string(c.error).size(), c.error), 0) << parsed.error;
    }
    // With -c the lines' output may be JSON.
    EXPECT_TRUE(parse({"--sim-dir", "d", "cli", "-c", "uptime", "--json"}).options);
}

} // namespace
} // namespace orvex_host
