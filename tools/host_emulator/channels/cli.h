// The command-line channel (4, both ways): the session's messages and the
// client that opens a session, sends keystrokes and takes the shell's output.
//
// Threads: the records' functions are pure (any thread). CliClient's
// callbacks run on the link thread; its other calls may come from any thread
// but not from link callbacks.
#ifndef ORVEX_HOST_CHANNELS_CLI_H
#define ORVEX_HOST_CHANNELS_CLI_H

#include "host_emulator/frame_codec.h"
#include "host_emulator/link.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_host {

// ---- Records --------------------------------------------------------------------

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

// ---- Client ---------------------------------------------------------------------

// The command-line session on channel 4: opens it (Spawn), sends keystrokes
// (Data messages of at most 63 bytes), closes it (Disconnect), and takes the
// shell's output and the device's report that the shell ended on its own.
class CliClient {
public:
    // Output bytes as they come (in order, on the link thread); without it
    // the output is kept for output()/wait_for().
    using OutputCallback = std::function<void(const std::string& bytes)>;
    // The device reported the session's end (its Disconnect), on the link thread.
    using EndCallback = std::function<void()>;

    // Takes channel 4 of `link`.
    explicit CliClient(Link& link, OutputCallback on_output = {}, EndCallback on_end = {});
    ~CliClient(); // gives channel 4 back to the link's queue
    CliClient(const CliClient&) = delete;
    CliClient& operator=(const CliClient&) = delete;

    // Each sends its messages on the terms of Link::send (waiting for the link
    // up to `timeout_ms`); false, with the reason, when one was not sent.
    bool spawn(int timeout_ms = Link::kDefaultTimeoutMs, std::string* error = nullptr);
    bool send_keys(std::string_view keys, int timeout_ms = Link::kDefaultTimeoutMs, std::string* error = nullptr);
    bool disconnect(int timeout_ms = Link::kDefaultTimeoutMs, std::string* error = nullptr);
    // Any payload on channel 4 as it stands (for malformed messages).
    bool send_raw(const std::vector<uint8_t>& payload, int timeout_ms = Link::kDefaultTimeoutMs,
                  std::string* error = nullptr);

    // The output received so far (kept only without an output callback), and
    // its size, which serves as a mark for the calls below.
    std::string output() const;
    size_t output_size() const;
    std::string output_from(size_t mark) const;
    // Waits until the output from `mark` on holds `text`; the mark just after
    // its first occurrence, or nothing on time-out.
    std::optional<size_t> wait_for(const std::string& text, size_t mark, int timeout_ms);
    // Waits until no output has come for `quiet_ms` (at most `timeout_ms`).
    bool wait_quiet(int quiet_ms, int timeout_ms);

    // Disconnect reports from the device so far; waits for more than `seen`.
    uint64_t ends() const;
    bool wait_end(uint64_t seen, int timeout_ms);

    // Messages from the device that broke the rules (and were dropped), and
    // the most data bytes one Data message carried.
    uint64_t bad_messages() const;
    size_t largest_data() const;

private:
    void on_frame(const Frame& frame);
    bool send_payload(const std::vector<uint8_t>& payload, int timeout_ms, std::string* error);

    Link& link_;
    const OutputCallback on_output_;
    const EndCallback on_end_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    size_t output_total_ = 0;
    Clock::time_point last_output_ = Clock::now();
    uint64_t ends_ = 0;
    uint64_t bad_messages_ = 0;
    size_t largest_data_ = 0;
};

} // namespace orvex_host

#endif
