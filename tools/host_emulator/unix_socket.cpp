/*
 * Unix-socket helpers for the link: deadlines are kept as clock points and turned into millisecond
 * time-outs for poll, a connect retries while the listener is missing or busy, a send loop waits
 * for room up to a deadline, and a query reports bytes still queued. Failures come back as a text
 * reason through an optional string pointer, together with -1 or a short byte count.
 */
#include "host_emulator/unix_socket.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvex_host {

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline already past gives 0, never a negative value, which poll would treat as waiting
    // for ever.
    if(left <= 0) return 0;
    // duration_cast truncates, so 1.5 ms left gives 1, and anything above INT_MAX is capped.
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

Clock::time_point deadline_in(int timeout_ms) {
    // A negative time-out counts as zero, giving a deadline of now.
    return Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
}

int connect_unix(const std::string& path, int timeout_ms, std::string* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL, so it can be at most one byte shorter than
    // sun_path.
    if(path.size() >= sizeof(address.sun_path)) {
        if(error != nullptr) {
            *error = "socket path too long (at most " + std::to_string(sizeof(address.sun_path) - 1) +
                     " bytes): " + path;
        }
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const Clock::time_point deadline = deadline_in(timeout_ms);
    for(;;) {
        // A fresh socket is made for every attempt, and the failed one is closed.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if(fd < 0) {
            if(error != nullptr) *error = std::string("socket: ") + std::strerror(errno);
            return -1;
        }
        if(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return fd;
        const int reason = errno;
        close(fd);
        // ENOENT (no socket file yet), ECONNREFUSED, EAGAIN and EINTR are retried every 20 ms. The
        // deadline is checked after an attempt, so a time-out of 0 still tries once.
        const bool worth_retrying = reason == ENOENT || reason == ECONNREFUSED || reason == EAGAIN || reason == EINTR;
        if(!worth_retrying || Clock::now() >= deadline) {
            if(error != nullptr) *error = "cannot connect to " + path + ": " + std::strerror(reason);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

size_t write_all(int fd, const uint8_t* data, size_t size, Clock::time_point deadline, std::string* error) {
    size_t written = 0;
    while(written < size) {
        // MSG_DONTWAIT keeps each send from blocking, so waiting happens only in the poll bounded
        // by the deadline. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
        const ssize_t n = send(fd, data + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if(n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if(n < 0 && errno == EINTR) continue;
        if(n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if(error != nullptr) *error = std::string("the device closed the connection (") + std::strerror(errno) + ")";
            // The caller gets the bytes already sent together with the reason, so a short count
            // marks the failure.
            return written;
        }
        pollfd p{fd, POLLOUT, 0};
        // With no time left, poll returns at once, so a past deadline ends in a time-out unless
        // room is already there.
        const int ready = poll(&p, 1, remaining_ms(deadline));
        if(ready < 0 && errno == EINTR) continue;
        if(ready == 0) {
            if(error != nullptr) *error = "the device is not taking bytes (time-out)";
            return written;
        }
        if(ready < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            if(error != nullptr) *error = "the device closed the connection";
            return written;
        }
    }
    return written;
}

size_t unread_by_peer(int fd) {
    int pending = 0;
    // SIOCOUTQ reports the bytes still in this socket's send queue; a failed query reads as 0.
    if(ioctl(fd, SIOCOUTQ, &pending) != 0 || pending < 0) return 0;
    return static_cast<size_t>(pending);
}

} // namespace orvex_host
