// Small helpers over Unix stream sockets for the host tools. Every write uses
// MSG_NOSIGNAL, so a peer that goes away never raises SIGPIPE.
//
// Callable from any thread; a descriptor is used by one writer at a time.
#ifndef ORVEX_HOST_UNIX_SOCKET_H
#define ORVEX_HOST_UNIX_SOCKET_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvex_host {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int remaining_ms(Clock::time_point deadline);
Clock::time_point deadline_in(int timeout_ms);

// Connects to the socket at `path`, retrying every 20 ms while it does not
// exist or refuses connections (a device starting or resetting), until
// `timeout_ms` has passed. The descriptor (close-on-exec, blocking), or -1
// with the reason in `error`.
int connect_unix(const std::string& path, int timeout_ms, std::string* error);

// Writes all `size` bytes, waiting for room until `deadline`. Returns the
// number of bytes written: `size` on success, fewer on time-out or when the
// peer is gone (`error` says which).
size_t write_all(int fd, const uint8_t* data, size_t size, Clock::time_point deadline, std::string* error);

// Bytes written to `fd` that the peer has not read yet (0 if unknown).
size_t unread_by_peer(int fd);

} // namespace orvex_host

#endif
