// Host-socket helpers shared by the board and the stand-ins' board parts:
// Unix stream sockets in the simulation folder, non-blocking descriptors,
// threads that never take SIGPIPE, and writes that survive a reader that
// went away. Host code; every function may be called from any host thread
// (never from firmware context). Context: any host thread. Locks: none.
#ifndef SIM_BOARD_HOST_SOCKET_H
#define SIM_BOARD_HOST_SOCKET_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sim_board {

// Sets O_NONBLOCK on `fd`.
void set_nonblocking(int fd);

// Starts a detached host thread with every signal blocked except the fatal
// ones, so that a write to a closed socket or pipe can never deliver SIGPIPE
// to it.
void start_thread(std::function<void()> function);

// Writes to a descriptor that may be a pipe or terminal from a thread the
// board does not own: SIGPIPE is blocked for the write and a SIGPIPE it
// raised is taken back, so a closed reader never stops the device. Waits at
// most `timeout_ms` for room; returns false when the output is gone or full.
bool write_without_sigpipe(int fd, const uint8_t* data, size_t size, int timeout_ms);

// Writes every byte to a blocking descriptor (a file); gives up on an error.
void write_all(int fd, const uint8_t* data, size_t size);

// True when a device is still running with the socket at `path`.
bool socket_in_use(const std::string& path);

// A listening, non-blocking Unix stream socket at `path`, replacing a stale
// socket file; -1 with `error` set when it cannot be created.
int listen_at(const std::string& path, std::string* error);

// True when the peer at `fd` has hung up (closed, or shut down its sending
// side) or failed; its unread bytes may still be waiting.
bool hung_up(int fd);

} // namespace sim_board

#endif
