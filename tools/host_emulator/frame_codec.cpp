/*
 * Builds, checks and reads the fixed 1024-byte frame images, and turns channels and bytes to and
 * from text. A frame's check is a CRC-16 over its channel, its two-byte little-endian data_size
 * and data_size payload bytes. encode_frame and build_wire_frame write that check, and
 * decode_frame recomputes it with the same frame_check. The field readers and set_wire_check are
 * shared by all of them. The parsers take what a person types: channel names or numbers, and words
 * of hex digits.
 */
#include "host_emulator/frame_codec.h"

#include <cstdio>
#include <cstring>

namespace orvex_host {

uint16_t crc16(const uint8_t* data, size_t size, uint16_t crc) {
    // Bytewise form of the 0x0007 generator: the high byte of the register
    // combined with the input byte gives `a`, and a * 0x0007 over GF(2) is
    // a ^ a<<1 ^ a<<2 (its degree stays below 16, so no further reduction).
    for(size_t i = 0; i < size; i++) {
        // `a` is at most 0xFF, so a<<2 is at most 0x3FC and the XOR stays within 16 bits. For
        // example, byte 0x01 from crc 0 gives a = 1, and crc = 1 ^ 2 ^ 4 = 0x0007.
        const uint16_t a = static_cast<uint8_t>(data[i] ^ (crc >> 8));
        crc = static_cast<uint16_t>((crc << 8) ^ a ^ (a << 1) ^ (a << 2));
    }
    return crc;
}

uint8_t wire_channel(const uint8_t* wire) {
    return wire[0];
}

uint16_t wire_data_size(const uint8_t* wire) {
    // Low byte first. For example, wire[1] = 0x10 and wire[2] = 0x02 give 0x0210 = 528.
    return static_cast<uint16_t>(wire[1] | (wire[2] << 8));
}

uint16_t wire_check(const uint8_t* wire) {
    return static_cast<uint16_t>(wire[kCheckOffset] | (wire[kCheckOffset + 1] << 8));
}

void set_wire_check(uint8_t* wire, uint16_t check) {
    wire[kCheckOffset] = static_cast<uint8_t>(check & 0xFF);
    wire[kCheckOffset + 1] = static_cast<uint8_t>(check >> 8);
}

uint16_t frame_check(const uint8_t* wire) {
    size_t size = wire_data_size(wire);
    // With the clamp, the CRC covers at most 3 + 1019 = 1022 bytes, offsets 0..1021. It stops just
    // short of the check at 1022, whatever data_size holds.
    if(size > kMaxPayload) size = kMaxPayload;
    return crc16(wire, kDataOffset + size);
}

std::optional<WireFrame> encode_frame(uint8_t channel, const uint8_t* payload, size_t size) {
    if(size > kMaxPayload) return std::nullopt;
    // Value-initialised, so every byte between the payload and the check is zero. Those zeroes lie
    // outside the checked bytes.
    WireFrame wire{};
    wire[0] = channel;
    wire[1] = static_cast<uint8_t>(size & 0xFF);
    wire[2] = static_cast<uint8_t>(size >> 8);
    // The guard lets a caller pass a null payload with size 0, since memcpy must not be given a
    // null pointer.
    if(size > 0) std::memcpy(wire.data() + kDataOffset, payload, size);
    set_wire_check(wire.data(), frame_check(wire.data()));
    return wire;
}

std::optional<WireFrame> build_wire_frame(const WireFrameRecipe& recipe) {
    const size_t size = recipe.payload.size();
    if(size > kMaxPayload) return std::nullopt;
    // An explicit data_size can differ from the payload's length. A larger one makes the check
    // cover zero padding, and one above 1019 is clamped by frame_check. decode_frame rejects that
    // case as BadSize before it looks at the check.
    const uint16_t data_size = recipe.data_size ? *recipe.data_size : static_cast<uint16_t>(size);
    WireFrame wire{};
    wire[0] = recipe.channel;
    wire[1] = static_cast<uint8_t>(data_size & 0xFF);
    wire[2] = static_cast<uint8_t>(data_size >> 8);
    if(size > 0) std::memcpy(wire.data() + kDataOffset, recipe.payload.data(), size);
    switch(recipe.check) {
    case WireFrameRecipe::Check::Computed:
        set_wire_check(wire.data(), frame_check(wire.data()));
        break;
    case WireFrameRecipe::Check::Bad:
        // Flipping every bit always yields a value other than the computed check, so decode_frame
        // reports BadCheck.
        set_wire_check(wire.data(), static_cast<uint16_t>(~frame_check(wire.data())));
        break;
    case WireFrameRecipe::Check::Given:
        set_wire_check(wire.data(), recipe.given_check);
        break;
    }
    return wire;
}

DecodedFrame decode_frame(const uint8_t* wire) {
    DecodedFrame decoded;
    decoded.channel = wire_channel(wire);
    decoded.data_size = wire_data_size(wire);
    decoded.check_received = wire_check(wire);
    // The size is tested first. check_computed then stays 0, and frame_check never runs on an
    // image whose size is out of range.
    if(decoded.data_size > kMaxPayload) {
        decoded.status = FrameStatus::BadSize;
        return decoded;
    }
    decoded.check_computed = frame_check(wire);
    if(decoded.check_computed != decoded.check_received) {
        decoded.status = FrameStatus::BadCheck;
        return decoded;
    }
    // The channel is tested only after the check matches, so BadChannel means a well-formed frame
    // on a channel slot that does not exist.
    if(decoded.channel >= kChannelCount) {
        decoded.status = FrameStatus::BadChannel;
        return decoded;
    }
    decoded.frame.channel = decoded.channel;
    // Exactly data_size bytes are copied. The zero padding up to the check is not part of the
    // payload.
    decoded.frame.payload.assign(wire + kDataOffset, wire + kDataOffset + decoded.data_size);
    return decoded;
}

std::string describe_status(const DecodedFrame& decoded) {
    // 96 bytes hold the longest message with five-digit numbers. snprintf truncates rather than
    // overflows.
    char text[96];
    switch(decoded.status) {
    case FrameStatus::Valid:
        return "ok";
    case FrameStatus::BadSize:
        std::snprintf(text, sizeof(text), "bad data_size %u (at most %zu)", decoded.data_size, kMaxPayload);
        return text;
    case FrameStatus::BadCheck:
        std::snprintf(text, sizeof(text), "bad check 0x%04X (expected 0x%04X)", decoded.check_received,
                      decoded.check_computed);
        return text;
    case FrameStatus::BadChannel:
        std::snprintf(text, sizeof(text), "channel %u out of range (0..15)", decoded.channel);
        return text;
    }
    return "?";
}

namespace {

struct ChannelName {
    uint8_t channel;
    const char* name;
};

// Channels 8..14 have no entry, so channel_name reports them as "unassigned" and parse_channel
// accepts them only as numbers.
constexpr ChannelName kChannelNames[] = {
    {0, "input"}, {1, "wifi"},          {2, "wifi_data"}, {3, "status_lights"}, {4, "cli"},
    {5, "ble"},   {6, "crypto_backup"}, {7, "matter"},    {15, "debug"},
};

// Returns -1 for anything that is not a hex digit. Callers reject values below 0 and, for decimal,
// values of 10 and above.
int hex_digit(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

const char* channel_name(uint8_t channel) {
    for(const ChannelName& entry : kChannelNames) {
        if(entry.channel == channel) return entry.name;
    }
    // A byte not in the table is "unassigned" below 16 and "invalid" from 16 up.
    return channel < kChannelCount ? "unassigned" : "invalid";
}

std::optional<uint8_t> parse_channel_byte(std::string_view text) {
    for(const ChannelName& entry : kChannelNames) {
        // Names are tried before numbers, so "cli" gives 4 without any digit parsing.
        if(text == entry.name) return entry.channel;
    }
    int base = 10;
    // The prefix is stripped only when digits follow it. "0x" alone is read as decimal, where 'x'
    // is rejected.
    if(text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // At most four digits keep `value` far from overflow (at most 9999 or 0xFFFF) before the range
    // test. "0x00ff" gives 255, and "300" fails at the 0xFF limit.
    if(text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for(char c : text) {
        const int digit = hex_digit(c);
        // In base 10, hex_digit('a') = 10 fails `digit >= base`, so letters are rejected unless
        // the 0x prefix was given.
        if(digit < 0 || digit >= base) return std::nullopt;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    if(value > 0xFF) return std::nullopt;
    return static_cast<uint8_t>(value);
}

std::optional<uint8_t> parse_channel(std::string_view text) {
    std::optional<uint8_t> channel = parse_channel_byte(text);
    // Narrows parse_channel_byte to the 16 real slots. "0x10" parses as 16 and is refused here.
    if(!channel || *channel >= kChannelCount) return std::nullopt;
    return channel;
}

std::string hex_bytes(const uint8_t* data, size_t size, size_t limit) {
    std::string text;
    // For example, size 100 with limit 64 shows 64 bytes followed by " ...".
    const size_t shown = size < limit ? size : limit;
    // Each byte needs two digits and a separator, and the 4 extra bytes make room for " ...".
    text.reserve(shown * 3 + 4);
    // Holds two hex digits plus the terminating NUL.
    char byte[4];
    for(size_t i = 0; i < shown; i++) {
        std::snprintf(byte, sizeof(byte), "%02x", data[i]);
        if(i > 0) text += ' ';
        text += byte;
    }
    if(shown < size) text += " ...";
    return text;
}

std::optional<std::vector<uint8_t>> parse_hex_bytes(const std::vector<std::string>& words, std::string* error) {
    std::vector<uint8_t> bytes;
    // Bytes from all words are collected into one vector. "01 02" and "0102" both give {0x01,
    // 0x02}.
    for(const std::string& word : words) {
        std::string_view digits = word;
        if(digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
        // An odd number of digits fails the whole word. "abc" has no way to say which nibble
        // stands alone.
        bool ok = !digits.empty() && digits.size() % 2 == 0;
        for(size_t i = 0; ok && i < digits.size(); i += 2) {
            const int high = hex_digit(digits[i]);
            const int low = hex_digit(digits[i + 1]);
            if(high < 0 || low < 0) {
                ok = false;
                break;
            }
            bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        }
        if(!ok) {
            if(error != nullptr) *error = "'" + word + "' is not hex bytes (write them as 01 02 ff or 0102ff)";
            // On the first bad word nothing is returned, and bytes taken from earlier words are
            // discarded.
            return std::nullopt;
        }
    }
    return bytes;
}

} // namespace orvex_host
