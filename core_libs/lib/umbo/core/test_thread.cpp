// Threads: life cycle, reaper, thread flags, standard streams, enumeration.

#include "umbo/core/check.h"
#include "umbo/core/semaphore.h"
#include "umbo/core/thread.h"
#include "umbo/core/thread_list.h"
#include "umbo_test.h"

#include <atomic>
#include <string>
#include <vector>

using namespace umbo_test;

namespace {

struct StateLog {
    std::vector<UmboThreadState> states;
    std::vector<UmboThreadState> read_back; // umbo_thread_get_state() inside the callback
    std::vector<std::string> callers;
};

std::mutex g_state_mutex;
// The state context has no setter, so the callback records into a global.
StateLog* g_state_log = nullptr;

void record_state(UmboThread* thread, UmboThreadState state, void*) {
    std::lock_guard<std::mutex> lock(g_state_mutex);
    g_state_log->states.push_back(state);
    g_state_log->read_back.push_back(umbo_thread_get_state(thread));
    UmboThread* current = umbo_thread_get_current();
    g_state_log->callers.push_back(current ? umbo_thread_get_name(current) : "?");
}

int32_t return_42(void*) {
    return 42;
}

int32_t wait_on_semaphore(void* context) {
    umbo_semaphore_acquire(static_cast<UmboSemaphore*>(context), UmboWaitForever);
    return 0;
}

// Sanitizer builds' frames and interceptors take several times the stack.
#if defined(ORVEX_SANITIZER_ADDRESS) || defined(ORVEX_SANITIZER_THREAD)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Uses 4 KiB of the calling thread's stack.
constexpr size_t kTouchedStack = 4096;
__attribute__((noinline)) void touch_stack() {
    volatile char buffer[kTouchedStack];
    for(size_t i = 0; i < kTouchedStack; i++) buffer[i] = static_cast<char>(i);
    (void)buffer[0];
}

void spin_ms(uint32_t ms) {
    uint32_t start = umbo_get_tick();
    while(umbo_get_tick() - start < ms) {
    }
}

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for(size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) n++;
    return n;
}

UmboThreadListItem* row_named(UmboThreadList* list, const std::string& name) {
    for(size_t i = 0; i < umbo_thread_list_size(list); i++) {
        UmboThreadListItem* item = umbo_thread_list_get_at(list, i);
        if(name == item->name) return item;
    }
    return nullptr;
}

} // namespace

TEST(Thread, LifeCycleRunsStateCallbacksInTheirContexts) {
    StateLog log;
    g_state_log = &log;
    UmboThread* thread = umbo_thread_alloc_ex("Worker", 2048, return_42, nullptr);
    umbo_thread_set_state_callback(thread, record_state);
    EXPECT_EQ(umbo_thread_get_state(thread), UmboThreadStateStopped);
    EXPECT_EQ(umbo_thread_get_id(thread), static_cast<UmboThreadId>(thread));
    umbo_thread_start(thread);
    EXPECT_TRUE(umbo_thread_join(thread));
    EXPECT_EQ(umbo_thread_get_return_code(thread), 42);
    {
        std::lock_guard<std::mutex> lock(g_state_mutex);
        EXPECT_EQ(log.states, (std::vector<UmboThreadState>{UmboThreadStateStarting, UmboThreadStateRunning,
                                                            UmboThreadStateStopping, UmboThreadStateStopped}));
        // Each callback reads the state it is called for: it is stored first.
        EXPECT_EQ(log.read_back, log.states);
        EXPECT_EQ(log.callers, (std::vector<std::string>{"TestRunner", "Worker", "Worker", "Init"}));
        log = StateLog{};
    }
    // A stopped thread can be started again.
    umbo_thread_start(thread);
    umbo_thread_join(thread);
    EXPECT_EQ(log.states.size(), 4u);
    umbo_thread_free(thread);
    g_state_log = nullptr;
}

// ---- Who frees a thread: its joiner or its own Stopped callback -------------------

struct SelfFreeing {
    UmboSemaphore* freed;
    std::atomic<int> stopped_calls{0};
};
SelfFreeing* g_self_freeing = nullptr;

void free_when_stopped(UmboThread* thread, UmboThreadState state, void*) {
    if(state != UmboThreadStateStopped) return;
    g_self_freeing->stopped_calls++;
    umbo_thread_free(thread);
    umbo_semaphore_release(g_self_freeing->freed);
}

class ThreadFreeing : public HeapBalancedTest {};

TEST_F(ThreadFreeing, AThreadFreesItselfFromItsStoppedCallback) {
    SelfFreeing test;
    test.freed = umbo_semaphore_alloc(1, 0);
    g_self_freeing = &test;
    // Twice: the freed memory is handed out again to the second thread.
    for(int round = 0; round < 2; round++) {
        UmboThread* thread = umbo_thread_alloc_ex("SelfFree", 2048, return_42, nullptr);
        umbo_thread_set_state_callback(thread, free_when_stopped);
        umbo_thread_start(thread);
        ASSERT_EQ(umbo_semaphore_acquire(test.freed, 5000), UmboStatusOk);
    }
    EXPECT_EQ(test.stopped_calls.load(), 2);
    g_self_freeing = nullptr;
    umbo_semaphore_free(test.freed);
}

std::atomic<bool> g_stopped_callback_returned{false};

void slow_stopped_callback(UmboThread*, UmboThreadState state, void*) {
    if(state != UmboThreadStateStopped) return;
    umbo_delay_ms(50);
    g_stopped_callback_returned = true;
}

TEST_F(ThreadFreeing, JoinReturnsOnlyAfterTheStoppedCallbackReturned) {
    for(int round = 0; round < 3; round++) {
        g_stopped_callback_returned = false;
        UmboThread* thread = umbo_thread_alloc_ex("Joined", 2048, return_42, nullptr);
        umbo_thread_set_state_callback(thread, slow_stopped_callback);
        umbo_thread_start(thread);
        ASSERT_TRUE(umbo_thread_join(thread));
        EXPECT_TRUE(g_stopped_callback_returned.load());
        umbo_thread_free(thread); // at once: the reaper is done with it
    }
}

TEST(Thread, AppIdsAreInheritedFromTheCreator) {
    // The test runner was created by "Init", itself created before the
    // scheduler started.
    EXPECT_STREQ(umbo_thread_get_appid(umbo_thread_get_current_id()), "driver");
    EXPECT_STREQ(umbo_thread_get_appid(nullptr), "system");
    std::string child_appid;
    run_in_thread("Child", [&] { child_appid = umbo_thread_get_appid(umbo_thread_get_current_id()); });
    EXPECT_EQ(child_appid, "driver");
}

TEST(Thread, JoinWaitsForTheReaperAndMoreThanEightFinishedThreadsAreReaped) {
    constexpr int kThreads = 12;
    UmboSemaphore* gate = umbo_semaphore_alloc(kThreads, 0);
    std::vector<UmboThread*> threads;
    for(int i = 0; i < kThreads; i++) {
        threads.push_back(umbo_thread_alloc_ex("Finisher", 1024, wait_on_semaphore, gate));
        umbo_thread_start(threads.back());
    }
    for(int i = 0; i < kThreads; i++) umbo_semaphore_release(gate);
    for(UmboThread* thread : threads) {
        EXPECT_TRUE(umbo_thread_join(thread));
        EXPECT_EQ(umbo_thread_get_state(thread), UmboThreadStateStopped);
        umbo_thread_free(thread);
    }
    umbo_semaphore_free(gate);
}

TEST(ThreadFlags, WaitAndSetFollowTheirErrorCodes) {
    EXPECT_EQ(umbo_thread_flags_wait(0x1, UmboFlagWaitAny, 0), UmboFlagErrorResource);
    uint32_t start = umbo_get_tick();
    EXPECT_EQ(umbo_thread_flags_wait(0x1, UmboFlagWaitAny, 10), UmboFlagErrorTimeout);
    EXPECT_GE(umbo_get_tick() - start, 10u);
    EXPECT_EQ(umbo_thread_flags_set(umbo_thread_get_current_id(), 0x80000001u), UmboFlagErrorParameter);
    EXPECT_EQ(umbo_thread_flags_set(nullptr, 1), UmboFlagErrorParameter);
    EXPECT_EQ(umbo_thread_flags_wait(0x1, UmboFlagWaitAny, 0), UmboFlagErrorResource);
    EXPECT_EQ(umbo_thread_flags_wait(0x80000000u, UmboFlagWaitAny, 0), UmboFlagErrorParameter);
}

TEST(ThreadFlags, WaitAllCollectsBitsFromSeveralSetsIncludingInterrupts) {
    UmboThreadId self = umbo_thread_get_current_id();
    UmboThread* setter = start_thread("Setter", [self] {
        umbo_delay_ms(5);
        umbo_thread_flags_set(self, 0x1);
        umbo_delay_ms(5);
        run_as_isr([self] { umbo_thread_flags_set(self, 0x6); });
    });
    uint32_t result = umbo_thread_flags_wait(0x3, UmboFlagWaitAll, 5000);
    finish(setter);
    // The result shows every pending bit, the awaited ones and beyond.
    EXPECT_EQ(result, 0x7u);
    // Nothing new was notified since: a zero-timeout wait finds nothing.
    EXPECT_EQ(umbo_thread_flags_wait(0x7, UmboFlagWaitAny, 0), UmboFlagErrorResource);
}

// A wait for all that runs out keeps what did arrive: the rest may still
// come, and a later wait for all is then satisfied.
TEST(ThreadFlags, AWaitForAllThatTimesOutLeavesTheArrivedFlagsSet) {
    UmboThreadId self = umbo_thread_get_current_id();
    // Starts from no flags: a wake-up clears every bit a wait for any names.
    umbo_thread_flags_set(self, 0);
    umbo_thread_flags_wait(0x7FFFFFFF, UmboFlagWaitAny, 0);
    for(uint32_t timeout : {0u, 10u}) {
        SCOPED_TRACE(timeout);
        EXPECT_EQ(umbo_thread_flags_set(self, 0x1), 0x1u);
        EXPECT_EQ(umbo_thread_flags_wait(0x3, UmboFlagWaitAll, timeout),
                  timeout == 0 ? UmboFlagErrorResource : UmboFlagErrorTimeout);
        // 0x1 is still pending: with 0x2 the set is complete.
        EXPECT_EQ(umbo_thread_flags_set(self, 0x2), 0x3u);
        EXPECT_EQ(umbo_thread_flags_wait(0x3, UmboFlagWaitAll, 1000), 0x3u);
        // A wait that is satisfied clears what it waited for.
        EXPECT_EQ(umbo_thread_flags_set(self, 0x4), 0x4u);
        EXPECT_EQ(umbo_thread_flags_wait(0x7FFFFFFF, UmboFlagWaitAny, 0), 0x4u);
    }
}

TEST(ThreadStdout, LinesLeaveAsWholeWrites) {
    std::vector<std::string> writes;
    run_in_thread("Printer", [&] {
        StdoutCapture capture;
        umbo_thread_stdout_write("abc", 3);
        EXPECT_TRUE(capture.writes().empty());
        umbo_thread_stdout_write("def\n", 4);
        umbo_thread_stdout_write("x\ny", 3);
        writes = capture.writes();
        EXPECT_EQ(umbo_thread_stdout_flush(), 0);
        writes = capture.writes();
    });
    EXPECT_EQ(writes, (std::vector<std::string>{"abcdef\n", "x\n", "y"}));
}

TEST(ThreadStdout, PendingOutputIsFlushedAtThreadExitAndGoesToTheLogWithoutRedirection) {
    LogCapture log;
    run_in_thread("Exiting", [] { umbo_thread_stdout_write("tail", 4); });
    EXPECT_EQ(log.text(), "tail");
}

TEST(ThreadStdin, ReadsComeFromTheCallback) {
    std::string source = "hello";
    size_t offered_timeout = 0;
    run_in_thread("Reader", [&] {
        char buffer[8] = {};
        EXPECT_EQ(umbo_thread_stdin_read(buffer, sizeof(buffer), 5), 0u); // no callback
        umbo_thread_set_stdin_callback(
            [](char* out, size_t size, UmboWait timeout, void* context) -> size_t {
                auto* args = static_cast<std::pair<std::string*, size_t*>*>(context);
                *args->second = timeout;
                size_t n = std::min(size, args->first->size());
                memcpy(out, args->first->data(), n);
                return n;
            },
            new std::pair<std::string*, size_t*>(&source, &offered_timeout));
        EXPECT_EQ(umbo_thread_stdin_read(buffer, 3, 77), 3u);
        EXPECT_EQ(std::string(buffer, 3), "hel");
    });
    EXPECT_EQ(offered_timeout, 77u);
}

TEST(ThreadList, EnumerationSeesKernelTasksAndDropsFinishedThreads) {
    UmboThreadList* list = umbo_thread_list_alloc();
    UmboSemaphore* gate = umbo_semaphore_alloc(1, 0);
    UmboThread* waiter = umbo_thread_alloc_ex("Waiter", 1024, wait_on_semaphore, gate);
    umbo_thread_start(waiter);
    auto names = [list] {
        std::vector<std::string> result;
        for(size_t i = 0; i < umbo_thread_list_size(list); i++) {
            result.push_back(umbo_thread_list_get_at(list, i)->name);
        }
        return result;
    };
    ASSERT_TRUE(eventually([&] {
        umbo_thread_enumerate(list);
        auto seen = names();
        return std::find(seen.begin(), seen.end(), "Waiter") != seen.end();
    }));
    auto seen = names();
    for(const char* expected : {"(-_-)", "TimersSrv", "Init", "TestRunner"}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), expected), seen.end()) << expected;
    }
    for(size_t i = 0; i < umbo_thread_list_size(list); i++) {
        UmboThreadListItem* item = umbo_thread_list_get_at(list, i);
        // Host frames are larger: "Init" and "TimersSrv" use more than the
        // 2048 bytes they asked for and read 0.
        EXPECT_LT(item->stack_min_free, item->stack_size) << item->name;
        EXPECT_GE(item->cpu, 0.0f);
        if(std::string(item->name) == "TestRunner") {
            EXPECT_STREQ(item->state, "Running");
        }
        if(std::string(item->name) == "Waiter") {
            EXPECT_EQ(item->stack_size, 1024u);
            if(!kSanitized) {
                EXPECT_GT(item->stack_min_free, 0u);
            }
        }
        if(std::string(item->name) == "(-_-)") {
            EXPECT_STREQ(item->app_id, "system");
            // Always ready to run, as on the device; its stack is the 2048
            // bytes it asked for, and it uses hardly any of it.
            EXPECT_STREQ(item->state, "Ready");
            EXPECT_EQ(item->stack_size, 2048u);
            if(!kSanitized) {
                EXPECT_GT(item->stack_min_free, 1024u);
            }
        }
    }
    umbo_semaphore_release(gate);
    umbo_thread_join(waiter);
    umbo_thread_free(waiter);
    // The list is read after the thread is gone (as `top` prints it): its
    // texts are the list's own.
    seen = names();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Waiter"), seen.end());
    umbo_thread_enumerate(list);
    seen = names();
    EXPECT_EQ(std::find(seen.begin(), seen.end(), "Waiter"), seen.end());
    EXPECT_GE(umbo_thread_list_get_isr_time(list), 0.0f);
    umbo_semaphore_free(gate);
    umbo_thread_list_free(list);
}

// Threads that end and are freed while another thread enumerates: the
// enumeration reads every stack it found, none of which may go away under it.
TEST(ThreadList, EnumerationWhileThreadsComeAndGo) {
    std::atomic<bool> stop{false};
    UmboThread* churn = start_thread("Churn", [&] {
        while(!stop.load()) {
            UmboThread* brief = umbo_thread_alloc_ex("Brief", 1024, [](void*) -> int32_t { return 0; }, nullptr);
            umbo_thread_start(brief);
            umbo_thread_join(brief);
            umbo_thread_free(brief);
        }
    });
    UmboThreadList* list = umbo_thread_list_alloc();
    for(int i = 0; i < 300; i++) {
        ASSERT_TRUE(umbo_thread_enumerate(list));
        for(size_t j = 0; j < umbo_thread_list_size(list); j++) {
            EXPECT_LE(umbo_thread_list_get_at(list, j)->stack_min_free, umbo_thread_list_get_at(list, j)->stack_size);
        }
    }
    stop = true;
    finish(churn);
    umbo_thread_list_free(list);
}

// The heap hands a freed thread's record to the next thread of the same
// size. That thread starts a row of its own, at 0 % on its first snapshot,
// instead of taking over the old row and its run-time counter.
TEST(ThreadList, ANewThreadAtAFreedThreadsAddressStartsANewRowAtZero) {
    UmboThreadList* list = umbo_thread_list_alloc();
    UmboSemaphore* release = umbo_semaphore_alloc(1, 0);
    UmboSemaphore* spun = umbo_semaphore_alloc(1, 0);

    // Barely runs, then waits: a small run-time counter in its row.
    UmboThread* before = start_thread("Before", [&] { umbo_semaphore_acquire(release, UmboWaitForever); }, 2048);
    ASSERT_TRUE(eventually([&] {
        umbo_thread_enumerate(list);
        return row_named(list, "Before") != nullptr && row_named(list, "Before")->counter_current != 0;
    }));
    umbo_semaphore_release(release);
    finish(before);

    // Nothing else allocates in between: first fit puts the new record where
    // the old one was. It runs a good while before its first snapshot.
    UmboThread* after = start_thread("After", [&] {
        spin_ms(30);
        umbo_semaphore_release(spun);
        umbo_semaphore_acquire(release, UmboWaitForever);
    }, 2048);
    ASSERT_EQ(after, before) << "the heap did not reuse the address";
    ASSERT_EQ(umbo_semaphore_acquire(spun, 5000), UmboStatusOk);
    umbo_thread_enumerate(list);
    size_t rows_at_address = 0;
    for(size_t i = 0; i < umbo_thread_list_size(list); i++) {
        if(umbo_thread_list_get_at(list, i)->thread == after) rows_at_address++;
    }
    EXPECT_EQ(rows_at_address, 1u);
    EXPECT_EQ(row_named(list, "Before"), nullptr);
    ASSERT_NE(row_named(list, "After"), nullptr);
    EXPECT_FLOAT_EQ(row_named(list, "After")->cpu, 0.0f) << "the old thread's counter was taken over";

    umbo_semaphore_release(release);
    finish(after);
    umbo_semaphore_free(spun);
    umbo_semaphore_free(release);
    umbo_thread_list_free(list);
}

// On the host a thread runs on a stack many times the size it asked for.
// The figures are those of the asked-for size and of the thread's own use,
// measured from its entry frame; a use above twice the size (eight times in
// sanitizer builds) is worth one warning per thread.
TEST(ThreadList, StackFiguresAreTheAskedForSizeAndTheThreadsOwnUse) {
    LogCapture log;
    UmboThreadList* list = umbo_thread_list_alloc();
    UmboSemaphore* touched = umbo_semaphore_alloc(2, 0);
    UmboSemaphore* release = umbo_semaphore_alloc(2, 0);
    auto body = [&] {
        touch_stack();
        umbo_semaphore_release(touched);
        umbo_semaphore_acquire(release, UmboWaitForever);
    };
    UmboThread* modest = start_thread("Modest", body, 16384);
    UmboThread* hog = start_thread("Hog", body, 512);
    for(int i = 0; i < 2; i++) ASSERT_EQ(umbo_semaphore_acquire(touched, 5000), UmboStatusOk);

    for(int pass = 0; pass < 2; pass++) {
        ASSERT_TRUE(umbo_thread_enumerate(list));
        UmboThreadListItem* row = row_named(list, "Modest");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->stack_size, 16384u);
        EXPECT_LE(row->stack_min_free, 16384u - kTouchedStack);
        // Host frames around the buffer are small beside it.
        EXPECT_GE(row->stack_min_free, 16384u - 2 * kTouchedStack);
        row = row_named(list, "Hog");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->stack_size, 512u);
        EXPECT_EQ(row->stack_min_free, 0u) << "it used more than it asked for";
    }
    for(int i = 0; i < 2; i++) umbo_semaphore_release(release);
    finish(modest);
    finish(hog); // its end checks again

    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "Hog used "), 1u) << text;
    EXPECT_NE(text.find("[W][UmboThread] \x1b[0mHog used "), std::string::npos) << text;
    const std::string factor = kSanitized ? "8" : "2";
    EXPECT_NE(text.find(" bytes of host stack, more than " + factor + " times the 512 it asked for\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(count_of(text, "Modest used "), 0u) << text;
    umbo_semaphore_free(release);
    umbo_semaphore_free(touched);
    umbo_thread_list_free(list);
}

TEST(ThreadList, CpuSharesComeFromCounterDeltas) {
    UmboThreadList* list = umbo_thread_list_alloc();
    UmboThreadListItem* a = umbo_thread_list_get_or_insert(list, reinterpret_cast<UmboThread*>(0x10), 1);
    UmboThreadListItem* b = umbo_thread_list_get_or_insert(list, reinterpret_cast<UmboThread*>(0x20), 2);
    UmboThreadListItem* c = umbo_thread_list_get_or_insert(list, reinterpret_cast<UmboThread*>(0x30), 3);
    EXPECT_EQ(umbo_thread_list_get_or_insert(list, reinterpret_cast<UmboThread*>(0x20), 2), b);
    // Another task at a handle already listed is another row.
    UmboThreadListItem* d = umbo_thread_list_get_or_insert(list, reinterpret_cast<UmboThread*>(0x30), 4);
    EXPECT_NE(d, c);
    d->tick = 4; // gone by the second snapshot, like c
    umbo_thread_list_process(list, 1000, 0); // first interval: runtime base
    a->counter_previous = 100, a->counter_current = 350, a->tick = 5;   // 25 %
    b->counter_previous = 0, b->counter_current = 300, b->tick = 5;     // first sight: 0
    c->counter_previous = 10, c->counter_current = 10, c->tick = 4;     // gone
    umbo_thread_list_process(list, 2000, 5);
    ASSERT_EQ(umbo_thread_list_size(list), 2u);
    EXPECT_EQ(umbo_thread_list_get_at(list, 0), a);
    EXPECT_EQ(umbo_thread_list_get_at(list, 1), b);
    EXPECT_FLOAT_EQ(a->cpu, 25.0f);
    EXPECT_FLOAT_EQ(b->cpu, 0.0f);
    a->counter_previous = 0x10, a->counter_current = 0x10 + 5000, a->tick = 6; // 500 %: implausible
    b->tick = 6;
    umbo_thread_list_process(list, 3000, 6);
    EXPECT_FLOAT_EQ(a->cpu, 0.0f);
    umbo_thread_list_free(list);
}

TEST(ThreadDeath, MisuseIsFatal) {
    EXPECT_EXIT(umbo_thread_set_stack_size(umbo_thread_alloc(), 6), testing::ExitedWithCode(kCrashStatus),
                "umbo_check failed");
    EXPECT_EXIT(umbo_thread_set_priority(umbo_thread_alloc(), 32), testing::ExitedWithCode(kCrashStatus),
                "umbo_check failed");
    EXPECT_EXIT(umbo_thread_start(umbo_thread_alloc()), testing::ExitedWithCode(kCrashStatus),
                "umbo_check failed");
    EXPECT_EXIT(umbo_thread_join(umbo_thread_get_current()), testing::ExitedWithCode(kCrashStatus),
                "umbo_check failed");
    // Only a thread itself can be suspended.
    EXPECT_EXIT(umbo_thread_suspend(umbo_thread_get_id(start_thread("Other", [] { umbo_delay_ms(5000); }))),
                testing::ExitedWithCode(kCrashStatus), "\\[TestRunner\\] umbo_check failed");
}

// The watermark follows the thread list's rule: against the asked-for size,
// 0 once the host use is beyond it.
TEST(ThreadDeath, TheCrashReportsStackWatermarkIsAgainstTheAskedForSize) {
    EXPECT_EXIT(
        {
            start_thread("Deep", [] {
                touch_stack();
                umbo_crash("deep");
            }, 1024);
            umbo_delay_ms(5000);
        },
        testing::ExitedWithCode(kCrashStatus), "\\[Deep\\] deep.*stack watermark: 0\r\n");
}

TEST(ThreadDeath, ServiceThatReturnsCrashes) {
    EXPECT_EXIT(
        {
            UmboThread* service = umbo_thread_alloc_service("BadSrv", 2048, return_42, nullptr);
            umbo_thread_start(service);
            umbo_delay_ms(5000);
        },
        testing::ExitedWithCode(kCrashStatus), "\\[BadSrv\\] Service threads MUST NOT return");
}
