/*
 * Stream buffer: a byte ring with one writer and one reader at a time
 * (either may be an interrupt handler; from an interrupt nothing blocks and
 * the timeout is ignored). A blocked reader wakes, and a subscribed event
 * loop is told, once `trigger_level` bytes are present.
 */
#ifndef UMBO_CORE_STREAM_BUFFER_H
#define UMBO_CORE_STREAM_BUFFER_H

#include "umbo/core/base.h"
#include "umbo/core/event_loop_link.h"

UMBO_EXTERN_C_BEGIN

typedef struct UmboStreamBuffer UmboStreamBuffer;

/* A new, empty buffer of `size` bytes. trigger_level 0 counts as 1; a level
 * above `size` counts as `size`.
 * Context: task. Locks: scheduler lock (heap). */
UmboStreamBuffer* umbo_stream_buffer_alloc(size_t size, size_t trigger_level);
/* Frees the buffer once no operation that woke a waiter is still inside it.
 * Context: task. Locks: the buffer's monitor, scheduler lock (heap). */
void umbo_stream_buffer_free(UmboStreamBuffer* stream);
/* Writes up to `length` bytes; with a time-out waits until the whole
 * message fits (or the buffer is empty, for one larger than the buffer),
 * then writes what fits. Returns the bytes written. One writer at a time.
 * Context: any. Locks: the buffer's monitor. */
size_t umbo_stream_buffer_send(UmboStreamBuffer* stream, const void* data, size_t length,
                               uint32_t timeout);
/* Reads up to `length` bytes, waiting up to `timeout` ticks for the trigger
 * level. Returns the bytes read. One reader at a time.
 * Context: any. Locks: the buffer's monitor. */
size_t umbo_stream_buffer_receive(UmboStreamBuffer* stream, void* data, size_t length,
                                  uint32_t timeout);
/* Bytes that may be read now.
 * Context: any. Locks: the buffer's monitor. */
size_t umbo_stream_buffer_bytes_available(UmboStreamBuffer* stream);
/* Bytes that may be written now.
 * Context: any. Locks: the buffer's monitor. */
size_t umbo_stream_buffer_spaces_available(UmboStreamBuffer* stream);

/* level In = bytes available > 0, level Out = space > 0. */
extern const UmboEventLoopContract umbo_stream_buffer_event_loop_contract;

UMBO_EXTERN_C_END

#endif
