/*
 * Bridges a TAP device and a SOCK_SEQPACKET socket with two threads, one copying frames from the
 * TAP to the socket and one copying the socket's packets to the TAP. Both threads share the socket
 * descriptor under `mutex_`. Only the air thread replaces it, closing it when the peer ends and
 * reconnecting to the same path. The TAP thread only sends on whatever descriptor is current and
 * never blocks on it. Traffic and drops go into atomic counters that `stats()` copies out. The
 * destructor raises `stopping_`, wakes both threads, joins them and only then closes the
 * descriptors.
 */
#include "air_tap/air_bridge.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvex_host {

int connect_air(const std::string& path, std::string* error) {
    sockaddr_un address{};
    // `sun_path` must also hold the terminating NUL, so a path exactly as long as the array is
    // refused too.
    if(path.size() >= sizeof(address.sun_path)) {
        if(error != nullptr) *error = "the path " + path + " is too long for a socket";
        return -1;
    }
    address.sun_family = AF_UNIX;
    // Copies the NUL as well; the length check above guarantees it fits.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // SOCK_SEQPACKET keeps packet boundaries, so each send or recv carries exactly one frame.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if(fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if(error != nullptr) *error = "cannot connect to " + path + ": " + std::strerror(errno);
        // A socket that was made but could not connect is closed here, so a failure never leaves a
        // descriptor behind.
        if(fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

AirBridge::AirBridge(std::unique_ptr<TapDevice> tap, std::string air_path, int air_fd, Notice notice)
    : tap_(std::move(tap)), air_path_(std::move(air_path)), notice_(std::move(notice)),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), air_fd_(air_fd) {
    // The descriptor handed in already counts as the first connection; each reconnect adds one.
    connections_ = 1;
    // The threads start in the body, after every member is initialised, because both loops use all
    // of them at once.
    tap_thread_ = std::thread([this] { tap_to_air(); });
    air_thread_ = std::thread([this] { air_to_tap(); });
}

AirBridge::~AirBridge() {
    // Set before the wakes, so each thread sees it as soon as its wait ends.
    stopping_ = true;
    tap_->wake();
    const uint64_t one = 1;
    // The eventfd is never read, so once written it stays readable and ends every later poll on it
    // at once.
    if(write(wake_fd_, &one, sizeof(one)) < 0) {
        // A wake is pending already.
    }
    // Both threads are joined before `air_fd_` is closed, so neither can use a closed descriptor.
    tap_thread_.join();
    air_thread_.join();
    if(air_fd_ >= 0) close(air_fd_);
    close(wake_fd_);
}

int AirBridge::current_air() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return air_fd_;
}

void AirBridge::tap_to_air() {
    std::vector<uint8_t> frame(65536);
    while(!stopping_) {
        // `n == 0` is taken as a 200 ms timeout with no frame, which lets the loop check
        // `stopping_` again.
        const long n = tap_->read_frame(frame.data(), frame.size(), 200);
        if(n < 0) {
            if(notice_) notice_(std::string("the TAP failed: ") + std::strerror(errno));
            return;
        }
        if(n == 0) continue;
        const size_t size = static_cast<size_t>(n);
        // Only Ethernet II sizes without FCS pass: a 42-byte ARP goes on, while a 10-byte or
        // 9000-byte frame is counted in `dropped_size_` and skipped.
        if(size < kAirMinFrame || size > kAirMaxFrame) {
            dropped_size_++;
            continue;
        }
        // Under the lock, so the air thread does not close the descriptor
        // in between; the send never waits.
        std::lock_guard<std::mutex> lock(mutex_);
        // MSG_DONTWAIT turns a full socket into a failed send, counted as a drop. MSG_NOSIGNAL
        // keeps a closed peer from raising SIGPIPE.
        if(air_fd_ < 0 || send(air_fd_, frame.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
            dropped_no_air_++;
            continue;
        }
        to_air_++;
        to_air_bytes_ += size;
    }
}

void AirBridge::air_to_tap() {
    std::vector<uint8_t> frame(kAirMaxFrame + 1);
    bool told_waiting = false;
    while(!stopping_) {
        const int fd = current_air();
        // No air: try to connect. On failure, wait up to 100 ms on the wake eventfd, which paces
        // the retries and lets the destructor end the wait early.
        if(fd < 0) {
            std::string why;
            const int fresh = connect_air(air_path_, &why);
            if(fresh >= 0) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    air_fd_ = fresh;
                }
                connections_++;
                told_waiting = false;
                if(notice_) notice_("connected to " + air_path_);
                continue;
            }
            // `told_waiting` limits this to one notice per outage; a successful connect clears it.
            if(!told_waiting && notice_) notice_("waiting for " + air_path_ + " (" + why + ")");
            told_waiting = true;
            pollfd wake{wake_fd_, POLLIN, 0};
            poll(&wake, 1, 100);
            continue;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        // With no timeout, only data, a hang-up or the destructor's eventfd write ends this wait.
        if(poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if(fds[1].revents != 0) continue; // stopping
        if(fds[0].revents == 0) continue;
        const ssize_t n = recv(fd, frame.data(), frame.size(), MSG_DONTWAIT);
        if(n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // A zero-length read on SOCK_SEQPACKET means the peer closed. The descriptor is closed and
        // cleared under the lock, so the TAP thread never sends on it afterwards, and the next
        // pass reconnects.
        if(n <= 0) {
            // The device reset or went away: connect again.
            {
                std::lock_guard<std::mutex> lock(mutex_);
                close(air_fd_);
                air_fd_ = -1;
            }
            if(notice_) notice_(air_path_ + " closed (the device reset or stopped)");
            continue;
        }
        const size_t size = static_cast<size_t>(n);
        if(!tap_->write_frame(frame.data(), size)) {
            tap_write_failures_++;
            continue;
        }
        from_air_++;
        from_air_bytes_ += size;
    }
}

// Each counter is loaded on its own, so the copy can mix values from slightly different moments.
AirBridgeStats AirBridge::stats() const {
    AirBridgeStats stats;
    stats.to_air = to_air_;
    stats.to_air_bytes = to_air_bytes_;
    stats.from_air = from_air_;
    stats.from_air_bytes = from_air_bytes_;
    stats.dropped_size = dropped_size_;
    stats.dropped_no_air = dropped_no_air_;
    stats.tap_write_failures = tap_write_failures_;
    stats.connections = connections_;
    return stats;
}

std::string describe(const AirBridgeStats& stats) {
    return "to the air " + std::to_string(stats.to_air) + " frames (" + std::to_string(stats.to_air_bytes) +
           " bytes), to the TAP " + std::to_string(stats.from_air) + " frames (" +
           std::to_string(stats.from_air_bytes) + " bytes); dropped: wrong size " +
           std::to_string(stats.dropped_size) + ", no air " + std::to_string(stats.dropped_no_air) +
           ", not taken by the TAP " + std::to_string(stats.tap_write_failures) + "; connections " +
           std::to_string(stats.connections);
}

} // namespace orvex_host
