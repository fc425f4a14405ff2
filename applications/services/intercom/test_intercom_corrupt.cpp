// A corrupted frame from the host: the frame dump, then "Corrupted frame
// received" every 5 s on the log and the hub, and no frame reaches a
// channel callback any more. The link stays dead for the rest of this
// process.
#include "intercom/intercom.h"

#include "test_intercom_host.h"

#include <algorithm>

using namespace intercom_test;

// The device starts before the first test (it lives as long as the process).
const testing::Environment* const kDevice = testing::AddGlobalTestEnvironment(new DeviceEnvironment);
using umbo_test::eventually;

namespace {

const std::string kText = "Corrupted frame received";

// The dump as the log must show it, built independently of the firmware.
std::string expected_dump(const IntercomFrame& frame) {
    char piece[64];
    std::snprintf(piece, sizeof(piece), "chan : %u\r\nsize : %u\r\ndata : \r\n", unsigned(frame.channel),
                  unsigned(frame.data_size));
    std::string text = piece;
    for(size_t i = 0; i < sizeof(frame.data); i++) {
        if(i != 0 && i % 32 == 0) text += "\r\n";
        std::snprintf(piece, sizeof(piece), "%02X ", unsigned(frame.data[i]));
        text += piece;
    }
    std::snprintf(piece, sizeof(piece), "\r\ncheck: 0x%04X\r\n", unsigned(frame.check));
    return text + piece;
}

} // namespace

TEST(IntercomCorruptFrame, IsDumpedAnnouncedEvery5sAndEndsReception) {
    Device& device = Device::get();
    device.ensure_synced();
    TestHost& host = device.host();
    Intercom* intercom = device.intercom();
    EventLog& events = device.events();
    std::vector<uint8_t> all;
    for(uint8_t channel = 0; channel < IntercomChannelMax; channel++) all.push_back(channel);
    Receiver& receiver = device.receiver(all);

    ASSERT_TRUE(host.send_frame(host_frame(IntercomChannelWifiData, {1, 2, 3})));
    ASSERT_TRUE(receiver.wait_count(1));

    // Payload bytes past data_size show in the dump too; the check is wrong.
    IntercomFrame bad = host_frame(IntercomChannelWifiData, {0xDE, 0xAD, 0xBE, 0xEF}, 0xA7);
    bad.data[1018] = 0x01;
    bad.check = static_cast<uint16_t>(bad.check ^ 0x8001);
    ASSERT_TRUE(host.send_frame(bad));
    ASSERT_TRUE(eventually([&] { return !error_line_ticks(device.log().text(), kText).empty(); }));

    std::vector<std::string> writes = device.log().writes();
    const std::string dump = expected_dump(bad);
    auto dump_at = std::find(writes.begin(), writes.end(), dump);
    ASSERT_NE(dump_at, writes.end()) << "the frame dump, as one raw write";
    EXPECT_EQ(std::count(writes.begin(), writes.end(), dump), 1);
    std::string after_dump;
    for(auto it = dump_at; it != writes.end(); ++it) after_dump += *it;
    EXPECT_EQ(error_line_ticks(after_dump, kText).size(), 1u) << "the dump comes first";

    // Reception is over: the next good frame is held off and reaches nobody.
    EXPECT_FALSE(host.send_frame(host_frame(IntercomChannelWifiData, {4, 5, 6}), 500));
    EXPECT_EQ(receiver.count(), 1u);

    // The text again 5 s later, on the log and the hub alike.
    ASSERT_TRUE(eventually([&] { return error_line_ticks(device.log().text(), kText).size() >= 2; }, 15000));
    std::vector<uint32_t> ticks = error_line_ticks(device.log().text(), kText);
    EXPECT_GE(ticks[1] - ticks[0], 5000u - 2u);
    std::vector<std::string> messages = events.messages();
    ASSERT_GE(messages.size(), 2u);
    for(const std::string& message : messages) EXPECT_EQ(message, kText);
    EXPECT_EQ(receiver.count(), 1u);

    // The service thread carries on: frames to the host still go out.
    const Bytes payload = clean_payload(IntercomChannelWifi, {9});
    EXPECT_EQ(intercom_tx(intercom, IntercomChannelWifi, payload.data(), payload.size(), 1000), payload.size());
    std::optional<IntercomFrame> frame = host.read_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(payload_of(*frame), payload);
    receiver.detach(intercom);
}
