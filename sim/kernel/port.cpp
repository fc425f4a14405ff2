// Kernel port on host threads.
//
// Every kernel task is one host thread running on a painted stack of its own.
// Priorities are stored and shown, never enforced; two cores run tasks truly
// in parallel. The critical section is one global recursive lock that the
// interrupt controller's executor also holds while it runs a handler.
// See docs/kernel-port.md.

#include "umbo/port/port.h"

#include "control/umbo_port_sim.h"
#include "port_internal.h"
#include "umbo/port/hooks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace {

// ThreadSanitizer's runtime needs close to a megabyte of stack per thread.
#if defined(ORVEX_SANITIZER_THREAD)
constexpr size_t kMinHostStack = 2 * 1024 * 1024;
#else
// Floor for every host stack. The requested size is scaled by the factor below, and the result is
// raised to this floor when smaller.
constexpr size_t kMinHostStack = 256 * 1024;
#endif
// The host stack is the requested byte size times this factor, then rounded up to whole 4096-byte
// pages. For example, 3000 words is 12000 bytes; times 32 is 384000, which is above the 256 KiB
// floor and rounds up to 385024.
constexpr size_t kHostStackFactor = 32;
// Fill byte written over the whole host stack before the thread starts. Stack use is measured by
// counting how many leading bytes still hold it.
constexpr unsigned char kStackPaint = 0xA5;
// Capacity of the deferred-call queue. A pend made while it is full returns false.
constexpr size_t kTimerQueueLength = 16;
// Heap size used when UMBO_HEAP_SIZE is absent or rejected.
constexpr size_t kDefaultHeapSize = 4 * 1024 * 1024;

using Clock = std::chrono::steady_clock;
// Zero point for every nanosecond figure here: now_ns, deadlines and the tick are all measured
// from this value, taken at static initialisation.
const Clock::time_point g_process_start = Clock::now();

// One kernel task, built by placement new inside caller-provided UmboPortTaskStorage. The fields
// used with `wake` (notifications, locals, suspended, deleted) are guarded by `mutex`.
struct Task {
    uint32_t number = 0; // unique for the run
    UmboPortTaskFunction function = nullptr;
    void* argument = nullptr;
    char name[32] = {};
    uint32_t priority = 0;
    // The kernel-side stack the caller supplied. The thread never runs on it; it only feeds
    // snapshot figures and the high-water mark.
    uint32_t* stack_buffer = nullptr;
    uint32_t stack_words = 0;

    // The mmap'd, painted stack the host thread actually runs on. It is unmapped by task delete.
    unsigned char* host_stack = nullptr;
    size_t host_stack_size = 0;
    // The frame at the task's entry: its stack use is measured from here
    // (above it sit the C library's thread descriptor and TLS). 0 until the
    // task runs.
    std::atomic<uintptr_t> entry_frame{0};
    // Valid only while thread_running is true.
    pthread_t thread{};
    bool thread_running = false; // host thread created and not yet joined
    // Per-thread CPU-time clock, read by snapshots. has_cpu_clock records whether
    // pthread_getcpuclockid succeeded.
    clockid_t cpu_clock{};
    bool has_cpu_clock = false;

    // Guards the notification arrays, locals, suspended and deleted, and is the lock `wake` waits
    // with.
    std::mutex mutex;
    std::condition_variable wake;
    // Per index: the accumulated bits, and whether a notification arrived that has not yet been
    // consumed by a wait or a state clear.
    uint32_t notify_value[UMBO_PORT_NOTIFY_INDICES] = {};
    bool notify_pending[UMBO_PORT_NOTIFY_INDICES] = {};
    void* locals[UMBO_PORT_LOCAL_POINTERS] = {};
    bool suspended = false;
    bool deleted = false;
    // Written by the task itself and read without a lock by snapshots. It is only a display hint,
    // so relaxed ordering is used.
    std::atomic<bool> blocked{false};
    // Count of notifiers between releasing `mutex` and finishing notify_all. Delete spins until
    // this reaches zero, so the condition variable is not destroyed under a notifier.
    std::atomic<uint32_t> notifiers{0}; // between unlock and notify_all
    // Fault injection: fail a check at the next kernel call.
    std::atomic<bool> fail_check{false};
    // The monitor the task waits in, so an injected failure can wake it.
    std::atomic<struct Monitor*> waiting_in{nullptr};
    // Set by setjmp in the trampoline. exit_if_deleted longjmps back here to end a deleted task's
    // thread.
    std::jmp_buf exit_point;
};
// Task is constructed in place in the caller's storage, so that storage must be large enough and
// aligned enough.
static_assert(sizeof(Task) <= sizeof(UmboPortTaskStorage), "grow UmboPortTaskStorage");
static_assert(alignof(Task) <= alignof(UmboPortTaskStorage), "UmboPortTaskStorage alignment");

// Condition monitor. notify_all only sets notify_pending under `mutex`; the actual broadcast
// happens when the holder exits the monitor or starts waiting in it.
struct Monitor {
    std::mutex mutex;
    std::condition_variable condition;
    std::atomic<uint32_t> notifiers{0}; // between unlock and notify_all
    bool notify_pending = false;        // guarded by mutex
};
static_assert(sizeof(Monitor) <= sizeof(UmboPortMonitor), "grow UmboPortMonitor");

// One deferred call, run later by the timer task.
struct PendedCall {
    UmboPortPendedFunction function;
    void* parameter1;
    uint32_t parameter2;
};

// Task registry, in creation order.
std::mutex g_tasks_mutex;
// Guarded by g_tasks_mutex.
std::vector<Task*> g_tasks;
// Task numbers start at 1 and only increase, so a handle's number is never reused within a run.
std::atomic<uint32_t> g_next_task_number{1};

std::atomic<bool> g_scheduler_started{false};
Clock::time_point g_scheduler_start_time;
// Recursive so that the same thread can nest scheduler suspends. It excludes only other threads
// that also take it (scheduler suspend and task delete).
std::recursive_mutex g_scheduler_lock;
// Recursive so that nested critical-section entries by the same thread, including handlers, do not
// deadlock.
std::recursive_mutex g_critical;

Task* g_idle_task = nullptr;
Task* g_timer_task = nullptr;
std::mutex g_timer_mutex;
std::condition_variable g_timer_wake;
// Guarded by g_timer_mutex and bounded by kTimerQueueLength.
std::deque<PendedCall> g_timer_queue;

// Set once by the first crash claim. guard() then parks every thread except the owner.
std::atomic<bool> g_crashed{false};
// Tick at start: UMBO_TICK_START in the environment (e.g. 0xFFFFF000 to
// exercise wrap-around), else 0.
int64_t initial_tick_offset() {
    const char* text = std::getenv("UMBO_TICK_START");
    if(text == nullptr) return 0;
    // Base 0 lets strtoul accept hex, octal or decimal text, and the mask keeps only the low 32
    // bits. Unparseable text yields 0.
    return static_cast<int64_t>(std::strtoul(text, nullptr, 0) & 0xFFFFFFFFu);
}
std::atomic<int64_t> g_tick_offset{initial_tick_offset()};

// Some task has a check to fail (umbo_port_sim_fail_check): keeps the
// common path of guard() to one relaxed load.
std::atomic<bool> g_fail_check_pending{false};

// The task this host thread runs. It stays null on the reset context and on handler threads that
// are not tasks.
thread_local Task* t_current = nullptr;
// Per thread, so only the thread that suspended the scheduler sees it reported as Suspended.
thread_local uint32_t t_scheduler_depth = 0;
thread_local uint32_t t_critical_nesting = 0;
// Non-zero while this thread runs an interrupt handler; set through set_exception.
thread_local uint32_t t_exception = 0;
// Depth of interrupt-disable calls by this thread. It only affects umbo_port_interrupts_masked.
thread_local uint32_t t_masked = 0;
thread_local bool t_crash_owner = false;
// Wake-ups raised inside the critical section, sent when the caller leaves
// it, so the woken task does not run straight into the held section.
constexpr size_t kDeferredWakes = 8;
// Holds up to eight distinct tasks. A further notify inside the section wakes its task immediately
// instead.
thread_local Task* t_deferred_wakes[kDeferredWakes];
thread_local size_t t_deferred_wake_count = 0;

Task* as_task(UmboPortTaskHandle handle) {
    return static_cast<Task*>(handle);
}

void check(bool condition, const char* what) {
    if(!condition) umbo_port_internal::assert_failed(what);
}

// Blocking is not allowed in a handler or inside the critical section.
void check_may_block() {
    // Both conditions are per thread, so they only refuse calls made by the blocking thread
    // itself.
    check(t_exception == 0, "blocking call from an interrupt handler");
    check(t_critical_nesting == 0, "blocking call inside the critical section");
}

// Maps, paints and records the host stack. It does not start a thread; launch does that.
void paint_and_watch_stack(Task* task, size_t requested_bytes) {
    size_t size = std::max(kMinHostStack, requested_bytes * kHostStackFactor);
    size = (size + 4095) & ~static_cast<size_t>(4095);
    // Anonymous private mapping, so the stack is separate from the heap and can be unmapped on
    // delete.
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                       -1, 0);
    check(stack != MAP_FAILED, "host stack allocation failed");
    // Painting the whole region lets stack_used find the deepest frame by scanning from the low
    // end, since the stack grows downward from the high end.
    std::memset(stack, kStackPaint, size);
    task->host_stack = static_cast<unsigned char*>(stack);
    task->host_stack_size = size;
}

void* task_trampoline(void* argument) {
    Task* task = static_cast<Task*>(argument);
    // Records this frame's address, so stack_used counts only the task's own frames and not the
    // thread descriptor and TLS placed above it.
    task->entry_frame.store(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    t_current = task;
    // setjmp returns 0 on the way in. It returns nonzero only after exit_if_deleted longjmps here,
    // which ends the thread so that delete's pthread_join returns.
    if(setjmp(task->exit_point) == 0) {
        task->function(task->argument);
        // A kernel task must never return from its function.
        umbo_port_internal::assert_failed("task function returned");
    }
    // Deleted while suspended: unwound to here.
    t_current = nullptr;
    return nullptr;
}

void launch(Task* task) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Makes the thread run on the painted region, which is what allows stack use to be measured.
    pthread_attr_setstack(&attributes, task->host_stack, task->host_stack_size);
    int error = pthread_create(&task->thread, &attributes, task_trampoline, task);
    pthread_attr_destroy(&attributes);
    check(error == 0, "host thread creation failed");
    // Read by snapshots under the task registry lock, which the caller holds.
    task->has_cpu_clock = pthread_getcpuclockid(task->thread, &task->cpu_clock) == 0;
    // Host thread names are limited to 15 characters; the kernel keeps the full name.
    char short_name[16];
    std::snprintf(short_name, sizeof(short_name), "%.15s", task->name);
    pthread_setname_np(task->thread, short_name);
    // Set after creation succeeded. Delete joins the thread only when this is set.
    task->thread_running = true;
}

// Waits on the calling task's condition until `ready` holds or the deadline
// passes; marks the task Blocked meanwhile. Returns whether `ready` holds.
// An injected check failure also ends the wait; the failure itself is taken
// once the task's lock has been let go (see fail_injected_check).
template <typename Predicate>
bool task_wait(Task* task, std::unique_lock<std::mutex>& lock, uint64_t deadline, Predicate ready) {
    // Relaxed, because it is only read by snapshots for display.
    task->blocked.store(true, std::memory_order_relaxed);
    // Lets an injected check failure end the wait even when `ready` is false.
    auto ready_or_failing = [&] { return ready() || task->fail_check.load(); };
    // UINT64_MAX means wait without a deadline. Any other value is an absolute time in nanoseconds
    // since g_process_start.
    if(deadline == UINT64_MAX) {
        task->wake.wait(lock, ready_or_failing);
    } else {
        task->wake.wait_until(lock, g_process_start + std::chrono::nanoseconds(deadline), ready_or_failing);
    }
    task->blocked.store(false, std::memory_order_relaxed);
    // The lock is released before guard() so that the failure handler does not run holding the
    // task's mutex. guard() consumes fail_check through its exchange.
    if(task->fail_check.load() && !ready()) {
        lock.unlock();
        umbo_port_internal::guard();
    }
    return ready();
}

// longjmp does not run the unique_lock's destructor, so the mutex is unlocked first; otherwise it
// would stay locked into the task's destruction.
void exit_if_deleted(Task* task, std::unique_lock<std::mutex>& lock) {
    if(task->deleted) {
        lock.unlock();
        std::longjmp(task->exit_point, 1);
    }
}

void idle_task_function(void*) {
    // Nothing to do on the host: the idle task's share is what remains of
    // wall-clock time. It parks without being marked blocked or suspended:
    // it is always ready to run, as on the device.
    umbo_port_park_forever();
}

// The C++ library's condition variable calls reach the C library through
// lazily bound entries: the first call anywhere runs the dynamic linker's
// resolver (some 3 KB of frames with the saved vector registers). Made here,
// on the reset context, so that no task's stack use counts them. (The
// programs themselves are linked to bind at load time; see CMakeLists.txt.)
void bind_library_calls() {
    // Local objects exist only to force the library's wait and notify paths to bind once.
    std::mutex mutex;
    std::condition_variable condition;
    std::atomic<bool> woken{false};
    std::thread notifier([&] {
        // Keeps notifying until the waiter confirms it woke. A notification sent before the waiter
        // reached wait() is lost, and the loop simply repeats it.
        while(!woken.load()) {
            { std::lock_guard<std::mutex> lock(mutex); }
            condition.notify_one();
            condition.notify_all();
            std::this_thread::yield();
        }
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // No predicate: either a notification or a spurious wake-up returns, and either one has
        // already made the calls bind.
        condition.wait(lock);
    }
    woken.store(true);
    notifier.join();
}

void timer_task_function(void*) {
    for(;;) {
        PendedCall call;
        {
            // Checked before each wait, so a crash or an injected failure is taken between
            // deferred calls.
            umbo_port_internal::guard();
            std::unique_lock<std::mutex> lock(g_timer_mutex);
            g_timer_task->blocked.store(true, std::memory_order_relaxed);
            // This is the only waiter on g_timer_wake, which is why pend uses notify_one.
            g_timer_wake.wait(lock, [] { return !g_timer_queue.empty(); });
            g_timer_task->blocked.store(false, std::memory_order_relaxed);
            // The call is copied out and the queue lock released before running it, so a deferred
            // call may pend another without deadlocking on g_timer_mutex.
            call = g_timer_queue.front();
            g_timer_queue.pop_front();
        }
        // Inside the critical section, as a task cannot run while a handler
        // does: what an interrupt deferred is never visible to it.
        umbo_port_critical_enter();
        call.function(call.parameter1, call.parameter2);
        umbo_port_critical_exit();
    }
}

} // namespace

namespace umbo_port_internal {

void guard() {
    // After a crash, every thread but the crash owner stops at its next kernel call.
    if(g_crashed.load(std::memory_order_acquire) && !t_crash_owner) umbo_port_park_forever();
    if(g_fail_check_pending.load(std::memory_order_relaxed) && t_current != nullptr &&
       t_exception == 0 && t_current->fail_check.exchange(false)) {
        umbo_port_check_failed();
    }
}

void set_exception(uint32_t exception) {
    t_exception = exception;
}

// Nanoseconds since g_process_start, on the monotonic steady clock.
uint64_t now_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - g_process_start).count());
}

void assert_failed(const char* what) {
    umbo_port_assert_failed(what);
}

} // namespace umbo_port_internal

using umbo_port_internal::guard;

extern "C" {

// ---- Scheduler ---------------------------------------------------------------

void umbo_port_scheduler_start(void) {
    guard();
    // A second call returns at once; it does not create the idle and timer tasks again.
    if(g_scheduler_started.load()) return;
    // Done before any task thread exists, so those resolver frames land on the reset context's
    // stack.
    bind_library_calls();

    UmboPortTaskStorage* storage = nullptr;
    uint32_t* stack = nullptr;
    uint32_t words = 0;
    umbo_port_get_idle_task_memory(&storage, &stack, &words);
    g_idle_task = as_task(
        umbo_port_task_create_static(idle_task_function, "(-_-)", words, nullptr, 0, stack, storage));
    umbo_port_get_timer_task_memory(&storage, &stack, &words);
    g_timer_task = as_task(umbo_port_task_create_static(timer_task_function, "TimersSrv", words,
                                                        nullptr, 30, stack, storage));
    if(g_idle_task == nullptr || g_timer_task == nullptr) return;

    {
        // Launching under the registry lock means a task created concurrently is launched exactly
        // once: either here, or by create itself once it sees the started flag.
        std::lock_guard<std::mutex> lock(g_tasks_mutex);
        g_scheduler_start_time = Clock::now();
        g_scheduler_started.store(true);
        for(Task* task : g_tasks) {
            if(!task->thread_running) launch(task);
        }
    }
    // The reset context has nothing left to do.
    umbo_port_park_forever();
}

UmboPortSchedulerState umbo_port_scheduler_state(void) {
    if(!g_scheduler_started.load(std::memory_order_acquire)) return UmboPortSchedulerNotStarted;
    // The depth is per thread, so other threads still see Running while one thread holds the
    // scheduler lock.
    return t_scheduler_depth > 0 ? UmboPortSchedulerSuspended : UmboPortSchedulerRunning;
}

void umbo_port_scheduler_suspend(void) {
    guard();
    check(t_exception == 0, "scheduler lock from an interrupt handler");
    check(t_critical_nesting == 0, "scheduler lock inside the critical section");
    // Other tasks keep running. Only another thread calling scheduler suspend or task delete waits
    // on this lock.
    g_scheduler_lock.lock();
    t_scheduler_depth++;
}

// Must be called by the same thread that suspended, since a recursive mutex can only be unlocked
// by its owner. It always returns false.
bool umbo_port_scheduler_resume(void) {
    check(t_scheduler_depth > 0, "scheduler resumed without being suspended");
    t_scheduler_depth--;
    g_scheduler_lock.unlock();
    return false;
}

// ---- Tasks -------------------------------------------------------------------

UmboPortTaskHandle umbo_port_task_create_static(UmboPortTaskFunction function, const char* name,
                                                uint32_t stack_words, void* argument,
                                                uint32_t priority, uint32_t* stack_buffer,
                                                UmboPortTaskStorage* storage) {
    guard();
    // Invalid arguments return nullptr without touching storage. A null name is accepted and
    // stored as empty.
    if(function == nullptr || storage == nullptr || stack_buffer == nullptr || stack_words == 0 ||
       priority >= UMBO_PORT_MAX_PRIORITIES) {
        return nullptr;
    }
    // Placement new; the storage stays owned by the caller and is reused only after delete runs
    // the destructor.
    Task* task = new(storage) Task();
    task->number = g_next_task_number.fetch_add(1);
    task->function = function;
    task->argument = argument;
    // Names longer than 31 characters are truncated.
    std::snprintf(task->name, sizeof(task->name), "%s", name != nullptr ? name : "");
    task->priority = priority;
    task->stack_buffer = stack_buffer;
    task->stack_words = stack_words;
    paint_and_watch_stack(task, static_cast<size_t>(stack_words) * 4);

    std::lock_guard<std::mutex> lock(g_tasks_mutex);
    g_tasks.push_back(task);
    // Before the scheduler starts, the task is only registered; umbo_port_scheduler_start launches
    // it later.
    if(g_scheduler_started.load()) launch(task);
    return task;
}

void umbo_port_task_delete(UmboPortTaskHandle handle) {
    guard();
    Task* task = as_task(handle);
    // Refuses a null handle and self-deletion, since the calling thread would otherwise have to
    // join itself.
    check(task != nullptr && task != t_current, "a task cannot delete itself");
    check_may_block();
    {
        // Under the scheduler lock too: thread enumeration holds it while it
        // reads the stacks of the tasks it found, so no task it found can be
        // unmapped under it.
        std::lock_guard<std::recursive_mutex> scheduler(g_scheduler_lock);
        // Lock order is the scheduler lock, then the registry lock.
        std::lock_guard<std::mutex> lock(g_tasks_mutex);
        auto found = std::find(g_tasks.begin(), g_tasks.end(), task);
        check(found != g_tasks.end(), "deleting an unknown task");
        g_tasks.erase(found);
    }
    // A task created but never launched has no thread, so there is nothing to join.
    if(task->thread_running) {
        // The task ends at its next kernel wait: normally the suspension it
        // is in, or about to enter, once its work is done.
        {
            std::lock_guard<std::mutex> lock(task->mutex);
            // Set under the task's mutex so a waiting predicate sees it. The task leaves through
            // exit_if_deleted on its next suspend, delay or notification wait, and the join blocks
            // until it does.
            task->deleted = true;
        }
        task->wake.notify_all();
        pthread_join(task->thread, nullptr);
        task->thread_running = false;
    }
    while(task->notifiers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    munmap(task->host_stack, task->host_stack_size);
    // Only the destructor runs; the storage belongs to the caller.
    task->~Task();
}

void umbo_port_task_suspend(UmboPortTaskHandle handle) {
    guard();
    Task* task = t_current;
    check(task != nullptr && t_exception == 0, "suspend without a task");
    // A host thread cannot be stopped where it runs: only the caller.
    check(handle == nullptr || as_task(handle) == task, "suspend of another task");
    check_may_block();
    std::unique_lock<std::mutex> lock(task->mutex);
    // A resume that arrived earlier is not remembered: this sets the flag again and waits for the
    // next resume, or for deletion.
    task->suspended = true;
    task_wait(task, lock, UINT64_MAX, [task] { return !task->suspended || task->deleted; });
    exit_if_deleted(task, lock);
}

void umbo_port_task_resume(UmboPortTaskHandle handle) {
    guard();
    Task* task = as_task(handle);
    check(task != nullptr, "resume without a task");
    {
        std::lock_guard<std::mutex> lock(task->mutex);
        task->suspended = false;
    }
    // Notified after the lock is released, so the woken task can take the mutex at once.
    task->wake.notify_all();
}

UmboPortTaskHandle umbo_port_task_current(void) {
    // Returns nullptr inside a handler even on a task's thread, as handlers run outside any task.
    return t_exception != 0 ? nullptr : t_current;
}

void* umbo_port_task_get_local(UmboPortTaskHandle handle, uint32_t index) {
    // A null handle means the calling task.
    Task* task = handle != nullptr ? as_task(handle) : t_current;
    check(task != nullptr && index < UMBO_PORT_LOCAL_POINTERS, "bad task local");
    std::lock_guard<std::mutex> lock(task->mutex);
    return task->locals[index];
}

void umbo_port_task_set_local(UmboPortTaskHandle handle, uint32_t index, void* value) {
    Task* task = handle != nullptr ? as_task(handle) : t_current;
    check(task != nullptr && index < UMBO_PORT_LOCAL_POINTERS, "bad task local");
    std::lock_guard<std::mutex> lock(task->mutex);
    task->locals[index] = value;
}

const char* umbo_port_task_name(UmboPortTaskHandle handle) {
    Task* task = handle != nullptr ? as_task(handle) : t_current;
    return task != nullptr ? task->name : nullptr;
}

uint32_t umbo_port_task_priority(UmboPortTaskHandle handle) {
    Task* task = handle != nullptr ? as_task(handle) : t_current;
    return task != nullptr ? task->priority : 0;
}

// Reads another thread's stack: the paint below its deepest frame.
__attribute__((no_sanitize("address", "thread"))) uint32_t
umbo_port_task_stack_used(UmboPortTaskHandle handle) {
    Task* task = handle != nullptr ? as_task(handle) : t_current;
    if(task == nullptr || task->host_stack == nullptr) return 0;
    uintptr_t entry = task->entry_frame.load();
    if(entry == 0) return 0; // not running yet
    // volatile forces a real read of each byte while the owning thread may be writing it.
    const volatile unsigned char* bottom = task->host_stack;
    size_t painted = 0;
    while(painted < task->host_stack_size && bottom[painted] == kStackPaint) painted++;
    uintptr_t deepest = reinterpret_cast<uintptr_t>(task->host_stack) + painted;
    // Bytes between the deepest touched byte and the entry frame. For example, an entry frame at
    // base+262000 and the first unpainted byte at base+258000 give 4000 bytes. The result is 0
    // before the task runs.
    return deepest < entry ? static_cast<uint32_t>(entry - deepest) : 0;
}

uint32_t umbo_port_task_stack_high_water(UmboPortTaskHandle handle) {
    Task* task = handle != nullptr ? as_task(handle) : t_current;
    if(task == nullptr || task->host_stack == nullptr) return 0;
    uint32_t asked = task->stack_words;
    // Bytes are rounded up to words: 1001 bytes count as 251 words. With 512 words asked, the
    // result is 261.
    uint32_t used = (umbo_port_task_stack_used(task) + 3) / 4;
    return used < asked ? asked - used : 0;
}

void umbo_port_task_yield(void) {
    guard();
    check(t_exception == 0, "yield from an interrupt handler");
    std::this_thread::yield();
}

void umbo_port_task_delay(uint32_t ticks) {
    guard();
    check_may_block();
    // A zero delay only yields and does not block.
    if(ticks == 0) {
        std::this_thread::yield();
        return;
    }
    Task* task = t_current;
    uint64_t deadline = umbo_port_deadline(ticks);
    // With no task (the reset context), it simply sleeps until the deadline.
    if(task == nullptr) {
        std::this_thread::sleep_until(g_process_start + std::chrono::nanoseconds(deadline));
        return;
    }
    std::unique_lock<std::mutex> lock(task->mutex);
    // The only early wake-up is deletion, so returning normally means the deadline passed.
    task_wait(task, lock, deadline, [task] { return task->deleted; });
    exit_if_deleted(task, lock);
    lock.unlock();
    // A crash claimed during the sleep parks this thread here instead of letting it continue.
    guard();
}

// ---- Notifications -------------------------------------------------------------

void umbo_port_task_notify(UmboPortTaskHandle handle, uint32_t index, uint32_t bits) {
    guard();
    Task* task = as_task(handle);
    check(task != nullptr && index < UMBO_PORT_NOTIFY_INDICES, "bad notification");
    {
        std::lock_guard<std::mutex> lock(task->mutex);
        // Bits accumulate by OR until a wait or value clear takes them.
        task->notify_value[index] |= bits;
        task->notify_pending[index] = true;
        // Counted before the mutex is released, so delete cannot destroy the task until the
        // matching decrement after the notify.
        task->notifiers.fetch_add(1, std::memory_order_relaxed);
    }
    if(t_critical_nesting > 0) {
        for(size_t i = 0; i < t_deferred_wake_count; i++) {
            // The task is already queued; this call drops its own count, and the queued entry will
            // be decremented when it is flushed.
            if(t_deferred_wakes[i] == task) {
                task->notifiers.fetch_sub(1, std::memory_order_release);
                return;
            }
        }
        // When the queue is full, execution falls through to an immediate wake-up.
        if(t_deferred_wake_count < kDeferredWakes) {
            t_deferred_wakes[t_deferred_wake_count++] = task;
            return;
        }
    }
    task->wake.notify_all();
    task->notifiers.fetch_sub(1, std::memory_order_release);
}

bool umbo_port_task_notify_wait(uint32_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                                uint32_t* value, uint32_t timeout) {
    guard();
    Task* task = t_current;
    check(task != nullptr && index < UMBO_PORT_NOTIFY_INDICES, "notification wait without a task");
    // A zero timeout only polls, so it is allowed inside handlers and critical sections.
    if(timeout != 0) check_may_block();
    uint64_t deadline = umbo_port_deadline(timeout);
    std::unique_lock<std::mutex> lock(task->mutex);
    // A pending notification is taken without clearing on entry and without waiting.
    if(!task->notify_pending[index]) {
        task->notify_value[index] &= ~clear_on_entry;
        if(timeout != 0) {
            task_wait(task, lock, deadline,
                      [task, index] { return task->notify_pending[index] || task->deleted; });
            exit_if_deleted(task, lock);
        }
    }
    // The value is written even when no notification arrived.
    if(value != nullptr) *value = task->notify_value[index];
    if(!task->notify_pending[index]) return false;
    // Consumes the notification: clear_on_exit bits are removed and the pending flag is reset.
    task->notify_value[index] &= ~clear_on_exit;
    task->notify_pending[index] = false;
    return true;
}

uint32_t umbo_port_task_notify_value_clear(UmboPortTaskHandle handle, uint32_t index, uint32_t bits) {
    Task* task = handle != nullptr ? as_task(handle) : t_current;
    check(task != nullptr && index < UMBO_PORT_NOTIFY_INDICES, "bad notification");
    std::lock_guard<std::mutex> lock(task->mutex);
    uint32_t before = task->notify_value[index];
    task->notify_value[index] &= ~bits;
    // Returns the value before clearing.
    return before;
}

bool umbo_port_task_notify_state_clear(UmboPortTaskHandle handle, uint32_t index) {
    Task* task = handle != nullptr ? as_task(handle) : t_current;
    check(task != nullptr && index < UMBO_PORT_NOTIFY_INDICES, "bad notification");
    std::lock_guard<std::mutex> lock(task->mutex);
    bool was = task->notify_pending[index];
    task->notify_pending[index] = false;
    return was;
}

// ---- Snapshot ---------------------------------------------------------------------

uint32_t umbo_port_task_count(void) {
    std::lock_guard<std::mutex> lock(g_tasks_mutex);
    return static_cast<uint32_t>(g_tasks.size());
}

uint32_t umbo_port_task_snapshot(UmboPortTaskStatus* status, uint32_t capacity, uint32_t* total) {
    std::lock_guard<std::mutex> lock(g_tasks_mutex);
    // Wall time since the scheduler started, or 0 before it started. The idle figure and `total`
    // are derived from it.
    uint64_t wall_ns = g_scheduler_started.load()
                           ? static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                       Clock::now() - g_scheduler_start_time)
                                                       .count())
                           : 0;
    uint64_t busy_ns = 0;
    uint32_t count = 0;
    UmboPortTaskStatus* idle = nullptr;
    for(Task* task : g_tasks) {
        // Stops at capacity. The return value counts only the entries actually filled.
        if(count == capacity) break;
        UmboPortTaskStatus& out = status[count++];
        out.handle = task;
        out.number = task->number;
        out.name = task->name;
        out.priority = task->priority;
        // The figures of the stack the task asked for (it runs on a larger
        // host stack of its own).
        out.stack_base = reinterpret_cast<uintptr_t>(task->stack_buffer);
        // Address of the last word of the requested stack. For example, base 0x1000 with 256 words
        // gives 0x13FC.
        out.stack_end = out.stack_base + static_cast<uintptr_t>(task->stack_words) * 4 - 4;
        bool suspended;
        {
            std::lock_guard<std::mutex> task_lock(task->mutex);
            suspended = task->suspended;
        }
        // Running means the task that is taking the snapshot. Other tasks show Ready even when
        // they are busy on another core.
        if(task == t_current) {
            out.state = UmboPortTaskStateRunning;
        } else if(suspended) {
            out.state = UmboPortTaskStateSuspended;
        } else if(task->blocked.load(std::memory_order_relaxed)) {
            out.state = UmboPortTaskStateBlocked;
        } else {
            out.state = UmboPortTaskStateReady;
        }
        uint64_t cpu_ns = 0;
        timespec spent{};
        // CPU time is read only for threads that exist and have a clock; otherwise it stays 0.
        if(task->thread_running && task->has_cpu_clock && clock_gettime(task->cpu_clock, &spent) == 0) {
            cpu_ns = static_cast<uint64_t>(spent.tv_sec) * 1000000000u + static_cast<uint64_t>(spent.tv_nsec);
        }
        if(task == g_idle_task) {
            idle = &out;
        } else {
            busy_ns += cpu_ns;
            out.runtime = umbo_port_internal::ns_to_cycles(cpu_ns);
        }
    }
    if(idle != nullptr) {
        // Idle is given the wall time not spent by other tasks. For example, 10 s of wall time and
        // 3 s of busy CPU give the idle task 7 s. With two cores, busy time can exceed wall time,
        // and then it is clamped to 0.
        idle->runtime = umbo_port_internal::ns_to_cycles(wall_ns > busy_ns ? wall_ns - busy_ns : 0);
    }
    if(total != nullptr) *total = umbo_port_internal::ns_to_cycles(wall_ns);
    return count;
}

// ---- Interrupt state and critical section ------------------------------------------

bool umbo_port_in_isr(void) {
    return t_exception != 0;
}

uint32_t umbo_port_active_exception(void) {
    return t_exception;
}

bool umbo_port_interrupts_masked(void) {
    return t_masked != 0;
}

void umbo_port_disable_interrupts(void) {
    // Disabling interrupts is taking the critical section plus a per-thread count.
    umbo_port_critical_enter();
    t_masked++;
}

void umbo_port_enable_interrupts(void) {
    check(t_masked > 0, "interrupts enabled without being disabled");
    t_masked--;
    umbo_port_critical_exit();
}

void umbo_port_mask_for_crash(void) {
    // Counts as masked without taking the critical section, so a crash report does not block on
    // another thread's section.
    t_masked++;
}

void umbo_port_critical_enter(void) {
    // guard() runs before locking, so a parked thread never holds g_critical.
    guard();
    g_critical.lock();
    t_critical_nesting++;
}

void umbo_port_critical_exit(void) {
    check(t_critical_nesting > 0, "critical section left without being entered");
    t_critical_nesting--;
    g_critical.unlock();
    // Deferred wake-ups are sent only when the outermost section is left, and after unlocking, so
    // the woken task does not block on the held lock.
    if(t_critical_nesting == 0 && t_deferred_wake_count > 0) {
        size_t count = t_deferred_wake_count;
        // The count is reset before notifying, since the buffer is per thread and its entries are
        // still counted by their notifiers.
        t_deferred_wake_count = 0;
        for(size_t i = 0; i < count; i++) {
            t_deferred_wakes[i]->wake.notify_all();
            t_deferred_wakes[i]->notifiers.fetch_sub(1, std::memory_order_release);
        }
    }
}

uint32_t umbo_port_critical_nesting(void) {
    return t_critical_nesting;
}

uint32_t umbo_port_set_interrupt_mask_from_isr(void) {
    // Returns the prior nesting. For example, at nesting 1 this returns 1 and leaves the nesting
    // at 2; the matching clear brings it back to 1 and checks that it equals 1.
    uint32_t previous = t_critical_nesting;
    umbo_port_critical_enter();
    return previous;
}

void umbo_port_clear_interrupt_mask_from_isr(uint32_t mask) {
    umbo_port_critical_exit();
    check(t_critical_nesting == mask, "interrupt mask restored out of order");
}

// ---- Deferred calls --------------------------------------------------------------------

bool umbo_port_pend_function_call(UmboPortPendedFunction function, void* parameter1,
                                  uint32_t parameter2) {
    guard();
    check(function != nullptr, "null deferred call");
    {
        std::lock_guard<std::mutex> lock(g_timer_mutex);
        // When the queue is full, false is returned and nothing is queued.
        if(g_timer_queue.size() >= kTimerQueueLength) return false;
        g_timer_queue.push_back(PendedCall{function, parameter1, parameter2});
    }
    g_timer_wake.notify_one();
    return true;
}

// ---- Time -------------------------------------------------------------------------------

uint32_t umbo_port_tick(void) {
    int64_t ms = static_cast<int64_t>(umbo_port_internal::now_ns() / 1000000u);
    // Milliseconds since process start plus the offset, truncated to 32 bits, so the tick wraps.
    // Starting from 0xFFFFF000, it wraps after 4096 ms.
    return static_cast<uint32_t>(ms + g_tick_offset.load(std::memory_order_relaxed));
}

void umbo_port_sim_set_tick(uint32_t value) {
    int64_t ms = static_cast<int64_t>(umbo_port_internal::now_ns() / 1000000u);
    // The offset is chosen so that the tick reads `value` at this moment and keeps counting from
    // there.
    g_tick_offset.store(static_cast<int64_t>(value) - ms);
}

bool umbo_port_sim_fail_check(const char* task_name) {
    if(task_name == nullptr) return false;
    std::lock_guard<std::mutex> registry(g_tasks_mutex);
    // Only the first task with a matching name is marked.
    for(Task* task : g_tasks) {
        if(std::strcmp(task->name, task_name) != 0) continue;
        task->fail_check.store(true);
        // Enables the slow path in guard(). It stays set after the request is consumed.
        g_fail_check_pending.store(true);
        // Wake it wherever it waits, so "next kernel call" comes now.
        {
            std::lock_guard<std::mutex> lock(task->mutex);
            // Wakes the task's own wait; its predicate sees fail_check.
            task->wake.notify_all();
        }
        // A task waiting in a monitor waits on that monitor's condition instead, so that condition
        // is woken too.
        if(Monitor* monitor = task->waiting_in.load()) {
            std::lock_guard<std::mutex> lock(monitor->mutex);
            monitor->condition.notify_all();
        }
        return true;
    }
    return false;
}

uint32_t umbo_port_cycle_counter(void) {
    return umbo_port_internal::ns_to_cycles(umbo_port_internal::now_ns());
}

// ---- Monitors ----------------------------------------------------------------------------

void umbo_port_monitor_init(UmboPortMonitor* monitor) {
    // Placement new into caller storage. Must run before any other monitor call.
    new(monitor) Monitor();
}

void umbo_port_monitor_deinit(UmboPortMonitor* monitor) {
    Monitor* m = reinterpret_cast<Monitor*>(monitor);
    { std::lock_guard<std::mutex> lock(m->mutex); }
    while(m->notifiers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    m->~Monitor();
}

void umbo_port_monitor_enter(UmboPortMonitor* monitor) {
    guard();
    reinterpret_cast<Monitor*>(monitor)->mutex.lock();
}

void umbo_port_monitor_exit(UmboPortMonitor* monitor) {
    Monitor* m = reinterpret_cast<Monitor*>(monitor);
    // With no notify_all since entry, exit is a plain unlock.
    if(!m->notify_pending) {
        m->mutex.unlock();
        return;
    }
    m->notify_pending = false;
    // The broadcast happens after unlocking. It is counted so that deinit waits for it to finish.
    m->notifiers.fetch_add(1, std::memory_order_relaxed);
    m->mutex.unlock();
    m->condition.notify_all();
    m->notifiers.fetch_sub(1, std::memory_order_release);
}

uint64_t umbo_port_deadline(uint32_t timeout) {
    // UMBO_PORT_WAIT_FOREVER maps to the no-deadline value. Otherwise the timeout counts in
    // milliseconds: 250 gives now + 250,000,000 ns.
    if(timeout == UMBO_PORT_WAIT_FOREVER) return UINT64_MAX;
    return umbo_port_internal::now_ns() + static_cast<uint64_t>(timeout) * 1000000u;
}

bool umbo_port_monitor_wait_until(UmboPortMonitor* monitor, uint64_t deadline) {
    guard();
    check_may_block();
    Monitor* m = reinterpret_cast<Monitor*>(monitor);
    // The caller must already hold the monitor from enter. adopt_lock takes over that lock without
    // locking again.
    std::unique_lock<std::mutex> lock(m->mutex, std::adopt_lock);
    // A notify_all made by this holder would otherwise be lost, because exit will not run before
    // the wait. It is broadcast now.
    if(m->notify_pending) {
        m->notify_pending = false;
        m->condition.notify_all();
    }
    Task* task = t_current;
    if(task != nullptr) {
        task->blocked.store(true, std::memory_order_relaxed);
        // Lets umbo_port_sim_fail_check find and wake this monitor.
        task->waiting_in.store(m);
    }
    bool in_time = true;
    // A failure already requested skips the wait entirely.
    if(task != nullptr && task->fail_check.load()) {
        // injected failure: taken by the guard below
    } else if(deadline == UINT64_MAX) {
        // No predicate, so a spurious wake-up also returns true. Callers re-check their own
        // condition.
        m->condition.wait(lock);
    } else {
        in_time = m->condition.wait_until(lock, g_process_start + std::chrono::nanoseconds(deadline)) ==
                  std::cv_status::no_timeout;
        // A timeout reported just as the deadline is reached still counts as in time if the clock
        // is not yet past it.
        if(!in_time) in_time = umbo_port_internal::now_ns() < deadline;
    }
    if(task != nullptr) {
        task->waiting_in.store(nullptr);
        task->blocked.store(false, std::memory_order_relaxed);
    }
    // release() leaves the mutex locked, so the caller still holds the monitor and leaves it
    // through monitor exit.
    lock.release();
    guard();
    return in_time;
}

void umbo_port_monitor_notify_all(UmboPortMonitor* monitor) {
    // The caller must hold the monitor. This only marks the broadcast; waiters wake at exit or
    // when this holder waits.
    reinterpret_cast<Monitor*>(monitor)->notify_pending = true;
}

// ---- Crash support ---------------------------------------------------------------------------

bool umbo_port_crash_claim(void) {
    bool expected = false;
    // Only the first claim across all threads succeeds, and it makes this thread the crash owner.
    if(g_crashed.compare_exchange_strong(expected, true)) {
        t_crash_owner = true;
        return true;
    }
    if(t_crash_owner) return false; // a crash inside the crash report
    // Any other thread stops here for good.
    umbo_port_park_forever();
}

void umbo_port_debug_write(const char* data, size_t size) {
    while(size > 0) {
        // Loops over short writes. An error or a zero-byte write stops output silently.
        ssize_t written = ::write(STDERR_FILENO, data, size);
        if(written <= 0) return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void umbo_port_capture_registers(uint32_t registers[13]) {
    // On targets other than x86-64, every captured value stays 0.
    uint64_t values[12] = {};
#if defined(__x86_64__)
    __asm__ volatile("mov %%rdi, %0\n\tmov %%rsi, %1\n\tmov %%rdx, %2\n\tmov %%rcx, %3\n\t"
                     "mov %%r8, %4\n\tmov %%r9, %5\n\tmov %%rbx, %6\n\tmov %%rbp, %7"
                     : "=m"(values[0]), "=m"(values[1]), "=m"(values[2]), "=m"(values[3]),
                       "=m"(values[4]), "=m"(values[5]), "=m"(values[6]), "=m"(values[7]));
    __asm__ volatile("mov %%r12, %0\n\tmov %%r13, %1\n\tmov %%r14, %2\n\tmov %%r15, %3"
                     : "=m"(values[8]), "=m"(values[9]), "=m"(values[10]), "=m"(values[11]));
#endif
    // Only the low 32 bits of each 64-bit register are kept.
    for(int i = 0; i < 12; i++) registers[i] = static_cast<uint32_t>(values[i]);
    // The last slot holds the caller's return address.
    registers[12] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

void umbo_port_halt(void) {
    // _exit ends the process at once, without running atexit handlers or flushing stdio.
    _exit(UMBO_PORT_CRASH_EXIT_STATUS);
}

void umbo_port_park_forever(void) {
    // pause returns after each handled signal, so the loop keeps the thread parked.
    for(;;) pause();
}

// ---- Memory --------------------------------------------------------------------------------

void umbo_port_heap_region(uint8_t** start, size_t* size) {
    static uint8_t* region = nullptr;
    static size_t region_size = 0;
    static std::once_flag once;
    // Runs once, so every caller gets the same region.
    std::call_once(once, [] {
        region_size = kDefaultHeapSize;
        if(const char* text = std::getenv("UMBO_HEAP_SIZE")) {
            char* end = nullptr;
            unsigned long long value = std::strtoull(text, &end, 0);
            // The whole string must be a number, and it must lie in [4096, 2^31); anything else
            // keeps the default.
            if(end != text && *end == '\0' && value >= 4096 && value < (1ull << 31)) {
                region_size = static_cast<size_t>(value);
            }
        }
        // aligned_alloc wants the size to be a multiple of the alignment: 5000 becomes 5008. The
        // reported size stays the unrounded value.
        region = static_cast<uint8_t*>(std::aligned_alloc(16, (region_size + 15) & ~size_t{15}));
        check(region != nullptr, "heap region allocation failed");
    });
    *start = region;
    *size = region_size;
}

} // extern "C"
