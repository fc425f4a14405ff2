// Helpers for unit tests of firmware code (host side).
#ifndef ORVEX_TESTS_UMBO_TEST_H
#define ORVEX_TESTS_UMBO_TEST_H

#include "umbo/core/event_loop.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/thread.h"
#include "umbo_nvic.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace umbo_test {

// The exit status of a process that crashed with a report.
constexpr int kCrashStatus = 70;

// Runs `body` in a new Umbo thread and waits for it to finish.
void run_in_thread(const char* name, std::function<void()> body, uint32_t stack = 16384);

// Starts `body` in a new Umbo thread; join and free with finish().
UmboThread* start_thread(const char* name, std::function<void()> body, uint32_t stack = 16384);
void finish(UmboThread* thread);

// Runs `body` as an interrupt handler on the interrupt controller's executor.
void run_as_isr(std::function<void()> body);

// Polls `condition` every tick for up to `timeout_ms`; true once it holds.
bool eventually(std::function<bool()> condition, uint32_t timeout_ms = 5000);

// Runs `loop` in the calling thread until the test's own callbacks stop it;
// a watchdog thread stops it after 10 s and fails the test, so a broken loop
// cannot hang the run.
void run_until_stopped(UmboEventLoop* loop);

// Collects what the log handlers receive, one entry per transmit.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> writes() const;
    std::string text() const;
    void clear();

private:
    static void on_write(const uint8_t* data, size_t size, void* context);
    mutable std::mutex mutex_;
    std::vector<std::string> writes_;
};

// Redirects the calling thread's standard output while alive; one entry per
// destination write.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    const std::vector<std::string>& writes() const {
        return writes_;
    }
    std::string text() const;

private:
    static void on_write(const char* data, size_t size, void* context);
    std::vector<std::string> writes_;
};

// Escapes a literal for a GoogleTest (POSIX extended) regular expression.
std::string regex_escape(const std::string& text);

// A fixture for tests that must free all they made: the firmware heap is
// back at its starting figure when the test ends.
class HeapBalancedTest : public testing::Test {
protected:
    void SetUp() override {
        free_heap_ = memmgr_get_free_heap();
    }
    void TearDown() override {
        EXPECT_EQ(memmgr_get_free_heap(), free_heap_) << "the test leaked firmware heap";
    }

private:
    size_t free_heap_ = 0;
};

} // namespace umbo_test

#endif
