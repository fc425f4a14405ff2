// core_bench: the Umbo core's blocking paths measured beside the same
// patterns built from std::mutex and std::condition_variable, in one run.
//
//   QueueRoundTrip     A puts into Q1, B takes it and puts it into Q2, A
//                      takes it
//   SemaphorePingPong  A releases "ping", B acquires it and releases "pong",
//                      A acquires "pong"
//   EventLoopWakeUp    A puts into a queue; the loop of thread B (subscribed
//                      level-In) runs its callback, which takes the message
//                      and hands its number back to A through an atomic that
//                      A waits on (C++20 atomic wait: a futex, identical in
//                      both variants, so the difference is the loop's
//                      wake-up path)
//
// Each pair runs as "<name>/baseline" (host threads, std primitives) and
// "<name>/umbo" (Umbo threads, Umbo objects). By default every benchmark runs
// 10 short repetitions in random order, so that a burst of load on the shared
// machine hits both variants alike. After the run a table gives the ratio
// umbo / baseline of the real time per iteration: of the best repetition
// (noise only ever adds time), checked against the goal of 1.5, and of the
// median for comparison. The ratios are a measurement: the process always
// ends with 0 once the benchmarks ran.
//
// The counter "switches" is the number of context switches of the process
// per iteration; a two-thread ping-pong needs 2.
//
// The core needs a started kernel, so main() boots it as the firmware does
// and runs the benchmarks in an Umbo thread ("BenchRunner"). See
// docs/benchmarks.md.

#include "umbo/core/check.h"
#include "umbo/core/core.h"
#include "umbo/core/event_loop.h"
#include "umbo/core/message_queue.h"
#include "umbo/core/semaphore.h"
#include "umbo/core/thread.h"

#include "support/repetition_reporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr double kGoal = 1.5;
constexpr uint32_t kQueueDepth = 4;
constexpr uint32_t kStopMessage = 0xFFFFFFFFu;
constexpr uint32_t kRunnerStack = 0x3FFFC; // the largest stack a thread may ask for
constexpr uint32_t kHelperStack = 4096;

// ---- Baseline: the same patterns from std::mutex and std::condition_variable ----

namespace baseline {

// Bounded FIFO of 32-bit messages; blocks while full or empty.
class Queue {
public:
    explicit Queue(uint32_t capacity)
        : slots_(capacity) {}

    void put(uint32_t message) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            not_full_.wait(lock, [this] { return count_ < slots_.size(); });
            slots_[(head_ + count_) % slots_.size()] = message;
            count_++;
        }
        not_empty_.notify_one();
    }

    uint32_t get() {
        uint32_t message;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            not_empty_.wait(lock, [this] { return count_ > 0; });
            message = slots_[head_];
            head_ = (head_ + 1) % slots_.size();
            count_--;
        }
        not_full_.notify_one();
        return message;
    }

private:
    std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::vector<uint32_t> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
};

// Counting semaphore with a maximum; release beyond it is refused.
class Semaphore {
public:
    Semaphore(uint32_t max_count, uint32_t initial_count)
        : max_count_(max_count)
        , count_(initial_count) {}

    void acquire() {
        std::unique_lock<std::mutex> lock(mutex_);
        available_.wait(lock, [this] { return count_ > 0; });
        count_--;
    }

    bool release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if(count_ >= max_count_) return false;
            count_++;
        }
        available_.notify_one();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable available_;
    uint32_t max_count_;
    uint32_t count_;
};

} // namespace baseline

// ---- Shared pieces ---------------------------------------------------------------

// Waits until `value` reads `expected`: a short spin, then a futex sleep.
void wait_for(const std::atomic<uint32_t>& value, uint32_t expected) {
    for(uint32_t seen = value.load(std::memory_order_acquire); seen != expected;
        seen = value.load(std::memory_order_acquire)) {
        value.wait(seen, std::memory_order_acquire);
    }
}

void publish(std::atomic<uint32_t>& value, uint32_t number) {
    value.store(number, std::memory_order_release);
    value.notify_one();
}

void expect_ok(UmboStatus status) {
    umbo_check(status == UmboStatusOk);
}

// Context switches of the whole process (voluntary and not) per iteration,
// reported as the counter "switches": the number that explains most of a
// difference between two blocking paths.
class SwitchCounter {
public:
    explicit SwitchCounter(benchmark::State& state)
        : state_(state)
        , start_(switches()) {}
    void stop() {
        double count = static_cast<double>(switches() - start_);
        state_.counters["switches"] = benchmark::Counter(count, benchmark::Counter::kAvgIterations);
    }

private:
    static long switches() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_nvcsw + usage.ru_nivcsw;
    }
    benchmark::State& state_;
    long start_;
};

// An Umbo thread running `callback(context)`; joined and freed on
// destruction, so whoever owns it must have told it to finish before.
class UmboHelper {
public:
    UmboHelper(const char* name, UmboThreadCallback callback, void* context)
        : thread_(umbo_thread_alloc_ex(name, kHelperStack, callback, context)) {
        umbo_thread_start(thread_);
    }
    ~UmboHelper() {
        umbo_thread_join(thread_);
        umbo_thread_free(thread_);
    }
    UmboHelper(const UmboHelper&) = delete;
    UmboHelper& operator=(const UmboHelper&) = delete;

private:
    UmboThread* thread_;
};

// ---- 1. Message-queue round trip ---------------------------------------------------

void queue_round_trip_baseline(benchmark::State& state) {
    baseline::Queue there(kQueueDepth);
    baseline::Queue back(kQueueDepth);
    std::thread echo([&] {
        for(uint32_t message = there.get(); message != kStopMessage; message = there.get()) {
            back.put(message);
        }
    });
    uint32_t number = 0;
    SwitchCounter switches(state);
    for(auto _ : state) {
        there.put(++number);
        benchmark::DoNotOptimize(back.get());
    }
    switches.stop();
    there.put(kStopMessage);
    echo.join();
}

struct UmboEcho {
    UmboMessageQueue* there;
    UmboMessageQueue* back;
};

int32_t umbo_echo(void* context) {
    UmboEcho* echo = static_cast<UmboEcho*>(context);
    for(;;) {
        uint32_t message = 0;
        expect_ok(umbo_message_queue_get(echo->there, &message, UmboWaitForever));
        if(message == kStopMessage) return 0;
        expect_ok(umbo_message_queue_put(echo->back, &message, UmboWaitForever));
    }
}

void queue_round_trip_umbo(benchmark::State& state) {
    UmboEcho echo{umbo_message_queue_alloc(kQueueDepth, sizeof(uint32_t)),
                  umbo_message_queue_alloc(kQueueDepth, sizeof(uint32_t))};
    {
        UmboHelper helper("BenchEcho", umbo_echo, &echo);
        uint32_t number = 0;
        SwitchCounter switches(state);
        for(auto _ : state) {
            ++number;
            expect_ok(umbo_message_queue_put(echo.there, &number, UmboWaitForever));
            uint32_t answer = 0;
            expect_ok(umbo_message_queue_get(echo.back, &answer, UmboWaitForever));
            benchmark::DoNotOptimize(answer);
        }
        switches.stop();
        expect_ok(umbo_message_queue_put(echo.there, &kStopMessage, UmboWaitForever));
    }
    umbo_message_queue_free(echo.there);
    umbo_message_queue_free(echo.back);
}

// ---- 2. Semaphore ping-pong -------------------------------------------------------

void semaphore_ping_pong_baseline(benchmark::State& state) {
    baseline::Semaphore ping(1, 0);
    baseline::Semaphore pong(1, 0);
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for(;;) {
            ping.acquire();
            if(stop.load(std::memory_order_acquire)) return;
            pong.release();
        }
    });
    SwitchCounter switches(state);
    for(auto _ : state) {
        ping.release();
        pong.acquire();
    }
    switches.stop();
    stop.store(true, std::memory_order_release);
    ping.release();
    partner.join();
}

struct UmboPingPong {
    UmboSemaphore* ping;
    UmboSemaphore* pong;
    std::atomic<bool> stop{false};
};

int32_t umbo_pong(void* context) {
    UmboPingPong* pair = static_cast<UmboPingPong*>(context);
    for(;;) {
        expect_ok(umbo_semaphore_acquire(pair->ping, UmboWaitForever));
        if(pair->stop.load(std::memory_order_acquire)) return 0;
        expect_ok(umbo_semaphore_release(pair->pong));
    }
}

void semaphore_ping_pong_umbo(benchmark::State& state) {
    UmboPingPong pair;
    pair.ping = umbo_semaphore_alloc(1, 0);
    pair.pong = umbo_semaphore_alloc(1, 0);
    {
        UmboHelper helper("BenchPong", umbo_pong, &pair);
        SwitchCounter switches(state);
        for(auto _ : state) {
            expect_ok(umbo_semaphore_release(pair.ping));
            expect_ok(umbo_semaphore_acquire(pair.pong, UmboWaitForever));
        }
        switches.stop();
        pair.stop.store(true, std::memory_order_release);
        expect_ok(umbo_semaphore_release(pair.ping));
    }
    umbo_semaphore_free(pair.ping);
    umbo_semaphore_free(pair.pong);
}

// ---- 3. Put in another thread -> event-loop callback ----------------------------------

// The baseline loop: a consumer thread sleeping on a condition variable that
// calls a callback per message, as a hand-written service thread would.
void event_loop_wake_up_baseline(benchmark::State& state) {
    baseline::Queue queue(kQueueDepth);
    std::atomic<uint32_t> handled{0};
    auto callback = [&handled](uint32_t message) { publish(handled, message); };
    std::thread consumer([&] {
        for(uint32_t message = queue.get(); message != kStopMessage; message = queue.get()) {
            callback(message);
        }
    });
    uint32_t number = 0;
    SwitchCounter switches(state);
    for(auto _ : state) {
        queue.put(++number);
        wait_for(handled, number);
    }
    switches.stop();
    queue.put(kStopMessage);
    consumer.join();
}

struct UmboLoopService {
    UmboMessageQueue* queue;
    UmboSemaphore* ready; // released once `loop` is set and subscribed
    UmboEventLoop* loop;
    std::atomic<uint32_t> handled{0};
};

void on_message(UmboEventLoopObject* object, void* context) {
    UmboLoopService* service = static_cast<UmboLoopService*>(context);
    uint32_t message = 0;
    expect_ok(umbo_message_queue_get(static_cast<UmboMessageQueue*>(object), &message, 0));
    publish(service->handled, message);
}

int32_t umbo_loop_owner(void* context) {
    UmboLoopService* service = static_cast<UmboLoopService*>(context);
    UmboEventLoop* loop = umbo_event_loop_alloc();
    umbo_event_loop_subscribe_message_queue(loop, service->queue, UmboEventLoopEventIn, on_message,
                                            service);
    service->loop = loop;
    expect_ok(umbo_semaphore_release(service->ready));
    umbo_event_loop_run(loop);
    umbo_event_loop_unsubscribe(loop, service->queue);
    umbo_event_loop_free(loop);
    return 0;
}

void event_loop_wake_up_umbo(benchmark::State& state) {
    UmboLoopService service;
    service.queue = umbo_message_queue_alloc(kQueueDepth, sizeof(uint32_t));
    service.ready = umbo_semaphore_alloc(1, 0);
    service.loop = nullptr;
    {
        UmboHelper helper("BenchLoop", umbo_loop_owner, &service);
        expect_ok(umbo_semaphore_acquire(service.ready, UmboWaitForever));
        uint32_t number = 0;
        SwitchCounter switches(state);
        for(auto _ : state) {
            ++number;
            expect_ok(umbo_message_queue_put(service.queue, &number, UmboWaitForever));
            wait_for(service.handled, number);
        }
        switches.stop();
        umbo_event_loop_stop(service.loop);
    }
    umbo_semaphore_free(service.ready);
    umbo_message_queue_free(service.queue);
}

// ---- Registration ------------------------------------------------------------------

struct Pair {
    const char* name;
    void (*baseline)(benchmark::State&);
    void (*umbo)(benchmark::State&);
};

const Pair kPairs[] = {
    {"QueueRoundTrip", queue_round_trip_baseline, queue_round_trip_umbo},
    {"SemaphorePingPong", semaphore_ping_pong_baseline, semaphore_ping_pong_umbo},
    {"EventLoopWakeUp", event_loop_wake_up_baseline, event_loop_wake_up_umbo},
};

void register_benchmarks() {
    for(const Pair& pair : kPairs) {
        // Each pair runs back to back, baseline first.
        for(int variant = 0; variant < 2; variant++) {
            std::string name = std::string(pair.name) + (variant == 0 ? "/baseline" : "/umbo");
            benchmark::RegisterBenchmark(name.c_str(), variant == 0 ? pair.baseline : pair.umbo)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

// ---- Ratio table -------------------------------------------------------------------

void print_ratios(const orvex_bench::RepetitionReporter& reporter) {
    bool header = false;
    for(const Pair& pair : kPairs) {
        auto base = reporter.figures(std::string(pair.name) + "/baseline");
        auto umbo = reporter.figures(std::string(pair.name) + "/umbo");
        if(!base.valid() || !umbo.valid()) continue;
        if(!header) {
            std::printf("\nUmbo core against the std::mutex/condition_variable baseline\n"
                        "(real time per iteration, best repetition; goal: ratio <= %.2f)\n",
                        kGoal);
            std::printf("%-20s %14s %14s %8s %14s  %s\n", "benchmark", "baseline", "umbo", "ratio",
                        "median ratio", "result");
            header = true;
        }
        double ratio = umbo.best / base.best;
        std::printf("%-20s %11.3f us %11.3f us %8.2f %14.2f  %s\n", pair.name, base.best * 1e6,
                    umbo.best * 1e6, ratio, umbo.median / base.median,
                    ratio <= kGoal ? "PASS" : "over goal");
    }
    if(!header) std::printf("\nNo complete baseline/umbo pair ran: no ratios to show.\n");
}

// ---- Boot ------------------------------------------------------------------------------

int32_t runner(void*) {
    orvex_bench::RepetitionReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter);
    benchmark::Shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

int32_t init(void*) {
    UmboThread* thread = umbo_thread_alloc_ex("BenchRunner", kRunnerStack, runner, nullptr);
    umbo_thread_start(thread);
    umbo_background();
}

} // namespace

int main(int argc, char** argv) {
    if(!orvex_bench::initialize(std::vector<char*>(argv, argv + argc))) return 1;
    register_benchmarks();

    umbo_init();
    UmboThread* thread = umbo_thread_alloc_ex("Init", 2048, init, nullptr);
    umbo_thread_start(thread);
    umbo_run();
    umbo_crash("Kernel is Dead");
}
