/*
 * Fixes the eight input lines in the order the debounce pass reads them.
 */
#include "input_pins_internal.h"

#include "umbo_hal/umbo_hal_board.h"

// Buttons interrupt on both edges so press and release wake the debounce; a switch position
// interrupts only on its falling edge, coming into use, and the pass that edge starts reads every
// line, so the position left is debounced too.
extern "C" const InputPin input_pins[INPUT_PINS_COUNT] = {
    {.gpio = &gpio_sw_ok, .name = "Ok", .cond = GpioConditionRiseFall,
     .device = InputDeviceButton, .button = InputButtonOk},
    {.gpio = &gpio_sw_back, .name = "Back", .cond = GpioConditionRiseFall,
     .device = InputDeviceButton, .button = InputButtonBack},
    {.gpio = &gpio_sw_start_pause, .name = "Start/Pause", .cond = GpioConditionRiseFall,
     .device = InputDeviceButton, .button = InputButtonStart},
    {.gpio = &gpio_sw_busy, .name = "Switch Busy", .cond = GpioConditionFall,
     .device = InputDeviceSwitch, .pos = InputSwitchPositionBusy},
    {.gpio = &gpio_sw_status, .name = "Switch Status", .cond = GpioConditionFall,
     .device = InputDeviceSwitch, .pos = InputSwitchPositionStatus},
    {.gpio = &gpio_sw_off, .name = "Switch Off", .cond = GpioConditionFall,
     .device = InputDeviceSwitch, .pos = InputSwitchPositionOff},
    {.gpio = &gpio_sw_apps, .name = "Switch Apps", .cond = GpioConditionFall,
     .device = InputDeviceSwitch, .pos = InputSwitchPositionApps},
    {.gpio = &gpio_sw_settings, .name = "Switch Settings", .cond = GpioConditionFall,
     .device = InputDeviceSwitch, .pos = InputSwitchPositionSettings},
};
