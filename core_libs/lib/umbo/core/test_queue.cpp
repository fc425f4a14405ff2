// Message queue and stream buffer, including their link notifications.

#include "umbo/core/event_loop.h"
#include "umbo/core/message_queue.h"
#include "umbo/core/stream_buffer.h"
#include "umbo_test.h"

#include <atomic>
#include <numeric>

using namespace umbo_test;

TEST(MessageQueue, FullAndEmptyQueuesReportResourceOrTimeout) {
    UmboMessageQueue* queue = umbo_message_queue_alloc(2, sizeof(uint32_t));
    uint32_t values[] = {1, 2, 3};
    EXPECT_EQ(umbo_message_queue_put(queue, &values[0], 0), UmboStatusOk);
    EXPECT_EQ(umbo_message_queue_put(queue, &values[1], 0), UmboStatusOk);
    // The queue holds 2, so a third put with zero wait fails at once with a resource error; a
    // nonzero wait ends in a timeout instead.
    EXPECT_EQ(umbo_message_queue_put(queue, &values[2], 0), UmboStatusErrorResource);
    uint32_t start = umbo_get_tick();
    EXPECT_EQ(umbo_message_queue_put(queue, &values[2], 10), UmboStatusErrorTimeout);
    // The timed put waited at least its 10 ticks.
    EXPECT_GE(umbo_get_tick() - start, 10u);
    EXPECT_EQ(umbo_message_queue_get_count(queue), 2u);
    EXPECT_EQ(umbo_message_queue_get_space(queue), 0u);
    // A null message gives a parameter error even on a full queue, so the parameter is checked
    // before the space.
    EXPECT_EQ(umbo_message_queue_put(queue, nullptr, 0), UmboStatusErrorParameter);

    uint32_t out = 0;
    EXPECT_EQ(umbo_message_queue_get(queue, &out, 0), UmboStatusOk);
    EXPECT_EQ(out, 1u);
    // The reset discards the remaining item, so the next get finds nothing.
    EXPECT_EQ(umbo_message_queue_reset(queue), UmboStatusOk);
    EXPECT_EQ(umbo_message_queue_get(queue, &out, 0), UmboStatusErrorResource);
    EXPECT_EQ(umbo_message_queue_get(queue, &out, 10), UmboStatusErrorTimeout);
    umbo_message_queue_free(queue);
}

TEST(MessageQueue, KeepsOrderAcrossThreadsAndWrapAround) {
    UmboMessageQueue* queue = umbo_message_queue_alloc(3, sizeof(uint32_t));
    constexpr uint32_t kCount = 500;
    // 500 items through 3 slots make the producer block and the ring wrap many times; i is passed
    // by address, so put must copy it before the loop changes it.
    UmboThread* producer = start_thread("Producer", [queue] {
        for(uint32_t i = 0; i < kCount; i++) umbo_message_queue_put(queue, &i, UmboWaitForever);
    });
    bool in_order = true;
    for(uint32_t i = 0; i < kCount; i++) {
        uint32_t value = ~0u;
        // The 5000-tick limit turns a lost item into a failure rather than a hang.
        ASSERT_EQ(umbo_message_queue_get(queue, &value, 5000), UmboStatusOk);
        in_order = in_order && value == i;
    }
    finish(producer);
    EXPECT_TRUE(in_order);
    umbo_message_queue_free(queue);
}

TEST(StreamBuffer, HoldsItsSizeAndSendsWhatFits) {
    UmboStreamBuffer* stream = umbo_stream_buffer_alloc(16, 1);
    uint8_t data[20];
    std::iota(std::begin(data), std::end(data), 0);
    // A send of 20 into 16 bytes of space returns the 16 that fit.
    EXPECT_EQ(umbo_stream_buffer_send(stream, data, sizeof(data), 0), 16u);
    EXPECT_EQ(umbo_stream_buffer_bytes_available(stream), 16u);
    EXPECT_EQ(umbo_stream_buffer_spaces_available(stream), 0u);
    uint8_t out[20] = {};
    EXPECT_EQ(umbo_stream_buffer_receive(stream, out, 10, 0), 10u);
    // With 10 read, 6 remain; the 4 new bytes go past the end and wrap to the front.
    EXPECT_EQ(umbo_stream_buffer_send(stream, data + 16, 4, 0), 4u); // wraps
    // Asks for 20 and gets the 10 held (6 old + 4 new) without waiting.
    EXPECT_EQ(umbo_stream_buffer_receive(stream, out + 10, 20, 0), 10u);
    // Both reads together give 0..19 in order across the wrap.
    for(int i = 0; i < 20; i++) EXPECT_EQ(out[i], i);
    uint32_t start = umbo_get_tick();
    EXPECT_EQ(umbo_stream_buffer_receive(stream, out, 1, 10), 0u);
    EXPECT_GE(umbo_get_tick() - start, 10u);
    umbo_stream_buffer_free(stream);
}

TEST(StreamBuffer, BlockedReaderWakesAtTheTriggerLevel) {
    // Trigger level 4: a blocked reader stays asleep until 4 bytes are there.
    UmboStreamBuffer* stream = umbo_stream_buffer_alloc(32, 4);
    std::atomic<size_t> received{0};
    std::atomic<bool> done{false};
    UmboThread* reader = start_thread("Reader", [&] {
        uint8_t out[32];
        received = umbo_stream_buffer_receive(stream, out, sizeof(out), 10000);
        done = true;
    });
    umbo_delay_ms(20);
    uint8_t bytes[4] = {1, 2, 3, 4};
    // 3 bytes, below the trigger, so the reader stays blocked.
    umbo_stream_buffer_send(stream, bytes, 3, 0);
    umbo_delay_ms(50);
    EXPECT_FALSE(done.load()); // below the trigger level
    // The fourth byte reaches the trigger; the reader wakes with all 4 bytes.
    umbo_stream_buffer_send(stream, bytes + 3, 1, 0);
    finish(reader);
    EXPECT_EQ(received.load(), 4u);
    umbo_stream_buffer_free(stream);
}

TEST(StreamBuffer, InterruptSideNeverBlocks) {
    // A 4-byte buffer fed from the ISR side.
    UmboStreamBuffer* stream = umbo_stream_buffer_alloc(4, 1);
    run_as_isr([stream] {
        uint8_t bytes[6] = {};
        // UmboWaitForever does not block here: 4 of 6 bytes go in, then 0 once the buffer is full.
        EXPECT_EQ(umbo_stream_buffer_send(stream, bytes, 6, UmboWaitForever), 4u);
        EXPECT_EQ(umbo_stream_buffer_send(stream, bytes, 1, UmboWaitForever), 0u);
    });
    uint8_t out[4];
    EXPECT_EQ(umbo_stream_buffer_receive(stream, out, 4, 0), 4u);
    umbo_stream_buffer_free(stream);
}

TEST(QueueDeath, MisuseIsFatal) {
    // A zero length or zero item size fails the checks at allocation.
    EXPECT_EXIT(umbo_message_queue_alloc(0, 4), testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(umbo_message_queue_alloc(4, 0), testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(umbo_message_queue_get_count(nullptr), testing::ExitedWithCode(kCrashStatus),
                "umbo_check failed");
    EXPECT_EXIT(umbo_stream_buffer_alloc(0, 1), testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
}

namespace {

struct TriggerProbe {
    UmboEventLoop* loop;
    int calls;
};

// Runs the loop until everything notified so far has been served.
void drain(UmboEventLoop* loop) {
    // The custom-event callback set by the test stops the loop, so run returns once this event has
    // been handled.
    umbo_event_loop_set_custom_event(loop, 1);
    umbo_event_loop_run(loop);
}

} // namespace

TEST(StreamBuffer, SubscribersHearOfDataOnlyFromTheTriggerLevel) {
    TriggerProbe probe{umbo_event_loop_alloc(), 0};
    UmboStreamBuffer* stream = umbo_stream_buffer_alloc(16, 4);
    umbo_event_loop_set_custom_event_callback(
        probe.loop, [](uint32_t, void* context) { umbo_event_loop_stop(static_cast<UmboEventLoop*>(context)); },
        probe.loop);
    umbo_event_loop_subscribe_stream_buffer(
        probe.loop, stream, UmboEventLoopEventIn | UmboEventLoopEventFlagEdge,
        [](UmboEventLoopObject*, void* context) { static_cast<TriggerProbe*>(context)->calls++; }, &probe);
    uint8_t bytes[4] = {1, 2, 3, 4};
    umbo_stream_buffer_send(stream, bytes, 3, 0);
    drain(probe.loop);
    // 3 bytes are below the trigger level of 4, so no callback.
    EXPECT_EQ(probe.calls, 0);
    umbo_stream_buffer_send(stream, bytes + 3, 1, 0);
    drain(probe.loop);
    // The fourth byte reaches the level; exactly one call follows.
    EXPECT_EQ(probe.calls, 1);
    // Unsubscribed before the loop and the stream are freed.
    umbo_event_loop_unsubscribe(probe.loop, stream);
    umbo_event_loop_free(probe.loop);
    umbo_stream_buffer_free(stream);
}
