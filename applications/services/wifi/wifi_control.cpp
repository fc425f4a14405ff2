// The Wi-Fi service's translations between wire records and the driver's
// types, the driver code mapping and the request checks: tables, looked up
// in both directions.
#include "wifi_control_internal.h"

#include "umbo/core/check.h"

#include <atomic>
#include <string.h>

namespace {

// Encoding tables, indexed by the wire value; decoding searches them.
constexpr sl_wifi_security_t kSecurityTable[WifiSecurityModeMax] = {
    SL_WIFI_OPEN,
    SL_WIFI_WPA,
    SL_WIFI_WPA2,
    SL_WIFI_WEP,
    SL_WIFI_WPA_ENTERPRISE,
    SL_WIFI_WPA2_ENTERPRISE,
    SL_WIFI_WPA_WPA2_MIXED,
    SL_WIFI_WPA3,
    SL_WIFI_WPA3_TRANSITION,
    SL_WIFI_WPA3_ENTERPRISE,
    SL_WIFI_WPA3_TRANSITION_ENTERPRISE,
};

constexpr sl_ip_management_t kIpManagementTable[WifiIpManagementMax] = {
    SL_IP_MANAGEMENT_STATIC_IP, // WifiIpManagementStatic
    SL_IP_MANAGEMENT_DHCP,      // WifiIpManagementDynamic
};

constexpr sl_ip_address_type_t kIpTypeTable[WifiIpTypeMax] = {
    SL_IPV4, // WifiIpTypeV4
    SL_IPV6, // WifiIpTypeV6
};

// Pairs one driver code with the WifiStatus it is answered as; wifi_status_from_driver scans the
// table front to back, so the first entry with a matching code wins.
struct StatusEntry {
    sl_status_t code;
    WifiStatus status;
};

constexpr StatusEntry kStatusTable[] = {
    {SL_STATUS_OK, WifiStatusOk},
    {0x0010u, WifiStatusFailedToInitialize},
    {SL_STATUS_NOT_INITIALIZED, WifiStatusNotInitialized},
    {SL_STATUS_ALREADY_INITIALIZED, WifiStatusAlreadyInitialized},
    {SL_STATUS_SI91X_ALREADY_ASSOCIATED, WifiStatusAlreadyConnected},
    {SL_STATUS_SI91X_NO_AP_FOUND, WifiStatusAccessPointNotFound},
    {SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE, WifiStatusNotValidForThisCommand},
};

// The wire value whose table entry is `value`; crashes with `message` when
// there is none.
template <typename Wire, typename Driver, size_t N>
Wire decode(const Driver (&table)[N], Driver value, const char* message) {
    // Linear search where the index found is the wire value, e.g. SL_WIFI_WPA2 sits at index 2 and
    // decodes to WifiSecurityModeWpa2, so each table's order must follow its enumeration.
    for(size_t i = 0; i < N; i++) {
        if(table[i] == value) return static_cast<Wire>(i);
    }
    umbo_crash(message);
}

// Only the size check stands between a wire byte and the table: with kIpTypeTable (N = 2) a type
// of 2 fails umbo_check instead of reading past the array.
template <typename Driver, size_t N>
Driver encode(const Driver (&table)[N], uint8_t value) {
    umbo_check(value < N);
    return table[value];
}

// Zero means no override; atomic so a test thread can set it while the service thread reads it.
std::atomic<uint32_t> g_scan_timeout_ms{0};

} // namespace

extern "C" {

WifiStatus wifi_status_from_driver(sl_status_t status) {
    for(const StatusEntry& entry : kStatusTable) {
        if(entry.code == status) return entry.status;
    }
    return WifiStatusError;
}

sl_wifi_security_t wifi_security_encode(WifiSecurityMode mode) {
    return encode(kSecurityTable, mode);
}

sl_ip_management_t wifi_ip_management_encode(WifiIpManagement mgmt) {
    return encode(kIpManagementTable, mgmt);
}

sl_ip_address_type_t wifi_ip_type_encode(WifiIpType type) {
    return encode(kIpTypeTable, type);
}

WifiSecurityMode wifi_security_decode(sl_wifi_security_t security) {
    return decode<WifiSecurityMode>(kSecurityTable, security, "Invalid sl_wifi_security_t value");
}

WifiIpManagement wifi_ip_management_decode(sl_ip_management_t mgmt) {
    return decode<WifiIpManagement>(kIpManagementTable, mgmt, "Invalid sl_ip_management_t value");
}

WifiIpType wifi_ip_type_decode(sl_ip_address_type_t type) {
    return decode<WifiIpType>(kIpTypeTable, type, "Invalid sl_ip_address_type_t value");
}

// Bounded by the 34-byte array, so a full array without a NUL yields 34 rather than running on
// into passphrase.
size_t wifi_ssid_length(const WifiCredentials* credentials) {
    return strnlen(credentials->ssid, sizeof(credentials->ssid));
}

uint32_t wifi_passphrase_length(const WifiCredentials* credentials) {
    return static_cast<uint32_t>(strnlen(credentials->passphrase, sizeof(credentials->passphrase)));
}

void wifi_ssid_encode(const WifiCredentials* credentials, sl_wifi_ssid_t* ssid) {
    // A 33- or 34-byte SSID fails here; callers are expected to have refused it through
    // wifi_connect_request_is_valid first.
    size_t length = wifi_ssid_length(credentials);
    umbo_check(length <= WIFI_SSID_MAX);
    // Zeroing the whole driver value first leaves every byte after the SSID at zero, whatever the
    // struct held before.
    memset(ssid, 0, sizeof(*ssid));
    memcpy(ssid->value, credentials->ssid, length);
    ssid->length = static_cast<uint8_t>(length);
}

void wifi_ssid_decode(const sl_wifi_ssid_t* ssid, char out[34]) {
    // At most 32 bytes plus the NUL at out[32], so the 34-byte output array always has room.
    umbo_check(ssid->length <= WIFI_SSID_MAX);
    memcpy(out, ssid->value, ssid->length);
    out[ssid->length] = '\0';
}

void wifi_ip_config_decode(const sl_net_ip_configuration_t* ip, WifiIpConfig* out) {
    out->mgmt = wifi_ip_management_decode(ip->mode);
    out->type = wifi_ip_type_decode(ip->type);
    // Switches on the decoded wire type; the decode above has already crashed on any other driver
    // value.
    switch(out->type) {
    case WifiIpTypeV4:
        memcpy(out->ip4.address.bytes, ip->ip.v4.ip_address, sizeof(out->ip4.address.bytes));
        break;
    case WifiIpTypeV6:
        memcpy(out->ip6.global.bytes, ip->ip.v6.global_address, sizeof(out->ip6.global.bytes));
        break;
    default:
        umbo_crash("Invalid WifiIpType value");
    }
}

// The passphrase is not checked here, since wifi_passphrase_length can never exceed its 64-byte
// array.
bool wifi_connect_request_is_valid(const WifiConnectRequest* request) {
    return request->credentials.security_mode < WifiSecurityModeMax && request->ip.mgmt < WifiIpManagementMax &&
           request->ip.type < WifiIpTypeMax && wifi_ssid_length(&request->credentials) <= WIFI_SSID_MAX;
}

void wifi_control_set_scan_timeout_ms(uint32_t milliseconds) {
    g_scan_timeout_ms.store(milliseconds);
}

// With no override stored, 0 is read and WIFI_SCAN_TIMEOUT_MS (10000) is returned; after a test
// stores 50, scans use 50 ms.
uint32_t wifi_control_scan_timeout_ms(void) {
    uint32_t milliseconds = g_scan_timeout_ms.load();
    return milliseconds != 0 ? milliseconds : WIFI_SCAN_TIMEOUT_MS;
}

} // extern "C"
