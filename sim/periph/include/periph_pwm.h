/*
 * Motor-control PWM block, firmware-facing side: four channels (0..3), each
 * with a period and a duty in counts of the block's clock, and a run state.
 *
 * Every function may be called from any context; none blocks beyond the
 * block's own short internal lock. A change of a period, a duty or the run
 * state is reported to the board (sim_pwm.h) in the caller's thread.
 * Channels outside 0..3 are ignored (reads return 0).
 */
#ifndef PERIPH_PWM_H
#define PERIPH_PWM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PERIPH_PWM_CHANNELS 4u

/* Context: any. Locks: none. */
void periph_pwm_clock_enable(void);
/* Output polarity of the low and high sides (true = active high).
 * Context: any. Locks: none. */
void periph_pwm_set_output_polarity(bool low_side_active_high, bool high_side_active_high);
/* Period and duty of a channel, in counts.
 * Context: any. Locks: none. */
void periph_pwm_set_period(uint8_t channel, uint32_t period);
/* Context: any. Locks: none. */
void periph_pwm_set_duty(uint8_t channel, uint32_t duty);
/* Context: any. Locks: none. */
uint32_t periph_pwm_get_period(uint8_t channel);
/* Context: any. Locks: none. */
uint32_t periph_pwm_get_duty(uint8_t channel);
/* Clears the channel's fault and output-override state.
 * Context: any. Locks: none. */
void periph_pwm_clear_fault(uint8_t channel);
/* Context: any. Locks: none. */
void periph_pwm_start(uint8_t channel);
/* Context: any. Locks: none. */
void periph_pwm_stop(uint8_t channel);
/* Context: any. Locks: none. */
bool periph_pwm_is_running(uint8_t channel);
/* Resets the channel's time-base counter.
 * Context: any. Locks: none. */
void periph_pwm_reset_counter(uint8_t channel);

#ifdef __cplusplus
}
#endif

#endif /* PERIPH_PWM_H */
