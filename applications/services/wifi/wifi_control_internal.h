/*
 * Inside the Wi-Fi service's control side: the translations between the
 * wire records of wifi.h and the driver's types, the mapping of driver codes
 * to WifiStatus, the checks a request passes before the driver is touched,
 * and the service's time limits (wifi_control.cpp).
 *
 * Every function here is pure (no state, no driver call) unless it says
 * otherwise. Context: any. Locks: none.
 */
#ifndef WIFI_CONTROL_INTERNAL_H
#define WIFI_CONTROL_INTERNAL_H

#include "wifi/wifi.h"

#include "netproc_wifi.h"

UMBO_EXTERN_C_BEGIN

#define WIFI_TAG "Wifi"

/* The longest SSID the driver takes; the wire's ssid[34] may hold longer
 * strings, which are refused rather than cut. */
#define WIFI_SSID_MAX 32u

/* Requests copied whole and waiting for the service thread (the one being
 * handled is not counted). A request that finds the queue full is refused
 * with WifiStatusNotValidForThisCommand. */
#define WIFI_REQUEST_QUEUE_LENGTH 4u
/* Answers owed at most: queued requests and refusals, in arrival order. A
 * request beyond them is dropped without an answer and logged. */
#define WIFI_ANSWERS_PENDING_MAX 16u

/* How long a started scan may take before it is answered with
 * WifiStatusError (a completion that comes later is ignored and its results
 * flushed). */
#define WIFI_SCAN_TIMEOUT_MS 10000u

/* ---- Driver codes ----------------------------------------------------------- */

/* The WifiStatus a driver code stands for: the listed codes map one to one,
 * every other code is WifiStatusError. */
WifiStatus wifi_status_from_driver(sl_status_t status);

/* ---- Encoding (request -> driver) ------------------------------------------
 * A value outside its table is a fatal check: requests are checked with
 * wifi_connect_request_is_valid before they are encoded. */

sl_wifi_security_t wifi_security_encode(WifiSecurityMode mode);
sl_ip_management_t wifi_ip_management_encode(WifiIpManagement mgmt);
sl_ip_address_type_t wifi_ip_type_encode(WifiIpType type);

/* The SSID of `credentials` (at most WIFI_SSID_MAX bytes before its NUL:
 * fatal check) as the driver's SSID value. */
void wifi_ssid_encode(const WifiCredentials* credentials, sl_wifi_ssid_t* ssid);

/* ---- Decoding (driver -> response) ------------------------------------------
 * A driver value outside its table ends in umbo_crash with the table's text:
 * "Invalid sl_wifi_security_t value", "Invalid sl_ip_management_t value",
 * "Invalid sl_ip_address_type_t value". */

WifiSecurityMode wifi_security_decode(sl_wifi_security_t security);
WifiIpManagement wifi_ip_management_decode(sl_ip_management_t mgmt);
WifiIpType wifi_ip_type_decode(sl_ip_address_type_t type);

/* The driver's SSID value as a NUL-terminated string; a length above
 * WIFI_SSID_MAX is a fatal check. */
void wifi_ssid_decode(const sl_wifi_ssid_t* ssid, char out[34]);

/* A profile's IP configuration as the wire's: mgmt and type through the
 * tables, then the IPv4 address (V4) or the global IPv6 address (V6) only;
 * every other field of `out` is left as it was. */
void wifi_ip_config_decode(const sl_net_ip_configuration_t* ip, WifiIpConfig* out);

/* ---- Request checks ----------------------------------------------------------- */

/* The bytes of the SSID before its NUL, or 34 when the array holds none
 * (never reads past the array). */
size_t wifi_ssid_length(const WifiCredentials* credentials);

/* The bytes of the passphrase before its NUL, or 64 when the array holds
 * none (a raw key of 64 hexadecimal digits). */
uint32_t wifi_passphrase_length(const WifiCredentials* credentials);

/* Whether a Connect request can be handed to the driver: security mode, IP
 * management and IP type inside their tables, an SSID of at most
 * WIFI_SSID_MAX bytes. */
bool wifi_connect_request_is_valid(const WifiConnectRequest* request);

/* ---- Test hook ---------------------------------------------------------------- */

/* Replaces WIFI_SCAN_TIMEOUT_MS for scans started from now on (0 restores
 * it), so that a test need not wait 10 s. Context: any. Locks: none. */
void wifi_control_set_scan_timeout_ms(uint32_t milliseconds);
/* The scan time limit in force. Context: any. Locks: none. */
uint32_t wifi_control_scan_timeout_ms(void);

UMBO_EXTERN_C_END

#endif /* WIFI_CONTROL_INTERNAL_H */
