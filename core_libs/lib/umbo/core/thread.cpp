// Threads: life cycle, standard streams, thread flags and the reaper.

#include "umbo/core/thread.h"

#include <string.h>

#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/memmgr_heap.h"
#include "umbo/core/message_queue.h"
#include "umbo/core/thread_list.h"
#include "umbo/core/umbo_string.h"
#include "umbo/port/port.h"

#include <atomic>
#include <new>

namespace {

// Kernel slots used by the core.
constexpr uint32_t kThreadLocalSlot = 2;
constexpr uint32_t kThreadFlagsIndex = 1;
// At most this many finished threads can wait for the reaper; a further thread_body blocks in its
// queue put until umbo_thread_scrub takes one.
constexpr uint32_t kReaperQueueLength = 8;
// Thread flags travel on this task-notification index; umbo_thread_flags_set and
// umbo_thread_flags_wait must use the same one.
constexpr size_t kMaxStackSize = 0x3FFFC;
// umbo_thread_join sleeps this many ticks between checks of the state.
constexpr uint32_t kJoinPollTicks = 2;
// thread_body waits this long after the callback returns before it reads the traced heap balance.
constexpr uint32_t kTraceSettleMs = 33;
// Host frames are larger than the device's and stand-in code runs on
// firmware threads, so host stack use is only a hint: a thread is warned
// about once its host use exceeds this many times the size it asked for
// (docs/kernel-port.md). Sanitizer builds' frames (red zones, interceptors)
// are several times larger again.
#if defined(ORVEX_SANITIZER_ADDRESS) || defined(ORVEX_SANITIZER_THREAD)
constexpr uint32_t kHostStackWarnFactor = 8;
#else
// With factor 2, a thread that asked for 1024 bytes is warned about only once its host use exceeds
// 2048 bytes.
constexpr uint32_t kHostStackWarnFactor = 2;
#endif
// Warnings one enumeration can hold back until it has let go of the
// scheduler lock (more wait for the next one).
constexpr size_t kStackWarningsPerScan = 8;
constexpr const char* kTag = "UmboThread";

} // namespace

// The record behind each thread. Because container comes first, the handle that task creation
// returns is the record's address: umbo_thread_start checks this, and the reaper passes the record
// straight to the task calls.
struct UmboThread {
    UmboPortTaskStorage container; // first: the task handle is the record
    // Comes from malloc in umbo_thread_set_stack_size and from the pool for service threads;
    // umbo_thread_free releases it, and it refuses service threads.
    uint32_t* stack_buffer;
    // Atomic because joiners and umbo_thread_get_state read it on other threads while thread_body
    // and the reaper write it.
    std::atomic<UmboThreadState> state;
    // The callback's return value, stored before the thread leaves Running.
    int32_t ret;
    UmboThreadCallback callback;
    void* context;
    UmboThreadStateCallback state_callback;
    void* state_context;
    UmboThreadSignalCallback signal_callback;
    void* signal_context;
    // Heap copies owned by the record; the setters replace them and umbo_thread_free releases
    // them.
    char* name;
    char* appid;
    UmboThreadPriority priority;
    // In bytes; 0 until set, and umbo_thread_start refuses 0.
    size_t stack_size;
    // Set only when heap tracing was on, to the allocation balance read as the thread ends.
    size_t heap_size;
    struct {
        UmboThreadStdoutWriteCallback write_callback;
        // Stdout bytes held until a newline or a flush.
        UmboString* buffer;
        void* context;
    } output;
    struct {
        UmboThreadStdinReadCallback read_callback;
        // umbo_thread_stdin_read returns these bytes ahead of anything the read callback gives.
        UmboString* unread_buffer;
        void* context;
    } input;
    // Service threads live in pool memory, must never return, and cannot be joined, freed or given
    // a new stack size.
    bool is_service;
    // Fixed in common_init from the track mode in force when the record is allocated.
    bool heap_trace_enabled;
    std::atomic<bool> stack_warned; // the host stack warning was given
};

namespace {

// Created by umbo_thread_init. thread_body puts record pointers into it and umbo_thread_scrub
// takes them out, so it must exist before any thread returns.
UmboMessageQueue* g_reaper_queue = nullptr;
// Read only in common_init, so a change affects only threads allocated afterwards.
std::atomic<UmboThreadHeapTrackMode> g_heap_track_mode{UmboThreadHeapTrackModeNone};
// The thread whose Stopped callback the reaper is running (outside the
// record: the callback may free the record). A joiner returns only once it
// is no longer its thread.
std::atomic<UmboThread*> g_in_stopped_callback{nullptr};

// Stores the state, then calls the callback, which thus reads the new state.
// Nothing touches the record after the callback: a Stopped callback may free
// it.
void set_state(UmboThread* thread, UmboThreadState state) {
    umbo_assert(thread != nullptr);
    // The callback and its context are read before the store, since once Stopped is visible
    // another thread may free or reconfigure the record.
    UmboThreadStateCallback callback = thread->state_callback;
    void* context = thread->state_context;
    thread->state.store(state);
    if(callback != nullptr) callback(thread, state, context);
}

// Null stays null; a thread without a name is logged as "Thread".
char* copy_or_null(const char* text) {
    return text != nullptr ? strdup(text) : nullptr;
}

// Gate for every setter: a record can be changed only while it is not running, that is before its
// start or after the reaper has stopped it.
void check_stopped(UmboThread* thread) {
    umbo_check(thread != nullptr);
    umbo_check(thread->state.load() == UmboThreadStateStopped);
}

// Goes through the local slot that thread_body fills, and gives null for a null handle.
UmboThread* thread_of(UmboPortTaskHandle task) {
    if(task == nullptr) return nullptr;
    return static_cast<UmboThread*>(umbo_port_task_get_local(task, kThreadLocalSlot));
}

// Fields every allocation path sets up.
void common_init(UmboThread* thread) {
    thread->output.buffer = umbo_string_alloc();
    thread->input.unread_buffer = umbo_string_alloc();
    // The parent is the thread that allocates the record, not the one that later starts it.
    UmboThread* parent = umbo_thread_get_current();
    if(umbo_port_scheduler_state() == UmboPortSchedulerNotStarted) {
        thread->appid = strdup("driver");
    } else if(parent != nullptr && parent->appid != nullptr) {
        thread->appid = strdup(parent->appid);
    } else {
        thread->appid = strdup("unknown");
    }
    thread->priority = UmboThreadPriorityNormal;
    switch(g_heap_track_mode.load()) {
    case UmboThreadHeapTrackModeAll:
        thread->heap_trace_enabled = true;
        break;
    case UmboThreadHeapTrackModeTree:
        thread->heap_trace_enabled = parent != nullptr && parent->heap_trace_enabled;
        break;
    default:
        thread->heap_trace_enabled = false;
        break;
    }
}

// Without a stdout callback, output goes to the log transmitter.
void write_out(UmboThread* thread, const char* data, size_t size) {
    if(thread->output.write_callback != nullptr) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        umbo_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

void flush(UmboThread* thread) {
    size_t size = umbo_string_size(thread->output.buffer);
    // An empty buffer gives no write, so a flush never sends zero bytes.
    if(size == 0) return;
    write_out(thread, umbo_string_get_cstr(thread->output.buffer), size);
    umbo_string_left(thread->output.buffer, 0);
}

UmboThread* current_or_crash() {
    UmboThread* thread = umbo_thread_get_current();
    umbo_check(thread != nullptr);
    return thread;
}

// Whether the thread's host stack use calls for the warning (given once
// per thread; this claims it).
bool claim_stack_warning(UmboThread* thread, uint32_t used) {
    // Example: stack_size 1024 with factor 2, so a use of 2048 gives false and 2049 claims. The
    // exchange makes sure only one of thread_body and an enumeration logs it.
    if(used <= kHostStackWarnFactor * thread->stack_size) return false;
    return !thread->stack_warned.exchange(true);
}

void log_stack_warning(const char* name, uint32_t used, size_t asked) {
    umbo_log_print_format(UmboLogLevelWarn, kTag,
                          "%s used %lu bytes of host stack, more than %lu times the %zu it asked for",
                          name != nullptr ? name : "Thread", static_cast<unsigned long>(used),
                          static_cast<unsigned long>(kHostStackWarnFactor), asked);
}

// Runs on the new task: it registers the record, goes Running, calls the callback, reports the
// heap balance and any stack warning, flushes stdout, goes Stopping and hands itself to the
// reaper.
void thread_body(void* argument) {
    UmboThread* thread = static_cast<UmboThread*>(argument);
    umbo_check(thread != nullptr);
    UmboPortTaskHandle task = umbo_port_task_current();
    // An empty slot shows the task is a fresh one that no other record has claimed.
    umbo_check(umbo_port_task_get_local(task, kThreadLocalSlot) == nullptr);
    umbo_port_task_set_local(task, kThreadLocalSlot, thread);

    umbo_check(thread->state.load() == UmboThreadStateStarting);
    set_state(thread, UmboThreadStateRunning);
    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(thread);

    // ret is written before any later state change, so anyone who sees Stopped also sees the
    // return code.
    thread->ret = thread->callback(thread->context);

    if(thread->is_service) umbo_crash("Service threads MUST NOT return");
    if(thread->heap_trace_enabled) {
        umbo_delay_ms(kTraceSettleMs);
        thread->heap_size = memmgr_heap_get_thread_memory(thread);
        umbo_log_print_format(thread->heap_size != 0 ? UmboLogLevelError : UmboLogLevelInfo,
                              kTag, "%s allocation balance: %zu",
                              thread->name != nullptr ? thread->name : "Thread", thread->heap_size);
        memmgr_heap_disable_thread_trace(thread);
    }
    // Nothing but thread_body and the reaper changes the state, so it must still be Running here.
    umbo_check(thread->state.load() == UmboThreadStateRunning);
    uint32_t used = umbo_port_task_stack_used(nullptr);
    if(claim_stack_warning(thread, used)) log_stack_warning(thread->name, used, thread->stack_size);
    // Flushed before Stopping so that buffered output without a newline is not lost.
    flush(thread);
    set_state(thread, UmboThreadStateStopping);
    // The queue copies the pointer value. The task then suspends itself and waits for the reaper
    // to delete it; reaching the crash means it was resumed.
    umbo_check(umbo_message_queue_put(g_reaper_queue, &thread, UmboWaitForever) == UmboStatusOk);
    umbo_port_task_suspend(nullptr);
    umbo_crash("You are doing it wrong");
}

// Copies `text` (null: empty) into a list item's field, cut to fit.
void copy_text(char (&field)[UMBO_THREAD_LIST_TEXT_SIZE], const char* text) {
    // strnlen stops at size minus 1 so the terminator always fits; with a 16-byte field, a
    // 20-character name keeps its first 15.
    size_t length = text != nullptr ? strnlen(text, UMBO_THREAD_LIST_TEXT_SIZE - 1) : 0;
    if(length > 0) memcpy(field, text, length);
    field[length] = '\0';
}

} // namespace

extern "C" {

// ---- Creation and configuration ----------------------------------------------

UmboThread* umbo_thread_alloc(void) {
    // Value-initialization zeroes every field of the record before common_init fills the shared
    // ones.
    UmboThread* thread = new(malloc(sizeof(UmboThread))) UmboThread();
    common_init(thread);
    return thread;
}

// stack_size must pass the checks in umbo_thread_set_stack_size.
UmboThread* umbo_thread_alloc_ex(const char* name, uint32_t stack_size, UmboThreadCallback callback,
                                 void* context) {
    UmboThread* thread = umbo_thread_alloc();
    umbo_thread_set_name(thread, name);
    umbo_thread_set_stack_size(thread, stack_size);
    umbo_thread_set_callback(thread, callback);
    umbo_thread_set_context(thread, context);
    return thread;
}

UmboThread* umbo_thread_alloc_service(const char* name, uint32_t stack_size,
                                      UmboThreadCallback callback, void* context) {
    // Record and stack both come from the pool; the stack size is taken as given and none of the
    // set_stack_size checks apply.
    UmboThread* thread = new(memmgr_alloc_from_pool(sizeof(UmboThread))) UmboThread();
    common_init(thread);
    thread->stack_buffer = static_cast<uint32_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    thread->is_service = true;
    umbo_thread_set_name(thread, name);
    umbo_thread_set_callback(thread, callback);
    umbo_thread_set_context(thread, context);
    return thread;
}

void umbo_thread_free(UmboThread* thread) {
    check_stopped(thread);
    umbo_check(!thread->is_service);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    umbo_string_free(thread->output.buffer);
    umbo_string_free(thread->input.unread_buffer);
    // The destructor ends the placement-new object before its memory goes back to malloc.
    thread->~UmboThread();
    free(thread);
}

void umbo_thread_set_name(UmboThread* thread, const char* name) {
    check_stopped(thread);
    free(thread->name);
    thread->name = copy_or_null(name);
}

void umbo_thread_set_appid(UmboThread* thread, const char* appid) {
    check_stopped(thread);
    free(thread->appid);
    thread->appid = copy_or_null(appid);
}

void umbo_thread_set_stack_size(UmboThread* thread, size_t size) {
    check_stopped(thread);
    // Example: 4096 passes; 0 and 4098 (not a multiple of 4) fail the check.
    umbo_check(size > 0 && size <= kMaxStackSize && size % 4 == 0);
    umbo_check(!thread->is_service);
    // The old buffer is released first, so setting the size again does not keep two stacks; the
    // contents are not carried over.
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<uint32_t*>(malloc(size));
    thread->stack_size = size;
}

void umbo_thread_set_callback(UmboThread* thread, UmboThreadCallback callback) {
    check_stopped(thread);
    thread->callback = callback;
}

void umbo_thread_set_context(UmboThread* thread, void* context) {
    check_stopped(thread);
    thread->context = context;
}

void umbo_thread_set_state_callback(UmboThread* thread, UmboThreadStateCallback callback) {
    check_stopped(thread);
    thread->state_callback = callback;
}

void umbo_thread_set_priority(UmboThread* thread, UmboThreadPriority priority) {
    check_stopped(thread);
    umbo_check(priority <= 31);
    thread->priority = priority;
}

void umbo_thread_set_signal_callback(UmboThread* thread, UmboThreadSignalCallback callback,
                                     void* context) {
    umbo_check(thread != nullptr);
    // Besides a stopped record, a running thread may change its own signal handler.
    umbo_check(thread->state.load() == UmboThreadStateStopped || thread == umbo_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

// ---- Queries -------------------------------------------------------------------

UmboThreadState umbo_thread_get_state(UmboThread* thread) {
    umbo_check(thread != nullptr);
    return thread->state.load();
}

UmboThreadSignalCallback umbo_thread_get_signal_callback(UmboThread* thread) {
    umbo_check(thread != nullptr);
    return thread->signal_callback;
}

void* umbo_thread_get_signal_context(UmboThread* thread) {
    umbo_check(thread != nullptr);
    return thread->signal_context;
}

int32_t umbo_thread_get_return_code(UmboThread* thread) {
    umbo_check(thread != nullptr);
    return thread->ret;
}

const char* umbo_thread_get_name(UmboThread* thread) {
    umbo_check(thread != nullptr);
    return thread->name;
}

size_t umbo_thread_get_heap_size(UmboThread* thread) {
    umbo_check(thread != nullptr);
    return thread->heap_size;
}

// The id is the record pointer, which is also the task handle, so for the same thread it equals
// umbo_thread_get_current_id.
UmboThreadId umbo_thread_get_id(UmboThread* thread) {
    umbo_check(thread != nullptr);
    return thread;
}

UmboThreadId umbo_thread_get_current_id(void) {
    return umbo_port_task_current();
}

UmboThread* umbo_thread_get_current(void) {
    return thread_of(umbo_port_task_current());
}

const char* umbo_thread_get_appid(UmboThreadId id) {
    // Interrupts, a null id and tasks without a record or appid all report "system".
    if(umbo_port_in_isr() || id == nullptr) return "system";
    UmboThread* thread = thread_of(id);
    if(thread == nullptr || thread->appid == nullptr) return "system";
    return thread->appid;
}

uint32_t umbo_thread_get_stack_space(UmboThreadId id) {
    if(umbo_port_in_isr() || id == nullptr) return 0;
    // The high-water figure is multiplied by 4, the same word size that umbo_thread_start divides
    // stack_size by.
    return umbo_port_task_stack_high_water(id) * 4;
}

const char* umbo_thread_state_name(eTaskState state) {
    static const char* const names[] = {"Running", "Ready", "Blocked", "Suspended", "Deleted", "Invalid"};
    // The table has six entries, indexed 0 to 5; any other value gives "?".
    if(state < 0 || state > 5) return "?";
    return names[state];
}

// ---- Running ---------------------------------------------------------------------

void umbo_thread_start(UmboThread* thread) {
    umbo_check(thread != nullptr);
    umbo_check(thread->callback != nullptr);
    umbo_check(thread->state.load() == UmboThreadStateStopped);
    umbo_check(thread->stack_size != 0);
    // Starting is stored before the task is created, because thread_body may run at once and
    // checks for Starting.
    set_state(thread, UmboThreadStateStarting);
    UmboPortTaskHandle task = umbo_port_task_create_static(
        thread_body, thread->name, static_cast<uint32_t>(thread->stack_size / 4), thread,
        thread->priority, thread->stack_buffer, &thread->container);
    umbo_check(task == static_cast<void*>(thread));
}

// Polls until the thread is Stopped and the reaper is no longer running its Stopped callback,
// since that callback may still use or free the record. It always returns true.
bool umbo_thread_join(UmboThread* thread) {
    umbo_check(thread != nullptr);
    umbo_check(!thread->is_service);
    umbo_check(thread != umbo_thread_get_current());
    while(thread->state.load() != UmboThreadStateStopped || g_in_stopped_callback.load() == thread) {
        umbo_delay_tick(kJoinPollTicks);
    }
    return true;
}

void umbo_thread_yield(void) {
    umbo_check_task_context();
    umbo_port_task_yield();
}

void umbo_thread_suspend(UmboThreadId id) {
    umbo_check(id != nullptr);
    umbo_check(id == umbo_thread_get_current_id());
    // Only the calling thread may suspend itself.
    umbo_port_task_suspend(id);
}

uint32_t umbo_thread_flags_set(UmboThreadId id, uint32_t flags) {
    if(id == nullptr || (flags & UmboFlagError) != 0) return UmboFlagErrorParameter;
    umbo_port_task_notify(id, kThreadFlagsIndex, flags);
    // Clearing with a mask of 0 only reads the value, so the caller gets the flags as they stand
    // after the set.
    return umbo_port_task_notify_value_clear(id, kThreadFlagsIndex, 0);
}

uint32_t umbo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(umbo_kernel_is_irq_or_masked()) return UmboFlagErrorISR;
    if(flags & UmboFlagError) return UmboFlagErrorParameter;
    // UmboFlagNoClear keeps the awaited bits set after a successful wait.
    uint32_t clear = (options & UmboFlagNoClear) ? 0 : flags;
    bool wait_all = (options & UmboFlagWaitAll) != 0;
    // Waiting for all: the awaited bits are cleared only once all are there,
    // so a wait that runs out leaves the ones that did arrive set.
    uint32_t clear_on_wake = wait_all ? 0 : clear;
    uint32_t start = umbo_get_tick();
    uint32_t result = 0;
    uint32_t remaining = timeout;
    for(;;) {
        uint32_t value = 0;
        if(!umbo_port_task_notify_wait(kThreadFlagsIndex, 0, clear_on_wake, &value, remaining)) {
            // A failed wait is reported as a timeout only when the caller allowed one; a poll with
            // timeout 0 reports a resource error.
            return timeout != 0 ? UmboFlagErrorTimeout : UmboFlagErrorResource;
        }
        // Awaited bits from earlier wakes are kept and the new value is added, while earlier bits
        // outside flags are dropped.
        result = (result & flags) | value;
        // Example: flags 0x3 with wait-all; a first wake with 0x1 leaves result 0x1 and loops, and
        // a second with 0x2 makes it 0x3, so the wait is done.
        bool done = wait_all ? (result & flags) == flags : (result & flags) != 0;
        if(done) {
            // Bits set since the wake-up are reported too, as pending ones.
            if(wait_all && clear != 0) result |= umbo_port_task_notify_value_clear(nullptr, kThreadFlagsIndex, clear);
            return result;
        }
        // A poll that finds the flags incomplete fails at once instead of waiting again.
        if(timeout == 0) return UmboFlagErrorResource;
        if(timeout != UmboWaitForever) {
            uint32_t elapsed = umbo_get_tick() - start;
            // Unsigned subtraction keeps elapsed right across tick wrap; once the time has run
            // out, remaining is 0 and the next wait reports a timeout.
            remaining = elapsed < timeout ? timeout - elapsed : 0;
        }
    }
}

// Under the kernel lock it snapshots every task, creates or updates one list item per task and
// lets the list process the scan; stack warnings are logged only after the lock is released.
bool umbo_thread_enumerate(UmboThreadList* list) {
    umbo_check(list != nullptr);
    umbo_check_task_context();
    int32_t lock = umbo_kernel_lock();
    uint32_t tick = umbo_get_tick();
    uint32_t count = umbo_port_task_count();
    // Room for tasks created while the records are being allocated.
    uint32_t capacity = count + 4;
    UmboPortTaskStatus* status =
        static_cast<UmboPortTaskStatus*>(malloc(sizeof(UmboPortTaskStatus) * capacity));
    uint32_t total = 0;
    // The snapshot fills at most capacity entries and returns how many it filled; total is passed
    // on to umbo_thread_list_process.
    count = umbo_port_task_snapshot(status, capacity, &total);
    // Warnings are logged once the scheduler lock is given back; the items
    // keep the texts they need.
    struct StackWarning {
        const UmboThreadListItem* item;
        uint32_t used;
    } warnings[kStackWarningsPerScan];
    size_t warning_count = 0;
    for(uint32_t i = 0; i < count; i++) {
        UmboPortTaskStatus& task = status[i];
        UmboThreadListItem* item =
            umbo_thread_list_get_or_insert(list, static_cast<UmboThread*>(task.handle), task.number);
        copy_text(item->app_id, umbo_thread_get_appid(task.handle));
        copy_text(item->name, task.name);
        item->priority = static_cast<UmboThreadPriority>(task.priority);
        item->stack_address = task.stack_base;
        // Heap use is asked for only when the task has a record.
        size_t heap = thread_of(task.handle) != nullptr ? memmgr_heap_get_thread_memory(task.handle) : 0;
        item->heap = heap == 0xFFFFFFFFu ? 0 : heap;
        // The bounds are inclusive, so 4 is added to count the last word.
        item->stack_size = static_cast<uint32_t>(task.stack_end - task.stack_base + 4);
        item->stack_min_free = umbo_thread_get_stack_space(task.handle);
        item->state = umbo_thread_state_name(static_cast<eTaskState>(task.state));
        // The previous runtime is kept beside the new one.
        item->counter_previous = item->counter_current;
        item->counter_current = task.runtime;
        item->tick = tick;
        UmboThread* thread = thread_of(task.handle);
        // Threads past the cap are not claimed, so their flag stays clear and a later scan can
        // still warn about them.
        if(thread != nullptr && warning_count < kStackWarningsPerScan) {
            uint32_t used = umbo_port_task_stack_used(task.handle);
            if(claim_stack_warning(thread, used)) warnings[warning_count++] = {item, used};
        }
    }
    free(status);
    umbo_thread_list_process(list, total, tick);
    umbo_kernel_restore_lock(lock);
    for(size_t i = 0; i < warning_count; i++) {
        log_stack_warning(warnings[i].item->name, warnings[i].used, warnings[i].item->stack_size);
    }
    return true;
}

// ---- Standard streams ---------------------------------------------------------------

void umbo_thread_set_stdout_callback(UmboThreadStdoutWriteCallback callback, void* context) {
    UmboThread* thread = current_or_crash();
    // Buffered text is flushed first so that it goes to the old destination.
    flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void umbo_thread_set_stdin_callback(UmboThreadStdinReadCallback callback, void* context) {
    UmboThread* thread = current_or_crash();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

// Example: writing "ab" buffers it, and a following "c\n" appends to the buffer and sends "abc\n"
// in one write. Writing "x\ny" sends "x\n" and keeps "y".
size_t umbo_thread_stdout_write(const char* data, size_t size) {
    UmboThread* thread = current_or_crash();
    // A null or empty write works as a flush.
    if(data == nullptr || size == 0) {
        flush(thread);
        return 0;
    }
    if(data[size - 1] == '\n') {
        // A whole line: one write, with whatever was buffered in front of it.
        if(umbo_string_empty(thread->output.buffer)) {
            write_out(thread, data, size);
        } else {
            for(size_t i = 0; i < size; i++) umbo_string_push_back(thread->output.buffer, data[i]);
            flush(thread);
        }
        return size;
    }
    for(size_t i = 0; i < size; i++) {
        umbo_string_push_back(thread->output.buffer, data[i]);
        if(data[i] == '\n') flush(thread);
    }
    return size;
}

int umbo_thread_stdout_flush(void) {
    flush(current_or_crash());
    return 0;
}

size_t umbo_thread_stdin_read(char* buffer, size_t size, UmboWait timeout) {
    UmboThread* thread = current_or_crash();
    size_t unread = umbo_string_size(thread->input.unread_buffer);
    // Example: 3 unread bytes and size 10 give the callback 7 bytes of room at offset 3; 12 unread
    // bytes and size 10 fill the buffer without calling it.
    size_t n = unread < size ? unread : size;
    size_t delivered = 0;
    if(thread->input.read_callback != nullptr && size > n) {
        delivered = thread->input.read_callback(buffer + n, size - n, timeout, thread->input.context);
    }
    if(n > 0) {
        memcpy(buffer, umbo_string_get_cstr(thread->input.unread_buffer), n);
        // The bytes just copied are consumed from the unread buffer after the callback has filled
        // the space behind them.
        umbo_string_right(thread->input.unread_buffer, n);
    }
    return n + delivered;
}

// ---- Reaper ---------------------------------------------------------------------------

void umbo_thread_init(void) {
    // Must run before any thread returns from its callback, because thread_body puts itself into
    // this queue.
    g_reaper_queue = umbo_message_queue_alloc(kReaperQueueLength, sizeof(UmboThread*));
}

// Loops forever, so it needs a thread of its own: it deletes each finished task, then sets
// Stopped, which runs the state callback.
void umbo_thread_scrub(void) {
    // One reaper: joiners read its one note of the Stopped callback it runs.
    static std::atomic<bool> running{false};
    umbo_check(!running.exchange(true));
    for(;;) {
        UmboThread* thread = nullptr;
        umbo_check(umbo_message_queue_get(g_reaper_queue, &thread, UmboWaitForever) == UmboStatusOk);
        // The slot is read before the task is deleted and checks that the queued pointer is a
        // record that thread_body registered.
        void* slot = umbo_port_task_get_local(thread, kThreadLocalSlot);
        umbo_port_task_delete(thread);
        umbo_check(slot == thread);
        // Set around the callback so that umbo_thread_join keeps waiting until it returns.
        g_in_stopped_callback.store(thread);
        set_state(thread, UmboThreadStateStopped); // the record may be gone now
        g_in_stopped_callback.store(nullptr);
    }
}

void umbo_thread_set_heap_track_mode(UmboThreadHeapTrackMode mode) {
    // Takes effect only for threads allocated from now on.
    g_heap_track_mode.store(mode);
}

UmboThreadHeapTrackMode umbo_thread_get_heap_track_mode(void) {
    return g_heap_track_mode.load();
}

} // extern "C"
