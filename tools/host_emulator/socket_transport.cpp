/*
 * Connects the host to a simulator directory through two Unix sockets: board.sock through a
 * BoardClient for requests and events, and intercom.sock as a raw byte stream. connect opens
 * board.sock first, then intercom.sock, retrying while another host still holds the intercom, and
 * publishes both only when both succeed. Reads poll the intercom together with an eventfd that
 * wake() signals, writes are serialised by write_mutex_, and interrupt() shuts the socket down so
 * a blocked writer returns. A generation counter keeps a board client from an earlier connection
 * from reporting the device gone.
 */
#include "host_emulator/socket_transport.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex_host {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr int kBoardRequestMs = 2000;
// How long a fresh intercom connection is watched for the device closing it at once.
constexpr int kAnotherHostCheckMs = 250; // the device may take a while to refuse
constexpr int kAnotherHostRetryIntervalMs = 100;

} // namespace

SocketTransport::SocketTransport(std::string sim_dir) : sim_dir_(std::move(sim_dir)) {
    // A failure is only recorded here; ok() reports it, since a constructor cannot return an
    // error.
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if(wake_fd_ < 0) wake_errno_ = errno;
}

SocketTransport::~SocketTransport() {
    // Done before closing the wake descriptor, so nothing is left connected to a closed eventfd.
    disconnect();
    if(wake_fd_ >= 0) close(wake_fd_);
}

bool SocketTransport::ok(std::string* error) const {
    if(wake_fd_ >= 0) return true;
    if(error != nullptr) *error = std::string("eventfd: ") + std::strerror(wake_errno_);
    return false;
}

std::string SocketTransport::where() const {
    return sim_dir_;
}

std::string SocketTransport::byte_channel() const {
    return "intercom.sock";
}

bool SocketTransport::connect(const LinkTransportListener& listener, int timeout_ms, int another_host_retry_ms,
                              std::string* error) {
    const Clock::time_point deadline = deadline_in(timeout_ms);
    // Stored only after both sockets connect; the on_gone callback compares against it, so a board
    // client from a superseded connection stays silent.
    const uint64_t generation = generation_.load() + 1;
    auto board = BoardClient::connect(
        sim_dir_ + "/board.sock", timeout_ms, error,
        [listener](const BoardEvent& event) {
            // "sync low" goes to its own callback as well as to the general event callback.
            if(event.text == "sync low" && listener.on_sync_low) listener.on_sync_low();
            if(listener.on_board_event) listener.on_board_event(event);
        },
        [this, listener, generation] {
            if(generation_.load() == generation && listener.on_gone) {
                listener.on_gone("the device closed board.sock (reset or exit)");
            }
        });
    if(!board) return false;
    const std::string intercom_path = sim_dir_ + "/intercom.sock";
    // The device takes one intercom peer at a time and closes a second
    // connection at once. A host that has only just let go may still hold
    // the place for a moment: try again for a while.
    const Clock::time_point retry_until = deadline_in(another_host_retry_ms);
    int fd = -1;
    for(;;) {
        // Each attempt gets only what is left of the overall deadline; a failed connection ends
        // connect at once, with the reason in `error`.
        fd = connect_unix(intercom_path, remaining_ms(deadline), error);
        if(fd < 0) return false;
        pollfd p{fd, POLLIN, 0};
        uint8_t byte;
        // Refused means readable within 250 ms and a zero-length peek, which is an orderly close;
        // silence or real data counts as accepted, and MSG_PEEK leaves any byte for read().
        const bool refused =
            poll(&p, 1, kAnotherHostCheckMs) > 0 && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
        if(!refused) break;
        close(fd);
        // The retry window is separate from the connect deadline: it bounds only how long a
        // refusing device is retried.
        if(Clock::now() >= retry_until) {
            if(error != nullptr) {
                *error = "another host is attached to " + intercom_path +
                         " (the device takes one at a time; still refused after " +
                         std::to_string(another_host_retry_ms) + " ms)";
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kAnotherHostRetryIntervalMs));
    }
    // Set before the client is published, so its gone callback reports from the moment it is
    // visible.
    generation_.store(generation);
    {
        std::lock_guard<std::mutex> lock(board_mutex_);
        board_ = std::move(board);
    }
    {
        std::lock_guard<std::mutex> writer(write_mutex_);
        intercom_fd_ = fd;
    }
    return true;
}

void SocketTransport::disconnect() {
    // Runs before taking write_mutex_: a writer blocked in write_all holds that lock, and only the
    // shutdown makes it return.
    interrupt();
    {
        std::lock_guard<std::mutex> writer(write_mutex_);
        if(intercom_fd_ >= 0) close(intercom_fd_);
        intercom_fd_ = -1;
    }
    std::shared_ptr<BoardClient> old;
    {
        std::lock_guard<std::mutex> lock(board_mutex_);
        old = std::move(board_);
    }
    // The old client is released after board_mutex_ is dropped, so its destruction runs without
    // the lock held.
    old.reset();
}

void SocketTransport::interrupt() {
    const int fd = intercom_fd_.load();
    // shutdown, not close: the descriptor stays valid for a thread inside write() until disconnect
    // closes it under write_mutex_.
    if(fd >= 0) shutdown(fd, SHUT_RDWR); // a writer blocked on the device returns
}

size_t SocketTransport::write(const uint8_t* data, size_t size, Clock::time_point deadline, std::string* error) {
    std::lock_guard<std::mutex> writer(write_mutex_);
    if(intercom_fd_ < 0) {
        if(error != nullptr) *error = "not connected to intercom.sock";
        return 0;
    }
    return write_all(intercom_fd_, data, size, deadline, error);
}

size_t SocketTransport::unread_by_device() {
    // Reads the atomic without a lock and gives 0 when not connected.
    const int fd = intercom_fd_.load();
    return fd < 0 ? 0 : unread_by_peer(fd);
}

size_t SocketTransport::read(std::vector<uint8_t>& into, int timeout_ms, bool* eof) {
    // The eventfd lets wake() end this poll early from another thread.
    pollfd fds[2] = {{intercom_fd_.load(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = poll(fds, 2, timeout_ms);
    if(ready <= 0) return 0;
    if(fds[1].revents != 0) {
        uint64_t count;
        // Draining the counter keeps the next poll from returning at once for the same wake.
        ssize_t ignored = ::read(wake_fd_, &count, sizeof(count));
        (void)ignored;
    }
    if(fds[0].revents == 0) return 0;
    const size_t old_size = into.size();
    // Appends to what `into` already holds: grows by 64 KiB, then trims to the bytes received.
    into.resize(old_size + kReadChunk);
    const ssize_t n = recv(fds[0].fd, into.data() + old_size, kReadChunk, MSG_DONTWAIT);
    if(n > 0) {
        into.resize(old_size + static_cast<size_t>(n));
        return static_cast<size_t>(n);
    }
    into.resize(old_size);
    // Zero bytes means the device closed the socket; a would-block or interrupted receive is not
    // the end of the stream.
    if(n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) *eof = true;
    return 0;
}

void SocketTransport::wake() {
    const uint64_t one = 1;
    if(wake_fd_ >= 0) {
        ssize_t ignored = ::write(wake_fd_, &one, sizeof(one));
        (void)ignored;
    }
}

bool SocketTransport::pulse_sync_line(std::string* why) {
    std::shared_ptr<BoardClient> client = board();
    if(!client) {
        *why = "not connected to board.sock";
        return false;
    }
    std::string error;
    // Both requests share `error`, so a failure of the release can replace the pull's.
    const std::optional<std::string> pulled = client->request("sync pull", kBoardRequestMs, &error);
    // Released in every case: a line left low would hide the device's pulses.
    const std::optional<std::string> released = client->request("sync release", kBoardRequestMs, &error);
    // The reply is taken as accepted when it starts with "ok".
    if(!pulled || !released || pulled->compare(0, 2, "ok") != 0 || released->compare(0, 2, "ok") != 0) {
        *why = "the board did not take the sync pull: " +
               (error.empty() ? (pulled ? *pulled : std::string("?")) : error);
        return false;
    }
    return true;
}

void SocketTransport::release_left_pull(const std::function<void(const std::string&)>& notice) {
    std::shared_ptr<BoardClient> client = board();
    if(!client) return;
    std::string ignored;
    // Asks for the board's state and releases the line only when it reports a pull still in place.
    if(std::optional<std::string> board_state = client->request("state", kBoardRequestMs, &ignored)) {
        if(board_state->find(" pull=yes") != std::string::npos) {
            client->request("sync release", kBoardRequestMs, &ignored);
            notice("released the sync line that an earlier host had left pulled");
        }
    }
}

std::shared_ptr<BoardClient> SocketTransport::board() const {
    std::lock_guard<std::mutex> lock(board_mutex_);
    // Returns a copy of the pointer, so a caller keeps the client alive even if disconnect runs
    // meanwhile.
    return board_;
}

} // namespace orvex_host
