// The link's transport to a device process through its sockets: the raw
// UART bytes on DIR/intercom.sock and the sync line (with the device's
// other signals) on DIR/board.sock ("sync pull", "sync release", events
// "sync low").
//
// Threads as for every transport (link_transport.h); the listener's calls
// come from the board connection's reader thread.
#ifndef ORVEX_HOST_SOCKET_TRANSPORT_H
#define ORVEX_HOST_SOCKET_TRANSPORT_H

#include "host_emulator/link_transport.h"

#include <atomic>
#include <mutex>

namespace orvex_host {

class SocketTransport : public LinkTransport {
public:
    // The device whose sockets are in `sim_dir`. Nothing is connected yet;
    // false from ok() when the transport's own wake-up descriptor could not
    // be made (`error` says why).
    explicit SocketTransport(std::string sim_dir);
    ~SocketTransport() override;
    SocketTransport(const SocketTransport&) = delete;
    SocketTransport& operator=(const SocketTransport&) = delete;

    bool ok(std::string* error) const;

    bool connect(const LinkTransportListener& listener, int timeout_ms, int another_host_retry_ms,
                 std::string* error) override;
    void disconnect() override;
    void interrupt() override;
    std::string where() const override;
    std::string byte_channel() const override;
    size_t write(const uint8_t* data, size_t size, Clock::time_point deadline, std::string* error) override;
    size_t unread_by_device() override;
    size_t read(std::vector<uint8_t>& into, int timeout_ms, bool* eof) override;
    void wake() override;
    bool pulse_sync_line(std::string* why) override;
    void release_left_pull(const std::function<void(const std::string&)>& notice) override;
    std::shared_ptr<BoardClient> board() const override;

private:
    const std::string sim_dir_;
    int wake_fd_ = -1;
    int wake_errno_ = 0;

    // The intercom socket: replaced under write_mutex_ (so no write runs on
    // a descriptor being closed); read by the link thread as it stands.
    std::mutex write_mutex_;
    std::atomic<int> intercom_fd_{-1};

    // The board connection: replaced under board_mutex_. Its closing counts
    // only for the connection it belongs to.
    mutable std::mutex board_mutex_;
    std::shared_ptr<BoardClient> board_;
    std::atomic<uint64_t> generation_{0};
};

} // namespace orvex_host

#endif
