// A dim hue circle: the hue advances one step before every frame.
#include "presets_internal.h"

#include <stdlib.h>

namespace {

// Hue, saturation and value handed to color_hsv_to_rgb on each frame; only h changes after alloc.
struct RainbowGradientState {
    uint8_t h;
    uint8_t s;
    uint8_t v;
};

void* rainbow_gradient_alloc(Color color) {
    (void)color;
    RainbowGradientState* state =
        static_cast<RainbowGradientState*>(malloc(sizeof(RainbowGradientState)));
    state->h = 0;
    state->s = 255;
    // Full saturation at value 16 keeps the light dim; the test expects rgb(16, 0, 0) for hue 1.
    state->v = 16;
    return state;
}

void rainbow_gradient_free(void* instance) {
    free(instance);
}

void rainbow_gradient_run(void* instance, Color* color) {
    RainbowGradientState* state = static_cast<RainbowGradientState*>(instance);
    // Advanced before the conversion, so the first frame shows hue 1, not 0; the uint8_t wraps
    // from 255 to 0, closing the circle of 256 steps.
    state->h = static_cast<uint8_t>(state->h + 1);
    *color = color_hsv_to_rgb(state->h, state->s, state->v);
}

} // namespace

extern "C" const StatusLightsPresetBase status_lights_preset_rainbow_gradient = {
    .period_ms = 16,
    .alloc = rainbow_gradient_alloc,
    .free = rainbow_gradient_free,
    .run = rainbow_gradient_run,
};
