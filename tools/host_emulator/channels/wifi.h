// The Wi-Fi control channel (1, both ways): the request record (168 bytes,
// host to device), the response record (1016 bytes, device to host), and the
// client that asks one question at a time.
//
// Request (little-endian, strings NUL-terminated within their arrays):
//   0 type | 1..3 padding | 4 ssid[34] | 38 passphrase[64] | 102 security |
//   103 padding | 104 ip mgmt | 105 ip type | 106..107 padding |
//   108 ip4 address | 112 ip4 gateway | 116 ip4 mask |
//   120 ip6 local[16] | 136 ip6 global[16] | 152 ip6 gateway[16]   (168 bytes)
// Response:
//   0 type (the request's) | 1 status | 2..3 padding | 4.. by type:
//   Scan: 28 entries of 36 bytes at 4 + 36*i (ssid[34], security, rssi
//         magnitude), count at 1012;
//   GetInfo: ssid[34] at 4, security at 38, ip config at 40 (mgmt 40,
//         type 41, ip4 44..55, ip6 56..103), state at 104;
//   GetHwAddress: the MAC at 4..9.                                (1016 bytes)
//
// The device's Wi-Fi service registers channel 1 only once the IP stack
// runs; a request sent before that is lost. Before its first request (and
// again after the device restarted) WifiClient therefore sends GetHwAddress,
// which changes nothing, every ready_retry_ms until one is answered (for at
// most ready_timeout_ms).
//
// Threads: the records' functions are pure (any thread). WifiClient's calls
// may come from any thread but not from link callbacks; they are served one
// at a time (a second caller waits, without a limit of its own, until the
// first has its answer or has timed out).
#ifndef ORVEX_HOST_CHANNELS_WIFI_H
#define ORVEX_HOST_CHANNELS_WIFI_H

#include "host_emulator/channels/frame_port.h"
#include "host_emulator/link.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_host {

// ---- Records --------------------------------------------------------------------

constexpr size_t kWifiRequestSize = 168;
constexpr size_t kWifiResponseSize = 1016;
constexpr size_t kWifiSsidSize = 34;
constexpr size_t kWifiPassphraseSize = 64;
constexpr size_t kWifiScanEntries = 28;
constexpr size_t kWifiScanEntrySize = 36;

// Offsets in the records.
constexpr size_t kWifiRequestSsidAt = 4;
constexpr size_t kWifiRequestPassphraseAt = 38;
constexpr size_t kWifiRequestSecurityAt = 102;
constexpr size_t kWifiRequestIpAt = 104; // the ip config: mgmt, type, then ip4 at +4 and ip6 at +16
constexpr size_t kWifiResponseScanAt = 4;
constexpr size_t kWifiResponseScanCountAt = 1012;
constexpr size_t kWifiResponseInfoSsidAt = 4;
constexpr size_t kWifiResponseInfoSecurityAt = 38;
constexpr size_t kWifiResponseInfoIpAt = 40;
constexpr size_t kWifiResponseInfoStateAt = 104;
constexpr size_t kWifiResponseHwAddressAt = 4;

// The enumerations hold any byte: a value outside the names is kept as it came.
enum class WifiRequestKind : uint8_t { Scan = 0, Connect = 1, Disconnect = 2, GetInfo = 3, GetHwAddress = 4 };
enum class WifiStatusCode : uint8_t {
    Ok = 0,
    Error = 1,
    NotInitialized = 2,
    AlreadyInitialized = 3,
    FailedToInitialize = 4,
    AlreadyConnected = 5,
    AccessPointNotFound = 6,
    NotValidForThisCommand = 7,
};
enum class WifiLinkState : uint8_t { Down = 0, Up = 1 };
enum class WifiSecurity : uint8_t {
    Open = 0,
    Wpa = 1,
    Wpa2 = 2,
    Wep = 3,
    WpaEnterprise = 4,
    Wpa2Enterprise = 5,
    WpaWpa2Mixed = 6,
    Wpa3 = 7,
    Wpa3Transition = 8,
    Wpa3Enterprise = 9,
    Wpa3TransitionEnterprise = 10,
};
enum class WifiIpMode : uint8_t { Static = 0, Dynamic = 1 };
enum class WifiIpFamily : uint8_t { V4 = 0, V6 = 1 };

using Ipv4Bytes = std::array<uint8_t, 4>;   // in transmission order
using Ipv6Bytes = std::array<uint8_t, 16>;
using MacAddress = std::array<uint8_t, 6>;

struct WifiIpSettings {
    WifiIpMode mode = WifiIpMode::Dynamic;
    WifiIpFamily family = WifiIpFamily::V4;
    Ipv4Bytes ip4_address{};
    Ipv4Bytes ip4_gateway{};
    Ipv4Bytes ip4_mask{};
    Ipv6Bytes ip6_local{};
    Ipv6Bytes ip6_global{};
    Ipv6Bytes ip6_gateway{};
    bool operator==(const WifiIpSettings& other) const;
};

// What a Connect asks for. `ssid` and `passphrase` are bytes: up to 34 and
// 64 of them, NUL-terminated on the wire only when shorter than the field
// (a full field has no NUL, as a malformed request would have).
struct WifiConnectParams {
    std::string ssid;
    std::string passphrase;
    WifiSecurity security = WifiSecurity::Open;
    WifiIpSettings ip;
};

struct WifiScanEntry {
    std::string ssid; // up to the first NUL, at most 34 bytes
    WifiSecurity security = WifiSecurity::Open;
    uint8_t rssi = 0; // magnitude in dBm: 40 means -40 dBm
};

struct WifiInfo {
    std::string ssid;
    WifiSecurity security = WifiSecurity::Open;
    WifiIpSettings ip;
    WifiLinkState state = WifiLinkState::Down;
};

// One decoded response. Only the part that belongs to `type` is filled.
struct WifiResponse {
    WifiRequestKind type = WifiRequestKind::Scan;
    WifiStatusCode status = WifiStatusCode::Ok;
    std::vector<WifiScanEntry> scan; // Scan: `count` entries
    WifiInfo info;                   // GetInfo
    MacAddress hw_address{};         // GetHwAddress
};

// The 168-byte request of `kind` (only Connect carries `params`). Nothing,
// with the reason in `error`, when the ssid is longer than 34 bytes or the
// passphrase longer than 64.
std::optional<std::vector<uint8_t>> encode_wifi_request(WifiRequestKind kind, const WifiConnectParams& params = {},
                                                        std::string* error = nullptr);
// The request's type and, for Connect, its parameters (as the device reads
// them). Nothing when the size is not 168.
std::optional<std::pair<WifiRequestKind, WifiConnectParams>> decode_wifi_request(const uint8_t* data, size_t size,
                                                                                   std::string* error = nullptr);
// The 1016-byte response (fields of other types zero); at most 28 scan entries.
std::vector<uint8_t> encode_wifi_response(const WifiResponse& response);
// Decodes a response by its type: nothing, with the reason in `error`, when
// the size is not 1016 or a scan count is above 28. A type above 4 decodes
// to its type and status alone.
std::optional<WifiResponse> decode_wifi_response(const uint8_t* data, size_t size, std::string* error = nullptr);

// Names as people read and type them.
const char* wifi_request_name(WifiRequestKind kind);  // "Scan", "Connect", ... ("?" otherwise)
const char* wifi_status_name(WifiStatusCode status);  // "Ok", "Error", ... "NotValidForThisCommand"
const char* wifi_security_name(WifiSecurity security); // "open", "wpa", "wpa2", "wep", "wpa-enterprise", ...
// A security word (as wifi_security_name gives) or its number 0..10.
std::optional<WifiSecurity> parse_wifi_security(std::string_view text);
std::string format_mac(const MacAddress& mac); // "02:11:22:33:44:55"

// ---- Client ---------------------------------------------------------------------

struct WifiClientOptions {
    // Connect: three attempts of up to 120 s, 250 ms after each failure,
    // and a margin.
    int connect_timeout_ms = 3 * (120000 + 250) + 5000;
    // Scan: the device gives up on a scan after 10 s.
    int scan_timeout_ms = 20000;
    int request_timeout_ms = 10000; // Disconnect, GetInfo, GetHwAddress, raw requests
    int ready_timeout_ms = 60000;   // the readiness probe, in all
    int ready_retry_ms = 250;       // between its GetHwAddress requests
};

// The outcome of one request: `answered` once a response of the request's
// type came (then `status` and `response` hold it, `raw` its bytes), else
// `error` says why (not sent, no answer in time, not decodable).
struct WifiResult {
    bool answered = false;
    std::string error;
    WifiStatusCode status = WifiStatusCode::Error;
    WifiResponse response;
    std::vector<uint8_t> raw;

    bool ok() const {
        return answered && status == WifiStatusCode::Ok;
    }
};

struct WifiClientStats {
    uint64_t requests = 0;        // sent, the readiness probe's included
    uint64_t answers = 0;         // responses taken by a request
    uint64_t probes = 0;          // GetHwAddress requests of the readiness probe
    uint64_t late_answers = 0;    // responses to requests that had timed out (dropped)
    uint64_t stray_answers = 0;   // responses nobody asked for, or of another type (dropped)
    uint64_t bad_answers = 0;     // payloads that were not a response (dropped)
};

class WifiClient {
public:
    // Takes channel 1 of `link` (or the given port).
    explicit WifiClient(Link& link, WifiClientOptions options = {});
    explicit WifiClient(std::unique_ptr<FramePort> port, WifiClientOptions options = {});
    ~WifiClient(); // gives the channel back
    WifiClient(const WifiClient&) = delete;
    WifiClient& operator=(const WifiClient&) = delete;

    // A time-out of -1 takes the options' for that request.
    WifiResult scan(int timeout_ms = -1);
    WifiResult connect(const WifiConnectParams& params, int timeout_ms = -1);
    WifiResult connect(const std::string& ssid, const std::string& passphrase, WifiSecurity security,
                       const WifiIpSettings& ip = {}, int timeout_ms = -1);
    WifiResult disconnect(int timeout_ms = -1);
    WifiResult get_info(int timeout_ms = -1);
    WifiResult get_hw_address(int timeout_ms = -1);
    // Any payload as it stands (malformed requests): the answer is the
    // response whose type is the payload's first byte (0 when empty).
    WifiResult request_raw(const std::vector<uint8_t>& payload, int timeout_ms = -1);

    // Runs the readiness probe now if it has not succeeded on this
    // connection of the device: true once channel 1 answers.
    bool wait_ready(int timeout_ms, std::string* error = nullptr);
    // Whether the probe has succeeded on this connection of the device.
    bool ready() const;

    WifiClientStats stats() const;

private:
    WifiResult exchange(const std::vector<uint8_t>& payload, uint8_t type, int timeout_ms, bool probe_first);
    // With the turn taken: sends one request and waits for its answer until
    // `deadline`; false on time-out (the answer is then owed) or a failed send.
    bool ask(const std::vector<uint8_t>& payload, uint8_t type, Clock::time_point deadline, WifiResult* result);
    bool probe(Clock::time_point deadline, WifiResult* answer, std::string* error);
    void on_frame(const Frame& frame);
    void take_turn();
    void give_turn();

    const std::unique_ptr<FramePort> port_;
    const WifiClientOptions options_;

    // Under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool turn_taken_ = false;                    // a request is being served
    std::optional<uint8_t> awaited_;             // the type of the request in flight
    std::optional<std::vector<uint8_t>> answer_; // its response, once it came
    std::vector<uint8_t> owed_;                  // types of timed-out requests, oldest first
    uint64_t owed_connection_ = 0;               // the connection they were sent on
    std::optional<uint64_t> ready_connection_;   // the connection on which the probe succeeded
    WifiClientStats stats_;
};

} // namespace orvex_host

#endif
