#include "clients.h"

namespace orvex_host {

namespace {
constexpr uint8_t kInputChannel = static_cast<uint8_t>(Channel::Input);
constexpr uint8_t kStatusLightsChannel = static_cast<uint8_t>(Channel::StatusLights);
} // namespace

InputClient::InputClient(Link& link, EventCallback on_event, ErrorCallback on_error)
    : link_(link), on_event_(std::move(on_event)), on_error_(std::move(on_error)) {
    link_.set_channel_handler(kInputChannel, [this](const Frame& frame) { on_frame(frame); });
}

InputClient::~InputClient() {
    link_.set_channel_handler(kInputChannel, {});
}

void InputClient::on_frame(const Frame& frame) {
    std::string reason;
    std::optional<InputEvent> event = decode_input_event(frame.payload.data(), frame.payload.size(), &reason);
    if(!event) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bad_records_++;
        }
        if(on_error_) on_error_(reason, frame);
        return;
    }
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

bool StatusLightsClient::set(StatusLightsPreset preset, Color color, int timeout_ms, std::string* error) {
    const auto command = encode_status_lights_command(preset, color);
    return link_.send(kStatusLightsChannel, command.data(), command.size(), timeout_ms, error);
}

} // namespace orvex_host
