// orvex_host --tap's bridge: what it drops (a table), and, in a network
// namespace of its own (a child process; skipped without root or
// /dev/net/tun), a real TAP set up as the device needs it, with Linux
// resolving and sending through it to a fake data channel.
#include "host_emulator/channels/fake_frame_port.h"
#include "host_emulator/program/tap_bridge.h"
#include "tap/netns_child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <linux/if_packet.h>
#include <net/ethernet.h>

namespace orvex_host {
namespace {

// A fixed MAC the table and the namespace test treat as the host's own: it is given to the TAP,
// and frames sent from it count as echoes on the way back from the device.
const TapMac kOwn = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
const TapMac kPeer = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x02};

std::vector<uint8_t> frame_of(size_t size, uint16_t type, const TapMac& source) {
    std::vector<uint8_t> frame(size, 0);
    for(int i = 0; i < 6; i++) frame[i] = 0xFF;
    std::copy(source.begin(), source.end(), frame.begin() + 6);
    frame[12] = static_cast<uint8_t>(type >> 8);
    frame[13] = static_cast<uint8_t>(type);
    return frame;
}

// Each frame is judged both ways. Towards the device, IPv6 is dropped and IPv4 is dropped from
// 1020 bytes up while 1019 passes. From the device, a frame whose source is the host's own MAC is
// an echo, whatever its type or size.
TEST(TapBridge, WhatItDrops) {
    const struct {
        const char* what;
        std::vector<uint8_t> frame;
        TapVerdict to_device;
        TapVerdict from_device;
    } cases[] = {
        {"an ARP request of the host's", frame_of(42, kEtherTypeArp, kOwn), TapVerdict::Pass, TapVerdict::DropEcho},
        {"an ARP reply of a peer", frame_of(60, kEtherTypeArp, kPeer), TapVerdict::Pass, TapVerdict::Pass},
        {"IPv6", frame_of(90, kEtherTypeIpv6, kPeer), TapVerdict::DropIpv6, TapVerdict::Pass},
        {"1019 bytes of IPv4", frame_of(1019, kEtherTypeIpv4, kPeer), TapVerdict::Pass, TapVerdict::Pass},
        {"1020 bytes of IPv4", frame_of(1020, kEtherTypeIpv4, kPeer), TapVerdict::DropTooLong, TapVerdict::Pass},
        {"1514 bytes of IPv4 from the host", frame_of(1514, kEtherTypeIpv4, kOwn), TapVerdict::DropTooLong,
         TapVerdict::DropEcho},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(verdict_to_device(c.frame.data(), c.frame.size()), c.to_device) << c.what;
        EXPECT_EQ(verdict_from_device(c.frame.data(), c.frame.size(), kOwn), c.from_device) << c.what;
    }
}

std::string check(bool ok, const std::string& what) {
    // An empty string means the check held, so callers can append results and treat an empty total
    // as success; errno is added only when it is nonzero.
    return ok ? std::string() : what + (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : "") + "\n";
}

// The first payload sent to the fake that `match` accepts, within 5 s.
std::optional<std::vector<uint8_t>> wait_sent(const FakeFramePort& fake,
                                              const std::function<bool(const std::vector<uint8_t>&)>& match) {
    // Rescans every frame sent so far on each pass, every 10 ms, so a matching frame sent before
    // the call is still found.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while(std::chrono::steady_clock::now() < deadline) {
        for(const std::vector<uint8_t>& frame : fake.sent()) {
            if(match(frame)) return frame;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// Runs in the child's namespace and returns the collected failure text, where empty means success.
// It returns early wherever later steps need an earlier one to have worked.
std::string bridge_in_namespace() {
    std::string failures;
    TapConfig config;
    config.name = "orvextest0";
    config.mac = kOwn;
    config.mtu = kTapMtu;
    config.disable_ipv6 = true;
    std::string why;
    std::unique_ptr<TapDevice> tap = TapDevice::open(config, &why);
    if(!tap) return "TapDevice::open: " + why;

    // Set up as asked.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    // The same request is reused by the three ioctls below; each overwrites the result union, and
    // the name stays.
    std::strncpy(request.ifr_name, "orvextest0", IFNAMSIZ - 1);
    failures += check(ioctl(fd, SIOCGIFHWADDR, &request) == 0 &&
                          std::memcmp(request.ifr_hwaddr.sa_data, kOwn.data(), 6) == 0,
                      "the TAP's MAC is the device's");
    failures += check(ioctl(fd, SIOCGIFMTU, &request) == 0 && request.ifr_mtu == 1005, "MTU 1005");
    failures += check(ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0, "up");
    close(fd);
    // IPv6 off: switched off, or (below 1280 bytes of MTU) no IPv6 on it at all.
    std::ifstream ipv6_switch("/proc/sys/net/ipv6/conf/orvextest0/disable_ipv6");
    // If the sysctl file cannot be opened, the default passes this check and the scan of the
    // interface's IPv6 addresses below decides.
    std::string ipv6_off = "1";
    if(ipv6_switch) ipv6_switch >> ipv6_off;
    failures += check(ipv6_off == "1", "IPv6 switched off, not '" + ipv6_off + "'");
    std::ifstream ipv6_addresses("/proc/net/if_inet6");
    for(std::string line; std::getline(ipv6_addresses, line);) {
        // Any line of the address table that names the TAP is its own failure.
        failures += check(line.find("orvextest0") == std::string::npos, "no IPv6 address on the TAP: " + line);
    }
    failures += check(set_ipv4_address("orvextest0", "198.51.100.1"), "198.51.100.1/24 on the TAP");
    // The traffic tests need the TAP set up exactly as checked, so any setup failure ends the run
    // here.
    if(!failures.empty()) return failures;

    // The fake answers every send with a default reply; the test reads what was sent through
    // `sent()`.
    FakeFramePort fake([](const std::vector<uint8_t>&) { return FakeFramePort::Reply{}; });
    // The bridge takes the TAP; from here on frames flow between it and the fake channel.
    TapBridge bridge(std::move(tap), fake.port());

    // Linux asks for 198.51.100.2 through the TAP: the ARP request reaches the channel.
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(9);
    inet_pton(AF_INET, "198.51.100.2", &peer.sin_addr);
    const char datagram[] = "hello air";
    // The peer is not yet resolved, so the kernel holds the datagram and sends an ARP request
    // through the TAP first.
    sendto(udp, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    std::optional<std::vector<uint8_t>> arp = wait_sent(fake, [](const std::vector<uint8_t>& frame) {
        return ether_type(frame.data(), frame.size()) == kEtherTypeArp;
    });
    if(!arp) return "no ARP request from Linux on the channel";
    failures += check(std::memcmp(arp->data() + 6, kOwn.data(), 6) == 0, "the ARP request comes from the TAP's MAC");

    // The access point relays it back: an echo, dropped.
    fake.deliver(*arp);
    // The peer answers (60 bytes, as the device pads it): Linux sends the datagram.
    std::vector<uint8_t> reply(60, 0);
    std::copy(kOwn.begin(), kOwn.end(), reply.begin());
    std::copy(kPeer.begin(), kPeer.end(), reply.begin() + 6);
    // After the fixed header bytes from 12, the peer's MAC and address go in as sender and the
    // host's MAC and address as target, filling 60 bytes.
    const uint8_t arp_reply[] = {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 2};
    std::copy(std::begin(arp_reply), std::end(arp_reply), reply.begin() + 12);
    std::copy(kPeer.begin(), kPeer.end(), reply.begin() + 22);
    const uint8_t peer_ip[] = {198, 51, 100, 2};
    const uint8_t own_ip[] = {198, 51, 100, 1};
    std::copy(std::begin(peer_ip), std::end(peer_ip), reply.begin() + 28);
    std::copy(kOwn.begin(), kOwn.end(), reply.begin() + 32);
    std::copy(std::begin(own_ip), std::end(own_ip), reply.begin() + 38);
    // Only this reply should reach the TAP: the echo delivered before it is dropped, which the
    // counts below check as one echo and one frame to the TAP.
    fake.deliver(reply);
    std::optional<std::vector<uint8_t>> ip = wait_sent(fake, [](const std::vector<uint8_t>& frame) {
        return ether_type(frame.data(), frame.size()) == kEtherTypeIpv4;
    });
    if(!ip) return failures + "the datagram did not follow the ARP reply";
    // A destination of the peer's MAC shows that the kernel learned it from the reply delivered
    // above.
    failures += check(std::memcmp(ip->data(), kPeer.data(), 6) == 0, "the datagram goes to the peer's MAC");
    close(udp);

    // An IPv6 frame put on the TAP by a packet socket: dropped, never sent.
    const int raw = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_ifindex = static_cast<int>(if_nametoindex("orvextest0"));
    link.sll_halen = 6;
    std::vector<uint8_t> ipv6_frame = frame_of(90, kEtherTypeIpv6, kOwn);
    failures += check(sendto(raw, ipv6_frame.data(), ipv6_frame.size(), 0, reinterpret_cast<sockaddr*>(&link),
                             sizeof(link)) == static_cast<ssize_t>(ipv6_frame.size()),
                      "an IPv6 frame onto the TAP");
    close(raw);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The drop happens on the bridge's own thread, so this waits up to 5 s for the counter instead
    // of reading it at once.
    while(bridge.stats().dropped_ipv6 == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const TapBridgeStats stats = bridge.stats();
    failures += check(stats.dropped_ipv6 == 1, "one IPv6 frame dropped, not " + std::to_string(stats.dropped_ipv6));
    failures += check(stats.dropped_echo == 1, "one echo dropped, not " + std::to_string(stats.dropped_echo));
    failures += check(stats.from_device == 1, "one frame to the TAP, not " + std::to_string(stats.from_device));
    // Every frame on the channel is checked, so an IPv6 frame that got through before the drop
    // would still fail the test.
    for(const std::vector<uint8_t>& frame : fake.sent()) {
        failures += check(ether_type(frame.data(), frame.size()) != kEtherTypeIpv6, "no IPv6 on the channel");
    }
    return failures;
}

TEST(TapBridge, LinuxTalksThroughATapSetUpAsTheDeviceNeeds) {
    // A skipped outcome, such as one without root or /dev/net/tun, becomes a test skip, and any
    // failure text is shown as the mismatch.
    const NetnsOutcome outcome = run_in_own_netns(bridge_in_namespace);
    if(outcome.skipped) GTEST_SKIP() << outcome.text;
    EXPECT_EQ(outcome.text, "");
}

TEST(TapBridge, WithoutTheRightToMakeATapTheErrorSaysWhatToDo) {
    std::string why;
    // When creation is permitted the refusal path cannot run, so the branch checks the exact
    // command text built for the config instead.
    if(tap_creation_permitted(&why)) {
        // As root the refusal cannot be provoked; the advice is still checked.
        TapConfig config;
        config.name = "orvex0";
        config.mac = kOwn;
        config.mtu = kTapMtu;
        config.disable_ipv6 = true;
        EXPECT_EQ(tap_setup_commands(config, "ann"),
                  "ip tuntap add dev orvex0 mode tap user ann && sysctl -qw net.ipv6.conf.orvex0.disable_ipv6=1 && "
                  "ip link set dev orvex0 address 02:00:5e:10:00:01 mtu 1005 up");
        return;
    }
    TapConfig config;
    config.name = "orvexnope0";
    EXPECT_FALSE(TapDevice::open(config, &why));
    // The refusal must name the capability and a command that creates the TAP under the same name
    // for a user.
    EXPECT_NE(why.find("CAP_NET_ADMIN"), std::string::npos) << why;
    EXPECT_NE(why.find("ip tuntap add dev orvexnope0 mode tap user"), std::string::npos) << why;
}

} // namespace
} // namespace orvex_host
