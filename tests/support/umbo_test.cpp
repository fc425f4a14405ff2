/*
 * Helpers that let gtest code run inside Umbo threads, in interrupt context or in an event loop,
 * poll for conditions tick by tick, capture log and standard output, and compare the firmware heap
 * before and after a test. std::function bodies reach the C thread and interrupt APIs through
 * trampolines that take a void* context. run_until_stopped pairs the caller's loop with a watchdog
 * thread that shares a LoopWatchdog on the caller's stack and is woken with thread flag 1.
 */
#include "umbo_test.h"

#include <atomic>

namespace umbo_test {

namespace {

struct ThreadBody {
    std::function<void()> body;
};

// Owns the ThreadBody and deletes it once the body returns, which is why start_thread hands it
// over with new and keeps no pointer to it.
int32_t thread_trampoline(void* context) {
    ThreadBody* body = static_cast<ThreadBody*>(context);
    body->body();
    delete body;
    return 0;
}

void isr_trampoline(void* context) {
    (*static_cast<std::function<void()>*>(context))();
}

constexpr uint32_t kLoopWatchdogMs = 10000;

struct LoopWatchdog {
    UmboEventLoop* loop;
    std::atomic<bool> fired{false};
};

// Waits up to kLoopWatchdogMs for flag 1 from run_until_stopped; a result carrying UmboFlagError
// instead records the firing and stops the loop from outside.
int32_t loop_watchdog(void* context) {
    LoopWatchdog* watchdog = static_cast<LoopWatchdog*>(context);
    if(umbo_thread_flags_wait(1, UmboFlagWaitAny, kLoopWatchdogMs) & UmboFlagError) {
        watchdog->fired = true;
        umbo_event_loop_stop(watchdog->loop);
    }
    return 0;
}

} // namespace

// The watchdog thread points at the local `watchdog`, so it must be woken and joined before this
// function returns; setting flag 1 before the join also keeps the join from waiting out the full
// 10 s.
void run_until_stopped(UmboEventLoop* loop) {
    LoopWatchdog watchdog{loop};
    UmboThread* thread = umbo_thread_alloc_ex("Watchdog", 2048, loop_watchdog, &watchdog);
    umbo_thread_start(thread);
    umbo_event_loop_run(loop);
    umbo_thread_flags_set(umbo_thread_get_id(thread), 1);
    umbo_thread_join(thread);
    umbo_thread_free(thread);
    EXPECT_FALSE(watchdog.fired.load()) << "the loop was not stopped by the test's own callbacks";
}

UmboThread* start_thread(const char* name, std::function<void()> body, uint32_t stack) {
    UmboThread* thread = umbo_thread_alloc_ex(name, stack, thread_trampoline, new ThreadBody{std::move(body)});
    umbo_thread_start(thread);
    return thread;
}

void finish(UmboThread* thread) {
    umbo_thread_join(thread);
    umbo_thread_free(thread);
}

void run_in_thread(const char* name, std::function<void()> body, uint32_t stack) {
    finish(start_thread(name, std::move(body), stack));
}

void run_as_isr(std::function<void()> body) {
    umbo_nvic_run_as_isr(isr_trampoline, &body);
}

// Checks the condition once more after the time-out, so one that turns true on the last tick still
// counts; the unsigned tick difference stays right across a tick wrap.
bool eventually(std::function<bool()> condition, uint32_t timeout_ms) {
    uint32_t start = umbo_get_tick();
    while(!condition()) {
        if(umbo_get_tick() - start > timeout_ms) return condition();
        umbo_delay_tick(1);
    }
    return true;
}

LogCapture::LogCapture() {
    umbo_log_add_handler(UmboLogHandler{on_write, this});
}

LogCapture::~LogCapture() {
    umbo_log_remove_handler(UmboLogHandler{on_write, this});
}

// Log handlers may run on threads other than the test's, so every access to writes_ goes under
// mutex_, and writes() hands out a copy.
void LogCapture::on_write(const uint8_t* data, size_t size, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->writes_.emplace_back(reinterpret_cast<const char*>(data), size);
}

std::vector<std::string> LogCapture::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

std::string LogCapture::text() const {
    std::string all;
    for(const std::string& write : writes()) all += write;
    return all;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
}

StdoutCapture::StdoutCapture() {
    umbo_thread_set_stdout_callback(on_write, this);
}

StdoutCapture::~StdoutCapture() {
    umbo_thread_set_stdout_callback(nullptr, nullptr);
}

void StdoutCapture::on_write(const char* data, size_t size, void* context) {
    static_cast<StdoutCapture*>(context)->writes_.emplace_back(data, size);
}

std::string StdoutCapture::text() const {
    std::string all;
    for(const std::string& write : writes_) all += write;
    return all;
}

void HeapBalance::start() {
    free_heap_ = memmgr_get_free_heap();
}

// Re-reads the free heap every tick until it matches or settle_ms passes, so 0 compares once.
// Example: 10000 free at start and 9936 now reports that the test leaked 64 bytes.
testing::AssertionResult HeapBalance::check(uint32_t settle_ms) const {
    size_t now = memmgr_get_free_heap();
    const uint32_t start = umbo_get_tick();
    while(now != free_heap_ && umbo_get_tick() - start < settle_ms) {
        umbo_delay_tick(1);
        now = memmgr_get_free_heap();
    }
    if(now == free_heap_) return testing::AssertionSuccess();
    testing::AssertionResult result = testing::AssertionFailure();
    if(now < free_heap_) {
        result << "the test leaked " << free_heap_ - now << " bytes of firmware heap";
    } else {
        result << "the test freed " << now - free_heap_ << " bytes of firmware heap more than it took";
    }
    return result << " (free " << now << ", was " << free_heap_
                  << "); a test that keeps objects on purpose calls umbo_test::keeps_heap_objects()";
}

// Puts a backslash before each regex metacharacter: a.b(1) becomes a\.b\(1\).
std::string regex_escape(const std::string& text) {
    std::string escaped;
    for(char c : text) {
        if(std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

} // namespace umbo_test
