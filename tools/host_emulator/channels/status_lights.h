// The status-lights channel (3, host to device): the command record and the
// client that sends it.
//
// Threads: the records' functions are pure (any thread); StatusLightsClient
// may be called from any thread but not from link callbacks.
#ifndef ORVEX_HOST_CHANNELS_STATUS_LIGHTS_H
#define ORVEX_HOST_CHANNELS_STATUS_LIGHTS_H

#include "host_emulator/link.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex_host {

// ---- Records --------------------------------------------------------------------

enum class StatusLightsPreset : uint8_t { Off = 0, StaticColor = 1, Fade = 2, RainbowGradient = 3 };

struct Color {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

constexpr size_t kStatusLightsCommandSize = 4;

// The command record: preset, then the colour blue, green, red.
std::array<uint8_t, kStatusLightsCommandSize> encode_status_lights_command(StatusLightsPreset preset, Color color);

// "off", "static", "fade", "rainbow".
const char* preset_name(StatusLightsPreset preset);
// A preset name ("off"; "static", "static_color" or "color"; "fade"; "rainbow"
// or "rainbow_gradient") or its number 0..3.
std::optional<StatusLightsPreset> parse_preset(std::string_view text);
// Whether the preset uses the command's colour (static and fade do).
bool preset_uses_color(StatusLightsPreset preset);

// ---- Client ---------------------------------------------------------------------

class StatusLightsClient {
public:
    explicit StatusLightsClient(Link& link) : link_(link) {}

    // Sends one command; the colour is ignored by the device for off and rainbow.
    bool set(StatusLightsPreset preset, Color color = {}, int timeout_ms = Link::kDefaultTimeoutMs,
             std::string* error = nullptr);

private:
    Link& link_;
};

} // namespace orvex_host

#endif
