/*
 * Bridges Ethernet frames between a TAP device and the device's data channel. A reader thread,
 * started by the constructor, reads the TAP, drops what verdict_to_device() refuses and sends the
 * rest through ethernet_. Frames from the device arrive through the callback given to ethernet_,
 * are filtered by verdict_from_device() and are written to the TAP. Both paths count what they
 * pass or drop, and stats() and describe() report those counters.
 */
#include "host_emulator/program/tap_bridge.h"

#include <cstring>

namespace orvex_host {

TapVerdict verdict_to_device(const uint8_t* frame, size_t size) {
    // IPv6 is tested before the length, so an oversized IPv6 frame is counted as IPv6.
    if(ether_type(frame, size) == kEtherTypeIpv6) return TapVerdict::DropIpv6;
    if(size > kEthernetMaxHostFrame) return TapVerdict::DropTooLong;
    return TapVerdict::Pass;
}

TapVerdict verdict_from_device(const uint8_t* frame, size_t size, const TapMac& own) {
    // The bytes from offset 6 of an Ethernet header hold the source address, so a frame sent from
    // the TAP's own MAC is its own coming back. Frames shorter than the header pass.
    if(size >= kEthernetHeaderSize && std::memcmp(frame + 6, own.data(), own.size()) == 0) return TapVerdict::DropEcho;
    return TapVerdict::Pass;
}

TapBridge::TapBridge(std::unique_ptr<TapDevice> tap, std::unique_ptr<FramePort> port, int send_timeout_ms)
    : tap_(std::move(tap)), own_(tap_->mac()), send_timeout_ms_(send_timeout_ms),
      ethernet_(std::move(port), [this](const std::vector<uint8_t>& frame) { from_device(frame); }) {
    // Started last, so the reader never sees ethernet_ half built.
    thread_ = std::thread([this] { reader(); });
}

TapBridge::~TapBridge() {
    // The flag ends the loop, and wake() cuts the current wait short; otherwise the 200 ms read
    // timeout bounds it. join() waits for the thread before any member is destroyed.
    stopping_ = true;
    tap_->wake();
    thread_.join();
}

void TapBridge::from_device(const std::vector<uint8_t>& frame) {
    if(verdict_from_device(frame.data(), frame.size(), own_) == TapVerdict::DropEcho) {
        dropped_echo_++;
        return;
    }
    if(!tap_->write_frame(frame.data(), frame.size())) {
        tap_write_failures_++;
        return;
    }
    from_device_++;
    from_device_bytes_ += frame.size();
}

void TapBridge::reader() {
    std::vector<uint8_t> buffer(65536);
    while(!stopping_) {
        const long n = tap_->read_frame(buffer.data(), buffer.size(), 200);
        // A read error ends the TAP-to-device direction for good.
        if(n < 0) break; // the TAP went away
        if(n == 0) continue;
        const size_t size = static_cast<size_t>(n);
        switch(verdict_to_device(buffer.data(), size)) {
        case TapVerdict::DropIpv6:
            dropped_ipv6_++;
            continue;
        case TapVerdict::DropTooLong:
            dropped_too_long_++;
            continue;
        default:
            break;
        }
        // A frame that send() refuses is counted and dropped, not retried.
        if(!ethernet_.send(buffer.data(), size, send_timeout_ms_)) {
            send_failures_++;
            continue;
        }
        to_device_++;
        to_device_bytes_ += size;
    }
}

TapBridgeStats TapBridge::stats() const {
    TapBridgeStats stats;
    stats.to_device = to_device_;
    stats.to_device_bytes = to_device_bytes_;
    stats.from_device = from_device_;
    stats.from_device_bytes = from_device_bytes_;
    stats.dropped_ipv6 = dropped_ipv6_;
    stats.dropped_too_long = dropped_too_long_;
    stats.dropped_echo = dropped_echo_;
    stats.send_failures = send_failures_;
    stats.tap_write_failures = tap_write_failures_;
    return stats;
}

// One line for people, built from the counters stats() copied.
std::string describe(const TapBridgeStats& stats) {
    return "to the device " + std::to_string(stats.to_device) + " frames (" + std::to_string(stats.to_device_bytes) +
           " bytes), to the TAP " + std::to_string(stats.from_device) + " frames (" +
           std::to_string(stats.from_device_bytes) + " bytes); dropped: IPv6 " + std::to_string(stats.dropped_ipv6) +
           ", over 1019 bytes " + std::to_string(stats.dropped_too_long) + ", own echoes " +
           std::to_string(stats.dropped_echo) + ", not sent " + std::to_string(stats.send_failures) +
           ", not taken by the TAP " + std::to_string(stats.tap_write_failures);
}

} // namespace orvex_host
