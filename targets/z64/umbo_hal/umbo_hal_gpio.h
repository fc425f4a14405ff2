/*
 * GPIO: pad configuration, levels and edge interrupts with callbacks.
 *
 * Pins are constant `GpioPin`s (see umbo_hal_board.h for the board's named
 * pins). Edge interrupts use the chip's slot registry: eight slots for the
 * high-power group (one interrupt line each), eight for the ultra-low-power
 * group (one shared line) and one fixed slot per ultra-ultra-low-power pin
 * 0..3 (one shared line). Callbacks run in interrupt context and must only
 * signal or queue.
 */
#ifndef UMBO_HAL_GPIO_H
#define UMBO_HAL_GPIO_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

typedef uint8_t GpioType;
enum {
    GpioTypeHp = 0,   /* high-power pins */
    GpioTypeUlp = 1,  /* ultra-low-power pins */
    GpioTypeUulp = 2, /* ultra-ultra-low-power pins */
};

typedef struct {
    GpioType type;
    uint8_t pin; /* number within the group */
} GpioPin;

typedef uint8_t GpioMode;
enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
};

typedef uint8_t GpioPull;
enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
};

typedef uint8_t GpioSpeed;
enum {
    GpioSpeedLow = 0,
    GpioSpeedHigh = 1,
};

typedef uint8_t GpioCondition;
enum {
    GpioConditionRise = 0,
    GpioConditionFall = 1,
    GpioConditionRiseFall = 2,
};

/* Pad multiplexer function number (0..15); the members name the roles the
 * board uses. */
typedef uint8_t GpioAltFn;
enum {
    GpioAltFnUnused = 0,
    GpioAltFn2USART0_TX = 2,
    GpioAltFn2USART0_RX = 2,
    GpioAltFn2USART0_CTS = 2,
    GpioAltFn2USART0_RTS = 2,
    GpioAltFn3ULP_UART_RX = 3,
    GpioAltFn3ULP_UART_TX = 3,
    GpioAltFn3QEI_PHA = 3,
    GpioAltFn3QEI_PHB = 3,
    GpioAltFn6UART1_RX = 6,
    GpioAltFn6ULP_QEI = 6, /* ULP pad routed to the high-power pad mux */
    GpioAltFn9UART1_TX = 9,
    GpioAltFn10PWM_0H = 10,
    GpioAltFn10PWM_2H = 10,
    GpioAltFn10PWM_3H = 10,
    GpioAltFnMax = 15,
};

/* Edge interrupt callback; runs in interrupt context. */
typedef void (*GpioExtiCallback)(void* context);

/* Configures the pad, inside the critical section. A null pin or a group
 * other than the three is fatal.
 * Context: any. Locks: critical section. */
void umbo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
    GpioAltFn alt_fn);
/* init_ex with GpioAltFnUnused.
 * Context: any. Locks: critical section. */
void umbo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
/* init with GpioPullNo and GpioSpeedLow.
 * Context: any. Locks: critical section. */
void umbo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);

/* Drives the pin's output bit; for an open-drain pin false pulls low and
 * true releases.
 * Context: any. Locks: none. */
void umbo_hal_gpio_write_open_drain(const GpioPin* gpio, bool state);
/* The input level (true = high).
 * Context: any. Locks: none. */
bool umbo_hal_gpio_read(const GpioPin* gpio);

/* Routes an ultra-low-power pin's function onto the high-power pad mux; a
 * pin of another group is fatal.
 * Context: any. Locks: none. */
void umbo_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn);

/* Registers an edge interrupt: `callback(context)` runs in interrupt context
 * on each edge named by `cond`. Null `gpio` or `callback` is fatal; more than
 * eight registrations in the HP or ULP group stop with "Maximum HP/ULP
 * interrupt count exceeded"; a UULP pin above 3 is fatal. Registering the
 * same pin twice takes two slots. Runs inside the critical section, so a
 * handler never sees a half-filled slot.
 * Context: any. Locks: critical section. */
void umbo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond,
    GpioExtiCallback callback, void* context);
/* Disables the pin's edge interrupt and frees its slot (for HP and ULP pins
 * the first slot holding the pin); a HP or ULP pin without one stops with
 * "HP/ULP Gpio not configured as interrupt". Any context, including the
 * pin's own callback.
 * Context: any. Locks: critical section. */
void umbo_hal_gpio_remove_int_callback(const GpioPin* gpio);

/* Interrupt handlers, installed on the interrupt controller by the first
 * registration of the line (see umbo_hal_resources.h for the priorities).
 * Each serves the pending slots of its line: runs the slot's callback, then
 * clears its pending status. */
/* The line of high-power slot `slot` (0..7).
 * Context: interrupt. Locks: none. */
void umbo_hal_gpio_hp_slot_isr(uint8_t slot);
/* The shared line of the eight ultra-low-power slots.
 * Context: interrupt. Locks: none. */
void umbo_hal_gpio_ulp_isr(void);
/* The shared line of the four ultra-ultra-low-power pins.
 * Context: interrupt. Locks: none. */
void umbo_hal_gpio_uulp_isr(void);
/* The pin-group interrupts are not used: their handler stops with
 * "Not implemented".
 * Context: interrupt. Locks: none. */
void umbo_hal_gpio_group_isr(void);

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_GPIO_H */
