/*
 * Implements a two-ended byte pipe. Each end holds the stream buffer it writes into and the one it
 * reads from, and both ends share one record of two one-permit semaphores and a mutex. The first
 * free empties both semaphores, which marks the pipe broken; the second free finds them empty and
 * releases everything. Blocking send and receive wait a bounded period per buffer call and
 * re-check the state in between. Event loop delivery subscribes the receiving buffer and the end's
 * own semaphore once a loop is attached.
 */
#include "containers/pipe.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo/core/mutex.h"
#include "umbo/core/semaphore.h"
#include "umbo/core/stream_buffer.h"
#include "umbo/core/thread.h"

struct PipeShared {
    // Binary semaphores holding one permit each while the pipe is open; the
    // first free takes both, so each end's Out level turns true.
    UmboSemaphore* instance_count;
    // Alice's end watches instance_count and Bob's end this one; one free empties both, so each
    // end sees the break.
    UmboSemaphore* bobs_instance_count;
    // Serialises the frees of the two ends.
    UmboMutex* state_transition;
};

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    UmboStreamBuffer* sending; // the other end's receiving buffer
    UmboStreamBuffer* receiving;
    UmboEventLoop* event_loop; // null while detached
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed; // reserved: nothing sets it
    PipeSideBrokenCallback on_pipe_broken;
    uint32_t state_check_period; // ticks a blocking transfer waits between state checks
};

namespace {

// A blocked send notices a broken pipe within about this long, and a blocked receive notices it
// once its buffer is empty.
constexpr uint32_t kStateCheckPeriodMs = 100;

PipeSide* side_alloc(PipeRole role, PipeShared* shared, UmboStreamBuffer* sending,
                     UmboStreamBuffer* receiving) {
    PipeSide* side = static_cast<PipeSide*>(malloc(sizeof(PipeSide)));
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = umbo_ms_to_ticks(kStateCheckPeriodMs);
    return side;
}

// The semaphore whose Out level tells this end that the other one is gone.
UmboSemaphore* own_instance_semaphore(PipeSide* side) {
    return side->role == PipeRoleAlice ? side->shared->instance_count
                                       : side->shared->bobs_instance_count;
}

void unsubscribe_if_subscribed(UmboEventLoop* loop, UmboEventLoopObject* object) {
    // Lets detach and the setters run whether or not the object was ever subscribed.
    if(umbo_event_loop_is_subscribed(loop, object)) umbo_event_loop_unsubscribe(loop, object);
}

void check_callback_setting(PipeSide* side, UmboEventLoopEvent flags) {
    umbo_check(side != nullptr);
    umbo_check(side->event_loop != nullptr);
    // The setters add the In or Out direction themselves, so any caller flag inside
    // UmboEventLoopEventMask is refused.
    umbo_check((flags & UmboEventLoopEventMask) == 0);
}

// Loop callbacks: the context is the end; the stored callback is read at
// call time.
void receiving_event(UmboEventLoopObject* object, void* context) {
    (void)object;
    PipeSide* side = static_cast<PipeSide*>(context);
    if(side->on_data_arrived != nullptr) side->on_data_arrived(side, side->callback_context);
}

void instance_event(UmboEventLoopObject* object, void* context) {
    (void)object;
    PipeSide* side = static_cast<PipeSide*>(context);
    if(side->on_pipe_broken != nullptr) side->on_pipe_broken(side, side->callback_context);
}

void stdout_write(const char* data, size_t size, void* context) {
    // Output blocks like any pipe_send; the sent count is dropped, so bytes written after the pipe
    // breaks are lost.
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

size_t stdin_read(char* buffer, size_t size, UmboWait timeout, void* context) {
    (void)timeout;
    // A read of size bytes waits for all of them, or until the pipe is broken and drained.
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

} // namespace

extern "C" {

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
    // Alice's sending buffer is Bob's receiving buffer, so it takes Bob's settings, and
    // bob_to_alice takes Alice's.
    UmboStreamBuffer* alice_to_bob = umbo_stream_buffer_alloc(bob.capacity, bob.trigger_level);
    UmboStreamBuffer* bob_to_alice = umbo_stream_buffer_alloc(alice.capacity, alice.trigger_level);

    PipeShared* shared = static_cast<PipeShared*>(malloc(sizeof(PipeShared)));
    // One permit out of one: the pipe starts open.
    shared->instance_count = umbo_semaphore_alloc(1, 1);
    shared->bobs_instance_count = umbo_semaphore_alloc(1, 1);
    shared->state_transition = umbo_mutex_alloc(UmboMutexTypeNormal);

    PipeSideBundle bundle;
    bundle.alices_side = side_alloc(PipeRoleAlice, shared, alice_to_bob, bob_to_alice);
    // Bob's end gets the same two buffers with sending and receiving swapped.
    bundle.bobs_side = side_alloc(PipeRoleBob, shared, bob_to_alice, alice_to_bob);
    return bundle;
}

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

void pipe_free(PipeSide* pipe) {
    umbo_check(pipe != nullptr);
    umbo_check(pipe->event_loop == nullptr);
    PipeShared* shared = pipe->shared;

    // Under the mutex, taking both permits is one step against the other end's free, so one free
    // takes both and the other takes neither.
    umbo_check(umbo_mutex_acquire(shared->state_transition, UmboWaitForever) == UmboStatusOk);
    bool took_instance = umbo_semaphore_acquire(shared->instance_count, 0) == UmboStatusOk;
    bool took_bobs_instance = umbo_semaphore_acquire(shared->bobs_instance_count, 0) == UmboStatusOk;
    umbo_check(took_instance == took_bobs_instance);
    umbo_check(umbo_mutex_release(shared->state_transition) == UmboStatusOk);

    // Example: Alice frees first, takes both permits (counts go to 0) and frees only her end;
    // Bob's later free takes nothing and releases the buffers, semaphores, mutex and shared
    // record.
    if(!took_instance) {
        // The other end is already gone: this is the last owner.
        umbo_stream_buffer_free(pipe->sending);
        umbo_stream_buffer_free(pipe->receiving);
        umbo_semaphore_free(shared->instance_count);
        umbo_semaphore_free(shared->bobs_instance_count);
        umbo_mutex_free(shared->state_transition);
        free(shared);
    }
    free(pipe);
}

PipeState pipe_state(PipeSide* pipe) {
    umbo_check(pipe != nullptr);
    // Both semaphores drop in the same locked step, so reading instance_count alone serves either
    // end.
    return umbo_semaphore_get_count(pipe->shared->instance_count) == 1 ? PipeStateOpen
                                                                      : PipeStateBroken;
}

size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    umbo_check(pipe != nullptr);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t total = 0;
    // Once the other end is gone nobody reads: return at once instead of
    // waiting for room that will never come.
    while(length > 0 && pipe_state(pipe) == PipeStateOpen) {
        // Each call waits at most state_check_period and may return 0, after which the state is
        // checked again. Example: with 300 bytes and 100 free, 100 go at once and the loop waits
        // for room for the other 200.
        size_t n = umbo_stream_buffer_send(pipe->sending, bytes, length, pipe->state_check_period);
        total += n;
        bytes += n;
        length -= n;
    }
    return total;
}

size_t pipe_try_send(PipeSide* pipe, const void* data, size_t length) {
    umbo_check(pipe != nullptr);
    if(length == 0) return 0;
    return umbo_stream_buffer_send(pipe->sending, data, length, 0);
}

size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    umbo_check(pipe != nullptr);
    uint8_t* bytes = static_cast<uint8_t*>(data);
    size_t total = 0;
    while(length > 0) {
        // A timeout returns 0; while the pipe is open, or broken with bytes still buffered, the
        // loop simply tries again.
        size_t n = umbo_stream_buffer_receive(pipe->receiving, bytes, length, pipe->state_check_period);
        if(n > 0) {
            total += n;
            bytes += n;
            length -= n;
        } else if(pipe_state(pipe) == PipeStateBroken &&
                  umbo_stream_buffer_bytes_available(pipe->receiving) == 0) {
            // Bytes sent just before the other end went are still delivered.
            break;
        }
    }
    return total;
}

size_t pipe_bytes_available(PipeSide* pipe) {
    umbo_check(pipe != nullptr);
    return umbo_stream_buffer_bytes_available(pipe->receiving);
}

size_t pipe_spaces_available(PipeSide* pipe) {
    umbo_check(pipe != nullptr);
    return umbo_stream_buffer_spaces_available(pipe->sending);
}

void pipe_install_as_stdio(PipeSide* pipe) {
    umbo_check(pipe != nullptr);
    // The end is the callbacks' context, so it has to stay alive while installed.
    umbo_thread_set_stdout_callback(stdout_write, pipe);
    umbo_thread_set_stdin_callback(stdin_read, pipe);
}

void pipe_attach_to_event_loop(PipeSide* pipe, UmboEventLoop* event_loop) {
    umbo_check(pipe != nullptr);
    umbo_check(pipe->event_loop == nullptr);
    umbo_check(event_loop != nullptr);
    // Only the loop is recorded; the callback setters make the subscriptions.
    pipe->event_loop = event_loop;
}

void pipe_detach_from_event_loop(PipeSide* pipe) {
    umbo_check(pipe != nullptr);
    umbo_check(pipe->event_loop != nullptr);
    unsubscribe_if_subscribed(pipe->event_loop, pipe->receiving);
    unsubscribe_if_subscribed(pipe->event_loop, pipe->sending);
    unsubscribe_if_subscribed(pipe->event_loop, own_instance_semaphore(pipe));
    pipe->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* pipe, void* context) {
    umbo_check(pipe != nullptr);
    pipe->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                    UmboEventLoopEvent flags) {
    check_callback_setting(pipe, flags);
    // Dropping the earlier subscription first makes a second call replace it rather than add
    // another.
    unsubscribe_if_subscribed(pipe->event_loop, pipe->receiving);
    pipe->on_data_arrived = callback;
    if(callback != nullptr) {
        // The end itself is the loop context, so receiving_event reaches the current callback and
        // context through it.
        umbo_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->receiving,
                                                UmboEventLoopEventIn | flags, receiving_event, pipe);
    }
}

void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback,
                              UmboEventLoopEvent flags) {
    check_callback_setting(pipe, flags);
    UmboSemaphore* instance = own_instance_semaphore(pipe);
    unsubscribe_if_subscribed(pipe->event_loop, instance);
    pipe->on_pipe_broken = callback;
    if(callback != nullptr) {
        // Out holds once a free has taken this semaphore's permit, even when that happened before
        // the subscription.
        umbo_event_loop_subscribe_semaphore(pipe->event_loop, instance,
                                            UmboEventLoopEventOut | flags, instance_event, pipe);
    }
}

} // extern "C"
