// A steady colour.
#include "presets_internal.h"

#include <stdlib.h>

namespace {

struct StaticColorState {
    Color color;
};

// Keeps a copy of the command's colour, which run hands back unchanged on every frame.
void* static_color_alloc(Color color) {
    StaticColorState* state = static_cast<StaticColorState*>(malloc(sizeof(StaticColorState)));
    state->color = color;
    return state;
}

void static_color_free(void* instance) {
    free(instance);
}

void static_color_run(void* instance, Color* color) {
    *color = static_cast<StaticColorState*>(instance)->color;
}

} // namespace

// With a period of 1000 ms the same colour is re-written once a second; the test checks that gap
// between two writes.
extern "C" const StatusLightsPresetBase status_lights_preset_static_color = {
    .period_ms = 1000,
    .alloc = static_color_alloc,
    .free = static_color_free,
    .run = static_color_run,
};
