// Inside the network processor's board part: the text forms its verbs,
// events and hand-over share (docs/board-protocol.md). Host code; every
// function may be called from any host thread. Locks: none.
#ifndef SIM_NETPROC_BOARD_INTERNAL_H
#define SIM_NETPROC_BOARD_INTERNAL_H

#include "sim_netproc_wifi.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim_board {

// The air: one Ethernet II frame per packet of DIR/air.sock.
constexpr const char* kAirSocket = "air.sock";
constexpr size_t kAirClients = 8;
constexpr size_t kAirFrameMin = 14;
constexpr size_t kAirFrameMax = 1514;

// The air's clients now (the air thread takes and drops them).
size_t air_clients();

// An SSID or passphrase as a word: its bytes when each is printable ASCII
// other than a blank or ',' and the word does not start with "hex:";
// otherwise "hex:" and two lower-case digits a byte.
std::string byte_word(const uint8_t* bytes, size_t length);
// The bytes of such a word (either form; any bytes but blanks as they are);
// false when a "hex:" word is malformed or the bytes are not 1..`most`.
bool parse_byte_word(std::string_view word, size_t most, std::vector<uint8_t>* bytes);

// A security mode's word (open, wpa, wpa2, ...); null outside 0..10.
const char* security_word(uint32_t mode);
// A mode given as its number (0..10) or its word.
bool parse_security(std::string_view word, uint8_t* mode);

// The board event of one of the station's events, without "evt TICK ".
std::string wifi_event_text(const SimNetprocWifiEvent& event);

// An access point as one hand-over value ("ap=" + this), and back.
std::string encode_ap(const SimNetprocAp& ap);
bool decode_ap(std::string_view value, SimNetprocAp* ap);

} // namespace sim_board

#endif
