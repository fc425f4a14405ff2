/*
 * Event loop timers: software timers that fire inside an event loop, in the
 * loop's owner thread, without a kernel timer or an extra thread.
 *
 * Start, stop and free are requests: they are queued and applied by the loop
 * at its next iteration (a newer request replaces a pending one). The loop
 * sleeps until the earliest running timer is due and fires at most one
 * expired timer per iteration, earliest first; timers due at the same tick
 * fire in the order they were started.
 *
 * Intervals are kernel ticks (1 ms) measured from the iteration that applied
 * the start. All time arithmetic is done on unsigned 32-bit differences, so
 * the tick wrapping around 0xFFFFFFFF is harmless.
 *
 * A periodic timer keeps its phase: when the loop was busy for several
 * periods it fires once and its next expiry stays on the grid of its start
 * time (missed periods are skipped, not fired in a burst). The interval of a
 * periodic timer is at least one tick: interval 0 runs as 1. A one-shot timer
 * started with 0 fires at the loop's next iteration.
 *
 * Concurrency: every operation except umbo_event_loop_timer_is_running()
 * runs in the owner thread of the timer's loop only (crash otherwise, and on
 * a null timer or loop); callbacks run in that thread and may start, stop or
 * free any timer of the loop, including their own.
 */
#ifndef UMBO_CORE_EVENT_LOOP_TIMER_H
#define UMBO_CORE_EVENT_LOOP_TIMER_H

#include "umbo/core/base.h"
#include "umbo/core/event_loop.h"

UMBO_EXTERN_C_BEGIN

typedef struct UmboEventLoopTimer UmboEventLoopTimer;

typedef uint32_t UmboEventLoopTimerType;
enum {
    UmboEventLoopTimerTypeOnce = 0,
    UmboEventLoopTimerTypePeriodic = 1,
};

typedef void (*UmboEventLoopTimerCallback)(void* context);

/* Allocates a stopped timer on `loop`. Crash if `callback` is null or `type`
 * is not one of the two above. Owner thread only.
 * Context: task. Locks: scheduler lock (heap). */
UmboEventLoopTimer* umbo_event_loop_timer_alloc(UmboEventLoop* loop,
                                                UmboEventLoopTimerCallback callback,
                                                UmboEventLoopTimerType type, void* context);

/* Requests a start with `interval` ticks; starting a running timer restarts
 * it from the iteration that applies the request. Owner thread only.
 * Context: task. Locks: none. */
void umbo_event_loop_timer_start(UmboEventLoopTimer* timer, uint32_t interval);

/* Requests a stop. Owner thread only.
 * Context: task. Locks: none. */
void umbo_event_loop_timer_stop(UmboEventLoopTimer* timer);

/* Requests the release of the timer; the loop frees it at its next iteration
 * (or when the loop itself is freed). The timer must not be used afterwards:
 * any further request on it crashes. Owner thread only.
 * Context: task. Locks: none. */
void umbo_event_loop_timer_free(UmboEventLoopTimer* timer);

/* Whether the timer is running. Changes only when the loop applies requests,
 * so it reads false right after a start until the loop's next iteration.
 * Crash on null. Any thread.
 * Context: any. Locks: none. */
bool umbo_event_loop_timer_is_running(UmboEventLoopTimer* timer);

UMBO_EXTERN_C_END

#endif /* UMBO_CORE_EVENT_LOOP_TIMER_H */
