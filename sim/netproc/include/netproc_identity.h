/*
 * The network processor driver, identity: the network processor's firmware
 * version, its Wi-Fi MAC address and its Bluetooth device address, by the
 * vendor library's names (see netproc_bringup.h for the status codes and the
 * driver's life). Every call needs the driver up.
 *
 * Portable C: firmware includes this header.
 */
#ifndef NETPROC_IDENTITY_H
#define NETPROC_IDENTITY_H

#include "netproc_bringup.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t chip_id;
    uint8_t rom_id;
    uint8_t major;
    uint8_t minor;
    uint8_t security_version;
    uint8_t patch_number;
    uint8_t customer_id;
    uint16_t build_number;
} sl_wifi_firmware_version_t;

/* The network processor's firmware version. Driver up.
 * Context: task. Locks: netproc. */
sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version);
/* The MAC address of `interface` (SL_WIFI_CLIENT_INTERFACE). Driver up.
 * Context: task. Locks: netproc. */
sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac);
/* The Bluetooth device address, 6 bytes, least significant byte first (the
 * usual written form starts with resp[5]). Driver up.
 * Context: task. Locks: netproc. */
int32_t rsi_bt_get_local_device_address(uint8_t* resp);

/* The boot loader's security record (the MBR): 496 bytes at the start of its
 * configuration area in flash. On the device the application core reads
 * that flash directly; the call copies the record and needs no driver.
 * SL_STATUS_NULL_POINTER for a null `record`.
 * Context: any task. Locks: none. */
#define NETPROC_MBR_SIZE 496u
sl_status_t netproc_mbr_read(uint8_t record[NETPROC_MBR_SIZE]);

#ifdef __cplusplus
}
#endif

#endif /* NETPROC_IDENTITY_H */
