/*
 * Input service: the device's buttons, mode switch and rotary encoder,
 * reported to the host as 4-byte events on intercom channel 0.
 *
 * The service debounces the button and switch lines, reads the encoder as
 * signed deltas and sends every change; it keeps no input state beyond
 * debouncing.
 */
#ifndef INPUT_H
#define INPUT_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

typedef uint8_t InputDevice;
enum {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
    InputDeviceMAX = 3,
};

typedef uint8_t InputButton;
enum {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
    InputButtonMAX = 3,
};

typedef uint8_t InputAction;
enum {
    InputActionPress = 0,
    InputActionRelease = 1,
};

typedef uint8_t InputSwitchPosition;
enum {
    InputSwitchPositionBusy = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5,
};

/* The wire record, 4 bytes, little-endian. The padding byte, and byte 3 of
 * a switch event, carry no meaning (sent as 0). */
typedef struct {
    InputDevice device;
    uint8_t padding;
    union {
        struct {
            InputButton button;
            InputAction action;
        } button_event;                      /* InputDeviceButton */
        InputSwitchPosition switch_position; /* InputDeviceSwitch: the position now in use */
        int16_t encoder_delta;               /* InputDeviceEncoder: counts since the last event */
    };
} InputCommonEvent;

/* Service entry (thread "InputSrv"): sets up the lines, the encoder and the
 * debounce timer, then runs the service's event loop for good. Runs in its
 * own service thread.
 * Context: task. Locks: none. */
int32_t input_srv(void* context);

UMBO_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(InputCommonEvent) == 4, "InputCommonEvent is 4 bytes on the wire");
static_assert(offsetof(InputCommonEvent, device) == 0, "device at offset 0");
static_assert(offsetof(InputCommonEvent, button_event) == 2, "union at offset 2");
#endif

#endif /* INPUT_H */
