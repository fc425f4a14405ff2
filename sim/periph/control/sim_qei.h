/*
 * Quadrature encoder interface, board-facing side. Host header.
 */
#ifndef SIM_QEI_H
#define SIM_QEI_H

#include "periph_qei.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Turns the knob by `steps` quadrature counts (signed) and waits until the
 * decoder's handler has taken each event it raised (each wait bounded, a few
 * seconds, in case no handler runs). The first step starts a turn (start
 * event); the rest moves in chunks of at most 10000 counts, a period event
 * after each chunk but the last, and the stop event after the last. A driver
 * that reports on each start, period and stop event the signed 16-bit
 * difference since its previous report therefore gets deltas that sum to
 * exactly `steps`, across any number of 16-bit wraps. With the start event
 * masked (decoder not initialised) the counter just moves. Moves are
 * serialised. Any host thread, never inside the firmware's critical section
 * or an interrupt handler (it waits for the handler). */
void sim_qei_move(int32_t steps);

/* Test hooks: set the position counter; latch `events` (masked ones are
 * ignored) and raise the line, without waiting. */
void sim_qei_set_position(uint16_t position);
void sim_qei_raise(uint32_t events);

#ifdef __cplusplus
}
#endif

#endif /* SIM_QEI_H */
