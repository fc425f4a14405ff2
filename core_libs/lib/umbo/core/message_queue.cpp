/*
 * Implements a fixed-capacity ring of equal-sized messages stored right after the header in one
 * heap block. put and get both pass through operate, which checks context and arguments, and then
 * transfer, which waits on the queue's monitor and copies one message. A successful change wakes
 * the monitor's waiters and takes hold_for_notify inside the monitor, then reports the event-loop
 * direction through notify_and_release after the monitor is dropped.
 */
#include "umbo/core/message_queue.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel_object_internal.h"

#include <new>

struct UmboMessageQueue {
    umbo::KernelObject object;
    uint32_t msg_count;
    uint32_t msg_size;
    uint32_t head;  // index of the front message
    uint32_t count; // messages waiting
    // msg_count * msg_size bytes of storage follow the header.
    uint8_t* storage() {
        return reinterpret_cast<uint8_t*>(this + 1);
    }
};

namespace {

UmboEventLoopLink* queue_get_link(UmboEventLoopObject* object) {
    umbo_assert(object != nullptr);
    return &static_cast<UmboMessageQueue*>(object)->object.event_loop_link;
}

// Reports In while at least one message waits and Out while room is left, each read through the
// locking getters; any other direction is fatal.
bool queue_get_level(UmboEventLoopObject* object, UmboEventLoopEvent direction) {
    UmboMessageQueue* queue = static_cast<UmboMessageQueue*>(object);
    switch(direction) {
    case UmboEventLoopEventIn:
        return umbo_message_queue_get_count(queue) > 0;
    case UmboEventLoopEventOut:
        return umbo_message_queue_get_space(queue) > 0;
    default:
        umbo_crash(UMBO_CRASH_MESSAGE_FATAL);
    }
}

// The kernel operation under the queue's monitor: copy in at the back or
// out from the front, waiting up to `timeout`. Returns whether it happened.
bool transfer(UmboMessageQueue* queue, const void* in, void* out, uint32_t timeout) {
    umbo::MonitorLock lock(&queue->object.monitor);
    auto ready = [queue, in] { return in != nullptr ? queue->count < queue->msg_count : queue->count > 0; };
    // Timeout 0 tests readiness once without waiting; otherwise the lock waits until the deadline
    // for the predicate, and false means it never held.
    if(timeout == 0 ? !ready() : !lock.wait_until(umbo_port_deadline(timeout), ready)) return false;
    if(in != nullptr) {
        // The back slot wraps around: with capacity 4, head 3 and count 2, the new message goes to
        // slot (3 + 2) % 4 = 1.
        uint32_t slot = (queue->head + queue->count) % queue->msg_count;
        memcpy(queue->storage() + slot * queue->msg_size, in, queue->msg_size);
        queue->count++;
    } else {
        memcpy(out, queue->storage() + queue->head * queue->msg_size, queue->msg_size);
        queue->head = (queue->head + 1) % queue->msg_count;
        queue->count--;
    }
    lock.notify_all();
    umbo::hold_for_notify(&queue->object);
    return true;
}

UmboStatus operate(UmboMessageQueue* queue, const void* in, void* out, uint32_t timeout) {
    umbo_check(queue != nullptr);
    bool from_isr = umbo_kernel_is_irq_or_masked();
    // A call with neither buffer, or a waiting call from an interrupt, is rejected before the
    // monitor is touched.
    if((in == nullptr && out == nullptr) || (from_isr && timeout != 0)) return UmboStatusErrorParameter;
    if(!transfer(queue, in, out, timeout)) {
        // An interrupt can only fail a timeout-0 attempt, so it gets ErrorResource; tasks get
        // whatever failed_wait_status picks for their timeout.
        return from_isr ? UmboStatusErrorResource : umbo::failed_wait_status(timeout);
    }
    umbo::notify_and_release(&queue->object, in != nullptr ? UmboEventLoopEventIn : UmboEventLoopEventOut);
    return UmboStatusOk;
}

} // namespace

extern "C" {

const UmboEventLoopContract umbo_message_queue_event_loop_contract = {
    queue_get_link,
    queue_get_level,
};

UmboMessageQueue* umbo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    umbo_check_task_context();
    umbo_check(msg_count > 0 && msg_size > 0);
    size_t storage = static_cast<size_t>(msg_count) * msg_size;
    // Catches a wrapped size_t product: on a 32-bit size_t, 65536 messages of 65536 bytes wrap to
    // 0, and 0 / 65536 is not 65536, so the check fails.
    umbo_check(storage / msg_count == msg_size);
    // Value-initialisation leaves head and count at 0, so the queue starts empty.
    UmboMessageQueue* queue = new(malloc(sizeof(UmboMessageQueue) + storage)) UmboMessageQueue();
    umbo::kernel_object_init(&queue->object);
    queue->msg_count = msg_count;
    queue->msg_size = msg_size;
    return queue;
}

void umbo_message_queue_free(UmboMessageQueue* queue) {
    umbo_check_task_context();
    umbo_check(queue != nullptr);
    umbo::kernel_object_destroy(&queue->object);
    queue->~UmboMessageQueue();
    free(queue);
}

UmboStatus umbo_message_queue_put(UmboMessageQueue* queue, const void* msg, uint32_t timeout) {
    // A null message is a parameter error, but a null queue is checked first so it crashes instead
    // of returning a status.
    if(msg == nullptr) {
        umbo_check(queue != nullptr);
        return UmboStatusErrorParameter;
    }
    return operate(queue, msg, nullptr, timeout);
}

UmboStatus umbo_message_queue_get(UmboMessageQueue* queue, void* msg, uint32_t timeout) {
    if(msg == nullptr) {
        umbo_check(queue != nullptr);
        return UmboStatusErrorParameter;
    }
    return operate(queue, nullptr, msg, timeout);
}

uint32_t umbo_message_queue_get_count(UmboMessageQueue* queue) {
    umbo_check(queue != nullptr);
    umbo::MonitorLock lock(&queue->object.monitor);
    return queue->count;
}

uint32_t umbo_message_queue_get_space(UmboMessageQueue* queue) {
    umbo_check(queue != nullptr);
    umbo::MonitorLock lock(&queue->object.monitor);
    return queue->msg_count - queue->count;
}

UmboStatus umbo_message_queue_reset(UmboMessageQueue* queue) {
    umbo_check(queue != nullptr);
    if(umbo_kernel_is_irq_or_masked()) return UmboStatusErrorISR;
    {
        umbo::MonitorLock lock(&queue->object.monitor);
        queue->head = 0;
        queue->count = 0;
        lock.notify_all();
        umbo::hold_for_notify(&queue->object);
    }
    umbo::notify_and_release(&queue->object, UmboEventLoopEventOut);
    return UmboStatusOk;
}

} // extern "C"
