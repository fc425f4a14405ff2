/*
 * Implements a plain or recursive mutex as a held flag, an owner and a nesting depth, all changed
 * under the kernel object's monitor; waiters sleep on that monitor until the flag clears. Acquire
 * and release take hold_for_notify inside the monitor and report to the event loop through
 * notify_and_release after leaving it.
 */
#include "umbo/core/mutex.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel_object_internal.h"

#include <atomic>
#include <new>

struct UmboMutex {
    umbo::KernelObject object;
    UmboMutexType type;
    bool held;
    // Atomic so umbo_mutex_get_owner can read it without the monitor, from any context; the value
    // can be stale by the time the caller uses it.
    std::atomic<UmboPortTaskHandle> owner;
    uint32_t depth;
};

extern "C" {

UmboMutex* umbo_mutex_alloc(UmboMutexType type) {
    umbo_check_task_context();
    umbo_check_message(type == UmboMutexTypeNormal || type == UmboMutexTypeRecursive,
                       UMBO_CRASH_MESSAGE_FATAL);
    UmboMutex* mutex = new(malloc(sizeof(UmboMutex))) UmboMutex();
    mutex->type = type;
    umbo::kernel_object_init(&mutex->object);
    return mutex;
}

void umbo_mutex_free(UmboMutex* mutex) {
    umbo_check_task_context();
    umbo_check(mutex != nullptr);
    umbo::kernel_object_destroy(&mutex->object);
    mutex->~UmboMutex();
    free(mutex);
}

UmboStatus umbo_mutex_acquire(UmboMutex* mutex, uint32_t timeout) {
    umbo_check(mutex != nullptr);
    if(umbo_kernel_is_irq_or_masked()) return UmboStatusErrorISR;
    UmboPortTaskHandle self = umbo_port_task_current();
    bool acquired;
    {
        umbo::MonitorLock lock(&mutex->object.monitor);
        // Only a recursive mutex re-entered by its owner nests; a plain mutex taken again by its
        // owner goes down the wait path like any other caller.
        if(mutex->held && mutex->type == UmboMutexTypeRecursive &&
           mutex->owner.load(std::memory_order_relaxed) == self) {
            mutex->depth++;
            acquired = true;
            umbo::hold_for_notify(&mutex->object);
        } else {
            uint64_t deadline = umbo_port_deadline(timeout);
            acquired = timeout == 0 ? !mutex->held
                                    : lock.wait_until(deadline, [mutex] { return !mutex->held; });
            if(acquired) {
                mutex->held = true;
                mutex->depth = 1;
                mutex->owner.store(self, std::memory_order_relaxed);
                umbo::hold_for_notify(&mutex->object);
            }
        }
    }
    if(!acquired) return umbo::failed_wait_status(timeout);
    umbo::notify_and_release(&mutex->object, UmboEventLoopEventOut);
    return UmboStatusOk;
}

UmboStatus umbo_mutex_release(UmboMutex* mutex) {
    umbo_check(mutex != nullptr);
    if(umbo_kernel_is_irq_or_masked()) return UmboStatusErrorISR;
    {
        umbo::MonitorLock lock(&mutex->object.monitor);
        if(!mutex->held || mutex->owner.load(std::memory_order_relaxed) != umbo_port_task_current()) {
            return UmboStatusErrorResource;
        }
        // Waiters are woken only when the last level is given back: a recursive mutex taken twice
        // has depth 2, and the first release leaves it held at depth 1.
        if(--mutex->depth == 0) {
            mutex->held = false;
            mutex->owner.store(nullptr, std::memory_order_relaxed);
            lock.notify_all();
        }
        umbo::hold_for_notify(&mutex->object);
    }
    umbo::notify_and_release(&mutex->object, UmboEventLoopEventIn);
    return UmboStatusOk;
}

UmboThreadId umbo_mutex_get_owner(UmboMutex* mutex) {
    umbo_check(mutex != nullptr);
    return mutex->owner.load(std::memory_order_relaxed);
}

} // extern "C"
