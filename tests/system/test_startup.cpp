// The firmware binary started by hand: command line, start-up log, reset and
// power cuts, the device identity in state/.
#include "device.h"

#include "applications_table_counts.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include <sys/wait.h>

namespace orvex_system {
namespace {

// One log line in its exact format: tick, blank, level colour, level letter
// and tag in brackets, blank, colour reset, message, CR LF.
std::string line_pattern(const std::string& colour, char letter, const std::string& tag,
                         const std::string& message) {
    return "(^|\n)[0-9]+ \x1b\\[" + colour + "m\\[" + letter + "\\]\\[" + tag + "\\] \x1b\\[0m" + message +
           "\r\n";
}

// The counts come from the build's generated tables.
const std::string kServicesText = "Starting " + std::to_string(ORVEX_GENERATED_SERVICES_COUNT) + " services";
const std::string kHooksText = "Running " + std::to_string(ORVEX_GENERATED_ON_SYSTEM_START_COUNT) + " startup hooks";
const std::string kStartingServices = "[I][SvcStartup] \x1b[0m" + kServicesText + "\r\n";
const std::string kRunningHooks = "[I][SvcStartup] \x1b[0m" + kHooksText + "\r\n";

std::map<std::string, std::string> identity(const std::string& dir) {
    std::map<std::string, std::string> values;
    std::istringstream in(read_file(dir + "/state/netproc_identity"));
    std::string line;
    while(std::getline(in, line)) {
        size_t equals = line.find('=');
        if(equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

TEST(Startup, HelpListsTheOptionsAndExitsZero) {
    TempDir dir;
    Device device({firmware_path(), "--help"}, dir.path());
    std::optional<int> status = device.wait_exit();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_NE(device.stdout_text().find("--sim-dir DIR"), std::string::npos) << device.stdout_text();
    EXPECT_NE(device.stdout_text().find("--help"), std::string::npos);
    EXPECT_NE(device.stdout_text().find("70"), std::string::npos) << "the crash status is documented";
}

TEST(Startup, UnknownOptionIsRefused) {
    TempDir dir;
    Device device({firmware_path(), "--bogus"}, dir.path());
    std::optional<int> status = device.wait_exit();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    EXPECT_NE(device.stderr_text().find("unknown option '--bogus'"), std::string::npos) << device.stderr_text();
}

TEST(Startup, LogsTheStartUpLinesAndKeepsRunning) {
    TempDir dir;
    Device device(dir.path());
    ASSERT_TRUE(device.wait_log(kRunningHooks)) << device.log() << device.stderr_text();

    const std::string log = device.log();
    EXPECT_TRUE(std::regex_search(log, std::regex(line_pattern("0;32", 'I', "SvcStartup", kServicesText))))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(line_pattern("0;32", 'I', "SvcStartup", kHooksText))))
        << log;
    EXPECT_LT(log.find(kStartingServices), log.find(kRunningHooks));
    // What the hardware set-up logged before the log was routed to the UART
    // reached no handler.
    EXPECT_EQ(log.find("[UmboHalResources]"), std::string::npos) << log;

    // The same bytes on standard output.
    EXPECT_NE(device.stdout_text().find(kStartingServices), std::string::npos) << device.stdout_text();

    // The sockets and the state folder exist, and the device answers.
    EXPECT_TRUE(file_exists(dir.path() + "/intercom.sock"));
    EXPECT_TRUE(file_exists(dir.path() + "/state/netproc_identity"));
    BoardClient board(dir.path());
    ASSERT_TRUE(board.connected());
    EXPECT_EQ(board.request("state").rfind("ok ", 0), 0u);
    EXPECT_TRUE(device.running());
}

TEST(Startup, WithoutSimDirLogsToStandardOutputOnly) {
    TempDir dir;
    Device device({firmware_path()}, dir.path());
    bool seen = false;
    for(int waited = 0; waited < kWaitMs && !seen; waited += 20) {
        seen = device.stdout_text().find(kRunningHooks) != std::string::npos;
        if(!seen) usleep(20 * 1000);
    }
    EXPECT_TRUE(seen) << device.stdout_text() << device.stderr_text();
    EXPECT_NE(device.stdout_text().find(kStartingServices), std::string::npos);
    EXPECT_TRUE(device.running());
    // Only the output files the test made: no sockets, no log file.
    EXPECT_FALSE(file_exists(dir.path() + "/board.sock"));
    EXPECT_FALSE(file_exists(dir.path() + "/uart_log.txt"));
}

TEST(Startup, ResetRestartsInPlaceAndTheIdentityStays) {
    TempDir dir;
    Device device(dir.path());
    ASSERT_TRUE(device.wait_log(kRunningHooks)) << device.log();
    const std::map<std::string, std::string> first = identity(dir.path());
    ASSERT_EQ(first.count("wifi_mac"), 1u) << read_file(dir.path() + "/state/netproc_identity");
    ASSERT_EQ(first.count("bt_mac"), 1u);

    BoardClient board(dir.path());
    BoardClient watcher(dir.path());
    int intercom = connect_unix(dir.path() + "/intercom.sock");
    ASSERT_TRUE(board.connected());
    ASSERT_TRUE(watcher.connected());
    ASSERT_GE(intercom, 0);
    ASSERT_EQ(watcher.request("state").rfind("ok ", 0), 0u); // accepted before the reset
    const pid_t pid = device.pid();

    EXPECT_EQ(board.request("reset"), "ok");
    // Every client sees end-of-file; the process is the same one, running
    // again from the start.
    EXPECT_TRUE(board.wait_eof());
    EXPECT_TRUE(watcher.wait_eof());
    EXPECT_TRUE(closed_by_peer(intercom, kWaitMs));
    close(intercom);
    ASSERT_TRUE(device.wait_log(kRunningHooks, 2)) << device.log();
    EXPECT_EQ(device.pid(), pid);
    EXPECT_TRUE(device.running());

    BoardClient again(dir.path());
    ASSERT_TRUE(again.connected());
    EXPECT_EQ(again.request("state").rfind("ok ", 0), 0u);
    int intercom_again = connect_unix(dir.path() + "/intercom.sock");
    EXPECT_GE(intercom_again, 0);
    EXPECT_FALSE(closed_by_peer(intercom_again, 200));
    close(intercom_again);
    EXPECT_EQ(identity(dir.path()), first);

    // A power cut, then a new start in the same folder: same identity, a new log.
    device.kill_now();
    Device restarted(dir.path());
    BoardClient after_power_cut(dir.path()); // connects once the new board is up
    ASSERT_TRUE(after_power_cut.connected());
    ASSERT_TRUE(restarted.wait_log(kRunningHooks)) << restarted.log();
    EXPECT_EQ(count(restarted.log(), kStartingServices), 1u) << "a power-on starts a new log";
    EXPECT_EQ(identity(dir.path()), first);
}

TEST(Startup, SecondDeviceInTheSameFolderIsRefused) {
    TempDir dir;
    Device device(dir.path());
    ASSERT_TRUE(device.wait_log(kRunningHooks)) << device.log();
    TempDir output;
    Device second({firmware_path(), "--sim-dir", dir.path()}, output.path());
    std::optional<int> status = second.wait_exit();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_NE(second.stderr_text().find("already running"), std::string::npos) << second.stderr_text();
    // The first one is untouched.
    BoardClient board(dir.path());
    EXPECT_EQ(board.request("state").rfind("ok ", 0), 0u);
}

} // namespace
} // namespace orvex_system
