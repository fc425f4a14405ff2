// orvex_air_tap's bridge in a network namespace of its own (a child process;
// skipped without root or /dev/net/tun): a stand-in air.sock (SOCK_SEQPACKET)
// asks Linux behind the TAP for its address and gets the answer, before and
// after the air is closed and made anew (a device reset).
#include "air_tap/air_bridge.h"
#include "tap/netns_child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/un.h>

namespace orvex_host {
namespace {

const uint8_t kPeer[6] = {0x02, 0x00, 0x5e, 0x20, 0x00, 0x02};

int listen_seqpacket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if(fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0) return -1;
    return fd;
}

int accept_within(int listener, int timeout_ms) {
    pollfd p{listener, POLLIN, 0};
    if(poll(&p, 1, timeout_ms) <= 0) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Who has 198.51.100.1? Tell 198.51.100.2 (the peer): a broadcast of 42 bytes.
std::vector<uint8_t> arp_request() {
    std::vector<uint8_t> frame(42, 0);
    for(int i = 0; i < 6; i++) frame[i] = 0xFF;
    std::memcpy(&frame[6], kPeer, 6);
    const uint8_t head[] = {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 1};
    std::memcpy(&frame[12], head, sizeof(head));
    std::memcpy(&frame[22], kPeer, 6);
    const uint8_t peer_ip[] = {198, 51, 100, 2};
    const uint8_t own_ip[] = {198, 51, 100, 1};
    std::memcpy(&frame[28], peer_ip, 4);
    std::memcpy(&frame[38], own_ip, 4);
    return frame;
}

// Asks on `air` and waits (5 s) for Linux's ARP reply to the peer.
bool asked_and_answered(int air) {
    const std::vector<uint8_t> request = arp_request();
    if(send(air, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    uint8_t frame[1600];
    while(std::chrono::steady_clock::now() < deadline) {
        pollfd p{air, POLLIN, 0};
        if(poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = recv(air, frame, sizeof(frame), 0);
        if(n <= 0) return false;
        // Linux also sends its own IPv6 frames (solicitations, reports): skip those.
        if(n >= 42 && frame[12] == 0x08 && frame[13] == 0x06 && frame[21] == 2 && std::memcmp(frame, kPeer, 6) == 0) {
            return true;
        }
    }
    return false;
}

std::string bridge_in_namespace(const std::string& path) {
    const int listener = listen_seqpacket(path);
    if(listener < 0) return "cannot listen on " + path + ": " + std::strerror(errno);
    std::string why;
    const int fd = connect_air(path, &why);
    if(fd < 0) return why;
    int air = accept_within(listener, 5000);
    if(air < 0) return "no connection on the stand-in air";

    TapConfig config;
    config.name = "orvexairt0";
    std::unique_ptr<TapDevice> tap = TapDevice::open(config, &why);
    if(!tap) return "TapDevice::open: " + why;
    if(!set_ipv4_address("orvexairt0", "198.51.100.1")) return std::string("address: ") + std::strerror(errno);

    std::string failures;
    AirBridge bridge(std::move(tap), path, fd);
    if(!asked_and_answered(air)) failures += "no ARP reply through the bridge\n";

    // The device resets: the air closes and is there again.
    close(air);
    air = accept_within(listener, 5000);
    if(air < 0) return failures + "the bridge did not connect again";
    if(!asked_and_answered(air)) failures += "no ARP reply after connecting again\n";
    // The counters follow each frame's hand-over: wait for them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while((bridge.stats().from_air < 2 || bridge.stats().to_air < 2) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const AirBridgeStats stats = bridge.stats();
    if(stats.connections != 2) failures += "connections " + std::to_string(stats.connections) + ", not 2\n";
    if(stats.from_air < 2) failures += "frames to the TAP: " + std::to_string(stats.from_air) + "\n";
    if(stats.to_air < 2) failures += "frames to the air: " + std::to_string(stats.to_air) + "\n";
    close(air);
    close(listener);
    return failures;
}

TEST(AirBridge, LinuxAnswersOnTheAirAndAfterTheAirIsMadeAnew) {
    char pattern[] = "/tmp/orvex-air-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const NetnsOutcome outcome = run_in_own_netns([&] { return bridge_in_namespace(dir + "/air.sock"); });
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if(outcome.skipped) GTEST_SKIP() << outcome.text;
    EXPECT_EQ(outcome.text, "");
}

TEST(AirBridge, ConnectingToNoAirSaysWhy) {
    std::string why;
    EXPECT_EQ(connect_air("/tmp/orvex-no-such-dir/air.sock", &why), -1);
    EXPECT_NE(why.find("/tmp/orvex-no-such-dir/air.sock"), std::string::npos) << why;
}

} // namespace
} // namespace orvex_host
