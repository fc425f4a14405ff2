/*
 * The network processor driver, Wi-Fi station: profiles and credentials,
 * bringing the client interface up and down, scans, association, driver
 * events and raw Ethernet frames, by the vendor library's names with our own
 * minimal types (see netproc_bringup.h for the driver's life and the common
 * status codes).
 *
 * Portable C: firmware includes this header.
 *
 * Threads. The driver's own commands (connect, disconnect, starting a scan,
 * reading its results, raw sends) are carried out one at a time on the
 * driver's event thread: the caller blocks until its command has run there.
 * The bookkeeping calls (profiles, credentials, sl_wifi_set_callback, the
 * flush) take the driver's lock on the caller's thread. A call made on the event
 * thread itself (from an event callback or the receive hook) runs directly.
 * sl_net_init/deinit/up/down run the firmware's client hooks (below) on the
 * calling thread; the hooks then make sl_wifi_* calls of their own. No
 * event callback may wait for a command of the driver (it would wait on the
 * thread that must serve it).
 *
 * The firmware implements the client hooks (sl_net_wifi_client_*,
 * sl_net_wifi_ap_*) and the receive hook sl_si91x_host_process_data_frame;
 * the driver calls them. The driver refers to them weakly: a program that
 * never brings the interface up links without them (sl_net_* then answer
 * SL_STATUS_NOT_SUPPORTED and received frames are dropped). The object that
 * defines them must therefore be linked for its own sake: the stand-in comes
 * before the firmware's libraries on the link line and pulls nothing in.
 */
#ifndef NETPROC_WIFI_H
#define NETPROC_WIFI_H

#include "netproc_bringup.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ------------------------------------------------------ */

/* sl_wifi_start_scan: the scan runs; its completion comes as an event. */
#define SL_STATUS_IN_PROGRESS ((sl_status_t)0x0005u)
/* What the driver does not support (the access-point hooks answer it). */
#define SL_STATUS_NOT_SUPPORTED ((sl_status_t)0x000Fu)

/* Codes of the network processor's Wi-Fi firmware. */
#define SL_STATUS_SI91X_ALREADY_ASSOCIATED ((sl_status_t)0x10002u)
#define SL_STATUS_SI91X_NO_AP_FOUND ((sl_status_t)0x10003u)
/* A command given in a state that does not allow it (connect during a scan,
 * disconnect while not associated). */
#define SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE ((sl_status_t)0x10021u)
/* The passphrase does not match the access point's (WPA rules: 8..63
 * characters, or 64 hexadecimal digits for a raw key). */
#define SL_STATUS_SI91X_WRONG_PASSPHRASE ((sl_status_t)0x10008u)
/* The station's security mode is not one the access point accepts. */
#define SL_STATUS_SI91X_SECURITY_MISMATCH ((sl_status_t)0x10009u)
/* Enterprise (802.1X) security is not available to this station. */
#define SL_STATUS_SI91X_ENTERPRISE_NOT_SUPPORTED ((sl_status_t)0x1000Au)
/* A raw frame sent while the station is not associated. */
#define SL_STATUS_SI91X_NOT_ASSOCIATED ((sl_status_t)0x1000Bu)

/* ---- Interfaces ------------------------------------------------------------ */

#define SL_WIFI_2_4GHZ_INTERFACE ((sl_wifi_interface_t)4u)
/* The client interface on the 2.4 GHz band (scans, stored results). */
#define SL_WIFI_CLIENT_2_4GHZ_INTERFACE ((sl_wifi_interface_t)(SL_WIFI_CLIENT_INTERFACE | SL_WIFI_2_4GHZ_INTERFACE))

/* ---- Access points and security -------------------------------------------- */

typedef struct {
    uint8_t value[32];
    uint8_t length; /* 0..32 */
} sl_wifi_ssid_t;

/* Security modes, numbered as the host link's WifiSecurityMode. */
typedef uint32_t sl_wifi_security_t;
enum {
    SL_WIFI_OPEN = 0,
    SL_WIFI_WPA = 1,
    SL_WIFI_WPA2 = 2,
    SL_WIFI_WEP = 3,
    SL_WIFI_WPA_ENTERPRISE = 4,
    SL_WIFI_WPA2_ENTERPRISE = 5,
    SL_WIFI_WPA_WPA2_MIXED = 6,
    SL_WIFI_WPA3 = 7,
    SL_WIFI_WPA3_TRANSITION = 8,
    SL_WIFI_WPA3_ENTERPRISE = 9,
    SL_WIFI_WPA3_TRANSITION_ENTERPRISE = 10,
    SL_WIFI_SECURITY_UNKNOWN = 0xFFFF,
};

typedef uint32_t sl_wifi_encryption_t;
enum { SL_WIFI_DEFAULT_ENCRYPTION = 0 };

typedef uint32_t sl_net_credential_id_t;
#define SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID ((sl_net_credential_id_t)1u)

/* What the station joins: sl_wifi_connect's argument and the heart of a
 * client profile. */
typedef struct {
    sl_wifi_ssid_t ssid;
    uint8_t channel;  /* 0: any */
    uint8_t bssid[6]; /* all zero: any */
    sl_wifi_security_t security;
    sl_wifi_encryption_t encryption;
    uint32_t client_options;
    sl_net_credential_id_t credential_id;
} sl_wifi_client_configuration_t;

/* ---- IP configuration of a profile ----------------------------------------- */

typedef uint32_t sl_ip_management_t;
enum {
    SL_IP_MANAGEMENT_STATIC_IP = 1,
    SL_IP_MANAGEMENT_DHCP = 2,
};

typedef uint32_t sl_ip_address_type_t;
enum {
    SL_IPV4 = 4,
    SL_IPV6 = 8,
};

typedef struct {
    uint8_t ip_address[4];
    uint8_t gateway[4];
    uint8_t netmask[4];
} sl_net_ipv4_settings_t;

typedef struct {
    uint8_t link_local_address[16];
    uint8_t global_address[16];
    uint8_t gateway[16];
} sl_net_ipv6_settings_t;

typedef struct {
    sl_ip_management_t mode;
    sl_ip_address_type_t type;
    struct {
        sl_net_ipv4_settings_t v4;
        sl_net_ipv6_settings_t v6;
    } ip;
} sl_net_ip_configuration_t;

/* ---- Profiles and credentials ------------------------------------------------ */

typedef uint32_t sl_net_profile_id_t;
#define SL_NET_PROFILE_ID_0 ((sl_net_profile_id_t)0u)
/* "Join whatever is stored": not supported by the firmware's client hook. */
#define SL_NET_AUTO_JOIN ((sl_net_profile_id_t)255u)

typedef struct {
    sl_wifi_client_configuration_t config;
    sl_net_ip_configuration_t ip;
} sl_net_wifi_client_profile_t;

typedef uint32_t sl_net_credential_type_t;
enum { SL_NET_WIFI_PSK = 1 };

/* The longest credential the driver stores (a 64-digit raw key). */
#define SL_NET_WIFI_CREDENTIAL_MAX 64u

/* Stores `profile` (a sl_net_wifi_client_profile_t, copied) as `profile_id`
 * of the client interface. Driver up. Context: task. Locks: netproc. */
sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               const sl_net_wifi_client_profile_t* profile);
/* Reads back the profile stored as `profile_id`, as it was set; an unset
 * profile is SL_STATUS_INVALID_PARAMETER. Driver up.
 * Context: task. Locks: netproc. */
sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               sl_net_wifi_client_profile_t* profile);
/* Stores `length` bytes of `credential` (at most SL_NET_WIFI_CREDENTIAL_MAX;
 * longer is SL_STATUS_INVALID_PARAMETER) under `id`. Driver up.
 * Context: task. Locks: netproc. */
sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type, const void* credential,
                                  uint32_t length);
/* Reads back the credential stored under `id` into `credential` (room for
 * `*length` bytes; `*length` becomes the stored length). Driver up.
 * Context: task. Locks: netproc. */
sl_status_t sl_net_get_credential(sl_net_credential_id_t id, sl_net_credential_type_t* type, void* credential,
                                  uint32_t* length);

/* Bring the client interface up (join with `profile_id`) or down. They run
 * the firmware's client hooks below on the calling thread and return their
 * result. Context: task. Locks: none (the hooks' calls take netproc). */
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_down(sl_net_interface_t interface);
/* sl_net_init/sl_net_deinit (netproc_bringup.h) likewise run
 * sl_net_wifi_client_init/deinit and return their result. */

/* ---- Client hooks: implemented by the firmware ------------------------------- */

/* Called by sl_net_init/deinit/up/down on the caller's thread.
 * Context: task (the caller of sl_net_*). */
sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface);
/* The access point is not supported: these answer SL_STATUS_NOT_SUPPORTED. */
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration, void* context,
                                sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface);

/* ---- Association ------------------------------------------------------------------ */

/* Joins the access point `configuration` names with the credential stored
 * under its credential_id; waits at most `timeout_ms` for the association.
 * A channel or BSSID other than 0 must match the access point's. Security
 * SL_WIFI_SECURITY_UNKNOWN takes the access point's own; otherwise the
 * station's mode and the access point's must share a protocol (a WPA/WPA2
 * mixed mode speaks WPA and WPA2, a WPA3 transition mode WPA2 and WPA3).
 * SL_STATUS_SI91X_NO_AP_FOUND (no such SSID), _ALREADY_ASSOCIATED,
 * _COMMAND_GIVEN_IN_INVALID_STATE (a scan runs), _WRONG_PASSPHRASE,
 * _SECURITY_MISMATCH, _ENTERPRISE_NOT_SUPPORTED. Driver up.
 * Context: task or the driver's event thread. Locks: netproc. */
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* configuration,
                            uint32_t timeout_ms);
/* Leaves the access point; _COMMAND_GIVEN_IN_INVALID_STATE while not
 * associated. Driver up. Context: task or the event thread. Locks: netproc. */
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface);

/* ---- Events ------------------------------------------------------------------------ */

/* Event words: a group in the low bits, the failure indication in bit 31. */
typedef uint32_t sl_wifi_event_t;
typedef uint32_t sl_wifi_event_group_t;
enum {
    SL_WIFI_SCAN_RESULT_EVENTS = 0,
    SL_WIFI_JOIN_EVENTS = 1,
    SL_WIFI_EVENT_GROUP_COUNT = 2,
};
/* Set in an event word when the event reports a failure; the event's data
 * then starts with the 32-bit failure code. */
#define SL_WIFI_EVENT_FAIL_INDICATION_EVENTS ((sl_wifi_event_t)(1u << 31))
#define SL_WIFI_EVENT_GROUP(event) ((sl_wifi_event_group_t)((event) & ~SL_WIFI_EVENT_FAIL_INDICATION_EVENTS))

/* A registered event callback: the event word, its data (valid during the
 * call only), its length and the registration's argument. Runs on the
 * driver's event thread; copies what it needs and signals its own thread. */
typedef sl_status_t (*sl_wifi_callback_function_t)(sl_wifi_event_t event, void* data, uint32_t data_length,
                                                   void* arg);

/* Registers `function` (null: none) for the events of `group`, replacing an
 * earlier one. Context: task. Locks: netproc. */
sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function, void* arg);

/* The driver's default event handler, the one the firmware hands to
 * sl_wifi_init: delivers each event to the callback registered for its
 * group (none registered: dropped). Context: the driver's event thread. */
sl_status_t sl_wifi_default_event_handler(uint32_t event, sl_status_t status, void* data, uint32_t data_length);

/* Events the station raises:
 *   SL_WIFI_SCAN_RESULT_EVENTS                      a scan has completed; data: none
 *   SL_WIFI_SCAN_RESULT_EVENTS | FAIL_INDICATION    a scan failed; data: the u32 code
 *   SL_WIFI_JOIN_EVENTS | FAIL_INDICATION           the association was lost (the
 *                                                   access point went away); data:
 *                                                   the u32 code
 *                                                   (SL_STATUS_SI91X_NO_AP_FOUND) */

/* ---- Scans ------------------------------------------------------------------------- */

typedef uint32_t sl_wifi_scan_type_t;
enum {
    SL_WIFI_SCAN_TYPE_ACTIVE = 0,
    SL_WIFI_SCAN_TYPE_EXTENDED = 2,
};

typedef struct {
    sl_wifi_scan_type_t type;
    uint32_t flags;
    uint32_t periodic_scan_interval;
    uint16_t channel_bitmap_2g4;
    uint32_t channel_bitmap_5g[8];
    uint8_t lp_mode;
} sl_wifi_scan_configuration_t;

/* One stored scan result. */
typedef struct {
    uint8_t rf_channel;
    uint8_t security_mode; /* sl_wifi_security_t */
    uint8_t rssi;          /* the magnitude of the signal in dBm (-40 dBm: 40) */
    uint8_t network_type;
    uint8_t ssid[34];      /* NUL-terminated */
    uint8_t bssid[6];
} sl_wifi_extended_scan_result_t;

typedef struct {
    sl_wifi_extended_scan_result_t* scan_results; /* room for array_length */
    uint16_t array_length;
    uint16_t* result_count; /* in: 0; out: the results written */
} sl_wifi_extended_scan_result_parameters_t;

/* Starts a scan of every access point (`ssid` null; a given SSID is ignored)
 * and returns SL_STATUS_IN_PROGRESS: the completion comes later through the
 * SL_WIFI_SCAN_RESULT_EVENTS callback. A scan already running:
 * SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE. A completed scan replaces
 * the stored results with what it found (a failed one leaves none); they
 * are kept until flushed.
 * Driver up. Context: task. Locks: netproc. */
sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* ssid,
                               const sl_wifi_scan_configuration_t* configuration);
/* Copies at most array_length stored results, in the order the access points
 * were found, and sets *result_count. Driver up.
 * Context: task. Locks: netproc. */
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters);
/* Forgets the stored results. Context: task. Locks: netproc. */
void sli_wifi_flush_scan_results_database(void);

/* ---- Raw Ethernet frames ------------------------------------------------------------ */

/* Sends one Ethernet II frame (no frame check sequence, 14..1514 bytes) on
 * the air; SL_STATUS_SI91X_NOT_ASSOCIATED while the station is not
 * associated. Driver up. Context: task or the event thread. Locks: netproc. */
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data, uint16_t length);

/* A received frame as the driver hands it over: an opaque buffer whose data
 * is a packet descriptor, 16 bytes of header (the frame's length first),
 * then the frame. */
typedef struct sl_wifi_buffer sl_wifi_buffer_t;

typedef struct {
    uint16_t length; /* bytes of the frame that follows the descriptor */
    uint8_t reserved[14];
} sl_si91x_packet_t;
/* Where the frame starts: right after the 16-byte descriptor. */
#define SL_SI91X_PACKET_FRAME(packet) ((uint8_t*)(packet) + sizeof(sl_si91x_packet_t))

/* The buffer's data from `offset` on (0: the packet descriptor); with
 * `data_length` non-null, the bytes available there. Context: the driver's
 * event thread (inside the receive hook). Locks: none. */
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length);

/* Receive hook, implemented by the firmware: one received frame in
 * `buffer`, valid during the call only. Returns 0.
 * Context: the driver's event thread. */
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer);

#ifdef __cplusplus
}
#endif

#endif /* NETPROC_WIFI_H */
