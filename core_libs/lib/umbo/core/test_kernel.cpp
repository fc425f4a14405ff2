// Interrupt context, critical section, deferred event-flag operations,
// scheduler lock, delays and the tick.

#include "control/umbo_port_sim.h"
#include "umbo/core/event_flag.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/core/message_queue.h"
#include "umbo/core/mutex.h"
#include "umbo/core/semaphore.h"
#include "umbo/core/thread.h"
#include "umbo/port/nvic.h"
#include "umbo/port/port.h"
#include "umbo_test.h"

#include <atomic>
#include <thread>

using namespace umbo_test;

TEST(Interrupts, InterruptOnlyBranchesRunOnTheExecutor) {
    UmboMutex* mutex = umbo_mutex_alloc(UmboMutexTypeNormal);
    UmboSemaphore* semaphore = umbo_semaphore_alloc(2, 1);
    UmboMessageQueue* queue = umbo_message_queue_alloc(2, sizeof(uint32_t));
    LogCapture log;
    uint32_t message = 7;
    std::thread::id test_thread = std::this_thread::get_id();

    // run_as_isr runs the body on a different thread that reports itself as in interrupt context.
    run_as_isr([&] {
        EXPECT_NE(std::this_thread::get_id(), test_thread);
        EXPECT_TRUE(umbo_kernel_is_irq_or_masked());
        EXPECT_STREQ(umbo_thread_get_appid(umbo_thread_get_current_id()), "system");
        EXPECT_EQ(umbo_thread_get_stack_space(umbo_thread_get_current_id()), 0u);
        EXPECT_EQ(umbo_mutex_acquire(mutex, 0), UmboStatusErrorISR);
        // From interrupt context a nonzero timeout is rejected as a parameter error, while timeout
        // 0 is accepted.
        EXPECT_EQ(umbo_semaphore_acquire(semaphore, 10), UmboStatusErrorParameter);
        EXPECT_EQ(umbo_semaphore_acquire(semaphore, 0), UmboStatusOk);
        // Only one token was available, so the second try fails with no waiting.
        EXPECT_EQ(umbo_semaphore_acquire(semaphore, 0), UmboStatusErrorResource);
        EXPECT_EQ(umbo_message_queue_put(queue, &message, UmboWaitForever), UmboStatusErrorParameter);
        EXPECT_EQ(umbo_message_queue_put(queue, &message, 0), UmboStatusOk);
        EXPECT_EQ(umbo_message_queue_reset(queue), UmboStatusErrorISR);
        EXPECT_EQ(umbo_thread_flags_wait(1, UmboFlagWaitAny, 0), UmboFlagErrorISR);
        // The formatted line is dropped from the interrupt; only the raw puts text reaches the
        // log, as checked below.
        umbo_log_print_format(UmboLogLevelError, "Isr", "dropped");
        umbo_log_puts("raw from isr");
    });

    // The failed acquire left the mutex without an owner.
    EXPECT_EQ(umbo_mutex_get_owner(mutex), nullptr);
    // The put made from interrupt context did land in the queue.
    EXPECT_EQ(umbo_message_queue_get_count(queue), 1u);
    EXPECT_EQ(log.text(), "raw from isr");
    umbo_message_queue_free(queue);
    umbo_semaphore_free(semaphore);
    umbo_mutex_free(mutex);
}

namespace {
// Atomic because the handler runs on another thread from the test.
std::atomic<int> g_handler_runs{0};
void counting_handler() {
    g_handler_runs++;
}
} // namespace

TEST(Interrupts, RaisedInsideCriticalSectionRunsAfterIt) {
    constexpr uint32_t kIrq = 40;
    umbo_nvic_set_handler(kIrq, counting_handler);
    umbo_nvic_enable(kIrq);
    g_handler_runs = 0;
    {
        umbo::CriticalSection section;
        umbo_nvic_set_pending(kIrq);
        // The handler must not run while the section is held.
        umbo_delay_us(30000); // busy: waiting is not allowed in here
        EXPECT_EQ(g_handler_runs.load(), 0);
    }
    // The pending interrupt runs once after the section ends; eventually allows for the other
    // thread.
    EXPECT_TRUE(eventually([] { return g_handler_runs.load() == 1; }));
    umbo_nvic_disable(kIrq);
    // The handler is removed so later tests are not affected.
    umbo_nvic_set_handler(kIrq, nullptr);
}

TEST(Interrupts, EventFlagSetFromInterruptIsDeferredToTimerTask) {
    UmboEventFlag* flag = umbo_event_flag_alloc();
    run_as_isr([&] {
        // set returns the flags that were asked for.
        EXPECT_EQ(umbo_event_flag_set(flag, 0x5), 0x5u);
        // Not visible to the interrupt that asked for it.
        EXPECT_EQ(umbo_event_flag_clear(flag, 0), 0u);
    });
    // The deferred set arrives later, so the wait uses a timeout.
    EXPECT_EQ(umbo_event_flag_wait(flag, 0x5, UmboFlagWaitAll, 5000), 0x5u);
    umbo_event_flag_free(flag);
}

TEST(Kernel, SchedulerLockNestsAndRestores) {
    EXPECT_TRUE(umbo_kernel_is_running());
    // lock returns the previous state, 0 (unlocked); the nested lock below returns 1.
    EXPECT_EQ(umbo_kernel_lock(), 0);
    EXPECT_FALSE(umbo_kernel_is_running());
    // The usual nesting: lock, lock again, restore both in reverse order.
    int32_t inner = umbo_kernel_lock();
    EXPECT_EQ(inner, 1);
    // restore returns the state it installs.
    EXPECT_EQ(umbo_kernel_restore_lock(inner), 1);
    EXPECT_FALSE(umbo_kernel_is_running());
    EXPECT_EQ(umbo_kernel_restore_lock(0), 0);
    EXPECT_TRUE(umbo_kernel_is_running());
    // 7 is not a valid state, and restore returns -1.
    EXPECT_EQ(umbo_kernel_restore_lock(7), -1);
}

TEST(Kernel, DelaysNeverShorterThanAsked) {
    EXPECT_EQ(umbo_kernel_get_tick_frequency(), 1000u);
    EXPECT_EQ(umbo_ms_to_ticks(25), 25u);
    uint32_t start = umbo_get_tick();
    umbo_delay_ms(1);
    // The test expects at least 2 ticks for a 1 ms delay at 1000 ticks per second.
    EXPECT_GE(umbo_get_tick() - start, 2u);
    start = umbo_get_tick();
    umbo_delay_tick(10);
    EXPECT_GE(umbo_get_tick() - start, 10u);
    uint32_t cycles = umbo_port_cycle_counter();
    umbo_delay_us(500);
    // At least 90000 cycles, i.e. 180 cycles per microsecond over 500 µs.
    EXPECT_GE(umbo_port_cycle_counter() - cycles, 500u * 180u);
}

TEST(Kernel, TickWrapsAroundWhenStartedNearTheTop) {
    // Two ticks below the wrap, so a 5-tick delay crosses zero.
    umbo_port_sim_set_tick(0xFFFFFFFEu);
    uint32_t before = umbo_get_tick();
    umbo_delay_tick(5);
    uint32_t after = umbo_get_tick();
    EXPECT_LT(after, before); // wrapped
    EXPECT_GE(after - before, 5u);
    // The tick is set back so later tests do not start near the wrap.
    umbo_port_sim_set_tick(1000);
}

TEST(KernelDeath, WaitingInsideCriticalSectionIsFatal) {
    // Delaying while a critical section is held trips the FreeRTOS assert.
    EXPECT_EXIT(
        {
            umbo::CriticalSection section;
            umbo_delay_tick(1);
        },
        testing::ExitedWithCode(kCrashStatus), "FreeRTOS Assert");
}

TEST(KernelDeath, DelayFromInterruptIsFatal) {
    // The crash message is prefixed with the interrupt context's tag.
    EXPECT_EXIT(run_as_isr([] { umbo_delay_tick(1); }), testing::ExitedWithCode(kCrashStatus),
                "\\[ISR SimTest\\] umbo_check failed");
}
