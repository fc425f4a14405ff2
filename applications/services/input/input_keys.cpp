/*
 * Debounces one input line per call and builds the wire event for a settled change; the service's
 * tick calls input_key_debounce on each line in table order and passes a true result to
 * input_key_event.
 */
#include "input_keys_internal.h"

#include <string.h>

extern "C" bool input_key_debounce(InputKeyState* state, bool active, bool* changing) {
    if(active && state->debounce_count < INPUT_DEBOUNCE_TICKS) {
        state->debounce_count++;
        *changing = true;
        return false;
    }
    if(!active && state->debounce_count > 0) {
        state->debounce_count--;
        *changing = true;
        return false;
    }
    // Settled: the count is at its end for the current reading.
    if(*changing || active == state->level) return false;
    state->level = active;
    return true;
}

extern "C" bool input_key_event(const InputPin* pin, InputAction action, InputCommonEvent* event) {
    memset(event, 0, sizeof(*event));
    event->device = pin->device;
    if(pin->device == InputDeviceSwitch) {
        if(action != InputActionPress) return false;
        event->switch_position = pin->pos;
        return true;
    }
    event->button_event.button = pin->button;
    event->button_event.action = action;
    return true;
}
