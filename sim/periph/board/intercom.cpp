// The intercom bridge: USART0's wire on DIR/intercom.sock, one peer at a
// time. A board part of the UART stand-in (part.h).
//
// The device transmits to the current peer; the bytes of every connection
// go to the device in the order of the connections, each one's up to its
// end of file, so a peer that hung up with bytes still unread keeps its
// place before the next peer's bytes. The transmit sink (one transmitter
// thread) sends without the lock and marks the descriptor it is using; a
// close shuts the socket down and waits until the sink has left it. The
// transmitter blocks only while a connected peer does not read (as a host
// holding CTS would), and drops its bytes while no peer is connected.
#include "board/host_socket.h"
#include "board/part.h"
#include "sim_uart.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim_board {
namespace {

constexpr const char* kSocket = "intercom.sock";
constexpr size_t kChunk = 256;

class IntercomBridge final : public Part {
public:
    IntercomBridge() : Part(110, "intercom") {}

    std::vector<std::string> sockets() const override { return {kSocket}; }

    bool open(const Setup& setup, std::string* error) override {
        if(setup.folder.empty()) return true;
        listen_fd_ = listen_at(setup.folder + "/" + kSocket, error);
        if(listen_fd_ < 0) return false;
        sim_uart_set_transmit_sink(SIM_UART_USART0, transmit_sink, this);
        return true;
    }

    void start() override {
        if(listen_fd_ >= 0) start_thread([this] { loop(); });
    }

private:
    static void transmit_sink(void* context, const uint8_t* data, size_t size);
    void accept_peers();
    void close_peer(int fd);
    void loop();

    int listen_fd_ = -1;
    std::mutex mutex_;
    std::condition_variable idle_;
    int peer_ = -1;    // the current peer (lock)
    int sending_ = -1; // the descriptor the sink is writing to (lock)
    std::deque<int> readers_; // not yet at end of file, oldest first (bridge thread)
};

void IntercomBridge::transmit_sink(void* context, const uint8_t* data, size_t size) {
    IntercomBridge* bridge = static_cast<IntercomBridge*>(context);
    int fd;
    {
        std::lock_guard<std::mutex> lock(bridge->mutex_);
        fd = bridge->peer_;
        if(fd < 0) return; // no peer: the bytes are lost, as on an unplugged line
        bridge->sending_ = fd;
    }
    // Blocks while the peer does not read, as a host holding CTS would.
    while(size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if(n < 0) {
            if(errno == EINTR) continue;
            break;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    std::lock_guard<std::mutex> lock(bridge->mutex_);
    bridge->sending_ = -1;
    bridge->idle_.notify_all();
}

void IntercomBridge::accept_peers() {
    for(;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if(fd < 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        // One peer at a time; a peer that has hung up is no longer one, even
        // while its last bytes are still on their way to the device.
        if(peer_ >= 0 && !hung_up(peer_)) {
            close(fd);
            continue;
        }
        peer_ = fd;
        readers_.push_back(fd);
    }
}

void IntercomBridge::close_peer(int fd) {
    std::unique_lock<std::mutex> lock(mutex_);
    if(peer_ == fd) peer_ = -1;
    shutdown(fd, SHUT_RDWR); // a send blocked on the peer returns
    idle_.wait(lock, [this, fd] { return sending_ != fd; });
    close(fd);
}

void IntercomBridge::loop() {
    uint8_t chunk[kChunk];
    size_t chunk_size = 0;
    size_t chunk_offset = 0;
    for(;;) {
        // Bytes read from a connection go to the device only as fast as its
        // receiver has room: the socket holds the rest (back-pressure).
        // A connection is read up to its end of file, as a UART line
        // delivers every byte sent before the cable was pulled; only then is
        // the next one read.
        if(chunk_offset < chunk_size) {
            chunk_offset += sim_uart_offer(SIM_UART_USART0, chunk + chunk_offset, chunk_size - chunk_offset);
            if(chunk_offset < chunk_size) sim_uart_wait_room(SIM_UART_USART0, 50);
        }
        const int source = readers_.empty() ? -1 : readers_.front();
        const bool chunk_done = chunk_offset >= chunk_size;
        const bool want_data = source >= 0 && chunk_done && sim_uart_wait_room(SIM_UART_USART0, 0);
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {source, static_cast<short>(want_data ? POLLIN : 0), 0}};
        // With nothing to read, wait for a connection; without room, look
        // at the sockets only briefly, then wait for room.
        const int timeout = source < 0 && chunk_done ? -1 : want_data ? 200 : 0;
        const int ready = poll(fds, source >= 0 ? 2 : 1, timeout);
        if(ready > 0 && (fds[0].revents & POLLIN) != 0) accept_peers();
        if(ready > 0 && want_data && fds[1].revents != 0) {
            ssize_t n = recv(source, chunk, sizeof(chunk), MSG_DONTWAIT);
            if(n > 0) {
                chunk_size = static_cast<size_t>(n);
                chunk_offset = 0;
                continue;
            }
            if(n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                // Everything this peer sent has gone to the device.
                readers_.pop_front();
                close_peer(source);
                continue;
            }
        }
        if(source >= 0 && !want_data && chunk_offset >= chunk_size) sim_uart_wait_room(SIM_UART_USART0, 50);
    }
}

// Never destroyed: the UART's transmitter may call it until the process ends.
IntercomBridge& g_bridge = *new IntercomBridge();

} // namespace
} // namespace sim_board
