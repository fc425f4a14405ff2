// Event loop: service order, triggering, unsubscription, custom events,
// stop, thread signals and misuse.

#include "control/umbo_port_sim.h"
#include "umbo/core/event_loop.h"
#include "umbo/core/event_loop_timer.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/core/message_queue.h"
#include "umbo/core/semaphore.h"
#include "umbo/core/stream_buffer.h"
#include "umbo/core/thread.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using umbo_test::kCrashStatus;
using umbo_test::run_until_stopped;

// State shared by run_for and its timer callback. fired tells run_for whether the callback has
// already freed the timer.
struct Stopper {
    UmboEventLoop* loop;
    UmboEventLoopTimer* timer;
    bool fired;
};

// Frees its own timer from inside its callback, then stops the loop. Setting fired keeps run_for
// from freeing the timer a second time.
void stop_and_release(void* context) {
    Stopper* stopper = static_cast<Stopper*>(context);
    stopper->fired = true;
    umbo_event_loop_timer_free(stopper->timer);
    umbo_event_loop_stop(stopper->loop);
}

// Runs `loop` for about `ticks` (a one-shot timer stops it).
void run_for(UmboEventLoop* loop, uint32_t ticks) {
    // timer starts as nullptr because the timer's context is &stopper itself; it is filled in
    // right after allocation.
    Stopper stopper{loop, nullptr, false};
    stopper.timer = umbo_event_loop_timer_alloc(loop, stop_and_release, UmboEventLoopTimerTypeOnce,
                                                &stopper);
    umbo_event_loop_timer_start(stopper.timer, ticks);
    // Blocks until some stop. Another callback may stop the loop before this timer fires.
    umbo_event_loop_run(loop);
    // Stopped by something else: the one-shot timer still exists and is freed here instead.
    if(!stopper.fired) umbo_event_loop_timer_free(stopper.timer);
}

// Runs `loop` until a callback stops it; fails the test after the watchdog.
UmboMessageQueue* queue_with(uint32_t capacity, uint32_t messages) {
    // Returns a queue of `capacity` uint32_t slots, pre-filled with 0..messages-1. Each put has
    // timeout 0, so `messages` above `capacity` fails the expectation instead of blocking.
    UmboMessageQueue* queue = umbo_message_queue_alloc(capacity, sizeof(uint32_t));
    for(uint32_t i = 0; i < messages; i++) {
        EXPECT_EQ(UmboStatusOk, umbo_message_queue_put(queue, &i, 0));
    }
    return queue;
}

// Options for queue_callback. calls counts its invocations.
struct Subscriber {
    UmboEventLoop* loop;
    int calls;
    bool take;        // take one message per call
    bool unsubscribe; // unsubscribe from inside the callback
    bool free_object; // ... and free the queue as well
};

// Counts the call, then, as the Subscriber asks, takes one message and/or unsubscribes and frees
// the queue.
void queue_callback(UmboEventLoopObject* object, void* context) {
    Subscriber* subscriber = static_cast<Subscriber*>(context);
    UmboMessageQueue* queue = static_cast<UmboMessageQueue*>(object);
    subscriber->calls++;
    if(subscriber->take) {
        uint32_t message;
        EXPECT_EQ(UmboStatusOk, umbo_message_queue_get(queue, &message, 0));
    }
    if(subscriber->unsubscribe) {
        umbo_event_loop_unsubscribe(subscriber->loop, object);
        // Unsubscription shows at once, even from inside the callback that is being served.
        EXPECT_FALSE(umbo_event_loop_is_subscribed(subscriber->loop, object));
        // The queue is freed only after unsubscribing; freeing a queue that is still subscribed is
        // a check failure (see the misuse table).
        if(subscriber->free_object) umbo_message_queue_free(queue);
    }
}

// ---- Service order and triggering -------------------------------------------------

// Two queues that always hold a message: one callback each per iteration, in
// turn.
struct RoundRobin {
    UmboEventLoop* loop;
    UmboMessageQueue* queues[2];
    std::vector<int> order;
};

void rotate_message(UmboEventLoopObject* object, void* context) {
    RoundRobin* test = static_cast<RoundRobin*>(context);
    UmboMessageQueue* queue = static_cast<UmboMessageQueue*>(object);
    // Records which of the two queues was served.
    test->order.push_back(queue == test->queues[0] ? 0 : 1);
    uint32_t message;
    // Get then put back keeps exactly one message in each queue, so both stay ready forever. The
    // order shows only the loop's fairness.
    EXPECT_EQ(UmboStatusOk, umbo_message_queue_get(queue, &message, 0));
    EXPECT_EQ(UmboStatusOk, umbo_message_queue_put(queue, &message, 0));
    // Eight calls: alternation gives four per queue.
    if(test->order.size() == 8) umbo_event_loop_stop(test->loop);
}

TEST(EventLoop, ServesTwoReadyQueuesAlternately) {
    // Capacity 2 with one message each, so the put back always has room.
    RoundRobin test{umbo_event_loop_alloc(), {queue_with(2, 1), queue_with(2, 1)}, {}};
    for(UmboMessageQueue* queue : test.queues) {
        umbo_event_loop_subscribe_message_queue(test.loop, queue, UmboEventLoopEventIn, rotate_message,
                                                &test);
    }
    run_until_stopped(test.loop);
    // Strict alternation starting with the first subscribed queue, never the same queue twice in a
    // row.
    EXPECT_EQ((std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1}), test.order);
    for(UmboMessageQueue* queue : test.queues) {
        umbo_event_loop_unsubscribe(test.loop, queue);
        umbo_message_queue_free(queue);
    }
    umbo_event_loop_free(test.loop);
}

TEST(EventLoop, LevelTriggeredServesMessagesAlreadyPresentThenStops) {
    UmboEventLoop* loop = umbo_event_loop_alloc();
    UmboMessageQueue* queue = queue_with(4, 3);
    // take=true: each call consumes one message.
    Subscriber subscriber{loop, 0, true, false, false};
    umbo_event_loop_subscribe_message_queue(loop, queue, UmboEventLoopEventIn, queue_callback,
                                            &subscriber);
    EXPECT_TRUE(umbo_event_loop_is_subscribed(loop, queue));
    // Level-triggered: the callback runs while a message is present. Three messages give three
    // calls; after that the queue is empty and the rest of the 50 ticks brings no call.
    run_for(loop, 50);
    EXPECT_EQ(3, subscriber.calls);
    EXPECT_EQ(0u, umbo_message_queue_get_count(queue));

    // Data taken by someone else before the loop serves it: no call.
    uint32_t message = 7;
    ASSERT_EQ(UmboStatusOk, umbo_message_queue_put(queue, &message, 0));
    // The message is gone before the loop runs. The level is checked when serving, so the stale
    // notification brings no call.
    ASSERT_EQ(UmboStatusOk, umbo_message_queue_get(queue, &message, 0));
    run_for(loop, 20);
    EXPECT_EQ(3, subscriber.calls);

    umbo_event_loop_unsubscribe(loop, queue);
    EXPECT_FALSE(umbo_event_loop_is_subscribed(loop, queue));
    umbo_message_queue_free(queue);
    umbo_event_loop_free(loop);
}

// Three edge subscribers, three puts each before the loop runs: one call
// each (the single coalesced Event wake-up is passed on to the next waiting
// subscription), and a new change calls again.
TEST(EventLoop, EdgeTriggeredCoalescesNotificationsIntoOneCall) {
    UmboEventLoop* loop = umbo_event_loop_alloc();
    UmboMessageQueue* queues[3];
    Subscriber subscribers[3];
    for(int q = 0; q < 3; q++) {
        // Empty queues, so the puts below are the changes the edge subscriptions see.
        queues[q] = queue_with(4, 0);
        subscribers[q] = Subscriber{loop, 0, false, false, false};
        umbo_event_loop_subscribe_message_queue(loop, queues[q], UmboEventLoopEventIn | UmboEventLoopEventFlagEdge,
                                                queue_callback, &subscribers[q]);
    }
    for(int q = 0; q < 3; q++) {
        for(uint32_t i = 0; i < 3; i++) ASSERT_EQ(UmboStatusOk, umbo_message_queue_put(queues[q], &i, 0));
    }
    // take=false leaves all nine messages in place, yet each edge subscription is called only once
    // for its three puts.
    run_for(loop, 30);
    for(const Subscriber& subscriber : subscribers) EXPECT_EQ(1, subscriber.calls); // messages stay

    uint32_t message = 3;
    // One more put to queue 1 is a new change: only its subscriber is called again.
    ASSERT_EQ(UmboStatusOk, umbo_message_queue_put(queues[1], &message, 0));
    run_for(loop, 30);
    EXPECT_EQ(1, subscribers[0].calls);
    EXPECT_EQ(2, subscribers[1].calls);
    EXPECT_EQ(1, subscribers[2].calls);

    for(UmboMessageQueue* queue : queues) {
        umbo_event_loop_unsubscribe(loop, queue);
        umbo_message_queue_free(queue);
    }
    umbo_event_loop_free(loop);
}

TEST(EventLoop, OnceSubscriptionEndsBeforeItsFirstCall) {
    UmboEventLoop* loop = umbo_event_loop_alloc();
    UmboMessageQueue* queue = queue_with(4, 2);
    Subscriber subscriber{loop, 0, true, false, false};
    // Once flag: the subscription ends after its first service.
    umbo_event_loop_subscribe_message_queue(loop, queue, UmboEventLoopEventIn | UmboEventLoopEventFlagOnce,
                                            queue_callback, &subscriber);
    run_for(loop, 30);
    // Two messages were present, but only one call happened. take consumed one message, which
    // leaves the one checked below.
    EXPECT_EQ(1, subscriber.calls);
    EXPECT_FALSE(umbo_event_loop_is_subscribed(loop, queue));
    EXPECT_EQ(1u, umbo_message_queue_get_count(queue));
    umbo_message_queue_free(queue); // crashes if the link was left set
    umbo_event_loop_free(loop);
}

TEST(EventLoop, CallbackUnsubscribingItselfIsReleasedAfterReturning) {
    UmboEventLoop* loop = umbo_event_loop_alloc();
    UmboMessageQueue* queue = queue_with(4, 1);
    // unsubscribe=true with take=false: the message stays, but the subscription is gone after the
    // first call.
    Subscriber subscriber{loop, 0, false, true, false};
    umbo_event_loop_subscribe_message_queue(loop, queue, UmboEventLoopEventIn, queue_callback,
                                            &subscriber);
    run_for(loop, 30);
    EXPECT_EQ(1, subscriber.calls);

    uint32_t message = 1;
    ASSERT_EQ(UmboStatusOk, umbo_message_queue_put(queue, &message, 0));
    run_for(loop, 30);
    // The new message brings no call because the object is no longer subscribed.
    EXPECT_EQ(1, subscriber.calls);
    umbo_message_queue_free(queue);

    // The object itself may go away inside the callback: the loop must not
    // look at it afterwards.
    UmboMessageQueue* doomed = queue_with(4, 1);
    // This time the callback also frees the queue after unsubscribing.
    Subscriber freeing{loop, 0, false, true, true};
    umbo_event_loop_subscribe_message_queue(loop, doomed, UmboEventLoopEventIn, queue_callback,
                                            &freeing);
    run_for(loop, 30);
    EXPECT_EQ(1, freeing.calls);
    // No subscription remains, so the loop can be freed.
    umbo_event_loop_free(loop);
}

// ---- Other objects and other contexts --------------------------------------------

struct SemaphoreTest {
    UmboEventLoop* loop;
    UmboSemaphore* semaphore;
    int taken;
};

// Runs in simulated interrupt context, which the first check confirms. Two releases leave two
// tokens.
void release_twice_in_isr(void* context) {
    SemaphoreTest* test = static_cast<SemaphoreTest*>(context);
    EXPECT_TRUE(umbo_kernel_is_irq_or_masked());
    EXPECT_EQ(UmboStatusOk, umbo_semaphore_release(test->semaphore));
    EXPECT_EQ(UmboStatusOk, umbo_semaphore_release(test->semaphore));
}

void release_from_isr(void* context) {
    // Called by the loop's timer in the loop thread; it switches into interrupt context for the
    // releases.
    umbo_nvic_run_as_isr(release_twice_in_isr, context);
}

void take_token(UmboEventLoopObject* object, void* context) {
    SemaphoreTest* test = static_cast<SemaphoreTest*>(context);
    // Level-triggered with timeout 0: one token per call, and the loop stops after the second.
    EXPECT_EQ(UmboStatusOk, umbo_semaphore_acquire(static_cast<UmboSemaphore*>(object), 0));
    if(++test->taken == 2) umbo_event_loop_stop(test->loop);
}

TEST(EventLoop, SemaphoreReleasedByAnInterruptWakesItsSubscriber) {
    // Semaphore with a maximum of 4 and no initial tokens, so only the interrupt's releases make
    // it ready.
    SemaphoreTest test{umbo_event_loop_alloc(), umbo_semaphore_alloc(4, 0), 0};
    umbo_event_loop_subscribe_semaphore(test.loop, test.semaphore, UmboEventLoopEventIn, take_token, &test);
    UmboEventLoopTimer* timer =
        umbo_event_loop_timer_alloc(test.loop, release_from_isr, UmboEventLoopTimerTypeOnce, &test);
    // Fires after 2 ticks, once the loop is running.
    umbo_event_loop_timer_start(timer, 2);
    run_until_stopped(test.loop);
    EXPECT_EQ(2, test.taken);
    // Both tokens were consumed by the subscriber, none left over.
    EXPECT_EQ(0u, umbo_semaphore_get_count(test.semaphore));
    umbo_event_loop_timer_free(timer);
    umbo_event_loop_unsubscribe(test.loop, test.semaphore);
    umbo_semaphore_free(test.semaphore);
    umbo_event_loop_free(test.loop);
}

// A producer thread fills a small queue as fast as the loop drains it and
// writes a stream buffer: every message arrives once, in order, and no
// wake-up is lost.
constexpr uint32_t kProducerMessages = 2000;
// Every tenth message (i = 0, 10, …, 1990, so 200 times) sends 3 bytes: 200 × 3 = 600.
constexpr size_t kStreamBytes = 600;
constexpr uint32_t kProducerWaitMs = 5000;

// Shared by the producer thread and the loop's callbacks. next_expected and bytes are the progress
// check_done tests.
struct Transfer {
    UmboEventLoop* loop;
    UmboMessageQueue* queue;
    UmboStreamBuffer* stream;
    uint32_t next_expected;
    bool in_order;
    size_t bytes;
};

int32_t produce(void* context) {
    Transfer* transfer = static_cast<Transfer*>(context);
    for(uint32_t i = 0; i < kProducerMessages; i++) {
        // Bounded waits: a loop that stopped serving must not hang the test.
        if(umbo_message_queue_put(transfer->queue, &i, kProducerWaitMs) != UmboStatusOk) return 1;
        // A 3-byte chunk after every tenth message interleaves stream traffic with the queue
        // traffic.
        if(i % 10 == 0) {
            uint8_t chunk[3] = {1, 2, 3};
            size_t sent = 0;
            // send may write fewer bytes than asked, so the loop continues from `sent` until all 3
            // are in the 8-byte buffer.
            while(sent < sizeof(chunk)) {
                size_t written = umbo_stream_buffer_send(transfer->stream, chunk + sent, sizeof(chunk) - sent,
                                                         kProducerWaitMs);
                // Nothing written within the wait means the loop stopped draining; return code 2
                // fails the test's check for 0.
                if(written == 0) return 2;
                sent += written;
            }
        }
    }
    return 0;
}

void check_done(Transfer* transfer) {
    // Both transfers must be complete, and either callback may be the last to run, so both call
    // this.
    if(transfer->next_expected == kProducerMessages && transfer->bytes == kStreamBytes) {
        umbo_event_loop_stop(transfer->loop);
    }
}

void consume_message(UmboEventLoopObject* object, void* context) {
    Transfer* transfer = static_cast<Transfer*>(context);
    uint32_t message;
    ASSERT_EQ(UmboStatusOk, umbo_message_queue_get(static_cast<UmboMessageQueue*>(object), &message, 0));
    // A gap or a repeat clears in_order. next_expected then follows the received value, so one
    // slip is counted only once.
    if(message != transfer->next_expected) transfer->in_order = false;
    transfer->next_expected = message + 1;
    check_done(transfer);
}

void consume_bytes(UmboEventLoopObject* object, void* context) {
    Transfer* transfer = static_cast<Transfer*>(context);
    uint8_t buffer[16];
    // Edge-triggered: take everything that is there.
    while(size_t got = umbo_stream_buffer_receive(static_cast<UmboStreamBuffer*>(object), buffer,
                                                  sizeof(buffer), 0)) {
        // The loop ends when receive returns 0, that is, when nothing is left.
        transfer->bytes += got;
    }
    check_done(transfer);
}

TEST(EventLoop, ProducerThreadHandsOverEveryMessageInOrder) {
    Transfer transfer{umbo_event_loop_alloc(), umbo_message_queue_alloc(4, sizeof(uint32_t)),
                      umbo_stream_buffer_alloc(8, 1), 0, true, 0};
    umbo_event_loop_subscribe_message_queue(transfer.loop, transfer.queue, UmboEventLoopEventIn,
                                            consume_message, &transfer);
    umbo_event_loop_subscribe_stream_buffer(transfer.loop, transfer.stream,
                                            UmboEventLoopEventIn | UmboEventLoopEventFlagEdge,
                                            consume_bytes, &transfer);
    // The producer runs in its own thread while this thread runs the loop.
    UmboThread* producer = umbo_thread_alloc_ex("Producer", 2048, produce, &transfer);
    umbo_thread_start(producer);
    run_until_stopped(transfer.loop);
    // Joined before its return code is read. By then the producer has finished, since the loop
    // only stops after all data arrived.
    umbo_thread_join(producer);
    EXPECT_EQ(0, umbo_thread_get_return_code(producer));
    umbo_thread_free(producer);

    EXPECT_EQ(kProducerMessages, transfer.next_expected);
    EXPECT_TRUE(transfer.in_order);
    EXPECT_EQ(kStreamBytes, transfer.bytes);
    umbo_event_loop_unsubscribe(transfer.loop, transfer.queue);
    umbo_event_loop_unsubscribe(transfer.loop, transfer.stream);
    umbo_message_queue_free(transfer.queue);
    umbo_stream_buffer_free(transfer.stream);
    umbo_event_loop_free(transfer.loop);
}

// ---- Custom events ---------------------------------------------------------------------

struct CustomTest {
    UmboEventLoop* loop;
    std::vector<uint32_t> deliveries;
};

// Receives the accumulated event bits in one call, then stops the loop.
void record_custom(uint32_t events, void* context) {
    CustomTest* test = static_cast<CustomTest*>(context);
    test->deliveries.push_back(events);
    umbo_event_loop_stop(test->loop);
}

void set_custom_8(void* context) {
    umbo_event_loop_set_custom_event(static_cast<UmboEventLoop*>(context), 8);
}

TEST(EventLoop, CustomEventsAccumulateUntilDelivered) {
    CustomTest test{umbo_event_loop_alloc(), {}};
    // Two custom events raised before any callback is installed.
    umbo_event_loop_set_custom_event(test.loop, 1);
    umbo_event_loop_set_custom_event(test.loop, 4);
    umbo_event_loop_set_custom_event_callback(test.loop, record_custom, &test);
    run_until_stopped(test.loop);
    // Bits 1 and 4 arrive merged as 5 in a single delivery.
    EXPECT_EQ(std::vector<uint32_t>{5}, test.deliveries);
    umbo_event_loop_free(test.loop);

    // Raised from an interrupt while no callback is installed: the wake-up
    // passes, the bits wait for the callback, whose installation raises
    // Custom again.
    CustomTest later{umbo_event_loop_alloc(), {}};
    // Raised from interrupt context on a loop that has no custom callback yet.
    umbo_nvic_run_as_isr(set_custom_8, later.loop);
    // The loop runs for 20 ticks; with no callback the bits stay pending.
    run_for(later.loop, 20);
    umbo_event_loop_set_custom_event_callback(later.loop, record_custom, &later);
    // After the callback is installed, the pending 8 is delivered once and the loop stops.
    run_until_stopped(later.loop);
    EXPECT_EQ(std::vector<uint32_t>{8}, later.deliveries);
    umbo_event_loop_free(later.loop);
}

TEST(EventLoop, FreeLogsNotificationsThatWereNeverProcessed) {
    // Saves the log level and switches to debug so the free's report is captured; the old level is
    // restored at the end.
    UmboLogLevel level = umbo_log_get_level();
    umbo_log_set_level(UmboLogLevelDebug);
    umbo_test::LogCapture capture;

    UmboEventLoop* quiet = umbo_event_loop_alloc();
    umbo_event_loop_free(quiet);
    // A loop freed with nothing pending logs no report.
    EXPECT_EQ(std::string::npos, capture.text().find("Some events were not processed"));

    UmboEventLoop* loop = umbo_event_loop_alloc();
    // This custom event is never delivered, so the free reports it.
    umbo_event_loop_set_custom_event(loop, 1);
    umbo_event_loop_free(loop);
    std::string text = capture.text();
    EXPECT_NE(std::string::npos, text.find("[UmboEventLoop]")) << text;
    // The exact text is matched, including the hex value and the CR LF.
    EXPECT_NE(std::string::npos, text.find("Some events were not processed: 0x10\r\n")) << text;

    umbo_log_set_level(level);
}

void never_called(void*) {
    ADD_FAILURE() << "the timer fired";
}

// Timers freed before their loop (as every user does) leave their requests
// to the free, which applies them: nothing of it is reported as unprocessed.
TEST(EventLoop, FreeDoesNotReportTheTimerRequestsItAppliesItself) {
    UmboLogLevel level = umbo_log_get_level();
    umbo_log_set_level(UmboLogLevelDebug);
    umbo_test::LogCapture capture;

    UmboEventLoop* loop = umbo_event_loop_alloc();
    // A one-shot timer that is started and a periodic timer that is never started. never_called
    // fails the test if either fires.
    UmboEventLoopTimer* started = umbo_event_loop_timer_alloc(loop, never_called, UmboEventLoopTimerTypeOnce, nullptr);
    UmboEventLoopTimer* idle = umbo_event_loop_timer_alloc(loop, never_called, UmboEventLoopTimerTypePeriodic, nullptr);
    umbo_event_loop_timer_start(started, 1000);
    // 5 ticks is far short of 1000, so the started timer is running but has not fired.
    run_for(loop, 5); // the start is applied; the timer runs
    // Stop and both frees happen while the loop is not running, so their requests are left for the
    // loop's free to apply.
    umbo_event_loop_timer_stop(started);
    umbo_event_loop_timer_free(started);
    umbo_event_loop_timer_free(idle);
    umbo_event_loop_free(loop);
    EXPECT_EQ(std::string::npos, capture.text().find("Some events were not processed")) << capture.text();

    umbo_log_set_level(level);
}

// ---- Stop and thread signals ---------------------------------------------------------

struct StopTest {
    UmboEventLoop* loop;
    bool in_interrupt;
    int timer_calls;
};

void stop_in_isr(void* context) {
    StopTest* test = static_cast<StopTest*>(context);
    // Records whether stop was called in interrupt context.
    test->in_interrupt = umbo_kernel_is_irq_or_masked();
    umbo_event_loop_stop(test->loop);
}

void stop_from_isr(void* context) {
    StopTest* test = static_cast<StopTest*>(context);
    // The periodic timer has a 5-tick period. A count of 1 shows the interrupt's stop ended run
    // before a second period.
    test->timer_calls++;
    umbo_nvic_run_as_isr(stop_in_isr, context);
}

TEST(EventLoop, StopFromAnInterruptEndsRun) {
    StopTest test{umbo_event_loop_alloc(), false, 0};
    UmboEventLoopTimer* timer =
        umbo_event_loop_timer_alloc(test.loop, stop_from_isr, UmboEventLoopTimerTypePeriodic, &test);
    umbo_event_loop_timer_start(timer, 5);
    run_until_stopped(test.loop);
    EXPECT_TRUE(test.in_interrupt);
    EXPECT_EQ(1, test.timer_calls);

    // A stop raised before run makes the next run return at once.
    umbo_event_loop_stop(test.loop);
    umbo_event_loop_run(test.loop);
    // run returned without waiting long enough for another timer period.
    EXPECT_EQ(1, test.timer_calls);

    umbo_event_loop_timer_free(timer);
    umbo_event_loop_free(test.loop);
}

struct SignalTest {
    UmboEventLoop* loop;
    bool hook_installed;
    bool other_signal_handled;
    bool exit_handled;
};

void send_signals(void* context) {
    SignalTest* test = static_cast<SignalTest*>(context);
    // Runs as a timer callback, so on the thread that runs the loop.
    UmboThread* self = umbo_thread_get_current();
    // During run the thread's signal hook is the loop's callback, with the loop as its context.
    test->hook_installed = umbo_thread_get_signal_callback(self) == umbo_event_loop_signal_callback &&
                           umbo_thread_get_signal_context(self) == test->loop;
    // A signal other than Exit is not handled and returns false.
    test->other_signal_handled = umbo_event_loop_signal_callback(UmboSignalAboutToExit, nullptr, test->loop);
    // Exit is handled. Nothing else in this test stops the loop, so handling it is what ends run.
    test->exit_handled = umbo_event_loop_signal_callback(UmboSignalExit, nullptr, test->loop);
}

TEST(EventLoop, RunInstallsTheExitSignalHookForItsDuration) {
    UmboThread* self = umbo_thread_get_current();
    ASSERT_NE(nullptr, self);
    ASSERT_TRUE(umbo_thread_get_signal_callback(self) == nullptr);
    // other_signal_handled starts true so that the expected false result is a real change.
    SignalTest test{umbo_event_loop_alloc(), false, true, false};
    UmboEventLoopTimer* timer =
        umbo_event_loop_timer_alloc(test.loop, send_signals, UmboEventLoopTimerTypeOnce, &test);
    umbo_event_loop_timer_start(timer, 1);
    run_until_stopped(test.loop);
    EXPECT_TRUE(test.hook_installed);
    EXPECT_FALSE(test.other_signal_handled);
    EXPECT_TRUE(test.exit_handled);
    // The hook is removed again once run returns.
    EXPECT_TRUE(umbo_thread_get_signal_callback(self) == nullptr);
    umbo_event_loop_timer_free(timer);
    umbo_event_loop_free(test.loop);
}

// ---- Misuse ------------------------------------------------------------------------------

void noop_callback(UmboEventLoopObject*, void*) {
}

// Runs a loop that was allocated by a different thread.
int32_t run_foreign_loop(void* context) {
    umbo_event_loop_run(static_cast<UmboEventLoop*>(context));
    return 0;
}

int32_t subscribe_foreign_loop(void* context) {
    umbo_event_loop_subscribe_message_queue(static_cast<UmboEventLoop*>(context), queue_with(1, 0),
                                            UmboEventLoopEventIn, noop_callback, nullptr);
    return 0;
}

void in_other_thread(UmboThreadCallback body, void* context) {
    // Joined so the crash raised in the intruder thread ends the death-test child before the
    // lambda returns.
    UmboThread* thread = umbo_thread_alloc_ex("Intruder", 2048, body, context);
    umbo_thread_start(thread);
    umbo_thread_join(thread);
}

struct MisuseCase {
    const char* name;
    void (*body)();
};

// Each body must end in the umbo_check crash. Each one runs in its own EXPECT_EXIT child, so
// leftover objects do not matter.
const MisuseCase kCheckFailures[] = {
    {"same queue twice in one loop",
     [] {
         UmboEventLoop* loop = umbo_event_loop_alloc();
         UmboMessageQueue* queue = queue_with(1, 0);
         umbo_event_loop_subscribe_message_queue(loop, queue, UmboEventLoopEventIn, noop_callback, nullptr);
         // A second subscription of the same queue to the same loop is refused, even for the other
         // direction.
         umbo_event_loop_subscribe_message_queue(loop, queue, UmboEventLoopEventOut, noop_callback, nullptr);
     }},
    {"In direction from two loops",
     [] {
         UmboEventLoop* first = umbo_event_loop_alloc();
         UmboEventLoop* second = umbo_event_loop_alloc();
         UmboMessageQueue* queue = queue_with(1, 0);
         umbo_event_loop_subscribe_message_queue(first, queue, UmboEventLoopEventIn, noop_callback, nullptr);
         // The same queue's In direction may belong to only one loop.
         umbo_event_loop_subscribe_message_queue(second, queue, UmboEventLoopEventIn, noop_callback, nullptr);
     }},
    {"run from another thread", [] { in_other_thread(run_foreign_loop, umbo_event_loop_alloc()); }},
    {"subscribe from another thread",
     [] { in_other_thread(subscribe_foreign_loop, umbo_event_loop_alloc()); }},
    {"unsubscribe an object that is not subscribed",
     [] { umbo_event_loop_unsubscribe(umbo_event_loop_alloc(), queue_with(1, 0)); }},
    {"null callback",
     [] {
         umbo_event_loop_subscribe_message_queue(umbo_event_loop_alloc(), queue_with(1, 0),
                                                 UmboEventLoopEventIn, nullptr, nullptr);
     }},
    {"null custom callback",
     [] { umbo_event_loop_set_custom_event_callback(umbo_event_loop_alloc(), nullptr, nullptr); }},
    {"free with a waiting subscription",
     [] {
         UmboEventLoop* loop = umbo_event_loop_alloc();
         umbo_event_loop_subscribe_message_queue(loop, queue_with(1, 1), UmboEventLoopEventIn, noop_callback,
                                                 nullptr);
         // The queue holds a message, so its subscription is waiting to be served when the loop is
         // freed.
         umbo_event_loop_free(loop);
     }},
    {"free the subscribed queue",
     [] {
         UmboEventLoop* loop = umbo_event_loop_alloc();
         UmboMessageQueue* queue = queue_with(1, 0);
         umbo_event_loop_subscribe_message_queue(loop, queue, UmboEventLoopEventOut | UmboEventLoopEventFlagEdge,
                                                 noop_callback, nullptr);
         // Freeing a queue that is still subscribed crashes.
         umbo_message_queue_free(queue);
     }},
    {"stop a null loop", [] { umbo_event_loop_stop(nullptr); }},
};

TEST(EventLoopDeathTest, MisuseEndsInTheCheckCrash) {
    for(const MisuseCase& misuse : kCheckFailures) {
        EXPECT_EXIT(misuse.body(), testing::ExitedWithCode(kCrashStatus), "umbo_check failed") << misuse.name;
    }
    // An empty event mask ends in the generic "Fatal Error" rather than the check message.
    EXPECT_EXIT(umbo_event_loop_subscribe_message_queue(umbo_event_loop_alloc(), queue_with(1, 0), 0,
                                                        noop_callback, nullptr),
                testing::ExitedWithCode(kCrashStatus), "Fatal Error");
}

} // namespace
