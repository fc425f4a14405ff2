/*
 * Device information: the device's identity and security configuration as a
 * flat list of key/value texts, handed one pair at a time to the caller's
 * callback. Keys are built from parts joined by a separator the caller
 * chooses ("sl.wifi.mac" or "sl_wifi_mac").
 *
 * The values come from the firmware's version record, from the network
 * processor (its firmware version, the Bluetooth and Wi-Fi addresses) and
 * from the boot loader's security record (the MBR) in flash.
 *
 * Asking the network processor opens the record "wifi" first: that record
 * exists once the Wi-Fi service has brought the driver up, so a caller
 * waits until then.
 */
#ifndef UMBO_HAL_INFO_H
#define UMBO_HAL_INFO_H

#include "toolbox_z64/property.h"
#include "umbo/core/base.h"
#include "umbo/core/umbo_string.h"

UMBO_EXTERN_C_BEGIN

/* The value of a field that could not be read. */
#define UMBO_HAL_INFO_UNKNOWN "unknown"

/* What the network processor reports; every text starts as "unknown". */
typedef struct {
    UmboString* firmware_version; /* "%x%x.%d.%d.%d.%d.%d.%d" */
    UmboString* mac_ble;          /* written form, most significant byte first */
    UmboString* mac_wifi;         /* the client interface's address */
} UmboHalInfoNwp;

/* Emits the device information, 26 pairs in a fixed order, each with the
 * `last` flag false, to `out` with `context`; `sep` joins the parts of every
 * key (with '.' the first key reads "sl.firmware.commit.hash", with any
 * other separator "sl<sep>firmware<sep>commit"). Nothing is emitted when the
 * firmware has no version record. Failures of the network processor are
 * logged and leave "unknown" values; the list is still complete. Waits for
 * the record "wifi" (see umbo_hal_info_get_nwp). `out` is required (fatal
 * check).
 * Context: task. Locks: the records' mutex, netproc, scheduler lock (heap), log mutex. */
void umbo_hal_info_get(PropertyValueCallback out, char sep, void* context);

/* A new record of network processor texts, each "unknown". Never null.
 * Context: task. Locks: scheduler lock (heap). */
UmboHalInfoNwp* umbo_hal_info_nwp_alloc(void);

/* Fills `info` from the network processor: opens the record "wifi" (waiting
 * until the Wi-Fi service has created it, so the driver is up), reads the
 * firmware version, the Bluetooth address and the Wi-Fi client's MAC
 * address, and closes the record. A failed query is logged as an error (tag
 * "UmboHalInfo") and leaves its text as it was. `info` is required (fatal
 * check).
 * Context: task. Locks: the records' mutex, netproc, scheduler lock (heap), log mutex. */
void umbo_hal_info_get_nwp(UmboHalInfoNwp* info);

/* Frees a record made by umbo_hal_info_nwp_alloc; null is ignored.
 * Context: task. Locks: scheduler lock (heap). */
void umbo_hal_info_nwp_free(UmboHalInfoNwp* info);

/* The version of this interface: 0.0. Both pointers are required (fatal
 * check).
 * Context: any. Locks: none. */
void umbo_hal_info_get_api_version(uint8_t* major, uint8_t* minor);

/* The name of a firmware encryption mode: 0 "none", 1 "ctr", 2 "xts", any
 * other value "unknown". The text is constant.
 * Context: any. Locks: none. */
const char* umbo_hal_info_get_encryption_mode(uint8_t mode);

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_INFO_H */
