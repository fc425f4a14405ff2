/*
 * Status lights service: renders what the host chose for the RGB status LED
 * (off, a steady colour, a fade, a rainbow) from 4-byte commands received on
 * intercom channel 3.
 */
#ifndef STATUS_LIGHTS_H
#define STATUS_LIGHTS_H

#include "toolbox_z64/color.h"
#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

#define STATUS_LIGHTS_RECORD "status_lights"

typedef uint8_t StatusLightsPreset;
enum {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetMax = 4,
};

/* The wire record, 4 bytes: the preset, then its colour blue, green, red. */
typedef struct {
    StatusLightsPreset preset;
    Color color;
} StatusLightsCommand;

/* The service object, published as the record "status_lights"; it exports no
 * operations. */
typedef struct StatusLights StatusLights;

/* Service entry (thread "StatusLightsSrv"): creates the service and runs its
 * event loop for good. Runs in its own service thread.
 * Context: task. Locks: none. */
int32_t status_lights_srv(void* context);

UMBO_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(StatusLightsCommand) == 4, "StatusLightsCommand is 4 bytes on the wire");
#endif

#endif /* STATUS_LIGHTS_H */
