/*
 * Talks a line protocol over a Unix socket, where one reader thread splits incoming bytes into
 * lines. Lines starting "evt TICK" become events: they go to an optional listener and into a
 * bounded queue that `wait_event` consumes. Every other line answers the oldest request still
 * without an answer. Requests are numbered in the order they are written, and the n-th non-event
 * line is stored as the answer to request n. A request that gives up is remembered as abandoned,
 * so its late answer is dropped rather than handed to a later request. One mutex and condition
 * variable guard all shared state; the reader marks `closed_` at end of file, which wakes every
 * waiter.
 */
#include "host_emulator/board_client.h"

#include <cerrno>
#include <cstdlib>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex_host {

std::optional<BoardEvent> parse_board_event(const std::string& line) {
    if(line.compare(0, 4, "evt ") != 0) return std::nullopt;
    // The tick runs to the next space or to the end: "evt 77" gives tick 77 with empty text, "evt
    // 7 led 1" gives 7 and "led 1".
    const size_t tick_end = line.find(' ', 4);
    const std::string tick_text = line.substr(4, tick_end == std::string::npos ? std::string::npos : tick_end - 4);
    if(tick_text.empty()) return std::nullopt;
    char* end = nullptr;
    // Reset first, so an ERANGE from strtoul is not confused with an earlier error.
    errno = 0;
    const unsigned long tick = std::strtoul(tick_text.c_str(), &end, 10);
    // Refuses trailing junk ("12x") and ticks above 32 bits, such as 4294967296.
    if(errno != 0 || *end != '\0' || tick > 0xFFFFFFFFul) return std::nullopt;
    BoardEvent event;
    event.tick = static_cast<uint32_t>(tick);
    event.text = tick_end == std::string::npos ? "" : line.substr(tick_end + 1);
    event.received = Clock::now();
    return event;
}

std::unique_ptr<BoardClient> BoardClient::connect(const std::string& socket_path, int timeout_ms, std::string* error,
                                                  Listener listener, ClosedListener closed_listener) {
    const int fd = connect_unix(socket_path, timeout_ms, error);
    if(fd < 0) return nullptr;
    return std::unique_ptr<BoardClient>(new BoardClient(fd, std::move(listener), std::move(closed_listener)));
}

BoardClient::BoardClient(int fd, Listener listener, ClosedListener closed_listener)
    : fd_(fd), listener_(std::move(listener)), closed_listener_(std::move(closed_listener)) {
    // Started last, once every member the reader uses is set.
    reader_ = std::thread([this] { reader(); });
}

BoardClient::~BoardClient() {
    // Wakes the reader's blocked recv with end of file. The join comes before close, so the reader
    // never uses a closed descriptor.
    shutdown(fd_, SHUT_RDWR); // the reader sees end-of-file
    reader_.join();
    close(fd_);
}

void BoardClient::reader() {
    std::string buffer;
    char chunk[4096];
    for(;;) {
        const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t start = 0;
        // Handles each whole line and keeps the unfinished tail: "ok a\nok" handles "ok a" and
        // keeps "ok" until its newline arrives. CR before LF is dropped and blank lines are
        // ignored.
        for(size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
            std::string line = buffer.substr(start, end - start);
            if(!line.empty() && line.back() == '\r') line.pop_back();
            start = end + 1;
            if(!line.empty()) handle_line(line);
        }
        buffer.erase(0, start);
    }
    {
        // Closing under the lock and notifying wakes `request`, `wait_event` and `wait_closed` so
        // they can see the closed state.
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // Runs after the lock is released, so the closed listener may call `closed()` without
    // deadlocking.
    if(closed_listener_) closed_listener_();
}

void BoardClient::handle_line(const std::string& line) {
    if(std::optional<BoardEvent> event = parse_board_event(line)) {
        // Called outside `mutex_`, so a slow listener delays only the reader, not threads waiting
        // for answers.
        if(listener_) listener_(*event);
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(*event));
        // At most `kKeptEvents` are kept; the oldest unconsumed event is dropped first.
        if(events_.size() > kKeptEvents) events_.pop_front();
        changed_.notify_all();
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t number = answers_received_++;
    // An answer for an abandoned request is erased from the set and discarded; any other answer
    // waits in `answers_` under its number.
    if(abandoned_.erase(number) == 0) answers_[number] = line;
    changed_.notify_all();
}

std::optional<std::string> BoardClient::request(const std::string& line, int timeout_ms, std::string* error) {
    const Clock::time_point deadline = deadline_in(timeout_ms);
    uint64_t number;
    {
        // Held across numbering and writing, so request numbers follow the order the lines reach
        // the socket, which is the order answers are matched in.
        std::lock_guard<std::mutex> write_lock(write_mutex_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if(closed_) {
                if(error != nullptr) *error = "the board connection is closed";
                return std::nullopt;
            }
            number = requests_sent_++;
        }
        const std::string text = line + "\n";
        std::string write_error;
        if(write_all(fd_, reinterpret_cast<const uint8_t*>(text.data()), text.size(), deadline, &write_error) !=
           text.size()) {
            // The line may be cut: the board drops it with the connection or
            // answers it; either way this request no longer waits.
            std::lock_guard<std::mutex> lock(mutex_);
            // If the answer already arrived, it is only erased; otherwise the number is marked
            // abandoned so the later answer is dropped.
            if(answers_received_ <= number) abandoned_.insert(number);
            answers_.erase(number);
            if(error != nullptr) *error = "board.sock: " + write_error;
            return std::nullopt;
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Ends with the answer, at close, or at the deadline; an answer that arrived before the
    // deadline is still taken below.
    changed_.wait_until(lock, deadline, [&] { return answers_.count(number) != 0 || closed_; });
    auto found = answers_.find(number);
    if(found != answers_.end()) {
        std::string answer = std::move(found->second);
        answers_.erase(found);
        return answer;
    }
    if(answers_received_ <= number) abandoned_.insert(number);
    if(error != nullptr) {
        *error = closed_ ? "the board closed the connection (device reset or gone)"
                         : "no answer from the board to '" + line + "' (time-out)";
    }
    return std::nullopt;
}

std::optional<BoardEvent> BoardClient::wait_event(const std::string& prefix, int timeout_ms) {
    const Clock::time_point deadline = deadline_in(timeout_ms);
    std::unique_lock<std::mutex> lock(mutex_);
    for(;;) {
        // Events that do not start with `prefix` are consumed and lost. An empty prefix matches
        // the first kept event.
        while(!events_.empty()) {
            BoardEvent event = std::move(events_.front());
            events_.pop_front();
            if(event.text.compare(0, prefix.size(), prefix) == 0) return event;
        }
        if(closed_) return std::nullopt;
        // A timeout only ends the wait when nothing new arrived, so an event that came in at the
        // deadline is still examined.
        if(changed_.wait_until(lock, deadline) == std::cv_status::timeout && events_.empty()) return std::nullopt;
    }
}

void BoardClient::clear_events() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

bool BoardClient::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

bool BoardClient::wait_closed(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return closed_; });
}

} // namespace orvex_host
