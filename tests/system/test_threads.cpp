// Threads as the device shows them from outside: the `top` thread list over
// the command line, and what the log says around a session's threads.
#include "linked_device.h"

#include "applications_table_counts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>

namespace orvex_system {
namespace {

// A linked device with a session open.
struct Open {
    LinkedDevice device;
    std::unique_ptr<CliSession> session;

    Open() {
        EXPECT_TRUE(device.attach_and_link());
        if(testing::Test::HasFailure()) return;
        session = std::make_unique<CliSession>(device);
        EXPECT_TRUE(session->open());
    }
};

#define OPEN_SESSION(name) \
    Open name;             \
    ASSERT_FALSE(testing::Test::HasFailure())

constexpr const char kLineEnd[] = "\x1b[0K\r\n";

std::string top_header() {
    char header[160];
    std::snprintf(header, sizeof(header), "%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s", "AppID", "Name", "State",
                  "Prio", "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    return header;
}

struct TopRow {
    std::string text;
    std::string name;
    std::string state;
    unsigned long stack = 0;
    unsigned long stack_min = 0;
};

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if(first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The rows of one `top 0` pass, between the header and the end of the pass.
std::vector<TopRow> top_rows(const std::string& pass) {
    const std::string header = top_header() + kLineEnd;
    const size_t begin = pass.find(header);
    const size_t end = pass.find("\x1b[0J");
    EXPECT_NE(begin, std::string::npos) << testing::PrintToString(pass);
    EXPECT_NE(end, std::string::npos) << testing::PrintToString(pass);
    std::vector<TopRow> rows;
    if(begin == std::string::npos || end == std::string::npos) return rows;
    const std::string text = pass.substr(begin + header.size(), end - begin - header.size());
    // The Part's row format: every field in its column under its heading.
    const std::regex row_format(R"((.{17}) (.{20}) (.{10}) ([ \d-]{5})   0x[0-9a-f]{8} ([ \d]{6}) ([ \d]{10}) ([ \d]{7}) ([ \d.]{5}))");
    for(size_t at = 0; at < text.size();) {
        const size_t stop = text.find(kLineEnd, at);
        EXPECT_NE(stop, std::string::npos) << testing::PrintToString(text);
        if(stop == std::string::npos) break;
        TopRow row;
        row.text = text.substr(at, stop - at);
        at = stop + std::string(kLineEnd).size();
        std::smatch fields;
        EXPECT_EQ(row.text.size(), top_header().size()) << "out of its columns: " << testing::PrintToString(row.text);
        if(!std::regex_match(row.text, fields, row_format)) {
            ADD_FAILURE() << "not in the row format: " << testing::PrintToString(row.text);
            continue;
        }
        row.name = trimmed(fields[2]);
        row.state = trimmed(fields[3]);
        row.stack = std::stoul(trimmed(fields[5]));
        row.stack_min = std::stoul(trimmed(fields[6]));
        rows.push_back(row);
    }
    return rows;
}

// `top 0` shows each thread's stack as the size it asked for: the services'
// from the build's service table, the kernel's own tasks', the start-up
// thread's and the shell's; the least free stack is measured against that
// size, and every row keeps to its columns.
TEST(Threads, TopShowsTheAskedForStackSizesInAlignedColumns) {
    OPEN_SESSION(open);
    const std::vector<TopRow> rows = top_rows(open.session->run("top 0"));
    ASSERT_FALSE(rows.empty());

    std::map<std::string, unsigned long> expected = {
        {"(-_-)", 2048}, {"TimersSrv", 2048}, {"Init", 2048}, {"CliShell", 4096}};
    std::istringstream services(ORVEX_GENERATED_SERVICE_STACKS);
    std::string name;
    unsigned long stack = 0;
    size_t service_count = 0;
    while(services >> name >> stack) {
        expected[name] = stack;
        service_count++;
    }
    EXPECT_EQ(service_count, static_cast<size_t>(ORVEX_GENERATED_SERVICES_COUNT));

    std::map<std::string, const TopRow*> by_name;
    for(const TopRow& row : rows) {
        by_name[row.name] = &row;
        EXPECT_LE(row.stack_min, row.stack) << row.text;
    }
    for(const auto& [thread, size] : expected) {
        SCOPED_TRACE(thread);
        ASSERT_EQ(by_name.count(thread), 1u) << "no row";
        EXPECT_EQ(by_name[thread]->stack, size) << by_name[thread]->text;
    }
    // The idle task is always ready to run, as on the device.
    const std::string idle_state = by_name["(-_-)"]->state;
    EXPECT_TRUE(idle_state == "Ready" || idle_state == "Running") << idle_state;
}

// A session's shell frees its event loop at the end: the loop's own timer
// requests, which the free applies, are no unprocessed events. Sessions end
// both ways: `exit` in the shell, and a Disconnect from the host.
TEST(Threads, NoUnprocessedEventsAreReportedAfterSessions) {
    OPEN_SESSION(open);
    CliSession& session = *open.session;
    EXPECT_EQ(session.run("echo one"), "echo one\r\none\r\n" + std::string(kCliPrompt));
    const uint64_t ends = session.client().ends();
    ASSERT_TRUE(session.client().send_keys("exit\r"));
    ASSERT_TRUE(session.client().wait_end(ends, kWaitMs)) << open.device.diagnostics();

    ASSERT_TRUE(session.open());
    EXPECT_EQ(session.run("echo two"), "echo two\r\ntwo\r\n" + std::string(kCliPrompt));
    ASSERT_TRUE(session.client().disconnect());
    // A third session: the log has everything of the first two in front of
    // its start.
    ASSERT_TRUE(session.open());
    Device& device = open.device.device();
    ASSERT_TRUE(device.wait_log("[D][CliIntercom] \x1b[0mProtocolSpawn", 3)) << open.device.diagnostics();
    const std::string log = device.log();
    EXPECT_EQ(count(log, "[D][CliShell] \x1b[0mStopped"), 2u) << log;
    EXPECT_EQ(log.find("Some events were not processed"), std::string::npos) << log;
}

} // namespace
} // namespace orvex_system
