#include "presets_internal.h"

// In StatusLightsPreset order.
extern "C" const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetMax] = {
    nullptr,                                // StatusLightsPresetOff
    &status_lights_preset_static_color,     // StatusLightsPresetStaticColor
    &status_lights_preset_fade,             // StatusLightsPresetFade
    &status_lights_preset_rainbow_gradient, // StatusLightsPresetRainbowGradient
};
