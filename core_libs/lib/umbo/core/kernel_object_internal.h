// Internal helpers of the core's blocking objects, which are built on the
// kernel port's monitors (a leaf lock with a condition).
#ifndef UMBO_CORE_KERNEL_OBJECT_INTERNAL_H
#define UMBO_CORE_KERNEL_OBJECT_INTERNAL_H

#include "umbo/core/event_loop_link.h"
#include "umbo/core/kernel.h"
#include "umbo/port/port.h"

#include <atomic>

namespace umbo {

// What every blocking object of the core starts with: the kernel part (a
// monitor) and the event-loop link.
//
// An operation notifies the link after it has left the monitor (the
// notification takes the critical section, which comes before any monitor in
// the lock order). By then a thread it woke may already be freeing the object,
// so such an operation holds the object from inside the monitor until its
// notification is done, and the free waits for every hold to end.
struct KernelObject {
    UmboPortMonitor monitor;
    UmboEventLoopLink event_loop_link;
    std::atomic<uint32_t> notifiers;
};

// Sets up the monitor and an empty link.
// Context: any. Locks: none.
void kernel_object_init(KernelObject* object);
// Waits for every hold to end, then destroys the monitor. Crashes while an
// event loop is subscribed.
// Context: task. Locks: the object's monitor.
void kernel_object_destroy(KernelObject* object);

// Inside the monitor: the operation will notify the link after leaving it.
// Context: any. Locks: the object's monitor (held by the caller).
inline void hold_for_notify(KernelObject* object) {
    object->notifiers.fetch_add(1, std::memory_order_relaxed);
}

// After leaving the monitor: ends a hold without notifying.
// Context: any. Locks: none.
inline void release_hold(KernelObject* object) {
    object->notifiers.fetch_sub(1, std::memory_order_release);
}

// After leaving the monitor: notifies the link and ends the hold.
// Context: any. Locks: critical section.
inline void notify_and_release(KernelObject* object, UmboEventLoopEvent event) {
    umbo_event_loop_link_notify(&object->event_loop_link, event);
    object->notifiers.fetch_sub(1, std::memory_order_release);
}

class MonitorLock {
public:
    // Enters `monitor` for the object's lifetime.
    // Context: any. Locks: the monitor.
    explicit MonitorLock(UmboPortMonitor* monitor)
        : monitor_(monitor) {
        umbo_port_monitor_enter(monitor_);
    }
    // Leaves the monitor, sending the wake-ups notified inside.
    // Context: any. Locks: the monitor.
    ~MonitorLock() {
        umbo_port_monitor_exit(monitor_);
    }
    MonitorLock(const MonitorLock&) = delete;
    MonitorLock& operator=(const MonitorLock&) = delete;

    // Waits until `ready()` or the deadline; returns `ready()`.
    // Context: task. Locks: the monitor.
    template <typename Ready> bool wait_until(uint64_t deadline, Ready ready) {
        while(!ready()) {
            if(!umbo_port_monitor_wait_until(monitor_, deadline)) return ready();
        }
        return true;
    }
    // Wakes every waiter once the monitor is left.
    // Context: any. Locks: the monitor.
    void notify_all() {
        umbo_port_monitor_notify_all(monitor_);
    }

private:
    UmboPortMonitor* monitor_;
};

// Whether a link has any subscriber, read under the critical section.
// Context: any. Locks: critical section.
inline bool link_is_subscribed(UmboEventLoopLink* link) {
    CriticalSection section;
    return link->item_in != nullptr || link->item_out != nullptr;
}

// Status of a blocking call that did not succeed.
// Context: any. Locks: none.
inline UmboStatus failed_wait_status(uint32_t timeout) {
    return timeout != 0 ? UmboStatusErrorTimeout : UmboStatusErrorResource;
}

} // namespace umbo

#endif
