/*
 * Quadrature decoder of the rotary encoder. Movement is delivered as signed
 * deltas in quadrature counts: at the start of a turn, once per velocity
 * measurement period while turning, and at the end of the turn (what moved
 * since the last period report), each the signed 16-bit difference of the
 * position counter since the previous report.
 */
#ifndef UMBO_HAL_QEI_H
#define UMBO_HAL_QEI_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

typedef uint8_t UmboHalQeiState;
enum {
    HalQeiStateIDLE = 0,
    HalQeiStateStart = 1,
    HalQeiStateRotation = 2,
    HalQeiStateStop = 3, /* never entered */
};

/* Runs in interrupt context: must only signal or queue. */
typedef void (*UmboHalQeiDeltaPosCallback)(int16_t delta, void* context);

/* Routes the encoder pins to the decoder, programs it (prescaler 511,
 * velocity period 10,000, velocity compare 1, position match 1), arms the
 * start interrupts and, the first time, installs the decoder's handler in
 * the interrupt table (UmboHalInterruptIdQEI, Normal priority). The handler
 * examines the start, period and stop events in this order.
 * Context: task. Locks: critical section. */
void umbo_hal_qei_init(void);

/* Sets the delta callback (null stops with "UmboHalQei callback pointer
 * NULL"), inside the critical section.
 * Context: any. Locks: critical section. */
void umbo_hal_qei_set_delta_pos_callback(UmboHalQeiDeltaPosCallback callback, void* context);

/* Report step: `pos` is the 16-bit position counter. While IDLE it only
 * zeroes the stored position; otherwise it reports (int16)(pos - stored)
 * when non-zero and stores `pos`. From the decoder's handler, or from a
 * task inside the critical section.
 * Context: interrupt. Locks: none. */
void umbo_hal_qei_process(uint16_t pos);

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_QEI_H */
