/*
 * The board's input lines: the three buttons and the five positions of the
 * mode switch, every line active low. Constant; readable from any context.
 */
#ifndef INPUT_PINS_INTERNAL_H
#define INPUT_PINS_INTERNAL_H

#include "input/input.h"
#include "umbo_hal/umbo_hal_gpio.h"

UMBO_EXTERN_C_BEGIN

typedef struct {
    const GpioPin* gpio;
    const char* name;
    GpioCondition cond; /* the edges that raise the line's interrupt */
    InputDevice device; /* InputDeviceButton or InputDeviceSwitch */
    union {
        InputButton button;      /* InputDeviceButton */
        InputSwitchPosition pos; /* InputDeviceSwitch */
    };
} InputPin;

#define INPUT_PINS_COUNT 8u

/* In this order: Ok, Back, Start/Pause (both edges), then the switch
 * positions Busy, Status, Off, Apps, Settings (falling edge: a position
 * coming into use). */
extern const InputPin input_pins[INPUT_PINS_COUNT];

UMBO_EXTERN_C_END

#endif /* INPUT_PINS_INTERNAL_H */
