/*
 * The board's named pins (constant; readable from any context).
 */
#ifndef UMBO_HAL_BOARD_H
#define UMBO_HAL_BOARD_H

#include "umbo_hal/umbo_hal_gpio.h"

UMBO_EXTERN_C_BEGIN

/* Intercom sync line: open-drain, shared with the host, idle high. */
extern const GpioPin gpio_u5_irq;

/* Buttons (active low). */
extern const GpioPin gpio_sw_ok;
extern const GpioPin gpio_sw_back;
extern const GpioPin gpio_sw_start_pause;

/* Mode switch, one line per position (the position in use reads low). */
extern const GpioPin gpio_sw_busy;
extern const GpioPin gpio_sw_status;
extern const GpioPin gpio_sw_off;
extern const GpioPin gpio_sw_apps;
extern const GpioPin gpio_sw_settings;

/* Rotary encoder phases (routed to the decoder through HP 73 and HP 74). */
extern const GpioPin gpio_encoder_a;
extern const GpioPin gpio_encoder_b;

/* Status LED. */
extern const GpioPin gpio_pwm_red;
extern const GpioPin gpio_pwm_green;
extern const GpioPin gpio_pwm_blue;

/* Intercom UART. */
extern const GpioPin gpio_usart0_rx;
extern const GpioPin gpio_usart0_tx;
extern const GpioPin gpio_usart0_cts;
extern const GpioPin gpio_usart0_rts;

/* Log UART. */
extern const GpioPin gpio_ulp_uart_rx;
extern const GpioPin gpio_ulp_uart_tx;

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_BOARD_H */
