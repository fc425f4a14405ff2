/*
 * Joins the device's channel-2 chunks back into Ethernet frames, and runs the client that sends
 * frames and hands out received ones. Chunks arrive through the port's handler on the link thread.
 * A reassembler holding at most one unfinished IPv4 frame turns them into whole frames. These go
 * either to the frame callback or into a bounded queue that receive() drains. A new connection
 * number from the port resets the reassembler first. Stats and the queue share one mutex, while
 * the reassembler and connection_ are touched only by the handler.
 */
#include "host_emulator/channels/ethernet.h"

#include <algorithm>

namespace orvex_host {

namespace {

constexpr uint8_t kWifiDataChannel = static_cast<uint8_t>(Channel::WifiData);
constexpr size_t kIpv4TotalLengthAt = kEthernetHeaderSize + 2;

// The size a 1019-byte chunk's frame has by its IPv4 header, when that asks
// for more than the chunk; 0 when the chunk is a frame of its own.
size_t whole_size(const std::vector<uint8_t>& chunk) {
    // Only a full 1019-byte IPv4 chunk can start a join. A total length of 1500 gives 14 + 1500 =
    // 1514 bytes to await, while a total length of 1005 or less gives 0.
    if(chunk.size() != kEthernetMaxHostFrame || ether_type(chunk.data(), chunk.size()) != kEtherTypeIpv4) return 0;
    const size_t total_length =
        (static_cast<size_t>(chunk[kIpv4TotalLengthAt]) << 8) | chunk[kIpv4TotalLengthAt + 1];
    const size_t size = kEthernetHeaderSize + total_length;
    return size > chunk.size() ? size : 0;
}

} // namespace

uint16_t ether_type(const uint8_t* frame, size_t size) {
    if(size < kEthernetHeaderSize) return 0;
    // Big-endian; the 0 for short chunks keeps them from being taken as IPv4.
    return static_cast<uint16_t>((frame[12] << 8) | frame[13]);
}

// ---- Reassembly -----------------------------------------------------------------

std::vector<std::vector<uint8_t>> EthernetReassembler::feed(const std::vector<uint8_t>& chunk) {
    std::vector<std::vector<uint8_t>> done;
    if(!pending_.empty()) {
        const size_t missing = needed_ - pending_.size();
        // Awaiting 1514 with 1019 held leaves 495 missing: a chunk of 495 bytes or more is
        // appended, and a shorter one breaks the join.
        if(chunk.size() >= std::min(missing, kEthernetMaxHostFrame)) {
            pending_.insert(pending_.end(), chunk.begin(), chunk.end());
            // The join keeps going only while bytes are still missing and the chunk was a full
            // 1019 bytes.
            if(pending_.size() < needed_ && chunk.size() == kEthernetMaxHostFrame) return done; // more to come
            joined_++;
            done.push_back(std::move(pending_));
            // Clearing after the move leaves pending_ surely empty, since empty means no join is
            // waiting.
            pending_.clear();
            return done;
        }
        // Not the rest of the awaited frame: that one is lost.
        broken_++;
        pending_.clear();
    }
    // The chunk that broke a join is judged afresh and may itself start a new one.
    needed_ = whole_size(chunk);
    if(needed_ != 0) {
        pending_ = chunk;
        return done;
    }
    done.push_back(chunk);
    return done;
}

bool EthernetReassembler::reset() {
    const bool had = !pending_.empty();
    if(had) broken_++;
    pending_.clear();
    needed_ = 0;
    return had;
}

// ---- Client ---------------------------------------------------------------------

EthernetClient::EthernetClient(Link& link, FrameCallback on_frame, size_t queue_limit)
    : EthernetClient(std::make_unique<LinkFramePort>(link, kWifiDataChannel), std::move(on_frame), queue_limit) {}

EthernetClient::EthernetClient(std::unique_ptr<FramePort> port, FrameCallback on_frame, size_t queue_limit)
    : port_(std::move(port)), on_frame_(std::move(on_frame)), queue_limit_(std::max<size_t>(queue_limit, 1)) {
    // Taken at construction, so that the first chunk from the same connection causes no reset.
    connection_ = port_->connection();
    port_->set_handler([this](const Frame& frame) { on_chunk(frame); });
}

EthernetClient::~EthernetClient() {
    port_->set_handler({});
}

bool EthernetClient::send(const uint8_t* frame, size_t size, int timeout_ms, std::string* error) {
    // Refused before the port is touched, and counted apart from send_failures.
    if(size > kEthernetMaxHostFrame) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stats_.frames_refused++;
        }
        if(error != nullptr) {
            *error = "a frame to the device holds at most 1019 bytes (got " + std::to_string(size) + ")";
        }
        return false;
    }
    // The send happens outside mutex_, so a blocking send never holds the stats lock against the
    // link thread.
    const bool sent = port_->send(frame, size, timeout_ms, error);
    std::lock_guard<std::mutex> lock(mutex_);
    if(sent) {
        stats_.frames_sent++;
        stats_.bytes_sent += size;
    } else {
        stats_.send_failures++;
    }
    return sent;
}

void EthernetClient::on_chunk(const Frame& frame) {
    // A restarted device starts afresh: half a frame of the old one is lost.
    const uint64_t connection = port_->connection();
    if(connection != connection_) {
        reassembler_.reset();
        connection_ = connection;
    }
    std::vector<std::vector<uint8_t>> whole = reassembler_.feed(frame.payload);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stats_.chunks_received++;
        // Copies the reassembler's totals, so drops made by a reset on reconnection are included.
        stats_.frames_joined = reassembler_.joined();
        stats_.frames_broken = reassembler_.broken();
        for(const std::vector<uint8_t>& one : whole) {
            stats_.frames_received++;
            stats_.bytes_received += one.size();
        }
        if(!on_frame_) {
            for(std::vector<uint8_t>& one : whole) {
                // The oldest frame goes first, keeping the newest; every drop is counted.
                if(frames_.size() >= queue_limit_) {
                    frames_.pop_front();
                    stats_.frames_dropped++;
                }
                frames_.push_back(std::move(one));
            }
            if(!whole.empty()) changed_.notify_all();
            return;
        }
    }
    // Called outside the lock, in arrival order.
    for(const std::vector<uint8_t>& one : whole) on_frame_(one);
}

std::optional<std::vector<uint8_t>> EthernetClient::receive(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With a callback set the queue stays empty, so receive only returns nothing after the
    // time-out.
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !frames_.empty(); });
    if(frames_.empty()) return std::nullopt;
    std::vector<uint8_t> frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

EthernetStats EthernetClient::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

} // namespace orvex_host
