// Event loop timers: requests, ordering, periodic phase, self-release, tick
// wrap-around, interval 0, and the tick slot's processing.

#include "control/umbo_port_sim.h"
#include "umbo/core/event_loop.h"
#include "umbo/core/event_loop_internal.h"
#include "umbo/core/event_loop_timer.h"
#include "umbo/core/kernel.h"
#include "umbo/core/message_queue.h"
#include "umbo/core/thread.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using umbo_test::kCrashStatus;
using umbo_test::run_until_stopped;

// One firing of a timer: who and when.
struct Firing {
    // Copy of the probe's name, kept so firings can be compared as strings after the probe is
    // deleted.
    std::string name;
    // Tick read inside the callback, which is when the loop actually ran it and may be later than
    // the due time.
    uint32_t tick;
};

// Forward declaration so Probe can point at a Recorder defined below it.
struct Recorder;

// Context handed to every timer callback: it ties one timer to its name and the shared recorder,
// so the single callback record serves every timer in a test.
struct Probe {
    Recorder* recorder;
    const char* name;
    // Filled by make_probe after allocation, because the allocation call already needs the probe
    // as its context.
    UmboEventLoopTimer* timer;
};

// Records firings; stops the loop after `stop_after` of them.
struct Recorder {
    UmboEventLoop* loop;
    // Firing count at which record stops the loop; with 0 the size never equals it after a push,
    // so another timer must stop the loop.
    size_t stop_after;
    std::vector<Firing> firings;

    // Names of all firings in the order they happened.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for(const Firing& firing : firings) result.push_back(firing.name);
        return result;
    }
    // Ticks of one timer's firings, in firing order; empty if it never fired.
    std::vector<uint32_t> ticks_of(const std::string& name) const {
        std::vector<uint32_t> result;
        for(const Firing& firing : firings) {
            if(firing.name == name) result.push_back(firing.tick);
        }
        return result;
    }
};

void record(void* context) {
    Probe* probe = static_cast<Probe*>(context);
    Recorder* recorder = probe->recorder;
    recorder->firings.push_back({probe->name, umbo_get_tick()});
    // Equality, not >=, so the stop is requested once; later firings are still recorded.
    if(recorder->firings.size() == recorder->stop_after) umbo_event_loop_stop(recorder->loop);
}

// The probe lives on the heap so its address stays valid as timer context; each call must be
// paired with release.
Probe* make_probe(Recorder& recorder, const char* name, UmboEventLoopTimerType type) {
    Probe* probe = new Probe{&recorder, name, nullptr};
    probe->timer = umbo_event_loop_timer_alloc(recorder.loop, record, type, probe);
    return probe;
}

// The timer is freed before the probe is deleted, since the timer holds the probe pointer as its
// context.
void release(Probe* probe) {
    umbo_event_loop_timer_free(probe->timer);
    delete probe;
}

// ---- Requests -----------------------------------------------------------------------

TEST(EventLoopTimer, StopBeforeTheLoopIteratesCancelsTheStart) {
    // stop_after is 1, so the first firing stops the loop; the cancelled timer, had it fired,
    // would have been at 100, before end at 150.
    Recorder recorder{umbo_event_loop_alloc(), 1, {}};
    Probe* cancelled = make_probe(recorder, "cancelled", UmboEventLoopTimerTypeOnce);
    Probe* end = make_probe(recorder, "end", UmboEventLoopTimerTypeOnce);
    umbo_event_loop_timer_start(cancelled->timer, 100);
    // The start and the stop are both queued before the loop runs, and the test expects the stop
    // to cancel the start, not to be applied first and then overridden.
    umbo_event_loop_timer_stop(cancelled->timer);
    umbo_event_loop_timer_start(end->timer, 150);
    // Start requests are applied only when the loop iterates, so a timer started but not yet seen
    // by the loop still reports not running.
    EXPECT_FALSE(umbo_event_loop_timer_is_running(end->timer)); // not applied yet
    run_until_stopped(recorder.loop);
    EXPECT_EQ(std::vector<std::string>{"end"}, recorder.names());
    EXPECT_FALSE(umbo_event_loop_timer_is_running(cancelled->timer));
    EXPECT_FALSE(umbo_event_loop_timer_is_running(end->timer)); // one-shot stopped itself
    release(cancelled);
    release(end);
    umbo_event_loop_free(recorder.loop);
}

TEST(EventLoopTimer, SecondStartReplacesThePendingOne) {
    Recorder recorder{umbo_event_loop_alloc(), 2, {}};
    Probe* restarted = make_probe(recorder, "restarted", UmboEventLoopTimerTypeOnce);
    Probe* reference = make_probe(recorder, "reference", UmboEventLoopTimerTypeOnce);
    // Read before the starts, so the measured delay below is a lower bound on the real wait.
    uint32_t before = umbo_get_tick();
    umbo_event_loop_timer_start(restarted->timer, 100);
    // The second start replaces the first: the timer is now due at 50, not 100.
    umbo_event_loop_timer_start(restarted->timer, 50);
    umbo_event_loop_timer_start(reference->timer, 75);
    run_until_stopped(recorder.loop);
    // 50 < 75 < 100: the first start would have fired after the reference.
    ASSERT_EQ((std::vector<std::string>{"restarted", "reference"}), recorder.names());
    // Unsigned subtraction keeps the elapsed ticks right even if the tick wrapped.
    EXPECT_GE(recorder.firings[0].tick - before, 50u);
    release(restarted);
    release(reference);
    umbo_event_loop_free(recorder.loop);
}

TEST(EventLoopTimer, EqualIntervalsFireInStartOrder) {
    // stop_after is 4, so the loop stops once all four timers have fired.
    Recorder recorder{umbo_event_loop_alloc(), 4, {}};
    Probe* a = make_probe(recorder, "a", UmboEventLoopTimerTypeOnce);
    Probe* b = make_probe(recorder, "b", UmboEventLoopTimerTypeOnce);
    Probe* c = make_probe(recorder, "c", UmboEventLoopTimerTypeOnce);
    Probe* early = make_probe(recorder, "early", UmboEventLoopTimerTypeOnce);
    // Started in an order that differs from allocation (and address) order.
    umbo_event_loop_timer_start(c->timer, 20);
    umbo_event_loop_timer_start(a->timer, 20);
    umbo_event_loop_timer_start(b->timer, 20);
    // Started last but with the shortest interval: its place first shows that due time decides
    // before start order.
    umbo_event_loop_timer_start(early->timer, 10);
    run_until_stopped(recorder.loop);
    // The three equal intervals fire c, a, b: ties follow start order, not allocation order.
    EXPECT_EQ((std::vector<std::string>{"early", "c", "a", "b"}), recorder.names());
    for(Probe* probe : {a, b, c, early}) release(probe);
    umbo_event_loop_free(recorder.loop);
}

// ---- Periodic timers ---------------------------------------------------------------------

struct PhaseTest {
    UmboEventLoop* loop;
    // Read by both callbacks to sample the periodic timer's start_time.
    UmboEventLoopTimer* periodic;
    uint32_t first_start;  // start tick of the first period
    uint32_t block_end;    // tick when the blocking callback returned
    std::vector<uint32_t> fire_ticks;
    // Taken from start_time inside each firing, so it is the period that firing began.
    std::vector<uint32_t> period_starts; // start of the period after each firing
};

// One-shot that fires first and holds the loop for 35 ticks, so the 10-tick periodic timer misses
// several periods; it records the grid origin before blocking.
void block_loop(void* context) {
    PhaseTest* test = static_cast<PhaseTest*>(context);
    // The periodic timer has not fired yet, so its start_time is still the start of its first
    // period.
    test->first_start = test->periodic->start_time;
    umbo_delay_tick(35);
    test->block_end = umbo_get_tick();
}

void periodic_fired(void* context) {
    PhaseTest* test = static_cast<PhaseTest*>(context);
    test->fire_ticks.push_back(umbo_get_tick());
    test->period_starts.push_back(test->periodic->start_time);
    // Two firings are enough: one after the block and one to show the next period is not rushed.
    if(test->fire_ticks.size() == 2) umbo_event_loop_stop(test->loop);
}

TEST(EventLoopTimer, PeriodicTimerSkipsMissedPeriodsAndKeepsItsPhase) {
    PhaseTest test{umbo_event_loop_alloc(), nullptr, 0, 0, {}, {}};
    test.periodic = umbo_event_loop_timer_alloc(test.loop, periodic_fired, UmboEventLoopTimerTypePeriodic, &test);
    UmboEventLoopTimer* blocker = umbo_event_loop_timer_alloc(test.loop, block_loop, UmboEventLoopTimerTypeOnce, &test);
    umbo_event_loop_timer_start(test.periodic, 10);
    // The blocker's 1-tick interval makes it due before the periodic timer's 10.
    umbo_event_loop_timer_start(blocker, 1);
    run_until_stopped(test.loop);

    // Guard: if the block was shorter than 35 ticks, the grid checks below would prove nothing.
    ASSERT_GE(test.block_end - test.first_start, 35u);
    ASSERT_EQ(2u, test.fire_ticks.size());
    // One firing for the periods missed while blocked, on the start's grid...
    EXPECT_GE(test.fire_ticks[0] - test.first_start, 35u);
    // Example: origin 0, block ending at 36: a period start of 30 passes both checks, while 36
    // (off the grid) or 20 (too early) fails.
    uint32_t skipped = test.period_starts[0] - test.first_start;
    EXPECT_EQ(0u, skipped % 10);
    EXPECT_GE(skipped, 30u);
    // ... and no burst: the next firing waits for the next period of the grid
    // (a loaded machine may let the loop run later still, never sooner).
    uint32_t next = test.period_starts[1] - test.first_start;
    EXPECT_EQ(0u, next % 10);
    // In that example the next period starts at 40 or a later multiple of 10, never 36 or 31.
    EXPECT_GE(next, skipped + 10);
    EXPECT_GE(test.fire_ticks[1] - test.first_start, skipped + 10);
    // 40 is four periods past the origin; the blocker alone used 35 ticks, so the second firing
    // cannot land on an earlier grid point.
    EXPECT_GE(test.fire_ticks[1] - test.first_start, 40u);

    umbo_event_loop_timer_free(test.periodic);
    umbo_event_loop_timer_free(blocker);
    umbo_event_loop_free(test.loop);
}

struct SelfFree {
    UmboEventLoop* loop;
    UmboEventLoopTimer* timer;
    // Counts how many times free_self ran; the test expects exactly one.
    int calls;
};

// Frees its own periodic timer from inside its callback; the test expects no further call.
void free_self(void* context) {
    SelfFree* test = static_cast<SelfFree*>(context);
    test->calls++;
    umbo_event_loop_timer_free(test->timer);
}

// The context here is the loop itself, not a test struct.
void stop_loop(void* context) {
    umbo_event_loop_stop(static_cast<UmboEventLoop*>(context));
}

// Sets up an iteration in which a queue handler stops the victim just as the victim is overdue, to
// show the stop wins.
struct StopFromQueue {
    UmboEventLoop* loop;
    UmboMessageQueue* queue;
    UmboEventLoopTimer* victim;
    UmboEventLoopTimer* end;
    // Must stay 0: the victim never runs.
    int victim_calls;
};

// Queues a message for the loop and keeps the loop busy until the victim is
// overdue.
void post_and_stall(void* context) {
    StopFromQueue* test = static_cast<StopFromQueue*>(context);
    uint8_t message = 1;
    // Timeout 0, so put does not wait; the one-slot queue is empty at this point.
    umbo_message_queue_put(test->queue, &message, 0);
    // Stalls the loop past the victim's 10-tick due time, so the queued message and the overdue
    // victim are pending in the same iteration.
    umbo_delay_ms(30);
}

// Runs in the same iteration as the overdue victim is looked at.
void stop_victim(UmboEventLoopObject* object, void* context) {
    StopFromQueue* test = static_cast<StopFromQueue*>(context);
    uint8_t message = 0;
    // Drains the message so the queue does not signal again.
    umbo_message_queue_get(static_cast<UmboMessageQueue*>(object), &message, 0);
    umbo_event_loop_timer_stop(test->victim);
    // end stops the loop 20 ticks later, so the loop ends only if this handler ran.
    umbo_event_loop_timer_start(test->end, 20);
}

TEST(EventLoopTimer, TimerStoppedEarlierInTheIterationDoesNotFire) {
    // A queue of one message of one byte.
    StopFromQueue test{umbo_event_loop_alloc(), umbo_message_queue_alloc(1, 1), nullptr, nullptr, 0};
    test.victim = umbo_event_loop_timer_alloc(
        test.loop, [](void* context) { static_cast<StopFromQueue*>(context)->victim_calls++; },
        UmboEventLoopTimerTypeOnce, &test);
    // end is not started here; only stop_victim starts it.
    test.end = umbo_event_loop_timer_alloc(test.loop, stop_loop, UmboEventLoopTimerTypeOnce, test.loop);
    UmboEventLoopTimer* staller =
        umbo_event_loop_timer_alloc(test.loop, post_and_stall, UmboEventLoopTimerTypeOnce, &test);
    // Delivers incoming messages on this queue to stop_victim.
    umbo_event_loop_subscribe_message_queue(test.loop, test.queue, UmboEventLoopEventIn, stop_victim, &test);
    // The staller runs at 1 and queues its message before the victim is due at 10.
    umbo_event_loop_timer_start(staller, 1);
    umbo_event_loop_timer_start(test.victim, 10);
    run_until_stopped(test.loop);
    EXPECT_EQ(0, test.victim_calls);
    EXPECT_FALSE(umbo_event_loop_timer_is_running(test.victim));
    // Unsubscribed before the queue is freed, and the queue is freed last, after the loop.
    umbo_event_loop_unsubscribe(test.loop, test.queue);
    umbo_event_loop_timer_free(test.victim);
    umbo_event_loop_timer_free(test.end);
    umbo_event_loop_timer_free(staller);
    umbo_event_loop_free(test.loop);
    umbo_message_queue_free(test.queue);
}

TEST(EventLoopTimer, CallbackFreeingItsOwnTimerNeverFiresAgain) {
    SelfFree test{umbo_event_loop_alloc(), nullptr, 0};
    // Periodic at 5 ticks; if it were not freed it would fire about 12 times before end fires at
    // 60.
    test.timer = umbo_event_loop_timer_alloc(test.loop, free_self, UmboEventLoopTimerTypePeriodic, &test);
    umbo_event_loop_timer_start(test.timer, 5);
    UmboEventLoopTimer* end = umbo_event_loop_timer_alloc(test.loop, stop_loop, UmboEventLoopTimerTypeOnce, test.loop);
    umbo_event_loop_timer_start(end, 60);
    run_until_stopped(test.loop);
    EXPECT_EQ(1, test.calls);
    umbo_event_loop_timer_free(end);
    umbo_event_loop_free(test.loop); // crashes if a timer were still running
}

// Started shortly before the tick wraps, due after it: the timer waits its
// full interval (each period for a periodic one) and neither fires at once
// nor stalls.
TEST(EventLoopTimer, TimersSurviveTickWrapAround) {
    struct Case {
        const char* name;
        UmboEventLoopTimerType type;
        uint32_t interval;
        // Firings expected, also used as stop_after, so the loop stops on the last one.
        size_t firings;
    };
    const Case cases[] = {
        {"once", UmboEventLoopTimerTypeOnce, 40, 1},
        {"periodic", UmboEventLoopTimerTypePeriodic, 20, 4},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 16 ticks below the wrap: the once timer at 40 and all four periodic firings at 20 apart
        // fall due after the tick passes zero.
        umbo_port_sim_set_tick(0xFFFFFFF0u);
        // A new recorder and loop for each case, freed at the end of the iteration.
        Recorder recorder{umbo_event_loop_alloc(), c.firings, {}};
        Probe* probe = make_probe(recorder, c.name, c.type);
        uint32_t before = umbo_get_tick();
        umbo_event_loop_timer_start(probe->timer, c.interval);
        run_until_stopped(recorder.loop);
        uint32_t after = umbo_get_tick();

        std::vector<uint32_t> ticks = recorder.ticks_of(c.name);
        ASSERT_EQ(c.firings, ticks.size());
        // A small value after starting near the top shows the tick passed zero.
        EXPECT_LT(after, 0x80000000u) << "the tick did not wrap during the run";
        for(size_t i = 0; i < ticks.size(); i++) {
            // Example: before 0xFFFFFFF0 and a once firing at tick 24 gives 24 - 0xFFFFFFF0 = 40
            // in unsigned arithmetic, which is exactly the interval.
            EXPECT_GE(ticks[i] - before, c.interval * (i + 1)) << "firing " << i;
            // No firing may fall after the loop ended; this catches a timer that fired at once or
            // stalled across the wrap.
            EXPECT_LE(ticks[i] - before, after - before) << "firing " << i;
        }
        release(probe);
        umbo_event_loop_free(recorder.loop);
    }
}

// A periodic timer started with 0 runs every tick (never twice in one tick,
// never a division by zero); a one-shot with 0 fires at the next iteration.
TEST(EventLoopTimer, IntervalZero) {
    // stop_after 0: record never stops the loop, so the end timer at 30 does.
    Recorder recorder{umbo_event_loop_alloc(), 0, {}};
    Probe* once = make_probe(recorder, "once", UmboEventLoopTimerTypeOnce);
    Probe* periodic = make_probe(recorder, "periodic", UmboEventLoopTimerTypePeriodic);
    Probe* later = make_probe(recorder, "later", UmboEventLoopTimerTypeOnce);
    UmboEventLoopTimer* end = umbo_event_loop_timer_alloc(recorder.loop, stop_loop, UmboEventLoopTimerTypeOnce,
                                                          recorder.loop);
    umbo_event_loop_timer_start(once->timer, 0);
    umbo_event_loop_timer_start(later->timer, 1);
    umbo_event_loop_timer_start(periodic->timer, 0);
    umbo_event_loop_timer_start(end, 30);
    uint32_t before = umbo_get_tick();
    run_until_stopped(recorder.loop);
    uint32_t after = umbo_get_tick();

    ASSERT_FALSE(recorder.firings.empty());
    EXPECT_EQ("once", recorder.firings[0].name);
    EXPECT_EQ(1u, recorder.ticks_of("once").size());
    std::vector<uint32_t> periodic_ticks = recorder.ticks_of("periodic");
    ASSERT_GE(periodic_ticks.size(), 2u);
    for(size_t i = 0; i < periodic_ticks.size(); i++) {
        // Run as a one-tick period: each firing a tick further on.
        EXPECT_GE(periodic_ticks[i] - before, i + 1) << "firing " << i;
    }
    // At most one periodic firing per elapsed tick, plus one: over 30 ticks, at most 31 firings.
    EXPECT_LE(periodic_ticks.size(), after - before + 1);
    // The periodic timer is still running when the loop stops; release frees it.
    EXPECT_TRUE(umbo_event_loop_timer_is_running(periodic->timer));

    release(once);
    release(periodic);
    release(later);
    umbo_event_loop_timer_free(end);
    umbo_event_loop_free(recorder.loop);
}

// ---- Tick slot ------------------------------------------------------------------------------

struct TickTest {
    UmboEventLoop* loop;
    int calls;
    // tick.prev_time captured at the first call, the base for the phase check.
    uint32_t first_prev_time;
};

void tick_callback(void* context) {
    TickTest* test = static_cast<TickTest*>(context);
    // Post-increment: only the first call records the base.
    if(test->calls++ == 0) test->first_prev_time = test->loop->tick.prev_time;
}

// Nothing in the core fills the slot; this checks what the loop does with a
// filled one: at most one call per interval, phase kept.
TEST(EventLoopTimer, TickSlotCallsOncePerIntervalKeepingPhase) {
    TickTest test{umbo_event_loop_alloc(), 0, 0};
    // Fills the loop's internal tick slot directly.
    test.loop->tick.interval = 10;
    test.loop->tick.callback = tick_callback;
    test.loop->tick.callback_context = &test;
    UmboEventLoopTimer* end = umbo_event_loop_timer_alloc(test.loop, stop_loop, UmboEventLoopTimerTypeOnce, test.loop);
    umbo_event_loop_timer_start(end, 100);
    uint32_t before = umbo_get_tick();
    run_until_stopped(test.loop);
    uint32_t after = umbo_get_tick();
    ASSERT_GE(test.calls, 2);
    // Example: 100 elapsed ticks allow at most 11 calls.
    EXPECT_LE(static_cast<uint32_t>(test.calls), (after - before) / 10 + 1);
    // prev_time must move by exactly one interval per call: after 5 calls, it is 40 past its first
    // value.
    EXPECT_EQ(static_cast<uint32_t>(test.calls - 1) * 10, test.loop->tick.prev_time - test.first_prev_time);
    // The slot is cleared before the loop is freed.
    test.loop->tick.callback = nullptr;
    umbo_event_loop_timer_free(end);
    umbo_event_loop_free(test.loop);
}

// ---- Misuse -----------------------------------------------------------------------------------

void noop(void*) {
}

// Thread entry that stops a timer belonging to a loop allocated on the test thread.
int32_t stop_foreign_timer(void* context) {
    umbo_event_loop_timer_stop(static_cast<UmboEventLoopTimer*>(context));
    return 0;
}

// Returns a timer pointer after its free, for the cases that use it again.
UmboEventLoopTimer* freed_timer() {
    UmboEventLoopTimer* timer =
        umbo_event_loop_timer_alloc(umbo_event_loop_alloc(), noop, UmboEventLoopTimerTypeOnce, nullptr);
    umbo_event_loop_timer_free(timer);
    return timer;
}

struct MisuseCase {
    const char* name;
    // Runs inside EXPECT_EXIT's child process, where it must end in the check crash.
    void (*body)();
};

// Each case must end the process with umbo_check's failure message.
const MisuseCase kCheckFailures[] = {
    {"stop after a pending free", [] { umbo_event_loop_timer_stop(freed_timer()); }},
    {"start after a pending free", [] { umbo_event_loop_timer_start(freed_timer(), 10); }},
    {"free twice", [] { umbo_event_loop_timer_free(freed_timer()); }},
    {"null callback",
     [] { umbo_event_loop_timer_alloc(umbo_event_loop_alloc(), nullptr, UmboEventLoopTimerTypeOnce, nullptr); }},
    {"unknown type", [] { umbo_event_loop_timer_alloc(umbo_event_loop_alloc(), noop, 2, nullptr); }},
    {"null timer", [] { umbo_event_loop_timer_start(nullptr, 1); }},
    {"free a loop with a running timer",
     [] {
         UmboEventLoop* loop = umbo_event_loop_alloc();
         UmboEventLoopTimer* timer = umbo_event_loop_timer_alloc(loop, noop, UmboEventLoopTimerTypeOnce, nullptr);
         umbo_event_loop_timer_start(timer, 1000);
         umbo_event_loop_free(loop);
     }},
    {"request from another thread",
     [] {
         UmboEventLoopTimer* timer =
             umbo_event_loop_timer_alloc(umbo_event_loop_alloc(), noop, UmboEventLoopTimerTypeOnce, nullptr);
         UmboThread* thread = umbo_thread_alloc_ex("Intruder", 2048, stop_foreign_timer, timer);
         umbo_thread_start(thread);
         umbo_thread_join(thread);
     }},
};

// Each case runs in its own child process, so one crash does not prevent the next case from
// running.
TEST(EventLoopTimerDeathTest, MisuseEndsInTheCheckCrash) {
    for(const MisuseCase& misuse : kCheckFailures) {
        EXPECT_EXIT(misuse.body(), testing::ExitedWithCode(kCrashStatus), "umbo_check failed") << misuse.name;
    }
}

} // namespace
