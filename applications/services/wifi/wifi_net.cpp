// The IP stack's side of the Wi-Fi station: the network interface "WL", the
// client hooks the driver's sl_net_* calls run (bringing the interface up
// with its link-local address when the station joins, and down), and the
// interface's link output. Every change to the interface is made in the IP
// stack thread, through a synchronous call from the service thread.
#include "wifi_data_internal.h"

#include "netproc_identity.h"
#include "netproc_wifi.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"

#include "lwip/ethip6.h"
#include "lwip/ip6_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "netif/ethernet.h"

#include <atomic>
#include <string.h>

namespace {

constexpr const char* kTag = "Wifi";
constexpr uint16_t kMtu = 1500;
// Broadcast, ARP-capable, IGMP, MLD6.
constexpr u8_t kNetifFlags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP | NETIF_FLAG_MLD6;
static_assert(kNetifFlags == 0x6A, "the interface's flags");
// How long the station's join waits for its link-local address.
constexpr int kAddressWaitMs = 5000;
constexpr uint32_t kJoinTimeoutMs = 120000;
// The link-local address became valid only after the join stopped waiting.
constexpr const char* kLateValid = "IPv6 link-local addr valid after the wait: ";

// The object the driver's hooks work on (set once, by the service thread,
// before the driver can call a hook).
std::atomic<Wifi*> g_wifi{nullptr};

// The Wifi object of the hooks; fatal before wifi_net_tcpip_init.
Wifi* hook_wifi() {
    Wifi* wifi = g_wifi.load();
    umbo_check(wifi != nullptr);
    return wifi;
}

// Runs `body` in the IP stack thread and returns once it has run there:
// posted with tcpip_callback, then a wait on tcpip_lock, which the posted
// function gives as its last step. Only the service thread calls this, so
// one call runs at a time. Service thread.
template <typename Body>
void in_stack_thread(Wifi* wifi, Body body) {
    struct Call {
        Wifi* wifi;
        Body* body;
    } call{wifi, &body};
    auto run = [](void* context) {
        Call* posted = static_cast<Call*>(context);
        (*posted->body)();
        umbo_check(umbo_semaphore_release(posted->wifi->tcpip_lock) == UmboStatusOk);
    };
    umbo_check(tcpip_callback(run, &call) == ERR_OK);
    umbo_check(umbo_semaphore_acquire(wifi->tcpip_lock, UmboWaitForever) == UmboStatusOk);
}

// Sends one frame of the IP stack on the air; a chain (which this
// configuration does not produce) is sent whole from a copy. IP stack thread.
err_t link_output(struct netif* netif, struct pbuf* p) {
    (void)netif;
    WifiDataPath* path = hook_wifi()->data_path;
    const void* data = p->payload;
    if(p->next != nullptr) {
        if(p->tot_len > sizeof(path->stack_frame)) {
            path->count.stack_tx_failed++;
            return ERR_IF;
        }
        data = path->stack_frame;
        umbo_check(pbuf_copy_partial(p, path->stack_frame, p->tot_len, 0) == p->tot_len);
    }
    if(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, p->tot_len) != SL_STATUS_OK) {
        path->count.stack_tx_failed++;
        return ERR_IF;
    }
    path->count.stack_tx++;
    return ERR_OK;
}

// netif_add's initialisation of "WL". IP stack thread.
err_t wl_netif_init(struct netif* netif) {
    netif->name[0] = 'W';
    netif->name[1] = 'L';
    netif->mtu = kMtu;
    netif->flags = kNetifFlags;
    netif->output_ip6 = ethip6_output;
    netif->linkoutput = link_output;
    netif->hwaddr_len = ETH_HWADDR_LEN;
    return ERR_OK;
}

// The text of the interface's link-local address, in lower case (lwIP
// writes hexadecimal digits in upper case). IP stack thread.
const char* address_text(struct netif* netif, char (&text)[IP6ADDR_STRLEN_MAX]) {
    if(ip6addr_ntoa_r(netif_ip6_addr(netif, 0), text, sizeof(text)) == nullptr) text[0] = '\0';
    for(char* c = text; *c != '\0'; c++) {
        if(*c >= 'A' && *c <= 'F') *c = static_cast<char>(*c - 'A' + 'a');
    }
    return text;
}

// The interface's status callback, installed for one bring-up (until the
// interface goes down). Logs the state of the link-local address (slot 0)
// on every change and gives ip6_addr_valid once, when the address first
// becomes valid while the join waits; an address that becomes valid after
// the wait, or turns out to be a duplicate, is logged. IP stack thread.
void status_callback(struct netif* netif) {
    Wifi* wifi = hook_wifi();
    WifiDataPath* path = wifi->data_path;
    u8_t state = netif_ip6_addr_state(netif, 0);
    u8_t previous = path->slot0_state.exchange(state);
    umbo_log_print_format(UmboLogLevelDebug, kTag, "netif ipv6 addr status changed: 0x%02x", state);
    if(ip6_addr_isvalid(state) && !path->valid_given) {
        path->valid_given = true;
        if(path->waiting) {
            umbo_check(umbo_semaphore_release(wifi->ip6_addr_valid) == UmboStatusOk);
        } else {
            char text[IP6ADDR_STRLEN_MAX];
            umbo_log_print_format(UmboLogLevelWarn, kTag, "%s%s", kLateValid, address_text(netif, text));
        }
    }
    if(ip6_addr_isduplicated(state) && !ip6_addr_isduplicated(previous)) {
        char text[IP6ADDR_STRLEN_MAX];
        umbo_log_print_format(UmboLogLevelError, kTag, "IPv6 link-local addr is a duplicate: %s",
                              address_text(netif, text));
    }
}

// Sets the link and the interface down and removes the status callback.
// IP stack thread.
void take_down(Wifi* wifi) {
    netif_set_status_callback(&wifi->netif, nullptr);
    netif_set_link_down(&wifi->netif);
    netif_set_down(&wifi->netif);
    wifi->data_path->slot0_state.store(IP6_ADDR_INVALID);
    wifi->data_path->waiting = false;
}

} // namespace

extern "C" {

Wifi* wifi_net_instance(void) {
    return hook_wifi();
}

void wifi_net_tcpip_init(Wifi* wifi) {
    umbo_check_task_context();
    umbo_check(wifi != nullptr && wifi->tcpip_lock != nullptr && wifi->ip6_addr_valid != nullptr);
    wifi_data_path(wifi);
    umbo_check(g_wifi.load() == nullptr);
    g_wifi.store(wifi);
    in_stack_thread(wifi, [wifi] {
        umbo_check(netif_add(&wifi->netif, nullptr, wl_netif_init, tcpip_input) != nullptr);
        netif_set_default(&wifi->netif);
    });
}

void wifi_net_link_lost(Wifi* wifi) {
    umbo_check_task_context();
    umbo_check(wifi != nullptr && wifi == g_wifi.load());
    in_stack_thread(wifi, [wifi] { take_down(wifi); });
}

sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler) {
    (void)interface;
    (void)context;
    (void)event_handler;
    hook_wifi();
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}

sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface) {
    (void)interface;
    hook_wifi();
    return sl_wifi_deinit();
}

sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    (void)interface;
    Wifi* wifi = hook_wifi();
    WifiDataPath* path = wifi->data_path;
    umbo_check(profile_id != SL_NET_AUTO_JOIN);

    sl_net_wifi_client_profile_t profile;
    memset(&profile, 0, sizeof(profile));
    sl_status_t status = sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, profile_id, &profile);
    if(status != SL_STATUS_OK) return status;
    status = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, kJoinTimeoutMs);
    if(status != SL_STATUS_OK) return status;
    sl_mac_address_t mac;
    status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if(status != SL_STATUS_OK) return status;

    // Up with a tentative link-local address; the status callback watches
    // its detection from now on. Nothing can give ip6_addr_valid before the
    // callback is installed: a count left by an earlier bring-up is drained.
    in_stack_thread(wifi, [wifi, path, &mac] {
        struct netif* netif = &wifi->netif;
        while(umbo_semaphore_acquire(wifi->ip6_addr_valid, 0) == UmboStatusOk) {
        }
        netif->hwaddr_len = ETH_HWADDR_LEN;
        memcpy(netif->hwaddr, mac.octet, ETH_HWADDR_LEN);
        wifi_data_set_own_mac(path, mac.octet);
        netif_set_up(netif);
        netif_set_link_up(netif);
        netif_set_ip6_autoconfig_enabled(netif, 1);
        netif_create_ip6_linklocal_address(netif, 1);
        path->slot0_state.store(netif_ip6_addr_state(netif, 0));
        path->valid_given = false;
        path->waiting = true;
        netif_set_status_callback(netif, status_callback);
    });

    UmboStatus waited = umbo_semaphore_acquire(wifi->ip6_addr_valid, umbo_ms_to_ticks(kAddressWaitMs));
    bool valid = false;
    char text[IP6ADDR_STRLEN_MAX] = "";
    in_stack_thread(wifi, [wifi, path, &valid, &text] {
        path->waiting = false;
        valid = path->valid_given;
        address_text(&wifi->netif, text);
    });
    if(waited == UmboStatusErrorTimeout) {
        umbo_log_print_format(UmboLogLevelError, kTag, "IPv6 DAD resolution failed in %d ms", kAddressWaitMs);
        if(valid) {
            // Given after the time-out, before the wait ended: late, and
            // taken back so that no count is left for the next bring-up.
            umbo_check(umbo_semaphore_acquire(wifi->ip6_addr_valid, 0) == UmboStatusOk);
            umbo_log_print_format(UmboLogLevelWarn, kTag, "%s%s", kLateValid, text);
        }
    } else {
        umbo_check(waited == UmboStatusOk);
        umbo_log_print_format(UmboLogLevelInfo, kTag, "IPv6 link-local addr: %s", text);
    }
    return SL_STATUS_OK;
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface) {
    (void)interface;
    Wifi* wifi = hook_wifi();
    in_stack_thread(wifi, [wifi] { take_down(wifi); });
    return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}

sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration, void* context,
                                sl_net_event_handler_t event_handler) {
    (void)interface;
    (void)configuration;
    (void)context;
    (void)event_handler;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface) {
    (void)interface;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    (void)interface;
    (void)profile_id;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface) {
    (void)interface;
    return SL_STATUS_NOT_SUPPORTED;
}

} // extern "C"
