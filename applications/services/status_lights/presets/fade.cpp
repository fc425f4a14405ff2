// The colour faded in and out: a triangle of 256 frames.
#include "presets_internal.h"

#include <stdlib.h>

namespace {

struct FadeState {
    uint8_t tick; // the next frame's position in the triangle
    Color color;
};

void* fade_alloc(Color color) {
    FadeState* state = static_cast<FadeState*>(malloc(sizeof(FadeState)));
    state->tick = 0;
    state->color = color;
    return state;
}

void fade_free(void* instance) {
    free(instance);
}

uint8_t fade_scale(uint8_t channel, uint32_t brightness) {
    return static_cast<uint8_t>((channel * brightness) / 128u);
}

void fade_run(void* instance, Color* color) {
    FadeState* state = static_cast<FadeState*>(instance);
    uint8_t t = state->tick;
    state->tick = static_cast<uint8_t>(t + 1);
    // Rises 1..128 (128 = the colour itself), then falls 127..0.
    uint32_t brightness = t < 128 ? t + 1u : 255u - t;
    color->r = fade_scale(state->color.r, brightness);
    color->g = fade_scale(state->color.g, brightness);
    color->b = fade_scale(state->color.b, brightness);
}

} // namespace

extern "C" const StatusLightsPresetBase status_lights_preset_fade = {
    .period_ms = 10,
    .alloc = fade_alloc,
    .free = fade_free,
    .run = fade_run,
};
