// Tests of the byte pipe. They run in an Umbo thread on a started kernel;
// the other party of a pipe runs in an Umbo thread of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "containers/pipe.h"
#include "umbo/core/event_loop.h"
#include "umbo/core/kernel.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/thread.h"
#include "umbo_test.h"

namespace {

// A function run in an Umbo thread of its own.
class Party {
public:
    explicit Party(std::function<void()> body)
        : body_(std::move(body)) {
        thread_ = umbo_thread_alloc_ex("PipeParty", 4096, run, this);
        umbo_thread_start(thread_);
    }
    ~Party() {
        join();
    }
    void join() {
        if(thread_ == nullptr) return;
        umbo_thread_join(thread_);
        umbo_thread_free(thread_);
        thread_ = nullptr;
    }
    bool finished() const {
        return finished_;
    }

private:
    static int32_t run(void* context) {
        Party* self = static_cast<Party*>(context);
        self->body_();
        self->finished_ = true;
        return 0;
    }
    std::function<void()> body_;
    UmboThread* thread_ = nullptr;
    std::atomic<bool> finished_{false};
};

bool eventually(std::function<bool()> condition) {
    return umbo_test::eventually(std::move(condition), 10000);
}

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for(size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// Every test frees both ends (and everything else it made): the heap must
// be back where it was.
using PipeTest = umbo_test::HeapBalancedTest;

struct LoopCounters {
    UmboEventLoop* loop = nullptr;
    std::atomic<int> data_calls{0};
    std::atomic<int> broken_calls{0};
    std::atomic<int> broken_calls_seen_by_data{-1};
    std::atomic<UmboThreadId> broken_thread{nullptr};
    std::atomic<int> state_in_broken{-1};
};

// Freeing Bob's end makes Alice's loop call her broken callback, in Alice's
// thread, after the data that came before; Alice's end then reads Broken and
// freeing it releases the rest of the pipe.
TEST_F(PipeTest, FreeingOneEndCallsTheOthersBrokenCallback) {
    PipeSideBundle pipe = pipe_alloc(1024, 1);
    LoopCounters counters;
    std::atomic<UmboThreadId> alice_thread{nullptr};

    Party alice([&] {
        alice_thread = umbo_thread_get_current_id();
        counters.loop = umbo_event_loop_alloc();
        pipe_attach_to_event_loop(pipe.alices_side, counters.loop);
        pipe_set_callback_context(pipe.alices_side, &counters);
        pipe_set_data_arrived_callback(
            pipe.alices_side,
            [](PipeSide* side, void* context) {
                LoopCounters* c = static_cast<LoopCounters*>(context);
                uint8_t byte;
                EXPECT_EQ(pipe_receive(side, &byte, 1), 1u);
                c->broken_calls_seen_by_data = c->broken_calls.load();
                c->data_calls++;
            },
            0);
        pipe_set_broken_callback(
            pipe.alices_side,
            [](PipeSide* side, void* context) {
                LoopCounters* c = static_cast<LoopCounters*>(context);
                c->broken_thread = umbo_thread_get_current_id();
                c->state_in_broken = pipe_state(side);
                c->broken_calls++;
                pipe_detach_from_event_loop(side);
                umbo_event_loop_stop(c->loop);
            },
            0);
        umbo_event_loop_run(counters.loop);
        umbo_event_loop_free(counters.loop);
        pipe_free(pipe.alices_side);
    });

    // The loop runs and has served a byte before Bob goes.
    EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateOpen);
    EXPECT_EQ(pipe_send(pipe.bobs_side, "x", 1), 1u);
    EXPECT_TRUE(eventually([&] { return counters.data_calls == 1; }));
    EXPECT_EQ(counters.broken_calls, 0);

    pipe_free(pipe.bobs_side);
    alice.join();
    EXPECT_EQ(counters.broken_calls, 1);
    EXPECT_EQ(counters.broken_calls_seen_by_data, 0);
    EXPECT_EQ(counters.broken_thread.load(), alice_thread.load());
    EXPECT_EQ(counters.state_in_broken, PipeStateBroken);
}

// What Bob sent before he went is still delivered; once drained, a receive
// returns the count so far without waiting for the rest.
TEST_F(PipeTest, SurvivingEndDrainsThenSeesEndOfData) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    const std::string text = "bytes before the end";
    ASSERT_EQ(pipe_send(pipe.bobs_side, text.data(), text.size()), text.size());
    pipe_free(pipe.bobs_side);
    EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateBroken);
    EXPECT_EQ(pipe_bytes_available(pipe.alices_side), text.size());

    char buffer[64] = {};
    const uint32_t start = umbo_get_tick();
    EXPECT_EQ(pipe_receive(pipe.alices_side, buffer, sizeof(buffer)), text.size());
    EXPECT_EQ(std::string(buffer, text.size()), text);
    EXPECT_EQ(pipe_receive(pipe.alices_side, buffer, 1), 0u);
    // Two receives, each giving up after one state check period.
    EXPECT_LT(umbo_get_tick() - start, 2000u);
    pipe_free(pipe.alices_side);
}

// A send larger than the buffer waits for the reader and returns the whole
// length.
TEST_F(PipeTest, LargeSendWaitsForTheReader) {
    PipeSideBundle pipe = pipe_alloc(1024, 1);
    const std::vector<uint8_t> sent = pattern(2000);
    std::atomic<size_t> send_result{0};
    Party bob([&] { send_result = pipe_send(pipe.bobs_side, sent.data(), sent.size()); });

    EXPECT_TRUE(eventually([&] { return pipe_bytes_available(pipe.alices_side) == 1024; }));
    umbo_delay_ms(50);
    EXPECT_FALSE(bob.finished()); // blocked on the full buffer

    std::vector<uint8_t> received(2000);
    EXPECT_EQ(pipe_receive(pipe.alices_side, received.data(), received.size()), 2000u);
    bob.join();
    EXPECT_EQ(send_result, 2000u);
    EXPECT_EQ(received, sent);
    pipe_free(pipe.bobs_side);
    pipe_free(pipe.alices_side);
}

// When the reader goes midway, the send returns what it wrote: the buffer's
// capacity plus what the reader had taken.
TEST_F(PipeTest, SendReturnsCountWrittenWhenReaderGoes) {
    PipeSideBundle pipe = pipe_alloc(1024, 1);
    const std::vector<uint8_t> sent = pattern(2000);
    std::atomic<size_t> send_result{0};
    Party bob([&] { send_result = pipe_send(pipe.bobs_side, sent.data(), sent.size()); });

    std::vector<uint8_t> received(500);
    EXPECT_EQ(pipe_receive(pipe.alices_side, received.data(), received.size()), 500u);
    EXPECT_TRUE(std::equal(received.begin(), received.end(), sent.begin()));
    EXPECT_TRUE(eventually([&] { return pipe_bytes_available(pipe.alices_side) == 1024; }));
    pipe_free(pipe.alices_side);

    bob.join();
    EXPECT_EQ(send_result, 1524u);
    pipe_free(pipe.bobs_side);
}

// Nobody reads a broken pipe: a send into one takes nothing and returns at
// once, whether or not its buffer has room.
TEST_F(PipeTest, SendIntoABrokenPipeTakesNothing) {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    const std::vector<uint8_t> sent = pattern(16);
    ASSERT_EQ(pipe_send(pipe.bobs_side, sent.data(), 8), 8u);
    pipe_free(pipe.alices_side);
    EXPECT_EQ(pipe_send(pipe.bobs_side, sent.data(), 4), 0u);  // room for 8 more
    EXPECT_EQ(pipe_send(pipe.bobs_side, sent.data(), 16), 0u); // more than fits
    pipe_free(pipe.bobs_side);
}

struct LateSubscription {
    UmboEventLoop* loop;
    int broken_calls = 0;
    int data_calls = 0;
};

// A broken callback subscribed after the other end went: level-triggered it
// fires at once (before the data that is waiting), edge-triggered never.
TEST_F(PipeTest, BrokenCallbackSubscribedAfterTheFreeIsLevelTriggered) {
    struct Case {
        UmboEventLoopEvent flags;
        int broken_calls;
    };
    for(const Case& c : {Case{0, 1}, Case{UmboEventLoopEventFlagEdge, 0}}) {
        SCOPED_TRACE(c.flags);
        PipeSideBundle pipe = pipe_alloc(16, 1);
        ASSERT_EQ(pipe_send(pipe.bobs_side, "!", 1), 1u);
        pipe_free(pipe.bobs_side);

        LateSubscription state{umbo_event_loop_alloc()};
        pipe_attach_to_event_loop(pipe.alices_side, state.loop);
        pipe_set_callback_context(pipe.alices_side, &state);
        pipe_set_broken_callback(
            pipe.alices_side,
            [](PipeSide* side, void* context) {
                static_cast<LateSubscription*>(context)->broken_calls++;
                pipe_set_broken_callback(side, nullptr, 0);
            },
            c.flags);
        // The waiting byte ends the run once everything queued before it.
        pipe_set_data_arrived_callback(
            pipe.alices_side,
            [](PipeSide* side, void* context) {
                LateSubscription* s = static_cast<LateSubscription*>(context);
                char byte;
                EXPECT_EQ(pipe_receive(side, &byte, 1), 1u);
                s->data_calls++;
                umbo_event_loop_stop(s->loop);
            },
            0);
        umbo_event_loop_run(state.loop);

        EXPECT_EQ(state.broken_calls, c.broken_calls);
        EXPECT_EQ(state.data_calls, 1);
        pipe_detach_from_event_loop(pipe.alices_side);
        umbo_event_loop_free(state.loop);
        pipe_free(pipe.alices_side);
    }
}

// Setting a null data-arrived callback removes that subscription and leaves
// the broken one in place.
TEST_F(PipeTest, NullDataArrivedCallbackOnlyRemovesTheSubscription) {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    LateSubscription state{umbo_event_loop_alloc()};
    pipe_attach_to_event_loop(pipe.alices_side, state.loop);
    pipe_set_callback_context(pipe.alices_side, &state);
    pipe_set_data_arrived_callback(
        pipe.alices_side,
        [](PipeSide*, void* context) { static_cast<LateSubscription*>(context)->data_calls++; }, 0);
    pipe_set_broken_callback(
        pipe.alices_side,
        [](PipeSide*, void* context) {
            LateSubscription* s = static_cast<LateSubscription*>(context);
            s->broken_calls++;
            umbo_event_loop_stop(s->loop);
        },
        UmboEventLoopEventFlagOnce);
    pipe_set_data_arrived_callback(pipe.alices_side, nullptr, 0);
    pipe_set_data_arrived_callback(pipe.alices_side, nullptr, 0);

    // Data first, then the break: a data subscription would be served first.
    ASSERT_EQ(pipe_send(pipe.bobs_side, "!", 1), 1u);
    pipe_free(pipe.bobs_side);
    umbo_event_loop_run(state.loop);

    EXPECT_EQ(state.data_calls, 0);
    EXPECT_EQ(state.broken_calls, 1);
    EXPECT_EQ(pipe_bytes_available(pipe.alices_side), 1u);
    pipe_detach_from_event_loop(pipe.alices_side);
    umbo_event_loop_free(state.loop);
    pipe_free(pipe.alices_side);
}

// A thread whose standard streams are a pipe end writes into the pipe and
// reads from it byte by byte; end-of-data comes only when the other end is
// gone and everything it sent has been read.
TEST_F(PipeTest, StdioReadsUntilBrokenAndDrained) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    std::string read_by_shell;
    std::atomic<size_t> chars_read{0};
    std::atomic<bool> saw_end{false};

    Party shell([&] {
        pipe_install_as_stdio(pipe.bobs_side);
        umbo_thread_stdout_write("ready\n", 6);
        for(;;) {
            char c;
            // As getchar; the short timeout must not end the read early.
            const int value =
                umbo_thread_stdin_read(&c, 1, 10) == 1 ? static_cast<unsigned char>(c) : -1;
            if(value < 0) break;
            read_by_shell.push_back(static_cast<char>(value));
            chars_read++;
        }
        saw_end = true;
        umbo_thread_set_stdout_callback(nullptr, nullptr);
        umbo_thread_set_stdin_callback(nullptr, nullptr);
        pipe_free(pipe.bobs_side);
    });

    char greeting[6];
    EXPECT_EQ(pipe_receive(pipe.alices_side, greeting, sizeof(greeting)), sizeof(greeting));
    EXPECT_EQ(std::string(greeting, sizeof(greeting)), "ready\n");

    EXPECT_EQ(pipe_send(pipe.alices_side, "ab", 2), 2u);
    EXPECT_TRUE(eventually([&] { return chars_read == 2; }));
    umbo_delay_ms(250); // longer than the read timeout and the state check period
    EXPECT_FALSE(saw_end);

    EXPECT_EQ(pipe_send(pipe.alices_side, "cd", 2), 2u);
    pipe_free(pipe.alices_side);
    shell.join();
    EXPECT_TRUE(saw_end);
    EXPECT_EQ(read_by_shell, "abcd");
}

// The non-blocking send takes what fits now and returns at once on a full
// buffer, from a thread and from an interrupt handler alike; the reader then
// gets exactly the bytes that were taken, in order.
TEST_F(PipeTest, TrySendTakesWhatFitsAndNeverWaits) {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    const std::vector<uint8_t> bytes = pattern(40);

    EXPECT_EQ(pipe_try_send(pipe.bobs_side, bytes.data(), 10), 10u);
    EXPECT_EQ(pipe_try_send(pipe.bobs_side, bytes.data() + 10, 10), 6u);
    EXPECT_EQ(pipe_try_send(pipe.bobs_side, bytes.data() + 16, 10), 0u); // full: no wait
    EXPECT_EQ(pipe_spaces_available(pipe.bobs_side), 0u);

    std::vector<uint8_t> received(16);
    ASSERT_EQ(pipe_receive(pipe.alices_side, received.data(), 12), 12u);
    size_t from_isr = 0;
    umbo_test::run_as_isr([&] { from_isr = pipe_try_send(pipe.bobs_side, bytes.data() + 16, 20); });
    EXPECT_EQ(from_isr, 12u);
    received.resize(28);
    ASSERT_EQ(pipe_receive(pipe.alices_side, received.data() + 12, 16), 16u);
    EXPECT_EQ(received, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 28));

    // With the reader gone it still fills the (empty) buffer and returns.
    pipe_free(pipe.alices_side);
    EXPECT_EQ(pipe_try_send(pipe.bobs_side, bytes.data(), 40), 16u);
    pipe_free(pipe.bobs_side);
}

TEST(PipeDeathTest, MisuseCrashes) {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    UmboEventLoop* loop = umbo_event_loop_alloc();
    const char* check = "umbo_check failed";
    EXPECT_EXIT(pipe_set_broken_callback(pipe.alices_side, nullptr, 0), testing::ExitedWithCode(70), check);
    EXPECT_EXIT(pipe_detach_from_event_loop(pipe.alices_side), testing::ExitedWithCode(70), check);
    EXPECT_EXIT(pipe_attach_to_event_loop(pipe.alices_side, nullptr), testing::ExitedWithCode(70), check);
    EXPECT_EXIT(pipe_free(nullptr), testing::ExitedWithCode(70), check);

    pipe_attach_to_event_loop(pipe.alices_side, loop);
    EXPECT_EXIT(pipe_attach_to_event_loop(pipe.alices_side, loop), testing::ExitedWithCode(70), check);
    EXPECT_EXIT(pipe_free(pipe.alices_side), testing::ExitedWithCode(70), check);
    EXPECT_EXIT(pipe_set_data_arrived_callback(
                    pipe.alices_side, [](PipeSide*, void*) {}, UmboEventLoopEventIn),
                testing::ExitedWithCode(70), check);

    pipe_detach_from_event_loop(pipe.alices_side);
    umbo_event_loop_free(loop);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

} // namespace
