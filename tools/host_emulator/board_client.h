// A client of the virtual board's control socket (board.sock): request lines
// answered "ok ..." or "err ...", and event lines "evt TICK TEXT" sent to
// every client (see docs/board-protocol.md).
//
// Threads: a reader thread of its own receives lines. request() may be called
// from any thread except that reader (listeners run on it); concurrent
// requests are sent one after the other and each gets its own answer.
#ifndef ORVEX_HOST_BOARD_CLIENT_H
#define ORVEX_HOST_BOARD_CLIENT_H

#include "host_emulator/unix_socket.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace orvex_host {

struct BoardEvent {
    uint32_t tick = 0;          // the device's tick at the change
    std::string text;           // after "evt TICK ": "sync low", "led 1 1 0", ...
    Clock::time_point received; // when this client read it
};

// "evt 1234 sync low" -> {1234, "sync low"}; nothing for other lines.
std::optional<BoardEvent> parse_board_event(const std::string& line);

class BoardClient {
public:
    // Runs on the reader thread for every event, in order; must not block
    // for long and must not call request().
    using Listener = std::function<void(const BoardEvent&)>;
    // Runs on the reader thread once, when the device closes the connection.
    using ClosedListener = std::function<void()>;

    static constexpr int kDefaultTimeoutMs = 10000;
    static constexpr size_t kKeptEvents = 4096;

    // Connects to `socket_path`, retrying while it is missing or refuses
    // (the device starting or resetting) for `timeout_ms`. Nothing, with the
    // reason in `error`, when it cannot connect.
    static std::unique_ptr<BoardClient> connect(const std::string& socket_path, int timeout_ms, std::string* error,
                                                Listener listener = {}, ClosedListener closed_listener = {});
    ~BoardClient();
    BoardClient(const BoardClient&) = delete;
    BoardClient& operator=(const BoardClient&) = delete;

    // Sends one request and returns its answer line ("ok ...", "err ...").
    // Nothing on time-out or when the connection is closed (`error` says
    // which). An answer that arrives after its request gave up is discarded.
    std::optional<std::string> request(const std::string& line, int timeout_ms = kDefaultTimeoutMs,
                                       std::string* error = nullptr);

    // The next kept event whose text starts with `prefix`; kept events before
    // it are consumed. Nothing on time-out. The client keeps the last 4096
    // events for this.
    std::optional<BoardEvent> wait_event(const std::string& prefix, int timeout_ms);
    void clear_events();

    bool closed() const;
    // True once the device closed the connection (within the time-out).
    bool wait_closed(int timeout_ms);

private:
    BoardClient(int fd, Listener listener, ClosedListener closed_listener);
    void reader();
    void handle_line(const std::string& line);

    const int fd_;
    const Listener listener_;
    const ClosedListener closed_listener_;
    std::thread reader_;

    std::mutex write_mutex_; // one request line at a time, numbered in sending order
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    uint64_t requests_sent_ = 0;
    uint64_t answers_received_ = 0;
    std::map<uint64_t, std::string> answers_; // by request number
    std::set<uint64_t> abandoned_;            // requests that gave up waiting
    std::deque<BoardEvent> events_;
};

} // namespace orvex_host

#endif
