/*
 * Encodes and decodes the wire records that records.h lays out: the 4-byte input events, the
 * 4-byte status-light command and the command-line session messages, along with the words used to
 * show them. Name lookups index tables by enum value and fall back to "?" when the value is past
 * the table. Decoders check size and each value's range before building a result, and give the
 * reason through an optional `error` string. Every function works only on its arguments.
 */
#include "records.h"

namespace orvex_host {

namespace {

// Indexed by the enum's numeric value, so the order must match the enum declarations.
constexpr const char* kButtonNames[] = {"ok", "back", "start"};
constexpr const char* kSwitchNames[] = {"busy", "status", "off", "apps", "settings"};
constexpr const char* kPresetNames[] = {"off", "static", "fade", "rainbow"};

// Sets the reason only when the caller asked for one; the decoders ignore its false result and
// return nothing themselves.
bool fail(std::string* error, const std::string& reason) {
    if(error != nullptr) *error = reason;
    return false;
}

} // namespace

InputEvent InputEvent::button_event(InputButton button, InputAction action) {
    InputEvent event;
    event.device = InputDevice::Button;
    event.button = button;
    event.action = action;
    return event;
}

InputEvent InputEvent::switch_event(InputSwitchPosition position) {
    InputEvent event;
    event.device = InputDevice::Switch;
    event.position = position;
    return event;
}

InputEvent InputEvent::encoder_event(int16_t delta) {
    InputEvent event;
    event.device = InputDevice::Encoder;
    event.encoder_delta = delta;
    return event;
}

// Only the fields of the shared device count, so two encoder events with the same delta are equal
// even if their unused button fields differ.
bool InputEvent::operator==(const InputEvent& other) const {
    if(device != other.device) return false;
    switch(device) {
    case InputDevice::Button:
        return button == other.button && action == other.action;
    case InputDevice::Switch:
        return position == other.position;
    case InputDevice::Encoder:
        return encoder_delta == other.encoder_delta;
    }
    // Reached only for a device value outside the enum.
    return false;
}

std::optional<InputEvent> decode_input_event(const uint8_t* data, size_t size, std::string* error) {
    // Checked first, since every branch below reads the bytes by fixed offset up to 3.
    if(size != kInputEventSize) {
        fail(error, "input event of " + std::to_string(size) + " bytes (expected 4)");
        return std::nullopt;
    }
    switch(data[0]) {
    case static_cast<uint8_t>(InputDevice::Button):
        // The highest enumerator is the upper bound; byte 1 is never checked, and for a switch
        // byte 3 is ignored.
        if(data[2] > static_cast<uint8_t>(InputButton::Start)) {
            fail(error, "input event for unknown button " + std::to_string(data[2]));
            return std::nullopt;
        }
        if(data[3] > static_cast<uint8_t>(InputAction::Release)) {
            fail(error, "input event with unknown action " + std::to_string(data[3]));
            return std::nullopt;
        }
        return InputEvent::button_event(static_cast<InputButton>(data[2]), static_cast<InputAction>(data[3]));
    case static_cast<uint8_t>(InputDevice::Switch):
        if(data[2] > static_cast<uint8_t>(InputSwitchPosition::Settings)) {
            fail(error, "input event for unknown switch position " + std::to_string(data[2]));
            return std::nullopt;
        }
        return InputEvent::switch_event(static_cast<InputSwitchPosition>(data[2]));
    case static_cast<uint8_t>(InputDevice::Encoder):
        // Low byte first: bytes 0xFD and 0xFF give 0xFFFD, which is -3 as int16_t.
        return InputEvent::encoder_event(static_cast<int16_t>(static_cast<uint16_t>(data[2] | (data[3] << 8))));
    default:
        fail(error, "input event for unknown device " + std::to_string(data[0]));
        return std::nullopt;
    }
}

std::array<uint8_t, kInputEventSize> encode_input_event(const InputEvent& event) {
    // Value-initialised, so padding and unused bytes are zero.
    std::array<uint8_t, kInputEventSize> record{};
    record[0] = static_cast<uint8_t>(event.device);
    switch(event.device) {
    case InputDevice::Button:
        record[2] = static_cast<uint8_t>(event.button);
        record[3] = static_cast<uint8_t>(event.action);
        break;
    case InputDevice::Switch:
        record[2] = static_cast<uint8_t>(event.position);
        break;
    case InputDevice::Encoder: {
        // The reverse of the decode: -3 becomes 0xFFFD, stored as 0xFD then 0xFF.
        const uint16_t delta = static_cast<uint16_t>(event.encoder_delta);
        record[2] = static_cast<uint8_t>(delta & 0xFF);
        record[3] = static_cast<uint8_t>(delta >> 8);
        break;
    }
    }
    return record;
}

const char* button_name(InputButton button) {
    const auto index = static_cast<size_t>(button);
    // A value outside the enum, such as one cast from a byte, maps to "?" rather than reading past
    // the table.
    return index < 3 ? kButtonNames[index] : "?";
}

const char* switch_name(InputSwitchPosition position) {
    const auto index = static_cast<size_t>(position);
    return index < 5 ? kSwitchNames[index] : "?";
}

std::string describe(const InputEvent& event) {
    switch(event.device) {
    case InputDevice::Button:
        return std::string("button ") + button_name(event.button) +
               (event.action == InputAction::Press ? " press" : " release");
    case InputDevice::Switch:
        return std::string("switch ") + switch_name(event.position);
    case InputDevice::Encoder:
        // Zero counts as non-negative, so it shows as "encoder +0".
        return std::string("encoder ") + (event.encoder_delta >= 0 ? "+" : "") + std::to_string(event.encoder_delta);
    }
    return "?";
}

std::array<uint8_t, kStatusLightsCommandSize> encode_status_lights_command(StatusLightsPreset preset, Color color) {
    // Colour bytes go in reverse order: r=1, g=2, b=3 with the static preset gives {1, 3, 2, 1}.
    return {static_cast<uint8_t>(preset), color.b, color.g, color.r};
}

const char* preset_name(StatusLightsPreset preset) {
    const auto index = static_cast<size_t>(preset);
    return index < 4 ? kPresetNames[index] : "?";
}

// Matches exactly, so case and surrounding spaces make the text unknown.
std::optional<StatusLightsPreset> parse_preset(std::string_view text) {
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

// ---- Command-line session messages ------------------------------------------------

std::optional<std::vector<uint8_t>> encode_cli_message(CliMessageType type, std::string_view data) {
    // The 6-bit length field holds at most 63; e.g. Data with 5 bytes gives status 2<<6|5 = 0x85,
    // and Disconnect without data gives 0x40.
    if(data.size() > kCliMaxData || (type != CliMessageType::Data && !data.empty())) return std::nullopt;
    std::vector<uint8_t> payload;
    payload.reserve(1 + data.size());
    payload.push_back(static_cast<uint8_t>(static_cast<uint8_t>(type) << 6 | data.size()));
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

std::vector<std::vector<uint8_t>> encode_cli_keys(std::string_view keys) {
    std::vector<std::vector<uint8_t>> messages;
    for(size_t at = 0; at < keys.size(); at += kCliMaxData) {
        // Chunks of up to 63 bytes, so 130 keystrokes give 63, 63 and 4; the dereference always
        // has a value because each chunk fits and the type is Data.
        messages.push_back(*encode_cli_message(CliMessageType::Data, keys.substr(at, kCliMaxData)));
    }
    return messages;
}

std::optional<CliMessage> decode_cli_message(const uint8_t* payload, size_t size, std::string* error) {
    if(size == 0) {
        fail(error, "empty message");
        return std::nullopt;
    }
    const uint8_t type = payload[0] >> 6;
    const size_t length = payload[0] & 0x3F;
    // Two bits can hold 3, but the enum stops at 2.
    if(type == 3) {
        fail(error, "message type 3");
        return std::nullopt;
    }
    // The length must match exactly, so trailing bytes are an error too: status 0x85 with 4 data
    // bytes is 5 bytes, not 6.
    if(size != 1 + length) {
        fail(error, "message of " + std::to_string(size) + " bytes states " + std::to_string(length) + " data bytes");
        return std::nullopt;
    }
    CliMessage message;
    message.type = static_cast<CliMessageType>(type);
    if(message.type != CliMessageType::Data && length != 0) {
        fail(error, std::string(message.type == CliMessageType::Spawn ? "Spawn" : "Disconnect") + " with data");
        return std::nullopt;
    }
    message.data.assign(reinterpret_cast<const char*>(payload) + 1, length);
    return message;
}

} // namespace orvex_host
