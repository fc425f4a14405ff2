/*
 * Kernel operations: context test, scheduler lock, tick, delays, and the
 * core critical section.
 */
#ifndef UMBO_CORE_KERNEL_H
#define UMBO_CORE_KERNEL_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* True in an interrupt handler, or when the scheduler runs and the caller
 * has interrupts masked. Any context. */
bool umbo_kernel_is_irq_or_masked(void);
/* The scheduler runs (and the caller does not hold the scheduler lock). */
bool umbo_kernel_is_running(void);

/* Scheduler lock. Task context only (crash otherwise).
 * lock: 0 = was unlocked and is now locked, 1 = already locked,
 *      -1 = scheduler not started. */
int32_t umbo_kernel_lock(void);
int32_t umbo_kernel_restore_lock(int32_t lock);

uint32_t umbo_kernel_get_tick_frequency(void);
/* Milliseconds since start (plus the start value). Any context. */
uint32_t umbo_get_tick(void);
uint32_t umbo_ms_to_ticks(uint32_t ms);
/* Task context only; not from the idle task. 0 yields. */
void umbo_delay_tick(uint32_t ticks);
void umbo_delay_ms(uint32_t ms);
/* Busy-waits on the cycle counter. Any context. */
void umbo_delay_us(uint32_t us);

/* Core critical section; nests; any context. */
typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __UmboCriticalInfo;

__UmboCriticalInfo __umbo_critical_enter(void);
void __umbo_critical_exit(__UmboCriticalInfo info);

#define UMBO_CRITICAL_ENTER() __UmboCriticalInfo __umbo_critical_info = __umbo_critical_enter()
#define UMBO_CRITICAL_EXIT() __umbo_critical_exit(__umbo_critical_info)

UMBO_EXTERN_C_END

#ifdef __cplusplus
namespace umbo {
/* Scoped critical section for C++ code inside the core. */
class CriticalSection {
public:
    CriticalSection()
        : info_(__umbo_critical_enter()) {
    }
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
