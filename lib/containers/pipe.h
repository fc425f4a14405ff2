/*
 * Byte pipe: a two-way byte channel between two parties, each holding one
 * end (PipeSide). Alice is by convention the side of the party that opened
 * the connection, Bob the side handed to the other party (a shell).
 *
 * Each direction is one stream buffer with a single writer end and a single
 * reader end. The pipe is broken as soon as either end is freed; the
 * surviving end still drains what is buffered, then sees end-of-data, and
 * must still be freed. The second free releases everything.
 *
 * An end can be attached to one event loop, which then calls the end's owner
 * when bytes arrive and when the other end has gone away.
 *
 * Concurrency: task context only, never from an interrupt handler. Each end
 * is used by one thread at a time (normally the two ends by two different
 * threads). pipe_state, pipe_bytes_available and pipe_spaces_available may
 * be called from any thread. Attaching, detaching and setting callbacks are
 * done by the thread that owns the event loop, and the callbacks run in that
 * thread. The two frees are serialised by the pipe itself and may race.
 *
 * Misuse (null end, attaching twice or without a loop, detaching an end that
 * is not attached, setting a callback on an unattached end or with a
 * direction bit in the flags, freeing an attached end) crashes with
 * "umbo_check failed".
 */
#ifndef CONTAINERS_PIPE_H
#define CONTAINERS_PIPE_H

#include "umbo/core/base.h"
#include "umbo/core/event_loop.h"

UMBO_EXTERN_C_BEGIN

typedef enum {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

/* The receiving buffer of one end: its size and the fill level at which the
 * reader is woken and its event loop told. */
typedef struct {
    size_t capacity;
    size_t trigger_level;
} PipeSideReceiveSettings;

/* One end of a pipe (opaque). */
typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

/* Bytes arrived at the end; run by the event loop the end is attached to.
 * Context: task (the loop's owner thread). Locks: none. */
typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
/* Room was freed in the end's sending buffer; run by the end's event loop.
 * Context: task (the loop's owner thread). Locks: none. */
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
/* The other end has gone away; run by the end's event loop.
 * Context: task (the loop's owner thread). Locks: none. */
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

/* `alice` is the receive setting of Alice's end (the buffer Bob writes into),
 * `bob` that of Bob's end.
 * Context: task. Locks: scheduler lock (heap). */
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);
/* The same setting for both directions.
 * Context: task. Locks: scheduler lock (heap). */
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);

/* Frees one end, which must be detached. The first free breaks the pipe,
 * the second releases the shared parts and both buffers.
 * Context: task. Locks: the pipe's state mutex, scheduler lock (heap). */
void pipe_free(PipeSide* pipe);

/* PipeStateBroken once either end has been freed. Any thread.
 * Context: task. Locks: none. */
PipeState pipe_state(PipeSide* pipe);

/* Sends all `length` bytes, blocking as long as the buffer is full. Returns
 * early, with the count sent so far, only when the other end is gone (at
 * once: nothing is sent into a broken pipe).
 * Context: task (the end's one writer). Locks: none. */
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);

/* Sends as many of the `length` bytes as fit in the buffer now and never
 * waits; returns the count sent (0 when the buffer is full). For writers
 * that must not block, such as a log handler running under the log mutex.
 * Any thread, also an interrupt handler; like pipe_send it is the end's one
 * writer at the time.
 * Context: any. Locks: none. */
size_t pipe_try_send(PipeSide* pipe, const void* data, size_t length);

/* Receives exactly `length` bytes, blocking until they came. Returns early,
 * with the count received so far, only when the other end is gone and the
 * buffer is drained.
 * Context: task (the end's one reader). Locks: none. */
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);

/* Bytes waiting to be received on this end. Any thread.
 * Context: task. Locks: none. */
size_t pipe_bytes_available(PipeSide* pipe);
/* Free bytes in this end's sending buffer. Any thread.
 * Context: task. Locks: none. */
size_t pipe_spaces_available(PipeSide* pipe);

/* Makes this end the calling thread's standard output (writes are sent) and
 * standard input (reads are received; the read timeout is ignored). Undo by
 * setting both of the thread's callbacks to none.
 * Context: task (the thread that uses the end). Locks: none. */
void pipe_install_as_stdio(PipeSide* pipe);

/* Records the loop the end's callbacks run in; the end must be detached.
 * Context: task (the loop's owner thread). Locks: none. */
void pipe_attach_to_event_loop(PipeSide* pipe, UmboEventLoop* event_loop);
/* Removes every subscription of the end and forgets the loop.
 * Context: task (the loop's owner thread). Locks: critical section, scheduler lock (heap). */
void pipe_detach_from_event_loop(PipeSide* pipe);

/* The context passed to the end's callbacks.
 * Context: task (the loop's owner thread). Locks: none. */
void pipe_set_callback_context(PipeSide* pipe, void* context);

/* The end must be attached; `flags` may hold only UmboEventLoopEventFlag*
 * bits (edge, once). Replaces any earlier subscription; a null callback only
 * removes it. Data arrived: level In of the receiving buffer. Broken: level
 * Out of this end's instance semaphore, which is true once the other end is
 * gone, also when it went before the subscription. A level-triggered
 * callback is called again on every turn of the loop for as long as its
 * level holds, so a broken callback normally detaches the end, removes
 * itself (null callback) or is subscribed with UmboEventLoopEventFlagOnce.
 * Context: task (the loop's owner thread). Locks: critical section, scheduler lock (heap). */
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                    UmboEventLoopEvent flags);
/* As pipe_set_data_arrived_callback, for the broken callback.
 * Context: task (the loop's owner thread). Locks: critical section, scheduler lock (heap). */
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback,
                              UmboEventLoopEvent flags);

UMBO_EXTERN_C_END

#endif /* CONTAINERS_PIPE_H */
