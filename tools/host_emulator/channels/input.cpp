/*
 * Encodes and decodes the four-byte input records of channel 0, names their values for display,
 * and feeds decoded events to InputClient. The client installs on_frame as the link's channel
 * handler. Each frame is decoded, then passed to the event callback or queued under mutex_ for
 * next(). Frames that do not decode are counted and reported to the error callback. The queue and
 * the count are shared between the link thread and callers of next() and bad_records(), so both
 * are guarded by mutex_.
 */
#include "host_emulator/channels/input.h"

namespace orvex_host {

namespace {

constexpr uint8_t kInputChannel = static_cast<uint8_t>(Channel::Input);
// Indexed by enum value, so each order must follow InputButton and InputSwitchPosition;
// button_name and switch_name bound the index by these lengths (3 and 5).
constexpr const char* kButtonNames[] = {"ok", "back", "start"};
constexpr const char* kSwitchNames[] = {"busy", "status", "off", "apps", "settings"};

// Always returns false; the decoder ignores that and relies only on `error` being filled when one
// was given.
bool fail(std::string* error, const std::string& reason) {
    if(error != nullptr) *error = reason;
    return false;
}

} // namespace

// ---- Records --------------------------------------------------------------------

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

// Compares only the fields that belong to the device, so two switch events at Apps are equal
// whatever their button or delta fields hold.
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
    return false;
}

std::optional<InputEvent> decode_input_event(const uint8_t* data, size_t size, std::string* error) {
    if(size != kInputEventSize) {
        fail(error, "input event of " + std::to_string(size) + " bytes (expected 4)");
        return std::nullopt;
    }
    // Byte 1 is never read, and byte 3 only for buttons and the encoder, so nothing in those bytes
    // can reject a record.
    switch(data[0]) {
    case static_cast<uint8_t>(InputDevice::Button):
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
        // Little-endian 16-bit, reinterpreted as signed: bytes 0xFE, 0xFF give 0xFFFE, which is
        // -2.
        return InputEvent::encoder_event(static_cast<int16_t>(static_cast<uint16_t>(data[2] | (data[3] << 8))));
    default:
        fail(error, "input event for unknown device " + std::to_string(data[0]));
        return std::nullopt;
    }
}

std::array<uint8_t, kInputEventSize> encode_input_event(const InputEvent& event) {
    // Zero-initialised, so byte 1 and the unused byte 3 of a switch record stay 0.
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
        // Low byte first, the reverse of the decoder: -2 becomes 0xFFFE, so record[2] is 0xFE and
        // record[3] is 0xFF.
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
        // Zero and positive deltas get an explicit plus (0 gives "encoder +0"); negatives already
        // carry the minus from to_string.
        return std::string("encoder ") + (event.encoder_delta >= 0 ? "+" : "") + std::to_string(event.encoder_delta);
    }
    return "?";
}

// ---- Client ---------------------------------------------------------------------

InputClient::InputClient(Link& link, EventCallback on_event, ErrorCallback on_error)
    : link_(link), on_event_(std::move(on_event)), on_error_(std::move(on_error)) {
    // The handler captures this, which is why the destructor clears the channel's handler.
    link_.set_channel_handler(kInputChannel, [this](const Frame& frame) { on_frame(frame); });
}

InputClient::~InputClient() {
    link_.set_channel_handler(kInputChannel, {});
}

void InputClient::on_frame(const Frame& frame) {
    std::string reason;
    std::optional<InputEvent> event = decode_input_event(frame.payload.data(), frame.payload.size(), &reason);
    // The count is taken under the lock, but on_error_ runs after the lock is released, so the
    // callback never holds mutex_.
    if(!event) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bad_records_++;
        }
        if(on_error_) on_error_(reason, frame);
        return;
    }
    // With an event callback, events go only there and the queue stays empty, so next() can only
    // wait out its timeout.
    if(on_event_) {
        on_event_(*event);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(*event);
    changed_.notify_all();
}

std::optional<InputEvent> InputClient::next(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits at most timeout_ms; if the queue is still empty when the wait ends, the result is
    // empty.
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !events_.empty(); });
    if(events_.empty()) return std::nullopt;
    InputEvent event = events_.front();
    events_.pop_front();
    return event;
}

uint64_t InputClient::bad_records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bad_records_;
}

} // namespace orvex_host
