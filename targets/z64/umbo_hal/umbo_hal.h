/*
 * The two start-up stages of the hardware abstraction.
 */
#ifndef UMBO_HAL_H
#define UMBO_HAL_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* In order: cycle counter, core clock value, bus clocks, DMA clocks, board
 * resources (input lines), kernel glue ("Init OK", tag "UmboHalOs").
 * Once, on the reset context before the scheduler starts (from main).
 * Context: task. Locks: critical section, log mutex. */
void umbo_hal_init_early(void);

/* In order: memory (nothing to do), clock, random source, serial control,
 * interrupts, board resources, PWM. Once, from the start-up thread "Init".
 * Context: task. Locks: scheduler lock (heap), critical section, log mutex. */
void umbo_hal_init(void);

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_H */
