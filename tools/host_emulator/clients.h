// The host's clients of device services, over a Link:
// - InputClient takes channel 0 and decodes the input events.
// - StatusLightsClient sends status-light commands on channel 3.
// - CliClient takes channel 4: the command-line session.
//
// Threads: the clients' callbacks run on the link thread; everything else may
// be called from any thread but not from link callbacks.
#ifndef ORVEX_HOST_CLIENTS_H
#define ORVEX_HOST_CLIENTS_H

#include "link.h"
#include "records.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_host {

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

class StatusLightsClient {
public:
    explicit StatusLightsClient(Link& link) : link_(link) {}

    // Sends one command; the colour is ignored by the device for off and rainbow.
    bool set(StatusLightsPreset preset, Color color = {}, int timeout_ms = Link::kDefaultTimeoutMs,
             std::string* error = nullptr);

private:
    Link& link_;
};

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
