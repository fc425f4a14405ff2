/*
 * Defines the board's named pins as constant GpioPin values, each a port type paired with a pin
 * number within that port.
 */
#include "umbo_hal/umbo_hal_board.h"

const GpioPin gpio_u5_irq = {GpioTypeUlp, 1};

// Numbers repeat across port types (ULP 1 above, UULP 1 here), so a pin is identified by its type
// and number together.
const GpioPin gpio_sw_ok = {GpioTypeUulp, 1};
const GpioPin gpio_sw_back = {GpioTypeUulp, 3};
const GpioPin gpio_sw_start_pause = {GpioTypeUulp, 2};

const GpioPin gpio_sw_busy = {GpioTypeHp, 50};
const GpioPin gpio_sw_status = {GpioTypeUlp, 7};
const GpioPin gpio_sw_off = {GpioTypeUulp, 0};
const GpioPin gpio_sw_apps = {GpioTypeUlp, 6};
const GpioPin gpio_sw_settings = {GpioTypeHp, 51};

const GpioPin gpio_encoder_a = {GpioTypeUlp, 9};
const GpioPin gpio_encoder_b = {GpioTypeUlp, 10};

const GpioPin gpio_pwm_red = {GpioTypeHp, 7};
const GpioPin gpio_pwm_green = {GpioTypeHp, 11};
const GpioPin gpio_pwm_blue = {GpioTypeHp, 15};

const GpioPin gpio_usart0_rx = {GpioTypeHp, 55};
const GpioPin gpio_usart0_tx = {GpioTypeHp, 54};
const GpioPin gpio_usart0_cts = {GpioTypeHp, 56};
const GpioPin gpio_usart0_rts = {GpioTypeHp, 53};

const GpioPin gpio_ulp_uart_rx = {GpioTypeHp, 8};
const GpioPin gpio_ulp_uart_tx = {GpioTypeHp, 9};
