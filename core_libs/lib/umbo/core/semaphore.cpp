/*
 * Implements a counting semaphore as a count bounded by max_count under the kernel object's
 * monitor; acquirers with a timeout sleep on the monitor until the count is positive. Each
 * successful change wakes the monitor's waiters and takes hold_for_notify inside the monitor, then
 * reports the direction to the event loop through notify_and_release after leaving it. The
 * contract exposes count and space as the In and Out levels.
 */
#include "umbo/core/semaphore.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel_object_internal.h"

#include <new>

struct UmboSemaphore {
    umbo::KernelObject object;
    uint32_t max_count;
    uint32_t count;
};

namespace {

UmboEventLoopLink* semaphore_get_link(UmboEventLoopObject* object) {
    return &static_cast<UmboSemaphore*>(object)->object.event_loop_link;
}

// Any direction other than In or Out is fatal.
bool semaphore_get_level(UmboEventLoopObject* object, UmboEventLoopEvent direction) {
    UmboSemaphore* semaphore = static_cast<UmboSemaphore*>(object);
    umbo_assert(semaphore != nullptr);
    switch(direction) {
    case UmboEventLoopEventIn:
        return umbo_semaphore_get_count(semaphore) > 0;
    case UmboEventLoopEventOut:
        return umbo_semaphore_get_space(semaphore) > 0;
    default:
        umbo_crash(UMBO_CRASH_MESSAGE_FATAL);
    }
}

} // namespace

extern "C" {

const UmboEventLoopContract umbo_semaphore_event_loop_contract = {
    semaphore_get_link,
    semaphore_get_level,
};

UmboSemaphore* umbo_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    umbo_check_task_context();
    umbo_check(max_count > 0);
    umbo_check(initial_count <= max_count);
    UmboSemaphore* semaphore = new(malloc(sizeof(UmboSemaphore))) UmboSemaphore();
    umbo::kernel_object_init(&semaphore->object);
    semaphore->max_count = max_count;
    semaphore->count = initial_count;
    return semaphore;
}

void umbo_semaphore_free(UmboSemaphore* semaphore) {
    umbo_check(semaphore != nullptr);
    umbo_check_task_context();
    umbo::kernel_object_destroy(&semaphore->object);
    semaphore->~UmboSemaphore();
    free(semaphore);
}

UmboStatus umbo_semaphore_acquire(UmboSemaphore* semaphore, uint32_t timeout) {
    umbo_check(semaphore != nullptr);
    bool from_isr = umbo_kernel_is_irq_or_masked();
    // An interrupt may only poll: a nonzero timeout from there is a parameter error, and a failed
    // poll from there reports ErrorResource rather than a wait status.
    if(from_isr && timeout != 0) return UmboStatusErrorParameter;
    bool acquired;
    {
        umbo::MonitorLock lock(&semaphore->object.monitor);
        // Timeout 0 checks the count once; otherwise the wait ends at the deadline or when a
        // release makes the count positive.
        if(timeout == 0) {
            acquired = semaphore->count > 0;
        } else {
            acquired = lock.wait_until(umbo_port_deadline(timeout),
                                       [semaphore] { return semaphore->count > 0; });
        }
        if(acquired) {
            semaphore->count--;
            lock.notify_all();
            umbo::hold_for_notify(&semaphore->object);
        }
    }
    if(!acquired) return from_isr ? UmboStatusErrorResource : umbo::failed_wait_status(timeout);
    umbo::notify_and_release(&semaphore->object, UmboEventLoopEventOut);
    return UmboStatusOk;
}

UmboStatus umbo_semaphore_release(UmboSemaphore* semaphore) {
    umbo_check(semaphore != nullptr);
    {
        umbo::MonitorLock lock(&semaphore->object.monitor);
        // A full semaphore rejects the release and leaves the count unchanged: a binary semaphore
        // (max 1) at count 1 returns ErrorResource.
        if(semaphore->count >= semaphore->max_count) return UmboStatusErrorResource;
        semaphore->count++;
        lock.notify_all();
        umbo::hold_for_notify(&semaphore->object);
    }
    umbo::notify_and_release(&semaphore->object, UmboEventLoopEventIn);
    return UmboStatusOk;
}

uint32_t umbo_semaphore_get_count(UmboSemaphore* semaphore) {
    umbo_check(semaphore != nullptr);
    umbo::MonitorLock lock(&semaphore->object.monitor);
    return semaphore->count;
}

uint32_t umbo_semaphore_get_space(UmboSemaphore* semaphore) {
    umbo_assert(semaphore != nullptr);
    umbo::MonitorLock lock(&semaphore->object.monitor);
    // Cannot underflow, since release keeps count at or below max_count.
    return semaphore->max_count - semaphore->count;
}

} // extern "C"
