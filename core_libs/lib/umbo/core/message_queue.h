/*
 * Message queue: fixed-size messages, first in first out, many producers and
 * consumers. put/get/count/space are interrupt-safe (timeout 0 from an
 * interrupt); alloc, free and reset are for tasks.
 */
#ifndef UMBO_CORE_MESSAGE_QUEUE_H
#define UMBO_CORE_MESSAGE_QUEUE_H

#include "umbo/core/base.h"
#include "umbo/core/event_loop_link.h"

UMBO_EXTERN_C_BEGIN

typedef struct UmboMessageQueue UmboMessageQueue;

UmboMessageQueue* umbo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void umbo_message_queue_free(UmboMessageQueue* queue);
UmboStatus umbo_message_queue_put(UmboMessageQueue* queue, const void* msg, uint32_t timeout);
UmboStatus umbo_message_queue_get(UmboMessageQueue* queue, void* msg, uint32_t timeout);
uint32_t umbo_message_queue_get_count(UmboMessageQueue* queue);
uint32_t umbo_message_queue_get_space(UmboMessageQueue* queue);
UmboStatus umbo_message_queue_reset(UmboMessageQueue* queue);

/* level In = count > 0, level Out = space > 0. */
extern const UmboEventLoopContract umbo_message_queue_event_loop_contract;

UMBO_EXTERN_C_END

#endif
