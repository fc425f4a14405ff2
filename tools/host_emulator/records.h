// The wire records of the host's channel clients: input events (channel 0,
// device to host), status-light commands (channel 3, host to device) and
// the command-line session's messages (channel 4, both ways).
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
#include <vector>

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

// ---- Command-line session messages (channel 4) ------------------------------------

// A status byte (type in bits 7..6, data length in bits 5..0) and 0 to 63
// data bytes; the payload is exactly 1 + length bytes. Host to device: Spawn
// opens a session, Disconnect closes it, Data carries keystrokes. Device to
// host: Data carries the shell's output, Disconnect (0x40) says the shell
// ended on its own.
enum class CliMessageType : uint8_t { Spawn = 0, Disconnect = 1, Data = 2 };

constexpr size_t kCliMaxData = 63;

// The payload of one message; nothing when `data` is longer than 63 bytes or
// a Spawn or Disconnect is given data.
std::optional<std::vector<uint8_t>> encode_cli_message(CliMessageType type, std::string_view data = {});
// Keystrokes as Data messages of at most 63 bytes each, in order (none for
// no keystrokes).
std::vector<std::vector<uint8_t>> encode_cli_keys(std::string_view keys);

struct CliMessage {
    CliMessageType type = CliMessageType::Data;
    std::string data;
};

// Decodes one payload; nothing, with the reason in `error`, for an empty
// payload, type 3, a size other than 1 + the stated length, or a Spawn or
// Disconnect with data.
std::optional<CliMessage> decode_cli_message(const uint8_t* payload, size_t size, std::string* error = nullptr);

} // namespace orvex_host

#endif
