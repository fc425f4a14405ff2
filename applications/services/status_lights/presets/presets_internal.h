/*
 * The status lights' presets: each renders one frame per period into a
 * colour, from a state created out of the command's colour.
 *
 * A preset's state belongs to the status lights service thread: alloc, run
 * and free are called there only, one at a time.
 */
#ifndef STATUS_LIGHTS_PRESETS_INTERNAL_H
#define STATUS_LIGHTS_PRESETS_INTERNAL_H

#include "status_lights/status_lights.h"

UMBO_EXTERN_C_BEGIN

/* Creates the preset's state (never null) from the command's colour, on
 * the firmware heap.
 * Context: task. Locks: scheduler lock (heap). */
typedef void* (*StatusLightsPresetAlloc)(Color color);
/* Releases a state made by the same preset's alloc.
 * Context: task. Locks: scheduler lock (heap). */
typedef void (*StatusLightsPresetFree)(void* instance);
/* Computes the next frame into `color` (black on entry) and advances the
 * state.
 * Context: task. Locks: none. */
typedef void (*StatusLightsPresetRun)(void* instance, Color* color);

typedef struct {
    int period_ms; /* render period, positive */
    StatusLightsPresetAlloc alloc;
    StatusLightsPresetFree free;
    StatusLightsPresetRun run;
} StatusLightsPresetBase;

/* The colour, re-written once a second. */
extern const StatusLightsPresetBase status_lights_preset_static_color;
/* The colour faded in over 128 frames and out over the next 128, every 10 ms. */
extern const StatusLightsPresetBase status_lights_preset_fade;
/* A dim, fully saturated hue circle of 256 steps, every 16 ms; ignores the
 * command's colour. */
extern const StatusLightsPresetBase status_lights_preset_rainbow_gradient;

/* Indexed by StatusLightsPreset; Off has no entry (null). Constant. */
extern const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetMax];

UMBO_EXTERN_C_END

#endif /* STATUS_LIGHTS_PRESETS_INTERNAL_H */
