// Starting the services and running the start-up hooks.
#include "firmware_applications_z64/applications.h"

#include "umbo/core/check.h"
#include "umbo/core/log.h"
#include "umbo/core/thread.h"

namespace {
constexpr const char* kTag = "SvcStartup";
} // namespace

extern "C" void orvex_init_services_from(const OrvexInternalApplication* services,
                                         size_t services_count,
                                         const OrvexInternalOnStartHook* hooks,
                                         size_t hooks_count) {
    umbo_check(services != nullptr || services_count == 0);
    umbo_check(hooks != nullptr || hooks_count == 0);

    umbo_log_print_format(UmboLogLevelInfo, kTag, "Starting %d services",
                          static_cast<int>(services_count));
    for(size_t i = 0; i < services_count; i++) {
        const OrvexInternalApplication& service = services[i];
        umbo_log_print_format(UmboLogLevelDebug, kTag, "Starting service %s", service.name);
        UmboThread* thread = umbo_thread_alloc_service(
            service.name, static_cast<uint32_t>(service.stack_size), service.app, nullptr);
        umbo_thread_set_appid(thread, service.appid);
        // Not waiting for the service to initialise: services find each other
        // through the record registry, not through the start order.
        umbo_thread_start(thread);
    }

    umbo_log_print_format(UmboLogLevelInfo, kTag, "Running %d startup hooks",
                          static_cast<int>(hooks_count));
    for(size_t i = 0; i < hooks_count; i++) {
        hooks[i]();
    }
}
