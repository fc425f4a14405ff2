// Helpers for unit tests of firmware code (host side).
#ifndef ORVEX_TESTS_UMBO_TEST_H
#define ORVEX_TESTS_UMBO_TEST_H

#include "control/umbo_port_sim.h"
#include "umbo/core/event_loop.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/thread.h"
#include "umbo/port/nvic.h"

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

// The heap-balance check. The unit tests' main measures the firmware heap
// when each test starts and fails the test when it has not come back to that
// figure by the end (threads that end on their own get kHeapSettleMs to
// free what they hold). A test that keeps objects on purpose (a service or a
// registry that lives for the process, a first use that sets something up
// for good) opts out by calling keeps_heap_objects() with the reason.
constexpr uint32_t kHeapSettleMs = 2000;

// Opts the running test out of the heap-balance check. Test context.
void keeps_heap_objects(const char* reason);

// One measurement: start() takes the free heap, check() compares it with
// the figure now, waiting up to `settle_ms` for it to come back.
class HeapBalance {
public:
    void start();
    testing::AssertionResult check(uint32_t settle_ms) const;

private:
    size_t free_heap_ = 0;
};

// A fixture for tests that must free all they made by their TearDown: the
// firmware heap is back at its starting figure at once, with no time to
// settle (the main's check then holds as well).
class HeapBalancedTest : public testing::Test {
protected:
    void SetUp() override {
        balance_.start();
    }
    void TearDown() override {
        EXPECT_TRUE(balance_.check(0));
    }

private:
    HeapBalance balance_;
};

} // namespace umbo_test

#endif
