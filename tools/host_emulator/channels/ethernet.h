// The Wi-Fi data channel (2, both ways): Ethernet II frames without the frame
// check sequence (destination MAC, source MAC, EtherType, payload).
//
// Host to device: one frame per intercom frame, so at most 1019 bytes; the
// device puts it on the air as it stands. EthernetClient refuses longer ones.
// Device to host: every frame the station receives that is not IPv6. Frames
// shorter than 60 bytes come padded to 60. A longer frame than 1019 bytes
// comes as consecutive intercom frames (1019 bytes, then the rest) with no
// marker; the client joins them back where it can tell: a 1019-byte IPv4
// chunk (EtherType 0x0800) whose IPv4 total length (bytes 16..17) asks for
// more than 1019 - 14 bytes is joined with what follows until the frame is
// whole. Another frame of exactly 1019 bytes is delivered as it stands. A
// chunk that cannot be the awaited rest (shorter than what is missing, and
// not a full 1019) ends the join: the unfinished frame is dropped and
// counted, and the chunk is taken as a frame of its own.
//
// Threads: the reassembler is a plain object (one thread at a time).
// EthernetClient's frame callback runs on the link thread; its other calls
// may come from any thread but not from link callbacks.
#ifndef ORVEX_HOST_CHANNELS_ETHERNET_H
#define ORVEX_HOST_CHANNELS_ETHERNET_H

#include "host_emulator/channels/frame_port.h"
#include "host_emulator/link.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvex_host {

constexpr size_t kEthernetHeaderSize = 14;
constexpr size_t kEthernetMinFrame = 60;       // without the check sequence
constexpr size_t kEthernetMaxFrame = 1514;     // on the air, without the check sequence
constexpr size_t kEthernetMaxHostFrame = 1019; // one intercom frame
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr uint16_t kEtherTypeIpv6 = 0x86DD;

// The EtherType of a frame (bytes 12..13, big-endian); 0 when shorter than 14 bytes.
uint16_t ether_type(const uint8_t* frame, size_t size);

// Joins the device's chunks back into frames (see above).
class EthernetReassembler {
public:
    // Takes one chunk as it came on channel 2; the frames it completes (none
    // while a join waits for its rest, or one).
    std::vector<std::vector<uint8_t>> feed(const std::vector<uint8_t>& chunk);
    // Forgets an unfinished frame (the device restarted); true when there was one.
    bool reset();
    uint64_t joined() const {
        return joined_;
    }
    uint64_t broken() const {
        return broken_;
    }

private:
    std::vector<uint8_t> pending_;
    size_t needed_ = 0; // the whole frame's size, by its IPv4 total length
    uint64_t joined_ = 0; // frames made of more than one chunk
    uint64_t broken_ = 0; // unfinished frames dropped
};

struct EthernetStats {
    uint64_t frames_sent = 0;
    uint64_t bytes_sent = 0;
    uint64_t frames_refused = 0;   // longer than 1019 bytes: not sent
    uint64_t send_failures = 0;    // the link did not take them
    uint64_t chunks_received = 0;  // intercom frames on channel 2
    uint64_t frames_received = 0;  // whole frames, after joining
    uint64_t bytes_received = 0;
    uint64_t frames_joined = 0;    // frames joined from two chunks or more
    uint64_t frames_broken = 0;    // unfinished joins dropped
    uint64_t frames_dropped = 0;   // kept frames dropped (queue full) when nobody takes them
};

class EthernetClient {
public:
    // Each whole frame, on the link thread; without it frames are kept (up to
    // `queue_limit`, dropping the oldest) for receive().
    using FrameCallback = std::function<void(const std::vector<uint8_t>& frame)>;

    static constexpr size_t kDefaultQueueLimit = 4096;

    // Takes channel 2 of `link` (or the given port).
    explicit EthernetClient(Link& link, FrameCallback on_frame = {}, size_t queue_limit = kDefaultQueueLimit);
    explicit EthernetClient(std::unique_ptr<FramePort> port, FrameCallback on_frame = {},
                            size_t queue_limit = kDefaultQueueLimit);
    ~EthernetClient(); // gives the channel back
    EthernetClient(const EthernetClient&) = delete;
    EthernetClient& operator=(const EthernetClient&) = delete;

    // Sends one frame as it stands (on the terms of Link::send). Refused,
    // with the reason in `error`, when longer than 1019 bytes.
    bool send(const uint8_t* frame, size_t size, int timeout_ms = Link::kDefaultTimeoutMs,
              std::string* error = nullptr);
    bool send(const std::vector<uint8_t>& frame, int timeout_ms = Link::kDefaultTimeoutMs,
              std::string* error = nullptr) {
        return send(frame.data(), frame.size(), timeout_ms, error);
    }
    // The oldest kept frame (only without a frame callback).
    std::optional<std::vector<uint8_t>> receive(int timeout_ms);

    EthernetStats stats() const;

private:
    void on_chunk(const Frame& frame);

    const std::unique_ptr<FramePort> port_;
    const FrameCallback on_frame_;
    const size_t queue_limit_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    EthernetReassembler reassembler_; // link thread only
    uint64_t connection_ = 0;         // link thread only: the device's connection of the chunks seen
    std::deque<std::vector<uint8_t>> frames_;
    EthernetStats stats_;
};

} // namespace orvex_host

#endif
