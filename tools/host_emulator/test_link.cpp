// The link against a stand-in device: board.sock with the sync line, and
// intercom.sock with the device's side of the hand-shake (reading one byte
// per poll, as the device does) and whole frames. The real firmware is
// covered by the system tests; these pin the host's side of the protocol.
#include "host_emulator/channels/input.h"
#include "host_emulator/channels/status_lights.h"
#include "host_emulator/link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvex_host {
namespace {

// This is a generous ceiling; every wait ends as soon as its condition holds.
constexpr int kWaitMs = 20000;

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int listen_at(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // Any socket file left at the path is removed first so that bind can succeed.
    unlink(path.c_str());
    // The listening socket is non-blocking, so accept4 in both loops returns at once when no one
    // is connecting.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if(fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 8) != 0) {
        ADD_FAILURE() << "cannot listen on " << path << ": " << std::strerror(errno);
    }
    return fd;
}

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/orvex-host-XXXXXX";
        // mkdtemp replaces the X's in place with a unique name and creates the directory.
        path_ = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        // The directory and the sockets inside it are removed; errors are ignored.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const {
        return path_;
    }

private:
    std::string path_;
};

// Two threads share this object. board_thread_ serves the line protocol on board.sock, and
// device_thread_ plays the device on intercom.sock. The atomics pulled_, armed_ and
// resync_pending_ tie them together: a "sync pull" while armed sets resync_pending_, and the
// device loop picks it up on its next pass.
class FakeDevice {
public:
    enum class Start { Fresh, AlreadyLinked };

    // AlreadyLinked skips the start-up pulse and hand-shake, so the host can reach a hand-shake
    // only by pulling the sync line.
    FakeDevice(const std::string& dir, Start start) : start_(start) {
        board_listen_ = listen_at(dir + "/board.sock");
        intercom_listen_ = listen_at(dir + "/intercom.sock");
        board_thread_ = std::thread([this] { board_loop(); });
        device_thread_ = std::thread([this] { device_loop(); });
    }
    ~FakeDevice() {
        // stop_ is set first and both threads are joined before any descriptor is closed, so no
        // loop uses a closed descriptor.
        stop_ = true;
        board_thread_.join();
        device_thread_.join();
        for(int fd : clients_) close(fd);
        if(peer_ >= 0) close(peer_);
        close(board_listen_);
        close(intercom_listen_);
    }

    // The frame is only queued; the device thread encodes it and writes it to the peer on its next
    // pass.
    void send_frame(uint8_t channel, std::vector<uint8_t> payload) {
        std::lock_guard<std::mutex> lock(mutex_);
        outgoing_.push_back({channel, std::move(payload)});
    }
    // Polls every 2 ms and returns the oldest valid frame received, or nothing once the time-out
    // passes.
    std::optional<Frame> wait_frame(int timeout_ms) {
        const Clock::time_point deadline = deadline_in(timeout_ms);
        while(Clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if(!received_.empty()) {
                    Frame frame = received_.front();
                    received_.pop_front();
                    return frame;
                }
            }
            sleep_ms(2);
        }
        return std::nullopt;
    }
    int pulses() const {
        return pulses_;
    }
    int syncs_requested() const {
        return syncs_requested_;
    }
    int bad_frames() const {
        return bad_frames_;
    }
    size_t bytes_while_linked() const {
        return bytes_while_linked_;
    }

private:
    // ---- board.sock
    void broadcast(const std::string& text) {
        // The lock also keeps clients_ steady while board_loop adds a client. tick_ numbers every
        // event across all clients, giving lines such as "evt 3 sync low".
        std::lock_guard<std::mutex> lock(board_mutex_);
        const std::string line = "evt " + std::to_string(++tick_) + " " + text + "\n";
        for(int fd : clients_) send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    }
    void answer(int fd, const std::string& text) {
        const std::string line = text + "\n";
        send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    }
    void board_loop() {
        std::vector<std::string> buffers;
        while(!stop_) {
            int fd = accept4(board_listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if(fd >= 0) {
                std::lock_guard<std::mutex> lock(board_mutex_);
                clients_.push_back(fd);
                // buffers stays index-aligned with clients_ and holds each client's unfinished
                // line.
                buffers.emplace_back();
            }
            for(size_t i = 0; i < clients_.size(); i++) {
                char chunk[512];
                ssize_t n = recv(clients_[i], chunk, sizeof(chunk), MSG_DONTWAIT);
                if(n <= 0) continue;
                buffers[i].append(chunk, static_cast<size_t>(n));
                // Each complete line is handled, and any partial remainder waits for the next
                // recv.
                for(size_t end; (end = buffers[i].find('\n')) != std::string::npos;) {
                    const std::string line = buffers[i].substr(0, end);
                    buffers[i].erase(0, end + 1);
                    request(clients_[i], line);
                }
            }
            sleep_ms(1);
        }
    }
    void request(int fd, const std::string& line) {
        if(line == "state") {
            answer(fd, std::string("ok sync=high pull=") + (pulled_ ? "yes" : "no") + " led=0,0,0");
        } else if(line == "sync pull") {
            // Only the change from released to pulled broadcasts "sync low"; a repeated pull just
            // gets "ok".
            if(!pulled_) {
                pulled_ = true;
                broadcast("sync low");
                // Before the first hand-shake armed_ is false, so a pull then does not queue a
                // re-sync.
                if(armed_) resync_pending_ = true;
            }
            answer(fd, "ok");
        } else if(line == "sync release") {
            // As with the pull, only an actual change broadcasts.
            if(pulled_) {
                pulled_ = false;
                broadcast("sync high");
            }
            answer(fd, "ok");
        } else {
            answer(fd, "err unknown command");
        }
    }

    // ---- intercom.sock and the device's side
    void accept_peer() {
        // The listening socket is non-blocking, so this returns -1 when no host is waiting.
        int fd = accept4(intercom_listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if(fd < 0) return;
        if(peer_ >= 0) {
            // A second intercom connection is closed as soon as it is accepted.
            close(fd); // one peer at a time
            return;
        }
        peer_ = fd;
    }
    void write_peer(const uint8_t* data, size_t size) {
        if(peer_ >= 0) send(peer_, data, size, MSG_NOSIGNAL);
    }
    // One byte, if one is there.
    std::optional<uint8_t> read_byte() {
        uint8_t byte;
        // Gives nothing when there is no peer or no byte waiting.
        if(peer_ >= 0 && recv(peer_, &byte, 1, MSG_DONTWAIT) == 1) return byte;
        return std::nullopt;
    }
    // Sends the leader, either on the first pass only or on every pass when repeat is set, and
    // returns true once the same byte is read back. Every other byte read is discarded. The
    // attempt gives up after 1 s or on stop. For example, phase(0x55, 5, true) resends 0x55 about
    // every 5 ms, up to roughly 200 times.
    bool phase(uint8_t leader, int interval_ms, bool repeat) {
        const Clock::time_point limit = deadline_in(1000);
        bool send_leader = true;
        while(Clock::now() < limit && !stop_) {
            accept_peer();
            if(send_leader) write_peer(&leader, 1);
            send_leader = repeat;
            // Only one byte is read per pass, so four stray bytes ahead of the echoed leader take
            // four extra passes.
            if(std::optional<uint8_t> byte = read_byte(); byte && *byte == leader) return true;
            sleep_ms(interval_ms);
        }
        return false;
    }
    bool try_sync() {
        // Clearing rx_ stops bytes from before the sync from shifting later frame boundaries.
        rx_.clear(); // a partial frame is dropped
        // The 0x55 phase must succeed before the 0xAA phase starts; a failure in either abandons
        // the attempt.
        if(!phase(0x55, 5, true) || !phase(0xAA, 1, false)) return false;
        armed_ = true; // the sync line's falling edge now requests a re-sync
        // No frames are read during this settle, so anything the host sends now waits in the
        // socket.
        sleep_ms(100);
        return true;
    }
    void pulse() {
        // A pulse is counted even while the host holds the line low, but then no edge is
        // broadcast.
        pulses_++;
        if(!pulled_) {
            broadcast("sync low");
            broadcast("sync high");
        }
    }
    void device_loop() {
        // A Fresh device pulses, tries the hand-shake, and waits about 500 ms between attempts
        // while still accepting a peer.
        if(start_ == Start::Fresh) {
            for(;;) {
                if(stop_) return;
                pulse();
                if(try_sync()) break;
                for(int i = 0; i < 50 && !stop_; i++) { // "retrying in 500 ms"
                    accept_peer();
                    sleep_ms(10);
                }
            }
        }
        armed_ = true;
        while(!stop_) {
            accept_peer();
            // exchange clears the flag, so each pull edge is served once; a pull during try_sync
            // sets it again for the next pass.
            if(resync_pending_.exchange(false)) {
                syncs_requested_++;
                // Once this thread returns, nothing reads or writes the intercom socket again.
                if(!try_sync()) return; // a failed re-sync leaves the link dead
            }
            std::deque<Frame> outgoing;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The swap takes every queued frame under the lock and writes them outside it.
                outgoing.swap(outgoing_);
            }
            for(const Frame& frame : outgoing) {
                const WireFrame wire = *encode_frame(frame.channel, frame.payload.data(), frame.payload.size());
                write_peer(wire.data(), wire.size());
            }
            uint8_t chunk[4096];
            const ssize_t n = peer_ >= 0 ? recv(peer_, chunk, sizeof(chunk), MSG_DONTWAIT) : -1;
            // A read of 0 means the host closed its end; freeing peer_ lets a later host connect.
            if(n == 0) {
                close(peer_);
                peer_ = -1;
            } else if(n > 0) {
                // Only bytes read in this main loop are counted, not those taken during the
                // hand-shake phases.
                bytes_while_linked_ += static_cast<size_t>(n);
                rx_.insert(rx_.end(), chunk, chunk + n);
                // Frames are fixed-size and taken kFrameSize bytes at a time. A bad frame is
                // counted and skipped, and the boundaries are not searched for again.
                while(rx_.size() >= kFrameSize) {
                    DecodedFrame decoded = decode_frame(rx_.data());
                    rx_.erase(rx_.begin(), rx_.begin() + kFrameSize);
                    std::lock_guard<std::mutex> lock(mutex_);
                    if(decoded.status == FrameStatus::Valid) {
                        received_.push_back(decoded.frame);
                    } else {
                        bad_frames_++;
                    }
                }
            }
            sleep_ms(1);
        }
    }

    const Start start_;
    std::atomic<bool> stop_{false};
    int board_listen_ = -1;
    int intercom_listen_ = -1;
    std::thread board_thread_;
    std::thread device_thread_;

    std::mutex board_mutex_;
    std::vector<int> clients_;
    uint32_t tick_ = 0;
    std::atomic<bool> pulled_{false};
    std::atomic<bool> armed_{false};
    std::atomic<bool> resync_pending_{false};

    // peer_ and rx_ are touched only by the device thread, so they need no lock.
    int peer_ = -1; // device thread only
    std::vector<uint8_t> rx_;
    std::atomic<int> pulses_{0};
    std::atomic<int> syncs_requested_{0};
    std::atomic<int> bad_frames_{0};
    std::atomic<size_t> bytes_while_linked_{0};
    std::mutex mutex_;
    std::deque<Frame> outgoing_;
    std::deque<Frame> received_;
};

// A failed open is recorded as a test failure and returns null, so callers still ASSERT on the
// result.
std::unique_ptr<Link> open_link(const std::string& dir, LinkOptions options = {}) {
    options.sim_dir = dir;
    std::string error;
    std::unique_ptr<Link> link = Link::open(options, &error);
    EXPECT_TRUE(link) << error;
    return link;
}

// One frame each way, checked end to end.
void expect_frames_both_ways(Link& link, FakeDevice& device) {
    StatusLightsClient lights(link);
    std::string error;
    // Preset Fade with colour 255,128,0 must reach the device as 2,0,128,255: the preset, then
    // blue, green and red.
    ASSERT_TRUE(lights.set(StatusLightsPreset::Fade, Color{255, 128, 0}, kWaitMs, &error)) << error;
    std::optional<Frame> at_device = device.wait_frame(kWaitMs);
    ASSERT_TRUE(at_device);
    EXPECT_EQ(at_device->channel, 3);
    EXPECT_EQ(at_device->payload, (std::vector<uint8_t>{2, 0, 128, 255}));

    InputClient input(link);
    const auto record = encode_input_event(InputEvent::encoder_event(-5));
    // An encoder event of -5 goes to the host on channel 0.
    device.send_frame(0, {record.begin(), record.end()});
    std::optional<InputEvent> event = input.next(kWaitMs);
    ASSERT_TRUE(event);
    EXPECT_EQ(describe(*event), "encoder -5");
    // Zero bad frames shows that the host's frames lined up with the device's frame boundaries
    // after the hand-shake.
    EXPECT_EQ(device.bad_frames(), 0);
}

TEST(Link, AnswersTheInitialSyncAndCarriesFramesBothWays) {
    TempDir dir;
    FakeDevice device(dir.path(), FakeDevice::Start::Fresh);
    std::unique_ptr<Link> link = open_link(dir.path());
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->wait_linked(kWaitMs)) << link_state_name(link->state());
    expect_frames_both_ways(*link, device);
    // The Fresh device pulses on its own, so the host never needs to pull the line.
    EXPECT_EQ(device.syncs_requested(), 0);
}

TEST(Link, AnswersTheDevicesSyncPulse) {
    TempDir dir;
    FakeDevice device(dir.path(), FakeDevice::Start::Fresh);
    // The host comes while the device's first attempt is under way.
    for(int i = 0; i < kWaitMs / 10 && device.pulses() == 0; i++) sleep_ms(10);
    ASSERT_GE(device.pulses(), 1);
    LinkOptions options;
    options.attach = AttachMode::WaitForPulse; // no joining an attempt under way
    std::unique_ptr<Link> link = open_link(dir.path(), options);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->wait_linked(kWaitMs)) << link_state_name(link->state());
    EXPECT_GE(device.pulses(), 2); // the first went by before the link was there
    EXPECT_EQ(device.syncs_requested(), 0);
    expect_frames_both_ways(*link, device);
}

TEST(Link, AttachingToALinkedDeviceRequestsAResyncFirst) {
    TempDir dir;
    // This device never pulses, so the one requested sync and zero pulses show the link pulled the
    // line itself.
    FakeDevice device(dir.path(), FakeDevice::Start::AlreadyLinked);
    std::unique_ptr<Link> link = open_link(dir.path());
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->wait_linked(kWaitMs)) << link_state_name(link->state());
    EXPECT_EQ(device.syncs_requested(), 1);
    EXPECT_EQ(device.pulses(), 0);
    expect_frames_both_ways(*link, device);
}

TEST(Link, StrayBytesBeforeTheLeaderStillSync) {
    TempDir dir;
    FakeDevice device(dir.path(), FakeDevice::Start::Fresh);
    LinkOptions options;
    // The bytes include 0xAA, the second phase's leader; the device's first phase discards it like
    // any byte other than 0x55.
    options.bytes_before_leader = {0x00, 0xAA, 0x13, 0xFF};
    std::unique_ptr<Link> link = open_link(dir.path(), options);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->wait_linked(kWaitMs)) << link_state_name(link->state());
    expect_frames_both_ways(*link, device);
}

TEST(Link, ResyncDeliversFramesSentBeforeItAndFramesFlowAfter) {
    TempDir dir;
    FakeDevice device(dir.path(), FakeDevice::Start::Fresh);
    std::unique_ptr<Link> link = open_link(dir.path());
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->wait_linked(kWaitMs));
    // The test expects all five frames, in order, on channel 7, whether the device writes them
    // before or after the hand-shake.
    for(uint8_t i = 0; i < 5; i++) device.send_frame(7, {i, 0x55, 0xAA});
    std::string error;
    // The resync pulls the sync line. The device is armed, so exactly one re-sync is requested.
    ASSERT_TRUE(link->resync(kWaitMs, &error)) << error;
    EXPECT_EQ(device.syncs_requested(), 1);
    for(uint8_t i = 0; i < 5; i++) {
        std::optional<Frame> frame = link->receive(7, kWaitMs);
        ASSERT_TRUE(frame) << "frame " << int(i);
        EXPECT_EQ(frame->payload, (std::vector<uint8_t>{i, 0x55, 0xAA}));
    }
    expect_frames_both_ways(*link, device);
    EXPECT_EQ(link->stats().bad_frames, 0u);
}

// The device arms its sync line before its 100 ms settle, so a second pull
// can come while it is still settling: the host's leaders must wait for the
// device's, or they land in a frame buffer the device then drops.
TEST(Link, BackToBackResyncs) {
    TempDir dir;
    FakeDevice device(dir.path(), FakeDevice::Start::Fresh);
    std::unique_ptr<Link> link = open_link(dir.path());
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->wait_linked(kWaitMs));
    // Three resyncs in a row must each be served, giving a count of 3.
    for(int round = 0; round < 3; round++) {
        std::string error;
        ASSERT_TRUE(link->resync(kWaitMs, &error)) << "round " << round << ": " << error;
    }
    EXPECT_EQ(device.syncs_requested(), 3);
    expect_frames_both_ways(*link, device);
}

TEST(Link, SendsNoFrameBeforeTheHandshake) {
    TempDir dir;
    FakeDevice device(dir.path(), FakeDevice::Start::AlreadyLinked);
    LinkOptions options;
    options.attach = AttachMode::WaitForPulse; // and this device never pulses
    std::unique_ptr<Link> link = open_link(dir.path(), options);
    ASSERT_TRUE(link);
    const uint8_t payload[] = {1, 2, 3};
    std::string error;
    // The send, limited to 300 ms, must fail because no hand-shake can happen.
    EXPECT_FALSE(link->send(3, payload, sizeof(payload), 300, &error));
    EXPECT_NE(error.find("not synchronised"), std::string::npos) << error;
    sleep_ms(100);
    // Because the device skipped its hand-shake, any byte the host wrote would have been counted
    // here.
    EXPECT_EQ(device.bytes_while_linked(), 0u);
    EXPECT_EQ(link->stats().frames_sent, 0u);
}

TEST(Link, ReconnectsAndSyncsAgainAfterTheDeviceRestarts) {
    TempDir dir;
    std::vector<LinkState> states;
    std::mutex states_mutex;
    LinkOptions options;
    // The callback appends under a mutex that the test thread also takes before reading the list.
    options.on_state = [&](LinkState state, const std::string&) {
        std::lock_guard<std::mutex> lock(states_mutex);
        states.push_back(state);
    };
    auto device = std::make_unique<FakeDevice>(dir.path(), FakeDevice::Start::Fresh);
    std::unique_ptr<Link> link = open_link(dir.path(), options);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->wait_linked(kWaitMs));
    // Destroying the device joins its threads and closes every socket. The new one binds the same
    // paths, because listen_at removes the old files.
    device.reset(); // closes every connection
    device = std::make_unique<FakeDevice>(dir.path(), FakeDevice::Start::Fresh);
    const Clock::time_point deadline = deadline_in(kWaitMs);
    for(;;) {
        {
            std::lock_guard<std::mutex> lock(states_mutex);
            // This waits until a Disconnected state has been seen and the latest state is Linked
            // again.
            if(states.back() == LinkState::Linked &&
               std::count(states.begin(), states.end(), LinkState::Disconnected) > 0) {
                break;
            }
        }
        ASSERT_LT(Clock::now(), deadline) << "not linked again";
        sleep_ms(10);
    }
    expect_frames_both_ways(*link, *device);
    // The new device pulses on start, so the link answered that pulse rather than pulling the
    // line.
    EXPECT_EQ(device->syncs_requested(), 0); // answered the new device's pulse
}

TEST(Link, SecondHostIsRefused) {
    TempDir dir;
    FakeDevice device(dir.path(), FakeDevice::Start::Fresh);
    std::unique_ptr<Link> first = open_link(dir.path());
    ASSERT_TRUE(first);
    LinkOptions options;
    options.sim_dir = dir.path();
    std::string error;
    // The second open on the same directory, made while the first link stays open, must fail with
    // an error naming another host.
    EXPECT_FALSE(Link::open(options, &error));
    EXPECT_NE(error.find("another host"), std::string::npos) << error;
}

} // namespace
} // namespace orvex_host
