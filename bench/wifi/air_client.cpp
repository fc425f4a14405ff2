/*
 * Implements AirClient. connect() retries a SOCK_SEQPACKET Unix socket until the deadline. The
 * constructor starts a reader thread that passes each packet to the handler under handler_mutex_.
 * The destructor shuts the socket down so that the reader returns, joins it, and only then closes
 * the descriptor.
 */
#include "air_client.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvex_bench {

std::unique_ptr<AirClient> AirClient::connect(const std::string& path, int timeout_ms, std::string* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below includes the terminating null, so the path must be shorter than sun_path.
    if(path.size() >= sizeof(address.sun_path)) {
        *error = "socket path too long: " + path;
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;) {
        // Each attempt uses a new socket, because a failed one is closed before retrying.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if(fd < 0) {
            *error = std::string("socket: ") + std::strerror(errno);
            return nullptr;
        }
        if(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            return std::unique_ptr<AirClient>(new AirClient(fd));
        }
        // errno is saved before close() can overwrite it, so the error names the connect failure.
        const int failure = errno;
        close(fd);
        if(std::chrono::steady_clock::now() >= deadline) {
            *error = "cannot connect to " + path + ": " + std::strerror(failure);
            return nullptr;
        }
        // Retries every 50 ms, so a 1000 ms timeout allows about 20 attempts.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

AirClient::AirClient(int fd) : fd_(fd) {
    reader_ = std::thread([this] { reader(); });
}

AirClient::~AirClient() {
    // Shutdown wakes the reader's blocked recv with 0. Closing only after the join keeps fd_ valid
    // while the reader still uses it.
    shutdown(fd_, SHUT_RDWR);
    reader_.join();
    close(fd_);
}

void AirClient::set_handler(Handler handler) {
    std::lock_guard<std::mutex> lock(handler_mutex_);
    // Taking the mutex makes the swap wait for a running handler to finish.
    handler_ = std::move(handler);
}

bool AirClient::send(const uint8_t* frame, size_t size, std::string* error) {
    for(;;) {
        ssize_t sent = ::send(fd_, frame, size, MSG_NOSIGNAL);
        if(sent == static_cast<ssize_t>(size)) return true;
        if(sent < 0 && errno == EINTR) continue;
        if(error != nullptr) {
            *error = sent < 0 ? std::string("air send: ") + std::strerror(errno) : "air send: frame cut short";
        }
        return false;
    }
}

void AirClient::reader() {
    std::vector<uint8_t> buffer(2048);
    for(;;) {
        // Each recv takes one packet. Bytes beyond the 2048-byte buffer are discarded by the
        // socket.
        ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
        if(got < 0 && errno == EINTR) continue;
        if(got <= 0) return; // closed (by the device, or by the destructor's shutdown)
        // The packet is counted even when no handler is set.
        received_++;
        std::lock_guard<std::mutex> lock(handler_mutex_);
        if(handler_) handler_(buffer.data(), static_cast<size_t>(got));
    }
}

} // namespace orvex_bench
