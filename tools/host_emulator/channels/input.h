// The input channel (0, device to host): the input event records and the
// client that takes them.
//
// Threads: the records' functions are pure (any thread). InputClient's
// callbacks run on the link thread; its other calls may come from any thread
// but not from link callbacks.
#ifndef ORVEX_HOST_CHANNELS_INPUT_H
#define ORVEX_HOST_CHANNELS_INPUT_H

#include "host_emulator/frame_codec.h"
#include "host_emulator/link.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace orvex_host {

// ---- Records --------------------------------------------------------------------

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

// ---- Client ---------------------------------------------------------------------

class InputClient {
public:
    // Each decoded event, or the reason a record could not be decoded.
    using EventCallback = std::function<void(const InputEvent& event)>;
    using ErrorCallback = std::function<void(const std::string& reason, const Frame& frame)>;

    // Takes channel 0 of `link`. Without `on_event`, events are kept for next().
    explicit InputClient(Link& link, EventCallback on_event = {}, ErrorCallback on_error = {});
    ~InputClient(); // gives channel 0 back to the link's queue
    InputClient(const InputClient&) = delete;
    InputClient& operator=(const InputClient&) = delete;

    // The oldest kept event (only when constructed without `on_event`).
    std::optional<InputEvent> next(int timeout_ms);
    // Records on channel 0 that were not input events.
    uint64_t bad_records() const;

private:
    void on_frame(const Frame& frame);

    Link& link_;
    const EventCallback on_event_;
    const ErrorCallback on_error_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<InputEvent> events_;
    uint64_t bad_records_ = 0;
};

} // namespace orvex_host

#endif
