// main() of the unit tests: boots the core as the firmware does, then runs
// every test case in an Umbo thread ("TestRunner") while "Init" stays as the
// thread reaper. Around every test it checks that the firmware heap comes
// back to its figure from the test's start (umbo_test.h, the heap-balance
// check). The process ends with the tests' result.

#include "umbo/core/check.h"
#include "umbo/core/core.h"
#include "umbo/core/memmgr_heap.h"
#include "umbo/core/thread.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr uint32_t kRunnerStack = 0x3FFFC; // the largest stack a thread may ask for

std::atomic<bool> g_keeps_heap_objects{false};

// Fails a test whose firmware heap has not come back by its end. Its
// OnTestEnd runs before the result printer's (end events go to the
// listeners in reverse order), so the test is reported as failed.
class HeapBalanceListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        g_keeps_heap_objects = false;
        balance_.start();
    }
    void OnTestEnd(const testing::TestInfo& test) override {
        const testing::TestResult* result = test.result();
        if(g_keeps_heap_objects || result->Failed() || result->Skipped()) return;
        testing::AssertionResult balanced = balance_.check(umbo_test::kHeapSettleMs);
        if(!balanced) ADD_FAILURE() << balanced.message();
    }

    umbo_test::HeapBalance balance_;
};

// What the core sets up on first use and keeps for good is set up once
// before the first test, so that the heap-balance check does not count it
// against whichever test happens to come first:
//  - the runner's standard output holds a partial line in a buffer until
//    its end arrives, and the buffer keeps the room it grew to;
//  - the heap's map of traced threads (memmgr_heap_enable_thread_trace).
constexpr size_t kStdoutRoom = 1024;

void set_up_what_the_core_keeps() {
    umbo_thread_set_stdout_callback([](const char*, size_t, void*) {}, nullptr);
    char line[kStdoutRoom];
    std::memset(line, ' ', sizeof(line));
    umbo_thread_stdout_write(line, sizeof(line));
    umbo_thread_stdout_flush();
    umbo_thread_set_stdout_callback(nullptr, nullptr);

    memmgr_heap_enable_thread_trace(umbo_thread_get_current_id());
    memmgr_heap_disable_thread_trace(umbo_thread_get_current_id());
}

int32_t runner(void*) {
    set_up_what_the_core_keeps();
    int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(result);
}

int32_t init(void*) {
    UmboThread* thread = umbo_thread_alloc_ex("TestRunner", kRunnerStack, runner, nullptr);
    umbo_thread_start(thread);
    umbo_background();
}

} // namespace

void umbo_test::keeps_heap_objects(const char* reason) {
    testing::Test::RecordProperty("keeps_heap_objects", reason);
    g_keeps_heap_objects = true;
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::UnitTest::GetInstance()->listeners().Append(new HeapBalanceListener);
    umbo_init();
    UmboThread* thread = umbo_thread_alloc_ex("Init", 2048, init, nullptr);
    umbo_thread_start(thread);
    umbo_run();
    umbo_crash("Kernel is Dead");
}
