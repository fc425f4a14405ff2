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

/* A new, empty queue of `msg_count` messages of `msg_size` bytes each.
 * Context: task. Locks: scheduler lock (heap). */
UmboMessageQueue* umbo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
/* Frees the queue once no operation that woke a waiter is still inside it.
 * Context: task. Locks: the queue's monitor, scheduler lock (heap). */
void umbo_message_queue_free(UmboMessageQueue* queue);
/* Copies `msg` in at the back, waiting up to `timeout` ticks for room
 * (from an interrupt only with timeout 0).
 * Context: any. Locks: the queue's monitor. */
UmboStatus umbo_message_queue_put(UmboMessageQueue* queue, const void* msg, uint32_t timeout);
/* Copies the front message out to `msg`, waiting up to `timeout` ticks for
 * one (from an interrupt only with timeout 0).
 * Context: any. Locks: the queue's monitor. */
UmboStatus umbo_message_queue_get(UmboMessageQueue* queue, void* msg, uint32_t timeout);
/* Messages in the queue now.
 * Context: any. Locks: the queue's monitor. */
uint32_t umbo_message_queue_get_count(UmboMessageQueue* queue);
/* Messages that still fit now.
 * Context: any. Locks: the queue's monitor. */
uint32_t umbo_message_queue_get_space(UmboMessageQueue* queue);
/* Drops every message; UmboStatusErrorISR from an interrupt.
 * Context: task. Locks: the queue's monitor. */
UmboStatus umbo_message_queue_reset(UmboMessageQueue* queue);

/* level In = count > 0, level Out = space > 0. */
extern const UmboEventLoopContract umbo_message_queue_event_loop_contract;

UMBO_EXTERN_C_END

#endif
