// A client of the device's air (DIR/air.sock): a SOCK_SEQPACKET connection,
// one Ethernet II frame (no frame check sequence) per packet both ways. The
// benchmark plays a second machine on the access point's LAN with it.
//
// Threads: a reader thread of its own receives the frames and hands each to
// the handler; send() may be called from any other thread.
#ifndef ORVEX_BENCH_WIFI_AIR_CLIENT_H
#define ORVEX_BENCH_WIFI_AIR_CLIENT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orvex_bench {

class AirClient {
public:
    // Each frame as it came, on the reader thread; it must not block for long.
    using Handler = std::function<void(const uint8_t* frame, size_t size)>;

    // Connects to `path`, retrying while it is missing or refuses, for
    // `timeout_ms`. Nothing, with the reason in `error`, when it cannot.
    static std::unique_ptr<AirClient> connect(const std::string& path, int timeout_ms, std::string* error);
    ~AirClient(); // closes the connection and stops the reader
    AirClient(const AirClient&) = delete;
    AirClient& operator=(const AirClient&) = delete;

    // Replaces the handler; returns once the previous one no longer runs.
    void set_handler(Handler handler);
    // Sends one frame (blocking while the socket's buffer is full).
    bool send(const uint8_t* frame, size_t size, std::string* error);

    uint64_t frames_received() const {
        return received_.load();
    }

private:
    explicit AirClient(int fd);
    void reader();

    const int fd_;
    std::thread reader_;
    std::mutex handler_mutex_; // held while the handler runs
    Handler handler_;
    std::atomic<uint64_t> received_{0};
};

} // namespace orvex_bench

#endif // ORVEX_BENCH_WIFI_AIR_CLIENT_H
