#include "umbo/core/mutex.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel_object.h"

#include <atomic>
#include <new>

struct UmboMutex {
    UmboPortMonitor monitor;
    UmboEventLoopLink event_loop_link;
    UmboMutexType type;
    bool held;
    std::atomic<UmboPortTaskHandle> owner;
    uint32_t depth;
};

extern "C" {

UmboMutex* umbo_mutex_alloc(UmboMutexType type) {
    umbo_check(!umbo_kernel_is_irq_or_masked());
    umbo_check_message(type == UmboMutexTypeNormal || type == UmboMutexTypeRecursive,
                       UMBO_CRASH_MESSAGE_FATAL);
    UmboMutex* mutex = new(malloc(sizeof(UmboMutex))) UmboMutex();
    mutex->type = type;
    umbo_port_monitor_init(&mutex->monitor);
    return mutex;
}

void umbo_mutex_free(UmboMutex* mutex) {
    umbo_check(!umbo_kernel_is_irq_or_masked());
    umbo_check(mutex != nullptr);
    umbo_check(!umbo::link_is_subscribed(&mutex->event_loop_link));
    umbo_port_monitor_deinit(&mutex->monitor);
    mutex->~UmboMutex();
    free(mutex);
}

UmboStatus umbo_mutex_acquire(UmboMutex* mutex, uint32_t timeout) {
    umbo_check(mutex != nullptr);
    if(umbo_kernel_is_irq_or_masked()) return UmboStatusErrorISR;
    UmboPortTaskHandle self = umbo_port_task_current();
    bool acquired;
    {
        umbo::MonitorLock lock(&mutex->monitor);
        if(mutex->held && mutex->type == UmboMutexTypeRecursive &&
           mutex->owner.load(std::memory_order_relaxed) == self) {
            mutex->depth++;
            acquired = true;
        } else {
            uint64_t deadline = umbo_port_deadline(timeout);
            acquired = timeout == 0 ? !mutex->held
                                    : lock.wait_until(deadline, [mutex] { return !mutex->held; });
            if(acquired) {
                mutex->held = true;
                mutex->depth = 1;
                mutex->owner.store(self, std::memory_order_relaxed);
            }
        }
    }
    if(!acquired) return umbo::failed_wait_status(timeout);
    umbo_event_loop_link_notify(&mutex->event_loop_link, UmboEventLoopEventOut);
    return UmboStatusOk;
}

UmboStatus umbo_mutex_release(UmboMutex* mutex) {
    umbo_check(mutex != nullptr);
    if(umbo_kernel_is_irq_or_masked()) return UmboStatusErrorISR;
    {
        umbo::MonitorLock lock(&mutex->monitor);
        if(!mutex->held || mutex->owner.load(std::memory_order_relaxed) != umbo_port_task_current()) {
            return UmboStatusErrorResource;
        }
        if(--mutex->depth == 0) {
            mutex->held = false;
            mutex->owner.store(nullptr, std::memory_order_relaxed);
            lock.notify_all();
        }
    }
    umbo_event_loop_link_notify(&mutex->event_loop_link, UmboEventLoopEventIn);
    return UmboStatusOk;
}

UmboThreadId umbo_mutex_get_owner(UmboMutex* mutex) {
    umbo_check(mutex != nullptr);
    return mutex->owner.load(std::memory_order_relaxed);
}

} // extern "C"
