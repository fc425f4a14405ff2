/*
 * Publish/subscribe hub: subscribers register a callback; a publisher calls
 * every callback synchronously, newest subscription first, with its message.
 *
 * Hubs and subscriptions live for the whole run: nothing frees a hub or
 * removes a subscription.
 *
 * Concurrency: task context only, from any thread; never from an interrupt
 * handler. The hub's plain (non-recursive) mutex is held while the callbacks
 * run, so callbacks run in the publisher's thread, must be short, and must
 * not subscribe to or publish on the same hub: either crashes with a text
 * that says so ("PubSub: subscribe from a callback of the same hub",
 * "PubSub: publish from a callback of the same hub") instead of waiting for
 * itself for good. Locks: the hub's mutex.
 */
#ifndef UMBO_CORE_PUBSUB_H
#define UMBO_CORE_PUBSUB_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

typedef struct UmboPubSub UmboPubSub;
typedef struct UmboPubSubSubscription UmboPubSubSubscription;

typedef void (*UmboPubSubCallback)(const void* message, void* context);

/* A new hub with no subscriptions; it lives for the whole run.
 * Context: task. Locks: scheduler lock (heap). */
UmboPubSub* umbo_pubsub_alloc(void);

/* Adds a subscription at the head of the hub's list and returns it. Crashes
 * when the hub or the callback is null, or from a callback of the same hub.
 * Context: task. Locks: the hub's mutex. */
UmboPubSubSubscription* umbo_pubsub_subscribe(UmboPubSub* pubsub, UmboPubSubCallback callback,
                                              void* callback_context);

/* Calls every subscription's callback with `message`, newest first, in the
 * calling thread. Crashes when the hub is null, or from a callback of the
 * same hub. The hub's mutex is held while the callbacks run.
 * Context: task. Locks: the hub's mutex. */
void umbo_pubsub_publish(UmboPubSub* pubsub, void* message);

UMBO_EXTERN_C_END

#endif /* UMBO_CORE_PUBSUB_H */
