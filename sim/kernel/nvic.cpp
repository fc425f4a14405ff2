// Simulated interrupt controller: one executor thread runs every handler,
// one at a time, highest priority (lowest number) first, inside the core
// critical section and marked as interrupt context.

#include "umbo/port/nvic.h"

#include "control/umbo_port_sim.h"
#include "port_internal.h"
#include "umbo/port/port.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// The state of one IRQ line or core exception. Every field is guarded by g_mutex.
struct Line {
    UmboNvicHandler handler = nullptr;
    const char* name = nullptr;
    uint32_t priority = 0;
    bool enabled = false;
    bool pending = false;
};

// Lives on the stack of umbo_nvic_run_as_isr's caller, which waits until done is set, so the
// pointer held in g_test_calls stays valid for as long as it is queued.
struct TestCall {
    void (*function)(void*);
    void* context;
    bool done;
};

std::mutex g_mutex; // leaf: never held while a handler runs
// The executor waits on this until next_exception() finds work. It is notified after anything that
// may make a handler runnable.
std::condition_variable g_wake;
// Uses notify_all because several callers may wait at once, and each checks only its own call's
// done flag.
std::condition_variable g_test_done;
Line g_lines[UMBO_NVIC_IRQ_COUNT];
// Core exceptions 0..15 by exception number; only handler and pending are used.
Line g_exceptions[UMBO_NVIC_EXCEPTION_BASE];
// Set by the first call that installs, enables or raises something. The executor thread starts at
// that point, not at static initialisation.
bool g_executor_started = false;
std::deque<TestCall*> g_test_calls;
// Atomic so that umbo_nvic_isr_cycles_total() can read it without taking g_mutex. As a uint32_t it
// wraps at 2^32.
std::atomic<uint32_t> g_isr_cycles{0};

// Indexed by exception number. Numbers with no named core exception (0, 1, 7 to 10, 13) are null.
const char* const kCoreExceptionNames[16] = {
    nullptr, nullptr, "NMI", "HardFault", "MemMgmt", "BusFault", "UsageFault", nullptr,
    nullptr, nullptr, nullptr, "SVC", "DebugMon", nullptr, "PendSV", "SysTick",
};

void check_irq(uint32_t irq) {
    if(irq >= UMBO_NVIC_IRQ_COUNT) umbo_port_internal::assert_failed("interrupt number out of range");
}

// Only 2 to 15 are valid; exception numbers 0 and 1 name no core exception.
void check_core_exception(uint32_t exception) {
    if(exception < 2 || exception >= UMBO_NVIC_EXCEPTION_BASE) {
        umbo_port_internal::assert_failed("core exception number out of range");
    }
}

// Runs one queued call per round. The executor cleared the pending flag before calling this, so
// the line must be set pending again if more calls wait. The function runs without g_mutex held,
// so it may itself call the controller.
void test_irq_handler() {
    TestCall* call = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if(g_test_calls.empty()) return;
        call = g_test_calls.front();
        g_test_calls.pop_front();
        // More calls queued: keep the line pending for the next round.
        if(!g_test_calls.empty()) g_lines[UMBO_NVIC_TEST_IRQ].pending = true;
    }
    // done is set under g_mutex so that the waiter's predicate, checked under the same lock, sees
    // it.
    call->function(call->context);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        call->done = true;
    }
    g_test_done.notify_all();
}

// Exception number of the next handler to run, or -1: a pending core
// exception with a handler first (lowest number first), then the
// highest-priority pending and enabled line. Called with g_mutex held.
int next_exception() {
    // Core exceptions come before every IRQ, whatever the IRQ's priority.
    for(uint32_t exception = 2; exception < UMBO_NVIC_EXCEPTION_BASE; exception++) {
        const Line& line = g_exceptions[exception];
        if(line.pending && line.handler != nullptr) return static_cast<int>(exception);
    }
    int best = -1;
    for(uint32_t irq = 0; irq < UMBO_NVIC_IRQ_COUNT; irq++) {
        const Line& line = g_lines[irq];
        if(!line.pending || !line.enabled || line.handler == nullptr) continue;
        // The strict "<" keeps the lower IRQ number on equal priority. With IRQs 5 and 9 both at
        // priority 0, IRQ 5 runs and exception 21 is returned.
        if(best < 0 || line.priority < g_lines[best].priority) best = static_cast<int>(irq);
    }
    return best < 0 ? -1 : best + static_cast<int>(UMBO_NVIC_EXCEPTION_BASE);
}

// Maps an exception number to its entry: below 16 to g_exceptions, otherwise to the IRQ number
// minus 16, so 21 gives g_lines[5].
Line& line_of(uint32_t exception) {
    return exception < UMBO_NVIC_EXCEPTION_BASE ? g_exceptions[exception]
                                                : g_lines[exception - UMBO_NVIC_EXCEPTION_BASE];
}

void executor() {
    for(;;) {
        int exception;
        UmboNvicHandler handler;
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            g_wake.wait(lock, [&] { return (exception = next_exception()) >= 0; });
            Line& line = line_of(static_cast<uint32_t>(exception));
            // Pending is cleared before the handler runs, so a raise during the handler sets it
            // again and the handler runs once more afterwards.
            line.pending = false;
            handler = line.handler;
        }
        umbo_port_internal::guard();
        umbo_port_critical_enter();
        // A line disabled or given another handler while this request waited
        // for the critical section is not taken now: the request stays
        // pending, as on the device, so after umbo_nvic_disable() returns a
        // handler is either already running or does not start.
        bool taken = true;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            Line& line = line_of(static_cast<uint32_t>(exception));
            // Core exceptions cannot be disabled, so for them only a change of handler makes the
            // request wait.
            bool core = static_cast<uint32_t>(exception) < UMBO_NVIC_EXCEPTION_BASE;
            if((!core && !line.enabled) || line.handler != handler) {
                line.pending = true;
                taken = false;
            }
        }
        if(!taken) {
            umbo_port_critical_exit();
            continue;
        }
        umbo_port_internal::set_exception(static_cast<uint32_t>(exception));
        uint32_t start = umbo_port_cycle_counter();
        handler();
        // Unsigned subtraction keeps the duration right across a wrap of the counter: a start of
        // 0xFFFFFFF0 and an end of 0x10 give 0x20.
        g_isr_cycles.fetch_add(umbo_port_cycle_counter() - start, std::memory_order_relaxed);
        umbo_port_internal::set_exception(0);
        umbo_port_critical_exit();
    }
}

// Called with g_mutex held.
void start_executor_locked() {
    // Idempotent. On first use it installs the SimTest handler on IRQ 127, enabled, before the
    // executor can look for work.
    if(g_executor_started) return;
    g_executor_started = true;
    g_lines[UMBO_NVIC_TEST_IRQ].handler = test_irq_handler;
    g_lines[UMBO_NVIC_TEST_IRQ].name = "SimTest";
    g_lines[UMBO_NVIC_TEST_IRQ].enabled = true;
    std::thread(executor).detach();
}

} // namespace

extern "C" {

void umbo_nvic_set_handler(uint32_t irq, UmboNvicHandler handler) {
    check_irq(irq);
    std::lock_guard<std::mutex> lock(g_mutex);
    start_executor_locked();
    g_lines[irq].handler = handler;
}

void umbo_nvic_set_name(uint32_t irq, const char* name) {
    check_irq(irq);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines[irq].name = name;
}

void umbo_nvic_set_priority(uint32_t irq, uint32_t priority) {
    check_irq(irq);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines[irq].priority = priority;
}

void umbo_nvic_enable(uint32_t irq) {
    check_irq(irq);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        start_executor_locked();
        g_lines[irq].enabled = true;
    }
    g_wake.notify_one();
}

// The pending flag is kept, so a raised request runs once the line is enabled again.
void umbo_nvic_disable(uint32_t irq) {
    check_irq(irq);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines[irq].enabled = false;
}

void umbo_nvic_clear_pending(uint32_t irq) {
    check_irq(irq);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines[irq].pending = false;
}

void umbo_nvic_set_pending(uint32_t irq) {
    check_irq(irq);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        start_executor_locked();
        g_lines[irq].pending = true;
    }
    g_wake.notify_one();
}

void umbo_nvic_set_exception_handler(uint32_t exception, UmboNvicHandler handler) {
    check_core_exception(exception);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        start_executor_locked();
        g_exceptions[exception].handler = handler;
    }
    g_wake.notify_one();
}

void umbo_nvic_raise_exception(uint32_t exception) {
    check_core_exception(exception);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        start_executor_locked();
        g_exceptions[exception].pending = true;
    }
    g_wake.notify_one();
}

// Core names come from the constant table without locking. IRQ names are read under g_mutex, and
// numbers past the last IRQ give null.
const char* umbo_nvic_exception_name(uint32_t exception) {
    if(exception < UMBO_NVIC_EXCEPTION_BASE) return kCoreExceptionNames[exception];
    uint32_t irq = exception - UMBO_NVIC_EXCEPTION_BASE;
    if(irq >= UMBO_NVIC_IRQ_COUNT) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines[irq].name;
}

uint32_t umbo_nvic_isr_cycles_total(void) {
    return g_isr_cycles.load(std::memory_order_relaxed);
}

void umbo_nvic_run_as_isr(void (*function)(void* context), void* context) {
    // Called from a handler, it would wait on the executor that is running that handler, and the
    // executor must also enter the critical section before it runs the call.
    if(umbo_port_in_isr() || umbo_port_critical_nesting() != 0) {
        umbo_port_internal::assert_failed("run_as_isr from a handler or the critical section");
    }
    TestCall call{function, context, false};
    std::unique_lock<std::mutex> lock(g_mutex);
    start_executor_locked();
    g_test_calls.push_back(&call);
    g_lines[UMBO_NVIC_TEST_IRQ].pending = true;
    g_wake.notify_one();
    // The wait releases g_mutex, letting the executor pop the call and later set done.
    g_test_done.wait(lock, [&] { return call.done; });
}

} // extern "C"
