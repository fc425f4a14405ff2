/*
 * Motor-control PWM block, board-facing side. Host header; any host thread.
 */
#ifndef SIM_PWM_H
#define SIM_PWM_H

#include "periph_pwm.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called whenever a duty, the period or the run state changes, with the
 * duties of channels 0..3, the period of channel 0 (the channels share one
 * period in use) and whether any channel runs. Called in the thread that
 * made the change, after the block's lock is left, in the order of the
 * changes (`duty` points to a copy, valid until the listener returns); a
 * change made while another thread is calling the listener is delivered by
 * that thread. Null removes it. Setting a listener reports the
 * current state to it at once. */
typedef void (*SimPwmListener)(void* context, uint32_t duty[4], uint32_t period, bool running);
void sim_pwm_set_listener(SimPwmListener listener, void* context);

/* The current state, as the listener would get it. */
void sim_pwm_get_state(uint32_t duty[4], uint32_t* period, bool* running);

#ifdef __cplusplus
}
#endif

#endif /* SIM_PWM_H */
