// The Wi-Fi service's tables on their own: driver codes to WifiStatus, the
// wire values to the driver's and back (a driver value outside a table stops
// with the table's text), SSID and passphrase lengths and the checks a
// Connect request passes before the driver is touched.

#include "wifi_control_internal.h"

#include "umbo_test.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using umbo_test::kCrashStatus;

// Codes with their own status must map to it exactly. The other rows take codes beside those, plus
// the largest 32-bit value, and each of them must fall back to WifiStatusError.
TEST(WifiStatusTable, DriverCodesMapOneToOneAndEverythingElseIsError) {
    const struct {
        sl_status_t code;
        WifiStatus status;
    } cases[] = {
        {0x0000u, WifiStatusOk},
        {0x0010u, WifiStatusFailedToInitialize},
        {0x0011u, WifiStatusNotInitialized},
        {0x0012u, WifiStatusAlreadyInitialized},
        {0x10002u, WifiStatusAlreadyConnected},
        {0x10003u, WifiStatusAccessPointNotFound},
        {0x10021u, WifiStatusNotValidForThisCommand},
        // Anything else.
        {0x0001u, WifiStatusError},
        {0x0005u, WifiStatusError},
        {0x0021u, WifiStatusError},
        {0x10008u, WifiStatusError},
        {0x10009u, WifiStatusError},
        {0x1000Au, WifiStatusError},
        {0x20002u, WifiStatusError},
        {0xFFFFFFFFu, WifiStatusError},
    };
    for(const auto& c : cases) {
        // The loop gives no row number, so the code is streamed in hex to name the failing row.
        EXPECT_EQ(c.status, wifi_status_from_driver(c.code)) << std::hex << c.code;
    }
}

TEST(WifiTranslationTables, EveryWireValueEncodesAndDecodesBack) {
    // This walks every security wire value below WifiSecurityModeMax, so a mode added to the enum
    // is checked for the round trip without a new row.
    for(uint8_t mode = 0; mode < WifiSecurityModeMax; mode++) {
        EXPECT_EQ(sl_wifi_security_t{mode}, wifi_security_encode(mode)); // identity
        EXPECT_EQ(mode, wifi_security_decode(wifi_security_encode(mode)));
    }
    const struct {
        WifiIpManagement wire;
        sl_ip_management_t driver;
    } mgmt[] = {
        {WifiIpManagementStatic, SL_IP_MANAGEMENT_STATIC_IP},
        {WifiIpManagementDynamic, SL_IP_MANAGEMENT_DHCP},
    };
    // Each pair is checked in both directions, so an encoder and decoder that disagree on any pair
    // fail here.
    for(const auto& m : mgmt) {
        EXPECT_EQ(m.driver, wifi_ip_management_encode(m.wire));
        EXPECT_EQ(m.wire, wifi_ip_management_decode(m.driver));
    }
    const struct {
        WifiIpType wire;
        sl_ip_address_type_t driver;
    } types[] = {
        {WifiIpTypeV4, SL_IPV4},
        {WifiIpTypeV6, SL_IPV6},
    };
    for(const auto& t : types) {
        EXPECT_EQ(t.driver, wifi_ip_type_encode(t.wire));
        EXPECT_EQ(t.wire, wifi_ip_type_decode(t.driver));
    }
}

// Each lambda passes a driver value that its table does not map. The child process must exit with
// kCrashStatus and print that table's text. Each table gets two out-of-table values.
TEST(WifiTranslationTablesDeathTest, ADriverValueOutsideATableStopsWithItsText) {
    const struct {
        const char* text;
        // A lambda with no captures converts to a plain function pointer. That lets each case sit
        // in this array and run inside EXPECT_EXIT's child process.
        void (*decode)();
    } cases[] = {
        {"Invalid sl_wifi_security_t value", [] { (void)wifi_security_decode(11); }},
        {"Invalid sl_wifi_security_t value", [] { (void)wifi_security_decode(SL_WIFI_SECURITY_UNKNOWN); }},
        {"Invalid sl_ip_management_t value", [] { (void)wifi_ip_management_decode(0); }},
        {"Invalid sl_ip_management_t value", [] { (void)wifi_ip_management_decode(3); }},
        {"Invalid sl_ip_address_type_t value", [] { (void)wifi_ip_type_decode(6); }},
        {"Invalid sl_ip_address_type_t value", [] { (void)wifi_ip_type_decode(0); }},
        {"Invalid sl_ip_address_type_t value",
         [] {
             // The bad type 12 arrives inside a whole configuration. wifi_ip_config_decode must
             // therefore stop with the address-type text before copying any address.
             sl_net_ip_configuration_t ip = {SL_IP_MANAGEMENT_DHCP, 12, {}};
             WifiIpConfig out = {};
             wifi_ip_config_decode(&ip, &out);
         }},
    };
    for(const auto& c : cases) {
        // Two cases share each text, so the trace names the table, not the row.
        SCOPED_TRACE(c.text);
        EXPECT_EXIT(c.decode(), testing::ExitedWithCode(kCrashStatus), c.text);
    }
}

TEST(WifiTranslationTables, IpConfigurationDecodesTheAddressOfItsTypeOnly) {
    sl_net_ip_configuration_t ip;
    // The record is zeroed first. Then every field that should not be copied is set to 0xEE, so
    // copying the wrong field shows up as 0xEE in the output.
    std::memset(&ip, 0, sizeof(ip));
    for(int i = 0; i < 4; i++) {
        // This gives the IPv4 address 10,11,12,13 and the IPv6 global address 0x20 to 0x2F, the
        // same bytes as the expected arrays below.
        ip.ip.v4.ip_address[i] = uint8_t(10 + i);
        ip.ip.v4.gateway[i] = 0xEE;
        ip.ip.v4.netmask[i] = 0xEE;
    }
    for(int i = 0; i < 16; i++) {
        ip.ip.v6.link_local_address[i] = 0xEE;
        ip.ip.v6.global_address[i] = uint8_t(0x20 + i);
        ip.ip.v6.gateway[i] = 0xEE;
    }
    const uint8_t v4[4] = {10, 11, 12, 13};
    uint8_t v6[16];
    for(int i = 0; i < 16; i++) v6[i] = uint8_t(0x20 + i);

    // Static IPv4: only mgmt, type and the 4-byte address should change in the output.
    ip.mode = SL_IP_MANAGEMENT_STATIC_IP;
    ip.type = SL_IPV4;
    WifiIpConfig out;
    std::memset(&out, 0, sizeof(out));
    wifi_ip_config_decode(&ip, &out);
    EXPECT_EQ(WifiIpManagementStatic, out.mgmt);
    EXPECT_EQ(WifiIpTypeV4, out.type);
    EXPECT_EQ(0, std::memcmp(v4, out.ip4.address.bytes, 4));
    WifiIpConfig untouched;
    std::memset(&untouched, 0, sizeof(untouched));
    // The 8 bytes starting at ip4.gateway must still equal a zeroed record, so nothing past the
    // address was copied into the IPv4 part.
    EXPECT_EQ(0, std::memcmp(&untouched.ip4.gateway, &out.ip4.gateway, 8));
    EXPECT_EQ(0, std::memcmp(&untouched.ip6, &out.ip6, sizeof(out.ip6)));

    ip.mode = SL_IP_MANAGEMENT_DHCP;
    ip.type = SL_IPV6;
    // out is zeroed again, so the IPv4 address from the first decode cannot make the IPv4 check
    // below fail or pass by accident.
    std::memset(&out, 0, sizeof(out));
    wifi_ip_config_decode(&ip, &out);
    EXPECT_EQ(WifiIpManagementDynamic, out.mgmt);
    EXPECT_EQ(WifiIpTypeV6, out.type);
    // Only the global address is copied. The link-local address and gateway, both 0xEE in the
    // source, must stay zero.
    EXPECT_EQ(0, std::memcmp(v6, out.ip6.global.bytes, 16));
    EXPECT_EQ(0, std::memcmp(&untouched.ip4, &out.ip4, sizeof(out.ip4)));
    EXPECT_EQ(0, std::memcmp(&untouched.ip6.local, &out.ip6.local, 16));
    EXPECT_EQ(0, std::memcmp(&untouched.ip6.gateway, &out.ip6.gateway, 16));
}

// A credentials record whose SSID and passphrase arrays hold `ssid_length`
// and `passphrase_length` bytes of 'a'/'p', then NULs (none when full);
// the bytes after them in the record are set, so reading past shows.
WifiConnectRequest request_with(size_t ssid_length, size_t passphrase_length) {
    WifiConnectRequest request;
    // 0x7F is neither NUL nor 'a' nor 'p'. A reader that runs past an array therefore counts it,
    // or copies it, visibly.
    std::memset(&request, 0x7F, sizeof(request));
    std::memset(request.credentials.ssid, 0, sizeof(request.credentials.ssid));
    std::memset(request.credentials.ssid, 'a', ssid_length);
    std::memset(request.credentials.passphrase, 0, sizeof(request.credentials.passphrase));
    std::memset(request.credentials.passphrase, 'p', passphrase_length);
    // Security and IP settings are fixed at valid values, so in the length test only the lengths
    // decide validity.
    request.credentials.security_mode = WifiSecurityModeWpa2;
    request.ip.mgmt = WifiIpManagementDynamic;
    request.ip.type = WifiIpTypeV6;
    return request;
}

// For every fill, the length functions must return exactly the fill length, even for refused ones.
// Validity must turn false from 33 SSID bytes on.
TEST(WifiRequestChecks, SsidAndPassphraseLengthsStopAtTheirArrays) {
    const struct {
        size_t ssid;
        size_t passphrase;
        bool valid;
    } cases[] = {
        {0, 0, true},   {1, 8, true},    {32, 63, true},
        {32, 64, true}, // a raw key fills the passphrase array
        {33, 8, false}, // an SSID longer than the driver's is refused, not cut
        {34, 8, false}, // no NUL at all
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ssid " << c.ssid << ", passphrase " << c.passphrase);
        WifiConnectRequest request = request_with(c.ssid, c.passphrase);
        // With 34 'a' bytes there is no NUL, so 34 can only come back if counting stops at the
        // array's end and not at the 0x7F bytes after it.
        EXPECT_EQ(c.ssid, wifi_ssid_length(&request.credentials));
        EXPECT_EQ(c.passphrase, wifi_passphrase_length(&request.credentials));
        EXPECT_EQ(c.valid, wifi_connect_request_is_valid(&request));
        // Encoding and decoding run only for requests that pass, because only those reach the
        // driver.
        if(c.valid) {
            sl_wifi_ssid_t ssid;
            // The 0xEE fill means the encoder must set the length and copy the bytes itself for
            // the checks to pass.
            std::memset(&ssid, 0xEE, sizeof(ssid));
            wifi_ssid_encode(&request.credentials, &ssid);
            EXPECT_EQ(c.ssid, ssid.length);
            EXPECT_EQ(0, std::memcmp(request.credentials.ssid, ssid.value, c.ssid));
            char decoded[34];
            // decoded is pre-filled with 0x7F, so std::string stops only at a NUL that
            // wifi_ssid_decode wrote. A 32-byte SSID must come back as 32 'a' bytes and then a
            // terminator.
            std::memset(decoded, 0x7F, sizeof(decoded));
            wifi_ssid_decode(&ssid, decoded);
            EXPECT_EQ(std::string(c.ssid, 'a'), std::string(decoded));
        }
    }
}

// Each failing row sets one of the three fields to its enum's Max or to 0xFF and keeps the others
// valid. The first two rows use in-range extremes that must pass.
TEST(WifiRequestChecks, ValuesOutsideTheEncodingTablesAreRefused) {
    const struct {
        uint8_t security;
        uint8_t mgmt;
        uint8_t type;
        bool valid;
    } cases[] = {
        {WifiSecurityModeOpen, WifiIpManagementStatic, WifiIpTypeV4, true},
        {WifiSecurityModeWpa3TransitionEnterprise, WifiIpManagementDynamic, WifiIpTypeV6, true},
        {WifiSecurityModeMax, WifiIpManagementDynamic, WifiIpTypeV6, false},
        {0xFF, WifiIpManagementDynamic, WifiIpTypeV6, false},
        {WifiSecurityModeWpa2, WifiIpManagementMax, WifiIpTypeV6, false},
        {WifiSecurityModeWpa2, 0xFF, WifiIpTypeV6, false},
        {WifiSecurityModeWpa2, WifiIpManagementDynamic, WifiIpTypeMax, false},
        {WifiSecurityModeWpa2, WifiIpManagementDynamic, 0xFF, false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.security) << " " << int(c.mgmt) << " " << int(c.type));
        // Lengths 4 and 8 pass the length checks, so only the three fields decide each row.
        WifiConnectRequest request = request_with(4, 8);
        request.credentials.security_mode = c.security;
        request.ip.mgmt = c.mgmt;
        request.ip.type = c.type;
        EXPECT_EQ(c.valid, wifi_connect_request_is_valid(&request));
    }
}

// Setting 0 restores the 10000 ms default instead of a zero timeout. Ending with 0 also leaves the
// shared setting at its default for the tests that run after this one.
TEST(WifiScanTimeout, TenSecondsUnlessATestLowersIt) {
    EXPECT_EQ(10000u, wifi_control_scan_timeout_ms());
    wifi_control_set_scan_timeout_ms(200);
    EXPECT_EQ(200u, wifi_control_scan_timeout_ms());
    wifi_control_set_scan_timeout_ms(0);
    EXPECT_EQ(10000u, wifi_control_scan_timeout_ms());
}

} // namespace
