/*
 * Encodes and decodes the command-line channel's messages, and runs a client over them that sends
 * keystrokes and collects the shell's output. Outgoing keystrokes are split into Data messages of
 * at most 63 bytes and sent one after another through the link. Incoming frames reach on_frame on
 * the link thread, which decodes them and counts bad messages and Disconnects. Data goes either to
 * the output callback or into a kept buffer. All counters and the buffer share one mutex, and
 * every change notifies one condition variable, which the wait calls block on.
 */
#include "host_emulator/channels/cli.h"

#include <algorithm>

namespace orvex_host {

namespace {

constexpr uint8_t kCliChannel = static_cast<uint8_t>(Channel::Cli);

// Writes the reason only when the caller gave somewhere to put it; the false lets a caller return
// the result directly.
bool fail(std::string* error, const std::string& reason) {
    if(error != nullptr) *error = reason;
    return false;
}

} // namespace

// ---- Records --------------------------------------------------------------------

std::optional<std::vector<uint8_t>> encode_cli_message(CliMessageType type, std::string_view data) {
    // These are the only failures, so callers that dereference the result unchecked must pass a
    // Spawn or Disconnect without data, or Data of at most 63 bytes.
    if(data.size() > kCliMaxData || (type != CliMessageType::Data && !data.empty())) return std::nullopt;
    std::vector<uint8_t> payload;
    payload.reserve(1 + data.size());
    // Type goes into bits 7..6 and length into bits 5..0: Data (2) with 5 bytes gives 0x80 | 5 =
    // 0x85, and Disconnect with none gives 0x40.
    payload.push_back(static_cast<uint8_t>(static_cast<uint8_t>(type) << 6 | data.size()));
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

std::vector<std::vector<uint8_t>> encode_cli_keys(std::string_view keys) {
    std::vector<std::vector<uint8_t>> messages;
    // substr clips the last piece, so 130 keys give messages of 63, 63 and 4 bytes, and no keys
    // give no messages; each piece fits, so the dereference holds.
    for(size_t at = 0; at < keys.size(); at += kCliMaxData) {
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
    // Two bits leave 3 as the only value beyond the known types, and it is refused before the
    // cast.
    if(type == 3) {
        fail(error, "message type 3");
        return std::nullopt;
    }
    // The stated length must match exactly: a lone byte 0x85 states 5 data bytes and is refused.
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

// ---- Client ---------------------------------------------------------------------

CliClient::CliClient(Link& link, OutputCallback on_output, EndCallback on_end)
    : link_(link), on_output_(std::move(on_output)), on_end_(std::move(on_end)) {
    link_.set_channel_handler(kCliChannel, [this](const Frame& frame) { on_frame(frame); });
}

CliClient::~CliClient() {
    link_.set_channel_handler(kCliChannel, {});
}

void CliClient::on_frame(const Frame& frame) {
    std::optional<CliMessage> message = decode_cli_message(frame.payload.data(), frame.payload.size());
    // Dropped and counted; waiters are still woken so that they re-check.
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
        // The callback runs after the lock is released, so it may call the client's getters
        // without blocking on mutex_.
        if(on_end_) on_end_();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Even an empty Data message updates last_output_, and so does output taken by a callback,
        // so wait_quiet measures quiet from any Data message.
        largest_data_ = std::max(largest_data_, message->data.size());
        output_total_ += message->data.size();
        last_output_ = Clock::now();
        // The buffer grows only without a callback, so with one, output() stays empty and wait_for
        // only times out.
        if(!on_output_) output_ += message->data;
        changed_.notify_all();
    }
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
    // A mark past the end gives an empty string instead of letting substr throw.
    return mark < output_.size() ? output_.substr(mark) : std::string();
}

std::optional<size_t> CliClient::wait_for(const std::string& text, size_t mark, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t found = std::string::npos;
    // The predicate searches again from `mark` on each wake-up. The result is the end of the
    // match: "$ " found at 10 returns 12, ready to serve as the next mark.
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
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
        // last_output_ starts at construction, so with no output at all, quiet arrives quiet_ms
        // after the client was made. Each wake-up recomputes quiet_at, because new output may have
        // moved it.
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
    // `seen` is meant to be an ends() value taken beforehand; the call is true once a later
    // Disconnect has been counted, and false on time-out.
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
