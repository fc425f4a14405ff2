// Threads: life cycle, reaper, thread flags, standard streams, enumeration.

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
    std::vector<std::string> callers;
};

std::mutex g_state_mutex;
// The state context has no setter, so the callback records into a global.
StateLog* g_state_log = nullptr;

void record_state(UmboThread*, UmboThreadState state, void*) {
    std::lock_guard<std::mutex> lock(g_state_mutex);
    g_state_log->states.push_back(state);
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
        EXPECT_GE(item->stack_size, 256u * 1024u) << item->name;
        EXPECT_GT(item->stack_min_free, 0u) << item->name;
        EXPECT_LT(item->stack_min_free, item->stack_size) << item->name;
        EXPECT_GE(item->cpu, 0.0f);
        if(std::string(item->name) == "TestRunner") {
            EXPECT_STREQ(item->state, "Running");
        }
        if(std::string(item->name) == "(-_-)") {
            EXPECT_STREQ(item->app_id, "system");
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

TEST(ThreadList, CpuSharesComeFromCounterDeltas) {
    UmboThreadList* list = umbo_thread_list_alloc();
    UmboThreadListItem* a = umbo_thread_list_get_or_insert(list, reinterpret_cast<UmboThread*>(0x10));
    UmboThreadListItem* b = umbo_thread_list_get_or_insert(list, reinterpret_cast<UmboThread*>(0x20));
    UmboThreadListItem* c = umbo_thread_list_get_or_insert(list, reinterpret_cast<UmboThread*>(0x30));
    EXPECT_EQ(umbo_thread_list_get_or_insert(list, reinterpret_cast<UmboThread*>(0x20)), b);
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
