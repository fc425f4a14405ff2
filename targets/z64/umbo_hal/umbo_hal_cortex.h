/*
 * Microsecond timing on the processor's cycle counter.
 *
 * Lengths are converted at the core clock (umbo_hal_clock_get_core_hz): `us`
 * times the cycles per microsecond must stay below 2^32 with room to spare,
 * that is `us` < 0xFFFFFFFF / cycles per microsecond (at 180 MHz the largest
 * accepted length is 23 860 928 us); a longer one is fatal.
 */
#ifndef UMBO_HAL_CORTEX_H
#define UMBO_HAL_CORTEX_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

typedef struct {
    uint32_t start; /* cycle count when armed */
    uint32_t value; /* length in cycles */
} UmboHalCortexTimer;

/* Enables the cycle counter. The interrupt controller's counter runs from
 * power-on, so there is nothing to switch on in this build. Reset context.
 * Context: task. Locks: none. */
void umbo_hal_cortex_init_early(void);

/* Busy-waits until the cycle counter has advanced by `us` microseconds (it
 * never blocks, it spins).
 * Context: any. Locks: none. */
void umbo_hal_cortex_delay_us(uint32_t us);

/* A timer of `timeout_us` armed now.
 * Context: any. Locks: none. */
UmboHalCortexTimer umbo_hal_cortex_timer_get(uint32_t timeout_us);
/* (now - start) >= value, modulo 2^32: one counter wrap is tolerated.
 * Context: any. Locks: none. */
bool umbo_hal_cortex_timer_is_expired(UmboHalCortexTimer timer);
/* The same as seen at counter value `now`.
 * Context: any. Locks: none. */
bool umbo_hal_cortex_timer_is_expired_at(UmboHalCortexTimer timer, uint32_t now);
/* Busy-waits until the timer has expired.
 * Context: any. Locks: none. */
void umbo_hal_cortex_timer_wait(UmboHalCortexTimer timer);

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_CORTEX_H */
