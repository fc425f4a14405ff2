/*
 * The kernel port: the narrow interface the Umbo core rests on.
 *
 * The core declares it; each port implements it. On the device this is the
 * RTOS kernel; the host build implements it on host threads (sim/kernel).
 * The header is portable C: firmware includes it, and nothing in it names a
 * host facility. What the firmware implements for the port is in
 * umbo/port/hooks.h, the interrupt controller in umbo/port/nvic.h.
 *
 * Contexts
 *   - "task": a kernel task created here, or the reset context (main thread)
 *     before the scheduler starts.
 *   - "interrupt": a handler run by the interrupt controller (see
 *     umbo/port/nvic.h). umbo_port_in_isr() is true there.
 *   - "any": either.
 *
 * Lock order: scheduler lock -> critical section -> a monitor (leaf).
 * Nothing may block (wait on a monitor, a notification, a delay) while it
 * holds the critical section or runs as an interrupt; the port crashes the
 * caller with the kernel assertion when that happens.
 *
 * After a crash has begun, every other task or handler that enters the port
 * parks for good (it never returns).
 */
#ifndef UMBO_PORT_PORT_H
#define UMBO_PORT_PORT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UMBO_PORT_TICK_HZ 1000u
#define UMBO_PORT_WAIT_FOREVER 0xFFFFFFFFu
#define UMBO_PORT_MAX_PRIORITIES 32u
#define UMBO_PORT_NOTIFY_INDICES 3u
#define UMBO_PORT_LOCAL_POINTERS 3u
#define UMBO_PORT_CORE_CLOCK_HZ 180000000u
/* Exit status of the process after a crash report (documented in docs/). */
#define UMBO_PORT_CRASH_EXIT_STATUS 70

/* ---- Static storage handed to the port by its callers ------------------ */

/* Task control block storage; lives inside the firmware's thread record. */
typedef struct UmboPortTaskStorage {
    uint64_t opaque[96];
} UmboPortTaskStorage;

/* A monitor: a leaf lock with a condition to wait on. The core builds its
 * blocking objects (mutex, semaphore, event flag, queue, stream buffer) on
 * it. Storage lives inside the object's record. */
typedef struct UmboPortMonitor {
    uint64_t opaque[12];
} UmboPortMonitor;

typedef void* UmboPortTaskHandle;
typedef void (*UmboPortTaskFunction)(void* argument);

/* ---- Scheduler ---------------------------------------------------------- */

typedef enum {
    UmboPortSchedulerNotStarted = 0,
    UmboPortSchedulerRunning = 1,
    UmboPortSchedulerSuspended = 2, /* the caller holds the scheduler lock */
} UmboPortSchedulerState;

/* Starts the scheduler: creates the idle task "(-_-)" and the timer service
 * task "TimersSrv" (their memory from the hooks), starts every task created
 * so far and blocks the calling (reset) thread for good. Returns only if the
 * kernel cannot start. Once per process, from the reset context.
 * Context: task. Locks: none. */
void umbo_port_scheduler_start(void);

/* State as seen by the caller.
 * Context: any. Locks: none. */
UmboPortSchedulerState umbo_port_scheduler_state(void);

/* Takes the scheduler lock: one global recursive lock. It does not stop
 * other threads; it serialises the heap and task enumeration.
 * Context: task. Locks: scheduler lock. */
void umbo_port_scheduler_suspend(void);
/* Gives one level of the scheduler lock back. Returns false: resuming never
 * switches tasks on the host.
 * Context: task. Locks: scheduler lock. */
bool umbo_port_scheduler_resume(void);

/* ---- Tasks --------------------------------------------------------------- */

/* Creates a task in `storage`; returns the handle (== storage) or null.
 * The requested stack buffer is recorded for the figures; the task runs on a
 * painted host stack of its own, many times larger (docs/kernel-port.md).
 * Tasks created before the scheduler starts begin running when it starts.
 * Context: task. Locks: none. */
UmboPortTaskHandle umbo_port_task_create_static(UmboPortTaskFunction function, const char* name,
                                                uint32_t stack_words, void* argument,
                                                uint32_t priority, uint32_t* stack_buffer,
                                                UmboPortTaskStorage* storage);

/* Deletes another task: it ends at its next kernel wait (normally the
 * suspension a finished thread enters). Waits until its host thread has
 * ended, so the storage may be released afterwards.
 * Context: task. Locks: none. */
void umbo_port_task_delete(UmboPortTaskHandle task);

/* Suspends the calling task: `task` must be null or the caller (another
 * task cannot be stopped where it runs on the host; the kernel's assertion
 * otherwise). Blocks until the task is resumed or deleted; a deleted task
 * never returns from here.
 * Context: task. Locks: none. */
void umbo_port_task_suspend(UmboPortTaskHandle task);
/* Ends the suspension of `task`.
 * Context: task. Locks: none. */
void umbo_port_task_resume(UmboPortTaskHandle task);

/* The caller's task, null for the reset context and for interrupts.
 * Context: any. Locks: none. */
UmboPortTaskHandle umbo_port_task_current(void);

/* The task's local pointer at `index` (below UMBO_PORT_LOCAL_POINTERS).
 * Context: any. Locks: none. */
void* umbo_port_task_get_local(UmboPortTaskHandle task, uint32_t index);
/* Sets the task's local pointer at `index`.
 * Context: any. Locks: none. */
void umbo_port_task_set_local(UmboPortTaskHandle task, uint32_t index, void* value);
/* The name the task was created with.
 * Context: any. Locks: none. */
const char* umbo_port_task_name(UmboPortTaskHandle task);
/* The priority the task was created with (stored and shown, never
 * enforced).
 * Context: any. Locks: none. */
uint32_t umbo_port_task_priority(UmboPortTaskHandle task);

/* Stack figures. A task runs on a host stack many times the size it asked
 * for; only what the task itself used counts: the depth from the frame at
 * its entry down to the deepest byte the paint shows touched (the C
 * library's thread descriptor and TLS above the entry frame do not count). */

/* Bytes of host stack the task (null: the caller) has used, deepest point
 * so far.
 * Context: task. Locks: none. */
uint32_t umbo_port_task_stack_used(UmboPortTaskHandle task);
/* Least free stack ever seen, in words, against the size the task (null:
 * the caller) asked for: asked-for words minus the words used (0 once the
 * host use exceeds the asked-for size).
 * Context: task. Locks: none. */
uint32_t umbo_port_task_stack_high_water(UmboPortTaskHandle task);

/* Lets other tasks run.
 * Context: task. Locks: none. */
void umbo_port_task_yield(void);
/* Blocks the calling task for `ticks` (0 yields).
 * Context: task. Locks: none. */
void umbo_port_task_delay(uint32_t ticks);

/* ---- Task notifications (three indices per task) ------------------------- */

/* ORs `bits` into the task's value at `index` and marks it pending, waking
 * the task if it waits there. Inside the critical section (and so in a
 * handler) the wake-up is sent when the caller leaves the section, so the
 * woken task does not run straight into it. Never blocks.
 * Context: any. Locks: none. */
void umbo_port_task_notify(UmboPortTaskHandle task, uint32_t index, uint32_t bits);

/* Waits until the caller's value at `index` is pending or `timeout` ticks
 * pass. Not pending at entry: clears `clear_on_entry` first. On a pending
 * notification stores the value, clears `clear_on_exit` and the pending
 * mark and returns true; on time-out stores the value and returns false.
 * Context: task. Locks: none. */
bool umbo_port_task_notify_wait(uint32_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                                uint32_t* value, uint32_t timeout);

/* Reads the task's value at `index`, clears `bits` of it and returns the
 * value from before.
 * Context: any. Locks: none. */
uint32_t umbo_port_task_notify_value_clear(UmboPortTaskHandle task, uint32_t index, uint32_t bits);
/* Clears the pending mark at `index`; returns whether it was set.
 * Context: any. Locks: none. */
bool umbo_port_task_notify_state_clear(UmboPortTaskHandle task, uint32_t index);

/* ---- Snapshot for statistics ----------------------------------------------- */

typedef enum {
    UmboPortTaskStateRunning = 0,
    UmboPortTaskStateReady = 1,
    UmboPortTaskStateBlocked = 2,
    UmboPortTaskStateSuspended = 3,
    UmboPortTaskStateDeleted = 4,
    UmboPortTaskStateInvalid = 5,
} UmboPortTaskState;

typedef struct UmboPortTaskStatus {
    UmboPortTaskHandle handle;
    /* Unique for the run, never reused (the handle is: a freed task's
     * storage goes to the next one the heap places there). From 1. */
    uint32_t number;
    const char* name;
    uint32_t priority;
    UmboPortTaskState state;
    uintptr_t stack_base; /* lowest address of the stack buffer the task asked for */
    uintptr_t stack_end;  /* its highest word: end - base + 4 is the asked-for size */
    uint32_t runtime;     /* CPU time in cycle units (32-bit wrap) */
} UmboPortTaskStatus;

/* Number of tasks that exist now.
 * Context: any. Locks: none. */
uint32_t umbo_port_task_count(void);
/* Fills up to `capacity` records in creation order; returns how many. The
 * total run time (wall clock since start, in cycles) goes to `total`. The
 * idle task reads Ready (or Running for itself), as on the device.
 * Context: task. Locks: none. */
uint32_t umbo_port_task_snapshot(UmboPortTaskStatus* status, uint32_t capacity, uint32_t* total);

/* ---- Interrupt state and the critical section ------------------------------ */

/* True while the caller runs an interrupt handler.
 * Context: any. Locks: none. */
bool umbo_port_in_isr(void);
/* Exception number of the running handler, 0 outside handlers.
 * Context: any. Locks: none. */
uint32_t umbo_port_active_exception(void);
/* The caller's interrupt-disable flag (crash path, before the scheduler).
 * Context: any. Locks: none. */
bool umbo_port_interrupts_masked(void);

/* Disables interrupts for the calling context: sets the masked flag and
 * holds the critical section so no handler runs meanwhile.
 * Context: task. Locks: critical section. */
void umbo_port_disable_interrupts(void);
/* Undoes umbo_port_disable_interrupts.
 * Context: task. Locks: critical section. */
void umbo_port_enable_interrupts(void);
/* Crash path only: marks the caller masked without taking any lock.
 * Context: any. Locks: none. */
void umbo_port_mask_for_crash(void);

/* Enters the core critical section: one global recursive lock, also held
 * by the interrupt controller while a handler runs. Nests per caller.
 * Context: any. Locks: critical section. */
void umbo_port_critical_enter(void);
/* Leaves one level of the critical section.
 * Context: any. Locks: critical section. */
void umbo_port_critical_exit(void);
/* The caller's nesting depth in the critical section.
 * Context: any. Locks: none. */
uint32_t umbo_port_critical_nesting(void);

/* Interrupt-level critical section: returns the mask to restore.
 * Context: interrupt. Locks: critical section. */
uint32_t umbo_port_set_interrupt_mask_from_isr(void);
/* Restores the mask umbo_port_set_interrupt_mask_from_isr returned.
 * Context: interrupt. Locks: critical section. */
void umbo_port_clear_interrupt_mask_from_isr(uint32_t mask);

/* ---- Deferred calls on "TimersSrv" ---------------------------------------- */

typedef void (*UmboPortPendedFunction)(void* parameter1, uint32_t parameter2);
/* Queues a call for the timer service task; false when its queue is full.
 * Never blocks.
 * Context: any. Locks: none. */
bool umbo_port_pend_function_call(UmboPortPendedFunction function, void* parameter1,
                                  uint32_t parameter2);

/* ---- Time ---------------------------------------------------------------- */

/* Milliseconds since the device started, plus the start value.
 * Context: any. Locks: none. */
uint32_t umbo_port_tick(void);
/* The 180 MHz, 32-bit cycle counter.
 * Context: any. Locks: none. */
uint32_t umbo_port_cycle_counter(void);

/* ---- Monitors ------------------------------------------------------------ */

/* Sets up a monitor in the caller's storage.
 * Context: any. Locks: none. */
void umbo_port_monitor_init(UmboPortMonitor* monitor);
/* Takes and releases the monitor once, so that a notifier still inside has
 * left, then destroys it.
 * Context: any. Locks: the monitor. */
void umbo_port_monitor_deinit(UmboPortMonitor* monitor);
/* Enters the monitor (a leaf: no other lock may be taken inside).
 * Context: any. Locks: the monitor. */
void umbo_port_monitor_enter(UmboPortMonitor* monitor);
/* Leaves the monitor, sending the wake-ups notified inside.
 * Context: any. Locks: the monitor. */
void umbo_port_monitor_exit(UmboPortMonitor* monitor);
/* Absolute deadline for a wait of `timeout` ticks from now.
 * Context: any. Locks: none. */
uint64_t umbo_port_deadline(uint32_t timeout);
/* Inside the monitor: waits for a notification or the deadline; false when
 * the deadline has passed. Never inside the critical section.
 * Context: task. Locks: the monitor. */
bool umbo_port_monitor_wait_until(UmboPortMonitor* monitor, uint64_t deadline);
/* Inside the monitor: wakes every waiter once the monitor is left (or the
 * caller starts waiting in it), so they do not wake into a held lock.
 * Context: any. Locks: the monitor. */
void umbo_port_monitor_notify_all(UmboPortMonitor* monitor);

/* ---- Crash support ----------------------------------------------------------- */

/* Claims the crash: true for the first caller; later callers park for good.
 * Context: any. Locks: none. */
bool umbo_port_crash_claim(void);
/* Writes straight to the debug stream (standard error), bypassing the log.
 * Context: any. Locks: none. */
void umbo_port_debug_write(const char* data, size_t size);
/* Registers r0-r11 and lr as far as the port can tell.
 * Context: any. Locks: none. */
void umbo_port_capture_registers(uint32_t registers[13]);
/* Ends the process with UMBO_PORT_CRASH_EXIT_STATUS.
 * Context: any. Locks: none. */
__attribute__((noreturn)) void umbo_port_halt(void);
/* Blocks the caller for good.
 * Context: any. Locks: none. */
__attribute__((noreturn)) void umbo_port_park_forever(void);

/* ---- Memory ---------------------------------------------------------------- */

/* The firmware heap region. On the host its size comes from UMBO_HEAP_SIZE
 * (bytes) in the environment, else the documented default.
 * Context: task. Locks: none. */
void umbo_port_heap_region(uint8_t** start, size_t* size);

#ifdef __cplusplus
}
#endif

#endif /* UMBO_PORT_PORT_H */
