// The Wi-Fi channel's records against byte images written from the offset
// tables, and WifiClient against a fake device (fake_frame_port.h): one
// request at a time, the readiness probe, late and stray answers.
#include "host_emulator/channels/fake_frame_port.h"
#include "host_emulator/channels/wifi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace orvex_host {
namespace {

// ---- Records --------------------------------------------------------------------

WifiConnectParams sample_params() {
    // Every address byte gets a distinct value, with the IPv6 runs starting at 0x10, 0x40 and
    // 0x80, so a field written at the wrong offset shows up as a mismatch in the byte image.
    WifiConnectParams params;
    params.ssid = "lab-ap";
    params.passphrase = "correct horse";
    params.security = WifiSecurity::Wpa2;
    params.ip.mode = WifiIpMode::Static;
    params.ip.family = WifiIpFamily::V6;
    params.ip.ip4_address = {198, 51, 100, 7};
    params.ip.ip4_gateway = {198, 51, 100, 1};
    params.ip.ip4_mask = {255, 255, 255, 0};
    for(uint8_t i = 0; i < 16; i++) {
        params.ip.ip6_local[i] = static_cast<uint8_t>(0x10 + i);
        params.ip.ip6_global[i] = static_cast<uint8_t>(0x40 + i);
        params.ip.ip6_gateway[i] = static_cast<uint8_t>(0x80 + i);
    }
    return params;
}

TEST(WifiRecords, ConnectRequestMatchesTheOffsetTable) {
    std::optional<std::vector<uint8_t>> record = encode_wifi_request(WifiRequestKind::Connect, sample_params());
    ASSERT_TRUE(record);
    // Layout: type at 0, SSID at 4 (34 bytes), passphrase at 38 (64 bytes), security at 102, and
    // the IP config at 104. In that config, mode is at 104 and family at 105, the three IPv4
    // addresses start at 108, and the IPv6 addresses sit at 120, 136 and 152, ending exactly at
    // 168.
    ASSERT_EQ(record->size(), 168u);

    // The image, written from the table.
    std::vector<uint8_t> image(168, 0);
    image[0] = 1;
    std::memcpy(&image[4], "lab-ap", 6);
    std::memcpy(&image[38], "correct horse", 13);
    image[102] = 2;
    image[104] = 0; // static
    image[105] = 1; // v6
    const uint8_t ip4[] = {198, 51, 100, 7, 198, 51, 100, 1, 255, 255, 255, 0};
    std::memcpy(&image[108], ip4, sizeof(ip4));
    for(uint8_t i = 0; i < 16; i++) {
        image[120 + i] = static_cast<uint8_t>(0x10 + i);
        image[136 + i] = static_cast<uint8_t>(0x40 + i);
        image[152 + i] = static_cast<uint8_t>(0x80 + i);
    }
    EXPECT_EQ(*record, image);

    std::optional<std::pair<WifiRequestKind, WifiConnectParams>> decoded =
        decode_wifi_request(image.data(), image.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->first, WifiRequestKind::Connect);
    EXPECT_EQ(decoded->second.ssid, "lab-ap");
    EXPECT_EQ(decoded->second.passphrase, "correct horse");
    EXPECT_EQ(decoded->second.security, WifiSecurity::Wpa2);
    EXPECT_EQ(decoded->second.ip, sample_params().ip);
    // One byte short of 168 is refused, because the size must match exactly.
    EXPECT_FALSE(decode_wifi_request(image.data(), 167));
}

TEST(WifiRecords, OtherRequestsAreTheirTypeAndZeroes) {
    // This covers types 0, 2, 3 and 4. For every kind but Connect the parameters are ignored and
    // only byte 0 is set.
    for(uint8_t type = 0; type < 5; type++) {
        if(type == 1) continue;
        std::optional<std::vector<uint8_t>> record =
            encode_wifi_request(static_cast<WifiRequestKind>(type), sample_params());
        ASSERT_TRUE(record);
        std::vector<uint8_t> image(168, 0);
        image[0] = type;
        EXPECT_EQ(*record, image) << "type " << int(type);
    }
}

TEST(WifiRecords, FullFieldsCarryNoNulAndLongerOnesAreRefused) {
    WifiConnectParams params;
    params.ssid = std::string(34, 's');
    params.passphrase = std::string(64, 'p');
    std::optional<std::vector<uint8_t>> record = encode_wifi_request(WifiRequestKind::Connect, params);
    ASSERT_TRUE(record);
    // Bytes 4 to 101 cover both string fields. Filled to their limits they hold no terminating
    // zero, yet decoding still stops at each field's end.
    for(size_t i = 4; i < 102; i++) EXPECT_NE((*record)[i], 0) << "byte " << i;
    auto decoded = decode_wifi_request(record->data(), record->size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->second.ssid, std::string(34, 's')); // never read past the field
    EXPECT_EQ(decoded->second.passphrase, std::string(64, 'p'));

    std::string error;
    // One byte over either limit (35 or 65) makes encoding fail, and the message names the limit.
    params.ssid = std::string(35, 's');
    EXPECT_FALSE(encode_wifi_request(WifiRequestKind::Connect, params, &error));
    EXPECT_NE(error.find("34"), std::string::npos);
    params.ssid = "x";
    params.passphrase = std::string(65, 'p');
    EXPECT_FALSE(encode_wifi_request(WifiRequestKind::Connect, params, &error));
    EXPECT_NE(error.find("64"), std::string::npos);
}

TEST(WifiRecords, ScanResponseEntryIAt4Plus36ICountAt1012) {
    // Scan response, 1016 bytes: type 0 and status 0, then entries of 36 bytes from offset 4
    // (SSID, security at +34, RSSI at +35). The 28th entry starts at 4 + 36 * 27 = 976, and the
    // count byte sits right after the table at 1012.
    std::vector<uint8_t> image(1016, 0);
    image[0] = 0;
    image[1] = 0;
    for(size_t i = 0; i < 28; i++) {
        const std::string ssid = "ap" + std::to_string(i);
        std::memcpy(&image[4 + 36 * i], ssid.data(), ssid.size());
        image[4 + 36 * i + 34] = static_cast<uint8_t>(i % 11);
        image[4 + 36 * i + 35] = static_cast<uint8_t>(30 + i);
    }
    std::memset(&image[4 + 36 * 27], 'z', 34); // the last one fills its field: no NUL
    image[1012] = 28;

    std::optional<WifiResponse> response = decode_wifi_response(image.data(), image.size());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->type, WifiRequestKind::Scan);
    EXPECT_EQ(response->status, WifiStatusCode::Ok);
    ASSERT_EQ(response->scan.size(), 28u);
    for(size_t i = 0; i < 27; i++) {
        EXPECT_EQ(response->scan[i].ssid, "ap" + std::to_string(i));
        EXPECT_EQ(response->scan[i].security, static_cast<WifiSecurity>(i % 11));
        EXPECT_EQ(response->scan[i].rssi, 30 + i);
    }
    EXPECT_EQ(response->scan[27].ssid, std::string(34, 'z'));
    // Re-encoding the decoded response gives back all 1016 bytes unchanged.
    EXPECT_EQ(encode_wifi_response(*response), image);

    // Count 2 reads two entries; a count above 28 is not a response.
    image[1012] = 2;
    response = decode_wifi_response(image.data(), image.size());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->scan.size(), 2u);
    image[1012] = 29;
    std::string error;
    EXPECT_FALSE(decode_wifi_response(image.data(), image.size(), &error));
    EXPECT_NE(error.find("29"), std::string::npos);
}

TEST(WifiRecords, InfoResponseStateAt104) {
    // Info response: SSID at 4, security at 38, and the IP config at 40, which puts the IPv4
    // address at 44 and the IPv6 global address at 40 + 16 + 16 = 72. The link state is at 104.
    std::vector<uint8_t> image(1016, 0);
    image[0] = 3;
    image[1] = 0;
    std::memcpy(&image[4], "lab-ap", 6);
    image[38] = 7;                                    // wpa3
    image[40] = 1;                                    // dynamic
    image[41] = 0;                                    // v4
    const uint8_t address[] = {198, 51, 100, 9};
    std::memcpy(&image[44], address, 4);
    for(uint8_t i = 0; i < 16; i++) image[72 + i] = static_cast<uint8_t>(0xA0 + i); // ip6 global
    image[104] = 1;                                   // up

    std::optional<WifiResponse> response = decode_wifi_response(image.data(), image.size());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->type, WifiRequestKind::GetInfo);
    EXPECT_EQ(response->info.ssid, "lab-ap");
    EXPECT_EQ(response->info.security, WifiSecurity::Wpa3);
    EXPECT_EQ(response->info.ip.mode, WifiIpMode::Dynamic);
    EXPECT_EQ(response->info.ip.family, WifiIpFamily::V4);
    EXPECT_EQ(response->info.ip.ip4_address, (Ipv4Bytes{198, 51, 100, 9}));
    EXPECT_EQ(response->info.ip.ip6_global[0], 0xA0);
    EXPECT_EQ(response->info.ip.ip6_global[15], 0xAF);
    EXPECT_EQ(response->info.state, WifiLinkState::Up);
    EXPECT_EQ(encode_wifi_response(*response), image);
}

TEST(WifiRecords, HwAddressAt4AndSizeChecked) {
    // Hardware address response: type 4 and status 0, with six bytes at offset 4 printed as
    // lowercase colon-separated hex.
    std::vector<uint8_t> image(1016, 0);
    image[0] = 4;
    image[1] = 0;
    const uint8_t mac[] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(&image[4], mac, 6);
    std::optional<WifiResponse> response = decode_wifi_response(image.data(), image.size());
    ASSERT_TRUE(response);
    EXPECT_EQ(format_mac(response->hw_address), "02:11:22:33:44:55");

    std::string error;
    // A 1015-byte response is refused, and the error carries the size.
    EXPECT_FALSE(decode_wifi_response(image.data(), 1015, &error));
    EXPECT_NE(error.find("1015"), std::string::npos);
    image[0] = 9; // a type the device did not know comes back as it was sent
    image[1] = 7;
    // Type 9 falls outside every case of the decoder's switch, so only the type and status bytes
    // are taken.
    response = decode_wifi_response(image.data(), image.size());
    ASSERT_TRUE(response);
    EXPECT_EQ(static_cast<int>(response->type), 9);
    EXPECT_EQ(response->status, WifiStatusCode::NotValidForThisCommand);
}

TEST(WifiRecords, SecurityWordsAndNumbers) {
    const struct {
        const char* text;
        std::optional<WifiSecurity> security;
    } cases[] = {
        {"open", WifiSecurity::Open},   {"0", WifiSecurity::Open},         {"wpa2", WifiSecurity::Wpa2},
        {"wep", WifiSecurity::Wep},     {"wpa3", WifiSecurity::Wpa3},      {"10", WifiSecurity::Wpa3TransitionEnterprise},
        {"wpa-wpa2", WifiSecurity::WpaWpa2Mixed}, {"11", std::nullopt}, {"wpa4", std::nullopt},
    };
    // A security value parses from its name or its decimal index. Here 11 is past the last index
    // and wpa4 is no name.
    for(const auto& c : cases) EXPECT_EQ(parse_wifi_security(c.text), c.security) << c.text;
    // Every index from 0 to 10 must round-trip through its name.
    for(uint8_t i = 0; i < 11; i++) {
        const auto security = static_cast<WifiSecurity>(i);
        EXPECT_EQ(parse_wifi_security(wifi_security_name(security)), security);
    }
}

// ---- Client ---------------------------------------------------------------------

// Answers every request of a ready device at once: the type, status Ok, and
// for GetInfo the number of requests seen so far as the SSID.
struct Device {
    // While this is above zero, each request counts it down and gets a reply with no payloads.
    std::atomic<int> lost_before_ready{0}; // requests lost before the service registers
    // Numbers the answered requests from 1. The number becomes the GetInfo SSID and the last byte
    // of the hardware address.
    std::atomic<int> seen{0};
    // Delays only the next GetInfo answer, because exchange(0) clears it on first use.
    std::atomic<int> delay_first_info_ms{0};

    FakeFramePort::Reply operator()(const std::vector<uint8_t>& request) {
        FakeFramePort::Reply reply;
        if(lost_before_ready > 0) {
            lost_before_ready--;
            return reply;
        }
        const int n = ++seen;
        WifiResponse response;
        response.type = static_cast<WifiRequestKind>(request.empty() ? 0 : request[0]);
        // Status is Ok only for a 168-byte request of a type below 5. Raw requests of another size
        // or type get NotValidForThisCommand, with their first byte echoed as the type.
        response.status = request.size() == 168 && request[0] < 5 ? WifiStatusCode::Ok
                                                                  : WifiStatusCode::NotValidForThisCommand;
        response.info.ssid = "n" + std::to_string(n);
        response.hw_address = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(n)};
        if(response.type == WifiRequestKind::GetInfo) reply.delay_ms = delay_first_info_ms.exchange(0);
        // Both info.ssid and hw_address are filled for every request, but encode_wifi_response
        // writes only the fields of the response's type.
        reply.payloads.push_back(encode_wifi_response(response));
        return reply;
    }
};

// Probes 500 ms apart: long enough that a loaded machine answers each in time
// (the counts of requests sent below rely on it).
WifiClientOptions quick_options() {
    WifiClientOptions options;
    options.ready_retry_ms = 500;
    // A 20-second limit leaves room for many 500 ms tries before any test gives up on readiness.
    options.ready_timeout_ms = 20000;
    return options;
}

TEST(WifiClient, ProbesWithGetHwAddressUntilChannelOneAnswers) {
    Device device;
    device.lost_before_ready = 3;
    FakeFramePort fake([&](const std::vector<uint8_t>& request) { return device(request); });
    WifiClient client(fake.port(), quick_options());

    WifiResult result = client.scan();
    ASSERT_TRUE(result.answered) << result.error;
    EXPECT_EQ(result.status, WifiStatusCode::Ok);
    EXPECT_EQ(result.response.type, WifiRequestKind::Scan);

    // Four GetHwAddress (three lost), then the scan; nothing else before it.
    const auto sent = fake.sent();
    ASSERT_EQ(sent.size(), 5u);
    for(size_t i = 0; i < 4; i++) EXPECT_EQ(sent[i], *encode_wifi_request(WifiRequestKind::GetHwAddress));
    EXPECT_EQ(sent[4], *encode_wifi_request(WifiRequestKind::Scan));
    // One probe is counted per try, lost ones included.
    EXPECT_EQ(client.stats().probes, 4u);

    // Ready now: no more probes, until the device restarts.
    EXPECT_TRUE(client.get_info().ok());
    EXPECT_EQ(fake.sent().size(), 6u);
    // The new connection makes the recorded ready connection stale, so the next call probes once
    // (answered at once) before its GetInfo. That gives sends 7 and 8, with the probe at index 6.
    fake.new_connection();
    EXPECT_TRUE(client.get_info().ok());
    ASSERT_EQ(fake.sent().size(), 8u);
    EXPECT_EQ(fake.sent()[6], *encode_wifi_request(WifiRequestKind::GetHwAddress));
}

TEST(WifiClient, TheProbesAnswerIsTheFirstGetHwAddress) {
    Device device;
    device.lost_before_ready = 1;
    FakeFramePort fake([&](const std::vector<uint8_t>& request) { return device(request); });
    WifiClient client(fake.port(), quick_options());
    // The probe that gets the first answer (seen = 1) is itself the hardware address request, so
    // the MAC ends in 01.
    WifiResult result = client.get_hw_address();
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(format_mac(result.response.hw_address), "02:00:00:00:00:01");
    EXPECT_EQ(fake.sent().size(), 2u); // one lost, one answered: no third request
}

TEST(WifiClient, GivesUpWhenChannelOneNeverAnswers) {
    Device device;
    device.lost_before_ready = 1 << 30;
    FakeFramePort fake([&](const std::vector<uint8_t>& request) { return device(request); });
    WifiClientOptions options = quick_options();
    // With 1200 ms to get ready and 500 ms per try, only about three probes fit, and GetInfo is
    // never sent.
    options.ready_timeout_ms = 1200;
    WifiClient client(fake.port(), options);
    WifiResult result = client.get_info();
    EXPECT_FALSE(result.answered);
    EXPECT_NE(result.error.find("GetHwAddress"), std::string::npos) << result.error;
    for(const auto& request : fake.sent()) EXPECT_EQ(request[0], 4) << "only probes before the device answers";
    // wait_ready fails too, because 600 ms more of probing still gets no answer.
    EXPECT_FALSE(client.wait_ready(600));
}

TEST(WifiClient, OneRequestOutstandingAcrossThreads) {
    Device device;
    FakeFramePort fake([&](const std::vector<uint8_t>& request) {
        FakeFramePort::Reply reply = device(request);
        reply.delay_ms = 3; // a device that takes a moment
        return reply;
    });
    WifiClient client(fake.port(), quick_options());
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    // Four threads each alternate GetInfo and Disconnect five times. The test expects the fake
    // never to see two requests overlap, and only the first caller to probe.
    for(int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for(int i = 0; i < 5; i++) {
                WifiResult result = i % 2 == 0 ? client.get_info() : client.disconnect();
                if(result.ok()) ok++;
            }
        });
    }
    for(std::thread& thread : threads) thread.join();
    EXPECT_EQ(ok, 20);
    EXPECT_EQ(fake.overlaps(), 0);
    EXPECT_EQ(fake.sent().size(), 21u); // one probe, twenty requests
}

TEST(WifiClient, ALateAnswerIsNotTakenForTheNextRequest) {
    Device device;
    FakeFramePort fake([&](const std::vector<uint8_t>& request) { return device(request); });
    WifiClient client(fake.port(), quick_options());
    // The probe here is answered as n1, so the GetInfo answers below are n2 and n3.
    ASSERT_TRUE(client.wait_ready(5000));

    // Only the next GetInfo answer waits 600 ms, well past the first request's 100 ms timeout.
    device.delay_first_info_ms = 600;
    // The timed-out GetInfo leaves type 3 owed, and its error names the request.
    WifiResult first = client.get_info(100);
    EXPECT_FALSE(first.answered);
    EXPECT_NE(first.error.find("GetInfo"), std::string::npos) << first.error;

    // The device answers in order: the first answer (n2) comes late and is
    // dropped; the second request gets its own (n3).
    WifiResult second = client.get_info(5000);
    ASSERT_TRUE(second.ok()) << second.error;
    EXPECT_EQ(second.response.info.ssid, "n3");
    EXPECT_EQ(client.stats().late_answers, 1u);
}

TEST(WifiClient, StrayAndMalformedAnswersAreDroppedAndCounted) {
    Device device;
    FakeFramePort fake([&](const std::vector<uint8_t>& request) {
        FakeFramePort::Reply reply = device(request);
        if(request[0] == 2) {
            // A Disconnect answered after an answer of another type.
            WifiResponse other;
            other.type = WifiRequestKind::Scan;
            reply.payloads.insert(reply.payloads.begin(), encode_wifi_response(other));
            // Both are inserted at the front, so the order becomes: 10 bytes (the wrong size), the
            // Scan answer, then the real Disconnect answer.
            reply.payloads.insert(reply.payloads.begin(), std::vector<uint8_t>(10, 2));
        }
        return reply;
    });
    WifiClient client(fake.port(), quick_options());
    ASSERT_TRUE(client.wait_ready(5000));
    // This arrives while no request is waiting, so it is the first stray. The Scan answer during
    // the Disconnect is the second, and the 10-byte record is the only bad one.
    fake.deliver(encode_wifi_response(WifiResponse{})); // nobody asked
    WifiResult result = client.disconnect();
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.response.type, WifiRequestKind::Disconnect);
    EXPECT_EQ(client.stats().stray_answers, 2u);
    EXPECT_EQ(client.stats().bad_answers, 1u);
}

TEST(WifiClient, RawRequestsAreAnsweredByTheirFirstByte) {
    Device device;
    FakeFramePort fake([&](const std::vector<uint8_t>& request) { return device(request); });
    WifiClient client(fake.port(), quick_options());
    const struct {
        std::vector<uint8_t> payload;
        int type;
    } cases[] = {{std::vector<uint8_t>(168, 9), 9}, {std::vector<uint8_t>(100, 3), 3}, {{}, 0}};
    for(const auto& c : cases) {
        WifiResult result = client.request_raw(c.payload);
        ASSERT_TRUE(result.answered) << result.error;
        EXPECT_EQ(static_cast<int>(result.response.type), c.type);
        EXPECT_EQ(result.status, WifiStatusCode::NotValidForThisCommand);
        EXPECT_EQ(result.raw.size(), 1016u);
    }
    // At 1020 bytes the payload is over the frame limit and is refused before any send.
    EXPECT_FALSE(client.request_raw(std::vector<uint8_t>(1020, 1)).answered);
}

TEST(WifiClient, ConnectRefusesFieldsThatDoNotFit) {
    Device device;
    FakeFramePort fake([&](const std::vector<uint8_t>& request) { return device(request); });
    WifiClient client(fake.port(), quick_options());
    // The 35-byte SSID fails encoding inside connect, before any probe, so nothing reaches the
    // fake.
    WifiResult result = client.connect(std::string(35, 'x'), "", WifiSecurity::Open);
    EXPECT_FALSE(result.answered);
    EXPECT_TRUE(fake.sent().empty());
    // The default connect wait works out to 3 * (120000 + 250) + 5000 = 365750 ms.
    EXPECT_EQ(WifiClientOptions{}.connect_timeout_ms, 3 * (120000 + 250) + 5000);
}

} // namespace
} // namespace orvex_host
