// The transmit watchdog: a frame that completes stops it; one held by the
// host's CTS for 1000 ms ends the link with "Other side has died", repeated
// every 5 s on the log and the hub. The link stays dead for the rest of this
// process.
#include "intercom/intercom.h"

#include "test_intercom_host.h"

using namespace intercom_test;

// The device starts before the first test (it lives as long as the process).
const testing::Environment* const kDevice = testing::AddGlobalTestEnvironment(new DeviceEnvironment);
using umbo_test::eventually;

namespace {

const std::string kText = "Other side has died";

} // namespace

TEST(IntercomWatchdog, CompletedFramesStopIt) {
    Device& device = Device::get();
    device.ensure_synced();
    TestHost& host = device.host();
    const Bytes payload = clean_payload(IntercomChannelInput, {1, 2, 3, 4});
    for(int i = 0; i < 3; i++) {
        EXPECT_EQ(intercom_tx(device.intercom(), IntercomChannelInput, payload.data(), payload.size(), 1000),
                  payload.size());
        ASSERT_TRUE(host.read_frame().has_value());
    }
    umbo_delay_ms(1500);
    EXPECT_EQ(device.log().text().find(kText), std::string::npos);
    device.wait_ready();
}

TEST(IntercomWatchdog, StuckTransmissionIsAnnouncedForever) {
    Device& device = Device::get();
    device.ensure_synced();
    Intercom* intercom = device.intercom();
    EventLog& events = device.events();
    const Bytes payload = clean_payload(IntercomChannelInput, {5, 6, 7, 8});

    sim_uart_set_cts_hold(SIM_UART_USART0, true);
    uint32_t queued_at = umbo_get_tick();
    EXPECT_EQ(intercom_tx(intercom, IntercomChannelInput, payload.data(), payload.size(), 1000), payload.size())
        << "queued, not delivered";
    ASSERT_TRUE(eventually([&] { return !error_line_ticks(device.log().text(), kText).empty(); }));
    std::vector<uint32_t> ticks = error_line_ticks(device.log().text(), kText);
    EXPECT_GE(ticks[0] - queued_at, 1000u - 1u);

    // The slot stays with the stuck frame: senders time out.
    EXPECT_EQ(intercom_tx(intercom, IntercomChannelInput, payload.data(), payload.size(), 100), 0u);

    ASSERT_TRUE(eventually([&] { return error_line_ticks(device.log().text(), kText).size() >= 2; }, 15000));
    ticks = error_line_ticks(device.log().text(), kText);
    EXPECT_GE(ticks[1] - ticks[0], 5000u - 2u);
    std::vector<std::string> messages = events.messages();
    ASSERT_GE(messages.size(), 2u);
    for(const std::string& message : messages) EXPECT_EQ(message, kText);
    sim_uart_set_cts_hold(SIM_UART_USART0, false);
}
