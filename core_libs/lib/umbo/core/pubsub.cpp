/*
 * Implements the hub as a singly linked list of subscriptions pushed at its head and guarded by a
 * plain mutex. Subscribe and publish both check that the calling thread does not already own that
 * mutex, then take it. Publish keeps it for the whole walk, so a subscribe from another thread
 * waits until every callback has returned.
 */
#include "umbo/core/pubsub.h"

#include "umbo/core/check.h"
#include "umbo/core/mutex.h"
#include "umbo/core/thread.h"

struct UmboPubSubSubscription {
    UmboPubSubCallback callback;
    void* callback_context;
    UmboPubSubSubscription* next;
};

struct UmboPubSub {
    UmboPubSubSubscription* items; // newest first
    UmboMutex* mutex;
};

namespace {

// The hub's mutex is plain: the publishing thread taking it again from one
// of the hub's callbacks would wait for itself for good. Said out loud.
void check_not_in_own_callback(UmboPubSub* pubsub, const char* message) {
    // The owner is read without the mutex: null means free, and only a match with the current
    // thread can mean a call from inside this hub's callbacks.
    UmboThreadId owner = umbo_mutex_get_owner(pubsub->mutex);
    umbo_check_message(owner == nullptr || owner != umbo_thread_get_current_id(), message);
}

void pubsub_lock(UmboPubSub* pubsub) {
    umbo_check(umbo_mutex_acquire(pubsub->mutex, UmboWaitForever) == UmboStatusOk);
}

void pubsub_unlock(UmboPubSub* pubsub) {
    umbo_check(umbo_mutex_release(pubsub->mutex) == UmboStatusOk);
}

} // namespace

extern "C" {

UmboPubSub* umbo_pubsub_alloc(void) {
    UmboPubSub* pubsub = static_cast<UmboPubSub*>(malloc(sizeof(UmboPubSub)));
    pubsub->items = nullptr;
    pubsub->mutex = umbo_mutex_alloc(UmboMutexTypeNormal);
    return pubsub;
}

UmboPubSubSubscription* umbo_pubsub_subscribe(UmboPubSub* pubsub, UmboPubSubCallback callback,
                                              void* callback_context) {
    umbo_check(pubsub != nullptr);
    umbo_check(callback != nullptr);
    // Allocated and filled before the lock is taken, so the mutex covers only the two pointer
    // writes that link it in.
    UmboPubSubSubscription* subscription =
        static_cast<UmboPubSubSubscription*>(malloc(sizeof(UmboPubSubSubscription)));
    subscription->callback = callback;
    subscription->callback_context = callback_context;
    check_not_in_own_callback(pubsub, "PubSub: subscribe from a callback of the same hub");
    pubsub_lock(pubsub);
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    pubsub_unlock(pubsub);
    return subscription;
}

void umbo_pubsub_publish(UmboPubSub* pubsub, void* message) {
    umbo_check(pubsub != nullptr);
    check_not_in_own_callback(pubsub, "PubSub: publish from a callback of the same hub");
    pubsub_lock(pubsub);
    for(UmboPubSubSubscription* item = pubsub->items; item != nullptr; item = item->next) {
        item->callback(message, item->callback_context);
    }
    pubsub_unlock(pubsub);
}

} // extern "C"
