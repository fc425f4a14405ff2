// Link errors with error handling disabled (logged, the link goes on), and a
// re-synchronisation the host requests but never answers, which ends the
// link with "Externally requested sync failed" (last: the link stays dead
// for the rest of this process).
#include "intercom/intercom.h"

#include "test_intercom_host.h"

using namespace intercom_test;

// The device starts before the first test (it lives as long as the process).
const testing::Environment* const kDevice = testing::AddGlobalTestEnvironment(new DeviceEnvironment);
using umbo_test::eventually;

TEST(IntercomErrorHandling, DisabledErrorsAreOnlyLoggedAndTheLinkGoesOn) {
    Device& device = Device::get();
    device.ensure_synced();
    TestHost& host = device.host();
    Intercom* intercom = device.intercom();
    EventLog& events = device.events();
    Receiver& receiver = device.receiver({IntercomChannelCli});
    intercom_error_handling_disable(intercom);

    // A corrupted frame: logged with its number, no dump; the next is received.
    IntercomFrame bad = host_frame(IntercomChannelCli, {1, 2});
    bad.check = static_cast<uint16_t>(bad.check ^ 0x0400);
    ASSERT_TRUE(host.send_frame(bad));
    ASSERT_TRUE(eventually([&] {
        return !error_line_ticks(device.log().text(), "Intercom error in disabled state: 1").empty();
    }));
    ASSERT_TRUE(host.send_frame(host_frame(IntercomChannelCli, {3, 4})));
    ASSERT_TRUE(receiver.wait_count(1));
    EXPECT_EQ(receiver.received()[0].payload, (Bytes{3, 4}));

    // A stuck transmission: logged; once CTS goes the frame completes and
    // frees the slot.
    const Bytes payload = clean_payload(IntercomChannelCli, {5});
    sim_uart_set_cts_hold(SIM_UART_USART0, true);
    EXPECT_EQ(intercom_tx(intercom, IntercomChannelCli, payload.data(), payload.size(), 1000), payload.size());
    ASSERT_TRUE(eventually([&] {
        return !error_line_ticks(device.log().text(), "Intercom error in disabled state: 2").empty();
    }));
    sim_uart_set_cts_hold(SIM_UART_USART0, false);
    std::optional<IntercomFrame> frame = host.read_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(payload_of(*frame), payload);
    device.wait_ready();

    std::string log = device.log().text();
    EXPECT_EQ(log.find("chan : "), std::string::npos);
    EXPECT_EQ(log.find("Corrupted frame received"), std::string::npos);
    EXPECT_EQ(log.find("Other side has died"), std::string::npos);
    EXPECT_TRUE(events.messages().empty());
    intercom_error_handling_enable(intercom);
    receiver.detach(intercom);
}

TEST(IntercomErrorHandling, UnansweredResyncIsAnnouncedForever) {
    Device& device = Device::get();
    device.ensure_synced();
    TestHost& host = device.host();
    EventLog& events = device.events();
    const std::string text = "Externally requested sync failed";

    uint32_t requested_at = umbo_get_tick();
    host.request_sync();
    ASSERT_TRUE(host.skip_through(kLeader1)) << "the device starts its hand-shake";
    ASSERT_TRUE(eventually([&] { return !error_line_ticks(device.log().text(), text).empty(); }));
    EXPECT_GE(error_line_ticks(device.log().text(), text)[0] - requested_at, 1000u - 1u)
        << "the first phase gives up after 1000 ms";
    ASSERT_TRUE(eventually([&] { return !events.messages().empty(); }));
    EXPECT_EQ(events.messages()[0], text);

    // The link stays down: no frame goes out any more.
    const Bytes payload = clean_payload(IntercomChannelCli, {6});
    EXPECT_EQ(intercom_tx(device.intercom(), IntercomChannelCli, payload.data(), payload.size(), 200), 0u);
}
