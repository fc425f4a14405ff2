// The IP stack's interface "WL" on the stand-in: joining brings it up with
// the link-local address made from the MAC after duplicate address
// detection (the access point's echo of our own solicitation dropped), a
// defended address fails the detection without failing the join, the
// address answers pings, and the loss of the access point takes it down.

#include "wifi_data_test_internal.h"

#include <atomic>

namespace {

using namespace wifi_test;

bool is_dad_solicitation(const Bytes& frame, const Mac& own) {
    return icmp6_type(frame) == 135 && from(frame, own) && ip6_at(frame, 22) == Ip6{};
}

// How many times `needle` occurs in `text`.
size_t occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for(size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) count++;
    return count;
}

class WifiNet : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        if(station().associated()) {
            ASSERT_EQ(SL_STATUS_OK, station().leave());
        }
    }
    std::string success_line() const {
        return "IPv6 link-local addr: " + ip6_text(link_local(station().mac()));
    }
};

TEST_F(WifiNet, JoinDropsTheEchoedSolicitationAndLogsTheAddressMadeFromTheMac) {
    umbo_test::LogCapture log;
    const WifiDataCounters before = station().counters();
    size_t from = Air::get().count();
    ASSERT_EQ(SL_STATUS_OK, station().join());
    EXPECT_EQ(0x30, station().address_state(0));

    // The solicitation went out to the air and came back from the access
    // point: dropped, with the warning before the address became valid.
    EXPECT_TRUE(Air::get().wait_for(from, [](const Bytes& f) { return is_dad_solicitation(f, station().mac()); }, nullptr, 0));
    EXPECT_LT(before.rx_own_echo, station().counters().rx_own_echo);
    std::string text = log.text();
    size_t dropped = text.find("Dropping packet");
    size_t valid = text.find(success_line());
    ASSERT_NE(std::string::npos, dropped) << text;
    ASSERT_NE(std::string::npos, valid) << text;
    EXPECT_LT(dropped, valid);
    EXPECT_EQ(std::string::npos, text.find("DAD resolution failed"));
    EXPECT_EQ(0u, umbo_semaphore_get_count(station().wifi()->ip6_addr_valid));
}

TEST_F(WifiNet, ADefendedAddressFailsDetectionAfter5000msAndTheJoinStillSucceeds) {
    const Mac own = station().mac();
    Air::get().set_responder([own](const Bytes& frame) {
        if(!is_dad_solicitation(frame, own)) return;
        const Bytes defence = ethernet(kAllNodesMac, kPeerMac, kIpv6,
                                       icmp6(link_local(kPeerMac), kAllNodes, 255,
                                             neighbour_advertisement(ip6_at(frame, 62), kPeerMac)));
        sim_netproc_air_receive(defence.data(), defence.size());
    });
    umbo_test::LogCapture log;
    ASSERT_EQ(SL_STATUS_OK, station().join());
    std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("IPv6 DAD resolution failed in 5000 ms")) << text;
    EXPECT_NE(std::string::npos,
              text.find("IPv6 link-local addr is a duplicate: " + ip6_text(link_local(own))))
        << text;
    EXPECT_EQ(std::string::npos, text.find(success_line())) << text;
    EXPECT_EQ(0x40, station().address_state(0));
    EXPECT_TRUE(station().associated());
}

TEST_F(WifiNet, TheLinkLocalAddressAnswersEchoRequests) {
    ensure_joined();
    const Ip6 peer = link_local(kPeerMac);
    const Ip6 own = link_local(station().mac());
    size_t from = Air::get().count();
    // The peer resolves us first (which tells the stack the peer's MAC).
    ASSERT_TRUE(station().receive(
        ethernet(station().mac(), kPeerMac, kIpv6, icmp6(peer, own, 255, neighbour_solicitation(own, kPeerMac)))));
    ASSERT_TRUE(station().receive(
        ethernet(station().mac(), kPeerMac, kIpv6, icmp6(peer, own, 64, echo_request(0x4F52, 7, "orvex ping")))));
    Bytes reply;
    ASSERT_TRUE(Air::get().wait_for(from, [](const Bytes& f) { return icmp6_type(f) == 129; }, &reply));
    EXPECT_EQ(Bytes(kPeerMac.begin(), kPeerMac.end()), Bytes(reply.begin(), reply.begin() + 6));
    EXPECT_EQ(own, ip6_at(reply, 22));
    EXPECT_EQ(peer, ip6_at(reply, 38));
    const Bytes expected = echo_request(0x4F52, 7, "orvex ping");
    EXPECT_EQ(Bytes(expected.begin() + 4, expected.end()), Bytes(reply.begin() + 58, reply.end()));
}

// The stack thread is held from the first solicitation until the join's
// 5000 ms are over: the address becomes valid only after the wait.
TEST_F(WifiNet, AnAddressValidAfterTheWaitIsLoggedAndTheNextJoinWaitsAgain) {
    struct Hold {
        std::atomic<bool> posted{false};
        uint32_t until = 0;
    };
    static Hold hold;
    hold.posted = false;
    const Mac own = station().mac();
    Air::get().set_responder([own](const Bytes& frame) {
        if(!is_dad_solicitation(frame, own) || hold.posted.exchange(true)) return;
        hold.until = umbo_get_tick() + 6000;
        tcpip_callback(
            [](void*) {
                while(int32_t(umbo_get_tick() - hold.until) < 0) umbo_delay_ms(10);
            },
            nullptr);
    });
    umbo_test::LogCapture log;
    ASSERT_EQ(SL_STATUS_OK, station().join());
    std::string text = log.text();
    size_t failed = text.find("IPv6 DAD resolution failed in 5000 ms");
    size_t late = text.find("IPv6 link-local addr valid after the wait: " + ip6_text(link_local(own)));
    ASSERT_NE(std::string::npos, failed) << text;
    ASSERT_NE(std::string::npos, late) << text;
    EXPECT_LT(failed, late);
    EXPECT_EQ(0u, umbo_semaphore_get_count(station().wifi()->ip6_addr_valid));
    Air::get().set_responder(nullptr);

    // Nothing is left for the next join: it waits for its own detection.
    ASSERT_EQ(SL_STATUS_OK, station().leave());
    log.clear();
    const WifiDataCounters before = station().counters();
    ASSERT_EQ(SL_STATUS_OK, station().join());
    EXPECT_LT(before.rx_own_echo, station().counters().rx_own_echo);
    text = log.text();
    EXPECT_EQ(1u, occurrences(text, success_line())) << text;
    EXPECT_EQ(std::string::npos, text.find("after the wait")) << text;
}

// A router's prefix adds a second address after the join: the status
// callback runs again but gives nothing (ip6_addr_valid was given once, for
// slot 0).
TEST_F(WifiNet, LaterAddressChangesGiveNothingMore) {
    ensure_joined();
    const Ip6 router = link_local(kPeerMac);
    Bytes advert = {134, 0, 0, 0, 64, 0, 0x07, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};
    // Prefix information: 2001:db8:1::/64, on-link and autonomous.
    Bytes prefix = {3, 4, 64, 0xC0, 0, 0, 0x0E, 0x10, 0, 0, 0x0E, 0x10, 0, 0, 0, 0,
                    0x20, 0x01, 0x0D, 0xB8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    advert.insert(advert.end(), prefix.begin(), prefix.end());
    ASSERT_TRUE(station().receive(ethernet(kAllNodesMac, kPeerMac, kIpv6, icmp6(router, kAllNodes, 255, advert))));
    // Its detection ends either way (the access point's echo of our own
    // solicitation, no longer dropped once slot 0 is preferred, makes it a
    // duplicate): the status callback has run for it.
    ASSERT_TRUE(umbo_test::eventually(
        [] {
            uint8_t state = station().address_state(1);
            return state != 0 && (state & 0x08) == 0;
        },
        10000));
    EXPECT_EQ(0u, umbo_semaphore_get_count(station().wifi()->ip6_addr_valid));
    EXPECT_EQ(0x30, station().address_state(0));
}

TEST_F(WifiNet, LosingTheAccessPointTakesTheInterfaceDown) {
    ensure_joined();
    ASSERT_TRUE(station().is_up());
    wifi_net_link_lost(station().wifi());
    EXPECT_FALSE(station().is_up());
    // Down, it answers nothing.
    const Ip6 peer = link_local(kPeerMac);
    const Ip6 own = link_local(station().mac());
    size_t from = Air::get().count();
    ASSERT_TRUE(station().receive(
        ethernet(station().mac(), kPeerMac, kIpv6, icmp6(peer, own, 64, echo_request(1, 1, "down")))));
    EXPECT_FALSE(Air::get().wait_for(from, [](const Bytes& f) { return icmp6_type(f) == 129; }, nullptr, 500));
    EXPECT_EQ(SL_STATUS_OK, station().leave());
    EXPECT_FALSE(station().is_up());
}

TEST_F(WifiNet, TheAccessPointHooksAreNotSupported) {
    const sl_status_t answers[] = {
        sl_net_wifi_ap_init(SL_NET_WIFI_CLIENT_1_INTERFACE, nullptr, nullptr, nullptr),
        sl_net_wifi_ap_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE),
        sl_net_wifi_ap_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0),
        sl_net_wifi_ap_down(SL_NET_WIFI_CLIENT_1_INTERFACE),
    };
    for(sl_status_t answer : answers) EXPECT_EQ(15u, answer);
}

TEST_F(WifiNet, JoinFailuresOfTheDriverAreReturned) {
    sim_netproc_fail_count("sl_wifi_connect", SL_STATUS_SI91X_NO_AP_FOUND, 1);
    EXPECT_EQ(SL_STATUS_SI91X_NO_AP_FOUND, station().join());
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER, sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, 3)); // no such profile
    EXPECT_FALSE(station().associated());
    EXPECT_FALSE(station().is_up());
}

} // namespace
