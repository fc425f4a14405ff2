#include "umbo/core/pubsub.h"

#include "umbo/core/check.h"
#include "umbo/core/mutex.h"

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
    UmboPubSubSubscription* subscription =
        static_cast<UmboPubSubSubscription*>(malloc(sizeof(UmboPubSubSubscription)));
    subscription->callback = callback;
    subscription->callback_context = callback_context;
    pubsub_lock(pubsub);
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    pubsub_unlock(pubsub);
    return subscription;
}

void umbo_pubsub_publish(UmboPubSub* pubsub, void* message) {
    umbo_check(pubsub != nullptr);
    pubsub_lock(pubsub);
    for(UmboPubSubSubscription* item = pubsub->items; item != nullptr; item = item->next) {
        item->callback(message, item->callback_context);
    }
    pubsub_unlock(pubsub);
}

} // extern "C"
