/*
 * Event flag: 24 event bits (any argument with a bit in 24..31 set crashes).
 * Set and clear are interrupt-safe: from an interrupt they are carried out
 * later by "TimersSrv", so their effect is not visible to the interrupt that
 * asked. Allocation, free and wait are for tasks.
 *
 * API lock: an event flag whose bit 0 unlocks a requester waiting for a
 * service thread to finish its request.
 */
#ifndef UMBO_CORE_EVENT_FLAG_H
#define UMBO_CORE_EVENT_FLAG_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

typedef struct UmboEventFlag UmboEventFlag;
typedef UmboEventFlag* UmboApiLock;

#define UMBO_API_LOCK_EVENT ((uint32_t)1u)

/* A new event flag with no bits set.
 * Context: task. Locks: scheduler lock (heap). */
UmboEventFlag* umbo_event_flag_alloc(void);
/* Frees the flag once no operation that woke a waiter is still inside it.
 * Context: task. Locks: the flag's monitor, scheduler lock (heap). */
void umbo_event_flag_free(UmboEventFlag* flag);
/* Sets `flags`; the waiters it satisfies get their bits cleared before it
 * returns. Returns the bits after the set (from an interrupt: the bits
 * asked for; the set is deferred to "TimersSrv").
 * Context: any. Locks: critical section, the flag's monitor. */
uint32_t umbo_event_flag_set(UmboEventFlag* flag, uint32_t flags);
/* Clears `flags`; returns the bits before the clear (from an interrupt the
 * clear is deferred to "TimersSrv").
 * Context: any. Locks: critical section, the flag's monitor. */
uint32_t umbo_event_flag_clear(UmboEventFlag* flag, uint32_t flags);
/* Waits up to `timeout` ticks for any (UmboFlagWaitAny) or all
 * (UmboFlagWaitAll) of `flags`; clears them unless UmboFlagNoClear. Returns
 * the bits that satisfied the wait or an UmboFlagError* code.
 * Context: task. Locks: the flag's monitor. */
uint32_t umbo_event_flag_wait(UmboEventFlag* flag, uint32_t flags, uint32_t options,
                              uint32_t timeout);

UMBO_EXTERN_C_END

#endif
