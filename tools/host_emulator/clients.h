// The host's clients of two device services, over a Link:
// - InputClient takes channel 0 and decodes the input events.
// - StatusLightsClient sends status-light commands on channel 3.
//
// Threads: InputClient's callback runs on the link thread; everything else may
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

} // namespace orvex_host

#endif
