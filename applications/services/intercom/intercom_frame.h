/*
 * Intercom frames: the fixed 1024-byte unit of the host link, its CRC-16 and
 * its validity rule.
 *
 * Pure functions over caller-owned memory: no state, no lock, no allocation.
 * Every function here may be called from any context (any thread or an
 * interrupt handler) and concurrently, as long as the frame it writes is not
 * shared with another caller.
 */
#ifndef INTERCOM_FRAME_H
#define INTERCOM_FRAME_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Logical channel of a frame (one byte on the wire). */
typedef uint8_t IntercomChannel;
enum {
    IntercomChannelInput = 0,        /* input service: co-processor -> host */
    IntercomChannelWifi = 1,         /* Wi-Fi control: both ways */
    IntercomChannelWifiData = 2,     /* Wi-Fi data path: both ways */
    IntercomChannelStatusLights = 3, /* status lights: host -> co-processor */
    IntercomChannelCli = 4,          /* command line over the link: both ways */
    IntercomChannelBle = 5,          /* BLE service: both ways */
    IntercomChannelCryptoBackup = 6, /* key backup server: both ways */
    IntercomChannelMatter = 7,       /* Matter service: both ways */
    /* 8..14 unassigned */
    IntercomChannelDebug = 15,       /* reserved, no owner */
    IntercomChannelMax = 16,         /* number of channel slots */
};

#define INTERCOM_FRAME_SIZE 1024u
/* The largest payload of one frame. */
#define INTERCOM_FRAME_DATA_SIZE_MAX 1019u

/* The wire format, identical in both directions: packed, multi-byte fields
 * little-endian (the byte order of both the device and the host build). */
typedef struct __attribute__((packed)) {
    uint8_t channel;                          /* IntercomChannel of the payload */
    uint16_t data_size;                       /* meaningful bytes in data, 0..1019 */
    uint8_t data[INTERCOM_FRAME_DATA_SIZE_MAX]; /* bytes from data_size on carry no meaning;
                                                 this side sends them as zeroes */
    uint16_t check;                           /* CRC-16 over the first data_size + 3 bytes */
} IntercomFrame;

#ifdef __cplusplus
static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "an intercom frame is 1024 bytes");
#else
_Static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "an intercom frame is 1024 bytes");
#endif

/* CRC-16 with generator x^16 + x^2 + x + 1 (0x0007), initial value 0, no
 * reflection, no final XOR: "123456789" gives 0xEF6F. `crc` is the value
 * so far (0 to start), so a long input can be fed in pieces. `data` may be
 * null only when `size` is 0.
 * Context: any. Locks: none. */
uint16_t intercom_crc16_update(uint16_t crc, const void* data, size_t size);

/* intercom_crc16_update(0, data, size).
 * Context: any. Locks: none. */
uint16_t intercom_crc16(const void* data, size_t size);

/* The checksum a frame must carry: the CRC-16 over its first data_size + 3
 * bytes (channel, both bytes of data_size as they stand, then the payload).
 * `frame` non-null and data_size <= 1019 are fatal checks.
 * Context: any. Locks: none. */
uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);

/* True when data_size < 1020 and check matches the checksum. Bytes from
 * data_size on do not count. `frame` non-null is a fatal check.
 * Context: any. Locks: none. */
bool intercom_frame_is_valid(const IntercomFrame* frame);

/* Fills `frame` for sending: channel, data_size = `size`, the payload,
 * zeroes in the payload bytes from `size` on (nothing of what the buffer
 * held before leaves with the frame) and its check. `frame` non-null, `data`
 * non-null when `size` > 0, and `size` <= 1019 are fatal checks.
 * Context: any. Locks: none. */
void intercom_frame_encode(IntercomFrame* frame, IntercomChannel channel, const void* data,
                           size_t size);

#ifdef __cplusplus
}
#endif

#endif /* INTERCOM_FRAME_H */
