/*
 * Implements a byte stream in a ring of `size` bytes stored after the header, tracked by a read
 * position and a fill count under the kernel object's monitor. Senders wait for room for a whole
 * message and receivers wait for the trigger level; both copy through the two-piece ring helpers.
 * A receive that reads bytes, and a send that lifts the fill to the trigger level, report to the
 * event loop through notify_and_release.
 */
#include "umbo/core/stream_buffer.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel_object_internal.h"

#include <new>

struct UmboStreamBuffer {
    umbo::KernelObject object;
    size_t size;
    size_t trigger_level;
    size_t head;      // next byte to read
    size_t available; // bytes stored
    // size + 1 bytes of storage follow the header.
    uint8_t* storage() {
        return reinterpret_cast<uint8_t*>(this + 1);
    }
};

namespace {

UmboEventLoopLink* stream_get_link(UmboEventLoopObject* object) {
    umbo_assert(object != nullptr);
    return &static_cast<UmboStreamBuffer*>(object)->object.event_loop_link;
}

bool stream_get_level(UmboEventLoopObject* object, UmboEventLoopEvent direction) {
    UmboStreamBuffer* stream = static_cast<UmboStreamBuffer*>(object);
    switch(direction) {
    case UmboEventLoopEventIn:
        return umbo_stream_buffer_bytes_available(stream) > 0;
    case UmboEventLoopEventOut:
        return umbo_stream_buffer_spaces_available(stream) > 0;
    default:
        umbo_crash(UMBO_CRASH_MESSAGE_FATAL);
    }
}

// Copies between the ring and a linear buffer, in up to two pieces.
void ring_copy_in(UmboStreamBuffer* stream, const uint8_t* data, size_t length) {
    // Example: size 8, head 6 and available 1 give tail 7; writing 3 bytes puts 1 byte at index 7
    // and 2 at indices 0 and 1, and available becomes 4.
    size_t tail = (stream->head + stream->available) % stream->size;
    size_t first = length < stream->size - tail ? length : stream->size - tail;
    memcpy(stream->storage() + tail, data, first);
    memcpy(stream->storage(), data + first, length - first);
    stream->available += length;
}

void ring_copy_out(UmboStreamBuffer* stream, uint8_t* data, size_t length) {
    // Example: size 8, head 6 and length 3 copy indices 6 and 7, then index 0, and head becomes 9
    // % 8 = 1.
    size_t first = length < stream->size - stream->head ? length : stream->size - stream->head;
    memcpy(data, stream->storage() + stream->head, first);
    memcpy(data + first, stream->storage(), length - first);
    stream->head = (stream->head + length) % stream->size;
    stream->available -= length;
}

} // namespace

extern "C" {

const UmboEventLoopContract umbo_stream_buffer_event_loop_contract = {
    stream_get_link,
    stream_get_level,
};

UmboStreamBuffer* umbo_stream_buffer_alloc(size_t size, size_t trigger_level) {
    umbo_check(size > 0);
    umbo_check(size < SIZE_MAX - sizeof(UmboStreamBuffer) - 1);
    UmboStreamBuffer* stream = new(malloc(sizeof(UmboStreamBuffer) + size + 1)) UmboStreamBuffer();
    umbo::kernel_object_init(&stream->object);
    stream->size = size;
    // The trigger level is kept in 1..size: 0 becomes 1 and, with size 16, 32 becomes 16, so a
    // full buffer always meets it.
    stream->trigger_level = trigger_level == 0 ? 1 : (trigger_level > size ? size : trigger_level);
    return stream;
}

void umbo_stream_buffer_free(UmboStreamBuffer* stream) {
    umbo_check(stream != nullptr);
    umbo::kernel_object_destroy(&stream->object);
    stream->~UmboStreamBuffer();
    free(stream);
}

size_t umbo_stream_buffer_send(UmboStreamBuffer* stream, const void* data, size_t length,
                               uint32_t timeout) {
    umbo_check(stream != nullptr);
    if(umbo_kernel_is_irq_or_masked()) timeout = 0;
    size_t written;
    bool triggered;
    {
        umbo::MonitorLock lock(&stream->object.monitor);
        // Wait until the whole message fits (or the buffer is empty for an
        // oversized one), then write what fits.
        size_t required = length < stream->size ? length : stream->size;
        // The wait result is ignored: on timeout the call still writes whatever space is left, so
        // it may return a partial count or 0.
        if(timeout != 0) {
            lock.wait_until(umbo_port_deadline(timeout),
                            [stream, required] { return stream->size - stream->available >= required; });
        }
        size_t space = stream->size - stream->available;
        // Written is capped by free space: with size 16, an empty buffer takes 16 bytes of a
        // 20-byte message and the call returns 16.
        written = length < space ? length : space;
        if(written > 0) {
            ring_copy_in(stream, static_cast<const uint8_t*>(data), written);
            lock.notify_all();
        }
        // Receivers sleep until the fill reaches trigger_level, so the event loop hears In only
        // once the level is reached; the hold is taken only then so it pairs with the notify
        // below.
        triggered = written > 0 && stream->available >= stream->trigger_level;
        if(triggered) umbo::hold_for_notify(&stream->object);
    }
    if(triggered) umbo::notify_and_release(&stream->object, UmboEventLoopEventIn);
    return written;
}

size_t umbo_stream_buffer_receive(UmboStreamBuffer* stream, void* data, size_t length,
                                  uint32_t timeout) {
    umbo_check(stream != nullptr);
    if(umbo_kernel_is_irq_or_masked()) timeout = 0;
    size_t read;
    {
        umbo::MonitorLock lock(&stream->object.monitor);
        // An empty buffer wakes its reader once the trigger level is reached.
        if(stream->available == 0 && timeout != 0) {
            lock.wait_until(umbo_port_deadline(timeout),
                            [stream] { return stream->available >= stream->trigger_level; });
        }
        // Bytes already present, or a wait that timed out below the trigger, are returned as they
        // are: with trigger 4 and only 2 bytes sent, a waiting receiver wakes at the deadline with
        // 2.
        read = length < stream->available ? length : stream->available;
        if(read > 0) {
            ring_copy_out(stream, static_cast<uint8_t*>(data), read);
            lock.notify_all();
            umbo::hold_for_notify(&stream->object);
        }
    }
    if(read > 0) umbo::notify_and_release(&stream->object, UmboEventLoopEventOut);
    return read;
}

size_t umbo_stream_buffer_bytes_available(UmboStreamBuffer* stream) {
    umbo_check(stream != nullptr);
    umbo::MonitorLock lock(&stream->object.monitor);
    return stream->available;
}

size_t umbo_stream_buffer_spaces_available(UmboStreamBuffer* stream) {
    umbo_check(stream != nullptr);
    umbo::MonitorLock lock(&stream->object.monitor);
    return stream->size - stream->available;
}

} // extern "C"
