// Inside the network processor stand-in: the pieces its files share.
#ifndef SIM_NETPROC_INTERNAL_H
#define SIM_NETPROC_INTERNAL_H

#include "netproc_bringup.h"
#include "netproc_identity.h"
#include "netproc_random.h"
#include "netproc_wifi.h"
#include "sim_netproc.h"
#include "sim_netproc_flash.h"
#include "sim_netproc_wifi.h"

#include <cstddef>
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

// The status injected for `call`, or 0; takes one from a counted
// injection. Any thread.
uint32_t injected_failure(const char* call);

// The device secret (crypto.cpp) and the common flash (flash.cpp) of the
// state folder `dir`, or their memory-only forms for null; false when the
// files can neither be read nor created. Any thread.
bool set_secret_dir(const char* dir);
bool set_flash_dir(const char* dir);
// Test reset: the TRNG key forgotten, a pending power cut disarmed.
void reset_trng();
void reset_flash_cut();

// The next word of the random source. Any thread.
uint32_t random_word();
void reset_random();

// Queues `event` for the driver's event thread; false while the driver is
// down. Events run one at a time, in order. Any thread.
bool post_event(std::function<void()> event);
// The same, `milliseconds` from now.
bool post_event_after(uint32_t milliseconds, std::function<void()> event);
// Carries out a driver command on the event thread, one at a time, and
// returns its status; the caller waits. From the event thread itself it
// runs at once. SL_STATUS_NOT_INITIALIZED while the driver is down (or
// when it goes down before the command ran). Any thread; no lock held.
sl_status_t carry_out(const std::function<sl_status_t()>& command);
// Whether the driver is up. Any thread.
bool is_up();
// The event handler given to sl_wifi_init (null: none, or down). Any thread.
sl_wifi_event_handler_t wifi_event_handler();
// The station's MAC address (the configured one, else the identity's);
// false while the driver is down. Any thread.
bool station_mac(uint8_t mac[6]);

// The Wi-Fi station (wifi.cpp): forgets what lives only while the driver is
// up (association, scan, stored results, profiles, credentials, callbacks,
// received frames). Called once the event thread has stopped.
void station_down();
// Test reset: the station down, and the access points, the air sink and
// the scan time back to their defaults.
void reset_station();


// ---- Files in the state folder (state_file.cpp) --------------------------------

// Writes all `size` bytes at `offset` of `fd` (retrying short writes).
bool write_whole(int fd, const void* data, size_t size, size_t offset);
// Replaces `dir/name` with `data` so that a power cut leaves the old or the
// new file: a temporary file with `mode` (whatever the umask), flushed,
// renamed over, then the folder flushed. Any thread.
bool replace_state_file(const std::string& dir, const std::string& name, const void* data, size_t size,
                        unsigned mode);

} // namespace netproc

// Returns the injected failure of `call` from the calling function.
#define NETPROC_INJECTED(call)                                                                     \
    do {                                                                                           \
        uint32_t injected = ::netproc::injected_failure(call);                                     \
        if(injected != 0) return injected;                                                         \
    } while(0)

#endif
