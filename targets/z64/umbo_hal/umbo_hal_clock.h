/*
 * Core clock and kernel tick.
 */
#ifndef UMBO_HAL_CLOCK_H
#define UMBO_HAL_CLOCK_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* The reference oscillator, the core clock and the flash interface PLL. */
#define UMBO_HAL_CLOCK_REFERENCE_HZ 40000000u
#define UMBO_HAL_CLOCK_CORE_HZ 180000000u
#define UMBO_HAL_CLOCK_INTF_PLL_HZ 160000000u

/* Refreshes the core clock value from the clock tree. Reset context, before
 * the scheduler starts.
 * Context: task. Locks: none. */
void umbo_hal_clock_init_early(void);

/* Runs the core from the reference clock, sets the SoC PLL to 180 MHz and
 * switches the core to it, programs the kernel tick for 1000 Hz at the
 * lowest priority, sets the interface PLL to 160 MHz and clocks the external
 * flash interface from it; logs "Init OK". A refused step is fatal. Once,
 * from the start-up thread (HAL initialisation).
 * Context: task. Locks: log mutex. */
void umbo_hal_clock_init(void);

/* The core clock in Hz as last refreshed.
 * Context: any. Locks: none. */
uint32_t umbo_hal_clock_get_core_hz(void);

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_CLOCK_H */
