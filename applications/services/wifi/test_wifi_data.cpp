// The Wi-Fi data path's frames: the routing rule as a table, then frames
// from the air through the driver's receive hook to the host (channel 2 of
// the intercom's fake) and from the host to the air, on the stand-in.

#include "wifi_data_test_internal.h"

#include <array>

namespace {

using namespace wifi_test;

// ---- the routing rule ----

TEST(WifiDataRoute, EachFrameGoesWhereItsTypeLengthAndSourceSay) {
    const Mac own = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    // This is the IPv6 solicited-node multicast MAC, 33:33:ff followed by the last three bytes of
    // own.
    const Mac solicited = {0x33, 0x33, 0xFF, 0xCC, 0xDD, 0xEE};
    constexpr uint8_t kTentative = 0x08, kPreferred = 0x30, kDeprecated = 0x10;
    // Rows sit on each boundary: 13/14 bytes for the header, 1019/1020 for ARP to the host, and
    // 1514/1515 for IPv4. They also pair each own-address state with the station's own IPv6 echo.
    const struct {
        const char* what;
        Bytes frame;
        uint8_t state;
        WifiFrameRoute route;
    } cases[] = {
        {"13 bytes", Bytes(13, 0), kPreferred, WifiFrameRouteDropShort},
        {"a bare header", filled(kBroadcast, kPeerMac, kArp, 14), kPreferred, WifiFrameRouteToHost},
        {"ARP", filled(kBroadcast, kPeerMac, kArp, 42), kTentative, WifiFrameRouteToHost},
        {"IPv4 of 1514", filled(own, kPeerMac, kIpv4, 1514), kPreferred, WifiFrameRouteToHost},
        {"ARP of 1019", filled(own, kPeerMac, kArp, 1019), kPreferred, WifiFrameRouteToHost},
        {"ARP of 1020", filled(own, kPeerMac, kArp, 1020), kPreferred, WifiFrameRouteDropUndelimited},
        {"IPv4 of 1515", filled(own, kPeerMac, kIpv4, 1515), kPreferred, WifiFrameRouteDropOversized},
        {"IPv6 of 1514", filled(own, kPeerMac, kIpv6, 1514), kPreferred, WifiFrameRouteToStack},
        {"own echo, tentative", filled(solicited, own, kIpv6, 78), kTentative, WifiFrameRouteDropOwnEcho},
        {"own echo, no address", filled(solicited, own, kIpv6, 78), 0x00, WifiFrameRouteDropOwnEcho},
        {"own echo, deprecated", filled(solicited, own, kIpv6, 78), kDeprecated, WifiFrameRouteDropOwnEcho},
        {"own echo, preferred", filled(solicited, own, kIpv6, 78), kPreferred, WifiFrameRouteToStack},
        {"own unicast to us, tentative", filled(own, own, kIpv6, 78), kTentative, WifiFrameRouteToStack},
        {"a peer's multicast, tentative", filled(solicited, kPeerMac, kIpv6, 78), kTentative,
         WifiFrameRouteToStack},
        {"own IPv4 echo, tentative", filled(kBroadcast, own, kIpv4, 60), kTentative, WifiFrameRouteToHost},
    };
    for(const auto& c : cases) {
        // The route depends only on the frame, its length, the station's MAC and the state of its
        // own address. No station is needed.
        EXPECT_EQ(c.route, wifi_data_route(c.frame.data(), c.frame.size(), own.data(), c.state)) << c.what;
    }
}

// ---- frames through the station ----

class WifiData : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        // Frames can only flow once the station has joined, so each test starts joined.
        ensure_joined();
    }

    // Sends `frames` from the air, then an ARP marker, and returns what
    // reached channel 2 before the marker (frames reach the host in order).
    static std::vector<Bytes> to_host(const std::vector<Bytes>& frames) {
        // The seed goes up on each call, so this call's marker differs from an earlier call's
        // marker that could still arrive.
        static uint8_t marker_seed = 0;
        intercom_fake::IntercomFake& link = station().link();
        // Counting starts from channel 2's current total, so traffic from earlier tests is not
        // returned.
        size_t from = link.sent_count(IntercomChannelWifiData);
        for(const Bytes& frame : frames) EXPECT_TRUE(station().receive(frame));
        Bytes marker = filled(kBroadcast, kPeerMac, kArp, 60, ++marker_seed);
        EXPECT_TRUE(station().receive(marker));
        std::vector<Bytes> payloads;
        for(;;) {
            // Each wait asks for one frame more than already collected, with 10 s allowed per
            // frame.
            if(!link.wait_sent(IntercomChannelWifiData, from + payloads.size() + 1, 10000)) {
                ADD_FAILURE() << "the marker did not reach the host";
                return payloads;
            }
            Bytes payload = link.sent(IntercomChannelWifiData, from + payloads.size())[0].payload;
            // Frames reach the host in order, so everything before the marker is everything these
            // frames produced.
            if(payload == marker) return payloads;
            payloads.push_back(payload);
        }
    }
};

TEST_F(WifiData, ShortFramesReachTheHostPaddedWithZerosNotWithTheDriversStaleBytes) {
    // A long frame first leaves its bytes in the driver's reused buffer.
    const Bytes stale = filled(kBroadcast, kPeerMac, kIpv4, 1000, 0xA0);
    // The lengths sit around 60: 14 is a bare header, and 59/61 straddle the padded size.
    const size_t lengths[] = {14, 42, 59, 60, 61};
    std::vector<Bytes> frames;
    for(size_t length : lengths) {
        frames.push_back(stale);
        frames.push_back(filled(kBroadcast, kPeerMac, kArp, length, 7));
    }
    std::vector<Bytes> host = to_host(frames);
    // The 1000-byte stale frames reach the host too, so there are two host frames per length.
    ASSERT_EQ(frames.size(), host.size());
    for(size_t i = 0; i < std::size(lengths); i++) {
        SCOPED_TRACE(lengths[i]);
        const Bytes& sent = frames[2 * i + 1];
        Bytes expected = sent;
        // A 42-byte ARP frame should arrive as its 42 bytes plus 18 zeros, while 60 and 61 arrive
        // unchanged.
        expected.resize(std::max<size_t>(sent.size(), 60), 0);
        EXPECT_EQ(expected, host[2 * i + 1]);
    }
}

TEST_F(WifiData, LongIpv4FramesAreSplitAt1019AndOtherLongFramesAreDropped) {
    const WifiDataCounters before = station().counters();
    const Bytes ipv4 = filled(kBroadcast, kPeerMac, kIpv4, 1514);
    const Bytes arp_fits = filled(kBroadcast, kPeerMac, kArp, 1019);
    const Bytes arp_long = filled(kBroadcast, kPeerMac, kArp, 1020);
    // arp_long sits between the others, so its drop must not disturb the frame after it.
    std::vector<Bytes> host = to_host({ipv4, arp_long, arp_fits});
    ASSERT_EQ(3u, host.size());
    EXPECT_EQ(Bytes(ipv4.begin(), ipv4.begin() + 1019), host[0]);
    EXPECT_EQ(Bytes(ipv4.begin() + 1019, ipv4.end()), host[1]);
    // The 1514-byte frame is split as 1019 + 495 bytes.
    EXPECT_EQ(495u, host[1].size());
    EXPECT_EQ(arp_fits, host[2]);
    EXPECT_EQ(before.rx_undelimited + 1, station().counters().rx_undelimited);
}

TEST_F(WifiData, Ipv6NeverReachesTheHost) {
    const WifiDataCounters before = station().counters();
    const Ip6 peer = link_local(kPeerMac);
    const Ip6 own = link_local(station().mac());
    // The multicast MAC is built from the last three bytes of the station's own link-local
    // address.
    const Mac solicited = {0x33, 0x33, 0xFF, own[13], own[14], own[15]};
    const Bytes ns = ethernet(solicited, kPeerMac, kIpv6, icmp6(peer, own, 255, neighbour_solicitation(own, kPeerMac)));
    const Bytes other = filled(kAllNodesMac, kPeerMac, kIpv6, 200);
    EXPECT_TRUE(to_host({ns, other}).empty());
    // Both frames are counted as handed to the stack, although neither reached the host.
    EXPECT_EQ(before.rx_to_stack + 2, station().counters().rx_to_stack);
}

TEST_F(WifiData, HostFramesReachTheAirUnchangedAndShortOnesAreDropped) {
    const Bytes frames[] = {
        filled(kPeerMac, station().mac(), kIpv4, 1019),
        filled(kPeerMac, station().mac(), kArp, 60),
        filled(kBroadcast, station().mac(), kArp, 14),
    };
    const WifiDataCounters before = station().counters();
    intercom_fake::IntercomFake& link = station().link();
    size_t from = Air::get().count();
    uint64_t ticket = 0;
    // The 13-byte frame goes first. Waiting on the last ticket then covers every delivery.
    ticket = link.deliver(IntercomChannelWifiData, Bytes(13, 0xEE));
    for(const Bytes& frame : frames) ticket = link.deliver(IntercomChannelWifiData, frame);
    ASSERT_TRUE(link.wait_delivered(ticket, 10000));
    EXPECT_EQ(std::vector<Bytes>(std::begin(frames), std::end(frames)), Air::get().since(from));
    const WifiDataCounters after = station().counters();
    // Four frames were delivered but tx_from_host rises by three, so the short one counts only in
    // tx_short.
    EXPECT_EQ(before.tx_from_host + 3, after.tx_from_host);
    EXPECT_EQ(before.tx_short + 1, after.tx_short);
}

TEST_F(WifiData, HostFramesWhileNotAssociatedAreDroppedAndCounted) {
    ASSERT_EQ(SL_STATUS_OK, station().leave());
    const WifiDataCounters before = station().counters();
    intercom_fake::IntercomFake& link = station().link();
    size_t from = Air::get().count();
    ASSERT_TRUE(link.wait_delivered(
        link.deliver(IntercomChannelWifiData, filled(kPeerMac, station().mac(), kIpv4, 100)), 10000));
    EXPECT_TRUE(Air::get().since(from).empty());
    const WifiDataCounters after = station().counters();
    EXPECT_EQ(before.tx_unassociated + 1, after.tx_unassociated);
    // Dropping a frame while not associated is not counted as a send failure.
    EXPECT_EQ(before.tx_failed, after.tx_failed);
}

TEST_F(WifiData, RawSendFailuresAreCountedAndLoggedAtMostOnceASecond) {
    umbo_test::LogCapture log;
    const WifiDataCounters before = station().counters();
    intercom_fake::IntercomFake& link = station().link();
    // Until cleared: the IP stack's own sends may meet the failure as well.
    const uint32_t start = umbo_get_tick();
    sim_netproc_fail_count("sl_wifi_send_raw_data_frame", SL_STATUS_INVALID_PARAMETER, 0);
    uint64_t ticket = 0;
    for(int i = 0; i < 5; i++) {
        ticket = link.deliver(IntercomChannelWifiData, filled(kPeerMac, station().mac(), kIpv4, 100));
    }
    bool delivered = link.wait_delivered(ticket, 10000);
    // The failure is cleared before the assert, so a failed assert cannot leave raw sends failing
    // for the tests that follow.
    sim_netproc_fail_count("sl_wifi_send_raw_data_frame", 0, 0);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(before.tx_failed + 5, station().counters().tx_failed);
    std::string text = log.text();
    size_t lines = 0;
    // The first match needs the status text; each later search matches any line with the prefix.
    for(size_t at = text.find("Frame from the host not sent: 0x21"); at != std::string::npos;
        at = text.find("Frame from the host not sent", at + 1)) {
        lines++;
    }
    // One line per second at most (the test may have taken longer than one).
    EXPECT_GE(lines, 1u);
    // For example, a run of 2.5 s allows at most 3 lines.
    EXPECT_LE(lines, 1u + (umbo_get_tick() - start) / 1000);
}

TEST_F(WifiData, AFullHostQueueDropsAndCountsWhileIpv6IsStillAnswered) {
    intercom_fake::IntercomFake& link = station().link();
    const WifiDataCounters before = station().counters();
    // The host link stalls: the sender thread waits in intercom_tx with the
    // first frame, the rest fill the queue.
    link.hold_tx(true);
    constexpr size_t kFrame = 60;
    // kFits 60-byte frames, each with its queue header, fit in the host queue. Sending one more
    // for the sender thread plus 20 extra forces queue-full drops.
    constexpr size_t kFits = WIFI_DATA_HOST_QUEUE_BYTES / (WIFI_DATA_QUEUE_HEADER_SIZE + kFrame);
    constexpr size_t kSent = kFits + 1 + 20;
    for(size_t i = 0; i < kSent; i++) {
        ASSERT_TRUE(station().receive(filled(kBroadcast, kPeerMac, kArp, kFrame, uint8_t(i))));
        // One at a time: the stand-in's own receive queue never overflows.
        ASSERT_TRUE(umbo_test::eventually([&] {
            WifiDataCounters now = station().counters();
            return now.rx_host_queued + now.rx_host_queue_full ==
                   before.rx_host_queued + before.rx_host_queue_full + i + 1;
        }));
        if(i == 0) {
            // Waiting until the sender holds the first frame empties the queue, so exactly kFits
            // more fit.
            ASSERT_TRUE(link.wait_tx_waiting(1, 10000)) << "the sender did not take the first frame";
        }
    }
    const WifiDataCounters full = station().counters();
    // The queued count includes the frame the sender thread took.
    EXPECT_EQ(kFits + 1, full.rx_host_queued - before.rx_host_queued);
    EXPECT_EQ(kSent - kFits - 1, full.rx_host_queue_full - before.rx_host_queue_full);

    // IPv6 does not go through the queue: an echo request is answered.
    const Ip6 peer = link_local(kPeerMac);
    const Ip6 own = link_local(station().mac());
    size_t from = Air::get().count();
    ASSERT_TRUE(station().receive(
        ethernet(station().mac(), kPeerMac, kIpv6, icmp6(peer, own, 255, neighbour_solicitation(own, kPeerMac)))));
    ASSERT_TRUE(station().receive(
        ethernet(station().mac(), kPeerMac, kIpv6, icmp6(peer, own, 64, echo_request(0x51, 1, "stalled")))));
    // 129 is the ICMPv6 echo reply type.
    EXPECT_TRUE(Air::get().wait_for(from, [](const Bytes& frame) { return icmp6_type(frame) == 129; }));

    // The link comes back: every queued frame reaches the host, in order.
    size_t host_from = link.sent_count(IntercomChannelWifiData);
    // The sender must still be waiting in intercom_tx with the first frame.
    EXPECT_EQ(1u, link.tx_waiting());
    link.hold_tx(false);
    ASSERT_TRUE(station().wait_counter(&WifiDataCounters::host_sent, full.rx_host_queued));
    ASSERT_TRUE(link.wait_sent(IntercomChannelWifiData, host_from + kFits + 1, 10000));
    std::vector<intercom_fake::SentFrame> sent = link.sent(IntercomChannelWifiData, host_from);
    ASSERT_GE(sent.size(), kFits + 1);
    for(size_t i = 0; i < kFits + 1; i++) {
        ASSERT_EQ(filled(kBroadcast, kPeerMac, kArp, kFrame, uint8_t(i)), sent[i].payload) << i;
        // Each queued frame is handed to intercom_tx with UmboWaitForever, so a stalled link is
        // waited out instead of dropping frames.
        EXPECT_EQ(UmboWaitForever, sent[i].timeout);
    }
}

} // namespace
