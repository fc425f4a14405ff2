// Inside the network processor stand-in: the pieces its files share.
#ifndef SIM_NETPROC_INTERNAL_H
#define SIM_NETPROC_INTERNAL_H

#include "netproc_bringup.h"
#include "netproc_identity.h"
#include "netproc_random.h"
#include "sim_netproc.h"

#include <cstdint>
#include <functional>
#include <string>

namespace netproc {

// The device's identity (see sim_netproc.h).
struct Identity {
    sl_wifi_firmware_version_t version{};
    uint8_t wifi_mac[6]{}; // written order
    uint8_t bt_mac[6]{};   // written order (most significant first)
    uint8_t security_record[SIM_NETPROC_SECURITY_RECORD_SIZE]{};
};

// The identity in use. Any thread.
Identity current_identity();

// Identity file text and back; parse returns false on any malformed field.
std::string format_identity(const Identity& identity);
bool parse_identity(const std::string& text, Identity* identity);

// The status injected for `call`, or 0. Any thread.
uint32_t injected_failure(const char* call);

// The next word of the random source. Any thread.
uint32_t random_word();
void reset_random();

// Queues `event` for the driver's event thread; false while the driver is
// down. Events run one at a time, in order. Any thread.
bool post_event(std::function<void()> event);

} // namespace netproc

#endif
