/*
 * The network processor stand-in's Wi-Fi side as the virtual board and tests
 * drive it: the access points the station can see, and the air (the LAN
 * every access point leads to).
 *
 * Host header. Every function may be called from any host thread; none is
 * called by firmware. None waits for the driver's event thread.
 */
#ifndef SIM_NETPROC_WIFI_H
#define SIM_NETPROC_WIFI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Access points ------------------------------------------------------------ */

#define SIM_NETPROC_SSID_MAX 32u
#define SIM_NETPROC_PSK_MAX 64u

typedef struct {
    uint8_t ssid[SIM_NETPROC_SSID_MAX]; /* any bytes */
    uint8_t ssid_length;                /* 1..32 */
    uint8_t security;                   /* sl_wifi_security_t, 0..10 */
    uint8_t psk[SIM_NETPROC_PSK_MAX];   /* passphrase (8..63) or raw key (64 hex digits) */
    uint8_t psk_length;                 /* 0 for an open access point */
    int8_t rssi;                        /* dBm, negative */
    uint8_t channel;                    /* 1..14 */
    uint8_t bssid[6];
} SimNetprocAp;

/* Fills `ap` with the defaults for `ssid`: open, RSSI -40, channel 6 and a
 * BSSID derived from the SSID (locally administered, unicast). */
void sim_netproc_ap_defaults(SimNetprocAp* ap, const uint8_t* ssid, size_t ssid_length);
/* Adds an access point after the others (scans report them in this order);
 * an access point with the same SSID is replaced in place. False when `ap`
 * is malformed. */
bool sim_netproc_ap_add(const SimNetprocAp* ap);
/* Removes the access point named `ssid`; removing the one the station is
 * associated with is a loss (the driver raises a join failure event). False
 * when there is none. */
bool sim_netproc_ap_remove(const uint8_t* ssid, size_t ssid_length);
/* Copies at most `capacity` access points in order; returns how many exist. */
size_t sim_netproc_ap_list(SimNetprocAp* aps, size_t capacity);
/* Removes every access point (without a loss event: use before the firmware
 * runs, or between tests). sim_netproc_reset() does this too and restores
 * the scan time; the air sink and the observer stay. */
void sim_netproc_ap_clear(void);

/* Whether the station is associated, and with which SSID (`ssid` may be
 * null; room for SIM_NETPROC_SSID_MAX bytes). */
bool sim_netproc_wifi_associated(uint8_t* ssid, size_t* ssid_length);

/* How long a scan takes before its completion event (default 50 ms). */
void sim_netproc_set_scan_time_ms(uint32_t milliseconds);

/* What the station did, for the board's events. */
typedef enum {
    SimNetprocWifiScanDone,   /* value: the results stored */
    SimNetprocWifiScanFailed, /* value: the failure code the completion carried */
    SimNetprocWifiJoined,     /* ssid: the access point joined */
    SimNetprocWifiLeft,       /* ssid: the access point left (sl_wifi_disconnect) */
    SimNetprocWifiLost,       /* ssid: the associated access point went away */
} SimNetprocWifiEventKind;

typedef struct {
    SimNetprocWifiEventKind kind;
    uint8_t ssid[SIM_NETPROC_SSID_MAX];
    uint8_t ssid_length;
    uint32_t value;
} SimNetprocWifiEvent;

/* Called after each of the station's events, from the thread that caused
 * it (the driver's event thread, or the caller of sim_netproc_ap_remove),
 * without the stand-in's locks; null: none. Must not block. */
typedef void (*SimNetprocWifiObserver)(const SimNetprocWifiEvent* event, void* context);
void sim_netproc_set_wifi_observer(SimNetprocWifiObserver observer, void* context);

/* ---- The air ---------------------------------------------------------------------- */

/* Receives every frame the station sends (raw sends), in order, on the
 * driver's event thread; null: frames go nowhere. Must not block. */
typedef void (*SimNetprocAirSink)(const uint8_t* frame, size_t length, void* context);
void sim_netproc_set_air_sink(SimNetprocAirSink sink, void* context);

/* A frame from the LAN for the station (14..1514 bytes, no frame check
 * sequence): queued to the driver's event thread and handed to the receive
 * hook when the station is associated and the frame is addressed to its MAC,
 * broadcast or multicast. False when dropped at once (wrong size, not
 * associated, driver down, addressed to another station, queue full).
 * Never waits for the event thread. */
bool sim_netproc_air_receive(const uint8_t* frame, size_t length);

/* At most this many frames wait for the receive hook; a frame arriving when
 * they are all taken is dropped and counted. */
#define SIM_NETPROC_RECEIVE_QUEUE 64u
/* Frames for the station dropped because the queue was full, since start. */
uint64_t sim_netproc_air_dropped(void);

/* Fault injection with a count: the driver call named `call` returns
 * `status` for its next `count` calls (0: until cleared with status 0). The
 * name "scan_completion" makes scan completions carry the failure bit with
 * `status` as their code. */
void sim_netproc_fail_count(const char* call, uint32_t status, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* SIM_NETPROC_WIFI_H */
