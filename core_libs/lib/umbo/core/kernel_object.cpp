#include "umbo/core/kernel_object_internal.h"

#include "umbo/core/check.h"

namespace umbo {

void kernel_object_init(KernelObject* object) {
    umbo_port_monitor_init(&object->monitor);
    object->event_loop_link = UmboEventLoopLink{nullptr, nullptr};
    object->notifiers.store(0, std::memory_order_relaxed);
}

void kernel_object_destroy(KernelObject* object) {
    umbo_check(!link_is_subscribed(&object->event_loop_link));
    // Entering the monitor once makes every operation that still has to
    // notify visible in the count; then wait for those to finish.
    { MonitorLock lock(&object->monitor); }
    while(object->notifiers.load(std::memory_order_acquire) != 0) umbo_port_task_yield();
    umbo_port_monitor_deinit(&object->monitor);
}

} // namespace umbo
