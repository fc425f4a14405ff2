// The frames the Wi-Fi benchmark sends through the data path, and the count
// of what arrives at the other end.
//
// Every frame is an Ethernet II frame of 1019 bytes (one full intercom frame
// on channel 2): an IPv4 header (total length 1005, so that the host's
// Ethernet client takes it as one whole frame) and a UDP datagram to the
// discard port whose payload starts with a marker, the number of the batch
// and the frame's number in it. Addresses come from 198.51.100.0/24
// (documentation): .1 is the host's side, .2 the air's.
//
// A batch keeps at most `window` frames in flight (sent, not yet seen at the
// far end): neither the device's host queue (16 such frames) nor the air's
// receive queue ever overflows, and the figure is what the path carries
// rather than how much of a flood it drops.
#ifndef ORVEX_BENCH_WIFI_BENCH_FRAMES_H
#define ORVEX_BENCH_WIFI_BENCH_FRAMES_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orvex_bench {

using Mac = std::array<uint8_t, 6>;

constexpr size_t kBenchFrameSize = 1019;
constexpr size_t kBenchIpv4TotalLength = kBenchFrameSize - 14;
constexpr size_t kBenchMarkAt = 14 + 20 + 8; // after the Ethernet, IPv4 and UDP headers

// The benchmark's air-side machine (locally administered, unicast).
constexpr Mac kAirMac = {0x02, 0x00, 0x5E, 0xBE, 0x0C, 0x01};

// A 1019-byte frame from `source` to `destination`; `from_host` picks the IP
// addresses (.1 -> .2, or .2 -> .1).
std::vector<uint8_t> make_bench_frame(const Mac& destination, const Mac& source, bool from_host, uint32_t batch,
                                      uint32_t number);
// Sets the frame's number (the frame came from make_bench_frame).
void set_bench_frame_number(std::vector<uint8_t>& frame, uint32_t number);
// The batch and number of one of the benchmark's frames; false for any other frame.
bool parse_bench_frame(const uint8_t* frame, size_t size, uint32_t* batch, uint32_t* number);

// The arrivals of one batch at its far end. on_frame() runs on the receiving
// thread; the rest on the sending one.
class FrameFlow {
public:
    // Starts counting frames of `batch` (frames of other batches are ignored).
    void start(uint32_t batch);
    // Any frame that arrived; counted when it belongs to the batch.
    void on_frame(const uint8_t* frame, size_t size);
    // Waits until fewer than `window` of the `sent` frames are in flight.
    // A frame overtaken by a later one is lost; when nothing arrives for
    // `stall_ms`, everything in flight is taken as lost (and ignored should
    // it come later). False after `kMaxStalls` stalls in a row: the far end
    // has stopped receiving.
    bool wait_room(uint32_t sent, uint32_t window, int stall_ms);
    // Waits until all `sent` frames arrived or were lost (as above).
    bool wait_all(uint32_t sent, int stall_ms);

    uint32_t arrived() const;
    uint32_t lost() const;
    uint32_t foreign() const; // frames that were not the batch's, or came too late

    static constexpr int kMaxStalls = 3;

private:
    // Waits until the frames before `target` are accounted for; on a stall
    // the `sent` frames are.
    bool wait_settled(uint32_t target, uint32_t sent, int stall_ms);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t batch_ = 0;
    uint32_t next_ = 0;    // frames accounted for: one past the highest number seen or written off
    uint32_t arrived_ = 0; // the rest of next_ is lost
    uint32_t foreign_ = 0;
    int stalls_ = 0;       // in a row
};

} // namespace orvex_bench

#endif // ORVEX_BENCH_WIFI_BENCH_FRAMES_H
