// The log watch: which log lines say the link is dead, and following the
// device's log file through appends, a new power-on and a restart.
#include "host_emulator/program/log_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace orvex_host {
namespace {

TEST(LogWatch, LinkErrorLines) {
    struct Case {
        const char* line;
        const char* text; // nullptr: no link error
        long tick;        // -1: none
    };
    // Only a red [E][IntercomSrv] line whose entire message is one of the death texts counts,
    // after trailing \r or \r\n are stripped. The leading tick is optional and must fit in 32
    // bits: 4294967295 is kept, while with 4294967296 the line still counts but has no tick.
    const Case cases[] = {
        {"11490 \x1b[0;31m[E][IntercomSrv] \x1b[0mCorrupted frame received\r\n", "Corrupted frame received", 11490},
        {"5 \x1b[0;31m[E][IntercomSrv] \x1b[0mOther side has died", "Other side has died", 5},
        {"4294967295 \x1b[0;31m[E][IntercomSrv] \x1b[0mExternally requested sync failed\r",
         "Externally requested sync failed", 4294967295},
        {"\x1b[0;31m[E][IntercomSrv] \x1b[0mUnknown error", "Unknown error", -1}, // no tick in front
        {"4294967296 \x1b[0;31m[E][IntercomSrv] \x1b[0mUnknown error", "Unknown error", -1}, // past 32 bits
        // Not the link's death: retries, other levels, other tags, more text.
        {"900 \x1b[0;31m[E][IntercomSrv] \x1b[0mInitial sync failed, retrying in 500 ms\r\n", nullptr, -1},
        {"900 \x1b[0;33m[W][IntercomSrv] \x1b[0mCorrupted frame received", nullptr, -1},
        {"900 \x1b[0;31m[E][CliIntercomSrv] \x1b[0mCorrupted frame received", nullptr, -1},
        {"900 \x1b[0;31m[E][IntercomSrv] \x1b[0mCorrupted frame received twice", nullptr, -1},
        {"check: 0x45F4\r\n", nullptr, -1},
    };
    for(const Case& c : cases) {
        std::optional<LinkError> error = parse_link_error(c.line);
        if(c.text == nullptr) {
            EXPECT_FALSE(error) << testing::PrintToString(std::string(c.line));
            continue;
        }
        ASSERT_TRUE(error) << testing::PrintToString(std::string(c.line));
        EXPECT_EQ(error->text, c.text);
        EXPECT_EQ(error->tick ? static_cast<long>(*error->tick) : -1L, c.tick) << c.line;
    }
}

// Each test gets its own directory from mkdtemp. TearDown removes the log, its ".new" sibling and
// the directory.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvex-logwatch-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/uart_log.txt";
    }
    void TearDown() override {
        std::remove(path_.c_str());
        std::remove((path_ + ".new").c_str());
        rmdir(dir_.c_str());
    }
    void append(const std::string& text, const std::string& path = {}) {
        // Binary append mode writes \r\n unchanged and never truncates; the default path is the
        // followed log.
        std::ofstream out(path.empty() ? path_ : path, std::ios::app | std::ios::binary);
        out << text;
    }
    static std::string dead(int tick) {
        return std::to_string(tick) + " \x1b[0;31m[E][IntercomSrv] \x1b[0mOther side has died\r\n";
    }
    using Lines = std::vector<std::string>;

    std::string dir_;
    std::string path_;
};

TEST_F(LogFile, FollowedFromItsEndLineByLine) {
    append("old\r\n");
    // The follower starts at the file's current end, so the line already there is never returned.
    // Lines come back without their \n but with their \r, and a partial line is held until its
    // newline arrives.
    LogFollower follower(path_);
    EXPECT_EQ(follower.new_lines(), Lines{});
    append("one\r\ntw");
    EXPECT_EQ(follower.new_lines(), Lines{"one\r"});
    append("o\r\n");
    EXPECT_EQ(follower.new_lines(), Lines{"two\r"}); // a line written in two pieces counts once whole
    append("three\r\n");
    // skip_to_end discards what is unread, so "three" is never reported.
    follower.skip_to_end();
    append("four\r\n");
    EXPECT_EQ(follower.new_lines(), Lines{"four\r"});
}

TEST_F(LogFile, ANewLogIsReadFromItsStart) {
    LogFollower follower(path_); // no log yet: the device has not started
    append("boot\r\n");
    EXPECT_EQ(follower.new_lines(), Lines{"boot\r"});
    // A new power-on replaces the file...
    append("a\r\nb\r\n", path_ + ".new");
    // The renamed-in file is a new file and is read from its start. After a truncation to zero,
    // the new text is also read from the start.
    ASSERT_EQ(std::rename((path_ + ".new").c_str(), path_.c_str()), 0);
    EXPECT_EQ(follower.new_lines(), (Lines{"a\r", "b\r"}));
    // ... or one that shrank was started anew.
    ASSERT_EQ(truncate(path_.c_str(), 0), 0);
    append("c\r\n");
    EXPECT_EQ(follower.new_lines(), Lines{"c\r"});
}

TEST_F(LogFile, TheWatchReportsEachLinkErrorLineWithItsTick) {
    // A death written before the watch exists belongs to an earlier run and must not be reported.
    append(dead(1)); // before the watch: an earlier story
    std::mutex mutex;
    std::vector<uint32_t> ticks;
    LogWatch watch(path_, [&](const LinkError& error) {
        // The callback runs off the test's thread, so the tick list is shared under a mutex.
        std::lock_guard<std::mutex> lock(mutex);
        ticks.push_back(error.tick.value_or(0));
    });
    append("2 \x1b[0;32m[I][Svc] \x1b[0mother\r\n" + dead(3) + dead(4));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 20 ms for up to 20 s. The info line at tick 2 is not a link error, so exactly
    // ticks 3 and 4 are expected.
    for(;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if(ticks.size() >= 2 || std::chrono::steady_clock::now() >= deadline) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ticks, (std::vector<uint32_t>{3, 4}));
}

} // namespace
} // namespace orvex_host
