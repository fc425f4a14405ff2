/*
 * Low-level helpers for the board's Unix-domain sockets and threads. listen_at deletes any file at
 * the path and binds a nonblocking, close-on-exec listener there, while socket_in_use connects to
 * a path to learn whether some process still listens on it, so a folder already in use can be
 * refused before listening. start_thread launches detached threads with most signals blocked, and
 * write_without_sigpipe sends with a per-chunk poll timeout while keeping SIGPIPE from reaching
 * the process. write_all writes without a timeout, and hung_up checks at once whether the peer has
 * closed.
 */
#include "board/host_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim_board {

namespace {

// The length check requires path.size() below sizeof(sun_path), so the memcpy of size() + 1 bytes
// keeps the terminating NUL inside the array; the address is zeroed first.
bool unix_address(const std::string& path, sockaddr_un* address, std::string* error) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if(path.size() >= sizeof(address->sun_path)) {
        *error = "socket path too long (at most " + std::to_string(sizeof(address->sun_path) - 1) +
                 " bytes): " + path;
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if(flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A new thread inherits the mask in effect when it is created, so it starts with every signal
// blocked except the five fault and abort signals. The caller's own mask is restored right after
// the thread is created.
void start_thread(std::function<void()> function) {
    sigset_t all, old;
    sigfillset(&all);
    sigdelset(&all, SIGSEGV);
    sigdelset(&all, SIGBUS);
    sigdelset(&all, SIGFPE);
    sigdelset(&all, SIGILL);
    sigdelset(&all, SIGABRT);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::thread(std::move(function)).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// SIGPIPE is blocked during the writes, so a closed peer yields an error instead of the signal's
// default action. The result is false when poll times out or fails, or when it reports an error or
// hang-up.
bool write_without_sigpipe(int fd, const uint8_t* data, size_t size, int timeout_ms) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    bool ok = true;
    while(size > 0) {
        pollfd p{fd, POLLOUT, 0};
        int ready = poll(&p, 1, timeout_ms);
        // An interrupted poll is retried with the full timeout again.
        if(ready < 0 && errno == EINTR) continue;
        if(ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            ok = false;
            break;
        }
        // A pipe with POLLOUT takes PIPE_BUF bytes without blocking.
        ssize_t n = write(fd, data, std::min<size_t>(size, PIPE_BUF));
        if(n < 0) {
            // EAGAIN falls back to the next poll, which waits until the descriptor is writable.
            if(errno == EINTR || errno == EAGAIN) continue;
            ok = false;
            break;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    timespec zero{0, 0};
    // A SIGPIPE raised while blocked stays pending on this thread; consuming it here with a zero
    // wait keeps it from being delivered once the old mask is back.
    while(sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

// Blocks until every byte is written; any error other than EINTR ends it silently, with no result.
void write_all(int fd, const uint8_t* data, size_t size) {
    while(size > 0) {
        ssize_t n = write(fd, data, size);
        if(n < 0) {
            if(errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

bool socket_in_use(const std::string& path) {
    sockaddr_un address;
    std::string ignored;
    if(!unix_address(path, &address, &ignored)) return false;
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(probe < 0) return false;
    // A connect that succeeds means a process is listening; a leftover file with no listener
    // refuses the connection and counts as free.
    bool live = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(probe);
    return live;
}

int listen_at(const std::string& path, std::string* error) {
    sockaddr_un address;
    if(!unix_address(path, &address, error)) return -1;
    // Without this, a leftover file at the path makes bind fail.
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
       listen(fd, 16) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        if(fd >= 0) close(fd);
        return -1;
    }
    // An accept with no client waiting then returns at once instead of blocking.
    set_nonblocking(fd);
    return fd;
}

bool hung_up(int fd) {
    // The timeout of 0 only samples the current state; POLLRDHUP reports that the peer has shut
    // down its writing side.
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace sim_board
