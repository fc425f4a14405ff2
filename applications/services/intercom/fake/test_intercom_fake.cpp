// The intercom's fake on its own: what a service test relies on when it
// plays the link through it.
#include "intercom/fake/intercom_fake.h"

#include "umbo/core/record.h"
#include "umbo/core/thread.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

using intercom_fake::Bytes;
using intercom_fake::IntercomFake;
using umbo_test::kCrashStatus;

// Generous bound for waits that are expected to succeed, so a slow host does not fail the tests.
constexpr uint32_t kLongMs = 10000;

Bytes pattern(size_t size) {
    Bytes bytes(size);
    // Values i * 7 + 1 wrap at 256 (index 37 gives 260, stored as 4), so neighbouring frames
    // differ and a frame cut in the wrong place shows.
    for(size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// What a callback saw: the channel's payloads and the thread it ran in.
struct Seen {
    // Guards the lists, since the callback writes them on the receive thread while the test reads
    // them.
    std::mutex mutex;
    std::vector<Bytes> payloads;
    std::vector<bool> null_data;
    std::vector<std::string> threads;
};

void on_frame(const void* data, size_t size, void* context) {
    Seen* seen = static_cast<Seen*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> lock(seen->mutex);
    // Null data is recorded as an empty payload, with the null_data flag keeping it apart from a
    // real empty frame.
    seen->payloads.push_back(data == nullptr ? Bytes() : Bytes(bytes, bytes + size));
    seen->null_data.push_back(data == nullptr);
    // The thread name lets the test check that callbacks ran on "IntercomRxSrv".
    seen->threads.push_back(umbo_thread_get_name(umbo_thread_get_current()));
}

// The fake is made once, before the tests (it lives as long as the process,
// as the intercom does).
class IntercomFakeTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The fake is shared by every test in the process, so tests compare against counts taken
        // before they act.
        IntercomFake::start();
    }
};
using IntercomFakeDeathTest = IntercomFakeTest;

TEST_F(IntercomFakeTest, StandsBehindTheRecordAsTheIntercomDoes) {
    IntercomFake& fake = IntercomFake::start();
    EXPECT_EQ(&IntercomFake::start(), &fake) << "one fake per process";
    // The close balances the open of the record.
    EXPECT_EQ(static_cast<Intercom*>(umbo_record_open(INTERCOM_RECORD)), fake.intercom());
    umbo_record_close(INTERCOM_RECORD);
    EXPECT_NE(intercom_get_pubsub(fake.intercom()), nullptr);

    EXPECT_TRUE(fake.error_handling_enabled());
    intercom_error_handling_disable(fake.intercom());
    EXPECT_FALSE(fake.error_handling_enabled());
    intercom_error_handling_enable(fake.intercom());
    EXPECT_TRUE(fake.error_handling_enabled());

    EXPECT_FALSE(intercom_is_sync_pending(fake.intercom()));
    fake.set_sync_pending(true);
    EXPECT_TRUE(intercom_is_sync_pending(fake.intercom()));
    fake.set_sync_pending(false);
    EXPECT_FALSE(intercom_is_sync_pending(fake.intercom()));
}

TEST_F(IntercomFakeTest, SentDataIsRecordedPerChannelInFramesOfAtMost1019Bytes) {
    IntercomFake& fake = IntercomFake::start();
    // Frames from earlier tests stay recorded, so only frames after these counts are examined.
    const size_t cli_before = fake.sent_count(IntercomChannelCli);
    const size_t wifi_before = fake.sent_count(IntercomChannelWifi);
    // 2043 bytes: two full frames of 1019 and a final one of 5.
    const Bytes long_data = pattern(2 * 1019 + 5);
    EXPECT_EQ(intercom_tx(fake.intercom(), IntercomChannelCli, long_data.data(), long_data.size(), 250),
              long_data.size());
    const Bytes short_data = {1, 2, 3};
    EXPECT_EQ(intercom_tx(fake.intercom(), IntercomChannelWifi, short_data.data(), short_data.size(), UmboWaitForever),
              short_data.size());

    const std::vector<intercom_fake::SentFrame> cli = fake.sent(IntercomChannelCli, cli_before);
    ASSERT_EQ(cli.size(), 3u);
    EXPECT_EQ(cli[0].payload, Bytes(long_data.begin(), long_data.begin() + 1019));
    EXPECT_EQ(cli[1].payload, Bytes(long_data.begin() + 1019, long_data.begin() + 2038));
    EXPECT_EQ(cli[2].payload, Bytes(long_data.begin() + 2038, long_data.end()));
    // Every frame of one call carries that call's time-out.
    for(const auto& frame : cli) EXPECT_EQ(frame.timeout, 250u);
    const std::vector<intercom_fake::SentFrame> wifi = fake.sent(IntercomChannelWifi, wifi_before);
    ASSERT_EQ(wifi.size(), 1u);
    EXPECT_EQ(wifi[0].payload, short_data);
    EXPECT_EQ(wifi[0].timeout, UmboWaitForever);
    // The count is already reached, so even a 0 ms wait succeeds; the next line expects no further
    // frame within 50 ms.
    EXPECT_TRUE(fake.wait_sent(IntercomChannelWifi, wifi_before + 1, 0));
    EXPECT_FALSE(fake.wait_sent(IntercomChannelWifi, wifi_before + 2, 50));
}

TEST_F(IntercomFakeTest, HeldTransmissionsWaitAndTimeOutBetweenFrames) {
    IntercomFake& fake = IntercomFake::start();
    // One byte over a frame, so the send needs two frames.
    const Bytes data = pattern(1019 + 1);
    const size_t before = fake.sent_count(IntercomChannelMatter);

    // Held with a time-out: nothing handed over.
    fake.hold_tx(true);
    // With a 50 ms time-out the first frame is never released: nothing is recorded and the call
    // returns 0.
    EXPECT_EQ(intercom_tx(fake.intercom(), IntercomChannelMatter, data.data(), data.size(), 50), 0u);
    EXPECT_EQ(fake.tx_waiting(), 0u);

    // Held without one: the sender waits, counted, until released.
    std::atomic<size_t> sent{0};
    // Needs its own thread, because a held send without a time-out does not return until released.
    UmboThread* sender = umbo_test::start_thread("Sender", [&] {
        sent = intercom_tx(fake.intercom(), IntercomChannelMatter, data.data(), data.size(), UmboWaitForever);
    });
    // Waits until the sender is counted, so the following check really sees a parked send rather
    // than one that has not started.
    ASSERT_TRUE(fake.wait_tx_waiting(1, kLongMs));
    EXPECT_EQ(fake.sent_count(IntercomChannelMatter), before);
    fake.hold_tx(false);
    umbo_test::finish(sender);
    EXPECT_EQ(sent.load(), data.size());
    EXPECT_EQ(fake.tx_waiting(), 0u);
    // Both frames of the 1020 bytes are recorded once released.
    EXPECT_EQ(fake.sent_count(IntercomChannelMatter), before + 2);
}

TEST_F(IntercomFakeTest, FramesReachTheCallbacksInOrderOnTheFakesReceiveThread) {
    IntercomFake& fake = IntercomFake::start();
    Seen seen;
    intercom_set_rx_callback(fake.intercom(), IntercomChannelBle, on_frame, &seen);
    EXPECT_EQ(fake.rx_callback(IntercomChannelBle), &on_frame);
    EXPECT_EQ(fake.rx_context(IntercomChannelBle), &seen);

    // The dropped count accumulates over the whole process, so the test reads it first.
    const uint32_t dropped = intercom_get_rx_dropped(fake.intercom(), IntercomChannelCryptoBackup);
    fake.deliver(IntercomChannelBle, Bytes{1});
    // With no callback this payload is dropped but still takes a ticket and counts as handled.
    fake.deliver(IntercomChannelCryptoBackup, Bytes{9}); // nobody listens there
    // Null data with size 4: on_frame receives null and records an empty payload.
    fake.deliver(IntercomChannelBle, nullptr, 4);
    const uint64_t last = fake.deliver(IntercomChannelBle, Bytes{2, 3});
    // Payloads are handled in ticket order, so waiting for the last ticket covers all four.
    ASSERT_TRUE(fake.wait_delivered(last, kLongMs));
    EXPECT_TRUE(fake.delivered(last));
    // No payload holds that ticket yet, so it cannot be handled.
    EXPECT_FALSE(fake.delivered(last + 1));

    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(seen.payloads, (std::vector<Bytes>{{1}, {}, {2, 3}}));
        EXPECT_EQ(seen.null_data, (std::vector<bool>{false, true, false}));
        for(const std::string& thread : seen.threads) EXPECT_EQ(thread, "IntercomRxSrv");
    }
    EXPECT_EQ(intercom_get_rx_dropped(fake.intercom(), IntercomChannelCryptoBackup), dropped + 1);
    // Unregistered before `seen`, which lives on the stack, goes out of scope.
    intercom_set_rx_callback(fake.intercom(), IntercomChannelBle, nullptr, nullptr);
    EXPECT_EQ(fake.rx_callback(IntercomChannelBle), nullptr);
}

TEST_F(IntercomFakeDeathTest, MisuseIsFatalAsInTheIntercom) {
    Intercom* intercom = IntercomFake::start().intercom();
    uint8_t byte = 0;
    static char stranger;
    auto crash = testing::ExitedWithCode(kCrashStatus);
    // Each EXPECT_EXIT runs its call in a child process; a pointer the fake never handed out fails
    // fake_of.
    EXPECT_EXIT(intercom_tx(reinterpret_cast<Intercom*>(&stranger), 0, &byte, 1, 0), crash, "umbo_check failed");
    // IntercomChannelMax is one past the last valid channel.
    EXPECT_EXIT(intercom_tx(intercom, IntercomChannelMax, &byte, 1, 0), crash, "umbo_check failed");
    // A size of zero is rejected.
    EXPECT_EXIT(intercom_tx(intercom, 0, &byte, 0, 0), crash, "umbo_check failed");
    EXPECT_EXIT(umbo_test::run_as_isr([&] { intercom_tx(intercom, 0, &byte, 1, 0); }), crash, "umbo_check failed");
    // Null fails the first check in fake_of.
    EXPECT_EXIT(intercom_set_rx_callback(nullptr, 0, nullptr, nullptr), crash, "umbo_check failed");
}

} // namespace
