// orvex_air_tap's bridge: a TAP interface and the device's air.sock, the LAN
// behind every access point of the simulated network processor. air.sock is
// a SOCK_SEQPACKET socket carrying one Ethernet II frame per packet (no frame
// check sequence, 14..1514 bytes); each client is one more station on that
// LAN. The TAP's frames go to the air, the air's frames to the TAP.
//
// The air never waits on a client, and the bridge never waits on the air: a
// frame the socket cannot take at once is dropped and counted. When the
// device resets, air.sock closes and is made anew: the bridge connects
// again.
//
// Threads: two of its own (TAP to air, air to TAP); stats() and the
// constructor/destructor from any other thread. `notice` is called on the
// bridge's threads.
#ifndef ORVEX_AIR_BRIDGE_H
#define ORVEX_AIR_BRIDGE_H

#include "tap/tap_device.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orvex_host {

constexpr size_t kAirMinFrame = 14;
constexpr size_t kAirMaxFrame = 1514;

struct AirBridgeStats {
    uint64_t to_air = 0;          // frames from the TAP sent to air.sock
    uint64_t to_air_bytes = 0;
    uint64_t from_air = 0;        // frames from air.sock written to the TAP
    uint64_t from_air_bytes = 0;
    uint64_t dropped_size = 0;    // from the TAP, outside 14..1514 bytes
    uint64_t dropped_no_air = 0;  // from the TAP while air.sock was not connected or full
    uint64_t tap_write_failures = 0;
    uint64_t connections = 0;     // times air.sock was connected
};

// Connects to the SOCK_SEQPACKET socket at `path`: the descriptor, or -1
// with the reason in `error`.
int connect_air(const std::string& path, std::string* error);

class AirBridge {
public:
    using Notice = std::function<void(const std::string& text)>;

    // Bridges `tap` to `air_path`, connected at once on `air_fd` (which the
    // bridge owns from now on); after the air closes, it connects to
    // `air_path` again every 100 ms.
    AirBridge(std::unique_ptr<TapDevice> tap, std::string air_path, int air_fd, Notice notice = {});
    ~AirBridge();
    AirBridge(const AirBridge&) = delete;
    AirBridge& operator=(const AirBridge&) = delete;

    const TapDevice& tap() const {
        return *tap_;
    }
    AirBridgeStats stats() const;

private:
    void tap_to_air();
    void air_to_tap();
    int current_air() const;

    const std::unique_ptr<TapDevice> tap_;
    const std::string air_path_;
    const Notice notice_;
    const int wake_fd_; // ends the air thread's wait

    mutable std::mutex mutex_;
    int air_fd_ = -1; // under mutex_; replaced by the air thread only

    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> to_air_{0}, to_air_bytes_{0}, from_air_{0}, from_air_bytes_{0};
    std::atomic<uint64_t> dropped_size_{0}, dropped_no_air_{0}, tap_write_failures_{0}, connections_{0};
    std::thread tap_thread_;
    std::thread air_thread_;
};

std::string describe(const AirBridgeStats& stats);

} // namespace orvex_host

#endif
