/*
 * Builds and recognizes the benchmark's fixed-size Ethernet/IPv4/UDP test frames, and counts on
 * the receiving side how many of one batch's numbered frames arrived or were lost.
 * make_bench_frame lays out the headers, the marker, the batch and the number.
 * set_bench_frame_number rewrites only the number, so one built frame can be sent again and again.
 * parse_bench_frame reads the batch and number back. FrameFlow keeps one mutex-guarded count:
 * on_frame moves next_ past each fresh frame, while the wait calls sleep on changed_ and write off
 * in-flight frames on a stall; start() must run before a batch's frames arrive.
 */
#include "bench_frames.h"

#include <cstring>

namespace orvex_bench {

namespace {

constexpr uint8_t kMark[8] = {'O', 'r', 'v', 'x', 'W', 'i', 'F', 'i'};
constexpr uint8_t kHostIp[4] = {198, 51, 100, 1};
constexpr uint8_t kAirIp[4] = {198, 51, 100, 2};

void put_u16_be(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

void put_u32_le(uint8_t* at, uint32_t value) {
    for(int i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32_le(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

// Ones'-complement sum of big-endian 16-bit words, with carries folded back in. It is called while
// the checksum field is still zero, so the result can be stored straight into that field.
uint16_t ipv4_checksum(const uint8_t* header, size_t size) {
    uint32_t sum = 0;
    for(size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(header[i]) << 8 | header[i + 1];
    while(sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

} // namespace

std::vector<uint8_t> make_bench_frame(const Mac& destination, const Mac& source, bool from_host, uint32_t batch,
                                      uint32_t number) {
    std::vector<uint8_t> frame(kBenchFrameSize, 0);
    std::memcpy(frame.data(), destination.data(), 6);
    std::memcpy(frame.data() + 6, source.data(), 6);
    put_u16_be(frame.data() + 12, 0x0800);
    uint8_t* ip = frame.data() + 14;
    ip[0] = 0x45; // version 4, 20-byte header
    put_u16_be(ip + 2, kBenchIpv4TotalLength);
    put_u16_be(ip + 6, 0x4000); // don't fragment
    ip[8] = 64;                 // time to live
    ip[9] = 17;                 // UDP
    std::memcpy(ip + 12, from_host ? kHostIp : kAirIp, 4);
    std::memcpy(ip + 16, from_host ? kAirIp : kHostIp, 4);
    // This is the last header step, so the sum covers the addresses written just above.
    put_u16_be(ip + 10, ipv4_checksum(ip, 20));
    uint8_t* udp = ip + 20;
    put_u16_be(udp, 9); // discard
    put_u16_be(udp + 2, 9);
    // UDP length = 1005 - 20 = 985: the 8-byte UDP header plus 977 bytes of payload.
    put_u16_be(udp + 4, kBenchIpv4TotalLength - 20);
    // checksum 0: none (allowed over IPv4)
    uint8_t* mark = frame.data() + kBenchMarkAt;
    std::memcpy(mark, kMark, sizeof(kMark));
    put_u32_le(mark + 8, batch);
    put_u32_le(mark + 12, number);
    // Fills the bytes after the marker, batch and number with the low byte of i*7.
    for(size_t i = kBenchMarkAt + 16; i < frame.size(); i++) frame[i] = static_cast<uint8_t>(i * 7);
    return frame;
}

void set_bench_frame_number(std::vector<uint8_t>& frame, uint32_t number) {
    put_u32_le(frame.data() + kBenchMarkAt + 12, number);
}

bool parse_bench_frame(const uint8_t* frame, size_t size, uint32_t* batch, uint32_t* number) {
    if(size != kBenchFrameSize || frame[12] != 0x08 || frame[13] != 0x00) return false;
    const uint8_t* mark = frame + kBenchMarkAt;
    if(std::memcmp(mark, kMark, sizeof(kMark)) != 0) return false;
    *batch = get_u32_le(mark + 8);
    *number = get_u32_le(mark + 12);
    return true;
}

// ---- FrameFlow -------------------------------------------------------------------------

void FrameFlow::start(uint32_t batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    batch_ = batch;
    next_ = 0;
    arrived_ = 0;
    foreign_ = 0;
    stalls_ = 0;
}

void FrameFlow::on_frame(const uint8_t* frame, size_t size) {
    uint32_t batch = 0;
    uint32_t number = 0;
    const bool ours = parse_bench_frame(frame, size, &batch, &number);
    std::lock_guard<std::mutex> lock(mutex_);
    // A number below next_ is either a duplicate or a frame already written off as lost, and it
    // counts as foreign.
    if(!ours || batch != batch_ || number < next_) {
        foreign_++;
        return;
    }
    arrived_++;
    // E.g. next_ is 5 and frame 8 arrives: arrived_ grows by one and next_ becomes 9, so lost()
    // now counts frames 5, 6 and 7.
    next_ = number + 1; // frames skipped over are lost
    changed_.notify_all();
}

bool FrameFlow::wait_settled(uint32_t target, uint32_t sent, int stall_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    while(next_ < target) {
        const uint32_t before = next_;
        changed_.wait_for(lock, std::chrono::milliseconds(stall_ms), [&] { return next_ != before; });
        if(next_ != before) {
            stalls_ = 0;
            continue;
        }
        // Nothing for stall_ms: whatever is in flight is gone.
        next_ = sent;
        // Only progress or start() resets stalls_, so a run of stalls is counted across successive
        // wait calls.
        if(++stalls_ >= kMaxStalls) return false;
    }
    return true;
}

bool FrameFlow::wait_room(uint32_t sent, uint32_t window, int stall_ms) {
    if(sent < window) return true;
    // E.g. sent 20, window 16: this waits until frames 0 to 4 are accounted for, which leaves at
    // most 15 in flight.
    return wait_settled(sent - window + 1, sent, stall_ms);
}

bool FrameFlow::wait_all(uint32_t sent, int stall_ms) {
    return wait_settled(sent, sent, stall_ms);
}

uint32_t FrameFlow::arrived() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrived_;
}

uint32_t FrameFlow::lost() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_ - arrived_;
}

uint32_t FrameFlow::foreign() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return foreign_;
}

} // namespace orvex_bench
