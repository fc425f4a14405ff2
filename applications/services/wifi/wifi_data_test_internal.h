// Test support for the Wi-Fi data path's tests: the data path and the IP
// stack's interface on the network processor's stand-in, without the
// service's control side. The host link is the intercom's fake; the air is
// the stand-in's (frames in with sim_netproc_air_receive, the station's
// frames out through the air sink), and frames are built here.
//
// Host test code: one station per process, started by the first test.
#ifndef WIFI_DATA_TEST_INTERNAL_H
#define WIFI_DATA_TEST_INTERNAL_H

#include "wifi_data_internal.h"

#include "sim_netproc_wifi.h"
#include "intercom/fake/intercom_fake.h"
#include "netproc_identity.h"
#include "netproc_wifi.h"
#include "network/network.h"
#include "umbo_test.h"

#include "lwip/tcpip.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace wifi_test {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;
using Ip6 = std::array<uint8_t, 16>;

constexpr uint16_t kIpv4 = 0x0800;
constexpr uint16_t kArp = 0x0806;
constexpr uint16_t kIpv6 = 0x86DD;
constexpr char kSsid[] = "DataPathNet";

// A neighbour on the air.
const Mac kPeerMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const Mac kAllNodesMac = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
const Mac kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline Ip6 link_local(const Mac& mac) {
    return {0xFE, 0x80, 0, 0, 0, 0, 0, 0, uint8_t(mac[0] ^ 0x02), mac[1], mac[2], 0xFF, 0xFE, mac[3], mac[4], mac[5]};
}
const Ip6 kAllNodes = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

inline std::string ip6_text(const Ip6& address) {
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, address.data(), text, sizeof(text));
}

// ---- frames ----

inline Bytes ethernet(const Mac& destination, const Mac& source, uint16_t type, const Bytes& payload) {
    Bytes frame(destination.begin(), destination.end());
    frame.insert(frame.end(), source.begin(), source.end());
    frame.push_back(uint8_t(type >> 8));
    frame.push_back(uint8_t(type));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// `length` bytes in all: the header, then bytes counting up from `seed`.
inline Bytes filled(const Mac& destination, const Mac& source, uint16_t type, size_t length, uint8_t seed = 1) {
    Bytes payload(length - 14);
    for(size_t i = 0; i < payload.size(); i++) payload[i] = uint8_t(seed + i);
    return ethernet(destination, source, type, payload);
}

// An IPv6 packet carrying one ICMPv6 message (its checksum filled in).
inline Bytes icmp6(const Ip6& source, const Ip6& destination, uint8_t hop_limit, Bytes message) {
    uint32_t sum = 0;
    auto add = [&sum](const uint8_t* bytes, size_t length) {
        for(size_t i = 0; i < length; i += 2) sum += (bytes[i] << 8) | (i + 1 < length ? bytes[i + 1] : 0);
    };
    message[2] = message[3] = 0;
    add(source.data(), 16);
    add(destination.data(), 16);
    uint8_t pseudo[8] = {0, 0, uint8_t(message.size() >> 8), uint8_t(message.size()), 0, 0, 0, 58};
    add(pseudo, sizeof(pseudo));
    add(message.data(), message.size());
    while(sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    uint16_t checksum = uint16_t(~sum);
    message[2] = uint8_t(checksum >> 8);
    message[3] = uint8_t(checksum);
    Bytes packet = {0x60, 0, 0, 0, uint8_t(message.size() >> 8), uint8_t(message.size()), 58, hop_limit};
    packet.insert(packet.end(), source.begin(), source.end());
    packet.insert(packet.end(), destination.begin(), destination.end());
    packet.insert(packet.end(), message.begin(), message.end());
    return packet;
}

// Neighbour solicitation for `target` with the sender's link-layer address.
inline Bytes neighbour_solicitation(const Ip6& target, const Mac& sender) {
    Bytes message = {135, 0, 0, 0, 0, 0, 0, 0};
    message.insert(message.end(), target.begin(), target.end());
    message.insert(message.end(), {1, 1});
    message.insert(message.end(), sender.begin(), sender.end());
    return message;
}

// Unsolicited neighbour advertisement (override) for `target`.
inline Bytes neighbour_advertisement(const Ip6& target, const Mac& owner) {
    Bytes message = {136, 0, 0, 0, 0x20, 0, 0, 0};
    message.insert(message.end(), target.begin(), target.end());
    message.insert(message.end(), {2, 1});
    message.insert(message.end(), owner.begin(), owner.end());
    return message;
}

inline Bytes echo_request(uint16_t id, uint16_t sequence, const std::string& data) {
    Bytes message = {128, 0, 0, 0, uint8_t(id >> 8), uint8_t(id), uint8_t(sequence >> 8), uint8_t(sequence)};
    // Sized first and copied in: GCC 12 at -O2 mistakes an insert of the
    // string's range for an out-of-bounds write (-Warray-bounds).
    message.resize(8 + data.size());
    std::memcpy(message.data() + 8, data.data(), data.size());
    return message;
}

// Frame fields.
inline uint16_t ethertype(const Bytes& frame) {
    return frame.size() >= 14 ? uint16_t((frame[12] << 8) | frame[13]) : 0;
}
inline bool from(const Bytes& frame, const Mac& mac) {
    return frame.size() >= 12 && std::memcmp(frame.data() + 6, mac.data(), 6) == 0;
}
// The ICMPv6 type of an IPv6 frame (0 when it is none).
inline uint8_t icmp6_type(const Bytes& frame) {
    return ethertype(frame) == kIpv6 && frame.size() > 54 && frame[20] == 58 ? frame[54] : 0;
}
inline Ip6 ip6_at(const Bytes& frame, size_t offset) {
    Ip6 address{};
    if(frame.size() >= offset + 16) std::memcpy(address.data(), frame.data() + offset, 16);
    return address;
}

// ---- the air ----

// Every frame the station sends, and an optional responder that sees each
// one on the driver's event thread (it must not block).
class Air {
public:
    static Air& get() {
        static Air air;
        return air;
    }

    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    // Waits for a frame after number `from` that `match` accepts.
    bool wait_for(size_t from, const std::function<bool(const Bytes&)>& match, Bytes* found = nullptr,
                  uint32_t timeout_ms = 10000) {
        std::unique_lock<std::mutex> lock(mutex_);
        size_t next = from;
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            for(; next < frames_.size(); next++) {
                if(match(frames_[next])) {
                    if(found != nullptr) *found = frames_[next];
                    return true;
                }
            }
            return false;
        });
    }
    std::vector<Bytes> since(size_t from) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::vector<Bytes>(frames_.begin() + std::min(from, frames_.size()), frames_.end());
    }
    void set_responder(std::function<void(const Bytes&)> responder) {
        std::lock_guard<std::mutex> lock(mutex_);
        responder_ = std::move(responder);
    }

    static void sink(const uint8_t* frame, size_t length, void* context) {
        Air* air = static_cast<Air*>(context);
        std::function<void(const Bytes&)> responder;
        Bytes copy(frame, frame + length);
        {
            std::lock_guard<std::mutex> lock(air->mutex_);
            air->frames_.push_back(copy);
            responder = air->responder_;
        }
        air->changed_.notify_all();
        if(responder) responder(copy);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> frames_;
    std::function<void(const Bytes&)> responder_;
};

// ---- the station ----

// The data path and the interface of one Wifi object, as the service sets
// them up, with the driver up and one open access point.
class Station {
public:
    static Station& get() {
        static Station* station = new Station();
        return *station;
    }

    Wifi* wifi() {
        return &wifi_;
    }
    const Mac& mac() const {
        return mac_;
    }
    intercom_fake::IntercomFake& link() {
        return intercom_fake::IntercomFake::start();
    }

    WifiDataCounters counters() {
        WifiDataCounters counters;
        wifi_data_get_counters(&wifi_, &counters);
        return counters;
    }
    // Waits until `field` of the counters reaches `target`.
    bool wait_counter(uint32_t WifiDataCounters::*field, uint32_t target, uint32_t timeout_ms = 10000) {
        return umbo_test::eventually([&] { return counters().*field >= target; }, timeout_ms);
    }

    // Joins the access point (the client hook runs in the calling thread).
    sl_status_t join() {
        return sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0);
    }
    sl_status_t leave() {
        return sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE);
    }
    bool associated() {
        return sim_netproc_wifi_associated(nullptr, nullptr);
    }

    // The state of the interface's address `slot`, read under the core lock.
    uint8_t address_state(int slot) {
        LOCK_TCPIP_CORE();
        uint8_t state = netif_ip6_addr_state(&wifi_.netif, slot);
        UNLOCK_TCPIP_CORE();
        return state;
    }
    bool is_up() {
        LOCK_TCPIP_CORE();
        bool up = netif_is_up(&wifi_.netif) && netif_is_link_up(&wifi_.netif);
        UNLOCK_TCPIP_CORE();
        return up;
    }

    // A frame from the air for the station (false: the stand-in dropped it).
    bool receive(const Bytes& frame) {
        return sim_netproc_air_receive(frame.data(), frame.size());
    }

private:
    Station() {
        network_on_system_start();
        wifi_.intercom = link().intercom();
        wifi_.tcpip_lock = umbo_semaphore_alloc(1, 0);
        wifi_.ip6_addr_valid = umbo_semaphore_alloc(1, 0);
        wifi_data_init(&wifi_);
        wifi_net_tcpip_init(&wifi_);

        sl_wifi_device_configuration_t configuration{};
        configuration.band = SL_WIFI_BAND_MODE_2_4GHZ;
        configuration.region = SL_WIFI_REGION_WORLD_DOMAIN;
        EXPECT_EQ(SL_STATUS_OK, sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &configuration, nullptr, nullptr));
        sl_mac_address_t mac;
        EXPECT_EQ(SL_STATUS_OK, sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac));
        std::memcpy(mac_.data(), mac.octet, 6);

        SimNetprocAp ap;
        sim_netproc_ap_defaults(&ap, reinterpret_cast<const uint8_t*>(kSsid), sizeof(kSsid) - 1);
        EXPECT_TRUE(sim_netproc_ap_add(&ap));
        sl_net_wifi_client_profile_t profile{};
        std::memcpy(profile.config.ssid.value, kSsid, sizeof(kSsid) - 1);
        profile.config.ssid.length = sizeof(kSsid) - 1;
        profile.config.security = SL_WIFI_OPEN;
        profile.config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
        EXPECT_EQ(SL_STATUS_OK, sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile));
        sim_netproc_set_air_sink(Air::sink, &Air::get());
    }

    Wifi wifi_{};
    Mac mac_{};
};

// A fixture on the one station: every test opts out of the heap check (the
// IP stack's caches and timers, and the station, live across tests).
class StationTest : public testing::Test {
protected:
    void SetUp() override {
        umbo_test::keeps_heap_objects("the IP stack's caches and timers and the station live across tests");
        Station::get();
        Air::get().set_responder(nullptr);
    }
    void TearDown() override {
        Air::get().set_responder(nullptr);
    }

    static Station& station() {
        return Station::get();
    }

    // Associated, with the link-local address valid (joins when needed).
    static void ensure_joined() {
        if(station().associated() && station().is_up() && (station().address_state(0) & 0x10)) return;
        if(station().associated()) {
            ASSERT_EQ(SL_STATUS_OK, station().leave());
        }
        ASSERT_EQ(SL_STATUS_OK, station().join());
        ASSERT_TRUE(umbo_test::eventually([] { return (station().address_state(0) & 0x10) != 0; }, 10000));
    }
};

} // namespace wifi_test

#endif // WIFI_DATA_TEST_INTERNAL_H
