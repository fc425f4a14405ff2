// The core before the scheduler starts: the reset context of the firmware's
// main(). These tests run on the process's main thread and never start the
// kernel.

#include "umbo/core/check.h"
#include "umbo/core/core.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/thread.h"
#include "umbo/port/port.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Boot : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool initialised = false;
        if(!initialised) umbo_init();
        initialised = true;
    }
};

} // namespace

TEST_F(Boot, KernelOperationsBeforeTheScheduler) {
    EXPECT_FALSE(umbo_kernel_is_running());
    EXPECT_EQ(umbo_kernel_lock(), -1);
    EXPECT_EQ(umbo_kernel_restore_lock(0), -1);
    EXPECT_EQ(umbo_thread_get_current(), nullptr);
    {
        // Before the scheduler the critical section disables interrupts, and
        // that alone does not count as masked.
        umbo::CriticalSection section;
        EXPECT_FALSE(umbo_kernel_is_irq_or_masked());
    }
    uint32_t start = umbo_get_tick();
    umbo_delay_ms(3); // busy-waits here
    EXPECT_GE(umbo_get_tick() - start, 3u);
}

TEST_F(Boot, ThreadsCreatedBeforeTheSchedulerBelongToTheDrivers) {
    UmboThread* thread = umbo_thread_alloc();
    EXPECT_STREQ(umbo_thread_get_appid(thread), "system"); // no task yet
    EXPECT_EQ(umbo_thread_get_state(thread), UmboThreadStateStopped);
    umbo_thread_free(thread);
    void* block = malloc(100);
    EXPECT_NE(block, nullptr);
    free(block);
    EXPECT_TRUE(memmgr_heap_is_initialised());
}

TEST_F(Boot, FormattedLinesBeforeAnyHandlerReachNobody) {
    std::string received;
    umbo_log_print_format(UmboLogLevelError, "Early", "lost");
    UmboLogHandler handler{[](const uint8_t* data, size_t size, void* context) {
                               static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
                           },
                           &received};
    umbo_log_add_handler(handler);
    umbo_log_print_format(UmboLogLevelError, "Early", "kept");
    umbo_log_remove_handler(handler);
    EXPECT_NE(received.find("[E][Early] \x1b[0mkept\r\n"), std::string::npos);
    EXPECT_EQ(received.find("lost"), std::string::npos);
}

TEST_F(Boot, CrashBeforeTheSchedulerNamesMain) {
    EXPECT_EXIT(umbo_check(false), testing::ExitedWithCode(UMBO_PORT_CRASH_EXIT_STATUS),
                "\\[CRASH\\]\\[main\\] umbo_check failed\r\n");
}
