// The driver's network-interface calls: sl_net_init/deinit/up/down run the
// firmware's client hooks on the calling thread and return their answer.
//
// The hooks, like the receive hook (wifi.cpp), are weak references: a
// program that never brings a network interface up (a unit test of another
// service) links without them; one whose hooks are missing gets
// SL_STATUS_NOT_SUPPORTED, with a note on standard error. The stand-in is
// linked whole, before the firmware's libraries, so the firmware's object
// that defines the hooks must be linked for its own sake (the service that
// calls sl_net_* uses it).

#include "netproc_internal.h"

#include <cstdio>

extern "C" {
sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler) __attribute__((weak));
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface) __attribute__((weak));
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id)
    __attribute__((weak));
sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface) __attribute__((weak));
}

namespace {

sl_status_t missing(const char* hook) {
    std::fprintf(stderr, "netproc: the firmware's %s is not linked\n", hook);
    return SL_STATUS_NOT_SUPPORTED;
}

} // namespace

extern "C" {

sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                        sl_net_event_handler_t event_handler) {
    NETPROC_INJECTED("sl_net_init");
    if(interface != SL_NET_WIFI_CLIENT_1_INTERFACE) return SL_STATUS_INVALID_PARAMETER;
    if(sl_net_wifi_client_init == nullptr) return missing("sl_net_wifi_client_init");
    return sl_net_wifi_client_init(interface, configuration, network_context, event_handler);
}

sl_status_t sl_net_deinit(sl_net_interface_t interface) {
    NETPROC_INJECTED("sl_net_deinit");
    if(interface != SL_NET_WIFI_CLIENT_1_INTERFACE) return SL_STATUS_INVALID_PARAMETER;
    if(sl_net_wifi_client_deinit == nullptr) return missing("sl_net_wifi_client_deinit");
    return sl_net_wifi_client_deinit(interface);
}

sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    NETPROC_INJECTED("sl_net_up");
    if(interface != SL_NET_WIFI_CLIENT_1_INTERFACE) return SL_STATUS_INVALID_PARAMETER;
    if(sl_net_wifi_client_up == nullptr) return missing("sl_net_wifi_client_up");
    return sl_net_wifi_client_up(interface, profile_id);
}

sl_status_t sl_net_down(sl_net_interface_t interface) {
    NETPROC_INJECTED("sl_net_down");
    if(interface != SL_NET_WIFI_CLIENT_1_INTERFACE) return SL_STATUS_INVALID_PARAMETER;
    if(sl_net_wifi_client_down == nullptr) return missing("sl_net_wifi_client_down");
    return sl_net_wifi_client_down(interface);
}

} // extern "C"
