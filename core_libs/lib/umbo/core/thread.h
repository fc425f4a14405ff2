/*
 * Threads: the only way firmware creates threads.
 *
 * An UmboThread wraps one kernel task created statically inside the record,
 * so a thread's id and its record are the same address. Finished threads are
 * deleted by the reaper (umbo_thread_scrub, run by "Init").
 *
 * Unless stated otherwise, functions are for task context and crash with
 * "umbo_check failed" on misuse (null thread, setter on a thread that is not
 * Stopped, ...).
 */
#ifndef UMBO_CORE_THREAD_H
#define UMBO_CORE_THREAD_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

typedef struct UmboThread UmboThread;
typedef struct UmboThreadList UmboThreadList;
typedef void* UmboThreadId;

typedef uint8_t UmboThreadState;
enum {
    UmboThreadStateStopped = 0,
    UmboThreadStateStopping = 1,
    UmboThreadStateStarting = 2,
    UmboThreadStateRunning = 3,
};

typedef uint8_t UmboThreadPriority;
enum {
    UmboThreadPriorityIdle = 0,
    UmboThreadPriorityInit = 4,
    UmboThreadPriorityLowest = 14,
    UmboThreadPriorityLow = 15,
    UmboThreadPriorityNormal = 16,
    UmboThreadPriorityHigh = 17,
    UmboThreadPriorityHighest = 18,
    UmboThreadPriorityIsr = 31,
};

/* Heap tracing modes reported by the hardware layer. */
typedef enum {
    UmboThreadHeapTrackModeNone = 0,
    UmboThreadHeapTrackModeMain = 1,
    UmboThreadHeapTrackModeTree = 2,
    UmboThreadHeapTrackModeAll = 3,
} UmboThreadHeapTrackMode;

typedef int32_t (*UmboThreadCallback)(void* context);
/* Called on every state change, after the new state is stored (so
 * umbo_thread_get_state() reads `state` inside it): Starting in the caller of
 * umbo_thread_start, Running and Stopping in the thread itself, Stopped in
 * the reaper. A Stopped callback may free the thread (umbo_thread_free): the
 * reaper touches the record no more after calling it. */
typedef void (*UmboThreadStateCallback)(UmboThread* thread, UmboThreadState state, void* context);
typedef bool (*UmboThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*UmboThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*UmboThreadStdinReadCallback)(char* buffer, size_t size, UmboWait timeout,
                                              void* context);

/* eTaskState-compatible kernel task state. */
typedef int eTaskState;

/* A new Stopped thread with no name, callback or stack yet.
 * Context: task. Locks: scheduler lock (heap). */
UmboThread* umbo_thread_alloc(void);
/* A new Stopped thread with `name`, a stack of `stack_size` bytes, and
 * `callback(context)` as its body.
 * Context: task. Locks: scheduler lock (heap). */
UmboThread* umbo_thread_alloc_ex(const char* name, uint32_t stack_size, UmboThreadCallback callback,
                                 void* context);
/* As umbo_thread_alloc_ex, for a service: its stack comes from the pool and
 * it is never freed nor joined.
 * Context: task. Locks: scheduler lock (heap). */
UmboThread* umbo_thread_alloc_service(const char* name, uint32_t stack_size,
                                      UmboThreadCallback callback, void* context);
/* Frees a Stopped thread that is not a service. A thread is freed by its
 * joiner (after umbo_thread_join) or by its own Stopped state callback,
 * never by both.
 * Context: task. Locks: scheduler lock (heap). */
void umbo_thread_free(UmboThread* thread);

/* Renames a Stopped thread (the text is copied).
 * Context: task. Locks: scheduler lock (heap). */
void umbo_thread_set_name(UmboThread* thread, const char* name);
/* Sets the application id of a Stopped thread (copied).
 * Context: task. Locks: scheduler lock (heap). */
void umbo_thread_set_appid(UmboThread* thread, const char* appid);
/* Gives a Stopped thread that is not a service a stack of `size` bytes.
 * Context: task. Locks: scheduler lock (heap). */
void umbo_thread_set_stack_size(UmboThread* thread, size_t size);
/* Sets the body of a Stopped thread.
 * Context: task. Locks: none. */
void umbo_thread_set_callback(UmboThread* thread, UmboThreadCallback callback);
/* Sets the context handed to the body of a Stopped thread.
 * Context: task. Locks: none. */
void umbo_thread_set_context(UmboThread* thread, void* context);
/* Sets the state callback of a Stopped thread.
 * Context: task. Locks: none. */
void umbo_thread_set_state_callback(UmboThread* thread, UmboThreadStateCallback callback);
/* Sets the priority (0..31) of a Stopped thread.
 * Context: task. Locks: none. */
void umbo_thread_set_priority(UmboThread* thread, UmboThreadPriority priority);
/* Sets the signal callback: while Stopped, or at any state when called by
 * the thread itself.
 * Context: task. Locks: none. */
void umbo_thread_set_signal_callback(UmboThread* thread, UmboThreadSignalCallback callback,
                                     void* context);

/* The thread's state.
 * Context: any. Locks: none. */
UmboThreadState umbo_thread_get_state(UmboThread* thread);
/* The thread's signal callback.
 * Context: any. Locks: none. */
UmboThreadSignalCallback umbo_thread_get_signal_callback(UmboThread* thread);
/* The context of the thread's signal callback.
 * Context: any. Locks: none. */
void* umbo_thread_get_signal_context(UmboThread* thread);
/* What the thread's body returned (valid once Stopped).
 * Context: any. Locks: none. */
int32_t umbo_thread_get_return_code(UmboThread* thread);
/* The thread's name.
 * Context: any. Locks: none. */
const char* umbo_thread_get_name(UmboThread* thread);
/* The heap figure recorded for the thread.
 * Context: any. Locks: none. */
size_t umbo_thread_get_heap_size(UmboThread* thread);
/* The id of the thread (its record's address).
 * Context: any. Locks: none. */
UmboThreadId umbo_thread_get_id(UmboThread* thread);
/* The calling thread's id, null outside an UmboThread.
 * Context: any. Locks: none. */
UmboThreadId umbo_thread_get_current_id(void);
/* The calling thread, null outside an UmboThread.
 * Context: any. Locks: none. */
UmboThread* umbo_thread_get_current(void);
/* The application id of the thread `id` ("system" for a task without an
 * UmboThread, and in an interrupt).
 * Context: any. Locks: none. */
const char* umbo_thread_get_appid(UmboThreadId id);
/* The least free stack ever seen, in bytes, against the size the thread
 * asked for (on the host: that size minus the host stack the thread used
 * from its entry frame, 0 once it used more; docs/kernel-port.md). 0 from an
 * interrupt or for null.
 * Context: any. Locks: none. */
uint32_t umbo_thread_get_stack_space(UmboThreadId id);
/* The name of a kernel task state ("Running", ...).
 * Context: any. Locks: none. */
const char* umbo_thread_state_name(eTaskState state);

/* Starts a Stopped thread: Starting, then Running in its own task.
 * Context: task. Locks: scheduler lock (heap). */
void umbo_thread_start(UmboThread* thread);
/* Waits until the thread is Stopped and its Stopped state callback has
 * returned, so the joiner may free it at once; returns true. Not for a thread
 * that frees itself from its Stopped callback (it is gone by then). Crashes
 * for a service or the calling thread.
 * Context: task. Locks: none. */
bool umbo_thread_join(UmboThread* thread);
/* Lets other threads run.
 * Context: task. Locks: none. */
void umbo_thread_yield(void);
/* Suspends the calling thread: `id` must be its own (the host cannot stop
 * another thread where it runs, so no thread suspends another; crash
 * otherwise, and on null). There is no resume: the thread stays suspended.
 * Context: task. Locks: none. */
void umbo_thread_suspend(UmboThreadId id);

/* ORs `flags` into the thread's flags and wakes it if it waits for them;
 * returns the flags after the set, or an error with bit 31 set.
 * Context: any. Locks: none. */
uint32_t umbo_thread_flags_set(UmboThreadId id, uint32_t flags);
/* Waits for any (UmboFlagWaitAny) or all (UmboFlagWaitAll) of `flags`;
 * returns the pending flags, or an error with bit 31 set. Unless
 * UmboFlagNoClear is given, the awaited bits are cleared: a wait for any at
 * each wake-up; a wait for all only when all have arrived, so a wait for all
 * that times out leaves the bits that did arrive set. UmboFlagErrorISR from
 * an interrupt.
 * Context: task. Locks: none. */
uint32_t umbo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

/* Refreshes `list` (thread_list.h) with every kernel task, under the
 * scheduler lock. Like a thread's end, it logs once per thread (Warn,
 * "UmboThread") a stack use above twice the size the thread asked for, which
 * only a host stack allows (docs/kernel-port.md).
 * Context: task. Locks: scheduler lock. */
bool umbo_thread_enumerate(UmboThreadList* list);

/* Standard streams of the calling thread (crash when it has no UmboThread). */

/* Sends the calling thread's standard output to `callback` (null: to the
 * log).
 * Context: task. Locks: none. */
void umbo_thread_set_stdout_callback(UmboThreadStdoutWriteCallback callback, void* context);
/* Reads the calling thread's standard input from `callback`.
 * Context: task. Locks: none. */
void umbo_thread_set_stdin_callback(UmboThreadStdinReadCallback callback, void* context);
/* Writes to the calling thread's standard output: whole lines go out at
 * once, a partial line waits in the thread's buffer. Returns `size`.
 * Context: task. Locks: none. */
size_t umbo_thread_stdout_write(const char* data, size_t size);
/* Sends what waits in the calling thread's output buffer.
 * Context: task. Locks: none. */
int umbo_thread_stdout_flush(void);
/* Reads up to `size` bytes of the calling thread's standard input, waiting
 * up to `timeout` ticks.
 * Context: task. Locks: none. */
size_t umbo_thread_stdin_read(char* buffer, size_t size, UmboWait timeout);

/* Sets up the reaper's queue; once, from umbo_init.
 * Context: task. Locks: scheduler lock (heap). */
void umbo_thread_init(void);
/* The reaper's loop: deletes finished threads' tasks and stores Stopped.
 * One thread runs it ("Init"), once; a second caller crashes.
 * Context: task. Locks: scheduler lock. */
UMBO_NORETURN void umbo_thread_scrub(void);

/* Sets the heap tracking mode new threads are created with (None by
 * default; the hardware layer decides it).
 * Context: any. Locks: none. */
void umbo_thread_set_heap_track_mode(UmboThreadHeapTrackMode mode);
/* The heap tracking mode new threads are created with.
 * Context: any. Locks: none. */
UmboThreadHeapTrackMode umbo_thread_get_heap_track_mode(void);

UMBO_EXTERN_C_END

#endif /* UMBO_CORE_THREAD_H */
