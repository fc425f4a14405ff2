/*
 * Wi-Fi service: the host's control of the co-processor's Wi-Fi station on
 * intercom channel 1 (scan, connect, disconnect, connection information,
 * MAC address; one response per request), and the Ethernet data path on
 * channel 2 (every received non-IPv6 frame to the host, the host's frames to
 * the air; IPv6 stays with the co-processor's own IP stack).
 *
 * The service `wifi_srv` ("WifiSrv") creates the one Wifi object and, once
 * it has brought the network processor's driver up, publishes its state hub
 * as the record "wifi" (WIFI_RECORD): each message on it points to the
 * one-byte WifiState, published only when the state changes. Opening the
 * record means the bring-up is over: the driver is up unless it failed (the
 * failure is logged, and driver calls then answer with their error codes).
 *
 * Wire records are little-endian, enumerations one byte, strings
 * NUL-terminated within their fixed arrays.
 */
#ifndef WIFI_H
#define WIFI_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

#define WIFI_RECORD "wifi"

typedef uint8_t WifiRequestType;
enum {
    WifiRequestTypeScan = 0,
    WifiRequestTypeConnect = 1,
    WifiRequestTypeDisconnect = 2,
    WifiRequestTypeGetInfo = 3,
    WifiRequestTypeGetHwAddress = 4,
    WifiRequestTypeMax = 5,
};

typedef uint8_t WifiStatus;
enum {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusNotInitialized = 2,
    WifiStatusAlreadyInitialized = 3,
    WifiStatusFailedToInitialize = 4,
    WifiStatusAlreadyConnected = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusNotValidForThisCommand = 7,
    WifiStatusMax = 8,
};

typedef uint8_t WifiState;
enum {
    WifiStateDown = 0,
    WifiStateUp = 1,
    WifiStateMax = 2,
};

typedef uint8_t WifiSecurityMode;
enum {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaEnterprise = 4,
    WifiSecurityModeWpa2Enterprise = 5,
    WifiSecurityModeWpaWpa2Mixed = 6,
    WifiSecurityModeWpa3 = 7,
    WifiSecurityModeWpa3Transition = 8,
    WifiSecurityModeWpa3Enterprise = 9,
    WifiSecurityModeWpa3TransitionEnterprise = 10,
    WifiSecurityModeMax = 11,
};

typedef uint8_t WifiIpManagement;
enum {
    WifiIpManagementStatic = 0,
    WifiIpManagementDynamic = 1,
    WifiIpManagementMax = 2,
};

typedef uint8_t WifiIpType;
enum {
    WifiIpTypeV4 = 0,
    WifiIpTypeV6 = 1,
    WifiIpTypeMax = 2,
};

typedef union {
    uint32_t value;
    uint8_t bytes[4];
} WifiIpv4;

typedef union {
    uint32_t value[4];
    uint8_t bytes[16];
} WifiIpv6;

typedef struct {
    WifiIpv4 address;
    WifiIpv4 gateway;
    WifiIpv4 mask;
} WifiIpv4Settings;

typedef struct {
    WifiIpv6 local;
    WifiIpv6 global;
    WifiIpv6 gateway;
} WifiIpv6Settings;

typedef struct {
    WifiIpManagement mgmt;
    WifiIpType type;
    WifiIpv4Settings ip4;
    WifiIpv6Settings ip6;
} WifiIpConfig;

typedef struct {
    char ssid[34];
    char passphrase[64];
    WifiSecurityMode security_mode;
} WifiCredentials;

typedef struct {
    WifiCredentials credentials;
    WifiIpConfig ip;
} WifiConnectRequest;

/* Host to co-processor, exactly WIFI_REQUEST_SIZE bytes. */
typedef struct {
    WifiRequestType type;
    union {
        WifiConnectRequest connect_request;
    };
} WifiRequest;

typedef struct {
    char ssid[34];
    WifiSecurityMode security_mode;
    uint8_t rssi; /* magnitude in dBm, as the driver gives it */
} WifiScanResult;

#define WIFI_SCAN_RESULTS_MAX 28

typedef struct {
    WifiScanResult data[WIFI_SCAN_RESULTS_MAX];
    uint8_t count;
} WifiScanResults;

typedef struct {
    char ssid[34];
    WifiSecurityMode securiy_mode; /* spelled so on the wire */
    WifiIpConfig ip_config;
    WifiState state;
} WifiInfo;

typedef struct {
    uint8_t bytes[6];
} WifiHardwareAddress;

/* Co-processor to host, always exactly WIFI_RESPONSE_SIZE bytes. */
typedef struct {
    WifiRequestType type;
    WifiStatus status;
    union {
        WifiScanResults scan_results;
        WifiInfo info;
        WifiHardwareAddress hw_address;
    };
} WifiResponse;

#define WIFI_REQUEST_SIZE 168u
#define WIFI_RESPONSE_SIZE 1016u

/* Service entry (thread "WifiSrv"): creates the service, brings the driver
 * up and runs its event loop for good.
 * Context: task (its own service thread). Locks: none. */
int32_t wifi_srv(void* context);

UMBO_EXTERN_C_END

#ifdef __cplusplus
#include <stddef.h>
static_assert(sizeof(WifiCredentials) == 99, "WifiCredentials is 99 bytes");
static_assert(sizeof(WifiIpConfig) == 64, "WifiIpConfig is 64 bytes");
static_assert(sizeof(WifiRequest) == WIFI_REQUEST_SIZE, "WifiRequest is 168 bytes");
static_assert(offsetof(WifiRequest, connect_request.credentials.passphrase) == 38, "passphrase at 38");
static_assert(offsetof(WifiRequest, connect_request.credentials.security_mode) == 102, "security at 102");
static_assert(offsetof(WifiRequest, connect_request.ip.mgmt) == 104, "mgmt at 104");
static_assert(offsetof(WifiRequest, connect_request.ip.type) == 105, "type at 105");
static_assert(offsetof(WifiRequest, connect_request.ip.ip4) == 108, "ip4 at 108");
static_assert(offsetof(WifiRequest, connect_request.ip.ip6.local) == 120, "ip6.local at 120");
static_assert(offsetof(WifiRequest, connect_request.ip.ip6.global) == 136, "ip6.global at 136");
static_assert(offsetof(WifiRequest, connect_request.ip.ip6.gateway) == 152, "ip6.gateway at 152");
static_assert(sizeof(WifiScanResult) == 36, "WifiScanResult is 36 bytes");
static_assert(sizeof(WifiResponse) == WIFI_RESPONSE_SIZE, "WifiResponse is 1016 bytes");
static_assert(offsetof(WifiResponse, scan_results.data) == 4, "scan results at 4");
static_assert(offsetof(WifiResponse, scan_results.count) == 1012, "count at 1012");
static_assert(offsetof(WifiResponse, info.securiy_mode) == 38, "info security at 38");
static_assert(offsetof(WifiResponse, info.ip_config) == 40, "info ip_config at 40");
static_assert(offsetof(WifiResponse, info.ip_config.ip4) == 44, "info ip4 at 44");
static_assert(offsetof(WifiResponse, info.ip_config.ip6) == 56, "info ip6 at 56");
static_assert(offsetof(WifiResponse, info.state) == 104, "info state at 104");
static_assert(offsetof(WifiResponse, hw_address) == 4, "hw address at 4");
#endif

#endif /* WIFI_H */
