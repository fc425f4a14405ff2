/* Counting or binary semaphore. Acquire with timeout 0, release, count and
 * space are interrupt-safe; allocation, free and waiting acquires are for
 * tasks. */
#ifndef UMBO_CORE_SEMAPHORE_H
#define UMBO_CORE_SEMAPHORE_H

#include "umbo/core/base.h"
#include "umbo/core/event_loop_link.h"

UMBO_EXTERN_C_BEGIN

typedef struct UmboSemaphore UmboSemaphore;

/* A new semaphore counting up to `max_count`, starting at `initial_count`.
 * Context: task. Locks: scheduler lock (heap). */
UmboSemaphore* umbo_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
/* Frees the semaphore once no release that woke a waiter is still inside
 * it.
 * Context: task. Locks: the semaphore's monitor, scheduler lock (heap). */
void umbo_semaphore_free(UmboSemaphore* semaphore);
/* Takes one count, waiting up to `timeout` ticks. From an interrupt only
 * with timeout 0.
 * Context: any. Locks: the semaphore's monitor. */
UmboStatus umbo_semaphore_acquire(UmboSemaphore* semaphore, uint32_t timeout);
/* Gives one count back; UmboStatusErrorResource when it is full.
 * Context: any. Locks: the semaphore's monitor. */
UmboStatus umbo_semaphore_release(UmboSemaphore* semaphore);
/* Counts available now.
 * Context: any. Locks: the semaphore's monitor. */
uint32_t umbo_semaphore_get_count(UmboSemaphore* semaphore);
/* Counts that may still be released (max_count - count).
 * Context: any. Locks: the semaphore's monitor. */
uint32_t umbo_semaphore_get_space(UmboSemaphore* semaphore);

/* level In = count > 0, level Out = space > 0. */
extern const UmboEventLoopContract umbo_semaphore_event_loop_contract;

UMBO_EXTERN_C_END

#endif
