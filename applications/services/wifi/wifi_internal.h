/*
 * Inside the Wi-Fi service: the one Wifi object, shared by the control side
 * (wifi.cpp: channel 1, the station's state, the driver's scan and join
 * events) and the data path (wifi_net.cpp: the IP stack's network
 * interface "WL", the client hooks the driver's sl_net_* calls run, received
 * frames, channel 2).
 *
 * Threads that meet here:
 *   - the service thread "WifiSrv": request handlers, the client hooks
 *     (sl_net_up/down run them on the caller's thread), every synchronous
 *     call into the IP stack thread;
 *   - the intercom receive thread: the channel 1 and channel 2 receive
 *     callbacks (copy and signal, never intercom_tx);
 *   - the driver's event thread: scan and join events, received frames
 *     (never waits on the link or on the service thread);
 *   - the IP stack thread "LwipWorker": the interface's link output and
 *     status callback;
 *   - the data path's sender thread: frames for the host, through intercom_tx.
 */
#ifndef WIFI_INTERNAL_H
#define WIFI_INTERNAL_H

#include "wifi/wifi.h"

#include "intercom/intercom.h"
#include "umbo/core/event_loop.h"
#include "umbo/core/message_queue.h"
#include "umbo/core/pubsub.h"
#include "umbo/core/semaphore.h"

#include "lwip/netif.h"

UMBO_EXTERN_C_BEGIN

/* Custom events of the service's loop. */
enum {
    WifiEventRequest = 1,      /* a request (or a refusal) is queued */
    WifiEventScanComplete = 2, /* the driver's scan completion arrived */
    WifiEventLinkLost = 4,     /* the driver reported the loss of the access point */
};

/* The data path's own state (wifi_net.cpp). */
typedef struct WifiDataPath WifiDataPath;

typedef struct Wifi {
    UmboEventLoop* event_loop;
    UmboPubSub* event_pubsub; /* also the data of the record "wifi" */
    Intercom* intercom;
    UmboSemaphore* tcpip_lock;     /* synchronous calls into the IP stack thread */
    UmboSemaphore* ip6_addr_valid; /* given when the link-local address becomes valid */
    struct netif netif;            /* "WL" */
    WifiRequest request;           /* the request being handled (service thread) */
    WifiResponse response;         /* the answer being built (service thread) */
    WifiState state;               /* service thread */
    WifiDataPath* data_path;       /* wifi_net.cpp */
    void* control;                 /* wifi.cpp: its queue and scan bookkeeping */
} Wifi;

/* ---- The data path (wifi_net.cpp) ------------------------------------------ */

/* Sets up the data path: registers the channel 2 receive callback and starts
 * the sender thread that carries received frames to the host.
 * Context: task (the service thread, during creation). Locks: none. */
void wifi_data_init(Wifi* wifi);

/* Adds the network interface "WL" to the IP stack (down) and makes it the
 * default interface; the driver's hooks find `wifi` from here on.
 * Context: task (the service thread, during creation). Locks: none. */
void wifi_net_tcpip_init(Wifi* wifi);

/* The access point was lost: sets the interface's link and the interface
 * down, synchronously in the IP stack thread (the driver has already left the
 * access point). Context: task (the service thread). Locks: none. */
void wifi_net_link_lost(Wifi* wifi);

UMBO_EXTERN_C_END

#endif /* WIFI_INTERNAL_H */
