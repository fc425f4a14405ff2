// Intercom frames: CRC-16 (polynomial 0x0007), checksum and validity.
#include "intercom/intercom_frame.h"

#include "umbo/core/check.h"

#include <string.h>

namespace {

// Bytes covered by the checksum ahead of the payload: channel and data_size.
constexpr size_t kHeaderSize = 3;

} // namespace

extern "C" {

uint16_t intercom_crc16_update(uint16_t crc, const void* data, size_t size) {
    umbo_check(data != nullptr || size == 0);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t value = crc;
    for(size_t i = 0; i < size; i++) {
        // x^16 = x^2 + x + 1 (mod the generator): the byte that leaves the top
        // comes back as a ^ a<<1 ^ a<<2, so no table is needed.
        uint32_t a = (bytes[i] ^ (value >> 8)) & 0xFFu;
        value = ((value << 8) ^ a ^ (a << 1) ^ (a << 2)) & 0xFFFFu;
    }
    return static_cast<uint16_t>(value);
}

uint16_t intercom_crc16(const void* data, size_t size) {
    return intercom_crc16_update(0, data, size);
}

uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
    umbo_check(frame != nullptr);
    size_t size = frame->data_size;
    umbo_check(size <= INTERCOM_FRAME_DATA_SIZE_MAX);
    return intercom_crc16(frame, kHeaderSize + size);
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
    umbo_check(frame != nullptr);
    if(frame->data_size > INTERCOM_FRAME_DATA_SIZE_MAX) return false;
    return frame->check == intercom_frame_get_checksum(frame);
}

void intercom_frame_encode(IntercomFrame* frame, IntercomChannel channel, const void* data,
                           size_t size) {
    umbo_check(frame != nullptr);
    umbo_check(data != nullptr || size == 0);
    umbo_check(size <= INTERCOM_FRAME_DATA_SIZE_MAX);
    frame->channel = channel;
    frame->data_size = static_cast<uint16_t>(size);
    if(size > 0) memcpy(frame->data, data, size);
    // Whatever the buffer held before (an earlier frame on another channel,
    // key material) must not travel with this one.
    memset(frame->data + size, 0, INTERCOM_FRAME_DATA_SIZE_MAX - size);
    frame->check = intercom_frame_get_checksum(frame);
}

} // extern "C"
