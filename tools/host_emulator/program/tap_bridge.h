// orvex_host --tap: a TAP interface bridged to the data channel (2), so that
// Linux (best in a network namespace of its own) is the host's IPv4 stack
// behind the device's radio.
//
// The TAP carries the device's Wi-Fi MAC, MTU 1005 (a 1019-byte frame, the
// most one intercom frame holds) and has IPv6 off: the device keeps IPv6 for
// its own stack. Towards the device, IPv6 frames and frames over 1019 bytes
// are dropped and counted; from the device, frames whose source is the TAP's
// own MAC (the access point relaying the host's own group frames back) are
// dropped and counted; the rest passes unchanged, long frames joined by the
// EthernetClient.
//
// Threads: the bridge's reader thread takes the TAP's frames and sends them;
// the link thread writes the device's frames to the TAP. stats() from any
// thread.
#ifndef ORVEX_HOST_TAP_BRIDGE_H
#define ORVEX_HOST_TAP_BRIDGE_H

#include "host_emulator/channels/ethernet.h"
#include "host_emulator/channels/frame_port.h"
#include "tap/tap_device.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace orvex_host {

constexpr int kTapMtu = 1005; // 1019 bytes less the Ethernet header

enum class TapVerdict { Pass, DropIpv6, DropTooLong, DropEcho };

// What the bridge does with a frame the TAP gave (towards the device).
TapVerdict verdict_to_device(const uint8_t* frame, size_t size);
// What the bridge does with a frame the device sent (towards the TAP), the
// TAP's MAC being `own`.
TapVerdict verdict_from_device(const uint8_t* frame, size_t size, const TapMac& own);

struct TapBridgeStats {
    uint64_t to_device = 0;        // frames sent on channel 2
    uint64_t to_device_bytes = 0;
    uint64_t from_device = 0;      // frames written to the TAP
    uint64_t from_device_bytes = 0;
    uint64_t dropped_ipv6 = 0;     // from the TAP
    uint64_t dropped_too_long = 0; // from the TAP, over 1019 bytes
    uint64_t dropped_echo = 0;     // from the device, with the TAP's own source MAC
    uint64_t send_failures = 0;    // the link did not take a frame (not linked in time)
    uint64_t tap_write_failures = 0;
};

class TapBridge {
public:
    // Bridges `tap` to `port` (channel 2 of the link) until destroyed. Each
    // send waits at most `send_timeout_ms` for the link.
    TapBridge(std::unique_ptr<TapDevice> tap, std::unique_ptr<FramePort> port, int send_timeout_ms = 1000);
    ~TapBridge();
    TapBridge(const TapBridge&) = delete;
    TapBridge& operator=(const TapBridge&) = delete;

    const TapDevice& tap() const {
        return *tap_;
    }
    TapBridgeStats stats() const;
    EthernetStats ethernet() const {
        return ethernet_.stats();
    }

private:
    void from_device(const std::vector<uint8_t>& frame);
    void reader();

    const std::unique_ptr<TapDevice> tap_;
    const TapMac own_;
    const int send_timeout_ms_;

    // Counters (before the client, whose handler uses them): each written by one thread.
    std::atomic<uint64_t> to_device_{0}, to_device_bytes_{0}, from_device_{0}, from_device_bytes_{0};
    std::atomic<uint64_t> dropped_ipv6_{0}, dropped_too_long_{0}, dropped_echo_{0};
    std::atomic<uint64_t> send_failures_{0}, tap_write_failures_{0};

    EthernetClient ethernet_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The bridge's counters for people: "to the device 12 frames (3456 bytes),
// from the device 10 frames (...), dropped: IPv6 0, over 1019 bytes 0, own echoes 2, ...".
std::string describe(const TapBridgeStats& stats);

} // namespace orvex_host

#endif
