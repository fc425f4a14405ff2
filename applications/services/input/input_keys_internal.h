/*
 * Debouncing of the input lines and the events their changes produce.
 *
 * Pure functions on the caller's key states: the service calls them from its
 * own thread only, so the states need no lock.
 */
#ifndef INPUT_KEYS_INTERNAL_H
#define INPUT_KEYS_INTERNAL_H

#include "input/input.h"
#include "input_pins_internal.h"

UMBO_EXTERN_C_BEGIN

/* Consecutive debounce ticks a line must hold a new level before the change
 * is reported. */
#define INPUT_DEBOUNCE_TICKS 10u

/* One per input line. */
typedef struct {
    const InputPin* pin;
    uint16_t debounce_count; /* 0..INPUT_DEBOUNCE_TICKS: ticks seen active, counted down while inactive */
    bool level;              /* the last reported state, true = active */
} InputKeyState;

/* One debounce step of one line in a pass over the lines in table order.
 * `active` is the line's reading (true = low = pressed or in use);
 * `*changing` is the pass's flag: set here while the line is still counting,
 * and a settled change is held back while it is set (an entry earlier in the
 * table is counting), so it is reported on a later pass. Returns true when
 * the line has settled on a level different from `level`; `level` is then
 * updated and the caller reports the change.
 * Context: any. Locks: none. */
bool input_key_debounce(InputKeyState* state, bool active, bool* changing);

/* The event reporting `action` on the line `pin`: a button gives
 * { Button, button, action }; a switch position gives { Switch, pos } on
 * Press only (leaving a position is not reported: returns false). Padding
 * and unused bytes are 0.
 * Context: any. Locks: none. */
bool input_key_event(const InputPin* pin, InputAction action, InputCommonEvent* event);

UMBO_EXTERN_C_END

#endif /* INPUT_KEYS_INTERNAL_H */
