/*
 * GPIO block of the application core, firmware-facing side.
 *
 * Pins are addressed by group (high-power HP, ultra-low-power ULP,
 * ultra-ultra-low-power UULP) and number within the group. Each pin has a
 * pad configuration (mode, pull, pad function), an output bit and an input
 * level. The level of a pin is the wired-AND of what the device drives and
 * what the outside world drives (sim_gpio.h): low when either side pulls low,
 * otherwise high when either side drives high, otherwise set by the pull
 * (the board has external pull-ups on every line, so a pin without a pull
 * reads high; a pull-down reads low). The device drives a pin only while its
 * pad function is 0 (GPIO) and its mode is an output: push-pull drives the
 * output bit, open-drain drives low for a 0 and releases for a 1.
 *
 * Edge detection works through interrupt slots:
 *  - HP: eight slots, each bound to any HP pin, each with its own interrupt
 *    line (PERIPH_IRQ_EGPIO_PIN_0 + slot);
 *  - ULP: eight slots, each bound to any ULP pin, sharing PERIPH_IRQ_ULP_GPIO;
 *  - UULP: four slots fixed to pins 0..3, sharing PERIPH_IRQ_UULP_GPIO; they
 *    have no mask.
 * A slot whose pin changes level in an enabled direction becomes pending;
 * an unmasked pending slot raises its line. The handler reads and clears the
 * per-slot pending status. Slots come out of reset unbound, with no edge
 * enabled, masked and not pending.
 *
 * Every function may be called from any context (task or interrupt); none of
 * them blocks beyond the block's own short internal lock, which is a leaf.
 * Pins or slots outside the block are ignored (reads return false).
 */
#ifndef PERIPH_GPIO_H
#define PERIPH_GPIO_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t PeriphGpioGroup;
enum {
    PeriphGpioGroupHp = 0,
    PeriphGpioGroupUlp = 1,
    PeriphGpioGroupUulp = 2,
    PeriphGpioGroupCount = 3,
};

/* Pins per group. */
#define PERIPH_GPIO_HP_PINS 96u
#define PERIPH_GPIO_ULP_PINS 16u
#define PERIPH_GPIO_UULP_PINS 4u
/* Interrupt slots per group (UULP: one per pin). */
#define PERIPH_GPIO_HP_SLOTS 8u
#define PERIPH_GPIO_ULP_SLOTS 8u
#define PERIPH_GPIO_UULP_SLOTS 4u

typedef uint8_t PeriphGpioMode;
enum {
    PeriphGpioModeInput = 0,
    PeriphGpioModeOutputPushPull = 1,
    PeriphGpioModeOutputOpenDrain = 2,
};

typedef uint8_t PeriphGpioPull;
enum {
    PeriphGpioPullNone = 0,
    PeriphGpioPullUp = 1,
    PeriphGpioPullDown = 2,
};

/* Pad configuration. `high_speed` selects the fast slew rate; `function` is
 * the pad multiplexer's function number (0 = GPIO, 1..15 = a peripheral).
 * Context: any. Locks: none. */
void periph_gpio_configure(PeriphGpioGroup group, uint8_t pin, PeriphGpioMode mode,
    PeriphGpioPull pull, bool high_speed, uint8_t function);
/* Output bit.
 * Context: any. Locks: none. */
void periph_gpio_write(PeriphGpioGroup group, uint8_t pin, bool value);
/* Input level (true = high).
 * Context: any. Locks: none. */
bool periph_gpio_read(PeriphGpioGroup group, uint8_t pin);
/* Routes ULP pin `ulp_pin`'s function `function` onto the HP pad mux.
 * Context: any. Locks: none. */
void periph_gpio_route_ulp_to_hp(uint8_t ulp_pin, uint8_t function);

/* Interrupt slots (see above). For UULP, `slot` is the pin number and
 * periph_gpio_int_bind / periph_gpio_int_set_mask are ignored.
 * Context: any. Locks: none. */
void periph_gpio_int_bind(PeriphGpioGroup group, uint8_t slot, uint8_t pin);
/* Context: any. Locks: none. */
void periph_gpio_int_set_edges(PeriphGpioGroup group, uint8_t slot, bool rise, bool fall);
/* Unmasking a pending slot raises its line.
 * Context: any. Locks: none. */
void periph_gpio_int_set_mask(PeriphGpioGroup group, uint8_t slot, bool masked);
/* Context: any. Locks: none. */
bool periph_gpio_int_is_pending(PeriphGpioGroup group, uint8_t slot);
/* Context: any. Locks: none. */
void periph_gpio_int_clear_pending(PeriphGpioGroup group, uint8_t slot);

#ifdef __cplusplus
}
#endif

#endif /* PERIPH_GPIO_H */
