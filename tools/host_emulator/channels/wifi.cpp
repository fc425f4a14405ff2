/*
 * Packs and unpacks the Wi-Fi channel's fixed records (168-byte requests, 1016-byte responses) and
 * runs WifiClient, which keeps one request in flight over a frame port and waits for the answer of
 * the same type. A request that passes its checks goes through exchange, where take_turn
 * serializes callers. When the port's connection is not the one last seen ready, a GetHwAddress
 * probe repeats until answered. ask then sends the payload and waits on changed_ until on_frame,
 * run from the port's handler, stores the matching answer. mutex_ guards all shared state, and
 * changed_ signals both turn hand-offs and arrivals.
 */
#include "host_emulator/channels/wifi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvex_host {

namespace {

constexpr uint8_t kWifiChannel = static_cast<uint8_t>(Channel::Wifi);
// An IP config is 64 bytes: mode, family and two unwritten bytes, then the IPv4 address, gateway
// and mask at 4, 8 and 12, then the IPv6 local, global and gateway addresses at 16, 32 and 48.
constexpr size_t kIp4At = 4;  // in an ip config: after mgmt, type and 2 bytes of padding
constexpr size_t kIp6At = 16; // in an ip config: after the three IPv4 addresses
// A scan entry is 36 bytes: a 34-byte SSID, then the security byte and the RSSI byte.
constexpr size_t kScanSecurityAt = 34; // in a scan entry
constexpr size_t kScanRssiAt = 35;

// These tables are indexed by enum value, and the *_name functions check the index against each
// table's length before reading.
constexpr const char* kRequestNames[] = {"Scan", "Connect", "Disconnect", "GetInfo", "GetHwAddress"};
constexpr const char* kStatusNames[] = {"Ok",
                                        "Error",
                                        "NotInitialized",
                                        "AlreadyInitialized",
                                        "FailedToInitialize",
                                        "AlreadyConnected",
                                        "AccessPointNotFound",
                                        "NotValidForThisCommand"};
constexpr const char* kSecurityNames[] = {"open",
                                          "wpa",
                                          "wpa2",
                                          "wep",
                                          "wpa-enterprise",
                                          "wpa2-enterprise",
                                          "wpa-wpa2",
                                          "wpa3",
                                          "wpa3-transition",
                                          "wpa3-enterprise",
                                          "wpa3-transition-enterprise"};

// Stores the reason only when the caller asked for one, and always returns false. Callers that
// return an optional ignore that value.
bool fail(std::string* error, const std::string& reason) {
    if(error != nullptr) *error = reason;
    return false;
}

// The bytes of a fixed string field up to its first NUL.
std::string read_string(const uint8_t* field, size_t size) {
    // Stops at the first zero or at the field's end, whichever comes first. A field filled to its
    // size with no zero gives all its bytes, and nothing past it is read. A zero first byte gives
    // an empty string.
    const uint8_t* end = std::find(field, field + size, 0);
    return std::string(reinterpret_cast<const char*>(field), static_cast<size_t>(end - field));
}

void write_ip(uint8_t* at, const WifiIpSettings& ip) {
    // Bytes 2 and 3 are not written; both callers pass zero-filled records, so they stay zero.
    at[0] = static_cast<uint8_t>(ip.mode);
    at[1] = static_cast<uint8_t>(ip.family);
    std::memcpy(at + kIp4At, ip.ip4_address.data(), 4);
    std::memcpy(at + kIp4At + 4, ip.ip4_gateway.data(), 4);
    std::memcpy(at + kIp4At + 8, ip.ip4_mask.data(), 4);
    std::memcpy(at + kIp6At, ip.ip6_local.data(), 16);
    std::memcpy(at + kIp6At + 16, ip.ip6_global.data(), 16);
    std::memcpy(at + kIp6At + 32, ip.ip6_gateway.data(), 16);
}

WifiIpSettings read_ip(const uint8_t* at) {
    WifiIpSettings ip;
    // Mode and family are cast without a range check, so unknown values pass through unchanged.
    ip.mode = static_cast<WifiIpMode>(at[0]);
    ip.family = static_cast<WifiIpFamily>(at[1]);
    std::memcpy(ip.ip4_address.data(), at + kIp4At, 4);
    std::memcpy(ip.ip4_gateway.data(), at + kIp4At + 4, 4);
    std::memcpy(ip.ip4_mask.data(), at + kIp4At + 8, 4);
    std::memcpy(ip.ip6_local.data(), at + kIp6At, 16);
    std::memcpy(ip.ip6_global.data(), at + kIp6At + 16, 16);
    std::memcpy(ip.ip6_gateway.data(), at + kIp6At + 32, 16);
    return ip;
}

} // namespace

// ---- Records --------------------------------------------------------------------

bool WifiIpSettings::operator==(const WifiIpSettings& other) const {
    return mode == other.mode && family == other.family && ip4_address == other.ip4_address &&
           ip4_gateway == other.ip4_gateway && ip4_mask == other.ip4_mask && ip6_local == other.ip6_local &&
           ip6_global == other.ip6_global && ip6_gateway == other.ip6_gateway;
}

std::optional<std::vector<uint8_t>> encode_wifi_request(WifiRequestKind kind, const WifiConnectParams& params,
                                                        std::string* error) {
    // Every request starts as 168 zero bytes with the kind in byte 0. For any kind but Connect
    // that is the whole record: params are ignored and encoding cannot fail.
    std::vector<uint8_t> record(kWifiRequestSize, 0);
    record[0] = static_cast<uint8_t>(kind);
    if(kind != WifiRequestKind::Connect) return record;
    // Lengths are checked before any copy. A string at its limit is copied with no terminating
    // zero, and a shorter one is ended by the zero fill.
    if(params.ssid.size() > kWifiSsidSize) {
        fail(error, "an SSID holds at most 34 bytes (got " + std::to_string(params.ssid.size()) + ")");
        return std::nullopt;
    }
    if(params.passphrase.size() > kWifiPassphraseSize) {
        fail(error, "a passphrase holds at most 64 bytes (got " + std::to_string(params.passphrase.size()) + ")");
        return std::nullopt;
    }
    std::memcpy(&record[kWifiRequestSsidAt], params.ssid.data(), params.ssid.size());
    std::memcpy(&record[kWifiRequestPassphraseAt], params.passphrase.data(), params.passphrase.size());
    record[kWifiRequestSecurityAt] = static_cast<uint8_t>(params.security);
    write_ip(&record[kWifiRequestIpAt], params.ip);
    return record;
}

std::optional<std::pair<WifiRequestKind, WifiConnectParams>> decode_wifi_request(const uint8_t* data, size_t size,
                                                                                   std::string* error) {
    // Only an exact 168-byte record is accepted. The kind byte is not range checked, and params
    // stay default unless the kind is Connect.
    if(size != kWifiRequestSize) {
        fail(error, "Wi-Fi request of " + std::to_string(size) + " bytes (expected 168)");
        return std::nullopt;
    }
    WifiConnectParams params;
    const auto kind = static_cast<WifiRequestKind>(data[0]);
    if(kind == WifiRequestKind::Connect) {
        params.ssid = read_string(data + kWifiRequestSsidAt, kWifiSsidSize);
        params.passphrase = read_string(data + kWifiRequestPassphraseAt, kWifiPassphraseSize);
        params.security = static_cast<WifiSecurity>(data[kWifiRequestSecurityAt]);
        params.ip = read_ip(data + kWifiRequestIpAt);
    }
    return std::make_pair(kind, params);
}

std::vector<uint8_t> encode_wifi_response(const WifiResponse& response) {
    // Type and status go in bytes 0 and 1 of 1016 zero bytes, and unknown types get nothing more.
    std::vector<uint8_t> record(kWifiResponseSize, 0);
    record[0] = static_cast<uint8_t>(response.type);
    record[1] = static_cast<uint8_t>(response.status);
    switch(response.type) {
    case WifiRequestKind::Scan: {
        // More than 28 entries are cut to 28, and the count byte holds the number actually
        // written. SSIDs longer than 34 bytes are cut to 34.
        const size_t count = std::min(response.scan.size(), kWifiScanEntries);
        for(size_t i = 0; i < count; i++) {
            const WifiScanEntry& entry = response.scan[i];
            uint8_t* at = &record[kWifiResponseScanAt + kWifiScanEntrySize * i];
            std::memcpy(at, entry.ssid.data(), std::min(entry.ssid.size(), kWifiSsidSize));
            at[kScanSecurityAt] = static_cast<uint8_t>(entry.security);
            at[kScanRssiAt] = entry.rssi;
        }
        record[kWifiResponseScanCountAt] = static_cast<uint8_t>(count);
        break;
    }
    case WifiRequestKind::GetInfo:
        std::memcpy(&record[kWifiResponseInfoSsidAt], response.info.ssid.data(),
                    std::min(response.info.ssid.size(), kWifiSsidSize));
        record[kWifiResponseInfoSecurityAt] = static_cast<uint8_t>(response.info.security);
        write_ip(&record[kWifiResponseInfoIpAt], response.info.ip);
        record[kWifiResponseInfoStateAt] = static_cast<uint8_t>(response.info.state);
        break;
    case WifiRequestKind::GetHwAddress:
        std::memcpy(&record[kWifiResponseHwAddressAt], response.hw_address.data(), response.hw_address.size());
        break;
    default:
        break;
    }
    return record;
}

std::optional<WifiResponse> decode_wifi_response(const uint8_t* data, size_t size, std::string* error) {
    // Exactly 1016 bytes are required. The status byte is cast without a range check, so 7 reads
    // as NotValidForThisCommand and larger values pass through.
    if(size != kWifiResponseSize) {
        fail(error, "Wi-Fi response of " + std::to_string(size) + " bytes (expected 1016)");
        return std::nullopt;
    }
    WifiResponse response;
    response.type = static_cast<WifiRequestKind>(data[0]);
    response.status = static_cast<WifiStatusCode>(data[1]);
    switch(response.type) {
    case WifiRequestKind::Scan: {
        // The count byte may hold anything from 0 to 255. Above 28 the record is refused rather
        // than read past the entry table.
        const size_t count = data[kWifiResponseScanCountAt];
        if(count > kWifiScanEntries) {
            fail(error, "scan response with count " + std::to_string(count) + " (at most 28)");
            return std::nullopt;
        }
        for(size_t i = 0; i < count; i++) {
            const uint8_t* at = data + kWifiResponseScanAt + kWifiScanEntrySize * i;
            WifiScanEntry entry;
            entry.ssid = read_string(at, kWifiSsidSize);
            entry.security = static_cast<WifiSecurity>(at[kScanSecurityAt]);
            entry.rssi = at[kScanRssiAt];
            response.scan.push_back(std::move(entry));
        }
        break;
    }
    case WifiRequestKind::GetInfo:
        response.info.ssid = read_string(data + kWifiResponseInfoSsidAt, kWifiSsidSize);
        response.info.security = static_cast<WifiSecurity>(data[kWifiResponseInfoSecurityAt]);
        response.info.ip = read_ip(data + kWifiResponseInfoIpAt);
        response.info.state = static_cast<WifiLinkState>(data[kWifiResponseInfoStateAt]);
        break;
    case WifiRequestKind::GetHwAddress:
        std::memcpy(response.hw_address.data(), data + kWifiResponseHwAddressAt, response.hw_address.size());
        break;
    default:
        break;
    }
    return response;
}

const char* wifi_request_name(WifiRequestKind kind) {
    // Out-of-range values, which the decoders can produce, are named "?" instead of reading past
    // the table.
    const auto index = static_cast<size_t>(kind);
    return index < 5 ? kRequestNames[index] : "?";
}

const char* wifi_status_name(WifiStatusCode status) {
    const auto index = static_cast<size_t>(status);
    return index < 8 ? kStatusNames[index] : "?";
}

const char* wifi_security_name(WifiSecurity security) {
    const auto index = static_cast<size_t>(security);
    return index < 11 ? kSecurityNames[index] : "?";
}

std::optional<WifiSecurity> parse_wifi_security(std::string_view text) {
    // Accepts a table name or the decimal index as std::to_string writes it, so "10" matches but
    // "010" does not, and case must match.
    for(size_t i = 0; i < 11; i++) {
        if(text == kSecurityNames[i] || text == std::to_string(i)) return static_cast<WifiSecurity>(i);
    }
    return std::nullopt;
}

std::string format_mac(const MacAddress& mac) {
    // Six lowercase hex pairs with five colons take 17 characters, plus the terminating zero.
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

// ---- Client ---------------------------------------------------------------------

WifiClient::WifiClient(Link& link, WifiClientOptions options)
    : WifiClient(std::make_unique<LinkFramePort>(link, kWifiChannel), options) {}

WifiClient::WifiClient(std::unique_ptr<FramePort> port, WifiClientOptions options)
    : port_(std::move(port)), options_(options) {
    // on_frame runs in whatever context the port calls its handler from, which is why every state
    // change there takes mutex_.
    port_->set_handler([this](const Frame& frame) { on_frame(frame); });
}

WifiClient::~WifiClient() {
    // Clears the handler so the port keeps no callback into this client.
    port_->set_handler({});
}

void WifiClient::on_frame(const Frame& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The checks run in order. A frame of the wrong size counts as bad. Then a type owed by a
    // timed-out request is consumed as late. Then anything not awaited, of another type, or
    // arriving once an answer is already held counts as stray.
    if(frame.payload.size() != kWifiResponseSize) {
        stats_.bad_answers++;
        return;
    }
    const uint8_t type = frame.payload[0];
    // The device answers in order: a request that timed out is answered
    // before any later one of its type.
    auto owed = std::find(owed_.begin(), owed_.end(), type);
    if(owed != owed_.end()) {
        owed_.erase(owed);
        stats_.late_answers++;
        return;
    }
    if(!awaited_ || *awaited_ != type || answer_) {
        stats_.stray_answers++;
        return;
    }
    answer_ = frame.payload;
    stats_.answers++;
    // notify_all is used because turn waiters share changed_ with the answer waiter.
    changed_.notify_all();
}

void WifiClient::take_turn() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits, with mutex_ released, until no other caller holds the turn. Every taker must call
    // give_turn on each return path, or later callers wait forever.
    changed_.wait(lock, [this] { return !turn_taken_; });
    turn_taken_ = true;
}

void WifiClient::give_turn() {
    std::lock_guard<std::mutex> lock(mutex_);
    turn_taken_ = false;
    changed_.notify_all();
}

bool WifiClient::ask(const std::vector<uint8_t>& payload, uint8_t type, Clock::time_point deadline,
                     WifiResult* result) {
    const uint64_t connection = port_->connection();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(connection != owed_connection_) {
            owed_.clear(); // a restarted device owes nothing
            owed_connection_ = connection;
        }
        // The awaited type is set and any old answer cleared before sending, so an answer that
        // arrives as soon as the send completes is still accepted.
        awaited_ = type;
        answer_.reset();
        stats_.requests++;
    }
    std::string why;
    // The send gets only what is left of the deadline. On failure awaited_ is cleared, so a later
    // arrival counts as stray, and the request is not owed because its error is not "no answer".
    if(!port_->send(payload.data(), payload.size(), remaining_ms(deadline), &why)) {
        std::lock_guard<std::mutex> lock(mutex_);
        awaited_.reset();
        result->error = "request not sent: " + why;
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate guards against spurious wakeups and against notifications meant for turn
    // waiters.
    changed_.wait_until(lock, deadline, [this] { return answer_.has_value(); });
    awaited_.reset();
    if(!answer_) {
        result->error = "no answer";
        return false;
    }
    // Any 1016-byte frame of the awaited type counts as answered, even one that fails to decode,
    // such as a scan count of 29. In that case type and status come from bytes 0 and 1, and error
    // holds the reason.
    result->raw = std::move(*answer_);
    answer_.reset();
    result->answered = true;
    std::string bad;
    std::optional<WifiResponse> decoded = decode_wifi_response(result->raw.data(), result->raw.size(), &bad);
    if(decoded) {
        result->status = decoded->status;
        result->response = std::move(*decoded);
    } else {
        result->status = static_cast<WifiStatusCode>(result->raw[1]);
        result->response.type = static_cast<WifiRequestKind>(result->raw[0]);
        result->response.status = result->status;
        result->error = "undecodable response: " + bad;
    }
    return true;
}

bool WifiClient::probe(Clock::time_point deadline, WifiResult* answer, std::string* error) {
    const std::vector<uint8_t> request = *encode_wifi_request(WifiRequestKind::GetHwAddress);
    const uint8_t type = static_cast<uint8_t>(WifiRequestKind::GetHwAddress);
    std::string last_error;
    for(;;) {
        const Clock::time_point now = Clock::now();
        if(now >= deadline) break;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stats_.probes++;
        }
        // Each try waits until the retry interval or the overall deadline, whichever comes first.
        // With a 1200 ms deadline and a 500 ms retry, tries start near 0, 500 and 1000 ms, and the
        // last is cut to about 200 ms.
        const Clock::time_point until = std::min(deadline, now + std::chrono::milliseconds(options_.ready_retry_ms));
        WifiResult result;
        // A probe sent before the service registered is lost, not owed.
        const uint64_t connection = port_->connection();
        if(ask(request, type, until, &result)) {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_connection_ = connection;
            if(answer != nullptr) *answer = std::move(result);
            return true;
        }
        last_error = result.error;
        // A send that failed at once (no link yet) is not retried in a spin.
        if(Clock::now() < until) {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate is always false, so this only sleeps until `until` with mutex_
            // released, letting on_frame and other threads run.
            changed_.wait_until(lock, until, [] { return false; });
        }
    }
    return fail(error, "channel 1 did not answer GetHwAddress within the readiness wait (last try: " + last_error +
                           ")");
}

bool WifiClient::ready() const {
    // The port's own lock is never taken under mutex_.
    const uint64_t connection = port_->connection();
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_connection_ && *ready_connection_ == connection;
}

bool WifiClient::wait_ready(int timeout_ms, std::string* error) {
    // Holding the turn keeps any request from going out between the readiness check and the probe.
    take_turn();
    const bool ok = ready() || probe(deadline_in(timeout_ms), nullptr, error);
    give_turn();
    return ok;
}

WifiResult WifiClient::exchange(const std::vector<uint8_t>& payload, uint8_t type, int timeout_ms,
                                bool probe_first) {
    WifiResult result;
    take_turn();
    // Every request method passes probe_first as true. A failed probe returns its reason with
    // answered false, and nothing else is sent.
    if(probe_first && !ready()) {
        std::string why;
        WifiResult probe_answer;
        if(!probe(deadline_in(options_.ready_timeout_ms), &probe_answer, &why)) {
            give_turn();
            result.error = why;
            return result;
        }
        // GetHwAddress changes nothing: the probe's answer is this request's.
        if(type == static_cast<uint8_t>(WifiRequestKind::GetHwAddress) &&
           payload == *encode_wifi_request(WifiRequestKind::GetHwAddress)) {
            give_turn();
            return probe_answer;
        }
    }
    // Only a timeout owes the type, because a request that was never sent has nothing to arrive
    // late. For GetInfo with 100 ms the error reads "no answer to GetInfo (type 3) within 100 ms".
    if(!ask(payload, type, deadline_in(timeout_ms), &result) && result.error == "no answer") {
        std::lock_guard<std::mutex> lock(mutex_);
        owed_.push_back(type);
        result.error = std::string("no answer to ") + wifi_request_name(static_cast<WifiRequestKind>(type)) +
                       " (type " + std::to_string(type) + ") within " + std::to_string(timeout_ms) + " ms";
    }
    give_turn();
    return result;
}

WifiResult WifiClient::scan(int timeout_ms) {
    // A negative timeout selects options_.scan_timeout_ms. The methods below choose their own
    // defaults the same way.
    return exchange(*encode_wifi_request(WifiRequestKind::Scan), static_cast<uint8_t>(WifiRequestKind::Scan),
                    timeout_ms < 0 ? options_.scan_timeout_ms : timeout_ms, true);
}

WifiResult WifiClient::connect(const WifiConnectParams& params, int timeout_ms) {
    WifiResult result;
    // An SSID or passphrase that does not fit fails here, before the turn or any probe, with the
    // encoder's reason in the result.
    std::optional<std::vector<uint8_t>> request = encode_wifi_request(WifiRequestKind::Connect, params, &result.error);
    if(!request) return result;
    return exchange(*request, static_cast<uint8_t>(WifiRequestKind::Connect),
                    timeout_ms < 0 ? options_.connect_timeout_ms : timeout_ms, true);
}

WifiResult WifiClient::connect(const std::string& ssid, const std::string& passphrase, WifiSecurity security,
                               const WifiIpSettings& ip, int timeout_ms) {
    WifiConnectParams params;
    params.ssid = ssid;
    params.passphrase = passphrase;
    params.security = security;
    params.ip = ip;
    return connect(params, timeout_ms);
}

WifiResult WifiClient::disconnect(int timeout_ms) {
    return exchange(*encode_wifi_request(WifiRequestKind::Disconnect),
                    static_cast<uint8_t>(WifiRequestKind::Disconnect),
                    timeout_ms < 0 ? options_.request_timeout_ms : timeout_ms, true);
}

WifiResult WifiClient::get_info(int timeout_ms) {
    return exchange(*encode_wifi_request(WifiRequestKind::GetInfo), static_cast<uint8_t>(WifiRequestKind::GetInfo),
                    timeout_ms < 0 ? options_.request_timeout_ms : timeout_ms, true);
}

WifiResult WifiClient::get_hw_address(int timeout_ms) {
    return exchange(*encode_wifi_request(WifiRequestKind::GetHwAddress),
                    static_cast<uint8_t>(WifiRequestKind::GetHwAddress),
                    timeout_ms < 0 ? options_.request_timeout_ms : timeout_ms, true);
}

WifiResult WifiClient::request_raw(const std::vector<uint8_t>& payload, int timeout_ms) {
    WifiResult result;
    // A payload larger than kMaxPayload is refused before the turn or any probe. Smaller ones are
    // sent as given, not padded to 168 bytes.
    if(payload.size() > kMaxPayload) {
        result.error = "a frame holds at most 1019 bytes (got " + std::to_string(payload.size()) + ")";
        return result;
    }
    // The awaited type is the payload's first byte, or 0 when the payload is empty.
    return exchange(payload, payload.empty() ? 0 : payload[0],
                    timeout_ms < 0 ? options_.request_timeout_ms : timeout_ms, true);
}

WifiClientStats WifiClient::stats() const {
    // Returns a copy taken under mutex_, so the counters agree with each other at that moment.
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

} // namespace orvex_host
