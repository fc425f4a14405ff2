/*
 * The network processor driver, bring-up: the status codes every driver call
 * returns, the device configuration record, and taking the driver up and
 * down. The calls keep the vendor library's names, with our own minimal
 * types; each later area of the driver (identity, random numbers, ...) has a
 * header of its own beside this one and builds on it.
 *
 * Portable C: firmware includes this header. Every call returns a 32-bit
 * status, 0 for success. The stand-in behind it (sim/netproc) answers from
 * host code; a call "blocks until the network processor answers", which on
 * the host means it returns when the stand-in has done the work.
 *
 * Driver events run on the driver's event thread, which starts with
 * sl_wifi_init and ends with sl_wifi_deinit (sl_net_init/sl_net_deinit run
 * the firmware's client hooks, which call them: netproc_wifi.h).
 * "Locks: netproc" below names the stand-in's own lock: a call that takes it
 * is not made from an interrupt handler nor inside the core critical section.
 */
#ifndef NETPROC_BRINGUP_H
#define NETPROC_BRINGUP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ------------------------------------------------------ */

typedef uint32_t sl_status_t;

#define SL_STATUS_OK ((sl_status_t)0x0000u)
/* The driver is not up (call sl_wifi_init first). */
#define SL_STATUS_NOT_INITIALIZED ((sl_status_t)0x0011u)
/* sl_wifi_init while the driver is already up. */
#define SL_STATUS_ALREADY_INITIALIZED ((sl_status_t)0x0012u)
#define SL_STATUS_INVALID_PARAMETER ((sl_status_t)0x0021u)
#define SL_STATUS_NULL_POINTER ((sl_status_t)0x0022u)

/* ---- Interfaces and addresses ------------------------------------------- */

typedef uint32_t sl_wifi_interface_t;
#define SL_WIFI_CLIENT_INTERFACE ((sl_wifi_interface_t)1u)

typedef uint32_t sl_net_interface_t;
#define SL_NET_WIFI_CLIENT_1_INTERFACE ((sl_net_interface_t)1u)

typedef struct {
    uint8_t octet[6];
} sl_mac_address_t;

/* ---- Device configuration ---------------------------------------------- */

/* Values of the configuration fields below. */
enum {
    SL_WIFI_BAND_MODE_2_4GHZ = 1,
    SL_WIFI_REGION_WORLD_DOMAIN = 0,
    SL_WIFI_CLIENT_MODE = 0,
    SL_WIFI_SYSTEM_WLAN_BLE_MODE = 5,
};

/* What the network processor runs: operating mode and feature bitmaps. */
typedef struct {
    uint32_t operating_mode;   /* SL_WIFI_CLIENT_MODE */
    uint32_t coexistence_mode; /* SL_WIFI_SYSTEM_WLAN_BLE_MODE */
    uint32_t feature_bitmap;
    uint32_t tcp_ip_feature_bitmap;
    uint32_t custom_feature_bitmap;
    uint32_t extended_custom_feature_bitmap;
    uint32_t bt_feature_bitmap;
    uint32_t extended_tcp_ip_feature_bitmap;
    uint32_t ble_feature_bitmap;
    uint32_t extended_ble_feature_bitmap;
    uint32_t config_feature_bitmap;
} sl_wifi_boot_configuration_t;

/* The device configuration record handed to sl_wifi_init. */
typedef struct {
    uint32_t boot_option;
    const sl_mac_address_t* mac_address; /* null: keep the device's own */
    uint32_t band;                       /* SL_WIFI_BAND_MODE_2_4GHZ */
    uint32_t region;                     /* SL_WIFI_REGION_WORLD_DOMAIN */
    sl_wifi_boot_configuration_t boot;
    uint8_t tx_pool_ratio;
    uint8_t rx_pool_ratio;
    uint8_t global_pool_ratio;
    uint8_t efuse_data_type;
    uint8_t nwp_image_number;
} sl_wifi_device_configuration_t;

/* ---- Bring-up ------------------------------------------------------------ */

/* Driver events (called on the driver's event thread). */
typedef sl_status_t (*sl_wifi_event_handler_t)(uint32_t event, sl_status_t status, void* data,
                                               uint32_t data_length);
typedef sl_status_t (*sl_net_event_handler_t)(uint32_t event, sl_status_t status, void* data,
                                              uint32_t data_length);

/* Brings the driver up with `configuration` (copied; must not be null) and
 * starts its event thread. SL_STATUS_ALREADY_INITIALIZED when it is up.
 * Context: task. Locks: netproc. */
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, const void* device_context,
                         sl_wifi_event_handler_t event_handler);
/* Takes the driver down and stops its event thread (waits for an event in
 * progress). SL_STATUS_NOT_INITIALIZED when it is down. Not from an event.
 * Context: task. Locks: netproc. */
sl_status_t sl_wifi_deinit(void);

/* A network interface (only the Wi-Fi client exists, others are
 * SL_STATUS_INVALID_PARAMETER): runs the firmware's client hook
 * sl_net_wifi_client_init (deinit: sl_net_wifi_client_deinit) on the calling
 * thread with the same arguments and returns its answer; the hook brings the
 * driver up with sl_wifi_init (`configuration` is then the
 * sl_wifi_device_configuration_t it hands on). See netproc_wifi.h.
 * Context: task. Locks: none (the hook's calls take netproc). */
sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                        sl_net_event_handler_t event_handler);
/* Context: task. Locks: none (the hook's calls take netproc). */
sl_status_t sl_net_deinit(sl_net_interface_t interface);

#ifdef __cplusplus
}
#endif

#endif /* NETPROC_BRINGUP_H */
