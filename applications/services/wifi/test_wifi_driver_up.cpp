// The Wi-Fi service started after another service (the BLE service, on the
// device) brought the network processor's driver up: its sl_net_init answers
// "already initialised", which counts as up, so scans are answered and the
// loss of the access point is still heard. A process of its own: the driver
// is up before the one service starts.

#include "intercom/fake/intercom_fake.h"
#include "netproc_wifi.h"
#include "network/network.h"
#include "sim_netproc_wifi.h"
#include "umbo_test.h"
#include "wifi/wifi.h"

#include "umbo/core/pubsub.h"
#include "umbo/core/record.h"
#include "umbo/core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

using intercom_fake::IntercomFake;

constexpr uint32_t kAnswerWaitMs = 30000;

std::atomic<int> g_published_down{0};

void on_state(const void* message, void* context) {
    (void)context;
    if(*static_cast<const WifiState*>(message) == WifiStateDown) g_published_down++;
}

WifiResponse ask(const WifiRequest& request) {
    IntercomFake& link = IntercomFake::start();
    size_t before = link.sent_count(IntercomChannelWifi);
    link.deliver(IntercomChannelWifi, &request, sizeof(request));
    WifiResponse response;
    std::memset(&response, 0xEE, sizeof(response));
    if(!link.wait_sent(IntercomChannelWifi, before + 1, kAnswerWaitMs)) {
        ADD_FAILURE() << "no answer";
        return response;
    }
    auto frames = link.sent(IntercomChannelWifi, before);
    EXPECT_EQ(WIFI_RESPONSE_SIZE, frames[0].payload.size());
    std::memcpy(&response, frames[0].payload.data(), std::min(sizeof(response), frames[0].payload.size()));
    EXPECT_EQ(request.type, response.type);
    return response;
}

TEST(WifiServiceAfterTheDriver, AlreadyInitialisedCountsAsUp) {
    umbo_test::keeps_heap_objects("the driver, the IP stack and the service live for the process");
    // What the BLE service does first on the device.
    sl_wifi_device_configuration_t configuration;
    std::memset(&configuration, 0, sizeof(configuration));
    ASSERT_EQ(SL_STATUS_OK, sl_wifi_init(&configuration, nullptr, sl_wifi_default_event_handler));

    umbo_test::LogCapture log;
    IntercomFake::start();
    network_on_system_start();
    UmboThread* thread = umbo_thread_alloc_service("WifiSrv", 4096, wifi_srv, nullptr);
    umbo_thread_set_appid(thread, "wifi");
    umbo_thread_start(thread);
    UmboPubSub* hub = static_cast<UmboPubSub*>(umbo_record_open(WIFI_RECORD));
    umbo_pubsub_subscribe(hub, on_state, nullptr);
    EXPECT_EQ(std::string::npos, log.text().find("Failed to initialise Wifi")) << log.text();

    // The scan callback was set: the scan is answered, with its results.
    const std::string ssid = "home";
    SimNetprocAp ap;
    sim_netproc_ap_defaults(&ap, reinterpret_cast<const uint8_t*>(ssid.data()), ssid.size());
    ASSERT_TRUE(sim_netproc_ap_add(&ap));
    WifiRequest request;
    std::memset(&request, 0, sizeof(request));
    request.type = WifiRequestTypeScan;
    WifiResponse response = ask(request);
    EXPECT_EQ(WifiStatusOk, response.status);
    ASSERT_EQ(1, response.scan_results.count);
    EXPECT_STREQ("home", response.scan_results.data[0].ssid);

    // So was the join callback: a loss takes the station down.
    std::memset(&request, 0, sizeof(request));
    request.type = WifiRequestTypeConnect;
    std::memcpy(request.connect_request.credentials.ssid, ssid.data(), ssid.size());
    request.connect_request.credentials.security_mode = WifiSecurityModeOpen;
    request.connect_request.ip.mgmt = WifiIpManagementDynamic;
    request.connect_request.ip.type = WifiIpTypeV6;
    ASSERT_EQ(WifiStatusOk, ask(request).status);
    ASSERT_TRUE(sim_netproc_ap_remove(reinterpret_cast<const uint8_t*>(ssid.data()), ssid.size()));
    EXPECT_TRUE(umbo_test::eventually([] { return g_published_down.load() == 1; }, 20000));
    std::memset(&request, 0, sizeof(request));
    request.type = WifiRequestTypeGetInfo;
    EXPECT_EQ(WifiStateDown, ask(request).info.state);
}

} // namespace
