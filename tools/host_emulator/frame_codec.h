// The intercom's frame, as the host sees it: a fixed 1024-byte image with a
// channel, a payload size, the payload and a CRC-16 check. This is the host's
// own codec, written from the wire format; it shares no code with the
// firmware, so a fault in one side's codec shows up as a mismatch.
//
// Pure functions: callable from any thread.
#ifndef ORVEX_HOST_FRAME_CODEC_H
#define ORVEX_HOST_FRAME_CODEC_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_host {

constexpr size_t kFrameSize = 1024;      // every frame on the wire, whatever its payload
constexpr size_t kMaxPayload = 1019;     // largest data_size
constexpr size_t kChannelCount = 16;     // channel slots 0..15
constexpr size_t kDataOffset = 3;        // channel (1) + data_size (2, little-endian)
constexpr size_t kCheckOffset = 1022;    // check (2, little-endian)

// Channels of the link and who owns them on the device.
enum class Channel : uint8_t {
    Input = 0,
    Wifi = 1,
    WifiData = 2,
    StatusLights = 3,
    Cli = 4,
    Ble = 5,
    CryptoBackup = 6,
    Matter = 7,
    Debug = 15,
};

using WireFrame = std::array<uint8_t, kFrameSize>;

// A decoded frame: the channel and the meaningful payload bytes.
struct Frame {
    uint8_t channel = 0;
    std::vector<uint8_t> payload;
};

// CRC-16, polynomial 0x0007, initial value 0, no reflection, no final XOR.
// `crc` continues an earlier computation. "123456789" gives 0xEF6F.
uint16_t crc16(const uint8_t* data, size_t size, uint16_t crc = 0);
inline uint16_t crc16(std::string_view text) {
    return crc16(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The check a frame image should carry: the CRC over its first data_size + 3
// bytes (channel, data_size as it stands, payload). data_size is clamped to
// 1019 so that any image can be checked without reading past it.
uint16_t frame_check(const uint8_t* wire);

// The 1024-byte image of one frame: channel, size, payload, zeroes up to the
// check, the check. Returns nothing when `size` > 1019.
std::optional<WireFrame> encode_frame(uint8_t channel, const uint8_t* payload, size_t size);

// A frame image built field by field, for probes: any channel byte, a
// data_size other than the payload's, a check that fails on purpose.
struct WireFrameRecipe {
    enum class Check : uint8_t {
        Computed, // the check the image's fields call for (frame_check)
        Bad,      // the computed check with every bit flipped: never valid
        Given,    // `given_check` as it stands
    };
    uint8_t channel = 0;               // any byte, 16 and above included
    std::vector<uint8_t> payload;      // written from offset 3, at most 1019 bytes
    std::optional<uint16_t> data_size; // the payload's size when not given
    Check check = Check::Computed;
    uint16_t given_check = 0;          // with Check::Given
};

// The image `recipe` describes: its fields, the payload, zeroes up to the
// check, the check. Nothing when the payload is longer than 1019 bytes.
std::optional<WireFrame> build_wire_frame(const WireFrameRecipe& recipe);

// Reads the fields of an image as they stand (no validation).
uint8_t wire_channel(const uint8_t* wire);
uint16_t wire_data_size(const uint8_t* wire);
uint16_t wire_check(const uint8_t* wire);
// Overwrites the stored check (for frames that must fail the check on purpose).
void set_wire_check(uint8_t* wire, uint16_t check);

enum class FrameStatus {
    Valid,
    BadSize,     // data_size above 1019
    BadCheck,    // check does not match the covered bytes
    BadChannel,  // check matches but the channel is 16 or above
};

struct DecodedFrame {
    FrameStatus status = FrameStatus::Valid;
    Frame frame;                 // filled when status is Valid
    uint8_t channel = 0;         // as received
    uint16_t data_size = 0;      // as received
    uint16_t check_received = 0;
    uint16_t check_computed = 0; // 0 when data_size is out of range
};

// Validates and decodes a 1024-byte image.
DecodedFrame decode_frame(const uint8_t* wire);

// "ok", "bad data_size 1020", "bad check 0x1234 (expected 0x5678)", ...
std::string describe_status(const DecodedFrame& decoded);

// Channel names as people type them: "input", "wifi", "wifi_data",
// "status_lights", "cli", "ble", "crypto_backup", "matter", "debug";
// "unassigned" for 8..14 and "invalid" for 16 and above.
const char* channel_name(uint8_t channel);
// A channel number (decimal or 0x hex) or name; nothing when unknown or >= 16.
std::optional<uint8_t> parse_channel(std::string_view text);
// Any channel byte: a name, or a number 0..255 (decimal or 0x hex).
std::optional<uint8_t> parse_channel_byte(std::string_view text);

// Bytes as "01 02 ff", at most `limit` of them followed by " ..." when cut.
std::string hex_bytes(const uint8_t* data, size_t size, size_t limit = 64);
// Parses hex bytes: any number of words, each an even number of hex digits
// with an optional 0x prefix ("01 02", "0102", "0x01 0x2a"). Nothing on a
// malformed word; `error` then says which.
std::optional<std::vector<uint8_t>> parse_hex_bytes(const std::vector<std::string>& words,
                                                    std::string* error = nullptr);

} // namespace orvex_host

#endif
