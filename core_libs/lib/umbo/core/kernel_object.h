// Internal helpers of the core's blocking objects, which are built on the
// kernel port's monitors (a leaf lock with a condition).
#ifndef UMBO_CORE_KERNEL_OBJECT_H
#define UMBO_CORE_KERNEL_OBJECT_H

#include "umbo/core/event_loop_link.h"
#include "umbo/core/kernel.h"
#include "umbo_port.h"

namespace umbo {

class MonitorLock {
public:
    explicit MonitorLock(UmboPortMonitor* monitor)
        : monitor_(monitor) {
        umbo_port_monitor_enter(monitor_);
    }
    ~MonitorLock() {
        umbo_port_monitor_exit(monitor_);
    }
    MonitorLock(const MonitorLock&) = delete;
    MonitorLock& operator=(const MonitorLock&) = delete;

    // Waits until `ready()` or the deadline; returns `ready()`.
    template <typename Ready> bool wait_until(uint64_t deadline, Ready ready) {
        while(!ready()) {
            if(!umbo_port_monitor_wait_until(monitor_, deadline)) return ready();
        }
        return true;
    }
    void notify_all() {
        umbo_port_monitor_notify_all(monitor_);
    }

private:
    UmboPortMonitor* monitor_;
};

// Whether a link has any subscriber, read under the critical section.
inline bool link_is_subscribed(UmboEventLoopLink* link) {
    CriticalSection section;
    return link->item_in != nullptr || link->item_out != nullptr;
}

// Status of a blocking call that did not succeed.
inline UmboStatus failed_wait_status(uint32_t timeout) {
    return timeout != 0 ? UmboStatusErrorTimeout : UmboStatusErrorResource;
}

} // namespace umbo

#endif
