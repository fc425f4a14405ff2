// The Wi-Fi service's control side: requests from the host on channel 1,
// answered one at a time, in arrival order, by the service thread; the
// station's state (Down/Up) published on the hub of the record "wifi"; the
// driver's scan completions and access-point losses.
//
// A request goes through three hands:
//   - the intercom's receive thread copies it whole into the queue (or, when
//     it cannot be taken, notes only its type as a refusal) and raises
//     WifiEventRequest; it never sends;
//   - the service thread takes the oldest owed answer, builds it in the
//     zeroed `response` and sends it with intercom_tx;
//   - a Scan holds the queue until its completion (or its time limit) has
//     been answered; what arrived meanwhile follows in order.
#include "wifi/wifi.h"

#include "wifi_control_internal.h"
#include "wifi_internal.h"

#include "network/network.h"

#include "netproc_identity.h"
#include "netproc_wifi.h"

#include "umbo/core/check.h"
#include "umbo/core/event_loop.h"
#include "umbo/core/event_loop_timer.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/core/mutex.h"
#include "umbo/core/pubsub.h"
#include "umbo/core/record.h"
#include "umbo/core/semaphore.h"

#include <atomic>
#include <new>
#include <string.h>

namespace {

// The network processor's start configuration: client mode beside BLE, with
// received Ethernet frames handed to this core and raw frames accepted from
// it.
const sl_wifi_device_configuration_t wifi_config_client = {
    .boot_option = 0x31,
    .mac_address = nullptr,
    .band = SL_WIFI_BAND_MODE_2_4GHZ,
    .region = SL_WIFI_REGION_WORLD_DOMAIN,
    .boot =
        {
            .operating_mode = SL_WIFI_CLIENT_MODE,
            .coexistence_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE,
            .feature_bitmap = 0x37u,
            .tcp_ip_feature_bitmap = 0x80000001u,
            .custom_feature_bitmap = 0x81000000u,
            .extended_custom_feature_bitmap = 0xA0402000u,
            .bt_feature_bitmap = 0xC0000000u,
            .extended_tcp_ip_feature_bitmap = 0x80000000u,
            .ble_feature_bitmap = 0xC81E1A50u,
            .extended_ble_feature_bitmap = 0x00000802u,
            .config_feature_bitmap = 0x00000001u,
        },
    .tx_pool_ratio = 1,
    .rx_pool_ratio = 1,
    .global_pool_ratio = 1,
    .efuse_data_type = 0,
    .nwp_image_number = 0,
};

// Every 2.4 GHz channel and every 5 GHz channel bit; the scan type is set per
// scan.
const sl_wifi_scan_configuration_t default_wifi_scan_configuration = {
    .type = SL_WIFI_SCAN_TYPE_ACTIVE,
    .flags = 0,
    .periodic_scan_interval = 0,
    .channel_bitmap_2g4 = 0xFFFFu,
    .channel_bitmap_5g = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                          0xFFFFFFFFu, 0xFFFFFFFFu},
    .lp_mode = 0,
};

constexpr uint32_t kConnectAttempts = 3;
// A failed scan completion that carries no code of its own; like every code
// outside the status table it is reported as WifiStatusError.
constexpr sl_status_t kScanFailedWithoutCode = 0xFFFFFFFFu;
constexpr uint32_t kConnectRetryDelayMs = 250;

// An owed answer in the order ring: a queued request, or a refusal carrying
// the type to answer.
constexpr uint16_t kAnswerQueued = 0x100u;

// The control side's state, reached through Wifi::control.
//
// Who touches what:
//   - lock: set at creation; guards the two rings below.
//   - queued*, answers*, dropped: written under `lock` by the receive thread
//     (adds) and the service thread (takes).
//   - scan_status: written by the driver's event thread (scan completion),
//     read by the service thread after WifiEventScanComplete.
//   - scanning, scan_timer: service thread only.
struct WifiControl {
    UmboMutex* lock;
    WifiRequest queued[WIFI_REQUEST_QUEUE_LENGTH];
    uint32_t queued_head;
    uint32_t queued_count;
    uint16_t answers[WIFI_ANSWERS_PENDING_MAX];
    uint32_t answers_head;
    uint32_t answers_count;
    uint32_t dropped;
    std::atomic<sl_status_t> scan_status;
    bool scanning;
    UmboEventLoopTimer* scan_timer;
};

WifiControl* control_of(Wifi* wifi) {
    return static_cast<WifiControl*>(wifi->control);
}

// ---- The order of answers ---------------------------------------------------------

void lock(WifiControl* control) {
    umbo_check(umbo_mutex_acquire(control->lock, UmboWaitForever) == UmboStatusOk);
}

void unlock(WifiControl* control) {
    umbo_check(umbo_mutex_release(control->lock) == UmboStatusOk);
}

// Owes one more answer: the request `data` copied whole when `data` is set
// and the queue has room, otherwise a refusal of `type`. False when not even
// a refusal fits. Locks: control lock (held by the caller).
bool owe_answer(WifiControl* control, const void* data, uint8_t type) {
    if(control->answers_count == WIFI_ANSWERS_PENDING_MAX) return false;
    uint16_t answer = type;
    if(data != nullptr && control->queued_count < WIFI_REQUEST_QUEUE_LENGTH) {
        uint32_t slot = (control->queued_head + control->queued_count) % WIFI_REQUEST_QUEUE_LENGTH;
        memcpy(&control->queued[slot], data, sizeof(WifiRequest));
        control->queued_count++;
        answer = kAnswerQueued;
    }
    control->answers[(control->answers_head + control->answers_count) % WIFI_ANSWERS_PENDING_MAX] = answer;
    control->answers_count++;
    return true;
}

// Takes the oldest owed answer (one must be owed): true with `request`
// filled for a queued request, false with `*refused_type` for a refusal.
// `*more` says whether answers remain. Locks: control lock.
bool take_answer(WifiControl* control, WifiRequest* request, uint8_t* refused_type, bool* more) {
    lock(control);
    umbo_check(control->answers_count > 0);
    uint16_t answer = control->answers[control->answers_head];
    control->answers_head = (control->answers_head + 1) % WIFI_ANSWERS_PENDING_MAX;
    control->answers_count--;
    bool queued = answer == kAnswerQueued;
    if(queued) {
        memcpy(request, &control->queued[control->queued_head], sizeof(WifiRequest));
        control->queued_head = (control->queued_head + 1) % WIFI_REQUEST_QUEUE_LENGTH;
        control->queued_count--;
    } else {
        *refused_type = static_cast<uint8_t>(answer);
    }
    *more = control->answers_count > 0;
    unlock(control);
    return queued;
}

bool answers_owed(WifiControl* control) {
    lock(control);
    bool owed = control->answers_count > 0;
    unlock(control);
    return owed;
}

// ---- Answers ----------------------------------------------------------------------------

// A fresh answer to a request of `type`: every byte of the last one gone.
void response_begin(Wifi* wifi, WifiRequestType type) {
    memset(&wifi->response, 0, sizeof(wifi->response));
    wifi->response.type = type;
}

void response_send(Wifi* wifi) {
    size_t sent =
        intercom_tx(wifi->intercom, IntercomChannelWifi, &wifi->response, sizeof(wifi->response), UmboWaitForever);
    umbo_check(sent == sizeof(wifi->response));
}

void answer(Wifi* wifi, sl_status_t status) {
    wifi->response.status = wifi_status_from_driver(status);
    response_send(wifi);
}

void answer_not_valid(Wifi* wifi) {
    wifi->response.status = WifiStatusNotValidForThisCommand;
    response_send(wifi);
}

void set_state(Wifi* wifi, WifiState state) {
    if(wifi->state == state) return;
    wifi->state = state;
    umbo_pubsub_publish(wifi->event_pubsub, &wifi->state);
}

// ---- Handlers (service thread) ---------------------------------------------------------

void wifi_scan(Wifi* wifi) {
    umbo_log_print_format(UmboLogLevelDebug, WIFI_TAG, "Scan");
    sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
    configuration.type = SL_WIFI_SCAN_TYPE_EXTENDED;
    sl_status_t status = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration);
    if(status == SL_STATUS_IN_PROGRESS) {
        // Answered by the completion or the time limit; the queue waits.
        WifiControl* control = control_of(wifi);
        control->scanning = true;
        umbo_event_loop_timer_start(control->scan_timer, wifi_control_scan_timeout_ms());
        return;
    }
    answer(wifi, status);
}

void wifi_connect(Wifi* wifi) {
    umbo_log_print_format(UmboLogLevelDebug, WIFI_TAG, "Connect");
    const WifiConnectRequest* request = &wifi->request.connect_request;
    if(!wifi_connect_request_is_valid(request)) {
        umbo_log_print_format(UmboLogLevelError, WIFI_TAG,
                              "Connect refused: security %u, mgmt %u, type %u, SSID of %u bytes",
                              static_cast<unsigned>(request->credentials.security_mode),
                              static_cast<unsigned>(request->ip.mgmt), static_cast<unsigned>(request->ip.type),
                              static_cast<unsigned>(wifi_ssid_length(&request->credentials)));
        answer_not_valid(wifi);
        return;
    }
    if(wifi->state == WifiStateUp) {
        umbo_log_print_format(UmboLogLevelError, WIFI_TAG, "Wifi already connected");
        answer(wifi, SL_STATUS_SI91X_ALREADY_ASSOCIATED);
        return;
    }

    sl_net_wifi_client_profile_t profile;
    memset(&profile, 0, sizeof(profile));
    profile.config.security = wifi_security_encode(request->credentials.security_mode);
    profile.config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    profile.ip.mode = wifi_ip_management_encode(request->ip.mgmt);
    profile.ip.type = wifi_ip_type_encode(request->ip.type);
    if(request->ip.mgmt == WifiIpManagementStatic) {
        memcpy(profile.ip.ip.v4.ip_address, request->ip.ip4.address.bytes, 4);
        memcpy(profile.ip.ip.v4.gateway, request->ip.ip4.gateway.bytes, 4);
        memcpy(profile.ip.ip.v4.netmask, request->ip.ip4.mask.bytes, 4);
        memcpy(profile.ip.ip.v6.link_local_address, request->ip.ip6.local.bytes, 16);
        memcpy(profile.ip.ip.v6.global_address, request->ip.ip6.global.bytes, 16);
        memcpy(profile.ip.ip.v6.gateway, request->ip.ip6.gateway.bytes, 16);
    }
    wifi_ssid_encode(&request->credentials, &profile.config.ssid);

    sl_status_t status = sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, WIFI_TAG, "Failed to set Wifi profile: %lX",
                              static_cast<unsigned long>(status));
        answer(wifi, status);
        return;
    }

    if(request->credentials.security_mode != WifiSecurityModeOpen) {
        status = sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK,
                                       request->credentials.passphrase,
                                       wifi_passphrase_length(&request->credentials));
        if(status != SL_STATUS_OK) {
            umbo_log_print_format(UmboLogLevelError, WIFI_TAG, "Failed to set Wifi passphrase: %lX",
                                  static_cast<unsigned long>(status));
            answer(wifi, status);
            return;
        }
    }

    for(uint32_t attempt = 0; attempt < kConnectAttempts; attempt++) {
        status = sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0);
        if(status == SL_STATUS_OK) break;
        umbo_delay_ms(kConnectRetryDelayMs);
    }
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, WIFI_TAG, "Failed to bring Wifi interface UP: %lX",
                              static_cast<unsigned long>(status));
    } else {
        set_state(wifi, WifiStateUp);
    }
    answer(wifi, status);
}

void wifi_disconnect(Wifi* wifi) {
    umbo_log_print_format(UmboLogLevelDebug, WIFI_TAG, "Disconnect");
    sl_status_t status = sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE);
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, WIFI_TAG, "Failed to bring Wifi interface DOWN: %lX",
                              static_cast<unsigned long>(status));
    } else {
        set_state(wifi, WifiStateDown);
    }
    answer(wifi, status);
}

void wifi_get_info(Wifi* wifi) {
    umbo_log_print_format(UmboLogLevelDebug, WIFI_TAG, "GetInfo");
    WifiInfo* info = &wifi->response.info;
    info->state = wifi->state;
    sl_status_t status = SL_STATUS_OK;
    if(wifi->state == WifiStateUp) {
        sl_net_wifi_client_profile_t profile;
        memset(&profile, 0, sizeof(profile));
        status = sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
        if(status != SL_STATUS_OK) {
            umbo_log_print_format(UmboLogLevelError, WIFI_TAG, "Failed to get Wifi profile: %lX",
                                  static_cast<unsigned long>(status));
        } else {
            wifi_ssid_decode(&profile.config.ssid, info->ssid);
            wifi_ip_config_decode(&profile.ip, &info->ip_config);
            info->securiy_mode = wifi_security_decode(profile.config.security);
        }
    }
    answer(wifi, status);
}

void wifi_get_hw_address(Wifi* wifi) {
    umbo_log_print_format(UmboLogLevelDebug, WIFI_TAG, "GetHwAddress");
    sl_mac_address_t mac;
    memset(&mac, 0, sizeof(mac));
    sl_status_t status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, WIFI_TAG, "Failed to get MAC address: %lX",
                              static_cast<unsigned long>(status));
    } else {
        static_assert(sizeof(mac.octet) == sizeof(wifi->response.hw_address.bytes), "a MAC is 6 bytes");
        memcpy(wifi->response.hw_address.bytes, mac.octet, sizeof(mac.octet));
    }
    answer(wifi, status);
}

typedef void (*WifiRequestHandler)(Wifi* wifi);

const WifiRequestHandler wifi_request_handlers[WifiRequestTypeMax] = {
    wifi_scan,       // WifiRequestTypeScan
    wifi_connect,    // WifiRequestTypeConnect
    wifi_disconnect, // WifiRequestTypeDisconnect
    wifi_get_info,   // WifiRequestTypeGetInfo
    wifi_get_hw_address, // WifiRequestTypeGetHwAddress
};

// ---- Scan completion (service thread) ----------------------------------------------------

// The scan is over with `status`: the stored results (at most 28, in the
// driver's order) when it succeeded, none otherwise; then the answer, and the
// queue goes on.
void scan_answer(Wifi* wifi, WifiStatus status) {
    WifiControl* control = control_of(wifi);
    control->scanning = false;
    umbo_event_loop_timer_stop(control->scan_timer);
    wifi->response.status = status;

    if(status == WifiStatusOk) {
        auto* results = static_cast<sl_wifi_extended_scan_result_t*>(
            calloc(WIFI_SCAN_RESULTS_MAX, sizeof(sl_wifi_extended_scan_result_t)));
        umbo_check(results != nullptr);
        uint16_t result_count = 0;
        sl_wifi_extended_scan_result_parameters_t parameters = {results, WIFI_SCAN_RESULTS_MAX, &result_count};
        sl_status_t read = sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
        uint8_t count = 0;
        if(read != SL_STATUS_OK) {
            wifi->response.status = wifi_status_from_driver(read);
        } else {
            count = static_cast<uint8_t>(result_count < WIFI_SCAN_RESULTS_MAX ? result_count : WIFI_SCAN_RESULTS_MAX);
        }
        for(uint8_t i = 0; i < count; i++) {
            WifiScanResult* entry = &wifi->response.scan_results.data[i];
            // The driver's SSID is terminated within its 34 bytes; the
            // entry keeps room for a NUL of its own.
            memcpy(entry->ssid, results[i].ssid, strnlen(reinterpret_cast<const char*>(results[i].ssid),
                                                         sizeof(entry->ssid) - 1));
            entry->security_mode = results[i].security_mode;
            entry->rssi = results[i].rssi;
        }
        wifi->response.scan_results.count = count;
        free(results);
    }
    sli_wifi_flush_scan_results_database();
    response_send(wifi);
    umbo_event_loop_set_custom_event(wifi->event_loop, WifiEventRequest);
}

void scan_completed(Wifi* wifi) {
    WifiControl* control = control_of(wifi);
    if(!control->scanning) {
        // The completion of a scan already answered by its time limit: its
        // results belong to no request.
        umbo_log_print_format(UmboLogLevelWarn, WIFI_TAG, "Late scan completion ignored");
        sli_wifi_flush_scan_results_database();
        return;
    }
    scan_answer(wifi, wifi_status_from_driver(control->scan_status.load()));
}

void scan_timeout_callback(void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    if(!control_of(wifi)->scanning) return;
    umbo_log_print_format(UmboLogLevelError, WIFI_TAG, "Scan not completed in %lu ms",
                          static_cast<unsigned long>(wifi_control_scan_timeout_ms()));
    scan_answer(wifi, WifiStatusError);
}

// ---- Requests (service thread) ------------------------------------------------------------

// Answers the oldest owed request; asks for another turn while more are
// owed, so that the loop's other events come between two answers.
void serve_request(Wifi* wifi) {
    WifiControl* control = control_of(wifi);
    if(control->scanning || !answers_owed(control)) return;
    uint8_t refused_type = 0;
    bool more = false;
    if(take_answer(control, &wifi->request, &refused_type, &more)) {
        response_begin(wifi, wifi->request.type);
        if(wifi->request.type < WifiRequestTypeMax) {
            wifi_request_handlers[wifi->request.type](wifi);
        } else {
            umbo_log_print_format(UmboLogLevelError, WIFI_TAG, "Unknown request type %u",
                                  static_cast<unsigned>(wifi->request.type));
            answer_not_valid(wifi);
        }
    } else {
        response_begin(wifi, refused_type);
        answer_not_valid(wifi);
    }
    if(more) umbo_event_loop_set_custom_event(wifi->event_loop, WifiEventRequest);
}

void link_lost(Wifi* wifi) {
    if(wifi->state != WifiStateUp) return;
    umbo_log_print_format(UmboLogLevelWarn, WIFI_TAG, "Wifi access point lost");
    wifi_net_link_lost(wifi);
    set_state(wifi, WifiStateDown);
}

void custom_event_callback(uint32_t events, void* context) {
    umbo_assert(context != nullptr);
    Wifi* wifi = static_cast<Wifi*>(context);
    if(events & WifiEventScanComplete) scan_completed(wifi);
    if(events & WifiEventLinkLost) link_lost(wifi);
    if(events & WifiEventRequest) serve_request(wifi);
}

// ---- Other threads' entries ------------------------------------------------------------------

// Channel 1 receive callback (intercom receive thread): takes the request
// or notes its refusal, then signals. Never sends.
void rx_callback(const void* data, size_t data_size, void* context) {
    umbo_check(context != nullptr);
    Wifi* wifi = static_cast<Wifi*>(context);
    WifiControl* control = control_of(wifi);
    uint8_t type = (data != nullptr && data_size > 0) ? *static_cast<const uint8_t*>(data) : 0;
    bool whole = data != nullptr && data_size == WIFI_REQUEST_SIZE;

    lock(control);
    bool queue_full = whole && control->queued_count == WIFI_REQUEST_QUEUE_LENGTH;
    bool owed = owe_answer(control, whole ? data : nullptr, type);
    if(!owed) control->dropped++;
    uint32_t dropped = control->dropped;
    unlock(control);

    if(!owed) {
        umbo_log_print_format(UmboLogLevelError, WIFI_TAG, "Request dropped: %u answers owed (%lu dropped)",
                              static_cast<unsigned>(WIFI_ANSWERS_PENDING_MAX), static_cast<unsigned long>(dropped));
        return;
    }
    if(!whole) {
        umbo_log_print_format(UmboLogLevelError, WIFI_TAG, "Request of %lu bytes refused",
                              static_cast<unsigned long>(data_size));
    } else if(queue_full) {
        umbo_log_print_format(UmboLogLevelError, WIFI_TAG, "Request queue full: type %u refused",
                              static_cast<unsigned>(type));
    }
    umbo_event_loop_set_custom_event(wifi->event_loop, WifiEventRequest);
}

// Scan completion (the driver's event thread): notes the result, signals.
sl_status_t scan_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg) {
    umbo_assert(arg != nullptr);
    Wifi* wifi = static_cast<Wifi*>(arg);
    sl_status_t status = SL_STATUS_OK;
    sl_status_t result = 0;
    if(event & SL_WIFI_EVENT_FAIL_INDICATION_EVENTS) {
        status = kScanFailedWithoutCode;
        if(data != nullptr && data_length >= sizeof(status)) memcpy(&status, data, sizeof(status));
        result = 1;
    }
    control_of(wifi)->scan_status.store(status);
    umbo_event_loop_set_custom_event(wifi->event_loop, WifiEventScanComplete);
    return result;
}

// Join events (the driver's event thread): a failure is the loss of the
// access point; the service thread takes the interface down.
sl_status_t join_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg) {
    (void)data;
    (void)data_length;
    umbo_assert(arg != nullptr);
    Wifi* wifi = static_cast<Wifi*>(arg);
    if(event & SL_WIFI_EVENT_FAIL_INDICATION_EVENTS) {
        umbo_event_loop_set_custom_event(wifi->event_loop, WifiEventLinkLost);
    }
    return 0;
}

// ---- Creation ------------------------------------------------------------------------------------

Wifi* wifi_alloc() {
    Wifi* wifi = static_cast<Wifi*>(calloc(1, sizeof(Wifi)));
    umbo_check(wifi != nullptr);
    WifiControl* control = new(calloc(1, sizeof(WifiControl))) WifiControl();
    umbo_check(control != nullptr);
    wifi->control = control;
    wifi->state = WifiStateDown;

    wifi->event_loop = umbo_event_loop_alloc();
    wifi->event_pubsub = umbo_pubsub_alloc();
    wifi->intercom = static_cast<Intercom*>(umbo_record_open(INTERCOM_RECORD));
    wifi->tcpip_lock = umbo_semaphore_alloc(1, 0);
    wifi->ip6_addr_valid = umbo_semaphore_alloc(1, 0);
    control->lock = umbo_mutex_alloc(UmboMutexTypeNormal);
    control->scan_timer =
        umbo_event_loop_timer_alloc(wifi->event_loop, scan_timeout_callback, UmboEventLoopTimerTypeOnce, wifi);

    // Waits until the IP stack runs.
    (void)umbo_record_open(NETWORK_RECORD);
    umbo_event_loop_set_custom_event_callback(wifi->event_loop, custom_event_callback, wifi);
    intercom_set_rx_callback(wifi->intercom, IntercomChannelWifi, rx_callback, wifi);
    wifi_data_init(wifi);
    wifi_net_tcpip_init(wifi);

    sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &wifi_config_client, nullptr, nullptr);
    if(status == SL_STATUS_ALREADY_INITIALIZED) {
        // Another service brought the driver up first: it is up all the same.
        umbo_log_print_format(UmboLogLevelDebug, WIFI_TAG, "Wifi driver already up");
        status = SL_STATUS_OK;
    }
    if(status == SL_STATUS_OK) {
        sl_status_t scan = sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, scan_callback, wifi);
        sl_status_t join = sl_wifi_set_callback(SL_WIFI_JOIN_EVENTS, join_callback, wifi);
        if(scan != SL_STATUS_OK || join != SL_STATUS_OK) {
            umbo_log_print_format(UmboLogLevelError, WIFI_TAG, "Failed to set Wifi callbacks: %lX %lX",
                                  static_cast<unsigned long>(scan), static_cast<unsigned long>(join));
        }
    } else {
        umbo_log_print_format(UmboLogLevelError, WIFI_TAG, "Failed to initialise Wifi: %lX",
                              static_cast<unsigned long>(status));
    }

    umbo_record_create(WIFI_RECORD, wifi->event_pubsub);
    return wifi;
}

} // namespace

extern "C" int32_t wifi_srv(void* context) {
    (void)context;
    Wifi* wifi = wifi_alloc();
    umbo_event_loop_run(wifi->event_loop);
    return 0;
}
