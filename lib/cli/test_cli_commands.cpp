// The built-in commands, each run as the shell runs it: in a thread of its
// own with Bob's end of a real pipe as standard input and output. The test
// plays the host-link side on Alice's end: it reads what the command
// prints and types Ctrl+C or breaks the pipe.
#include "cli/cli_commands.h"

#include "containers/pipe.h"

#include "umbo_test.h"

#include "print/print.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/memmgr_heap.h"
#include "umbo/core/umbo_string.h"
#include "version/version.h"
#include "control/umbo_port_sim.h"
#include "netproc_bringup.h"
#include "sim_netproc.h"
#include "umbo/core/record.h"
#include "umbo_hal/umbo_hal_info.h"
#include "wifi/wifi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <string>
#include <vector>

using testing::HasSubstr;
using testing::Not;

namespace {

const char kEtx[] = "\x03";

// One command run on one pipe. Alice's end belongs to the test.
class CommandSession {
public:
    explicit CommandSession(size_t capacity = 1024)
        : pipe_(pipe_alloc(capacity, 1)) {
    }

    ~CommandSession() {
        // A command still running (a failed test) ends once the pipe breaks.
        if(thread_ != nullptr && !done_) break_pipe();
        join();
        if(pipe_.alices_side != nullptr) pipe_free(pipe_.alices_side);
        pipe_free(pipe_.bobs_side);
    }

    void start(CliCommandExecuteCallback command, const std::string& args) {
        args_ = args;
        thread_ = umbo_test::start_thread("Command", [this, command] {
            UmboString* args = umbo_string_alloc_set_str(args_.c_str());
            pipe_install_as_stdio(pipe_.bobs_side);
            command(pipe_.bobs_side, args, nullptr);
            umbo_fflush(stdout);
            umbo_thread_set_stdout_callback(nullptr, nullptr);
            umbo_thread_set_stdin_callback(nullptr, nullptr);
            umbo_string_free(args);
            done_ = true;
        });
    }

    // Takes what has arrived so far; never waits.
    void pump() {
        if(pipe_.alices_side == nullptr) return;
        char buffer[256];
        size_t n;
        while((n = pipe_bytes_available(pipe_.alices_side)) > 0) {
            n = pipe_receive(pipe_.alices_side, buffer, n < sizeof(buffer) ? n : sizeof(buffer));
            output_.append(buffer, n);
        }
    }

    bool read_until(const std::string& needle, uint32_t timeout_ms = 10000) {
        return umbo_test::eventually(
            [&] {
                pump();
                return output_.find(needle) != std::string::npos;
            },
            timeout_ms);
    }

    // Reads until the command has returned; false when it has not within
    // the time-out.
    bool finish(uint32_t timeout_ms = 10000) {
        const bool ended = umbo_test::eventually(
            [&] {
                pump();
                return done_.load();
            },
            timeout_ms);
        if(ended) {
            join();
            pump();
        }
        return ended;
    }

    void send(const char* text) {
        ASSERT_EQ(pipe_send(pipe_.alices_side, text, strlen(text)), strlen(text));
    }

    void break_pipe() {
        if(pipe_.alices_side == nullptr) return;
        pipe_free(pipe_.alices_side);
        pipe_.alices_side = nullptr;
    }

    bool done() const {
        return done_;
    }
    // Keys the command left unread (for the shell).
    size_t keys_left() {
        return pipe_bytes_available(pipe_.bobs_side);
    }
    const std::string& output() const {
        return output_;
    }

private:
    void join() {
        if(thread_ == nullptr) return;
        umbo_test::finish(thread_);
        thread_ = nullptr;
    }

    PipeSideBundle pipe_;
    std::string args_;
    UmboThread* thread_ = nullptr;
    std::atomic<bool> done_{false};
    std::string output_;
};

std::string run(CliCommandExecuteCallback command, const std::string& args) {
    CommandSession session;
    session.start(command, args);
    EXPECT_TRUE(session.finish()) << "the command did not return";
    return session.output();
}

size_t count_of(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for(size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) count++;
    return count;
}

// The system log level for the length of a test.
class LogLevelGuard {
public:
    explicit LogLevelGuard(UmboLogLevel level)
        : saved_(umbo_log_get_level()) {
        umbo_log_set_level(level);
    }
    ~LogLevelGuard() {
        umbo_log_set_level(saved_);
    }

private:
    UmboLogLevel saved_;
};

TEST(CliCommands, EchoPrintsTheArgumentTextAndALineEnd) {
    const struct {
        const char* args;
        const char* output;
    } cases[] = {
        {"", "\r\n"},
        {"hello world", "hello world\r\n"},
        {"  kept  spaces ", "  kept  spaces \r\n"},
        {"100% %s", "100% %s\r\n"},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(run(cli_command_echo, c.args), c.output) << '"' << c.args << '"';
    }
}

TEST(CliCommands, UptimeSplitsTheTickIntoDaysHoursMinutesSeconds) {
    const struct {
        uint32_t seconds;
        const char* output;
    } cases[] = {
        {90061, "Uptime: 01d 01h 01m 01s"},
        {3 * 86400 + 23 * 3600 + 59 * 60 + 59, "Uptime: 03d 23h 59m 59s"},
        {0, "Uptime: 00d 00h 00m 00s"},
        {4294000, "Uptime: 49d 16h 46m 40s"}, // close to the counter's wrap
    };
    const uint32_t before = umbo_get_tick();
    for(const auto& c : cases) {
        // Half a second into the second, so a slow start cannot tip it over.
        umbo_port_sim_set_tick(c.seconds * 1000u + 500u);
        EXPECT_EQ(run(cli_command_uptime, ""), c.output);
    }
    umbo_port_sim_set_tick(before + 100);
}

TEST(CliCommands, FreePrintsSixHeapAndPoolFigures) {
    const std::string output = run(cli_command_free, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(output, m,
                                 std::regex("Free heap size: (\\d+)\r\n"
                                            "Total heap size: (\\d+)\r\n"
                                            "Minimum heap size: (\\d+)\r\n"
                                            "Maximum heap block: (\\d+)\r\n"
                                            "Pool free: (\\d+)\r\n"
                                            "Maximum pool block: (\\d+)\r\n")))
        << output;
    const size_t free_size = std::stoul(m[1]);
    const size_t total = std::stoul(m[2]);
    const size_t minimum = std::stoul(m[3]);
    const size_t max_block = std::stoul(m[4]);
    EXPECT_EQ(total, memmgr_get_total_heap());
    EXPECT_LT(free_size, total);
    EXPECT_LE(minimum, free_size);
    EXPECT_LE(max_block, free_size);
    EXPECT_GT(max_block, 0u);
    EXPECT_EQ(std::stoul(m[5]), memmgr_pool_get_free());
    EXPECT_EQ(std::stoul(m[6]), memmgr_pool_get_max_block());
}

TEST(CliCommands, FreeBlocksListsEveryFreeBlockLowestFirst) {
    const std::string output = run(cli_command_free_blocks, "");
    const std::regex line("A 0x([0-9a-f]+) S (\\d+)\r\n");
    size_t lines = 0;
    unsigned long long previous = 0;
    for(auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator();
        ++it) {
        const unsigned long long address = std::stoull((*it)[1], nullptr, 16);
        EXPECT_GT(address, previous);
        EXPECT_LE(std::stoul((*it)[2]), memmgr_get_total_heap());
        previous = address;
        lines++;
    }
    EXPECT_GE(lines, 1u);
    EXPECT_EQ(count_of(output, "\r\n"), lines) << output;
}

// ---- top ----------------------------------------------------------------------------

const std::string kTopHeader = "AppID             Name                 State       Prio  Stack start  Stack  "
                               "Stack Min    Heap  %CPU\x1b[0K\r\n";

TEST(CliCommandsTop, IntervalZeroPrintsOneSnapshotWithoutCursorHome) {
    const std::string output = run(cli_command_top, "0");
    EXPECT_THAT(output, Not(HasSubstr("\x1b[1;1H")));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(output, m,
                                  std::regex("^Threads: (\\d+), ISR Time: \\d+\\.\\d\\d%, "
                                             "Uptime: \\d+h\\d+m\\d+s\x1b\\[0K\r\n"
                                             "Heap: total (\\d+), free \\d+, minimum \\d+, max block "
                                             "\\d+\x1b\\[0K\r\n\x1b\\[0K\r\n")))
        << output;
    EXPECT_EQ(std::stoul(m[2]), memmgr_get_total_heap());

    // The header, then one row per thread counted, then the clear to the end
    // of the screen, once.
    const size_t threads = std::stoul(m[1]);
    const size_t header = output.find(kTopHeader);
    ASSERT_NE(header, std::string::npos) << output;
    ASSERT_EQ(output.substr(output.size() - 4), "\x1b[0J");
    const std::string rows = output.substr(header + kTopHeader.size(),
                                           output.size() - 4 - header - kTopHeader.size());
    EXPECT_EQ(count_of(rows, "\x1b[0K\r\n"), threads) << rows;
    EXPECT_EQ(count_of(rows, "\r\n"), threads) << rows;
    EXPECT_EQ(count_of(output, "\x1b[0J"), 1u);
    // The command's own thread is among them, its row in the row format.
    EXPECT_TRUE(std::regex_search(rows, std::regex("\\S+ +Command +\\S+ +\\d+   0x[0-9a-f]{8,} +\\d+ +"
                                                   "\\d+ +\\d+ +\\d+\\.\\d\x1b\\[0K\r\n")))
        << rows;
}

// One pass ends by itself: the keys typed after the command line are the
// shell's, and top reads none of them.
TEST(CliCommandsTop, IntervalZeroReadsNoKey) {
    CommandSession session;
    session.send("free\r");
    session.start(cli_command_top, "0");
    ASSERT_TRUE(session.finish());
    EXPECT_THAT(session.output(), HasSubstr("Threads: "));
    EXPECT_EQ(session.keys_left(), 5u);
}

// Each look at the pipe takes every key waiting: a Ctrl+C behind many other
// keys ends top at its next look, and the keys after it stay for the shell.
TEST(CliCommandsTop, CtrlCBehindManyKeysEndsItAndLeavesWhatFollows) {
    CommandSession session;
    session.start(cli_command_top, "60000");
    ASSERT_TRUE(session.read_until("\x1b[0J"));
    session.send((std::string(900, 'k') + kEtx + "free\r").c_str());
    // Far below the 45 s that one key a look would take.
    EXPECT_TRUE(session.finish(10000)) << "top still runs";
    EXPECT_EQ(session.keys_left(), 5u);
}

TEST(CliCommandsTop, RefreshesUntilCtrlC) {
    CommandSession session;
    session.start(cli_command_top, "500");
    // Two passes, each starting at the cursor home.
    ASSERT_TRUE(umbo_test::eventually([&] {
        session.pump();
        return count_of(session.output(), "\x1b[0J") >= 2;
    }));
    EXPECT_EQ(session.output().rfind("\x1b[1;1HThreads: ", 0), 0u);
    EXPECT_EQ(count_of(session.output(), "\x1b[1;1HThreads: "), count_of(session.output(), "\x1b[0J"));
    EXPECT_FALSE(session.done());
    session.send(kEtx);
    EXPECT_TRUE(session.finish());
}

TEST(CliCommandsTop, OtherBytesDoNotStopIt) {
    CommandSession session;
    session.start(cli_command_top, "100");
    ASSERT_TRUE(session.read_until("\x1b[0J"));
    session.send("q");
    const size_t passes = count_of(session.output(), "\x1b[0J");
    ASSERT_TRUE(umbo_test::eventually([&] {
        session.pump();
        return count_of(session.output(), "\x1b[0J") >= passes + 2;
    }));
    EXPECT_FALSE(session.done());
    session.send(kEtx);
    EXPECT_TRUE(session.finish());
}

// A long interval is no reason to outlive the session: the pipe is looked at
// in short slices.
TEST(CliCommandsTop, EndsPromptlyWhenThePipeBreaks) {
    CommandSession session;
    session.start(cli_command_top, "60000");
    ASSERT_TRUE(session.read_until("\x1b[0J"));
    session.break_pipe();
    EXPECT_TRUE(session.finish(10000)) << "top waited out its 60 s interval";
}

// ---- log ----------------------------------------------------------------------------

const std::string kLogHelp =
    "<log> — start logging using the current level from the system settings\r\n"
    "<log error> — only critical errors and other important messages\r\n"
    "<log warn> — non-critical errors and warnings including <log error>\r\n"
    "<log info> — non-critical information including <log warn>\r\n"
    "<log default> — the default system log level (equivalent to <log info>)\r\n"
    "<log debug> — debug information including <log info> (may impact system performance)\r\n"
    "<log trace> — system traces including <log debug> (may impact system performance)\r\n";

TEST(CliCommandsLog, UnknownLevelPrintsTheHelpAndReturns) {
    LogLevelGuard level(UmboLogLevelWarn);
    for(const char* args : {"?", "verbose", "Debug", " debug"}) {
        EXPECT_EQ(run(cli_command_log, args), kLogHelp) << '"' << args << '"';
        EXPECT_EQ(umbo_log_get_level(), UmboLogLevelWarn);
    }
    EXPECT_NE(kLogHelp.find("\xE2\x80\x94"), std::string::npos) << "the dash is U+2014 in UTF-8";
}

TEST(CliCommandsLog, StreamsAtTheGivenLevelAndRestoresItOnCtrlC) {
    LogLevelGuard level(UmboLogLevelInfo);
    CommandSession session;
    session.start(cli_command_log, "debug");
    ASSERT_TRUE(session.read_until("Press CTRL+C to stop...\r\n"));
    EXPECT_EQ(session.output(), "Current log level: debug\r\n"
                                "Use <log ?> to list available log levels\r\n"
                                "Press CTRL+C to stop...\r\n");
    EXPECT_EQ(umbo_log_get_level(), UmboLogLevelDebug);

    // The handler goes in right after the greeting: log until a line shows.
    ASSERT_TRUE(umbo_test::eventually([&] {
        umbo_log_print_format(UmboLogLevelDebug, "LogTest", "streamed %d", 42);
        session.pump();
        return session.output().find("[D][LogTest] \x1b[0mstreamed 42\r\n") != std::string::npos;
    }));
    EXPECT_FALSE(session.done());

    session.send(kEtx);
    ASSERT_TRUE(session.finish());
    EXPECT_EQ(umbo_log_get_level(), UmboLogLevelInfo);

    // The handler is gone with the command.
    const size_t before = session.output().size();
    umbo_log_print_format(UmboLogLevelError, "LogTest", "after the end");
    session.pump();
    EXPECT_EQ(session.output().size(), before);
}

TEST(CliCommandsLog, WithoutArgumentsKeepsTheLevel) {
    LogLevelGuard level(UmboLogLevelWarn);
    CommandSession session;
    session.start(cli_command_log, "");
    ASSERT_TRUE(session.read_until("Press CTRL+C to stop...\r\n"));
    EXPECT_EQ(session.output().rfind("Current log level: warn\r\n", 0), 0u);
    session.break_pipe(); // a broken pipe ends it like Ctrl+C
    EXPECT_TRUE(session.finish());
    EXPECT_EQ(umbo_log_get_level(), UmboLogLevelWarn);
}

// The handler runs under the log mutex in whichever thread logs. A session
// that does not read (its pipe full) must hold up neither other loggers nor
// its own reader's thread when that one logs; what could not be sent is
// counted and reported once there is room again.
TEST(CliCommandsLog, AFullPipeBlocksNoLoggerAndTheDropIsReported) {
    LogLevelGuard level(UmboLogLevelInfo);
    CommandSession session(256);
    session.start(cli_command_log, "debug");
    ASSERT_TRUE(session.read_until("Press CTRL+C to stop...\r\n"));
    ASSERT_TRUE(umbo_test::eventually([&] {
        umbo_log_print_format(UmboLogLevelDebug, "LogTest", "probe");
        session.pump();
        return session.output().find("probe\r\n") != std::string::npos;
    }));
    session.pump();
    const size_t mark = session.output().size();
    umbo_test::LogCapture capture; // sees every chunk the handler sees from now on

    std::atomic<bool> logged{false};
    UmboThread* logger = umbo_test::start_thread("Logger", [&] {
        for(int i = 0; i < 40; i++) {
            umbo_log_print_format(UmboLogLevelDebug, "Flood", "line %02d %s", i,
                                  "padding padding padding padding padding padding");
        }
        logged = true;
    });
    const bool returned = umbo_test::eventually([&] { return logged.load(); });
    if(!returned) session.break_pipe(); // frees the logger so the test can end
    umbo_test::finish(logger);
    ASSERT_TRUE(returned) << "a logging thread was held up by the full pipe";

    // The reader's own thread logs while the pipe is still full.
    umbo_log_print_format(UmboLogLevelInfo, "Reader", "while full");
    session.pump();
    EXPECT_EQ(session.output().find("while full"), std::string::npos);

    // With room again, the next chunk brings the report first.
    umbo_log_print_format(UmboLogLevelInfo, "Reader", "after the drain");
    ASSERT_TRUE(session.read_until("after the drain\r\n"));
    std::string streamed = session.output().substr(mark);
    const std::regex notice("\x1b\\[0m\r\n\\[(\\d+) bytes of log dropped\\]\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(streamed, m, notice)) << streamed;
    const size_t dropped = std::stoul(m[1]);
    EXPECT_GT(dropped, 0u);
    EXPECT_LT(static_cast<size_t>(m.position(0)), streamed.find("after the drain"));
    // Told once; nothing lost unaccounted: what arrived plus what was
    // reported is everything the loggers wrote.
    streamed.erase(static_cast<size_t>(m.position(0)), static_cast<size_t>(m.length(0)));
    EXPECT_FALSE(std::regex_search(streamed, notice));
    EXPECT_EQ(streamed.size() + dropped, capture.text().size());
    EXPECT_EQ(capture.text().substr(0, 40), streamed.substr(0, 40)) << "the first lines arrive whole";

    session.send(kEtx);
    EXPECT_TRUE(session.finish());
    EXPECT_EQ(umbo_log_get_level(), UmboLogLevelInfo);
}

// ---- device_info -------------------------------------------------------------------

// The record "wifi" stands for a driver that the Wi-Fi service has brought
// up; here the test brings the driver up and publishes the record itself,
// once for the process (records are never removed).
class WifiRecordEnvironment : public testing::Environment {
public:
    void SetUp() override {
        static int present = 1;
        umbo_record_create(WIFI_RECORD, &present);
    }
};
const testing::Environment* const kWifiRecord = testing::AddGlobalTestEnvironment(new WifiRecordEnvironment);

class CliCommandsDeviceInfo : public testing::Test {
protected:
    void SetUp() override {
        static const sl_wifi_device_configuration_t configuration = {
            0, nullptr, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_WORLD_DOMAIN, {}, 1, 1, 1, 0, 0};
        ASSERT_TRUE(sim_netproc_set_state_dir(nullptr)); // the fixed identity
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), SL_STATUS_OK);
    }
    void TearDown() override {
        sim_netproc_reset();
    }
};

TEST_F(CliCommandsDeviceInfo, PrintsEveryPairWithUnderscoredKeysInThirtyColumns) {
    const std::string output = run(cli_command_device_info, "");
    std::vector<std::pair<std::string, std::string>> pairs;
    umbo_hal_info_get(
        [](const char* key, const char* value, bool, void* context) {
            static_cast<std::vector<std::pair<std::string, std::string>>*>(context)->emplace_back(key, value);
        },
        '_', &pairs);
    ASSERT_EQ(pairs.size(), 26u);
    std::string expected;
    for(const auto& [key, value] : pairs) {
        char key_column[64];
        snprintf(key_column, sizeof(key_column), "%-30s", key.c_str());
        expected += std::string(key_column) + ": " + value + "\r\n";
    }
    EXPECT_EQ(output, expected);
    EXPECT_EQ(count_of(output, "\r\n"), 26u);
    EXPECT_EQ(output.rfind("sl_firmware_commit            : ", 0), 0u) << output;
    EXPECT_THAT(output, HasSubstr("\r\nsl_nwp_firmware               : 1711.2.10.1.0.0.26\r\n"));
    EXPECT_THAT(output, HasSubstr("\r\nsl_wifi_mac                   : 02:4f:52:56:00:01\r\n"));
    EXPECT_THAT(output, HasSubstr("\r\nsl_nwp_encrypt                : none\r\n"));
}

TEST_F(CliCommandsDeviceInfo, FailedDriverCallReadsUnknownAndIsLogged) {
    umbo_test::LogCapture log;
    sim_netproc_fail("sl_wifi_get_mac_address", 0x21);
    const std::string output = run(cli_command_device_info, "");
    EXPECT_THAT(output, HasSubstr("\r\nsl_wifi_mac                   : unknown\r\n"));
    EXPECT_EQ(count_of(output, "\r\n"), 26u);
    EXPECT_THAT(log.text(), HasSubstr("[E][UmboHalInfo] \x1b[0mFailed to get WiFi MAC address: 0x00000021\r\n"));
}

// ---- greeting -----------------------------------------------------------------------

TEST(CliCommands, MotdPrintsTheBannerAndTheFirmwareVersion) {
    const std::string output = run([](PipeSide*, UmboString*, void*) { cli_main_motd(nullptr); }, "");
    const Version* version = version_get();
    const std::string expected =
        std::string("\x1b[38;2;255;130;0m\r\n\x1b[97mWelcome to Quillora \x1b[93m917\x1b[97m Command "
                    "Line Interface!\r\nRead the manual: [insert docs link here]\r\nRun `help` or `?` "
                    "to list available commands\r\n\r\n\x1b[0m") +
        "Firmware version: " + version_get_gitbranch(version) + " " + version_get_version(version) +
        " (" + version_get_githash(version) + (version_get_dirty_flag(version) ? "-dirty" : "") +
        " built on " + version_get_builddate(version) + ")\r\n";
    EXPECT_EQ(output, expected);
}

} // namespace
