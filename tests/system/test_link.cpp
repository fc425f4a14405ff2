// The host link end to end: the firmware process and the host emulator's
// library as its host, over intercom.sock and board.sock.
#include "linked_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex_system {
namespace {

using orvex_host::StatusLightsClient;
using orvex_host::StatusLightsPreset;
using orvex_host::WireFrame;

constexpr uint8_t kInputChannel = 0;
constexpr uint8_t kStatusLightsChannel = 3;
constexpr uint8_t kCliChannel = 4;
constexpr uint8_t kLeader1 = 0x55;
constexpr uint8_t kLeader2 = 0xAA;

// A host of the test's own on intercom.sock, for what the emulator does not
// do: it sees the device's frames as the raw 1024-byte images they are, and
// it can write its 0xAA and its first frame in one write. Plain sockets; the
// emulator's library only encodes and decodes.
class RawHost {
public:
    explicit RawHost(const std::string& dir) : fd_(connect_unix(dir + "/intercom.sock")) {}
    ~RawHost() {
        if(fd_ >= 0) close(fd_);
    }
    RawHost(const RawHost&) = delete;
    RawHost& operator=(const RawHost&) = delete;

    // Joins the device's initial hand-shake: waits for the device's 0x55 and
    // answers it with one 0x55, then waits for the device's 0xAA (its second
    // phase) and writes its own 0xAA with `behind_leader` in the same write.
    // A 0x55 answered between two of the device's attempts is lost; the
    // next attempt is then answered.
    bool handshake(const std::vector<uint8_t>& behind_leader, int timeout_ms = kWaitMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while(Clock::now() < deadline) {
            if(!skip_through(kLeader1, deadline)) return false;
            if(!write(&kLeader1, 1)) return false;
            // More 0x55s may come before the device has read the answer.
            if(!skip_through(kLeader2, std::min(deadline, Clock::now() + std::chrono::milliseconds(1500)))) continue;
            std::vector<uint8_t> last = {kLeader2};
            last.insert(last.end(), behind_leader.begin(), behind_leader.end());
            return write(last.data(), last.size());
        }
        return false;
    }

    bool write(const uint8_t* data, size_t size) {
        // One send for the whole buffer as long as the socket has room.
        size_t sent = 0;
        while(sent < size) {
            ssize_t n = send(fd_, data + sent, size - sent, MSG_NOSIGNAL);
            if(n < 0 && errno == EINTR) continue;
            if(n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    bool write_frame(const WireFrame& wire) {
        return write(wire.data(), wire.size());
    }

    // The next 1024 bytes from the device.
    std::optional<WireFrame> read_frame(int timeout_ms = kWaitMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while(in_.size() < orvex_host::kFrameSize) {
            if(!fill(deadline)) return std::nullopt;
        }
        WireFrame wire;
        std::copy(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(wire.size()), wire.begin());
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(wire.size()));
        return wire;
    }

private:
    using Clock = std::chrono::steady_clock;

    // Drops what the device sent up to and including `byte`.
    bool skip_through(uint8_t byte, Clock::time_point deadline) {
        for(;;) {
            while(!in_.empty()) {
                uint8_t front = in_.front();
                in_.pop_front();
                if(front == byte) return true;
            }
            if(!fill(deadline)) return false;
        }
    }
    // Waits for bytes from the device and keeps them.
    bool fill(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if(fd_ < 0 || left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if(poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        uint8_t buffer[4096];
        ssize_t n = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
        if(n == 0) return false;
        if(n > 0) in_.insert(in_.end(), buffer, buffer + n);
        return true;
    }

    int fd_;
    std::deque<uint8_t> in_;
};

// Whether every byte after a frame's data, up to its check, is zero.
bool zero_after_data(const WireFrame& wire) {
    const size_t end = orvex_host::kDataOffset + std::min<size_t>(orvex_host::wire_data_size(wire.data()),
                                                                  orvex_host::kMaxPayload);
    for(size_t i = end; i < orvex_host::kCheckOffset; i++) {
        if(wire[i] != 0) return false;
    }
    return true;
}

std::string describe_wire(const WireFrame& wire) {
    const orvex_host::DecodedFrame decoded = orvex_host::decode_frame(wire.data());
    return "channel " + std::to_string(decoded.channel) + ", size " + std::to_string(decoded.data_size) + ", " +
           orvex_host::describe_status(decoded) + ": " + orvex_host::hex_bytes(wire.data(), wire.size(), 96);
}

// The status-light command for a static colour, as one frame image.
WireFrame colour_frame(uint8_t r, uint8_t g, uint8_t b) {
    const auto command = orvex_host::encode_status_lights_command(StatusLightsPreset::StaticColor, {r, g, b});
    return *orvex_host::encode_frame(kStatusLightsChannel, command.data(), command.size());
}

std::string led_event(uint8_t r, uint8_t g, uint8_t b) {
    char event[32];
    std::snprintf(event, sizeof(event), "led %u %u %u", r, g, b);
    return event;
}

// Sends a static colour and waits for the LED to show it.
bool show_colour(LinkedDevice& d, uint8_t r, uint8_t g, uint8_t b) {
    StatusLightsClient lights(d.link());
    std::string error;
    if(!lights.set(StatusLightsPreset::StaticColor, {r, g, b}, kWaitMs, &error)) {
        ADD_FAILURE() << "sending the command: " << error;
        return false;
    }
    char event[32];
    std::snprintf(event, sizeof(event), "led %u %u %u", r, g, b);
    if(d.board().next_event(event).empty()) {
        ADD_FAILURE() << "no '" << event << "' event\n" << d.diagnostics();
        return false;
    }
    return true;
}

TEST(Link, InitialSyncThenFramesBothWays) {
    LinkedDevice d;
    ASSERT_TRUE(d.attach_and_link());
    // Device to host: the input service reports the switch position in use
    // once the link is up.
    EXPECT_EQ(describe(d.next_input()), "switch off") << d.diagnostics();
    // Host to device: a status-light command reaches its service.
    EXPECT_TRUE(show_colour(d, 64, 128, 192));
    const orvex_host::LinkStats stats = d.link().stats();
    EXPECT_EQ(stats.bad_frames, 0u);
    EXPECT_EQ(stats.handshakes, 1u);
}

TEST(Link, WithoutAHostTheDeviceRetriesThenALateHostSyncs) {
    LinkedDevice d;
    ASSERT_TRUE(d.device().wait_log(kInitialSyncFailed, 3)) << d.diagnostics();
    // One attempt: the pulse, a phase-1 limit of 1000 ms, then 500 ms.
    const std::vector<long> ticks = log_ticks(d.device().log(), kInitialSyncFailed);
    ASSERT_GE(ticks.size(), 3u) << d.diagnostics();
    for(size_t i = 1; i < ticks.size(); i++) {
        EXPECT_GE(ticks[i] - ticks[i - 1], 1400) << "attempt " << i << "\n" << d.diagnostics();
        EXPECT_LE(ticks[i] - ticks[i - 1], 4000) << "attempt " << i << "\n" << d.diagnostics();
    }
    // Each attempt starts with a pulse on the sync line.
    size_t pulses = 0;
    for(const std::string& event : d.board().events_so_far()) pulses += event.find(" sync low") != std::string::npos;
    EXPECT_GE(pulses, 2u);

    // A host that comes late is answered at the next attempt.
    ASSERT_TRUE(d.attach_and_link());
    EXPECT_EQ(describe(d.next_input()), "switch off") << d.diagnostics();
    EXPECT_TRUE(show_colour(d, 8, 16, 24));
}

TEST(Link, StrayBytesBeforeTheLeaderStillSync) {
    LinkedDevice d;
    orvex_host::LinkOptions options;
    // Neither leader nor anything near it, then each leader out of place.
    options.bytes_before_leader = {0x00, 0xFF, 0x13, 0x54, 0x56, 0xAA};
    ASSERT_TRUE(d.attach_and_link(options));
    // Frames are aligned in both directions afterwards.
    EXPECT_EQ(describe(d.next_input()), "switch off") << d.diagnostics();
    EXPECT_TRUE(show_colour(d, 32, 0, 248));
    EXPECT_EQ(d.link().stats().bad_frames, 0u);
}

TEST(Link, HostResyncThenFramesFlow) {
    LinkedDevice d;
    ASSERT_TRUE(d.attach_and_link());
    ASSERT_EQ(describe(d.next_input()), "switch off") << d.diagnostics();
    for(int round = 0; round < 3; round++) {
        std::string error;
        ASSERT_TRUE(d.link().resync(kWaitMs, &error)) << "round " << round << ": " << error << "\n" << d.diagnostics();
        ASSERT_EQ(d.board().request("button back press"), "ok");
        EXPECT_EQ(describe(d.next_input()), "button back press") << "round " << round;
        ASSERT_EQ(d.board().request("button back release"), "ok");
        EXPECT_EQ(describe(d.next_input()), "button back release") << "round " << round;
        EXPECT_TRUE(show_colour(d, static_cast<uint8_t>(8 * (round + 1)), 0, 0)) << "round " << round;
    }
    EXPECT_EQ(d.device().log().find("Externally requested sync failed"), std::string::npos) << d.diagnostics();
    EXPECT_EQ(d.link().stats().bad_frames, 0u);
}

// Re-syncs while the device is sending: every event arrives exactly once.
TEST(Link, ResyncWhileFramesAreInFlightLosesAndRepeatsNothing) {
    LinkedDevice d;
    ASSERT_TRUE(d.attach_and_link());
    ASSERT_EQ(describe(d.next_input()), "switch off") << d.diagnostics();

    constexpr int kMoves = 30;
    constexpr int kCounts = 1000;
    std::atomic<bool> moved{true};
    std::thread turner([&] {
        BoardClient knob(d.dir());
        for(int i = 0; i < kMoves; i++) {
            if(knob.request("encoder move " + std::to_string(kCounts)) != "ok") moved = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    bool resyncs_ok = true;
    std::string error;
    for(int round = 0; round < 3 && resyncs_ok; round++) resyncs_ok = d.link().resync(kWaitMs, &error);
    turner.join();
    ASSERT_TRUE(resyncs_ok) << error << "\n" << d.diagnostics();
    ASSERT_TRUE(moved);

    // Then a button press marks the end of the encoder's events.
    ASSERT_EQ(d.board().request("button ok press"), "ok");
    long sum = 0;
    std::optional<orvex_host::InputEvent> event;
    for(event = d.next_input(); event && event->device == orvex_host::InputDevice::Encoder; event = d.next_input()) {
        sum += event->encoder_delta;
    }
    EXPECT_EQ(sum, kMoves * kCounts) << d.diagnostics();
    EXPECT_EQ(describe(event), "button ok press");
    EXPECT_EQ(d.link().stats().bad_frames, 0u);
    EXPECT_EQ(d.device().log().find("[E][IntercomSrv]"), std::string::npos) << d.diagnostics();
}

TEST(Link, CorruptedFrameIsDumpedAndStopsReceptionForGood) {
    LinkedDevice d;
    ASSERT_TRUE(d.attach_and_link());
    ASSERT_EQ(describe(d.next_input()), "switch off") << d.diagnostics();

    // A static-colour command whose check is off by one bit.
    const uint8_t command[4] = {1, 0xC0, 0x80, 0x40};
    std::optional<orvex_host::WireFrame> wire = orvex_host::encode_frame(kStatusLightsChannel, command, 4);
    ASSERT_TRUE(wire.has_value());
    const uint16_t bad_check = static_cast<uint16_t>(orvex_host::wire_check(wire->data()) ^ 0x0100);
    orvex_host::set_wire_check(wire->data(), bad_check);
    ASSERT_TRUE(d.link().send_wire(*wire));

    // The error text every 5 s, after the dump of the frame as received.
    ASSERT_TRUE(d.device().wait_log(kCorruptedFrame, 2)) << d.diagnostics();
    const std::string log = d.device().log();
    const std::vector<long> ticks = log_ticks(log, kCorruptedFrame);
    ASSERT_GE(ticks.size(), 2u) << log;
    EXPECT_GE(ticks[1] - ticks[0], 4900) << log;
    EXPECT_LE(ticks[1] - ticks[0], 8000) << log;

    // 1019 payload bytes, 32 a line: the command's bytes, then the zeroes
    // the host sent up to the check.
    std::string dump = "chan : 3\r\nsize : 4\r\ndata : \r\n01 C0 80 40 ";
    for(int i = 4; i < 32; i++) dump += "00 ";
    dump += "\r\n00 ";
    char check[32];
    // The dump ends its line: the next log line starts on a line of its own.
    std::snprintf(check, sizeof(check), "\r\ncheck: 0x%04X\r\n", bad_check);
    EXPECT_EQ(count(log, dump), 1u) << log;
    EXPECT_EQ(count(log, check), 1u) << log;
    EXPECT_LT(log.find(dump), log.find(check));
    EXPECT_LT(log.find(check), log.find(kCorruptedFrame));

    // A good command afterwards reaches no callback: the LED stays dark
    // while the error repeats.
    StatusLightsClient lights(d.link());
    ASSERT_TRUE(lights.set(StatusLightsPreset::StaticColor, {64, 128, 192}));
    ASSERT_TRUE(d.device().wait_log(kCorruptedFrame, 3)) << d.diagnostics();
    for(const std::string& event : d.board().events_so_far()) {
        EXPECT_EQ(event.find(" led "), std::string::npos) << event;
    }
    const std::string state = d.board().request("state");
    EXPECT_NE(state.find(" led=0,0,0"), std::string::npos) << state;
    EXPECT_EQ(count(d.device().log(), "chan : "), 1u) << "the frame is dumped once";
    EXPECT_TRUE(d.device().running());
}

TEST(Link, HeldCtsEndsInOtherSideHasDied) {
    LinkedDevice d;
    ASSERT_TRUE(d.attach_and_link());
    ASSERT_EQ(describe(d.next_input()), "switch off") << d.diagnostics();

    ASSERT_EQ(d.board().request("cts hold"), "ok");
    // The press is sent, but its frame cannot leave.
    ASSERT_EQ(d.board().request("button start press"), "ok");
    ASSERT_TRUE(d.device().wait_log(kOtherSideDied)) << d.diagnostics();
    EXPECT_FALSE(d.next_input(200).has_value());
    EXPECT_TRUE(d.device().running());
}

// A checksum-valid frame for a channel the table does not have is dropped
// (and logged); the link goes on.
TEST(Link, FrameForChannelSixteenIsDroppedAndTheLinkGoesOn) {
    LinkedDevice d;
    ASSERT_TRUE(d.attach_and_link());
    ASSERT_EQ(describe(d.next_input()), "switch off") << d.diagnostics();

    const uint8_t command[4] = {1, 0xFF, 0xFF, 0xFF};
    std::optional<orvex_host::WireFrame> wire = orvex_host::encode_frame(kStatusLightsChannel, command, 4);
    ASSERT_TRUE(wire.has_value());
    (*wire)[0] = 16 + kStatusLightsChannel; // would alias channel 3 if masked
    orvex_host::set_wire_check(wire->data(), orvex_host::frame_check(wire->data()));
    ASSERT_TRUE(d.link().send_wire(*wire));
    ASSERT_TRUE(d.device().wait_log("Frame for unknown channel 19 dropped")) << d.diagnostics();

    // The LED was dark: the first colour it shows is the next command's.
    StatusLightsClient lights(d.link());
    ASSERT_TRUE(lights.set(StatusLightsPreset::StaticColor, {0, 64, 0}));
    const std::string first = d.board().next_event("led ");
    EXPECT_EQ(first.substr(first.find(" led ") + 1), "led 0 64 0") << first;
    EXPECT_EQ(d.device().log().find("Corrupted frame received"), std::string::npos) << d.diagnostics();
}

// The device has one transmit buffer for all channels: a short frame that
// follows a longer one on another channel carries zeroes after its data,
// not the end of the earlier frame.
TEST(Link, FramesCarryZeroesAfterTheirData) {
    LinkedDevice d;
    RawHost host(d.dir());
    ASSERT_TRUE(host.handshake({})) << d.diagnostics();
    // Every frame from the device is checked on the way.
    auto next = [&](int timeout_ms) {
        std::optional<WireFrame> frame = host.read_frame(timeout_ms);
        if(frame) {
            EXPECT_EQ(orvex_host::decode_frame(frame->data()).status, orvex_host::FrameStatus::Valid)
                << describe_wire(*frame);
            EXPECT_TRUE(zero_after_data(*frame)) << describe_wire(*frame);
        }
        return frame;
    };
    std::optional<WireFrame> frame = next(kWaitMs);
    ASSERT_TRUE(frame.has_value()) << d.diagnostics();
    ASSERT_EQ(orvex_host::wire_channel(frame->data()), kInputChannel) << describe_wire(*frame);

    // A command-line session: its greeting and the echo of typed keys come
    // in frames on channel 4 of up to 64 bytes.
    const std::vector<uint8_t> spawn = *orvex_host::encode_cli_message(orvex_host::CliMessageType::Spawn);
    ASSERT_TRUE(host.write_frame(*orvex_host::encode_frame(kCliChannel, spawn.data(), spawn.size())));
    // Then an input event (4 bytes) right after a longer frame: keys are
    // typed until their echo ends in a frame longer than the event (how the
    // echo is cut into frames depends on timing), then the button changes.
    bool pressed = false;
    bool checked = false;
    for(int round = 0; round < 10 && !checked && !testing::Test::HasFailure(); round++) {
        const std::vector<uint8_t> keys =
            *orvex_host::encode_cli_message(orvex_host::CliMessageType::Data, "abcdefghijklmnopqrst");
        ASSERT_TRUE(host.write_frame(*orvex_host::encode_frame(kCliChannel, keys.data(), keys.size())));
        std::optional<WireFrame> last;
        while((frame = next(300))) last = frame;
        ASSERT_TRUE(last.has_value()) << "no echo\n" << d.diagnostics();
        pressed = !pressed;
        ASSERT_EQ(d.board().request(pressed ? "button ok press" : "button ok release"), "ok");
        for(frame = next(kWaitMs); frame && orvex_host::wire_channel(frame->data()) != kInputChannel;
            frame = next(kWaitMs)) {
            last = frame;
        }
        ASSERT_TRUE(frame.has_value()) << "no input event\n" << d.diagnostics();
        EXPECT_EQ(orvex_host::wire_data_size(frame->data()), orvex_host::kInputEventSize) << describe_wire(*frame);
        checked = orvex_host::wire_channel(last->data()) == kCliChannel &&
                  orvex_host::wire_data_size(last->data()) > orvex_host::kInputEventSize;
    }
    EXPECT_TRUE(checked) << "no input event right after a longer frame";
}

// A host that writes its 0xAA and its first frame in one write: when the
// device's second phase ends, the frame's first bytes already wait in its
// receive FIFO behind the 0xAA. They begin that frame: it is delivered
// whole and the link stays up both ways.
TEST(Link, FrameInTheSameWriteAsTheHostsLeaderIsDelivered) {
    LinkedDevice d;
    RawHost host(d.dir());
    const WireFrame first = colour_frame(16, 32, 48);
    ASSERT_TRUE(host.handshake(std::vector<uint8_t>(first.begin(), first.end()))) << d.diagnostics();
    EXPECT_FALSE(d.board().next_event(led_event(16, 32, 48)).empty()) << d.diagnostics();

    // Aligned afterwards: the next command too, and the device's first
    // frame to the host.
    ASSERT_TRUE(host.write_frame(colour_frame(48, 32, 16)));
    EXPECT_FALSE(d.board().next_event(led_event(48, 32, 16)).empty()) << d.diagnostics();
    std::optional<WireFrame> frame = host.read_frame();
    ASSERT_TRUE(frame.has_value()) << d.diagnostics();
    const orvex_host::DecodedFrame decoded = orvex_host::decode_frame(frame->data());
    EXPECT_EQ(decoded.status, orvex_host::FrameStatus::Valid) << describe_wire(*frame);
    EXPECT_EQ(decoded.channel, kInputChannel);
    EXPECT_EQ(d.device().log().find(kCorruptedFrame), std::string::npos) << d.diagnostics();
}

// A frame for a channel nobody receives on is dropped, and the device says
// so in its log, at most once a second per channel.
TEST(Link, FrameForAChannelWithoutReceiverIsLoggedAtMostOnceASecond) {
    LinkedDevice d;
    ASSERT_TRUE(d.attach_and_link());
    ASSERT_EQ(describe(d.next_input()), "switch off") << d.diagnostics();
    const std::string line = "[W][IntercomSrv] \x1b[0mFrame for channel 9 dropped: no receiver\r\n";
    const uint8_t request[2] = {1, 2};
    for(int i = 0; i < 3; i++) ASSERT_TRUE(d.link().send(9, request, sizeof(request)));
    ASSERT_TRUE(d.device().wait_log(line)) << d.diagnostics();

    // Once a second has passed, the next frame is reported again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(d.link().send(9, request, sizeof(request)));
    ASSERT_TRUE(d.device().wait_log(line, 2)) << d.diagnostics();
    const std::vector<long> ticks = log_ticks(d.device().log(), line);
    for(size_t i = 1; i < ticks.size(); i++) EXPECT_GE(ticks[i] - ticks[i - 1], 1000) << d.diagnostics();

    // The link goes on.
    EXPECT_TRUE(show_colour(d, 0, 0, 96));
    EXPECT_EQ(d.device().log().find(kCorruptedFrame), std::string::npos) << d.diagnostics();
}

} // namespace
} // namespace orvex_system
