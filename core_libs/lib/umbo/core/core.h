/* Bringing the core up: reset context only, in this order. */
#ifndef UMBO_CORE_CORE_H
#define UMBO_CORE_CORE_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* Core initialisation: reaper queue, logging, record registry. Before the
 * scheduler starts, outside interrupts, interrupts not masked.
 * Context: task. Locks: none. */
void umbo_init(void);
/* Starts the scheduler; returns only if the kernel fails to start.
 * Context: task. Locks: none. */
void umbo_run(void);
/* The thread reaper loop, in the calling thread; never returns.
 * Context: task. Locks: none. */
UMBO_NORETURN void umbo_background(void);

UMBO_EXTERN_C_END

#endif
