// The wire records of the host's channel clients: input events (channel 0,
// device to host) and status-light commands (channel 3, host to device).
//
// Pure functions: callable from any thread.
#ifndef ORVEX_HOST_RECORDS_H
#define ORVEX_HOST_RECORDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex_host {

// ---- Input events (channel 0) ---------------------------------------------------

enum class InputDevice : uint8_t { Button = 0, Switch = 1, Encoder = 2 };
enum class InputButton : uint8_t { Ok = 0, Back = 1, Start = 2 };
enum class InputAction : uint8_t { Press = 0, Release = 1 };
enum class InputSwitchPosition : uint8_t { Busy = 0, Status = 1, Off = 2, Apps = 3, Settings = 4 };

constexpr size_t kInputEventSize = 4;

// One decoded input event. Only the fields of `device` carry meaning.
struct InputEvent {
    InputDevice device = InputDevice::Button;
    InputButton button = InputButton::Ok;                    // Button
    InputAction action = InputAction::Press;                 // Button
    InputSwitchPosition position = InputSwitchPosition::Off; // Switch
    int16_t encoder_delta = 0;                               // Encoder: counts since the last encoder event

    static InputEvent button_event(InputButton button, InputAction action);
    static InputEvent switch_event(InputSwitchPosition position);
    static InputEvent encoder_event(int16_t delta);
    bool operator==(const InputEvent& other) const;
};

// Decodes one record: device at offset 0, padding at 1, then by device the
// button and action (2, 3), the switch position (2; 3 ignored) or the signed
// little-endian delta (2..3). Nothing, with the reason in `error`, when the
// size is not 4 or a value is out of range.
std::optional<InputEvent> decode_input_event(const uint8_t* data, size_t size, std::string* error = nullptr);
// The record as the device sends it (padding and unused bytes zero).
std::array<uint8_t, kInputEventSize> encode_input_event(const InputEvent& event);

// "button ok press", "switch apps", "encoder +3" (the board's words).
std::string describe(const InputEvent& event);
const char* button_name(InputButton button);            // "ok", "back", "start"
const char* switch_name(InputSwitchPosition position);  // "busy", "status", "off", "apps", "settings"

// ---- Status-light commands (channel 3) --------------------------------------------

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

} // namespace orvex_host

#endif
