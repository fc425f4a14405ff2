// The Wi-Fi data path end to end: frames between an air client on air.sock
// and the host's channel 2, the co-processor's own IPv6 (link-local address,
// duplicate address detection, echo), and what must not flow.
#include "air.h"
#include "linked_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace orvex_system {
namespace {

using orvex_host::WifiClient;
using orvex_host::WifiLinkState;
using orvex_host::WifiResult;
using orvex_host::WifiSecurity;
using orvex_host::WifiStatusCode;

// This host link channel carries data frames; WifiClient's control traffic uses channel 1.
constexpr uint8_t kDataChannel = 2;
constexpr Mac kPeer = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
constexpr int kQuietMs = 500; // how long "never arrives" is watched

// Lower-cases each byte so log text can be matched against ip6_text output whatever the case of
// its hex digits. Taking unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

class WifiDataTest : public ::testing::Test {
protected:
    // Every test starts with access point Lan added and an air client attached, but not yet
    // associated. station_ is the device's Wi-Fi MAC read from its directory, and the tests use it
    // as the station's address in frames.
    void SetUp() override {
        ASSERT_TRUE(device_.attach_and_link());
        wifi_ = std::make_unique<WifiClient>(device_.link());
        std::string error;
        ASSERT_TRUE(wifi_->wait_ready(kWaitMs, &error)) << error << device_.diagnostics();
        ASSERT_EQ(device_.board().request("ap add Lan"), "ok");
        air_ = std::make_unique<AirClient>(device_.dir());
        ASSERT_TRUE(air_->connected());
        std::optional<Mac> mac = device_wifi_mac(device_.dir());
        ASSERT_TRUE(mac.has_value());
        station_ = *mac;
    }

    void associate() {
        WifiResult result = wifi_->connect("Lan", "", WifiSecurity::Open);
        ASSERT_TRUE(result.ok()) << result.error << device_.diagnostics();
    }

    // The next chunk on channel 2 within the time-out.
    std::optional<std::vector<uint8_t>> host_chunk(int timeout_ms = kWaitMs) {
        std::optional<orvex_host::Frame> frame = device_.link().receive(kDataChannel, timeout_ms);
        if(!frame) return std::nullopt;
        // Only the payload is returned; nullopt means nothing arrived on channel 2 within
        // timeout_ms.
        return frame->payload;
    }

    LinkedDevice device_;
    std::unique_ptr<WifiClient> wifi_;
    std::unique_ptr<AirClient> air_;
    Mac station_{};
};

TEST_F(WifiDataTest, FramesFromTheAirReachTheHostPaddedOrSplit) {
    associate();
    // Discards whatever the air client received before this point, so later reads see only frames
    // caused by the sends below.
    air_->drain();

    // A 42-byte ARP request arrives as the 60-byte minimum, zero-padded.
    const Frame arp = arp_request(kPeer);
    ASSERT_EQ(arp.size(), 42u);
    ASSERT_TRUE(air_->send(arp));
    std::optional<std::vector<uint8_t>> padded = host_chunk();
    ASSERT_TRUE(padded.has_value()) << device_.diagnostics();
    ASSERT_EQ(padded->size(), 60u);
    EXPECT_TRUE(std::equal(arp.begin(), arp.end(), padded->begin()));
    EXPECT_TRUE(std::all_of(padded->begin() + 42, padded->end(), [](uint8_t b) { return b == 0; }));

    // A full-size IPv4 frame: 1019 bytes, then the rest.
    const Frame big = ipv4_frame(station_, kPeer, 1514);
    ASSERT_TRUE(air_->send(big));
    std::optional<std::vector<uint8_t>> head = host_chunk();
    std::optional<std::vector<uint8_t>> tail = host_chunk();
    ASSERT_TRUE(head && tail);
    ASSERT_EQ(head->size(), 1019u);
    // 1019 + 495 = 1514. The host sees the frame in chunks of at most 1019 bytes, in order, with
    // no header added, as the byte comparisons show.
    ASSERT_EQ(tail->size(), 495u);
    EXPECT_TRUE(std::equal(head->begin(), head->end(), big.begin()));
    EXPECT_TRUE(std::equal(tail->begin(), tail->end(), big.begin() + 1019));

    // IPv6 stays with the co-processor.
    const Ip6 someone = link_local_of(kPeer);
    ASSERT_TRUE(air_->send(neighbour_solicitation(kPeer, &someone, link_local_of(station_))));
    EXPECT_FALSE(host_chunk(kQuietMs).has_value());
}

TEST_F(WifiDataTest, HostFramesReachTheAirUnchanged) {
    associate();
    air_->drain();
    // 1019 is the largest chunk seen above and 60 the padded minimum. Each frame must reach the
    // air byte for byte unchanged.
    for(size_t size : {size_t{1019}, size_t{60}}) {
        SCOPED_TRACE(size);
        const Frame frame = ipv4_frame(kPeer, station_, size, static_cast<uint8_t>(size));
        ASSERT_TRUE(device_.link().send(kDataChannel, frame.data(), frame.size()));
        std::optional<Frame> seen =
            air_->receive_matching([&](const Frame& f) { return ethertype(f) == 0x0800; }, kWaitMs);
        ASSERT_TRUE(seen.has_value()) << device_.diagnostics();
        EXPECT_EQ(*seen, frame);
    }
}

TEST_F(WifiDataTest, NothingFlowsWhileNotAssociated) {
    // Before association, a host frame must not go out on the air, and an air frame must not reach
    // channel 2. Each direction is watched for kQuietMs.
    const Frame frame = ipv4_frame(kPeer, station_, 200);
    ASSERT_TRUE(device_.link().send(kDataChannel, frame.data(), frame.size()));
    EXPECT_FALSE(air_->receive(kQuietMs).has_value());
    ASSERT_TRUE(air_->send(ipv4_frame(station_, kPeer, 200)));
    EXPECT_FALSE(host_chunk(kQuietMs).has_value());

    // Once associated the same frames flow (the path itself works).
    associate();
    air_->drain();
    ASSERT_TRUE(air_->send(ipv4_frame(station_, kPeer, 200)));
    EXPECT_TRUE(host_chunk().has_value());
}

TEST_F(WifiDataTest, TheLinkLocalAddressComesFromTheMacAndAnswersEchoes) {
    associate();
    const Ip6 address = link_local_of(station_);
    ASSERT_TRUE(device_.device().wait_log("IPv6 link-local addr: ")) << device_.diagnostics();
    // The log is lower-cased so the match does not depend on the case in which the device prints
    // hex digits.
    const std::string log = lower(device_.device().log());
    EXPECT_NE(log.find("ipv6 link-local addr: " + ip6_text(address)), std::string::npos) << log;
    // The station's own solicitation came back from the access point during
    // duplicate address detection and was dropped.
    EXPECT_NE(device_.device().log().find("Dropping packet"), std::string::npos);
    EXPECT_EQ(device_.device().log().find("IPv6 DAD resolution failed"), std::string::npos);

    const Ip6 peer = link_local_of(kPeer);
    air_->drain();
    // The peer's solicitation comes before the echo. Under neighbour discovery, it lets the
    // station learn the peer's link-layer address for the reply.
    ASSERT_TRUE(air_->send(neighbour_solicitation(kPeer, &peer, address)));
    ASSERT_TRUE(air_->send(echo_request(station_, kPeer, peer, address, 0x4242, 1)));
    std::optional<Frame> reply = air_->receive_matching([](const Frame& f) { return is_echo_reply(f, 0x4242, 1); }, kWaitMs);
    EXPECT_TRUE(reply.has_value()) << device_.diagnostics();
}

TEST_F(WifiDataTest, ADefendedAddressIsLoggedAndConnectStillSucceeds) {
    const Ip6 address = link_local_of(station_);
    // An air client that claims the station's address whenever it is probed.
    std::atomic<bool> stop{false};
    std::atomic<int> defended{0};
    AirClient defender(device_.dir());
    ASSERT_TRUE(defender.connected());
    // Polls in 50 ms steps so it notices stop promptly. It answers every solicitation for the
    // station's address with an advertisement from kPeer.
    std::thread defending([&] {
        while(!stop) {
            std::optional<Frame> frame = defender.receive(50);
            if(frame && is_solicitation_for(*frame, address)) {
                defender.send(neighbour_advertisement(kPeer, address));
                defended++;
            }
        }
    });
    WifiResult result = wifi_->connect("Lan", "", WifiSecurity::Open);
    const bool logged = device_.device().wait_log("IPv6 DAD resolution failed in 5000 ms");
    // The defender stays active until the log line appears or wait_log gives up. It is joined
    // before the checks, so the thread no longer touches this test's locals.
    stop = true;
    defending.join();
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_GT(defended.load(), 0);
    EXPECT_TRUE(logged) << device_.diagnostics();
}

TEST_F(WifiDataTest, ControlIsAnsweredDuringAFloodAndEchoesSurviveABlockedHost) {
    associate();
    const Ip6 address = link_local_of(station_);
    ASSERT_TRUE(device_.device().wait_log("IPv6 link-local addr: "));

    // A flood for the host: channel 1 still gets through.
    std::atomic<bool> stop{false};
    // Sends a 1000-byte IPv4 frame every 200 µs, about 5000 a second, for as long as get_info is
    // running.
    std::thread flood([&] {
        const Frame frame = ipv4_frame(station_, kPeer, 1000);
        while(!stop) {
            air_->send(frame);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    WifiResult info = wifi_->get_info(kWaitMs);
    stop = true;
    flood.join();
    EXPECT_TRUE(info.ok()) << info.error;
    EXPECT_EQ(info.response.info.state, WifiLinkState::Up);

    // The host stops reading (CTS held): frames for it pile up and are
    // dropped, while the co-processor's own IPv6 is still answered.
    ASSERT_EQ(device_.board().request("cts hold"), "ok");
    // 200 ARP requests are sent while the host is held, so frames for it pile up as the existing
    // comment describes.
    for(int i = 0; i < 200; i++) air_->send(arp_request(kPeer));
    const Ip6 peer = link_local_of(kPeer);
    // A separate air client sends the solicitation and the echo request, and the reply is looked
    // for on this client's own receive stream.
    AirClient pinger(device_.dir());
    ASSERT_TRUE(pinger.connected());
    ASSERT_TRUE(pinger.send(neighbour_solicitation(kPeer, &peer, address)));
    ASSERT_TRUE(pinger.send(echo_request(station_, kPeer, peer, address, 0x77, 9)));
    std::optional<Frame> reply =
        pinger.receive_matching([](const Frame& f) { return is_echo_reply(f, 0x77, 9); }, kWaitMs);
    EXPECT_TRUE(reply.has_value()) << device_.diagnostics();
    ASSERT_EQ(device_.board().request("cts release"), "ok");
}

} // namespace
} // namespace orvex_system
