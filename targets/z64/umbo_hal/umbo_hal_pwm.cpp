/*
 * Drives the RGB status LED from three channels of the PWM block. Init clocks the block and gives
 * each channel a period derived from the core clock with zero duty; start runs the channels and
 * then routes the LED pins to them; stop turns the pins back into inputs before halting the
 * channels. set_rgb scales 8-bit levels into duty counts, and the period is recomputed from the
 * current core clock on every call.
 */
#include "umbo_hal/umbo_hal_pwm.h"

#include "periph_pwm.h"
#include "umbo/core/check.h"
#include "umbo_hal/umbo_hal_board.h"
#include "umbo_hal/umbo_hal_clock.h"
#include "umbo_hal/umbo_hal_gpio.h"

namespace {

const uint8_t kChannels[] = {
    UMBO_HAL_PWM_CHANNEL_RED, UMBO_HAL_PWM_CHANNEL_GREEN, UMBO_HAL_PWM_CHANNEL_BLUE};

struct LedPin {
    const GpioPin* gpio;
    GpioAltFn alt_fn;
};

const LedPin kLedPins[] = {
    {&gpio_pwm_red, GpioAltFn10PWM_0H},
    {&gpio_pwm_green, GpioAltFn10PWM_2H},
    {&gpio_pwm_blue, GpioAltFn10PWM_3H},
};

void configure_channel(uint8_t channel, uint32_t period) {
    // Only channels 0..3 pass; the LED channels 0, 2 and 3 all do.
    umbo_check(channel <= 3);
    periph_pwm_set_period(channel, period);
    periph_pwm_set_duty(channel, 0);
}

// The 64-bit product keeps period x level from overflowing. With a period of 60 000 counts, level
// 128 gives 30 000 and level 255 gives 59 765, so a channel never reaches a full 100% duty.
uint32_t duty_of(uint8_t level) {
    return static_cast<uint32_t>((static_cast<uint64_t>(umbo_hal_pwm_get_period()) * level) / 256u);
}

} // namespace

extern "C" {

uint32_t umbo_hal_pwm_get_period(void) {
    return umbo_hal_clock_get_core_hz() / UMBO_HAL_PWM_FREQUENCY_HZ;
}

void umbo_hal_pwm_init(void) {
    periph_pwm_clock_enable();
    periph_pwm_set_output_polarity(true, true);
    // The period is read once per channel, so all three get the same value only while the core
    // clock stays unchanged.
    for(uint8_t channel : kChannels) configure_channel(channel, umbo_hal_pwm_get_period());
}

void umbo_hal_pwm_start(void) {
    for(uint8_t channel : kChannels) {
        periph_pwm_clear_fault(channel);
        periph_pwm_start(channel);
    }
    for(const LedPin& pin : kLedPins) {
        umbo_hal_gpio_init_ex(pin.gpio, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, pin.alt_fn);
    }
}

void umbo_hal_pwm_stop(void) {
    for(const LedPin& pin : kLedPins) umbo_hal_gpio_init_simple(pin.gpio, GpioModeInput);
    for(uint8_t channel : kChannels) {
        periph_pwm_stop(channel);
        periph_pwm_reset_counter(channel);
    }
}

void umbo_hal_pwm_set_rgb(uint8_t r, uint8_t g, uint8_t b) {
    periph_pwm_set_duty(UMBO_HAL_PWM_CHANNEL_RED, duty_of(r));
    periph_pwm_set_duty(UMBO_HAL_PWM_CHANNEL_GREEN, duty_of(g));
    periph_pwm_set_duty(UMBO_HAL_PWM_CHANNEL_BLUE, duty_of(b));
}

} // extern "C"
