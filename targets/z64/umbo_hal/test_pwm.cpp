// PWM of the status LED: duty from the RGB levels, start and stop as the
// board's LED sees them.

#include "sim_gpio.h"
#include "sim_pwm.h"
#include "umbo_hal/umbo_hal_board.h"
#include "umbo_hal/umbo_hal_pwm.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace {

// Keeps the latest state the simulated PWM reports, as the LED would see it. The mutex covers
// reports arriving while a test reads.
struct Led {
    std::mutex mutex;
    uint32_t duty[4] = {};
    uint32_t period = 0;
    bool running = false;
    int reports = 0;
    static void on_change(void* context, uint32_t duty[4], uint32_t period, bool running) {
        auto* self = static_cast<Led*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        // Copies all four channels, including channel 1, which the LED does not use.
        for(int i = 0; i < 4; i++) self->duty[i] = duty[i];
        self->period = period;
        self->running = running;
        self->reports++;
    }
    // The colour a board shows: each level = duty x 256 / period, rounded.
    uint32_t level(int channel) {
        std::lock_guard<std::mutex> lock(mutex);
        // A stopped output, or one with no period set, shows dark whatever duty is left.
        if(!running || period == 0) return 0;
        // Rounding undoes the truncation in period x level / 256. For level 255 the duty is 59765,
        // and 59765 x 256 / 60000 = 254.99, which rounds back to 255.
        return static_cast<uint32_t>(std::lround(double(duty[channel]) * 256.0 / period));
    }
};

class UmboHalPwm : public testing::Test {
protected:
    void SetUp() override {
        // Set before init so that any report made during init is recorded.
        sim_pwm_set_listener(Led::on_change, &led_);
        umbo_hal_pwm_init();
    }
    void TearDown() override {
        umbo_hal_pwm_stop();
        // Removed after stop, so the stop report still lands in led_ and nothing reaches the
        // fixture once it is gone.
        sim_pwm_set_listener(nullptr, nullptr);
    }
    Led led_;
};

TEST_F(UmboHalPwm, PeriodIsCoreClockOver3000AndDutyStartsAtZero) {
    // 180 MHz over 3000 gives 60000 counts, the period each channel is checked for.
    EXPECT_EQ(180000000u / 3000u, umbo_hal_pwm_get_period());
    // Channels 0, 2 and 3 are the LED's red, green and blue. Channel 1 is left out.
    for(uint8_t channel : {0, 2, 3}) {
        EXPECT_EQ(60000u, periph_pwm_get_period(channel));
        EXPECT_EQ(0u, periph_pwm_get_duty(channel));
    }
}

TEST_F(UmboHalPwm, SetRgbGivesEachChannelPeriodTimesLevelOver256) {
    umbo_hal_pwm_start();
    umbo_hal_pwm_set_rgb(255, 0, 128);
    const uint32_t period = 60000;
    // Duty is truncated: 60000 x 255 / 256 = 59765.6 gives 59765, while 128 gives exactly 30000.
    EXPECT_EQ(period * 255 / 256, periph_pwm_get_duty(0)); // red
    EXPECT_EQ(0u, periph_pwm_get_duty(2));                 // green
    EXPECT_EQ(period * 128 / 256, periph_pwm_get_duty(3)); // blue
    EXPECT_EQ(59765u, periph_pwm_get_duty(0));
    EXPECT_EQ(30000u, periph_pwm_get_duty(3));
    EXPECT_EQ(0u, periph_pwm_get_duty(1)); // channel 1 is not the LED's
    EXPECT_EQ(255u, led_.level(0));
    EXPECT_EQ(0u, led_.level(2));
    EXPECT_EQ(128u, led_.level(3));
}

TEST_F(UmboHalPwm, EveryLevelComesBackFromItsDuty) {
    umbo_hal_pwm_start();
    for(uint32_t level = 0; level < 256; level++) {
        umbo_hal_pwm_set_rgb(uint8_t(level), uint8_t(255 - level), uint8_t(level / 2));
        ASSERT_EQ(level, led_.level(0));
        ASSERT_EQ(255 - level, led_.level(2));
        ASSERT_EQ(level / 2, led_.level(3));
    }
}

TEST_F(UmboHalPwm, StartRoutesTheLedPinsAndStopDarkensThem) {
    const GpioPin* pins[] = {&gpio_pwm_red, &gpio_pwm_green, &gpio_pwm_blue};
    // Levels set before start are kept and appear once the output runs.
    umbo_hal_pwm_set_rgb(10, 20, 30);
    EXPECT_EQ(0u, led_.level(0)); // not running yet
    umbo_hal_pwm_start();
    EXPECT_EQ(10u, led_.level(0));
    for(const GpioPin* pin : pins) {
        SimGpioPad pad;
        ASSERT_TRUE(sim_gpio_get_pad(pin->type, pin->pin, &pad));
        EXPECT_EQ(PeriphGpioModeOutputPushPull, pad.mode);
        EXPECT_TRUE(pad.high_speed);
        EXPECT_EQ(10, pad.function);
    }
    umbo_hal_pwm_stop();
    {
        std::lock_guard<std::mutex> lock(led_.mutex);
        EXPECT_FALSE(led_.running);
    }
    EXPECT_EQ(0u, led_.level(0));
    for(uint8_t channel : {0, 2, 3}) EXPECT_FALSE(periph_pwm_is_running(channel));
    for(const GpioPin* pin : pins) {
        SimGpioPad pad;
        ASSERT_TRUE(sim_gpio_get_pad(pin->type, pin->pin, &pad));
        EXPECT_EQ(PeriphGpioModeInput, pad.mode);
        EXPECT_EQ(PeriphGpioPullNone, pad.pull);
        EXPECT_EQ(0, pad.function);
    }
}

} // namespace
