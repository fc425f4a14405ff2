// The host's side of the benchmark firmware's helper on the reserved channel
// 15 (link/bench_link_protocol.h): batches of data frames counted by the
// helper, and streams of frames sent by it. The link's own rate, measured
// with the helper, is the baseline the other benchmarks compare with.
//
// Threads: send_batch() and receive_stream() from one benchmark thread at a
// time (not from link callbacks); the helper's frames are taken on the link
// thread.
#ifndef ORVEX_BENCH_LINK_HELPER_H
#define ORVEX_BENCH_LINK_HELPER_H

#include "host_emulator/link.h"
#include "link/bench_link_protocol.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orvex_bench {

class LinkHelper {
public:
    static constexpr int kBatchTimeoutMs = 120000;

    explicit LinkHelper(orvex_host::Link& link) : link_(link) {
        link_.set_channel_handler(BENCH_LINK_CHANNEL, [this](const orvex_host::Frame& frame) { on_frame(frame); });
    }
    ~LinkHelper() {
        link_.set_channel_handler(BENCH_LINK_CHANNEL, {});
    }
    LinkHelper(const LinkHelper&) = delete;
    LinkHelper& operator=(const LinkHelper&) = delete;

    // Sends `count` data frames of 1019 bytes and a report; the helper's
    // count, or an error.
    bool send_batch(uint32_t count, uint32_t* counted, std::string* error) {
        std::vector<uint8_t> data(BENCH_LINK_PAYLOAD_MAX, 0x5A);
        data[0] = BENCH_LINK_DATA;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reports_ = 0;
        }
        for(uint32_t i = 0; i < count; i++) {
            data[1] = static_cast<uint8_t>(i);
            if(!link_.send(BENCH_LINK_CHANNEL, data.data(), data.size(), kBatchTimeoutMs, error)) return false;
        }
        const uint8_t report = BENCH_LINK_REPORT;
        if(!link_.send(BENCH_LINK_CHANNEL, &report, 1, kBatchTimeoutMs, error)) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        if(!changed_.wait_for(lock, std::chrono::milliseconds(kBatchTimeoutMs), [this] { return reports_ > 0; })) {
            *error = "no report from the helper";
            return false;
        }
        *counted = last_report_;
        return true;
    }

    // Asks for `count` frames of `size` bytes and waits for all of them.
    bool receive_stream(uint32_t count, uint16_t size, std::string* error) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            streamed_ = 0;
            stream_size_ = size;
            stream_fault_.clear();
        }
        uint8_t request[BENCH_LINK_STREAM_SIZE] = {BENCH_LINK_STREAM};
        for(int i = 0; i < 4; i++) request[1 + i] = static_cast<uint8_t>(count >> (8 * i));
        request[5] = static_cast<uint8_t>(size);
        request[6] = static_cast<uint8_t>(size >> 8);
        if(!link_.send(BENCH_LINK_CHANNEL, request, sizeof(request), kBatchTimeoutMs, error)) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        bool done = changed_.wait_for(lock, std::chrono::milliseconds(kBatchTimeoutMs),
                                      [&] { return streamed_ >= count || !stream_fault_.empty(); });
        if(!stream_fault_.empty()) {
            *error = stream_fault_;
            return false;
        }
        if(!done) {
            *error = "stream stalled after " + std::to_string(streamed_) + " of " + std::to_string(count) + " frames";
            return false;
        }
        return true;
    }

private:
    void on_frame(const orvex_host::Frame& frame) {
        const std::vector<uint8_t>& p = frame.payload;
        std::lock_guard<std::mutex> lock(mutex_);
        if(p.size() == BENCH_LINK_REPORT_ANSWER_SIZE && p[0] == BENCH_LINK_REPORT_ANSWER) {
            last_report_ = read_u32(p.data() + 1);
            reports_++;
        } else if(!p.empty() && p[0] == BENCH_LINK_STREAMED) {
            if(p.size() != stream_size_ || read_u32(p.data() + 1) != streamed_) {
                if(stream_fault_.empty()) {
                    stream_fault_ =
                        "streamed frame " + std::to_string(streamed_) + " out of order or of the wrong size";
                }
            } else {
                streamed_++;
            }
        }
        changed_.notify_all();
    }

    static uint32_t read_u32(const uint8_t* at) {
        return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
               static_cast<uint32_t>(at[3]) << 24;
    }

    orvex_host::Link& link_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t reports_ = 0;
    uint32_t last_report_ = 0;
    uint32_t streamed_ = 0;
    size_t stream_size_ = 0;
    std::string stream_fault_;
};

} // namespace orvex_bench

#endif // ORVEX_BENCH_LINK_HELPER_H
