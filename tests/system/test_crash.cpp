// Fatal paths seen from outside: the crash report on the log UART and the
// documented exit status.
#include "device.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace orvex_system {
namespace {

// The last start-up line, whatever the number of hooks in the build.
const std::string kBooted = " startup hooks\r\n";

struct CrashCase {
    const char* name;
    const char* request;
    // Printed in order on the log, from the red crash marker on.
    std::vector<std::string> report;
    bool in_interrupt;
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.request;
}

// True once the log has not grown for 150 ms (within 5 s).
bool wait_quiet_log(const Device& device) {
    size_t size = device.log().size();
    for(int waited = 0; waited < 5000; waited += 150) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const size_t now = device.log().size();
        if(now == size) return true;
        size = now;
    }
    return false;
}

class CrashTest : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashTest, PrintsTheReportAndExitsWithTheCrashStatus) {
    const CrashCase& c = GetParam();
    TempDir dir;
    Device device(dir.path());
    ASSERT_TRUE(device.wait_log(kBooted)) << device.log() << device.stderr_text();
    // The hooks may still be logging: a fault in the middle of a line finds
    // the log taken by a thread that will never finish it, and the report
    // then reaches only standard error. Fault once the log has gone quiet.
    ASSERT_TRUE(wait_quiet_log(device)) << device.log();
    BoardClient board(dir.path());
    ASSERT_TRUE(board.connected());
    EXPECT_EQ(board.request(c.request), "ok");

    std::optional<int> status = device.wait_exit();
    ASSERT_TRUE(status.has_value()) << "still running after " << c.request;
    ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), kCrashStatus);
    EXPECT_TRUE(board.wait_eof());

    const std::string log = device.log();
    size_t at = 0;
    for(const std::string& part : c.report) {
        size_t found = log.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << part << "\n" << log;
        at = found + part.size();
    }
    const std::string tail = log.substr(log.find("[CRASH]"));
    EXPECT_NE(tail.find("\r\n\tr0 : "), std::string::npos) << tail;
    EXPECT_NE(tail.find("\r\n\tlr : "), std::string::npos) << tail;
    EXPECT_NE(tail.find("\r\n\t heap watermark: "), std::string::npos) << tail;
    EXPECT_NE(tail.find("System halted. Connect debugger for more info\r\n"), std::string::npos) << tail;
    if(c.in_interrupt) {
        EXPECT_EQ(tail.find("stack watermark"), std::string::npos) << tail;
    } else {
        EXPECT_NE(tail.find("\r\n\tstack watermark: "), std::string::npos) << tail;
    }
    // The copy on standard error.
    EXPECT_NE(device.stderr_text().find(c.report.back()), std::string::npos) << device.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashTest,
    testing::Values(
        CrashCase{"CheckInSerialControlDriver", "fault check SerialControlDriver",
                  {"\r\n\x1b[0;31m[CRASH][SerialControlDriver] umbo_check failed"}, false},
        CrashCase{"HardFault", "fault hardfault", {"\r\n\x1b[0;31m[CRASH][ISR ", "] HardFault"}, true},
        CrashCase{"BusFault", "fault busfault",
                  {"\r\n\x1b[0;31mBus fault:\r\n", " - precise data access\r\n", " -- at 0x0\r\n",
                   " -- NULL pointer dereference", "\r\n\x1b[0;31m[CRASH][ISR ", "] BusFault"},
                  true},
        CrashCase{"UsageFault", "fault usagefault",
                  {"\r\n\x1b[0;31mUsage fault\r\n", " - division by zero\r\n", "possible stack overflow\r\n",
                   "\r\n\x1b[0;31m[CRASH][ISR ", "] UsageFault"},
                  true}),
    [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvex_system
