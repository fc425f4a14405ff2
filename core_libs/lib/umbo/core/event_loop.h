/*
 * Event loop: the single-threaded dispatcher of a service thread.
 *
 * A loop belongs to the thread that allocated it (its owner). The owner
 * subscribes callbacks to kernel objects (message queues, stream buffers,
 * semaphores), creates timers (event_loop_timer.h), installs a custom-event
 * callback and then calls umbo_event_loop_run(), which sleeps on the owner's
 * notification word (task-notification index 2) and calls the callbacks one
 * at a time, in the owner thread, until the loop is stopped.
 *
 * Other threads and interrupt handlers never call subscriber code: they
 * change an object, which notifies the loop through the object's link, or
 * they raise custom event bits, or they stop the loop.
 *
 * Service order: each wake-up serves one waiting subscription; a
 * level-triggered subscription whose object is still ready afterwards goes
 * to the back of the line (round robin). Between two served subscriptions
 * the loop also fires at most one expired timer.
 *
 * Triggering:
 *   - level (default): the callback is called while the object's level for
 *     the direction is true; it may take one message per call.
 *   - edge (UmboEventLoopEventFlagEdge): one call per notification;
 *     notifications that arrive before the call coalesce, so the callback
 *     must take everything it wants.
 *   - once (UmboEventLoopEventFlagOnce): the subscription ends before its
 *     first call.
 *
 * Misuse (null loop, object or callback, a call from a thread other than the
 * owner, double subscription, ...) ends in the crash report with
 * "umbo_check failed"; a direction other than In or Out with "Fatal Error".
 */
#ifndef UMBO_CORE_EVENT_LOOP_H
#define UMBO_CORE_EVENT_LOOP_H

#include "umbo/core/base.h"
#include "umbo/core/event_loop_link.h"
#include "umbo/core/message_queue.h"
#include "umbo/core/semaphore.h"
#include "umbo/core/stream_buffer.h"

UMBO_EXTERN_C_BEGIN

typedef struct UmboEventLoop UmboEventLoop;

typedef uint32_t UmboEventLoopState;
enum {
    UmboEventLoopStateStopped = 0,
    UmboEventLoopStateRunning = 1,
};

/* Called in the owner thread when the subscribed object is ready. */
typedef void (*UmboEventLoopEventCallback)(UmboEventLoopObject* object, void* context);
/* Called in the owner thread with the custom bits accumulated since the last
 * call (never 0). */
typedef void (*UmboEventLoopCustomCallback)(uint32_t events, void* context);

/* ---- Owner thread only ------------------------------------------------------
 * Each of these crashes when the loop is null or the caller is not the
 * owner thread (interrupt handlers included). */

/* Any task (the caller becomes the owner); not from an interrupt.
 * Allocates a loop and clears the caller's loop notification word.
 * Context: task. Locks: scheduler lock (heap). */
UmboEventLoop* umbo_event_loop_alloc(void);

/* Owner thread only. Frees a loop that is not running. Queued timer
 * requests are applied first; crashes if a timer is still running or a
 * subscription is still waiting. Every subscription must have been removed
 * by its owner before. Logs the notification bits that were never
 * processed (Debug, "Some events were not processed: 0x%lx"); the Timer bit
 * is not one of them, since the free applies every timer request itself.
 * Context: task. Locks: critical section, scheduler lock (heap). */
void umbo_event_loop_free(UmboEventLoop* loop);

/* Owner thread only. Runs the loop until umbo_event_loop_stop(). The owner
 * must be an UmboThread; if it has no signal callback,
 * umbo_event_loop_signal_callback is installed for the duration of the run
 * (so UmboSignalExit stops the loop). A stopped loop can be run again:
 * subscriptions, timers and accumulated custom bits survive.
 * Context: task. Locks: critical section. */
void umbo_event_loop_run(UmboEventLoop* loop);

/* Owner thread only. Subscribes `callback` to one direction of an object:
 * `event` is UmboEventLoopEventIn or UmboEventLoopEventOut, optionally with
 * UmboEventLoopEventFlagEdge and/or UmboEventLoopEventFlagOnce.
 * An object has at most one subscription per loop, and at most one
 * subscriber per direction across all loops (both crash otherwise).
 * A level-triggered subscription to an object that is already ready is
 * served without waiting for a new change.
 * Context: task. Locks: critical section. */
void umbo_event_loop_subscribe_message_queue(UmboEventLoop* loop, UmboMessageQueue* queue,
                                             UmboEventLoopEvent event,
                                             UmboEventLoopEventCallback callback, void* context);
/* Owner thread only; as above.
 * Context: task. Locks: critical section. */
void umbo_event_loop_subscribe_stream_buffer(UmboEventLoop* loop, UmboStreamBuffer* stream,
                                             UmboEventLoopEvent event,
                                             UmboEventLoopEventCallback callback, void* context);
/* Owner thread only; as above.
 * Context: task. Locks: critical section. */
void umbo_event_loop_subscribe_semaphore(UmboEventLoop* loop, UmboSemaphore* semaphore,
                                         UmboEventLoopEvent event,
                                         UmboEventLoopEventCallback callback, void* context);

/* Owner thread only. Removes the subscription of `object` (crash if it has
 * none). May be called from any callback of the loop, including the
 * subscription's own: the subscription is then released when its callback
 * returns, and the loop does not touch the object again (the callback may
 * free it).
 * Context: task. Locks: critical section. */
void umbo_event_loop_unsubscribe(UmboEventLoop* loop, UmboEventLoopObject* object);

/* Owner thread only. Whether `object` has a subscription in the loop.
 * Context: task. Locks: none. */
bool umbo_event_loop_is_subscribed(UmboEventLoop* loop, UmboEventLoopObject* object);

/* Owner thread only. Installs the custom-event callback (crash if null).
 * Bits raised before a callback was installed stay accumulated and are
 * delivered after it.
 * Context: task. Locks: critical section. */
void umbo_event_loop_set_custom_event_callback(UmboEventLoop* loop,
                                               UmboEventLoopCustomCallback callback,
                                               void* context);

/* ---- Any context (any thread or interrupt handler) -------------------------- */

/* Any context. Makes run() return at its next wake-up; bits received
 * together with the stop are discarded. A stop before run() makes the next
 * run() return at once. Crash on null.
 * Context: any. Locks: critical section. */
void umbo_event_loop_stop(UmboEventLoop* loop);

/* Any context. ORs `events` into the loop's custom bits and wakes it; the
 * custom callback receives all bits accumulated until it runs. Crash on
 * null.
 * Context: any. Locks: critical section. */
void umbo_event_loop_set_custom_event(UmboEventLoop* loop, uint32_t events);

/* Thread signal hook (context = the loop, null is an assertion failure):
 * UmboSignalExit stops the loop and returns true; other signals return
 * false. Any context.
 * Context: any. Locks: critical section. */
bool umbo_event_loop_signal_callback(uint32_t signal, void* arg, void* context);

UMBO_EXTERN_C_END

#endif /* UMBO_CORE_EVENT_LOOP_H */
