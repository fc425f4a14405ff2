// Wi-Fi control end to end: the host emulator's WifiClient on channel 1,
// access points on board.sock (`ap add`, `ap del`, `nwp fail`), the
// device's log and its command line.
#include "air.h"
#include "linked_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace orvex_system {
namespace {

using orvex_host::WifiClient;
using orvex_host::WifiIpFamily;
using orvex_host::WifiIpMode;
using orvex_host::WifiLinkState;
using orvex_host::WifiRequestKind;
using orvex_host::WifiResult;
using orvex_host::WifiSecurity;
using orvex_host::WifiStatusCode;

// Every Wi-Fi response on channel 1 is expected to be exactly this many bytes, whatever the
// request type or outcome. This includes the refusals of malformed requests further down.
constexpr size_t kResponseSize = 1016;

// Each test gets a freshly attached device and a WifiClient on its link. board() drives the
// simulated access points and fails the test unless the board accepts the line.
class WifiTest : public ::testing::Test {
protected:
    // The client is built only after attach_and_link succeeds, because it takes the device's link.
    // wait_ready must pass before any test sends a request; a failure prints the device
    // diagnostics.
    void SetUp() override {
        ASSERT_TRUE(device_.attach_and_link());
        wifi_ = std::make_unique<WifiClient>(device_.link());
        std::string error;
        ASSERT_TRUE(wifi_->wait_ready(kWaitMs, &error)) << error << device_.diagnostics();
    }

    void board(const std::string& line) {
        const std::string answer = device_.board().request(line);
        // rfind with position 0 can match only at the start, so the answer must begin with "ok",
        // not merely contain it.
        ASSERT_EQ(answer.rfind("ok", 0), 0u) << line << " -> " << answer;
    }

    // Every answer is a whole response of the request's type.
    static void expect_whole(const WifiResult& result, WifiRequestKind kind) {
        ASSERT_TRUE(result.answered) << result.error;
        ASSERT_EQ(result.raw.size(), kResponseSize);
        // Byte 0 of every response repeats the kind of the request it answers.
        EXPECT_EQ(result.raw[0], static_cast<uint8_t>(kind));
    }

    // Wraps WifiClient::connect so every connect in these tests also checks the response's size
    // and type before its status is read.
    WifiResult connect(const std::string& ssid, const std::string& passphrase, WifiSecurity security) {
        WifiResult result = wifi_->connect(ssid, passphrase, security);
        expect_whole(result, WifiRequestKind::Connect);
        return result;
    }

    LinkedDevice device_;
    std::unique_ptr<WifiClient> wifi_;
};

// Access points are expected in the order they were added, not sorted by signal. RSSI comes back
// as a magnitude: rssi=-40 on the board is read as 40.
TEST_F(WifiTest, ScanReportsEveryAccessPointInOrderWithSecurityAndSignal) {
    board("ap add Alpha sec=wpa2 psk=secret-pass rssi=-40");
    board("ap add hex:426574612d32 sec=open rssi=-71");
    board("ap add Gamma sec=7 psk=another-pass rssi=-55 channel=11");

    WifiResult result = wifi_->scan();
    expect_whole(result, WifiRequestKind::Scan);
    ASSERT_EQ(result.status, WifiStatusCode::Ok);
    ASSERT_EQ(result.response.scan.size(), 3u);
    const struct {
        const char* ssid;
        WifiSecurity security;
        uint8_t rssi;
    } expected[] = {{"Alpha", WifiSecurity::Wpa2, 40}, {"Beta-2", WifiSecurity::Open, 71},
                    {"Gamma", WifiSecurity::Wpa3, 55}};
    for(size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(result.response.scan[i].ssid, expected[i].ssid);
        EXPECT_EQ(result.response.scan[i].security, expected[i].security);
        EXPECT_EQ(result.response.scan[i].rssi, expected[i].rssi);
    }
    // Byte 1012 of the raw response is checked against the number of results: 3 here, and 0 for
    // the failed scans in the next test.
    EXPECT_EQ(result.raw[1012], 3);
}

TEST_F(WifiTest, ThirtyAccessPointsGiveTwentyEightResultsAndASecondScanIsFresh) {
    // Thirty access points get RSSI -30 down to -59. Only the first 28, in insertion order, are
    // expected in one response.
    for(int i = 0; i < 30; i++) board("ap add net" + std::to_string(i) + " rssi=-" + std::to_string(30 + i));
    WifiResult first = wifi_->scan();
    expect_whole(first, WifiRequestKind::Scan);
    ASSERT_EQ(first.status, WifiStatusCode::Ok);
    ASSERT_EQ(first.response.scan.size(), 28u);
    for(size_t i = 0; i < 28; i++) EXPECT_EQ(first.response.scan[i].ssid, "net" + std::to_string(i));

    // Deleting net0 to net24 leaves net25 to net29. A second scan returning exactly those five
    // shows that no results are carried over from the first scan.
    for(int i = 0; i < 25; i++) board("ap del net" + std::to_string(i));
    WifiResult second = wifi_->scan();
    expect_whole(second, WifiRequestKind::Scan);
    ASSERT_EQ(second.response.scan.size(), 5u);
    EXPECT_EQ(second.response.scan[0].ssid, "net25");
    EXPECT_EQ(second.response.scan[4].ssid, "net29");
}

TEST_F(WifiTest, ScanFailuresAreAnsweredWithTheMappedStatus) {
    board("ap add Alpha");
    // Refused at once by the driver: answered at once, no results.
    board("nwp fail sl_wifi_start_scan 0x21 1");
    WifiResult refused = wifi_->scan();
    expect_whole(refused, WifiRequestKind::Scan);
    EXPECT_EQ(refused.status, WifiStatusCode::Error);
    EXPECT_EQ(refused.raw[1012], 0);

    // A completion carrying the failure bit: its code is the status.
    board("nwp fail scan_completion 0x10021 1");
    WifiResult failed = wifi_->scan();
    expect_whole(failed, WifiRequestKind::Scan);
    // The code carried by the failed completion is expected to surface as NotValidForThisCommand,
    // not as the generic Error of the refused start.
    EXPECT_EQ(failed.status, WifiStatusCode::NotValidForThisCommand);
    EXPECT_EQ(failed.raw[1012], 0);

    // No failure is injected for this scan, and it returns Ok with Alpha. So each injected failure
    // affects only the scan that follows it.
    WifiResult again = wifi_->scan();
    expect_whole(again, WifiRequestKind::Scan);
    EXPECT_EQ(again.status, WifiStatusCode::Ok);
    EXPECT_EQ(again.response.scan.size(), 1u);
}

TEST_F(WifiTest, ConnectDisconnectAndTheStatesBetween) {
    board("ap add Home sec=wpa2 psk=correct-horse rssi=-50");
    board("ap add Cafe sec=open");

    WifiResult down = wifi_->get_info();
    expect_whole(down, WifiRequestKind::GetInfo);
    EXPECT_EQ(down.status, WifiStatusCode::Ok);
    EXPECT_EQ(down.response.info.state, WifiLinkState::Down);

    // An SSID that no access point advertises is reported as AccessPointNotFound rather than as a
    // generic Error.
    EXPECT_EQ(connect("Nowhere", "whatever1", WifiSecurity::Wpa2).status, WifiStatusCode::AccessPointNotFound);

    // A wrong passphrase: three tries, 250 ms after each.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(connect("Home", "wrong-horse", WifiSecurity::Wpa2).status, WifiStatusCode::Error);
    // Only a lower bound on the elapsed time is checked: 3 tries × 250 ms = 750 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(750));

    ASSERT_EQ(connect("Home", "correct-horse", WifiSecurity::Wpa2).status, WifiStatusCode::Ok);
    WifiResult up = wifi_->get_info();
    expect_whole(up, WifiRequestKind::GetInfo);
    EXPECT_EQ(up.status, WifiStatusCode::Ok);
    EXPECT_EQ(up.response.info.state, WifiLinkState::Up);
    EXPECT_EQ(up.response.info.ssid, "Home");
    EXPECT_EQ(up.response.info.security, WifiSecurity::Wpa2);
    EXPECT_EQ(up.response.info.ip.mode, WifiIpMode::Dynamic);
    EXPECT_EQ(up.response.info.ip.family, WifiIpFamily::V4);

    // Again while up: refused without touching the association.
    const std::string before = device_.board().request("ap list");
    EXPECT_EQ(connect("Cafe", "", WifiSecurity::Open).status, WifiStatusCode::AlreadyConnected);
    EXPECT_EQ(device_.board().request("ap list"), before);
    EXPECT_EQ(wifi_->get_info().response.info.ssid, "Home");

    WifiResult leave = wifi_->disconnect();
    expect_whole(leave, WifiRequestKind::Disconnect);
    EXPECT_EQ(leave.status, WifiStatusCode::Ok);
    EXPECT_EQ(wifi_->get_info().response.info.state, WifiLinkState::Down);
    // Disconnect while down: the driver's "invalid state", nothing changes.
    EXPECT_EQ(wifi_->disconnect().status, WifiStatusCode::NotValidForThisCommand);
    EXPECT_EQ(wifi_->get_info().response.info.state, WifiLinkState::Down);

    // An open network takes any passphrase (none is set).
    EXPECT_EQ(connect("Cafe", "\x01garbage\xff", WifiSecurity::Open).status, WifiStatusCode::Ok);
    EXPECT_EQ(wifi_->get_info().response.info.ssid, "Cafe");
    // Zero stray answers means every response on channel 1 paired with a request that this test
    // made.
    EXPECT_EQ(wifi_->stats().stray_answers, 0u);
}

TEST_F(WifiTest, LosingTheAccessPointTakesTheStationDownAndConnectWorksAgain) {
    board("ap add Home sec=wpa2 psk=correct-horse");
    board("ap add Backup sec=wpa2 psk=correct-horse");
    ASSERT_EQ(connect("Home", "correct-horse", WifiSecurity::Wpa2).status, WifiStatusCode::Ok);

    board("ap del Home");
    // After Home is deleted, get_info is polled up to 100 times, 50 ms apart (about 5 s), until
    // the state turns Down. Then a connect to the remaining access point must succeed.
    bool down = false;
    for(int i = 0; i < 100 && !down; i++) {
        WifiResult info = wifi_->get_info();
        expect_whole(info, WifiRequestKind::GetInfo);
        down = info.response.info.state == WifiLinkState::Down;
        if(!down) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(down) << device_.diagnostics();
    EXPECT_EQ(connect("Backup", "correct-horse", WifiSecurity::Wpa2).status, WifiStatusCode::Ok);
    // Nothing came on channel 1 that was not asked for.
    EXPECT_EQ(wifi_->stats().stray_answers, 0u);
}

// Each payload is sent as-is with request_raw. The device must refuse it with one whole response
// whose byte 0 is the payload's type byte and whose byte 1 is NotValidForThisCommand.
TEST_F(WifiTest, MalformedRequestsAreRefusedWithOneWholeResponse) {
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        uint8_t type;
    };
    // A zeroed 168-byte payload with only its type byte changed. The "long" case, at 169 bytes, is
    // one byte longer than this.
    std::vector<uint8_t> unknown_type(168, 0);
    unknown_type[0] = 9;
    // These cases start from a well-formed Connect request and change one byte, at the offset the
    // case's name refers to, so only that one field is invalid.
    std::vector<uint8_t> bad_security = *orvex_host::encode_wifi_request(WifiRequestKind::Connect, {"Home", "pw", WifiSecurity::Open, {}});
    bad_security[102] = 11;
    std::vector<uint8_t> bad_mgmt = *orvex_host::encode_wifi_request(WifiRequestKind::Connect, {"Home", "pw", WifiSecurity::Open, {}});
    bad_mgmt[104] = 2;
    std::vector<uint8_t> bad_type = *orvex_host::encode_wifi_request(WifiRequestKind::Connect, {"Home", "pw", WifiSecurity::Open, {}});
    bad_type[105] = 7;
    std::vector<uint8_t> long_ssid = *orvex_host::encode_wifi_request(WifiRequestKind::Connect, {"Home", "pw", WifiSecurity::Open, {}});
    // Bytes 4 to 37 (34 bytes) are all 'S', so the SSID field has no terminating NUL.
    for(size_t i = 4; i < 38; i++) long_ssid[i] = 'S';
    const Case cases[] = {
        {"short", std::vector<uint8_t>(100, 3), 3},
        {"long", std::vector<uint8_t>(169, 1), 1},
        {"type above 4", unknown_type, 9},
        {"security 11", bad_security, 1},
        {"mgmt 2", bad_mgmt, 1},
        {"ip type 7", bad_type, 1},
        {"ssid without NUL", long_ssid, 1},
    };
    // Home exists, so a Connect that reached the driver could associate. The Down state checked at
    // the end shows that none did.
    board("ap add Home");
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WifiResult result = wifi_->request_raw(c.payload);
        ASSERT_TRUE(result.answered) << result.error;
        ASSERT_EQ(result.raw.size(), kResponseSize);
        // The "short" and "long" payloads are the wrong size, yet their first byte is still
        // expected back as the response type: 3 and 1.
        EXPECT_EQ(result.raw[0], c.type);
        EXPECT_EQ(result.raw[1], static_cast<uint8_t>(WifiStatusCode::NotValidForThisCommand));
    }
    // None of them reached the driver.
    WifiResult info = wifi_->get_info();
    EXPECT_EQ(info.response.info.state, WifiLinkState::Down);
}

TEST_F(WifiTest, TheHardwareAddressIsTheIdentitysAndDeviceInfoShowsIt) {
    // The expected address is read from the device's directory, independently of the Wi-Fi
    // channel. Both sides are compared as text after format_mac.
    const std::optional<Mac> mac = device_wifi_mac(device_.dir());
    ASSERT_TRUE(mac.has_value());
    WifiResult result = wifi_->get_hw_address();
    expect_whole(result, WifiRequestKind::GetHwAddress);
    ASSERT_EQ(result.status, WifiStatusCode::Ok);
    EXPECT_EQ(orvex_host::format_mac(result.response.hw_address),
              orvex_host::format_mac(orvex_host::MacAddress{(*mac)[0], (*mac)[1], (*mac)[2], (*mac)[3], (*mac)[4], (*mac)[5]}));

    CliSession cli(device_);
    ASSERT_TRUE(cli.open());
    const std::string output = cli.run("device_info");
    char line[64];
    // The CLI line is expected as the key left-aligned in a 30-character column, then ": " and the
    // address. snprintf keeps at most 63 characters plus the NUL.
    std::snprintf(line, sizeof(line), "%-30s: %s", "sl_wifi_mac", orvex_host::format_mac(result.response.hw_address).c_str());
    EXPECT_NE(output.find(line), std::string::npos) << output;
}

} // namespace
} // namespace orvex_system
