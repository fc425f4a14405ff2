// System test support for the Wi-Fi air: a client of the device's air.sock
// (one Ethernet II frame per seqpacket message) and builders of the frames
// the tests send (ARP, IPv4, IPv6 neighbour discovery, ICMPv6 echo).
//
// An AirClient belongs to the test's thread.
#ifndef ORVEX_TESTS_SYSTEM_AIR_H
#define ORVEX_TESTS_SYSTEM_AIR_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvex_system {

using Frame = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;
using Ip6 = std::array<uint8_t, 16>;

constexpr Mac kBroadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

class AirClient {
public:
    // Connects to dir/air.sock (retrying until the device serves it).
    explicit AirClient(const std::string& dir);
    ~AirClient();
    AirClient(const AirClient&) = delete;
    AirClient& operator=(const AirClient&) = delete;

    bool connected() const {
        return fd_ >= 0;
    }
    bool send(const Frame& frame);
    // The next frame within the time-out.
    std::optional<Frame> receive(int timeout_ms);
    // The first frame within the time-out for which `match` holds (others
    // are skipped).
    std::optional<Frame> receive_matching(const std::function<bool(const Frame&)>& match, int timeout_ms);
    // Drops whatever has arrived.
    void drain();

private:
    int fd_ = -1;
};

// "02:4f:52:56:00:01" -> bytes; nothing when malformed.
std::optional<Mac> parse_mac(const std::string& text);
// The station's Wi-Fi MAC from the device's identity file (state/netproc_identity).
std::optional<Mac> device_wifi_mac(const std::string& dir);

// The modified-EUI-64 link-local address of `mac` (fe80::xxxx:xxff:fexx:xxxx).
Ip6 link_local_of(const Mac& mac);
// The compressed lower-case text of `address` ("fe80::24f:52ff:fe56:1").
std::string ip6_text(const Ip6& address);
// The solicited-node multicast address of `address` and its Ethernet group.
Ip6 solicited_node(const Ip6& address);
Mac ip6_multicast_mac(const Ip6& address);

uint16_t ethertype(const Frame& frame);

// An ARP request (42 bytes) from `source` for 198.51.100.x targets.
Frame arp_request(const Mac& source);
// An IPv4 UDP frame of exactly `length` bytes (≥ 42) with a valid header.
Frame ipv4_frame(const Mac& destination, const Mac& source, size_t length, uint8_t fill = 0x5a);
// IPv6 neighbour solicitation for `target` (multicast to its solicited-node
// group; from the unspecified address when `source_ip` is null, as in DAD).
Frame neighbour_solicitation(const Mac& source, const Ip6* source_ip, const Ip6& target);
// An unsolicited neighbour advertisement defending `target` (to all nodes).
Frame neighbour_advertisement(const Mac& source, const Ip6& target);
// An ICMPv6 echo request to `destination` with `payload_size` bytes.
Frame echo_request(const Mac& destination_mac, const Mac& source, const Ip6& source_ip, const Ip6& destination,
                   uint16_t identifier, uint16_t sequence, size_t payload_size = 32);
// Whether `frame` is an ICMPv6 echo reply with this identifier and sequence.
bool is_echo_reply(const Frame& frame, uint16_t identifier, uint16_t sequence);
// Whether `frame` is an ICMPv6 neighbour solicitation for `target`.
bool is_solicitation_for(const Frame& frame, const Ip6& target);

} // namespace orvex_system

#endif
