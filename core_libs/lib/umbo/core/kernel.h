/*
 * Kernel operations: context test, scheduler lock, tick, delays, and the
 * core critical section.
 */
#ifndef UMBO_CORE_KERNEL_H
#define UMBO_CORE_KERNEL_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* True in an interrupt handler, or when the scheduler runs and the caller
 * has interrupts masked.
 * Context: any. Locks: none. */
bool umbo_kernel_is_irq_or_masked(void);
/* The scheduler runs (and the caller does not hold the scheduler lock).
 * Context: any. Locks: none. */
bool umbo_kernel_is_running(void);

/* Takes the scheduler lock (crash otherwise). Returns 0 = was unlocked and
 * is now locked, 1 = already locked, -1 = scheduler not started; hand the
 * value to umbo_kernel_restore_lock.
 * Context: task. Locks: scheduler lock. */
int32_t umbo_kernel_lock(void);
/* Gives back what umbo_kernel_lock returned `lock` for: 0 unlocks, 1 keeps
 * the lock held (a nested lock). Returns the state it restored, -1 when
 * there was nothing to restore.
 * Context: task. Locks: scheduler lock. */
int32_t umbo_kernel_restore_lock(int32_t lock);

/* Ticks per second (1000).
 * Context: any. Locks: none. */
uint32_t umbo_kernel_get_tick_frequency(void);
/* Milliseconds since start (plus the start value).
 * Context: any. Locks: none. */
uint32_t umbo_get_tick(void);
/* Ticks for `ms` milliseconds (one tick is one millisecond).
 * Context: any. Locks: none. */
uint32_t umbo_ms_to_ticks(uint32_t ms);
/* Blocks the caller for `ticks`; 0 yields. Not from the idle task.
 * Context: task. Locks: none. */
void umbo_delay_tick(uint32_t ticks);
/* Blocks the caller for at least `ms` milliseconds; busy-waits instead
 * before the scheduler runs or with interrupts masked.
 * Context: task. Locks: none. */
void umbo_delay_ms(uint32_t ms);
/* Busy-waits `us` microseconds on the cycle counter.
 * Context: any. Locks: none. */
void umbo_delay_us(uint32_t us);

/* Core critical section; nests. */
typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __UmboCriticalInfo;

/* Enters the critical section; use UMBO_CRITICAL_ENTER().
 * Context: any. Locks: critical section. */
__UmboCriticalInfo __umbo_critical_enter(void);
/* Leaves what __umbo_critical_enter entered; use UMBO_CRITICAL_EXIT().
 * Context: any. Locks: critical section. */
void __umbo_critical_exit(__UmboCriticalInfo info);

/* Enters the critical section until UMBO_CRITICAL_EXIT() in the same scope.
 * Context: any. Locks: critical section. */
#define UMBO_CRITICAL_ENTER() __UmboCriticalInfo __umbo_critical_info = __umbo_critical_enter()
/* Leaves what UMBO_CRITICAL_ENTER() entered.
 * Context: any. Locks: critical section. */
#define UMBO_CRITICAL_EXIT() __umbo_critical_exit(__umbo_critical_info)

UMBO_EXTERN_C_END

#ifdef __cplusplus
namespace umbo {
/* Scoped critical section for C++ code inside the core. */
class CriticalSection {
public:
    /* Enters the critical section for the object's lifetime.
     * Context: any. Locks: critical section. */
    CriticalSection()
        : info_(__umbo_critical_enter()) {
    }
    /* Leaves what the constructor entered.
     * Context: any. Locks: critical section. */
    ~CriticalSection() {
        __umbo_critical_exit(info_);
    }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
    __UmboCriticalInfo info_;
};
} // namespace umbo
#endif

#endif /* UMBO_CORE_KERNEL_H */
