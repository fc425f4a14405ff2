// Kernel operations of the core on the kernel port.

#include "umbo/core/kernel.h"

#include "umbo/core/check.h"
#include "umbo/core/thread.h"
#include "umbo/port/port.h"

extern "C" {

// Before the scheduler has started, masked interrupts alone do not count; only running inside an
// interrupt handler does.
bool umbo_kernel_is_irq_or_masked(void) {
    if(umbo_port_in_isr()) return true;
    return umbo_port_scheduler_state() != UmboPortSchedulerNotStarted && umbo_port_interrupts_masked();
}

bool umbo_kernel_is_running(void) {
    return umbo_port_scheduler_state() == UmboPortSchedulerRunning;
}

// The result records whether this call did the suspending: 0 means it did, 1 means the scheduler
// was already suspended, and -1 means the scheduler has not started. Passing the value back to
// umbo_kernel_restore_lock undoes exactly this call.
int32_t umbo_kernel_lock(void) {
    umbo_check_task_context();
    switch(umbo_port_scheduler_state()) {
    case UmboPortSchedulerRunning:
        umbo_port_scheduler_suspend();
        return 0;
    case UmboPortSchedulerSuspended:
        return 1;
    default:
        return -1;
    }
}

int32_t umbo_kernel_restore_lock(int32_t lock) {
    umbo_check_task_context();
    UmboPortSchedulerState state = umbo_port_scheduler_state();
    if(state == UmboPortSchedulerNotStarted) return -1;
    if(lock == 1) {
        // Restoring a nested lock keeps the scheduler suspended; suspending
        // once more would leave a level that no restore(0) takes back.
        if(state == UmboPortSchedulerRunning) umbo_port_scheduler_suspend();
        return 1;
    }
    // Only a lock taken from the unlocked state resumes the scheduler, and only while it is still
    // suspended. A false result from umbo_port_scheduler_resume is not a failure on its own: the
    // state is read again, and the call succeeds if the scheduler is now running.
    if(lock == 0) {
        if(state != UmboPortSchedulerSuspended) return -1;
        if(!umbo_port_scheduler_resume() && umbo_port_scheduler_state() != UmboPortSchedulerRunning) {
            return -1;
        }
        return 0;
    }
    return -1;
}

uint32_t umbo_kernel_get_tick_frequency(void) {
    return UMBO_PORT_TICK_HZ;
}

uint32_t umbo_get_tick(void) {
    return umbo_port_tick();
}

// This is the identity because one tick is one millisecond.
uint32_t umbo_ms_to_ticks(uint32_t ms) {
    return ms;
}

void umbo_delay_tick(uint32_t ticks) {
    umbo_check_task_context();
    UmboPortTaskHandle current = umbo_port_task_current();
    // A port task of priority 0 may delay only when it is also a umbo thread. With no current
    // task, the check passes.
    umbo_check(current == nullptr || umbo_port_task_priority(current) != 0 ||
               umbo_thread_get_current() != nullptr);
    if(ticks == 0) {
        umbo_port_task_yield();
    } else {
        umbo_port_task_delay(ticks);
    }
}

void umbo_delay_ms(uint32_t ms) {
    if(!umbo_kernel_is_irq_or_masked() && umbo_port_scheduler_state() == UmboPortSchedulerRunning) {
        // The extra tick is there because the current tick may already be partly over, so a delay
        // of n ticks could otherwise end before n milliseconds. For example, 5 ms becomes 6 ticks.
        // A value of 0 stays 0 and yields, and the two largest values pass through unchanged.
        uint32_t ticks = (ms >= 1 && ms <= 0xFFFFFFFDu) ? ms + 1 : ms;
        umbo_delay_tick(ticks);
        return;
    }
    // The fallback busy-waits in 1000 µs steps, so each step stays within the overflow check of
    // umbo_delay_us.
    for(uint32_t i = 0; i < ms; i++) umbo_delay_us(1000);
}

void umbo_delay_us(uint32_t us) {
    if(us == 0) return;
    const uint32_t cycles_per_us = UMBO_PORT_CORE_CLOCK_HZ / 1000000u;
    // This keeps us * cycles_per_us within 32 bits. With 100 cycles per µs, for example, the limit
    // is 42949672 µs.
    umbo_check(us <= 0xFFFFFFFFu / cycles_per_us);
    uint32_t start = umbo_port_cycle_counter();
    uint32_t length = us * cycles_per_us;
    // The unsigned subtraction stays correct when the cycle counter wraps between the start and
    // the current read.
    while(umbo_port_cycle_counter() - start < length) {
    }
}

// The branch taken is recorded in info, so that __umbo_critical_exit undoes the same kind of
// entry: the ISR mask, the port critical section, or plain interrupt disabling.
__UmboCriticalInfo __umbo_critical_enter(void) {
    __UmboCriticalInfo info = {};
    info.from_isr = umbo_kernel_is_irq_or_masked();
    info.kernel_running = umbo_port_scheduler_state() != UmboPortSchedulerNotStarted;
    if(info.from_isr) {
        // The previous mask is saved in isrm, so a nested exit restores the outer level instead of
        // unmasking everything.
        info.isrm = umbo_port_set_interrupt_mask_from_isr();
    } else if(info.kernel_running) {
        umbo_port_critical_enter();
    } else {
        umbo_port_disable_interrupts();
    }
    return info;
}

void __umbo_critical_exit(__UmboCriticalInfo info) {
    if(info.from_isr) {
        umbo_port_clear_interrupt_mask_from_isr(info.isrm);
    } else if(info.kernel_running) {
        umbo_port_critical_exit();
    } else {
        umbo_port_enable_interrupts();
    }
}

} // extern "C"
