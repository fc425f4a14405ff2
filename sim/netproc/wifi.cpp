// The network processor's Wi-Fi station: the access points it can see,
// profiles and credentials, scans, association and its loss, driver events
// and raw Ethernet frames to and from the air.
//
// The station's commands run on the driver's event thread (carry_out), one
// at a time. The station's lock guards its state and is never held while a
// firmware hook, an event callback, the air sink or the observer runs, nor
// while waiting for the event thread.

#include "netproc_internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

// The firmware's receive hook, a weak reference (see sl_net.cpp): without
// it, frames for the station are dropped.
extern "C" sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer)
    __attribute__((weak));

// The driver's receive buffer: a packet descriptor, then the frame. One
// buffer, reused for every frame and never cleared, so a hook that reads past
// the frame sees an earlier frame's bytes.
struct sl_wifi_buffer {
    // Sized for a packet descriptor plus the largest frame (kFrameMax), so deliver_one can copy
    // any accepted frame in after the descriptor without going past the end.
    uint8_t bytes[sizeof(sl_si91x_packet_t) + 1514u];
};

namespace netproc {
namespace {

// 14 is an Ethernet header: destination, source and type. 1514 adds a 1500-byte payload. Both
// bounds apply to frames sent to the air and frames received from it.
constexpr size_t kFrameMin = 14;
constexpr size_t kFrameMax = 1514;
// How long a scan runs before complete_scan, unless changed with sim_netproc_set_scan_time_ms.
// reset_station restores it.
constexpr uint32_t kDefaultScanMs = 50;

// One callback per event group, registered through sl_wifi_set_callback and called by
// sl_wifi_default_event_handler with its arg.
struct Callback {
    sl_wifi_callback_function_t function = nullptr;
    void* arg = nullptr;
};

// A stored credential. An empty `bytes` is allowed. connect uses the bytes as the key and ignores
// the type.
struct Credential {
    sl_net_credential_type_t type = 0;
    std::vector<uint8_t> bytes;
};

// All of the station's state, guarded by `mutex`. Every reader and writer takes the lock, and
// copies out any callback pointer before calling it.
struct Station {
    std::mutex mutex;
    std::vector<SimNetprocAp> aps; // in `ap add` order
    bool associated = false;
    SimNetprocAp joined{}; // while associated
    bool scanning = false;
    // The snapshot taken by the last successful scan completion. A failed completion and
    // sli_wifi_flush_scan_results_database both leave it empty.
    std::vector<sl_wifi_extended_scan_result_t> results;
    std::map<sl_net_profile_id_t, sl_net_wifi_client_profile_t> profiles;
    std::map<sl_net_credential_id_t, Credential> credentials;
    // Indexed by event group. sl_wifi_set_callback rejects any group at or above
    // SL_WIFI_EVENT_GROUP_COUNT.
    Callback callbacks[SL_WIFI_EVENT_GROUP_COUNT];
    uint32_t scan_ms = kDefaultScanMs;
    SimNetprocAirSink sink = nullptr;
    void* sink_context = nullptr;
    SimNetprocWifiObserver observer = nullptr;
    void* observer_context = nullptr;
    // Capped at SIM_NETPROC_RECEIVE_QUEUE entries. leave() empties it, so frames never outlive the
    // association they arrived under.
    std::deque<std::vector<uint8_t>> received; // frames for the receive hook, oldest first
    // Counts only frames refused because the queue was full. Frames discarded by leave() or by
    // deliver_one while unassociated are not counted.
    uint64_t received_dropped = 0;
};

// Never destroyed: the board's threads may call in until the process ends.
Station& station() {
    // Allocated on first use and never freed, so no destructor can run while another thread still
    // holds a reference.
    static Station* instance = new Station();
    return *instance;
}

// Event thread only. Filled once with a pattern, then never cleared.
sl_wifi_buffer* receive_buffer() {
    // The static is initialised once, under the language's thread-safe static initialisation.
    // Every byte starts as the same fixed fill value, so the descriptor's unused fields keep that
    // value until a hook changes them.
    static sl_wifi_buffer* buffer = [] {
        sl_wifi_buffer* made = new sl_wifi_buffer;
        std::memset(made->bytes, 0xA5, sizeof(made->bytes));
        return made;
    }();
    return buffer;
}

SimNetprocWifiEvent make_event(SimNetprocWifiEventKind kind, const SimNetprocAp* ap, uint32_t value) {
    // Value-initialised, so the SSID bytes past ssid_length are zero and a null `ap` gives an
    // empty SSID.
    SimNetprocWifiEvent event{};
    event.kind = kind;
    if(ap != nullptr) {
        std::memcpy(event.ssid, ap->ssid, ap->ssid_length);
        event.ssid_length = ap->ssid_length;
    }
    event.value = value;
    return event;
}

// Tells the observer; without the station's lock.
void notify(const SimNetprocWifiEvent& event) {
    Station& s = station();
    // The observer and its context are read together under the lock, so a concurrent
    // sim_netproc_set_wifi_observer cannot pair one observer with another's context.
    SimNetprocWifiObserver observer;
    void* context;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        observer = s.observer;
        context = s.observer_context;
    }
    if(observer != nullptr) observer(&event, context);
}

// Raises a station event through the handler given to sl_wifi_init.
// Event thread.
void raise(sl_wifi_event_t event, sl_status_t status, void* data, uint32_t length) {
    // When sl_wifi_init has given no handler, the event is dropped without notice.
    sl_wifi_event_handler_t handler = wifi_event_handler();
    if(handler != nullptr) handler(event, status, data, length);
}

// The station answers only to the two client interfaces. Every other interface gets
// SL_STATUS_INVALID_PARAMETER from the commands that check it.
bool valid_interface(sl_wifi_interface_t interface) {
    return interface == SL_WIFI_CLIENT_INTERFACE || interface == SL_WIFI_CLIENT_2_4GHZ_INTERFACE;
}

// Matches the SSID byte for byte, case-sensitive. sim_netproc_ap_add replaces an entry with the
// same SSID, so at most one entry can match.
SimNetprocAp* find_ap(Station& s, const uint8_t* ssid, size_t length) {
    for(SimNetprocAp& ap : s.aps) {
        if(ap.ssid_length == length && std::memcmp(ap.ssid, ssid, length) == 0) return &ap;
    }
    return nullptr;
}

// ---- Security ------------------------------------------------------------------

// What a security mode speaks: a station and an access point understand each
// other when their sets share a protocol. Mixed and transition modes speak
// several.
enum Protocol : uint32_t {
    kOpen = 1u << 0,
    kWep = 1u << 1,
    kWpa = 1u << 2,
    kWpa2 = 1u << 3,
    kWpa3 = 1u << 4,
    kWpaEnterprise = 1u << 5,
    kWpa2Enterprise = 1u << 6,
    kWpa3Enterprise = 1u << 7,
};

// Maps a mode to its protocol set. A mode outside the switch gets 0, which shares nothing with any
// access point, so admit reports a security mismatch for it.
uint32_t protocols(sl_wifi_security_t mode) {
    switch(mode) {
    case SL_WIFI_OPEN: return kOpen;
    case SL_WIFI_WPA: return kWpa;
    case SL_WIFI_WPA2: return kWpa2;
    case SL_WIFI_WEP: return kWep;
    case SL_WIFI_WPA_ENTERPRISE: return kWpaEnterprise;
    case SL_WIFI_WPA2_ENTERPRISE: return kWpa2Enterprise;
    // A mixed station matches an access point in either WPA or WPA2 mode. For example, kWpa|kWpa2
    // against an access point's kWpa2 leaves kWpa2 set.
    case SL_WIFI_WPA_WPA2_MIXED: return kWpa | kWpa2;
    case SL_WIFI_WPA3: return kWpa3;
    case SL_WIFI_WPA3_TRANSITION: return kWpa2 | kWpa3;
    case SL_WIFI_WPA3_ENTERPRISE: return kWpa3Enterprise;
    case SL_WIFI_WPA3_TRANSITION_ENTERPRISE: return kWpa2Enterprise | kWpa3Enterprise;
    default: return 0;
    }
}

bool enterprise(sl_wifi_security_t mode) {
    return (protocols(mode) & (kWpaEnterprise | kWpa2Enterprise | kWpa3Enterprise)) != 0;
}

bool hex_digit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// WPA rules: a passphrase of 8..63 printable characters, or a raw key of
// 64 hexadecimal digits.
bool wpa_key_valid(const uint8_t* key, size_t length) {
    // A 64-character key is taken as raw hexadecimal only. Lengths 0..7, and any length above 64,
    // are rejected.
    if(length == 64) return std::all_of(key, key + length, hex_digit);
    if(length < 8 || length > 63) return false;
    return std::all_of(key, key + length, [](uint8_t c) { return c >= 0x20 && c <= 0x7e; });
}

// The same key: a raw key's digits in either case, a passphrase exactly.
bool same_key(const uint8_t* a, size_t a_length, const uint8_t* b, size_t b_length) {
    if(a_length != b_length) return false;
    // Lengths other than 64 are compared exactly. A passphrase "Secret12" does not match
    // "secret12".
    if(a_length != 64) return std::memcmp(a, b, a_length) == 0;
    // 64-digit keys are compared with A..F folded to lower case, so "AB12…" matches "ab12…". Other
    // bytes must be identical.
    for(size_t i = 0; i < a_length; i++) {
        auto lower = [](uint8_t c) { return static_cast<uint8_t>(c >= 'A' && c <= 'F' ? c + 32 : c); };
        if(lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Modes that need a WPA-style key: WPA, WPA2, WPA3 and their mixed and transition forms.
// Enterprise and WEP are excluded.
bool personal_with_key(sl_wifi_security_t mode) {
    return (protocols(mode) & (kWpa | kWpa2 | kWpa3)) != 0;
}

// Whether the station may join `ap` in `mode` with `key`.
sl_status_t admit(const SimNetprocAp& ap, sl_wifi_security_t mode, const std::vector<uint8_t>& key) {
    // The checks run in order: enterprise refusal, then protocol overlap, then the key. Example: a
    // WPA2 station with an access point in SL_WIFI_WPA3_TRANSITION shares kWpa2 and reaches the
    // key check. A WPA3 station with a WPA2 access point gets SECURITY_MISMATCH.
    if(mode == SL_WIFI_SECURITY_UNKNOWN) mode = ap.security; // whatever the access point uses
    // Enterprise is refused whichever side asks for it. An enterprise access point joined with
    // SL_WIFI_SECURITY_UNKNOWN inherits the enterprise mode and is refused here.
    if(enterprise(mode)) return SL_STATUS_SI91X_ENTERPRISE_NOT_SUPPORTED;
    if((protocols(mode) & protocols(ap.security)) == 0) return SL_STATUS_SI91X_SECURITY_MISMATCH;
    if(ap.security == SL_WIFI_OPEN) return SL_STATUS_OK; // any passphrase is ignored
    if(ap.security == SL_WIFI_WEP) {
        // A WEP key only has to equal the access point's key. No length or alphabet rules apply to
        // it.
        return same_key(key.data(), key.size(), ap.psk, ap.psk_length) ? SL_STATUS_OK
                                                                        : SL_STATUS_SI91X_WRONG_PASSPHRASE;
    }
    // For WPA-family access points, the station's key must itself be well formed and match. A
    // missing credential gives an empty key, which fails the length check.
    if(!wpa_key_valid(key.data(), key.size()) || !same_key(key.data(), key.size(), ap.psk, ap.psk_length)) {
        return SL_STATUS_SI91X_WRONG_PASSPHRASE;
    }
    return SL_STATUS_OK;
}

// ---- Frames for the station ---------------------------------------------------------

// Queues a frame for the receive hook; false (counted) when the queue is
// full. Station lock held.
bool queue_received(Station& s, const uint8_t* frame, size_t length) {
    // Frames over the cap are refused and counted, not queued. The caller decides whether that
    // refusal is reported.
    if(s.received.size() >= SIM_NETPROC_RECEIVE_QUEUE) {
        s.received_dropped++;
        return false;
    }
    s.received.emplace_back(frame, frame + length);
    return true;
}

// Hands the oldest queued frame to the receive hook. Event thread.
void deliver_one() {
    Station& s = station();
    std::vector<uint8_t> frame;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // An empty queue means an earlier post already delivered this frame, or leave() cleared
        // it.
        if(s.received.empty()) return;
        frame = std::move(s.received.front());
        s.received.pop_front();
        // The frame is popped before the association check, so a frame queued just before a
        // disconnect is discarded rather than left in the queue.
        if(!s.associated) return;
    }
    // The address of the weak hook is null when no definition is linked in. The frame is then
    // dropped after it has already been dequeued.
    if(sl_si91x_host_process_data_frame == nullptr) return;
    sl_wifi_buffer* buffer = receive_buffer();
    sl_si91x_packet_t descriptor;
    // The descriptor is copied out and back with memcpy because the byte array carries no
    // alignment for sl_si91x_packet_t. Only `length` is rewritten; the other fields keep the bytes
    // they had.
    std::memcpy(&descriptor, buffer->bytes, sizeof(descriptor)); // the reserved bytes stay as they were
    descriptor.length = static_cast<uint16_t>(frame.size());
    std::memcpy(buffer->bytes, &descriptor, sizeof(descriptor));
    // The length is at most kFrameMax, since both queueing paths check it, so the copy fits the
    // buffer.
    std::memcpy(SL_SI91X_PACKET_FRAME(buffer->bytes), frame.data(), frame.size());
    sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, buffer);
}

// Forgets the association and the frames waiting for it. Station lock held.
void leave(Station& s) {
    s.associated = false;
    s.joined = SimNetprocAp{};
    // Clearing the queue here means frames received under one association can never reach the hook
    // after a later join.
    s.received.clear();
}

// ---- Scans -----------------------------------------------------------------------------

sl_wifi_extended_scan_result_t scan_result(const SimNetprocAp& ap) {
    sl_wifi_extended_scan_result_t result{};
    result.rf_channel = ap.channel;
    result.security_mode = ap.security;
    // The result stores the RSSI's magnitude. For example, an access point at -40 dBm is reported
    // as 40. valid_ap keeps rssi at or below 0, so the negation is never negative.
    result.rssi = static_cast<uint8_t>(-static_cast<int>(ap.rssi));
    result.network_type = 1; // infrastructure
    std::memcpy(result.ssid, ap.ssid, ap.ssid_length);
    // Terminates the SSID after ssid_length bytes, so a 32-byte SSID needs room for a 33rd byte in
    // result.ssid.
    result.ssid[ap.ssid_length] = 0;
    std::memcpy(result.bssid, ap.bssid, sizeof(result.bssid));
    return result;
}

// The scan's end: stores what the station sees now and raises the
// completion (or, injected as "scan_completion", its failure). Event thread.
void complete_scan() {
    Station& s = station();
    // The injected failure is read before the lock is taken, and it decides whether any results
    // are stored.
    uint32_t failure = injected_failure("scan_completion");
    uint32_t count = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Nothing is raised when the scan is no longer running, for example after station_down
        // cleared `scanning` before the delayed event fired.
        if(!s.scanning) return;
        s.scanning = false;
        // Results are cleared even on failure, so sl_wifi_get_stored_scan_results then reports
        // zero entries.
        s.results.clear();
        if(failure == 0) {
            for(const SimNetprocAp& ap : s.aps) s.results.push_back(scan_result(ap));
            count = static_cast<uint32_t>(s.results.size());
        }
    }
    if(failure != 0) {
        // The failure is raised in the fail-indication group as well. Both the status and the data
        // carry the code, which is what sl_wifi_default_event_handler passes on.
        raise(SL_WIFI_SCAN_RESULT_EVENTS | SL_WIFI_EVENT_FAIL_INDICATION_EVENTS, failure, &failure,
              sizeof(failure));
        notify(make_event(SimNetprocWifiScanFailed, nullptr, failure));
    } else {
        raise(SL_WIFI_SCAN_RESULT_EVENTS, SL_STATUS_OK, nullptr, 0);
        notify(make_event(SimNetprocWifiScanDone, nullptr, count));
    }
}

// The loss of the association (its access point removed). Event thread.
void raise_loss() {
    // The code travels as the event's data, not only as its status, matching the scan failure
    // path.
    uint32_t code = SL_STATUS_SI91X_NO_AP_FOUND;
    raise(SL_WIFI_JOIN_EVENTS | SL_WIFI_EVENT_FAIL_INDICATION_EVENTS, code, &code, sizeof(code));
}

bool valid_ap(const SimNetprocAp& ap) {
    // An access point is rejected unless all of these hold. The SSID is 1..SIM_NETPROC_SSID_MAX
    // bytes and the security mode is no higher than SL_WIFI_WPA3_TRANSITION_ENTERPRISE. The key
    // fits SIM_NETPROC_PSK_MAX, the channel is 1..14, and the RSSI is not positive.
    if(ap.ssid_length < 1 || ap.ssid_length > SIM_NETPROC_SSID_MAX) return false;
    if(ap.security > SL_WIFI_WPA3_TRANSITION_ENTERPRISE) return false;
    if(ap.psk_length > SIM_NETPROC_PSK_MAX) return false;
    if(ap.channel < 1 || ap.channel > 14) return false;
    if(ap.rssi > 0) return false;
    if((ap.bssid[0] & 0x01) != 0) return false; // a group address names no access point
    // WPA-family access points need a key that wpa_key_valid accepts. For example, a 7-character
    // passphrase is rejected here rather than failing every later join.
    if(personal_with_key(ap.security) && !wpa_key_valid(ap.psk, ap.psk_length)) return false;
    // WEP needs a non-empty key. An open access point may carry a key, but admit ignores it.
    if(ap.security == SL_WIFI_WEP && ap.psk_length == 0) return false;
    return true;
}

} // namespace

// Ends the association and any running scan, and forgets profiles, credentials and callbacks. The
// access point list, scan time, sink, observer and drop count survive.
void station_down() {
    Station& s = station();
    std::lock_guard<std::mutex> lock(s.mutex);
    leave(s);
    s.scanning = false;
    s.results.clear();
    s.profiles.clear();
    s.credentials.clear();
    for(Callback& callback : s.callbacks) callback = Callback();
}

// Everything station_down clears, plus the access point list, the scan time and the drop count.
// The air sink and observer are kept. The two steps run under separate locks.
void reset_station() {
    station_down();
    Station& s = station();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.aps.clear();
    s.scan_ms = kDefaultScanMs;
    s.received_dropped = 0;
}

} // namespace netproc

using netproc::Station;
using netproc::station;

extern "C" {

// ---- Profiles and credentials -------------------------------------------------------------

sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               const sl_net_wifi_client_profile_t* profile) {
    NETPROC_INJECTED("sl_net_set_profile");
    if(profile == nullptr) return SL_STATUS_NULL_POINTER;
    if(interface != SL_NET_WIFI_CLIENT_1_INTERFACE) return SL_STATUS_INVALID_PARAMETER;
    if(!netproc::is_up()) return SL_STATUS_NOT_INITIALIZED;
    Station& s = station();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Stores a copy of the profile, replacing any profile with the same id.
    s.profiles[profile_id] = *profile;
    return SL_STATUS_OK;
}

sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               sl_net_wifi_client_profile_t* profile) {
    NETPROC_INJECTED("sl_net_get_profile");
    if(profile == nullptr) return SL_STATUS_NULL_POINTER;
    if(interface != SL_NET_WIFI_CLIENT_1_INTERFACE) return SL_STATUS_INVALID_PARAMETER;
    if(!netproc::is_up()) return SL_STATUS_NOT_INITIALIZED;
    Station& s = station();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.profiles.find(profile_id);
    // An id that was never set reads as SL_STATUS_INVALID_PARAMETER, the same status a wrong
    // interface gets.
    if(found == s.profiles.end()) return SL_STATUS_INVALID_PARAMETER;
    *profile = found->second;
    return SL_STATUS_OK;
}

sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type, const void* credential,
                                  uint32_t length) {
    NETPROC_INJECTED("sl_net_set_credential");
    // A null pointer is allowed with length 0, which stores an empty credential under `id`.
    if(credential == nullptr && length > 0) return SL_STATUS_NULL_POINTER;
    if(length > SL_NET_WIFI_CREDENTIAL_MAX) return SL_STATUS_INVALID_PARAMETER;
    if(!netproc::is_up()) return SL_STATUS_NOT_INITIALIZED;
    const uint8_t* bytes = static_cast<const uint8_t*>(credential);
    Station& s = station();
    std::lock_guard<std::mutex> lock(s.mutex);
    // operator[] creates the entry on first use, so setting an id again replaces its type and
    // bytes.
    netproc::Credential& stored = s.credentials[id];
    stored.type = type;
    stored.bytes.assign(bytes, bytes + length);
    return SL_STATUS_OK;
}

sl_status_t sl_net_get_credential(sl_net_credential_id_t id, sl_net_credential_type_t* type, void* credential,
                                  uint32_t* length) {
    NETPROC_INJECTED("sl_net_get_credential");
    // *length is both input and output. On entry it is the room in `credential`; on success it is
    // the number of bytes written.
    if(type == nullptr || length == nullptr || (credential == nullptr && *length > 0)) return SL_STATUS_NULL_POINTER;
    if(!netproc::is_up()) return SL_STATUS_NOT_INITIALIZED;
    Station& s = station();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.credentials.find(id);
    if(found == s.credentials.end()) return SL_STATUS_INVALID_PARAMETER;
    const std::vector<uint8_t>& bytes = found->second.bytes;
    // When the buffer is too small, *length is left unchanged, so the caller does not learn the
    // size it needed.
    if(*length < bytes.size()) return SL_STATUS_INVALID_PARAMETER; // no room: nothing copied
    if(!bytes.empty()) std::memcpy(credential, bytes.data(), bytes.size());
    *length = static_cast<uint32_t>(bytes.size());
    *type = found->second.type;
    return SL_STATUS_OK;
}

// ---- Association ----------------------------------------------------------------------------

sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* configuration,
                            uint32_t timeout_ms) {
    (void)timeout_ms; // the stand-in associates at once
    NETPROC_INJECTED("sl_wifi_connect");
    if(configuration == nullptr) return SL_STATUS_NULL_POINTER;
    if(!netproc::valid_interface(interface)) return SL_STATUS_INVALID_PARAMETER;
    // The configuration is copied before the command is queued. The lambda captures the copy by
    // reference, so carry_out must finish the command before it returns.
    const sl_wifi_client_configuration_t wanted = *configuration;
    return netproc::carry_out([&wanted] {
        Station& s = station();
        SimNetprocAp joined;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if(s.associated) return SL_STATUS_SI91X_ALREADY_ASSOCIATED;
            if(s.scanning) return SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE;
            // The length is clamped so find_ap never reads past ssid.value. An oversized
            // ssid.length is still refused just below.
            const size_t length = std::min<size_t>(wanted.ssid.length, sizeof(wanted.ssid.value));
            SimNetprocAp* ap = netproc::find_ap(s, wanted.ssid.value, length);
            static const uint8_t kAnyBssid[6] = {};
            // A channel of 0 and an all-zero BSSID both mean "any". Example: channel 6 asked of an
            // access point on channel 11 gives NO_AP_FOUND even when the SSID matches.
            if(ap == nullptr || wanted.ssid.length > sizeof(wanted.ssid.value) ||
               (wanted.channel != 0 && wanted.channel != ap->channel) ||
               (std::memcmp(wanted.bssid, kAnyBssid, 6) != 0 && std::memcmp(wanted.bssid, ap->bssid, 6) != 0)) {
                return SL_STATUS_SI91X_NO_AP_FOUND;
            }
            std::vector<uint8_t> key;
            // An unknown credential id is not an error. The key is then empty, which joins an open
            // access point and fails any keyed one.
            auto credential = s.credentials.find(wanted.credential_id);
            if(credential != s.credentials.end()) key = credential->second.bytes;
            sl_status_t admitted = netproc::admit(*ap, wanted.security, key);
            if(admitted != SL_STATUS_OK) return admitted;
            s.associated = true;
            s.joined = *ap;
            // Clears the queue again on join, in case frames were queued between associations.
            s.received.clear();
            joined = *ap;
        }
        // The observer is told after the lock is released, using the local copy, so it may call
        // back into the station.
        netproc::notify(netproc::make_event(SimNetprocWifiJoined, &joined, 0));
        return SL_STATUS_OK;
    });
}

sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface) {
    NETPROC_INJECTED("sl_wifi_disconnect");
    if(!netproc::valid_interface(interface)) return SL_STATUS_INVALID_PARAMETER;
    return netproc::carry_out([] {
        Station& s = station();
        SimNetprocAp left;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            // Disconnecting while unassociated is refused, not treated as a no-op.
            if(!s.associated) return SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE;
            left = s.joined;
            netproc::leave(s);
        }
        // Unlike a lost association, a requested disconnect raises no driver event; only the
        // observer hears of it.
        netproc::notify(netproc::make_event(SimNetprocWifiLeft, &left, 0));
        return SL_STATUS_OK;
    });
}

// ---- Events ---------------------------------------------------------------------------------

sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function, void* arg) {
    NETPROC_INJECTED("sl_wifi_set_callback");
    // A null function is accepted and clears the group's callback, so its events are then dropped.
    if(group >= SL_WIFI_EVENT_GROUP_COUNT) return SL_STATUS_INVALID_PARAMETER;
    Station& s = station();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.callbacks[group].function = function;
    s.callbacks[group].arg = arg;
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_default_event_handler(uint32_t event, sl_status_t status, void* data, uint32_t data_length) {
    (void)status; // a failure's code is in the event's data
    // The group is taken from the event's bits, so a combined event such as scan-result plus
    // fail-indication goes to the group SL_WIFI_EVENT_GROUP selects.
    const sl_wifi_event_group_t group = SL_WIFI_EVENT_GROUP(event);
    if(group >= SL_WIFI_EVENT_GROUP_COUNT) return SL_STATUS_INVALID_PARAMETER;
    netproc::Callback callback;
    {
        Station& s = station();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The pair is copied out, so the callback runs without the lock and may re-register
        // itself.
        callback = s.callbacks[group];
    }
    if(callback.function == nullptr) return SL_STATUS_OK; // nobody listens: dropped
    // The callback's status becomes the handler's return value.
    return callback.function(event, data, data_length, callback.arg);
}

// ---- Scans ----------------------------------------------------------------------------------

sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* ssid,
                               const sl_wifi_scan_configuration_t* configuration) {
    (void)ssid; // every access point is scanned
    (void)configuration;
    NETPROC_INJECTED("sl_wifi_start_scan");
    if(!netproc::valid_interface(interface)) return SL_STATUS_INVALID_PARAMETER;
    return netproc::carry_out([] {
        Station& s = station();
        uint32_t duration;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            // Only one scan at a time; a second start while one runs is refused.
            if(s.scanning) return SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE;
            s.scanning = true;
            duration = s.scan_ms;
        }
        // complete_scan is scheduled after the scan time. When it cannot be posted, the flag is
        // rolled back so later scans and joins are not blocked.
        if(!netproc::post_event_after(duration, netproc::complete_scan)) {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.scanning = false;
            return SL_STATUS_NOT_INITIALIZED;
        }
        // Success is reported as in progress. The results arrive with the scan-result event raised
        // by complete_scan.
        return SL_STATUS_IN_PROGRESS;
    });
}

sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters) {
    NETPROC_INJECTED("sl_wifi_get_stored_scan_results");
    if(parameters == nullptr || parameters->result_count == nullptr ||
       (parameters->scan_results == nullptr && parameters->array_length > 0)) {
        return SL_STATUS_NULL_POINTER;
    }
    if(!netproc::valid_interface(interface)) return SL_STATUS_INVALID_PARAMETER;
    // Runs on the event thread, so it cannot interleave with complete_scan replacing the results.
    return netproc::carry_out([parameters] {
        Station& s = station();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Copies at most array_length entries. result_count gets the number copied, not the number
        // stored.
        const size_t count = std::min<size_t>(parameters->array_length, s.results.size());
        std::copy(s.results.begin(), s.results.begin() + static_cast<std::ptrdiff_t>(count), parameters->scan_results);
        *parameters->result_count = static_cast<uint16_t>(count);
        return SL_STATUS_OK;
    });
}

// Clears the stored results without touching a scan in progress, which refills them when it
// completes.
void sli_wifi_flush_scan_results_database(void) {
    Station& s = station();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.results.clear();
}

// ---- Raw frames -----------------------------------------------------------------------------

sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data, uint16_t length) {
    NETPROC_INJECTED("sl_wifi_send_raw_data_frame");
    if(data == nullptr) return SL_STATUS_NULL_POINTER;
    // Frames shorter than an Ethernet header or longer than kFrameMax are refused before anything
    // is queued.
    if(!netproc::valid_interface(interface) || length < netproc::kFrameMin || length > netproc::kFrameMax) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    const uint8_t* frame = static_cast<const uint8_t*>(data);
    // The lambda captures the caller's pointer, so the frame must stay valid until carry_out
    // returns.
    return netproc::carry_out([frame, length] {
        Station& s = station();
        SimNetprocAirSink sink;
        void* context;
        bool echo = false;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if(!s.associated) return SL_STATUS_SI91X_NOT_ASSOCIATED;
            sink = s.sink;
            context = s.sink_context;
            // The access point relays a group frame to every station of its
            // network, the sender among them.
            if((frame[0] & 0x01) != 0) echo = netproc::queue_received(s, frame, length);
        }
        // The frame is sent to the sink after the lock is released. For a group frame, the echo
        // was queued first, so it is already waiting when delivery is posted.
        if(sink != nullptr) sink(frame, length, context);
        // Delivery is posted as a separate event, so the hook sees the echo after this command has
        // returned.
        if(echo) netproc::post_event(netproc::deliver_one);
        return SL_STATUS_OK;
    });
}

void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length) {
    if(buffer == nullptr) {
        if(data_length != nullptr) *data_length = 0;
        return nullptr;
    }
    sl_si91x_packet_t descriptor;
    std::memcpy(&descriptor, buffer->bytes, sizeof(descriptor));
    // Clamping the length keeps `total` inside the buffer even if a hook wrote a larger length
    // into the descriptor.
    const size_t total = sizeof(descriptor) + std::min<size_t>(descriptor.length, netproc::kFrameMax);
    // An offset equal to `total` is allowed: it returns the frame's end with a length of 0.
    // Example: a 60-byte frame allows offsets up to sizeof(descriptor)+60.
    if(offset > total) {
        if(data_length != nullptr) *data_length = 0;
        return nullptr;
    }
    // The length counts from `offset` to the end of the frame, so offset 0 includes the
    // descriptor.
    if(data_length != nullptr) *data_length = static_cast<uint16_t>(total - offset);
    return buffer->bytes + offset;
}

// ---- The control face -------------------------------------------------------------------------

void sim_netproc_ap_defaults(SimNetprocAp* ap, const uint8_t* ssid, size_t ssid_length) {
    if(ap == nullptr) return;
    *ap = SimNetprocAp{};
    // Longer SSIDs are truncated to SIM_NETPROC_SSID_MAX. Channel 6, -40 dBm and open security are
    // the defaults a caller then edits.
    const size_t length = std::min<size_t>(ssid_length, SIM_NETPROC_SSID_MAX);
    if(ssid != nullptr && length > 0) std::memcpy(ap->ssid, ssid, length);
    ap->ssid_length = static_cast<uint8_t>(length);
    ap->security = SL_WIFI_OPEN;
    ap->rssi = -40;
    ap->channel = 6;
    // FNV-1a of the SSID, then locally administered and unicast.
    uint64_t hash = 0xcbf29ce484222325ull;
    for(size_t i = 0; i < length; i++) {
        hash ^= ap->ssid[i];
        hash *= 0x100000001b3ull;
    }
    // Hash bytes are taken low byte first, so the same SSID always yields the same BSSID.
    for(int i = 0; i < 6; i++) ap->bssid[i] = static_cast<uint8_t>(hash >> (8 * i));
    // Clearing bit 0 makes the address unicast, which valid_ap requires. Setting bit 1 marks it
    // locally administered.
    ap->bssid[0] = static_cast<uint8_t>((ap->bssid[0] & 0xFC) | 0x02);
}

bool sim_netproc_ap_add(const SimNetprocAp* ap) {
    if(ap == nullptr || !netproc::valid_ap(*ap)) return false;
    Station& s = station();
    std::lock_guard<std::mutex> lock(s.mutex);
    // An existing SSID is overwritten in place, so the list keeps its original order.
    SimNetprocAp* existing = netproc::find_ap(s, ap->ssid, ap->ssid_length);
    if(existing != nullptr) {
        *existing = *ap;
    } else {
        s.aps.push_back(*ap);
    }
    return true;
}

bool sim_netproc_ap_remove(const uint8_t* ssid, size_t ssid_length) {
    if(ssid == nullptr || ssid_length > SIM_NETPROC_SSID_MAX) return false;
    Station& s = station();
    SimNetprocAp lost;
    bool was_joined;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        SimNetprocAp* ap = netproc::find_ap(s, ssid, ssid_length);
        if(ap == nullptr) return false;
        // Only the joined access point counts. Removing any other leaves the association alone.
        was_joined = s.associated && s.joined.ssid_length == ssid_length &&
                     std::memcmp(s.joined.ssid, ssid, ssid_length) == 0;
        if(was_joined) {
            lost = s.joined;
            netproc::leave(s);
        }
        // The index is computed from the pointer before the erase, since erasing invalidates `ap`.
        s.aps.erase(s.aps.begin() + (ap - s.aps.data()));
    }
    if(was_joined) {
        // The driver event goes through the event thread, while the observer is told from the
        // caller's thread, so the two may arrive in either order.
        netproc::post_event(netproc::raise_loss);
        netproc::notify(netproc::make_event(SimNetprocWifiLost, &lost, 0));
    }
    return true;
}

size_t sim_netproc_ap_list(SimNetprocAp* aps, size_t capacity) {
    Station& s = station();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Copies up to `capacity` entries but returns the full count. A null `aps` with capacity 0
    // just asks for the size.
    const size_t count = std::min(capacity, s.aps.size());
    if(aps != nullptr) std::copy(s.aps.begin(), s.aps.begin() + static_cast<std::ptrdiff_t>(count), aps);
    return s.aps.size();
}

void sim_netproc_ap_clear(void) {
    Station& s = station();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.aps.clear();
}

bool sim_netproc_wifi_associated(uint8_t* ssid, size_t* ssid_length) {
    Station& s = station();
    std::lock_guard<std::mutex> lock(s.mutex);
    if(!s.associated) return false;
    // Writes exactly ssid_length bytes and no terminator, so `ssid` needs room for
    // SIM_NETPROC_SSID_MAX bytes.
    if(ssid != nullptr) std::memcpy(ssid, s.joined.ssid, s.joined.ssid_length);
    if(ssid_length != nullptr) *ssid_length = s.joined.ssid_length;
    return true;
}

void sim_netproc_set_scan_time_ms(uint32_t milliseconds) {
    Station& s = station();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.scan_ms = milliseconds;
}

void sim_netproc_set_wifi_observer(SimNetprocWifiObserver observer, void* context) {
    Station& s = station();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.observer = observer;
    s.observer_context = context;
}

void sim_netproc_set_air_sink(SimNetprocAirSink sink, void* context) {
    Station& s = station();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sink = sink;
    s.sink_context = context;
}

bool sim_netproc_air_receive(const uint8_t* frame, size_t length) {
    // station_mac must succeed for any frame to be accepted.
    if(frame == nullptr || length < netproc::kFrameMin || length > netproc::kFrameMax) return false;
    uint8_t mac[6];
    if(!netproc::station_mac(mac)) return false;
    const bool group = (frame[0] & 0x01) != 0;
    // Unicast frames addressed to another MAC are refused. Any frame with the group bit set passes
    // this check.
    if(!group && std::memcmp(frame, mac, 6) != 0) return false;
    Station& s = station();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if(!s.associated) return false;
        // A full queue refuses the frame and counts it in received_dropped.
        if(!netproc::queue_received(s, frame, length)) return false;
    }
    // The return value reports whether delivery could be posted; the frame is already queued by
    // then.
    return netproc::post_event(netproc::deliver_one);
}

uint64_t sim_netproc_air_dropped(void) {
    Station& s = station();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The count survives station_down and is reset only by reset_station.
    return s.received_dropped;
}

} // extern "C"
