// The intercom on a healthy link: the initial hand-shake, frames both ways,
// the transmit slot and its time-outs, host-requested re-synchronisation
// (also with a frame queued or in flight) and misuse. The test is the host.
#include "intercom/intercom.h"

#include "test_intercom_host.h"

#include <atomic>
#include <set>

using namespace intercom_test;

// The device starts before the first test (it lives as long as the process).
const testing::Environment* const kDevice = testing::AddGlobalTestEnvironment(new DeviceEnvironment);
using umbo_test::eventually;
using umbo_test::kCrashStatus;

namespace {

const std::string kRetryText = "Initial sync failed, retrying in 500 ms";

// Sends `payload` from a thread of its own (intercom_tx may wait).
UmboThread* send_in_thread(Intercom* intercom, uint8_t channel, Bytes payload, std::atomic<size_t>* sent) {
    return umbo_test::start_thread("Sender", [=] {
        sent->store(intercom_tx(intercom, channel, payload.data(), payload.size(), UmboWaitForever));
    });
}

// The payload of the stress sender's frame number `sequence`.
Bytes sequence_payload(uint32_t sequence) {
    std::string digits = std::to_string(sequence);
    return clean_payload(IntercomChannelCryptoBackup, Bytes(digits.begin(), digits.end()));
}

uint32_t sequence_of(const IntercomFrame& frame) {
    EXPECT_GE(frame.data_size, 2u);
    std::string digits(reinterpret_cast<const char*>(frame.data), frame.data_size - 1u);
    return static_cast<uint32_t>(std::stoul(digits));
}

} // namespace

// Runs first: the device is started here and nobody answers at first.
TEST(Intercom, InitialSyncRetriesUntilTheHostAnswersThroughStrayBytes) {
    Device& device = Device::get();
    ASSERT_FALSE(device.synced()) << "must run before any test that synchronises";
    TestHost& host = device.host();

    // No host answers: a pulse per attempt, and the retry line.
    ASSERT_TRUE(eventually([&] { return error_line_ticks(device.log().text(), kRetryText).size() >= 2; }, 15000));
    std::vector<uint32_t> ticks = error_line_ticks(device.log().text(), kRetryText);
    EXPECT_GE(ticks[1] - ticks[0], 1500u - 2u) << "a failed phase takes 1000 ms, then the loop waits 500 ms";
    EXPECT_GE(host.pulses(), 2);

    // The host answers the next pulse with stray bytes ahead of its 0x55.
    device.sync_initially(Bytes{0x00, 0xAA, 0xFF, 0x13, 0xAA});
    ASSERT_TRUE(device.synced());
    size_t retries = error_line_ticks(device.log().text(), kRetryText).size();

    // The link carries frames; no attempt follows a success.
    const Bytes payload = clean_payload(IntercomChannelCli, {'h', 'i'});
    EXPECT_EQ(intercom_tx(device.intercom(), IntercomChannelCli, payload.data(), payload.size(), 1000), payload.size());
    std::optional<IntercomFrame> frame = host.read_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->channel, IntercomChannelCli);
    EXPECT_EQ(payload_of(*frame), payload);
    EXPECT_TRUE(check_matches(*frame));
    int pulses = host.pulses();
    EXPECT_TRUE(host.quiet_for(2000));
    EXPECT_EQ(host.pulses(), pulses);
    EXPECT_EQ(error_line_ticks(device.log().text(), kRetryText).size(), retries);
}

TEST(Intercom, FramesFromTheHostReachTheirChannelCallbacks) {
    Device& device = Device::get();
    device.ensure_synced();
    TestHost& host = device.host();
    Receiver& receiver = device.receiver({0, 1, 2, 3, 5, 6, 7, 15}); // 4 has no callback

    struct Case {
        const char* name;
        IntercomFrame frame;
        bool delivered;
    };
    const Case cases[] = {
        {"four bytes on channel 3", host_frame(3, {1, 2, 3, 4}), true},
        {"largest payload", host_frame(7, clean_bytes(1019, 9)), true},
        {"empty payload", host_frame(1, {}, 0x33), true},
        {"channel without callback", host_frame(4, {9, 9}), false},
        {"after it, the next frame", host_frame(2, {8}), true},
        {"channel 16", host_frame(16, {1}), false},
        {"channel 200", host_frame(200, {2}), false},
        {"bytes after the payload differ", host_frame(15, {7, 7, 7}, 0x5A), true},
        {"bytes after the payload differ again", host_frame(15, {7, 7, 7}, 0xC3), true},
        {"one byte", host_frame(0, {0x42}), true},
    };
    std::vector<Receiver::Received> expected;
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(host.send_frame(c.frame));
        if(c.delivered) expected.push_back({c.frame.channel, payload_of(c.frame), "IntercomRxSrv"});
    }
    ASSERT_TRUE(receiver.wait_count(expected.size()));
    std::vector<Receiver::Received> received = receiver.received();
    ASSERT_EQ(received.size(), expected.size());
    for(size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(received[i].channel, expected[i].channel);
        EXPECT_EQ(received[i].payload, expected[i].payload);
        EXPECT_EQ(received[i].thread, expected[i].thread);
    }
    std::string log = device.log().text();
    EXPECT_NE(log.find("Frame for unknown channel 16 dropped"), std::string::npos);
    EXPECT_NE(log.find("Frame for unknown channel 200 dropped"), std::string::npos);
    EXPECT_NE(log.find("[W][IntercomSrv] \x1b[0mFrame for channel 4 dropped: no receiver"), std::string::npos);
    EXPECT_EQ(log.find("Corrupted frame received"), std::string::npos);
    receiver.detach(device.intercom());
}

TEST(Intercom, TransmitCutsDataIntoWholeFrames) {
    Device& device = Device::get();
    device.ensure_synced();
    TestHost& host = device.host();
    struct Case {
        size_t size;
        std::vector<uint16_t> chunks;
    };
    const Case cases[] = {
        {1, {1}},
        {1019, {1019}},
        {1020, {1019, 1}},
        {2500, {1019, 1019, 462}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes data = clean_bytes(c.size, static_cast<uint8_t>(c.size));
        EXPECT_EQ(intercom_tx(device.intercom(), IntercomChannelCli, data.data(), data.size(), UmboWaitForever),
                  c.size);
        size_t offset = 0;
        for(uint16_t chunk : c.chunks) {
            std::optional<IntercomFrame> frame = host.read_frame();
            ASSERT_TRUE(frame.has_value());
            EXPECT_EQ(frame->channel, IntercomChannelCli);
            ASSERT_EQ(frame->data_size, chunk);
            EXPECT_TRUE(check_matches(*frame)) << "the check covers data_size + 3 bytes";
            EXPECT_EQ(payload_of(*frame), Bytes(data.begin() + offset, data.begin() + offset + chunk));
            offset += chunk;
        }
        EXPECT_TRUE(host.quiet_for(50)) << "every frame is 1024 bytes and nothing more follows";
    }
}

// The single transmit buffer is reused: a short frame after a long one on
// another channel must not carry the long one's bytes.
TEST(Intercom, TransmittedFramesCarryZeroesAfterTheirData) {
    Device& device = Device::get();
    device.ensure_synced();
    TestHost& host = device.host();
    const Bytes long_data = clean_bytes(1019, 0x21);
    const Bytes event = {2, 0, 1, 0};
    ASSERT_EQ(intercom_tx(device.intercom(), IntercomChannelCli, long_data.data(), long_data.size(), 1000),
              long_data.size());
    ASSERT_EQ(intercom_tx(device.intercom(), IntercomChannelInput, event.data(), event.size(), 1000), event.size());
    std::optional<IntercomFrame> first = host.read_frame();
    std::optional<IntercomFrame> second = host.read_frame();
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(payload_of(*first), long_data);
    EXPECT_EQ(second->channel, IntercomChannelInput);
    EXPECT_EQ(payload_of(*second), event);
    EXPECT_TRUE(check_matches(*second));
    EXPECT_EQ(Bytes(second->data + event.size(), second->data + sizeof(second->data)),
              Bytes(sizeof(second->data) - event.size(), 0x00));
}

TEST(Intercom, TransmitGivesUpWhenTheSlotStaysTaken) {
    Device& device = Device::get();
    device.ensure_synced();
    TestHost& host = device.host();
    Intercom* intercom = device.intercom();
    const Bytes first = clean_payload(IntercomChannelWifi, {1, 2, 3});
    const Bytes one = {0x11};

    // The host holds CTS: the first frame is queued and stays in flight.
    sim_uart_set_cts_hold(SIM_UART_USART0, true);
    ASSERT_TRUE(eventually([&] { return intercom_tx(intercom, IntercomChannelWifi, first.data(), first.size(), 0) > 0; }));
    ASSERT_TRUE(eventually([] { return sim_uart_tx_pending(SIM_UART_USART0) > 0; }));
    EXPECT_EQ(intercom_tx(intercom, IntercomChannelWifi, one.data(), one.size(), 0), 0u);
    uint32_t start = umbo_get_tick();
    EXPECT_EQ(intercom_tx(intercom, IntercomChannelWifi, one.data(), one.size(), 50), 0u);
    EXPECT_GE(umbo_get_tick() - start, 50u);
    sim_uart_set_cts_hold(SIM_UART_USART0, false);
    std::optional<IntercomFrame> frame = host.read_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(payload_of(*frame), first);

    // Giving up between frames: the count is what was queued.
    const Bytes long_data = clean_bytes(2500, 77);
    ASSERT_TRUE(eventually([&] { return intercom_tx(intercom, IntercomChannelWifi, one.data(), one.size(), 0) == 1; }));
    ASSERT_TRUE(host.read_frame().has_value());
    sim_uart_set_cts_hold(SIM_UART_USART0, true);
    EXPECT_EQ(intercom_tx(intercom, IntercomChannelWifi, long_data.data(), long_data.size(), 200), 1019u);
    sim_uart_set_cts_hold(SIM_UART_USART0, false);
    frame = host.read_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(payload_of(*frame), Bytes(long_data.begin(), long_data.begin() + 1019));
    EXPECT_TRUE(host.quiet_for(100));
    EXPECT_EQ(device.log().text().find("Other side has died"), std::string::npos);
}

TEST(Intercom, ReceiveCallbackMayTransmit) {
    Device& device = Device::get();
    device.ensure_synced();
    struct Echo {
        Intercom* intercom;
        std::atomic<size_t> sent{0};
    };
    static Echo echo{device.intercom()}; // the callback may outlive the test by a moment
    intercom_set_rx_callback(
        device.intercom(), IntercomChannelBle,
        [](const void* data, size_t size, void* context) {
            Echo* echo = static_cast<Echo*>(context);
            echo->sent += intercom_tx(echo->intercom, IntercomChannelBle, data, size, UmboWaitForever);
        },
        &echo);
    const Bytes payload = clean_payload(IntercomChannelBle, {'p', 'i', 'n', 'g'});
    ASSERT_TRUE(device.host().send_frame(host_frame(IntercomChannelBle, payload)));
    std::optional<IntercomFrame> frame = device.host().read_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->channel, IntercomChannelBle);
    EXPECT_EQ(payload_of(*frame), payload);
    EXPECT_TRUE(eventually([&] { return echo.sent.load() == payload.size(); }));
    intercom_set_rx_callback(device.intercom(), IntercomChannelBle, nullptr, nullptr);
}

TEST(Intercom, HostRequestedResyncThenFramesFlowBothWays) {
    Device& device = Device::get();
    device.ensure_synced();
    TestHost& host = device.host();
    Receiver& receiver = device.receiver({IntercomChannelMatter});

    struct Round {
        const char* name;
        int pulls; // requests in quick succession
    };
    // The second round shows the line was re-armed by the first; the third
    // that a second edge while a request is pending is not another request.
    const Round rounds[] = {{"first", 1}, {"again", 1}, {"two edges", 2}};
    size_t delivered = 0;
    for(const Round& round : rounds) {
        SCOPED_TRACE(round.name);
        int pulses = host.pulses();
        for(int i = 0; i < round.pulls; i++) host.request_sync();
        TestHost::Handshake handshake = host.handshake();
        ASSERT_TRUE(handshake.ok);
        EXPECT_TRUE(handshake.before.empty());
        device.wait_ready();
        EXPECT_TRUE(host.quiet_for(300)) << "one hand-shake per request";

        const Bytes up = clean_payload(IntercomChannelMatter, {'u', 'p'});
        ASSERT_TRUE(host.send_frame(host_frame(IntercomChannelMatter, up)));
        ASSERT_TRUE(receiver.wait_count(++delivered));
        EXPECT_EQ(receiver.received().back().payload, up);
        const Bytes down = clean_payload(IntercomChannelMatter, {'d', 'o', 'w', 'n'});
        EXPECT_EQ(intercom_tx(device.intercom(), IntercomChannelMatter, down.data(), down.size(), 1000), down.size());
        std::optional<IntercomFrame> frame = host.read_frame();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(payload_of(*frame), down);
        EXPECT_EQ(host.pulses(), pulses) << "a requested hand-shake sends no pulse";
    }
    receiver.detach(device.intercom());
}

// A host may send its first frame in the same write as its 0xAA: the
// frame's first bytes then wait in the device's receive FIFO behind the
// 0xAA when the hand-shake ends. They are the start of that frame, not
// leftovers of the hand-shake.
TEST(Intercom, AFrameRightBehindTheHostsLeaderIsReceivedWhole) {
    Device& device = Device::get();
    device.ensure_synced();
    TestHost& host = device.host();
    Receiver& receiver = device.receiver({IntercomChannelMatter});
    const Bytes first = clean_bytes(40, 0x31);
    host.request_sync();
    TestHost::Handshake handshake = host.handshake(3000, frame_bytes(host_frame(IntercomChannelMatter, first)));
    ASSERT_TRUE(handshake.ok);
    ASSERT_TRUE(receiver.wait_count(1)) << "the frame sent with the 0xAA";
    EXPECT_EQ(receiver.received()[0].payload, first);

    // The link stays aligned both ways.
    const Bytes second = {4, 5, 6};
    ASSERT_TRUE(host.send_frame(host_frame(IntercomChannelMatter, second)));
    ASSERT_TRUE(receiver.wait_count(2));
    EXPECT_EQ(receiver.received()[1].payload, second);
    device.wait_ready();
    EXPECT_EQ(device.log().text().find("Corrupted frame received"), std::string::npos);
    receiver.detach(device.intercom());
}

// Frames for a channel nobody listens on are counted per channel and
// logged at most once a second per channel.
TEST(Intercom, FramesForAChannelWithoutReceiverAreCountedAndLoggedOnceASecond) {
    Device& device = Device::get();
    device.ensure_synced();
    TestHost& host = device.host();
    Intercom* intercom = device.intercom();
    constexpr uint8_t kUnheard = 12;
    constexpr uint8_t kOther = 13;
    const std::string line = "Frame for channel 12 dropped: no receiver";
    const std::string other_line = "Frame for channel 13 dropped: no receiver";
    ASSERT_EQ(intercom_get_rx_dropped(intercom, kUnheard), 0u);
    ASSERT_EQ(intercom_get_rx_dropped(intercom, kOther), 0u);
    Receiver& marker = device.receiver({IntercomChannelWifi}); // frames are handled in order

    constexpr int kBurst = 5;
    for(int i = 0; i < kBurst; i++) ASSERT_TRUE(host.send_frame(host_frame(kUnheard, {static_cast<uint8_t>(i)})));
    ASSERT_TRUE(host.send_frame(host_frame(kOther, {1})));
    ASSERT_TRUE(host.send_frame(host_frame(IntercomChannelWifi, {1})));
    ASSERT_TRUE(marker.wait_count(1));
    EXPECT_EQ(intercom_get_rx_dropped(intercom, kUnheard), static_cast<uint32_t>(kBurst));
    EXPECT_EQ(intercom_get_rx_dropped(intercom, kOther), 1u);
    EXPECT_EQ(intercom_get_rx_dropped(intercom, IntercomChannelWifi), 0u);
    std::vector<uint32_t> ticks = line_ticks(device.log().text(), 'W', line);
    ASSERT_FALSE(ticks.empty());
    for(size_t i = 1; i < ticks.size(); i++) EXPECT_GE(ticks[i] - ticks[i - 1], 1000u) << "line " << i;
    EXPECT_EQ(line_ticks(device.log().text(), 'W', other_line).size(), 1u) << "each channel has its own limit";

    // A second after the last line, the next drop is logged again.
    const uint32_t last = ticks.back();
    ASSERT_TRUE(eventually([&] { return umbo_get_tick() - last >= 1000; }));
    ASSERT_TRUE(host.send_frame(host_frame(kUnheard, {9})));
    ASSERT_TRUE(host.send_frame(host_frame(IntercomChannelWifi, {2})));
    ASSERT_TRUE(marker.wait_count(2));
    EXPECT_EQ(intercom_get_rx_dropped(intercom, kUnheard), static_cast<uint32_t>(kBurst + 1));
    std::vector<uint32_t> after = line_ticks(device.log().text(), 'W', line);
    ASSERT_EQ(after.size(), ticks.size() + 1);
    EXPECT_GE(after.back() - last, 1000u);
    marker.detach(intercom);
}

// A request while a frame is in flight: the frame completes first, the
// hand-shake follows, a sender waiting behind goes after it, each once.
TEST(Intercom, ResyncWhileAFrameIsInFlight) {
    Device& device = Device::get();
    device.ensure_synced();
    TestHost& host = device.host();
    Intercom* intercom = device.intercom();
    const Bytes first = clean_payload(IntercomChannelWifiData, {'o', 'n', 'e'});
    const Bytes second = clean_payload(IntercomChannelWifiData, {'t', 'w', 'o'});

    sim_uart_set_cts_hold(SIM_UART_USART0, true);
    ASSERT_TRUE(eventually([&] { return intercom_tx(intercom, IntercomChannelWifiData, first.data(), first.size(), 0) > 0; }));
    ASSERT_TRUE(eventually([] { return sim_uart_tx_pending(SIM_UART_USART0) > 0; }));
    std::atomic<size_t> sent{0};
    UmboThread* sender = send_in_thread(intercom, IntercomChannelWifiData, second, &sent);
    host.request_sync();
    umbo_delay_ms(150); // the request meets the frame in flight
    EXPECT_EQ(sent.load(), 0u);
    sim_uart_set_cts_hold(SIM_UART_USART0, false);

    TestHost::Handshake handshake = host.handshake();
    ASSERT_TRUE(handshake.ok);
    std::vector<IntercomFrame> before = split_frames(handshake.before);
    ASSERT_EQ(before.size(), 1u) << "the frame in flight, whole, ahead of the hand-shake";
    EXPECT_EQ(payload_of(before[0]), first);
    EXPECT_TRUE(check_matches(before[0]));

    std::optional<IntercomFrame> frame = host.read_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(payload_of(*frame), second);
    umbo_test::finish(sender);
    EXPECT_EQ(sent.load(), second.size());

    // Synchronised, the slot free, nothing sent twice.
    device.wait_ready();
    EXPECT_TRUE(host.quiet_for(200));
    Receiver& receiver = device.receiver({IntercomChannelWifiData});
    ASSERT_TRUE(host.send_frame(host_frame(IntercomChannelWifiData, {5, 6})));
    EXPECT_TRUE(receiver.wait_count(1));
    receiver.detach(intercom);
}

// A request that arrives while the device still settles after a hand-shake,
// with a sender waiting for the slot: the sender's frame is queued or on its
// way when the second request is served. Either way it is sent once and the
// link ends synchronised.
TEST(Intercom, ResyncRequestedAgainWhileASenderWaits) {
    Device& device = Device::get();
    device.ensure_synced();
    TestHost& host = device.host();
    Intercom* intercom = device.intercom();
    const Bytes payload = clean_payload(IntercomChannelCli, {'w', 'a', 'i', 't'});
    for(int round = 0; round < 5; round++) {
        SCOPED_TRACE(round);
        host.request_sync();
        ASSERT_TRUE(host.handshake().ok);
        std::atomic<size_t> sent{0};
        UmboThread* sender = send_in_thread(intercom, IntercomChannelCli, payload, &sent);
        umbo_delay_ms(static_cast<uint32_t>(20 + 30 * round)); // inside the device's 100 ms settle, or after
        host.request_sync();
        TestHost::Handshake handshake = host.handshake();
        ASSERT_TRUE(handshake.ok);
        std::vector<IntercomFrame> frames = split_frames(handshake.before);
        if(frames.empty()) {
            std::optional<IntercomFrame> frame = host.read_frame();
            ASSERT_TRUE(frame.has_value());
            frames.push_back(*frame);
        }
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(payload_of(frames[0]), payload);
        umbo_test::finish(sender);
        EXPECT_EQ(sent.load(), payload.size());
        device.wait_ready();
        EXPECT_TRUE(host.quiet_for(100));
    }
}

// Re-syncs while a sender keeps the link busy: the requests meet frames
// being filled, queued and in flight. Every frame arrives once, in order.
TEST(Intercom, ResyncsUnderContinuousTrafficLoseAndRepeatNothing) {
    Device& device = Device::get();
    device.ensure_synced();
    TestHost& host = device.host();
    Intercom* intercom = device.intercom();
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> queued{0};
    UmboThread* sender = umbo_test::start_thread("Sender", [&] {
        for(uint32_t sequence = 0; !stop.load(); sequence++) {
            Bytes payload = sequence_payload(sequence);
            ASSERT_EQ(intercom_tx(intercom, IntercomChannelCryptoBackup, payload.data(), payload.size(),
                                  UmboWaitForever),
                      payload.size());
            queued = sequence + 1;
        }
    });

    uint32_t next = 0;
    auto take = [&](const IntercomFrame& frame) {
        ASSERT_EQ(frame.channel, IntercomChannelCryptoBackup);
        ASSERT_TRUE(check_matches(frame));
        ASSERT_EQ(sequence_of(frame), next) << "lost, repeated or out of order";
        next++;
    };
    const int kResyncs = 8;
    for(int round = 0; round < kResyncs && !testing::Test::HasFatalFailure(); round++) {
        SCOPED_TRACE(round);
        for(int i = 0; i < 10 + 7 * round; i++) {
            std::optional<IntercomFrame> frame = host.read_frame();
            ASSERT_TRUE(frame.has_value());
            take(*frame);
        }
        host.request_sync();
        TestHost::Handshake handshake = host.handshake();
        ASSERT_TRUE(handshake.ok);
        for(const IntercomFrame& frame : split_frames(handshake.before)) take(frame);
    }
    stop = true;
    while(!testing::Test::HasFatalFailure()) {
        std::optional<IntercomFrame> frame = host.read_frame(500);
        if(!frame) break;
        take(*frame);
    }
    umbo_test::finish(sender);
    EXPECT_EQ(next, queued.load());
    EXPECT_GT(next, 100u);
    device.wait_ready();
}

// A receive callback that holds the receive thread (as one waiting for room
// would) learns of the host's request through intercom_is_sync_pending and
// steps aside; the hand-shake, which waits for the receive thread, then
// completes. Without the flag the two would wait for each other for good.
TEST(Intercom, ABlockedReceiveCallbackSeesThePendingHandshake) {
    Device& device = Device::get();
    device.ensure_synced();
    TestHost& host = device.host();
    Intercom* intercom = device.intercom();
    struct Holder {
        Intercom* intercom;
        std::atomic<bool> entered{false};
        std::atomic<bool> pending_at_entry{true};
        std::atomic<bool> stepped_aside{false};
    };
    static Holder holder{intercom}; // the callback may outlive the test by a moment
    intercom_set_rx_callback(
        intercom, IntercomChannelCli,
        [](const void*, size_t, void* context) {
            Holder* holder = static_cast<Holder*>(context);
            holder->pending_at_entry = intercom_is_sync_pending(holder->intercom);
            holder->entered = true;
            // Waits in slices, as a callback waiting for room does; bounded so
            // that a broken flag fails the test instead of hanging it.
            for(int slice = 0; slice < 10000; slice++) {
                if(intercom_is_sync_pending(holder->intercom)) {
                    holder->stepped_aside = true;
                    return;
                }
                umbo_delay_ms(1);
            }
        },
        &holder);
    ASSERT_TRUE(host.send_frame(host_frame(IntercomChannelCli, {7})));
    ASSERT_TRUE(eventually([&] { return holder.entered.load(); }));
    EXPECT_FALSE(holder.pending_at_entry.load());
    umbo_delay_ms(100);
    EXPECT_FALSE(holder.stepped_aside.load()) << "no hand-shake was requested yet";

    host.request_sync();
    TestHost::Handshake handshake = host.handshake();
    ASSERT_TRUE(handshake.ok);
    EXPECT_TRUE(holder.stepped_aside.load());
    device.wait_ready();
    EXPECT_FALSE(intercom_is_sync_pending(intercom)) << "withdrawn once the receive thread stopped";
    intercom_set_rx_callback(intercom, IntercomChannelCli, nullptr, nullptr);
}

TEST(IntercomDeathTest, MisuseIsFatal) {
    Intercom* intercom = Device::get().intercom();
    uint8_t byte = 0;
    auto crash = testing::ExitedWithCode(kCrashStatus);
    EXPECT_EXIT(intercom_set_rx_callback(nullptr, 0, nullptr, nullptr), crash, "umbo_check failed");
    EXPECT_EXIT(intercom_set_rx_callback(intercom, IntercomChannelMax, nullptr, nullptr), crash, "umbo_check failed");
    EXPECT_EXIT(intercom_tx(nullptr, 0, &byte, 1, 0), crash, "umbo_check failed");
    EXPECT_EXIT(intercom_tx(intercom, 0, nullptr, 1, 0), crash, "umbo_check failed");
    EXPECT_EXIT(intercom_tx(intercom, 0, &byte, 0, 0), crash, "umbo_check failed");
    EXPECT_EXIT(intercom_tx(intercom, IntercomChannelMax, &byte, 1, 0), crash, "umbo_check failed");
    EXPECT_EXIT(umbo_test::run_as_isr([&] { intercom_tx(intercom, 0, &byte, 1, 0); }), crash,
                "\\[CRASH\\]\\[ISR SimTest\\] umbo_check failed");
    EXPECT_EXIT(intercom_error_handling_enable(nullptr), crash, "umbo_check failed");
    EXPECT_EXIT(intercom_get_pubsub(nullptr), crash, "umbo_check failed");
    EXPECT_EXIT(intercom_get_rx_dropped(nullptr, 0), crash, "umbo_check failed");
    EXPECT_EXIT(intercom_get_rx_dropped(intercom, IntercomChannelMax), crash, "umbo_check failed");
    EXPECT_EXIT(intercom_is_sync_pending(nullptr), crash, "umbo_check failed");
}
