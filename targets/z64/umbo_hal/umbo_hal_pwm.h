/*
 * PWM of the RGB status LED: channels 0 (red), 2 (green) and 3 (blue) of the
 * motor-control PWM block, 3 kHz.
 */
#ifndef UMBO_HAL_PWM_H
#define UMBO_HAL_PWM_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

#define UMBO_HAL_PWM_FREQUENCY_HZ 3000u
#define UMBO_HAL_PWM_CHANNEL_RED 0u
#define UMBO_HAL_PWM_CHANNEL_GREEN 2u
#define UMBO_HAL_PWM_CHANNEL_BLUE 3u

/* Clocks the block, sets the output polarity and configures the three
 * channels with a period of core clock / 3000 counts and duty 0.
 * Context: task. Locks: none. */
void umbo_hal_pwm_init(void);
/* Starts the three channels and routes the LED pins to them.
 * Context: task. Locks: critical section. */
void umbo_hal_pwm_start(void);
/* Returns the LED pins to plain inputs (the LED goes dark), stops the
 * channels and resets their counters.
 * Context: task. Locks: critical section. */
void umbo_hal_pwm_stop(void);
/* Each channel's duty = period x level / 256.
 * Context: task. Locks: none. */
void umbo_hal_pwm_set_rgb(uint8_t r, uint8_t g, uint8_t b);

/* The period in counts: core clock / 3000.
 * Context: any. Locks: none. */
uint32_t umbo_hal_pwm_get_period(void);

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_PWM_H */
