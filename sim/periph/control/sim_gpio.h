/*
 * GPIO block, board-facing side: the outside world's drive on each pin and
 * the level changes the board reports (see periph_gpio.h for the level
 * rules). Host header; any host thread.
 */
#ifndef SIM_GPIO_H
#define SIM_GPIO_H

#include "periph_gpio.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SimGpioDriveNone = 0, /* released: the pin follows the device and the pull */
    SimGpioDriveLow = 1,  /* pulled low (a pressed button, a switch position, the host's sync pull) */
    SimGpioDriveHigh = 2,
} SimGpioDrive;

/* Sets the outside world's drive of a pin. A level change raises the edge
 * interrupts of the slots watching the pin. Never blocks on the firmware. */
void sim_gpio_drive(PeriphGpioGroup group, uint8_t pin, SimGpioDrive drive);
SimGpioDrive sim_gpio_get_drive(PeriphGpioGroup group, uint8_t pin);

/* A pin's pad configuration as the firmware set it. False for a pin outside
 * the block. */
typedef struct {
    PeriphGpioMode mode;
    PeriphGpioPull pull;
    bool high_speed;
    uint8_t function;    /* pad multiplexer function, 0 = GPIO */
    uint8_t hp_function; /* ULP pins: function routed onto the HP pad mux */
    bool out;            /* output bit */
} SimGpioPad;
bool sim_gpio_get_pad(PeriphGpioGroup group, uint8_t pin, SimGpioPad* pad);

/* Current level of a pin (true = high). */
bool sim_gpio_level(PeriphGpioGroup group, uint8_t pin);

/* Called once per level change of any pin, with the new level, in the order
 * of the changes, on the block's own notifier thread (never in firmware
 * context, never with a lock of the block held); the listener may call back
 * into this header. Null removes it; changes without a listener are not
 * kept. Replacing the listener first waits until the previous one has heard
 * every change made so far (unless called from the listener itself). */
typedef void (*SimGpioLevelListener)(void* context, PeriphGpioGroup group, uint8_t pin, bool level);
void sim_gpio_set_level_listener(SimGpioLevelListener listener, void* context);

/* Waits until every level change so far has been handed to the listener
 * (or dropped for lack of one). For tests. Not from the listener. */
void sim_gpio_flush_listener(void);

#ifdef __cplusplus
}
#endif

#endif /* SIM_GPIO_H */
