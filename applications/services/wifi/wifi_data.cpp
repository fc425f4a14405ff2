// The Wi-Fi data path: frames received from the air (the driver's receive
// hook) split between the IP stack (IPv6) and the host (everything else,
// through the host queue and the sender thread), and the host's frames on
// channel 2 sent to the air.
#include "wifi_data_internal.h"

#include "netproc_wifi.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"

#include "lwip/ip6_addr.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "netif/ethernet.h"

#include <atomic>
#include <new>
#include <string.h>

namespace {

constexpr const char* kTag = "Wifi";
// A raw send failure on the host path is logged at most this often.
constexpr uint32_t kFailureLogIntervalMs = 1000;

uint16_t read_be16(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// The MAC the routing rule compares with, read between two equal, even
// sequence counts (every access sequentially consistent, so the words read
// belong to the write that count stands for). The driver's event thread.
void own_mac(WifiDataPath* path, uint8_t mac[6]) {
    for(;;) {
        uint32_t sequence = path->own_mac_sequence.load();
        uint32_t high = path->own_mac_high.load();
        uint32_t low = path->own_mac_low.load();
        if((sequence & 1u) == 0 && path->own_mac_sequence.load() == sequence) {
            mac[0] = static_cast<uint8_t>(high >> 8);
            mac[1] = static_cast<uint8_t>(high);
            for(int i = 0; i < 4; i++) mac[2 + i] = static_cast<uint8_t>(low >> (24 - 8 * i));
            return;
        }
    }
}

// Reads exactly `length` bytes of the host queue, waiting as long as it
// takes. Frames are written whole, so the rest of one follows its length at
// once. Sender thread.
void host_queue_read(WifiDataPath* path, uint8_t* data, size_t length) {
    size_t done = 0;
    while(done < length) {
        done += umbo_stream_buffer_receive(path->host_queue, data + done, length - done, UmboWaitForever);
    }
}

// Hands one frame to the link: one intercom_tx call per channel 2 frame, so
// a long IPv4 frame goes as 1019 bytes and the rest. Waits as long as the
// link does. Sender thread.
void host_send(WifiDataPath* path, const uint8_t* frame, size_t length) {
    Intercom* intercom = path->wifi->intercom;
    size_t sent = 0;
    while(sent < length) {
        size_t chunk = length - sent;
        if(chunk > INTERCOM_FRAME_DATA_SIZE_MAX) chunk = INTERCOM_FRAME_DATA_SIZE_MAX;
        umbo_check(intercom_tx(intercom, IntercomChannelWifiData, frame + sent, chunk, UmboWaitForever) == chunk);
        sent += chunk;
    }
    path->count.host_sent++;
}

// The sender thread "WifiDataTx": frames from the host queue to the link,
// one after the other, for good.
int32_t sender_thread(void* context) {
    WifiDataPath* path = static_cast<WifiDataPath*>(context);
    for(;;) {
        uint8_t header[WIFI_DATA_QUEUE_HEADER_SIZE];
        host_queue_read(path, header, sizeof(header));
        size_t length = static_cast<size_t>(header[0] | (header[1] << 8));
        umbo_check(length >= WIFI_ETH_MIN_FRAME && length <= WIFI_ETH_MAX_FRAME);
        host_queue_read(path, path->host_frame, length);
        host_send(path, path->host_frame, length);
    }
}

// Queues `length` bytes of `frame`, padded with zeros to the Ethernet
// minimum, for the host; drops it when the queue has no room. Never waits.
// The driver's event thread.
void queue_for_host(WifiDataPath* path, const uint8_t* frame, size_t length) {
    size_t padded = length < WIFI_ETH_MIN_FRAME ? WIFI_ETH_MIN_FRAME : length;
    size_t total = WIFI_DATA_QUEUE_HEADER_SIZE + padded;
    // The only writer: the room seen here can only grow until the write.
    if(umbo_stream_buffer_spaces_available(path->host_queue) < total) {
        path->count.rx_host_queue_full++;
        return;
    }
    uint8_t* stage = path->rx_stage;
    stage[0] = static_cast<uint8_t>(padded);
    stage[1] = static_cast<uint8_t>(padded >> 8);
    memcpy(stage + WIFI_DATA_QUEUE_HEADER_SIZE, frame, length);
    memset(stage + WIFI_DATA_QUEUE_HEADER_SIZE + length, 0, padded - length);
    umbo_check(umbo_stream_buffer_send(path->host_queue, stage, total, 0) == total);
    path->count.rx_host_queued++;
}

// Hands an IPv6 frame, padded with zeros to the Ethernet minimum, to the IP
// stack's input queue; without a packet buffer, or with the queue full, the
// frame is dropped. The driver's event thread.
void pass_to_stack(WifiDataPath* path, const uint8_t* frame, size_t length) {
    size_t padded = length < WIFI_ETH_MIN_FRAME ? WIFI_ETH_MIN_FRAME : length;
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(padded), PBUF_POOL);
    if(p == nullptr) {
        path->count.rx_stack_refused++;
        return;
    }
    uint8_t* stage = path->rx_stage;
    memcpy(stage, frame, length);
    memset(stage + length, 0, padded - length);
    umbo_check(pbuf_take(p, stage, static_cast<u16_t>(padded)) == ERR_OK);
    // The interface's input function (tcpip_input) for an Ethernet
    // interface, without reading the flags the stack thread changes.
    if(tcpip_inpkt(p, &path->wifi->netif, ethernet_input) != ERR_OK) {
        pbuf_free(p);
        path->count.rx_stack_refused++;
        return;
    }
    path->count.rx_to_stack++;
}

// Channel 2 receive callback: one host frame to the air. The intercom
// receive thread; it waits only for the driver to take the frame.
void host_frame_callback(const void* data, size_t data_size, void* context) {
    WifiDataPath* path = static_cast<WifiDataPath*>(context);
    umbo_check(path != nullptr);
    if(data == nullptr || data_size < WIFI_ETH_HEADER_SIZE) {
        path->count.tx_short++;
        return;
    }
    // Channel 2 carries at most 1019 bytes: the length fits the driver's.
    sl_status_t status =
        sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, static_cast<uint16_t>(data_size));
    if(status == SL_STATUS_OK) {
        path->count.tx_from_host++;
        return;
    }
    if(status == SL_STATUS_SI91X_NOT_ASSOCIATED) {
        path->count.tx_unassociated++;
        return;
    }
    uint32_t failed = ++path->count.tx_failed;
    uint32_t now = umbo_get_tick();
    if(!path->failure_logged || now - path->last_failure_log >= kFailureLogIntervalMs) {
        path->failure_logged = true;
        path->last_failure_log = now;
        umbo_log_print_format(UmboLogLevelWarn, kTag, "Frame from the host not sent: 0x%lx (%lu failed so far)",
                              static_cast<unsigned long>(status), static_cast<unsigned long>(failed));
    }
}

} // namespace

extern "C" {

WifiDataPath* wifi_data_path(Wifi* wifi) {
    umbo_check(wifi != nullptr);
    if(wifi->data_path == nullptr) {
        WifiDataPath* path = new(malloc(sizeof(WifiDataPath))) WifiDataPath();
        path->wifi = wifi;
        wifi->data_path = path;
    }
    return wifi->data_path;
}

WifiFrameRoute wifi_data_route(const uint8_t* frame, size_t length, const uint8_t own_mac[6],
                               uint8_t slot0_state) {
    if(length < WIFI_ETH_HEADER_SIZE) return WifiFrameRouteDropShort;
    if(length > WIFI_ETH_MAX_FRAME) return WifiFrameRouteDropOversized;
    uint16_t ethertype = read_be16(frame + 12);
    if(ethertype == WIFI_ETHERTYPE_IPV6) {
        bool from_us = memcmp(frame + 6, own_mac, 6) == 0;
        bool to_us = memcmp(frame, own_mac, 6) == 0;
        if(!ip6_addr_ispreferred(slot0_state) && from_us && !to_us) return WifiFrameRouteDropOwnEcho;
        return WifiFrameRouteToStack;
    }
    if(length > INTERCOM_FRAME_DATA_SIZE_MAX && ethertype != WIFI_ETHERTYPE_IPV4) {
        return WifiFrameRouteDropUndelimited;
    }
    return WifiFrameRouteToHost;
}

void wifi_data_get_counters(Wifi* wifi, WifiDataCounters* counters) {
    umbo_check(wifi != nullptr && wifi->data_path != nullptr && counters != nullptr);
    WifiDataPath* path = wifi->data_path;
    counters->rx_short = path->count.rx_short;
    counters->rx_oversized = path->count.rx_oversized;
    counters->rx_to_stack = path->count.rx_to_stack;
    counters->rx_own_echo = path->count.rx_own_echo;
    counters->rx_stack_refused = path->count.rx_stack_refused;
    counters->rx_undelimited = path->count.rx_undelimited;
    counters->rx_host_queued = path->count.rx_host_queued;
    counters->rx_host_queue_full = path->count.rx_host_queue_full;
    counters->host_sent = path->count.host_sent;
    counters->tx_from_host = path->count.tx_from_host;
    counters->tx_short = path->count.tx_short;
    counters->tx_unassociated = path->count.tx_unassociated;
    counters->tx_failed = path->count.tx_failed;
    counters->stack_tx = path->count.stack_tx;
    counters->stack_tx_failed = path->count.stack_tx_failed;
}

void wifi_data_init(Wifi* wifi) {
    umbo_check_task_context();
    umbo_check(wifi != nullptr && wifi->intercom != nullptr);
    WifiDataPath* path = wifi_data_path(wifi);
    umbo_check(path->host_queue == nullptr);
    path->host_queue = umbo_stream_buffer_alloc(WIFI_DATA_HOST_QUEUE_BYTES, WIFI_DATA_QUEUE_HEADER_SIZE);
    path->sender = umbo_thread_alloc_service(WIFI_DATA_SENDER_NAME, WIFI_DATA_SENDER_STACK, sender_thread, path);
    umbo_thread_set_appid(path->sender, "wifi");
    umbo_thread_set_priority(path->sender, WIFI_DATA_SENDER_PRIORITY);
    umbo_thread_start(path->sender);
    intercom_set_rx_callback(wifi->intercom, IntercomChannelWifiData, host_frame_callback, path);
}

sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer) {
    (void)interface;
    Wifi* wifi = wifi_net_instance();
    WifiDataPath* path = wifi->data_path;
    umbo_check(path != nullptr && path->host_queue != nullptr);
    auto* packet = static_cast<sl_si91x_packet_t*>(sl_si91x_host_get_buffer_data(buffer, 0, nullptr));
    umbo_check(packet != nullptr);
    const uint8_t* frame = SL_SI91X_PACKET_FRAME(packet);
    size_t length = packet->length;

    uint8_t mac[6];
    own_mac(path, mac);
    switch(wifi_data_route(frame, length, mac, path->slot0_state.load())) {
    case WifiFrameRouteToHost:
        queue_for_host(path, frame, length);
        break;
    case WifiFrameRouteToStack:
        pass_to_stack(path, frame, length);
        break;
    case WifiFrameRouteDropShort:
        path->count.rx_short++;
        break;
    case WifiFrameRouteDropOversized:
        path->count.rx_oversized++;
        break;
    case WifiFrameRouteDropOwnEcho:
        path->count.rx_own_echo++;
        umbo_log_print_format(UmboLogLevelWarn, kTag, "Dropping packet");
        break;
    case WifiFrameRouteDropUndelimited:
        path->count.rx_undelimited++;
        break;
    }
    return 0;
}

void wifi_data_set_own_mac(WifiDataPath* path, const uint8_t mac[6]) {
    uint32_t sequence = path->own_mac_sequence.load();
    path->own_mac_sequence.store(sequence + 1);
    path->own_mac_high.store(static_cast<uint32_t>((mac[0] << 8) | mac[1]));
    path->own_mac_low.store((static_cast<uint32_t>(mac[2]) << 24) | (static_cast<uint32_t>(mac[3]) << 16) |
                            (static_cast<uint32_t>(mac[4]) << 8) | mac[5]);
    path->own_mac_sequence.store(sequence + 2);
}

} // extern "C"
