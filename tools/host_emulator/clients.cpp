/*
 * Implements the host's input, status-light and command-line clients over a Link. InputClient and
 * CliClient register an on_frame handler for their channel in the constructor and clear it with an
 * empty handler in the destructor. Frames arrive on the link thread, are decoded, and either go to
 * the user's callback or are stored under mutex_. changed_ is then notified so that next,
 * wait_for, wait_quiet and wait_end wake and re-check. StatusLightsClient only sends, so it
 * registers no handler.
 */
#include "clients.h"

#include <algorithm>

namespace orvex_host {

namespace {
constexpr uint8_t kInputChannel = static_cast<uint8_t>(Channel::Input);
constexpr uint8_t kStatusLightsChannel = static_cast<uint8_t>(Channel::StatusLights);
constexpr uint8_t kCliChannel = static_cast<uint8_t>(Channel::Cli);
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
    // With an event callback the event is handed over and never queued, so next() only returns
    // events when no callback was given.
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
    // The predicate ends the wait as soon as an event is queued; a timeout of 0 just checks the
    // queue once.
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

// Encodes one command and sends it on the terms of Link::send, whose result and error are returned
// unchanged.
bool StatusLightsClient::set(StatusLightsPreset preset, Color color, int timeout_ms, std::string* error) {
    const auto command = encode_status_lights_command(preset, color);
    return link_.send(kStatusLightsChannel, command.data(), command.size(), timeout_ms, error);
}

// ---- CliClient --------------------------------------------------------------------

CliClient::CliClient(Link& link, OutputCallback on_output, EndCallback on_end)
    : link_(link), on_output_(std::move(on_output)), on_end_(std::move(on_end)) {
    link_.set_channel_handler(kCliChannel, [this](const Frame& frame) { on_frame(frame); });
}

CliClient::~CliClient() {
    link_.set_channel_handler(kCliChannel, {});
}

void CliClient::on_frame(const Frame& frame) {
    std::optional<CliMessage> message = decode_cli_message(frame.payload.data(), frame.payload.size());
    // Undecodable messages and Spawn are both dropped and counted; the notification only makes
    // waiters re-check and find nothing new.
    if(!message || message->type == CliMessageType::Spawn) { // the device never sends Spawn
        std::lock_guard<std::mutex> lock(mutex_);
        bad_messages_++;
        changed_.notify_all();
        return;
    }
    if(message->type == CliMessageType::Disconnect) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ends_++;
            changed_.notify_all();
        }
        if(on_end_) on_end_();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // These are updated for every Data message, even empty ones and even when a callback takes
        // the output, so wait_quiet works in both modes while output_ grows only without a
        // callback.
        largest_data_ = std::max(largest_data_, message->data.size());
        output_total_ += message->data.size();
        last_output_ = Clock::now();
        if(!on_output_) output_ += message->data;
        changed_.notify_all();
    }
    // The callback runs after the lock is released and is skipped for empty data.
    if(on_output_ && !message->data.empty()) on_output_(message->data);
}

bool CliClient::send_payload(const std::vector<uint8_t>& payload, int timeout_ms, std::string* error) {
    return link_.send(kCliChannel, payload.data(), payload.size(), timeout_ms, error);
}

bool CliClient::spawn(int timeout_ms, std::string* error) {
    return send_payload(*encode_cli_message(CliMessageType::Spawn), timeout_ms, error);
}

bool CliClient::disconnect(int timeout_ms, std::string* error) {
    return send_payload(*encode_cli_message(CliMessageType::Disconnect), timeout_ms, error);
}

bool CliClient::send_keys(std::string_view keys, int timeout_ms, std::string* error) {
    // Sending stops at the first failed message, but earlier messages have already gone, so the
    // device may hold only part of the keys.
    for(const std::vector<uint8_t>& message : encode_cli_keys(keys)) {
        if(!send_payload(message, timeout_ms, error)) return false;
    }
    return true;
}

bool CliClient::send_raw(const std::vector<uint8_t>& payload, int timeout_ms, std::string* error) {
    return send_payload(payload, timeout_ms, error);
}

std::string CliClient::output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

size_t CliClient::output_size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_.size();
}

std::string CliClient::output_from(size_t mark) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A mark at or past the end yields an empty string.
    return mark < output_.size() ? output_.substr(mark) : std::string();
}

std::optional<size_t> CliClient::wait_for(const std::string& text, size_t mark, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t found = std::string::npos;
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        // A mark beyond the output keeps the wait going. The result is the index just past the
        // match: with output "ok> ", text "> " and mark 0, the match at 2 returns 4.
        found = mark <= output_.size() ? output_.find(text, mark) : std::string::npos;
        return found != std::string::npos;
    });
    if(found == std::string::npos) return std::nullopt;
    return found + text.size();
}

bool CliClient::wait_quiet(int quiet_ms, int timeout_ms) {
    const Clock::time_point deadline = deadline_in(timeout_ms);
    std::unique_lock<std::mutex> lock(mutex_);
    for(;;) {
        // Recomputed after each wake because on_frame moves last_output_ forward. Before any
        // output it counts from construction. Example: with quiet_ms 500 and the deadline 300 ms
        // after the last output, the loop returns false at the deadline.
        const Clock::time_point quiet_at = last_output_ + std::chrono::milliseconds(quiet_ms);
        const Clock::time_point now = Clock::now();
        if(now >= quiet_at) return true;
        if(now >= deadline) return false;
        changed_.wait_until(lock, std::min(quiet_at, deadline));
    }
}

uint64_t CliClient::ends() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ends_;
}

bool CliClient::wait_end(uint64_t seen, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Pass a count read from ends() before the action, so a Disconnect that arrives before the
    // wait starts is still seen.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return ends_ > seen; });
}

uint64_t CliClient::bad_messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bad_messages_;
}

size_t CliClient::largest_data() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return largest_data_;
}

} // namespace orvex_host
