// The host link end to end: the firmware process and the host emulator's
// library as its host, over intercom.sock and board.sock.
#include "linked_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace orvex_system {
namespace {

using orvex_host::StatusLightsClient;
using orvex_host::StatusLightsPreset;

constexpr uint8_t kStatusLightsChannel = 3;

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
    std::snprintf(check, sizeof(check), "\r\ncheck: 0x%04X", bad_check);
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

} // namespace
} // namespace orvex_system
