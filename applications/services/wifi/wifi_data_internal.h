/*
 * Inside the Wi-Fi data path: the WifiDataPath object shared by its two
 * halves (wifi_data.cpp: received frames, the host queue and its sender
 * thread, channel 2; wifi_net.cpp: the interface "WL", the client hooks),
 * the routing rule for received frames and the path's counters.
 *
 * Received frames, by their Ethernet II header (no frame check sequence):
 *   - under 14 bytes, or over 1514: dropped (counted);
 *   - IPv6 (EtherType 0x86DD): to the IP stack. While the link-local address
 *     (slot 0) is not preferred, a frame from the interface's own MAC to
 *     another destination is the access point relaying our own multicast
 *     back: dropped with "Dropping packet" (it would make duplicate address
 *     detection fail);
 *   - anything else: to the host on channel 2, padded to 60 bytes with zeros.
 *     Channel 2 frames carry at most 1019 bytes: a longer IPv4 frame goes as
 *     1019 bytes and the rest (the host joins them by the IPv4 total length);
 *     a longer frame of any other type cannot be delimited and is dropped.
 *
 * Frames for the host go through a bounded queue of whole frames (a byte
 * ring of WIFI_DATA_HOST_QUEUE_BYTES, each frame behind a 16-bit length) to
 * the sender thread "WifiDataTx", which alone calls intercom_tx. The driver's
 * event thread never waits on the host link: a frame that does not fit is
 * dropped and counted, and IPv6 keeps flowing while the link is stalled.
 */
#ifndef WIFI_DATA_INTERNAL_H
#define WIFI_DATA_INTERNAL_H

#include "wifi/wifi_internal.h"

#include "umbo/core/stream_buffer.h"
#include "umbo/core/thread.h"

#include <atomic>
#include <stddef.h>
#include <stdint.h>

/* Ethernet II as the air carries it. */
#define WIFI_ETH_HEADER_SIZE 14u
#define WIFI_ETH_MIN_FRAME 60u   /* the Ethernet minimum without the check sequence */
#define WIFI_ETH_MAX_FRAME 1514u /* 1500 bytes of payload */
#define WIFI_ETHERTYPE_IPV4 0x0800u
#define WIFI_ETHERTYPE_IPV6 0x86DDu

/* The host queue: 16 KiB hold 16 full channel 2 frames (1019 bytes each, a
 * TCP segment at the host's MTU), 10 frames of 1514 bytes or 264 minimum
 * frames; at the link's paced rate (about 1,100 frames a second) that is
 * some 15 ms of traffic, enough for a burst of the air's TCP window while
 * bounded in the heap. Every frame is stored behind a 2-byte length. */
#define WIFI_DATA_HOST_QUEUE_BYTES 16384u
#define WIFI_DATA_QUEUE_HEADER_SIZE 2u

/* The sender thread: name, stack (it only copies out of the queue into its
 * frame buffer and calls intercom_tx) and priority (below the service
 * thread's, so a response on channel 1 wins the link's transmit slot over a
 * flood of data frames where priorities decide). */
#define WIFI_DATA_SENDER_NAME "WifiDataTx"
#define WIFI_DATA_SENDER_STACK 1024u
#define WIFI_DATA_SENDER_PRIORITY UmboThreadPriorityLow

/* Where a received frame goes (wifi_data_route). */
typedef enum {
    WifiFrameRouteToHost = 0,
    WifiFrameRouteToStack = 1,
    WifiFrameRouteDropShort = 2,      /* under 14 bytes */
    WifiFrameRouteDropOversized = 3,  /* over 1514 bytes */
    WifiFrameRouteDropOwnEcho = 4,    /* "Dropping packet" */
    WifiFrameRouteDropUndelimited = 5, /* not IPv4 and over 1019 bytes */
} WifiFrameRoute;

/* A snapshot of the data path's counters (frames, since start). */
typedef struct {
    /* air -> co-processor (the driver's receive hook) */
    uint32_t rx_short;          /* dropped: under 14 bytes */
    uint32_t rx_oversized;      /* dropped: over 1514 bytes */
    uint32_t rx_to_stack;       /* IPv6 handed to the IP stack */
    uint32_t rx_own_echo;       /* dropped: own echo during address detection */
    uint32_t rx_stack_refused;  /* dropped: no packet buffer, or the stack's queue full */
    uint32_t rx_undelimited;    /* dropped: not IPv4 and over 1019 bytes */
    uint32_t rx_host_queued;    /* queued for the host */
    uint32_t rx_host_queue_full; /* dropped: the host queue had no room */
    uint32_t host_sent;         /* frames handed to intercom_tx by the sender thread */
    /* host -> air (channel 2) */
    uint32_t tx_from_host;      /* sent on the air */
    uint32_t tx_short;          /* dropped: under 14 bytes */
    uint32_t tx_unassociated;   /* dropped: the station is not associated */
    uint32_t tx_failed;         /* the driver refused them otherwise */
    /* IP stack -> air (the interface's link output) */
    uint32_t stack_tx;          /* sent */
    uint32_t stack_tx_failed;   /* refused by the driver (ERR_IF) */
} WifiDataCounters;

/* The data path's state. Who touches what:
 *   - counters: written by the thread named beside each group, read by any
 *     (atomics);
 *   - own_mac_*, slot0_state: written by the IP stack thread (bring-up,
 *     take-down, the status callback), read by the driver's event thread;
 *   - host_queue: written by the driver's event thread only, read by the
 *     sender thread only;
 *   - rx_stage: the driver's event thread only; host_frame: the sender only;
 *   - stack_frame, valid_given, waiting: the IP stack thread only;
 *   - last_failure_log: the intercom receive thread only. */
struct WifiDataPath {
    Wifi* wifi;
    UmboStreamBuffer* host_queue;
    UmboThread* sender;
    /* The interface's MAC for the routing rule, as 32-bit words (lock-free
     * on the target too) behind a sequence count: odd while the IP stack
     * thread rewrites them, so the event thread never uses a torn MAC. */
    std::atomic<uint32_t> own_mac_sequence;
    std::atomic<uint32_t> own_mac_high; /* bytes 0..1 */
    std::atomic<uint32_t> own_mac_low;  /* bytes 2..5 */
    std::atomic<uint8_t> slot0_state; /* lwIP state of the link-local address */
    bool valid_given; /* ip6_addr_valid was given in this bring-up */
    bool waiting;     /* client up waits on ip6_addr_valid */
    uint32_t last_failure_log; /* tick of the last raw send failure logged */
    bool failure_logged;       /* a failure was ever logged */
    uint8_t rx_stage[WIFI_DATA_QUEUE_HEADER_SIZE + WIFI_ETH_MAX_FRAME];
    uint8_t host_frame[WIFI_ETH_MAX_FRAME];
    uint8_t stack_frame[WIFI_ETH_MAX_FRAME];
    struct {
        std::atomic<uint32_t> rx_short, rx_oversized, rx_to_stack, rx_own_echo, rx_stack_refused,
            rx_undelimited, rx_host_queued, rx_host_queue_full; /* the driver's event thread */
        std::atomic<uint32_t> host_sent;                        /* the sender thread */
        std::atomic<uint32_t> tx_from_host, tx_short, tx_unassociated, tx_failed; /* intercom receive */
        std::atomic<uint32_t> stack_tx, stack_tx_failed;        /* the IP stack thread */
    } count;
};

UMBO_EXTERN_C_BEGIN

/* The data path of `wifi`, created on first use (by wifi_data_init or
 * wifi_net_tcpip_init, whichever the service calls first).
 * Context: task (the service thread, during creation). Locks: none. */
WifiDataPath* wifi_data_path(Wifi* wifi);

/* Where a received frame of `length` bytes goes, given the interface's MAC
 * and the state of its link-local address (lwIP's slot 0 state).
 * Context: any. Locks: none. */
WifiFrameRoute wifi_data_route(const uint8_t* frame, size_t length, const uint8_t own_mac[6],
                               uint8_t slot0_state);

/* The Wifi object the driver's hooks work on, stored by
 * wifi_net_tcpip_init; fatal check before that.
 * Context: any. Locks: none. */
Wifi* wifi_net_instance(void);

/* Stores the interface's MAC for the routing rule (one writer: the IP stack
 * thread). Context: task (the IP stack thread). Locks: none. */
void wifi_data_set_own_mac(WifiDataPath* path, const uint8_t mac[6]);

/* A snapshot of the counters (each read atomically, not all at one instant).
 * Context: any. Locks: none. */
void wifi_data_get_counters(Wifi* wifi, WifiDataCounters* counters);

UMBO_EXTERN_C_END

#endif /* WIFI_DATA_INTERNAL_H */
