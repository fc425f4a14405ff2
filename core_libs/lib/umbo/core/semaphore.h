/* Counting or binary semaphore. Acquire with timeout 0, release, count and
 * space are interrupt-safe; allocation, free and waiting acquires are for
 * tasks. */
#ifndef UMBO_CORE_SEMAPHORE_H
#define UMBO_CORE_SEMAPHORE_H

#include "umbo/core/base.h"
#include "umbo/core/event_loop_link.h"

UMBO_EXTERN_C_BEGIN

typedef struct UmboSemaphore UmboSemaphore;

UmboSemaphore* umbo_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void umbo_semaphore_free(UmboSemaphore* semaphore);
UmboStatus umbo_semaphore_acquire(UmboSemaphore* semaphore, uint32_t timeout);
UmboStatus umbo_semaphore_release(UmboSemaphore* semaphore);
uint32_t umbo_semaphore_get_count(UmboSemaphore* semaphore);
uint32_t umbo_semaphore_get_space(UmboSemaphore* semaphore);

/* level In = count > 0, level Out = space > 0. */
extern const UmboEventLoopContract umbo_semaphore_event_loop_contract;

UMBO_EXTERN_C_END

#endif
