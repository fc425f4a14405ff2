/*
 * Brings the core up and supplies memory for the kernel's own tasks. umbo_init checks that it runs
 * before the scheduler starts, outside interrupts and with interrupts unmasked, then sets up
 * threads, logging and records in that order. umbo_run starts the scheduler, and umbo_background
 * runs the thread scrub in the calling thread. The idle and timer-service tasks both take their
 * control block and stack from the memory pool through one shared helper.
 */
#include "umbo/core/core.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/record.h"
#include "umbo/core/thread.h"
#include "umbo/port/hooks.h"
#include "umbo/port/port.h"

namespace {

// The kernel's own tasks: idle "(-_-)" and timer service "TimersSrv".
constexpr uint32_t kSystemTaskStackWords = 512;

// Each call takes a fresh storage block and a 512-word stack, which is 2048 bytes at four bytes a
// word, from the pool; nothing here gives them back.
void system_task_memory(UmboPortTaskStorage** storage, uint32_t** stack, uint32_t* stack_words) {
    *storage = static_cast<UmboPortTaskStorage*>(memmgr_alloc_from_pool(sizeof(UmboPortTaskStorage)));
    *stack = static_cast<uint32_t*>(memmgr_alloc_from_pool(kSystemTaskStackWords * 4));
    *stack_words = kSystemTaskStackWords;
}

bool scheduler_not_started_outside_interrupts() {
    return !umbo_port_in_isr() && !umbo_port_interrupts_masked() &&
           umbo_port_scheduler_state() == UmboPortSchedulerNotStarted;
}

} // namespace

extern "C" {

void umbo_init(void) {
    umbo_check(scheduler_not_started_outside_interrupts());
    umbo_thread_init();
    umbo_log_init();
    umbo_record_init();
}

void umbo_run(void) {
    umbo_check(!umbo_port_in_isr());
    umbo_check(umbo_port_scheduler_state() == UmboPortSchedulerNotStarted);
    umbo_port_scheduler_start();
}

void umbo_background(void) {
    umbo_thread_scrub();
}

void umbo_port_get_idle_task_memory(UmboPortTaskStorage** storage, uint32_t** stack,
                                    uint32_t* stack_words) {
    system_task_memory(storage, stack, stack_words);
}

void umbo_port_get_timer_task_memory(UmboPortTaskStorage** storage, uint32_t** stack,
                                     uint32_t* stack_words) {
    system_task_memory(storage, stack, stack_words);
}

} // extern "C"
