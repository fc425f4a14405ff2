/*
 * Builds raw Ethernet II frames byte by byte and exchanges them with the device over a seqpacket
 * Unix socket, plus the address arithmetic the tests need to aim them. Every builder starts from
 * ethernet(), which zero-fills, so fields it leaves alone are zero; the ICMPv6 builders write
 * their message-specific bytes and call finish_icmpv6 last because the checksum covers them. All
 * multi-byte fields are big-endian through put16 and get16. The matchers check lengths before
 * reading fixed offsets, so short or foreign frames simply do not match.
 */
#include "air.h"

#include "device.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvex_system {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv6Header = 40;
constexpr uint8_t kIcmpv6 = 58;

// Writes a 16-bit value high byte first, the network order every field here uses; get16 reads it
// back the same way.
void put16(Frame& frame, size_t offset, uint16_t value) {
    frame[offset] = static_cast<uint8_t>(value >> 8);
    frame[offset + 1] = static_cast<uint8_t>(value);
}

uint16_t get16(const Frame& frame, size_t offset) {
    return static_cast<uint16_t>((frame[offset] << 8) | frame[offset + 1]);
}

Frame ethernet(const Mac& destination, const Mac& source, uint16_t type, size_t payload) {
    Frame frame(kEthernetHeader + payload, 0);
    std::memcpy(frame.data(), destination.data(), 6);
    std::memcpy(frame.data() + 6, source.data(), 6);
    put16(frame, 12, type);
    return frame;
}

// Adds the bytes as big-endian 16-bit words to the running sum; an odd trailing byte counts as the
// high byte of a word whose low byte is zero.
uint32_t sum_words(const uint8_t* data, size_t size, uint32_t sum) {
    for(size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>((data[i] << 8) | data[i + 1]);
    if(size % 2 != 0) sum += static_cast<uint32_t>(data[size - 1] << 8);
    return sum;
}

// Folds carries back into the low 16 bits, then takes the ones' complement. Example: 0x12345 folds
// to 0x2346, giving 0xDCB9.
uint16_t fold(uint32_t sum) {
    while(sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// An IPv6 frame with an ICMPv6 message of `icmp_size` bytes (type and code
// set, checksum filled by finish_icmpv6()).
Frame icmpv6_frame(const Mac& destination_mac, const Mac& source_mac, const Ip6& source, const Ip6& destination,
                   size_t icmp_size, uint8_t type, uint8_t hop_limit = 255) {
    // Version 6 in the first byte, payload length equal to the ICMPv6 size, next header 58 and the
    // hop limit; neighbour discovery keeps the default 255, which receivers require of those
    // messages, while echo passes 64.
    Frame frame = ethernet(destination_mac, source_mac, 0x86DD, kIpv6Header + icmp_size);
    uint8_t* ip = frame.data() + kEthernetHeader;
    ip[0] = 0x60;
    ip[4] = static_cast<uint8_t>(icmp_size >> 8);
    ip[5] = static_cast<uint8_t>(icmp_size);
    ip[6] = kIcmpv6;
    ip[7] = hop_limit;
    std::memcpy(ip + 8, source.data(), 16);
    std::memcpy(ip + 24, destination.data(), 16);
    ip[kIpv6Header] = type;
    return frame;
}

// The sum covers the pseudo-header (source and destination, upper-layer length, next header) and
// the whole ICMPv6 message with its checksum bytes zeroed, so this must run after every other byte
// is written.
void finish_icmpv6(Frame& frame) {
    uint8_t* ip = frame.data() + kEthernetHeader;
    const size_t icmp_size = frame.size() - kEthernetHeader - kIpv6Header;
    uint8_t* icmp = ip + kIpv6Header;
    icmp[2] = icmp[3] = 0;
    uint32_t sum = sum_words(ip + 8, 32, 0); // source and destination
    sum += static_cast<uint32_t>(icmp_size);
    sum += kIcmpv6;
    sum = sum_words(icmp, icmp_size, sum);
    const uint16_t check = fold(sum);
    icmp[2] = static_cast<uint8_t>(check >> 8);
    icmp[3] = static_cast<uint8_t>(check);
}

// Needs room for the IPv6 header and an 8-byte ICMPv6 header before reading the next-header and
// type bytes.
bool is_icmpv6(const Frame& frame, uint8_t type) {
    return frame.size() >= kEthernetHeader + kIpv6Header + 8 && ethertype(frame) == 0x86DD &&
           frame[kEthernetHeader + 6] == kIcmpv6 && frame[kEthernetHeader + kIpv6Header] == type;
}

} // namespace

// A path too long for sun_path or a failed socket() leaves fd_ at -1 and connected() false;
// otherwise connects are retried every 20 ms until kWaitMs passes, since the socket may not exist
// yet.
AirClient::AirClient(const std::string& dir) {
    const std::string path = dir + "/air.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if(path.size() >= sizeof(address.sun_path)) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    for(;;) {
        // SOCK_SEQPACKET keeps message boundaries, so each send or recv carries exactly one frame.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if(fd < 0) return;
        if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            fd_ = fd;
            return;
        }
        close(fd);
        if(Clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

AirClient::~AirClient() {
    if(fd_ >= 0) close(fd_);
}

bool AirClient::send(const Frame& frame) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a short send counts as
    // failure.
    return fd_ >= 0 && ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

// Waits with poll, reads one message into a 2048-byte buffer and trims it to the received length;
// time-out, peer closure (0) and errors all give nothing.
std::optional<Frame> AirClient::receive(int timeout_ms) {
    if(fd_ < 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if(poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    Frame frame(2048);
    ssize_t n = recv(fd_, frame.data(), frame.size(), 0);
    if(n <= 0) return std::nullopt;
    frame.resize(static_cast<size_t>(n));
    return frame;
}

// The time left is recomputed before each receive, so the whole search stays within timeout_ms
// however many frames are skipped; skipped frames are lost.
std::optional<Frame> AirClient::receive_matching(const std::function<bool(const Frame&)>& match, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if(left <= 0) return std::nullopt;
        std::optional<Frame> frame = receive(static_cast<int>(left));
        if(!frame) return std::nullopt;
        if(match(*frame)) return frame;
    }
}

// receive(0) polls without waiting, so this returns as soon as nothing is queued.
void AirClient::drain() {
    while(receive(0)) {
    }
}

// The trailing %c converts only when text follows the sixth byte, making the count 7, so exactly 6
// means the whole string was a MAC.
std::optional<Mac> parse_mac(const std::string& text) {
    Mac mac{};
    unsigned b[6];
    char tail = 0;
    if(std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6) {
        return std::nullopt;
    }
    for(int i = 0; i < 6; i++) mac[i] = static_cast<uint8_t>(b[i]);
    return mac;
}

std::optional<Mac> device_wifi_mac(const std::string& dir) {
    const std::string text = read_file(dir + "/state/netproc_identity");
    const std::string key = "wifi_mac=";
    size_t at = text.find(key);
    if(at == std::string::npos) return std::nullopt;
    // Takes the 17 characters of a colon-separated MAC after the key, so anything following them
    // on the line is ignored.
    return parse_mac(text.substr(at + key.size(), 17));
}

// Flips the universal/local bit of the first MAC byte and inserts ff:fe in the middle. Example:
// 00:4f:52:56:00:01 gives fe80::24f:52ff:fe56:1.
Ip6 link_local_of(const Mac& mac) {
    Ip6 address{};
    address[0] = 0xfe;
    address[1] = 0x80;
    address[8] = static_cast<uint8_t>(mac[0] ^ 0x02);
    address[9] = mac[1];
    address[10] = mac[2];
    address[11] = 0xff;
    address[12] = 0xfe;
    address[13] = mac[3];
    address[14] = mac[4];
    address[15] = mac[5];
    return address;
}

std::string ip6_text(const Ip6& address) {
    uint16_t words[8];
    for(int i = 0; i < 8; i++) words[i] = static_cast<uint16_t>((address[2 * i] << 8) | address[2 * i + 1]);
    // The longest run of two or more zero words becomes "::".
    int best = -1;
    // Starting at 1 means a lone zero word is never compressed; with the strict comparison the
    // first of equally long runs wins.
    int best_length = 1;
    for(int i = 0; i < 8;) {
        int j = i;
        while(j < 8 && words[j] == 0) j++;
        if(j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        // Jumps past a whole zero run, or one word when none starts here.
        i = j == i ? i + 1 : j;
    }
    std::string text;
    char part[8];
    // Example: words fe80,0,0,0,24f,52ff,fe56,1 give "fe80", then "::" skipping to word 4, then
    // "24f" with no extra colon since the text already ends in one. An all-zero address gives
    // "::".
    for(int i = 0; i < 8; i++) {
        if(i == best) {
            text += "::";
            i += best_length - 1;
            continue;
        }
        if(!text.empty() && text.back() != ':') text += ':';
        std::snprintf(part, sizeof(part), "%x", words[i]);
        text += part;
    }
    return text;
}

// ff02::1:ff followed by the low 24 bits of the address.
Ip6 solicited_node(const Ip6& address) {
    Ip6 group{};
    group[0] = 0xff;
    group[1] = 0x02;
    group[11] = 0x01;
    group[12] = 0xff;
    group[13] = address[13];
    group[14] = address[14];
    group[15] = address[15];
    return group;
}

// 33:33 followed by the low 32 bits of the IPv6 multicast address.
Mac ip6_multicast_mac(const Ip6& address) {
    return Mac{0x33, 0x33, address[12], address[13], address[14], address[15]};
}

// Zero for a frame too short to hold the Ethernet header.
uint16_t ethertype(const Frame& frame) {
    return frame.size() >= kEthernetHeader ? get16(frame, 12) : 0;
}

// Ethernet hardware, IPv4 protocol, address lengths 6 and 4, opcode 1 (request); the target
// hardware address stays zero and the frame is 14 + 28 = 42 bytes.
Frame arp_request(const Mac& source) {
    Frame frame = ethernet(kBroadcast, source, 0x0806, 28);
    uint8_t* arp = frame.data() + kEthernetHeader;
    const uint8_t header[8] = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
    std::memcpy(arp, header, 8);
    std::memcpy(arp + 8, source.data(), 6);
    const uint8_t sender_ip[4] = {198, 51, 100, 2};
    const uint8_t target_ip[4] = {198, 51, 100, 1};
    std::memcpy(arp + 14, sender_ip, 4);
    std::memcpy(arp + 24, target_ip, 4);
    return frame;
}

// length counts the Ethernet header: length 60 gives a 46-byte IP packet and a 26-byte UDP
// datagram, whose payload bytes 8 to 25 are fill + i wrapping at 256 (0x62 first for the default
// fill).
Frame ipv4_frame(const Mac& destination, const Mac& source, size_t length, uint8_t fill) {
    Frame frame = ethernet(destination, source, 0x0800, length - kEthernetHeader);
    uint8_t* ip = frame.data() + kEthernetHeader;
    const size_t total = length - kEthernetHeader;
    // Version 4 with a 5-word (20-byte) header and TTL 64; the header checksum is computed while
    // its own field is still zero from ethernet().
    ip[0] = 0x45;
    ip[2] = static_cast<uint8_t>(total >> 8);
    ip[3] = static_cast<uint8_t>(total);
    ip[8] = 64;
    ip[9] = 17; // UDP
    const uint8_t from[4] = {198, 51, 100, 2};
    const uint8_t to[4] = {198, 51, 100, 1};
    std::memcpy(ip + 12, from, 4);
    std::memcpy(ip + 16, to, 4);
    const uint16_t check = fold(sum_words(ip, 20, 0));
    ip[10] = static_cast<uint8_t>(check >> 8);
    ip[11] = static_cast<uint8_t>(check);
    uint8_t* udp = ip + 20;
    const size_t udp_size = total - 20;
    // Both UDP ports get the same value; the UDP checksum stays zero, which IPv4 treats as no
    // checksum.
    udp[0] = 0x30;
    udp[1] = 0x39;
    udp[2] = 0x30;
    udp[3] = 0x39;
    udp[4] = static_cast<uint8_t>(udp_size >> 8);
    udp[5] = static_cast<uint8_t>(udp_size);
    for(size_t i = 8; i < udp_size; i++) udp[i] = static_cast<uint8_t>(fill + i);
    return frame;
}

// 24 ICMPv6 bytes (header, reserved word, target) plus an 8-byte source link-layer option when a
// source address is given; the option length 1 counts units of 8 bytes.
Frame neighbour_solicitation(const Mac& source, const Ip6* source_ip, const Ip6& target) {
    const Ip6 group = solicited_node(target);
    const Ip6 unspecified{};
    const bool with_option = source_ip != nullptr;
    Frame frame = icmpv6_frame(ip6_multicast_mac(group), source, with_option ? *source_ip : unspecified, group,
                               with_option ? 32 : 24, 135);
    uint8_t* icmp = frame.data() + kEthernetHeader + kIpv6Header;
    std::memcpy(icmp + 8, target.data(), 16);
    if(with_option) {
        icmp[24] = 1; // source link-layer address
        icmp[25] = 1;
        std::memcpy(icmp + 26, source.data(), 6);
    }
    finish_icmpv6(frame);
    return frame;
}

// Sent from the target address itself to ff02::1, with the override flag and a target link-layer
// option carrying `source`.
Frame neighbour_advertisement(const Mac& source, const Ip6& target) {
    Ip6 all_nodes{};
    all_nodes[0] = 0xff;
    all_nodes[1] = 0x02;
    all_nodes[15] = 0x01;
    Frame frame = icmpv6_frame(ip6_multicast_mac(all_nodes), source, target, all_nodes, 32, 136);
    uint8_t* icmp = frame.data() + kEthernetHeader + kIpv6Header;
    icmp[4] = 0x20; // override
    std::memcpy(icmp + 8, target.data(), 16);
    icmp[24] = 2; // target link-layer address
    icmp[25] = 1;
    std::memcpy(icmp + 26, source.data(), 6);
    finish_icmpv6(frame);
    return frame;
}

Frame echo_request(const Mac& destination_mac, const Mac& source, const Ip6& source_ip, const Ip6& destination,
                   uint16_t identifier, uint16_t sequence, size_t payload_size) {
    // 8 header bytes (type, code, checksum, identifier, sequence) then payload bytes 0, 1, 2, ...
    // wrapping at 256.
    Frame frame = icmpv6_frame(destination_mac, source, source_ip, destination, 8 + payload_size, 128, 64);
    uint8_t* icmp = frame.data() + kEthernetHeader + kIpv6Header;
    icmp[4] = static_cast<uint8_t>(identifier >> 8);
    icmp[5] = static_cast<uint8_t>(identifier);
    icmp[6] = static_cast<uint8_t>(sequence >> 8);
    icmp[7] = static_cast<uint8_t>(sequence);
    for(size_t i = 0; i < payload_size; i++) icmp[8 + i] = static_cast<uint8_t>(i);
    finish_icmpv6(frame);
    return frame;
}

bool is_echo_reply(const Frame& frame, uint16_t identifier, uint16_t sequence) {
    if(!is_icmpv6(frame, 129)) return false;
    const size_t icmp = kEthernetHeader + kIpv6Header;
    return get16(frame, icmp + 4) == identifier && get16(frame, icmp + 6) == sequence;
}

// Needs 24 ICMPv6 bytes so the 16-byte target at offset 8 can be read.
bool is_solicitation_for(const Frame& frame, const Ip6& target) {
    if(!is_icmpv6(frame, 135) || frame.size() < kEthernetHeader + kIpv6Header + 24) return false;
    return std::memcmp(frame.data() + kEthernetHeader + kIpv6Header + 8, target.data(), 16) == 0;
}

} // namespace orvex_system
