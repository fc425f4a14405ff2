// The Wi-Fi service's control side end to end in the process: the test
// plays the host on channel 1 through the intercom's fake, the network
// processor's stand-in plays the access points, and the state hub of the
// record "wifi" is watched from a subscription.

#include "intercom/fake/intercom_fake.h"
#include "netproc_wifi.h"
#include "network/network.h"
#include "sim_netproc_wifi.h"
#include "umbo_test.h"
#include "wifi/wifi.h"
#include "wifi_control_internal.h"

#include "umbo/core/kernel.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/pubsub.h"
#include "umbo/core/record.h"
#include "umbo/core/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using intercom_fake::Bytes;
using intercom_fake::IntercomFake;

// Upper bound in milliseconds for each wait on a delivery or an answer; a wait that runs out fails
// the test instead of hanging it.
constexpr uint32_t kAnswerWaitMs = 30000;

// What the hub published, in order.
std::mutex g_mutex;
// Notified after every push to g_published, so wait_published wakes as soon as a new state
// arrives.
std::condition_variable g_changed;
// Guarded by g_mutex and emptied by settle, so each test sees only the states published since it
// began.
std::vector<WifiState> g_published;

// Subscribed to the hub in SetUpTestSuite; it runs on whichever thread publishes, hence the lock,
// and copies each message by value as one WifiState.
void on_state(const void* message, void* context) {
    (void)context;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_published.push_back(*static_cast<const WifiState*>(message));
    g_changed.notify_all();
}

// The request's in-memory bytes, padding included, are what the host puts on channel 1, so the
// struct is sent exactly as it stands.
Bytes bytes_of(const WifiRequest& request) {
    Bytes bytes(sizeof(request));
    std::memcpy(bytes.data(), &request, sizeof(request));
    return bytes;
}

// Zeroing the whole struct, padding included, sends every field a request type does not use as
// zero; only the type is set. It also builds types 5 and 255, which match no request.
WifiRequest request_of(WifiRequestType type) {
    WifiRequest request;
    std::memset(&request, 0, sizeof(request));
    request.type = type;
    return request;
}

// Copies at most each array's size and adds no terminator: a shorter string ends at the zeroed
// tail, while a string as long as the array (the 64-character raw key below) fills it with no NUL.
// Defaults to dynamic IPv6 addressing.
WifiRequest connect_to(const std::string& ssid, const std::string& passphrase, WifiSecurityMode security,
                       WifiIpManagement mgmt = WifiIpManagementDynamic, WifiIpType type = WifiIpTypeV6) {
    WifiRequest request = request_of(WifiRequestTypeConnect);
    WifiCredentials& credentials = request.connect_request.credentials;
    std::memcpy(credentials.ssid, ssid.data(), std::min(ssid.size(), sizeof(credentials.ssid)));
    std::memcpy(credentials.passphrase, passphrase.data(), std::min(passphrase.size(), sizeof(credentials.passphrase)));
    credentials.security_mode = security;
    request.connect_request.ip.mgmt = mgmt;
    request.connect_request.ip.type = type;
    return request;
}

// Starts from the simulator's defaults for the SSID, then overrides security, key and signal. rssi
// is given in negative form, and a scan reports it without the sign (-40 shows as 40). The ASSERT
// returns only from this helper; the calling test goes on.
void add_ap(const std::string& ssid, WifiSecurityMode security = WifiSecurityModeOpen, const std::string& psk = "",
            int8_t rssi = -40) {
    SimNetprocAp ap;
    sim_netproc_ap_defaults(&ap, reinterpret_cast<const uint8_t*>(ssid.data()), ssid.size());
    ap.security = security;
    std::memcpy(ap.psk, psk.data(), psk.size());
    ap.psk_length = uint8_t(psk.size());
    ap.rssi = rssi;
    ASSERT_TRUE(sim_netproc_ap_add(&ap)) << ssid;
}

// Stops at the first NUL or after all 34 bytes, so an SSID that fills its array still converts.
std::string ssid_of(const char (&ssid)[34]) {
    return std::string(ssid, strnlen(ssid, sizeof(ssid)));
}

// The helpers share static state with the single service: taken_ counts the channel 1 answers
// already read, so each test reads only the answers that come after every earlier one.
class WifiService : public testing::Test {
protected:
    // One service per process, as on the device.
    static void SetUpTestSuite() {
        // The service thread and its subscription outlive each test; running this setup again
        // would start a second service on the same channel and record.
        if(hub_ != nullptr) return;
        IntercomFake::start();
        network_on_system_start();
        UmboThread* thread = umbo_thread_alloc_service("WifiSrv", 4096, wifi_srv, nullptr);
        umbo_thread_set_appid(thread, "wifi");
        umbo_thread_start(thread);
        hub_ = static_cast<UmboPubSub*>(umbo_record_open(WIFI_RECORD));
        // From here on, every state the hub publishes lands in g_published.
        umbo_pubsub_subscribe(hub_, on_state, nullptr);

        // The IP stack keeps a little of what the first association sets up
        // (the interface's multicast groups) for good: one association here,
        // so the heap-balance check does not count it against a test.
        taken_ = IntercomFake::start().sent_count(IntercomChannelWifi);
        add_ap("warm-up");
        EXPECT_EQ(WifiStatusOk, ask(connect_to("warm-up", "", WifiSecurityModeOpen)).status);
        EXPECT_EQ(WifiStatusOk, ask(request_of(WifiRequestTypeDisconnect)).status);
        sim_netproc_ap_clear();
        // What the stack frees after the interface went down is freed
        // before the first test: the heap holds still for a second.
        size_t free_heap = memmgr_get_free_heap();
        uint32_t still_since = umbo_get_tick();
        for(uint32_t start = umbo_get_tick(); umbo_get_tick() - start < 10000;) {
            umbo_delay_ms(50);
            if(memmgr_get_free_heap() != free_heap) {
                free_heap = memmgr_get_free_heap();
                still_since = umbo_get_tick();
            } else if(umbo_get_tick() - still_since >= 1000) {
                break;
            }
        }
    }

    // Every test starts and ends with the station down, no access point and
    // every answer taken.
    void SetUp() override {
        // A fatal failure inside settle aborts SetUp, and gtest then skips the test body.
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    void TearDown() override {
        // Undoes every injected driver failure, the simulator's scan time and the service's scan
        // limit that a test may have changed, so a test that fails midway leaves none of them
        // behind for the next.
        sim_netproc_fail_count("sl_wifi_start_scan", 0, 0);
        sim_netproc_fail_count("scan_completion", 0, 0);
        sim_netproc_fail_count("sl_net_set_profile", 0, 0);
        sim_netproc_set_scan_time_ms(50);
        wifi_control_set_scan_timeout_ms(0);
        // settle waits for answers on channel 1, so held transmissions are released before it
        // runs.
        IntercomFake::start().hold_tx(false);
        settle();
    }

    // Disconnect is asked only while associated, because while Down it is refused (see
    // TheHubHearsEveryChangeAndOnlyChanges). The GetInfo answer proves the service is Down. taken_
    // then skips any frame nobody read, and the published list is emptied last.
    static void settle() {
        IntercomFake& link = IntercomFake::start();
        if(sim_netproc_wifi_associated(nullptr, nullptr)) {
            WifiResponse response = ask(request_of(WifiRequestTypeDisconnect));
            ASSERT_EQ(WifiStatusOk, response.status);
        }
        sim_netproc_ap_clear();
        ASSERT_EQ(WifiStateDown, ask(request_of(WifiRequestTypeGetInfo)).info.state);
        taken_ = link.sent_count(IntercomChannelWifi);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_published.clear();
    }

    // Returns only once the service's receive callback has returned for this payload, or fails
    // after kAnswerWaitMs. Delivering to a channel with no callback is refused up front.
    static void send_bytes(const void* data, size_t size) {
        IntercomFake& link = IntercomFake::start();
        ASSERT_NE(link.rx_callback(IntercomChannelWifi), nullptr) << "the service registered no callback";
        ASSERT_TRUE(link.wait_delivered(link.deliver(IntercomChannelWifi, data, size), kAnswerWaitMs))
            << "the receive callback did not return";
    }
    static void send(const WifiRequest& request) {
        Bytes bytes = bytes_of(request);
        send_bytes(bytes.data(), bytes.size());
    }

    // The next answer on channel 1: exactly one frame of 1016 bytes.
    static WifiResponse next_response(uint32_t timeout_ms = kAnswerWaitMs) {
        WifiResponse response;
        // 0xEE shows in every field, and in zero_beyond_status, when no answer or a short one
        // arrives.
        std::memset(&response, 0xEE, sizeof(response));
        IntercomFake& link = IntercomFake::start();
        if(!link.wait_sent(IntercomChannelWifi, taken_ + 1, timeout_ms)) {
            ADD_FAILURE() << "no answer";
            return response;
        }
        std::vector<intercom_fake::SentFrame> frames = link.sent(IntercomChannelWifi, taken_);
        taken_++;
        EXPECT_EQ(WIFI_RESPONSE_SIZE, frames[0].payload.size());
        // The copy is cut to the shorter of the two sizes, so a frame of the wrong length is still
        // reported by the check above without overrunning response.
        std::memcpy(&response, frames[0].payload.data(), std::min(sizeof(response), frames[0].payload.size()));
        return response;
    }

    // Every answer echoes its request's type, and this is checked for each request sent through
    // ask.
    static WifiResponse ask(const WifiRequest& request) {
        send(request);
        WifiResponse response = next_response();
        EXPECT_EQ(request.type, response.type);
        return response;
    }

    // No answer beyond those taken, after a pause long enough for one to
    // show.
    static void expect_no_more_answers(uint32_t pause_ms) {
        IntercomFake& link = IntercomFake::start();
        EXPECT_FALSE(link.wait_sent(IntercomChannelWifi, taken_ + 1, pause_ms))
            << "an answer nobody asked for";
    }

    static std::vector<WifiState> published() {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_published;
    }
    // count is the total since settle emptied the list, not a number of new states; returns false
    // after 20 s.
    static bool wait_published(size_t count) {
        std::unique_lock<std::mutex> lock(g_mutex);
        return g_changed.wait_for(lock, std::chrono::seconds(20), [&] { return g_published.size() >= count; });
    }

    static inline UmboPubSub* hub_ = nullptr;
    static inline size_t taken_ = 0; // answers on channel 1 already looked at
};

// Bytes 2..1015 of an answer are zero: nothing is left of an earlier one.
testing::AssertionResult zero_beyond_status(const WifiResponse& response) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&response);
    for(size_t i = 2; i < sizeof(response); i++) {
        if(bytes[i] != 0) return testing::AssertionFailure() << "byte " << i << " is " << int(bytes[i]);
    }
    return testing::AssertionSuccess();
}

TEST_F(WifiService, ListensOnChannelOneAndOpensItsRecord) {
    EXPECT_NE(nullptr, IntercomFake::start().rx_callback(IntercomChannelWifi));
    EXPECT_EQ(hub_, umbo_record_open(WIFI_RECORD));
    umbo_record_close(WIFI_RECORD);
}

TEST_F(WifiService, ScanReportsEveryAccessPointInOrderAtMost28AndFlushes) {
    add_ap("first", WifiSecurityModeWpa2, "password1", -40);
    add_ap("second", WifiSecurityModeOpen, "", -71);
    add_ap("third", WifiSecurityModeWpa3, "password3", -55);
    WifiResponse response = ask(request_of(WifiRequestTypeScan));
    EXPECT_EQ(WifiStatusOk, response.status);
    ASSERT_EQ(3, response.scan_results.count);
    const struct {
        const char* ssid;
        WifiSecurityMode security;
        uint8_t rssi;
    } expected[] = {{"first", WifiSecurityModeWpa2, 40}, {"second", WifiSecurityModeOpen, 71},
                    {"third", WifiSecurityModeWpa3, 55}};
    // Answers list the access points in the order they were added, each rssi as its magnitude.
    for(size_t i = 0; i < 3; i++) {
        EXPECT_EQ(expected[i].ssid, ssid_of(response.scan_results.data[i].ssid));
        EXPECT_EQ(expected[i].security, response.scan_results.data[i].security_mode);
        EXPECT_EQ(expected[i].rssi, response.scan_results.data[i].rssi);
    }

    sim_netproc_ap_clear();
    // Thirty are added but 28 are expected: the answer holds the first 28 in order and drops the
    // rest without an error.
    for(int i = 0; i < 30; i++) add_ap("ap" + std::to_string(i));
    response = ask(request_of(WifiRequestTypeScan));
    EXPECT_EQ(WifiStatusOk, response.status);
    ASSERT_EQ(28, response.scan_results.count);
    for(int i = 0; i < 28; i++) EXPECT_EQ("ap" + std::to_string(i), ssid_of(response.scan_results.data[i].ssid));

    // The results were flushed: the next scan sees only what is there now.
    sim_netproc_ap_clear();
    // If the earlier results had been kept, the 30 old entries would show in this answer.
    add_ap("alone");
    response = ask(request_of(WifiRequestTypeScan));
    ASSERT_EQ(1, response.scan_results.count);
    EXPECT_EQ("alone", ssid_of(response.scan_results.data[0].ssid));
}

TEST_F(WifiService, AScanRejectedOrFailedIsAnsweredWithTheMappedStatusAndNoResults) {
    add_ap("there");
    // The simulator fails the next scan start once with status 0x10021, which the answer carries
    // as WifiStatusNotValidForThisCommand.
    sim_netproc_fail_count("sl_wifi_start_scan", 0x10021u, 1);
    WifiResponse response = ask(request_of(WifiRequestTypeScan));
    EXPECT_EQ(WifiStatusNotValidForThisCommand, response.status);
    EXPECT_EQ(0, response.scan_results.count);

    // This time the scan starts, but its completion carries status 0x0011, answered as
    // WifiStatusNotInitialized.
    sim_netproc_fail_count("scan_completion", 0x0011u, 1);
    response = ask(request_of(WifiRequestTypeScan));
    EXPECT_EQ(WifiStatusNotInitialized, response.status);
    EXPECT_EQ(0, response.scan_results.count);

    // Each injection had a count of one, so this scan reaches the access point again.
    response = ask(request_of(WifiRequestTypeScan));
    EXPECT_EQ(WifiStatusOk, response.status);
    EXPECT_EQ(1, response.scan_results.count);
}

TEST_F(WifiService, ConnectAnswersByTheDriversResult) {
    const std::string raw_key(64, 'a'); // 64 hexadecimal digits: fills the array, no NUL
    add_ap("home", WifiSecurityModeWpa2, "correct horse");
    add_ap("cafe", WifiSecurityModeOpen);
    add_ap("raw", WifiSecurityModeWpa2, raw_key);
    WifiRequest static_v4 = connect_to("cafe", "", WifiSecurityModeOpen, WifiIpManagementStatic, WifiIpTypeV4);
    const uint8_t address[4] = {198, 51, 100, 7};
    std::memcpy(static_v4.connect_request.ip.ip4.address.bytes, address, 4);
    std::memset(static_v4.connect_request.ip.ip4.mask.bytes, 0xFF, 3);
    const struct {
        const char* name;
        WifiRequest request;
        WifiStatus status;
    } cases[] = {
        {"right passphrase", connect_to("home", "correct horse", WifiSecurityModeWpa2), WifiStatusOk},
        {"wrong passphrase", connect_to("home", "wrong horse", WifiSecurityModeWpa2), WifiStatusError},
        {"unknown SSID", connect_to("nowhere", "correct horse", WifiSecurityModeWpa2),
         WifiStatusAccessPointNotFound},
        {"open, any passphrase", connect_to("cafe", "\x01garbage", WifiSecurityModeOpen), WifiStatusOk},
        {"64-digit raw key", connect_to("raw", raw_key, WifiSecurityModeWpa2), WifiStatusOk},
        {"static IPv4", static_v4, WifiStatusOk},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Start tick for the timing check on the failing case below.
        uint32_t start = umbo_get_tick();
        WifiResponse response = ask(c.request);
        EXPECT_EQ(c.status, response.status);
        EXPECT_TRUE(zero_beyond_status(response));
        if(c.status == WifiStatusError) {
            // Three attempts, each followed by 250 ms.
            EXPECT_GE(umbo_get_tick() - start, 750u);
        }
        // After a success, the state is checked and the station is taken down again. The next case
        // then starts Down; a Connect while Up would be refused as already connected.
        if(c.status == WifiStatusOk) {
            WifiResponse info = ask(request_of(WifiRequestTypeGetInfo));
            EXPECT_EQ(WifiStatusOk, info.status);
            EXPECT_EQ(WifiStateUp, info.info.state);
            EXPECT_EQ(ssid_of(c.request.connect_request.credentials.ssid), ssid_of(info.info.ssid));
            EXPECT_EQ(c.request.connect_request.credentials.security_mode, info.info.securiy_mode);
            const WifiIpConfig& ip = c.request.connect_request.ip;
            EXPECT_EQ(ip.mgmt, info.info.ip_config.mgmt);
            EXPECT_EQ(ip.type, info.info.ip_config.type);
            // The address of the configured type only.
            EXPECT_EQ(ip.type == WifiIpTypeV4 ? ip.ip4.address.value : 0u, info.info.ip_config.ip4.address.value);
            // The answer carries a mask of zero, even for the static IPv4 case that sent
            // 255.255.255.0.
            EXPECT_EQ(0u, info.info.ip_config.ip4.mask.value);
            EXPECT_EQ(WifiStatusOk, ask(request_of(WifiRequestTypeDisconnect)).status);
        }
    }
}

TEST_F(WifiService, AnOpenNetworkSetsNoCredential) {
    add_ap("cafe");
    const char stored[] = "left from before";
    // A credential stored before the connect must still be there afterwards: connecting to an open
    // network with a passphrase leaves the driver's credential store untouched.
    ASSERT_EQ(SL_STATUS_OK, sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, stored,
                                                  sizeof(stored) - 1));
    EXPECT_EQ(WifiStatusOk, ask(connect_to("cafe", "ignored passphrase", WifiSecurityModeOpen)).status);
    sl_net_credential_type_t type = 0;
    char credential[SL_NET_WIFI_CREDENTIAL_MAX];
    uint32_t length = sizeof(credential);
    ASSERT_EQ(SL_STATUS_OK,
              sl_net_get_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, &type, credential, &length));
    EXPECT_EQ(std::string(stored), std::string(credential, length));
}

TEST_F(WifiService, TheHubHearsEveryChangeAndOnlyChanges) {
    add_ap("home", WifiSecurityModeWpa2, "correct horse");
    WifiRequest connect = connect_to("home", "correct horse", WifiSecurityModeWpa2);
    EXPECT_EQ(WifiStatusOk, ask(connect).status);
    // Again while Up: refused without touching the driver, nothing published.
    EXPECT_EQ(WifiStatusAlreadyConnected, ask(connect).status);
    EXPECT_EQ(WifiStatusOk, ask(request_of(WifiRequestTypeDisconnect)).status);
    WifiResponse info = ask(request_of(WifiRequestTypeGetInfo));
    EXPECT_EQ(WifiStatusOk, info.status);
    EXPECT_EQ(WifiStateDown, info.info.state);
    // Again while Down: the driver's 0x10021, the state unchanged.
    EXPECT_EQ(WifiStatusNotValidForThisCommand, ask(request_of(WifiRequestTypeDisconnect)).status);
    // A failed connect changes nothing either.
    EXPECT_EQ(WifiStatusAccessPointNotFound, ask(connect_to("nowhere", "", WifiSecurityModeOpen)).status);
    // Only Up and Down appear: the refused connect, the refused disconnect and the failed connect
    // published nothing between them.
    EXPECT_EQ(published(), (std::vector<WifiState>{WifiStateUp, WifiStateDown}));
}

TEST_F(WifiService, MalformedRequestsGetOneRefusalWithTheirFirstByte) {
    add_ap("home", WifiSecurityModeWpa2, "correct horse");
    // A profile failure the driver would report if it were asked: the
    // refusals below come before the driver.
    sim_netproc_fail_count("sl_net_set_profile", 0x10003u, 0);

    // While the profile failure is set, this good request is answered
    // WifiStatusAccessPointNotFound at the end, which shows the driver was reached. The malformed
    // requests must instead be refused as WifiStatusNotValidForThisCommand.
    WifiRequest good = connect_to("home", "correct horse", WifiSecurityModeWpa2);
    // Each malformed connect is this good request with one field changed, so only that field can
    // cause the refusal.
    auto with = [&](auto change) {
        WifiRequest request = good;
        change(request);
        return bytes_of(request);
    };
    // Thirty-three non-NUL bytes, then a NUL: an SSID of 33 characters, which is refused.
    Bytes ssid33 = with([](WifiRequest& r) {
        std::memset(r.connect_request.credentials.ssid, 's', 33);
        r.connect_request.credentials.ssid[33] = '\0';
    });
    // All 34 bytes of the array are set, with no terminator anywhere.
    Bytes ssid34 = with([](WifiRequest& r) { std::memset(r.connect_request.credentials.ssid, 's', 34); });
    // A payload one byte short of a request; its first byte, 0, is the type the refusal carries.
    Bytes short_scan(167, 0);
    // One byte longer than a request, with type GetInfo in its first byte.
    Bytes long_info = bytes_of(request_of(WifiRequestTypeGetInfo));
    long_info.push_back(0);
    const struct {
        const char* name;
        Bytes bytes;
        uint8_t type;
    } cases[] = {
        {"empty", Bytes{}, 0},
        {"167 bytes", short_scan, 0},
        {"169 bytes", long_info, WifiRequestTypeGetInfo},
        {"one byte", Bytes{WifiRequestTypeGetHwAddress}, WifiRequestTypeGetHwAddress},
        {"type 5", bytes_of(request_of(5)), 5},
        {"type 255", bytes_of(request_of(0xFF)), 0xFF},
        {"security 11", with([](WifiRequest& r) { r.connect_request.credentials.security_mode = 11; }),
         WifiRequestTypeConnect},
        {"mgmt 2", with([](WifiRequest& r) { r.connect_request.ip.mgmt = 2; }), WifiRequestTypeConnect},
        {"ip type 2", with([](WifiRequest& r) { r.connect_request.ip.type = 2; }), WifiRequestTypeConnect},
        {"SSID of 33 bytes", ssid33, WifiRequestTypeConnect},
        {"SSID of 34 bytes, no NUL", ssid34, WifiRequestTypeConnect},
    };
    // Each payload gets exactly one answer: its type is the payload's first byte (0 when the
    // payload is empty), its status is NotValidForThisCommand, and every later byte is zero.
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        send_bytes(c.bytes.data(), c.bytes.size());
        WifiResponse response = next_response();
        EXPECT_EQ(c.type, response.type);
        EXPECT_EQ(WifiStatusNotValidForThisCommand, response.status);
        EXPECT_TRUE(zero_beyond_status(response));
    }
    // None of them drew a second answer, and none made an association.
    expect_no_more_answers(200);
    EXPECT_FALSE(sim_netproc_wifi_associated(nullptr, nullptr));

    // The driver is reached by a good request, and GetInfo is still fine.
    EXPECT_EQ(WifiStatusAccessPointNotFound, ask(good).status);
    // Clears the profile failure before the next request.
    sim_netproc_fail_count("sl_net_set_profile", 0, 0);
    WifiResponse info = ask(request_of(WifiRequestTypeGetInfo));
    EXPECT_EQ(WifiStatusOk, info.status);
    EXPECT_EQ(WifiStateDown, info.info.state);
}

TEST_F(WifiService, AnAnswerKeepsNothingOfTheOneBefore) {
    // Twenty-eight long names fill the scan answer, so a shorter answer that reused its bytes
    // would show leftovers.
    for(int i = 0; i < 28; i++) add_ap("a rather long network name " + std::to_string(i), WifiSecurityModeWpa2, "password");
    WifiResponse scan = ask(request_of(WifiRequestTypeScan));
    ASSERT_EQ(28, scan.scan_results.count);

    WifiResponse mac = ask(request_of(WifiRequestTypeGetHwAddress));
    EXPECT_EQ(WifiStatusOk, mac.status);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&mac);
    // Bytes 4 to 9 carry the six-byte hardware address, which must not be all zero; every byte
    // from 10 on must be zero.
    EXPECT_NE(0, bytes[4] | bytes[5] | bytes[6] | bytes[7] | bytes[8] | bytes[9]);
    for(size_t i = 10; i < sizeof(mac); i++) ASSERT_EQ(0, bytes[i]) << "byte " << i;

    EXPECT_TRUE(zero_beyond_status(ask(request_of(WifiRequestTypeGetInfo)))); // Down: state 0, nothing else
}

TEST_F(WifiService, OverlappingRequestsAreAnsweredInOrderAndAFullQueueRefuses) {
    IntercomFake& link = IntercomFake::start();
    // While transmissions are held, the service's first answer waits at the link; wait_tx_waiting
    // confirms that one frame is held before the other requests arrive.
    link.hold_tx(true);
    send(request_of(WifiRequestTypeGetHwAddress));
    ASSERT_TRUE(link.wait_tx_waiting(1, kAnswerWaitMs)) << "the first answer was not sent";
    // The first is being answered; four wait in the queue, a fifth and a
    // sixth find it full.
    const WifiRequestType queued[] = {WifiRequestTypeGetInfo, WifiRequestTypeGetHwAddress, WifiRequestTypeGetInfo,
                                      WifiRequestTypeGetHwAddress};
    for(WifiRequestType type : queued) send(request_of(type));
    // The fifth and sixth requests find the queue full.
    send(request_of(WifiRequestTypeScan));
    send(request_of(WifiRequestTypeGetInfo));
    link.hold_tx(false);

    const struct {
        WifiRequestType type;
        WifiStatus status;
    } expected[] = {
        {WifiRequestTypeGetHwAddress, WifiStatusOk},
        {WifiRequestTypeGetInfo, WifiStatusOk},
        {WifiRequestTypeGetHwAddress, WifiStatusOk},
        {WifiRequestTypeGetInfo, WifiStatusOk},
        {WifiRequestTypeGetHwAddress, WifiStatusOk},
        {WifiRequestTypeScan, WifiStatusNotValidForThisCommand},
        {WifiRequestTypeGetInfo, WifiStatusNotValidForThisCommand},
    };
    // Answers come in order of arrival; the two refusals come last, after the five accepted
    // answers.
    for(const auto& e : expected) {
        WifiResponse response = next_response();
        EXPECT_EQ(e.type, response.type);
        EXPECT_EQ(e.status, response.status);
    }
    expect_no_more_answers(200);
}

TEST_F(WifiService, RequestsDuringAScanFollowItsAnswer) {
    add_ap("one");
    add_ap("two");
    // A 500 ms scan keeps the service busy while the next two requests arrive; they wait and are
    // answered after it, in the order they were sent.
    sim_netproc_set_scan_time_ms(500);
    send(request_of(WifiRequestTypeScan));
    send(request_of(WifiRequestTypeGetHwAddress));
    send(request_of(WifiRequestTypeGetInfo));

    WifiResponse scan = next_response();
    EXPECT_EQ(WifiRequestTypeScan, scan.type);
    EXPECT_EQ(WifiStatusOk, scan.status);
    EXPECT_EQ(2, scan.scan_results.count);
    EXPECT_EQ("one", ssid_of(scan.scan_results.data[0].ssid));
    WifiResponse mac = next_response();
    EXPECT_EQ(WifiRequestTypeGetHwAddress, mac.type);
    EXPECT_EQ(WifiStatusOk, mac.status);
    WifiResponse info = next_response();
    EXPECT_EQ(WifiRequestTypeGetInfo, info.type);
    EXPECT_EQ(WifiStatusOk, info.status);
}

TEST_F(WifiService, AScanWithoutCompletionIsAnErrorAndItsLateCompletionIsIgnored) {
    add_ap("slow");
    // A 300 ms limit against a 2000 ms scan: the scan is answered as an error with no results,
    // followed by the waiting GetInfo.
    wifi_control_set_scan_timeout_ms(300);
    sim_netproc_set_scan_time_ms(2000);
    send(request_of(WifiRequestTypeScan));
    send(request_of(WifiRequestTypeGetInfo));

    WifiResponse scan = next_response();
    EXPECT_EQ(WifiRequestTypeScan, scan.type);
    EXPECT_EQ(WifiStatusError, scan.status);
    EXPECT_EQ(0, scan.scan_results.count);
    WifiResponse info = next_response();
    EXPECT_EQ(WifiRequestTypeGetInfo, info.type);
    EXPECT_EQ(WifiStatusOk, info.status);

    // The completion comes after the limit: nothing goes to the host.
    expect_no_more_answers(2500);
    // With the suite's timings back, the next scan must list only "fresh", so the late completion
    // left no results behind.
    sim_netproc_set_scan_time_ms(50);
    wifi_control_set_scan_timeout_ms(0);
    sim_netproc_ap_clear();
    add_ap("fresh");
    scan = ask(request_of(WifiRequestTypeScan));
    EXPECT_EQ(WifiStatusOk, scan.status);
    ASSERT_EQ(1, scan.scan_results.count);
    EXPECT_EQ("fresh", ssid_of(scan.scan_results.data[0].ssid));
}

TEST_F(WifiService, LosingTheAccessPointTakesTheStationDown) {
    add_ap("home", WifiSecurityModeWpa2, "correct horse");
    WifiRequest connect = connect_to("home", "correct horse", WifiSecurityModeWpa2);
    ASSERT_EQ(WifiStatusOk, ask(connect).status);
    ASSERT_TRUE(wait_published(1));

    const std::string ssid = "home";
    // Removing the access point from the simulator stands for losing it: the hub publishes Down
    // with no request made and no answer sent to the host.
    ASSERT_TRUE(sim_netproc_ap_remove(reinterpret_cast<const uint8_t*>(ssid.data()), ssid.size()));
    ASSERT_TRUE(wait_published(2)) << "the loss was not published";
    EXPECT_EQ(published(), (std::vector<WifiState>{WifiStateUp, WifiStateDown}));
    expect_no_more_answers(200);

    WifiResponse info = ask(request_of(WifiRequestTypeGetInfo));
    EXPECT_EQ(WifiStatusOk, info.status);
    EXPECT_EQ(WifiStateDown, info.info.state);

    // The access point is back: Connect works again.
    add_ap("home", WifiSecurityModeWpa2, "correct horse");
    // With the access point restored, Connect succeeds again and GetInfo reports Up.
    EXPECT_EQ(WifiStatusOk, ask(connect).status);
    EXPECT_EQ(WifiStateUp, ask(request_of(WifiRequestTypeGetInfo)).info.state);
}

} // namespace
