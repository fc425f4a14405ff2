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

UmboEventFlag* umbo_event_flag_alloc(void);
void umbo_event_flag_free(UmboEventFlag* flag);
uint32_t umbo_event_flag_set(UmboEventFlag* flag, uint32_t flags);
uint32_t umbo_event_flag_clear(UmboEventFlag* flag, uint32_t flags);
uint32_t umbo_event_flag_wait(UmboEventFlag* flag, uint32_t flags, uint32_t options,
                              uint32_t timeout);

UMBO_EXTERN_C_END

#endif
