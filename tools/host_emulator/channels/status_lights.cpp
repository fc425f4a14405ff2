/*
 * Builds the four-byte status-lights command, maps presets to and from text, and sends one command
 * per set() call on channel 3 through the link, returning the link's send result.
 */
#include "host_emulator/channels/status_lights.h"

namespace orvex_host {

namespace {
constexpr uint8_t kStatusLightsChannel = static_cast<uint8_t>(Channel::StatusLights);
constexpr const char* kPresetNames[] = {"off", "static", "fade", "rainbow"};
} // namespace

// ---- Records --------------------------------------------------------------------

std::array<uint8_t, kStatusLightsCommandSize> encode_status_lights_command(StatusLightsPreset preset, Color color) {
    // The colour goes out blue first: Fade with r=0x10, g=0x20, b=0x30 encodes as {2, 0x30, 0x20,
    // 0x10}.
    return {static_cast<uint8_t>(preset), color.b, color.g, color.r};
}

const char* preset_name(StatusLightsPreset preset) {
    const auto index = static_cast<size_t>(preset);
    return index < 4 ? kPresetNames[index] : "?";
}

std::optional<StatusLightsPreset> parse_preset(std::string_view text) {
    // Matches are exact and case-sensitive; numbers are accepted only as the single digits 0 to 3,
    // so "00" or "Fade" give nothing.
    if(text == "off" || text == "0") return StatusLightsPreset::Off;
    if(text == "static" || text == "static_color" || text == "color" || text == "1") {
        return StatusLightsPreset::StaticColor;
    }
    if(text == "fade" || text == "2") return StatusLightsPreset::Fade;
    if(text == "rainbow" || text == "rainbow_gradient" || text == "3") return StatusLightsPreset::RainbowGradient;
    return std::nullopt;
}

bool preset_uses_color(StatusLightsPreset preset) {
    return preset == StatusLightsPreset::StaticColor || preset == StatusLightsPreset::Fade;
}

// ---- Client ---------------------------------------------------------------------

bool StatusLightsClient::set(StatusLightsPreset preset, Color color, int timeout_ms, std::string* error) {
    // The result is whatever link_.send reports; nothing is read back from the device here.
    const auto command = encode_status_lights_command(preset, color);
    return link_.send(kStatusLightsChannel, command.data(), command.size(), timeout_ms, error);
}

} // namespace orvex_host
