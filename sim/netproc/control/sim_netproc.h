/*
 * The network processor stand-in as the virtual board and tests drive it.
 *
 * Host header (the firmware uses include/netproc_*.h). Every
 * function may be called from any host thread; none of them is called by
 * firmware.
 *
 * Device identity
 *   The network processor's firmware version, its Wi-Fi MAC address, its
 *   Bluetooth device address and the 496-byte security record of its boot
 *   loader. With a state folder they live in `<state dir>/netproc_identity`:
 *   created on first use (both addresses locally administered unicast and
 *   random, the security record random) and read back afterwards. The file
 *   is replaced atomically (temporary file, fsync, rename, fsync of the
 *   folder), so a process killed at any moment leaves the old or the new
 *   file, never a part. Without a state folder a fixed identity is used.
 *
 *   File format (text, one `key=value` per line, in this order):
 *     firmware_version=CC.RR.MAJOR.MINOR.SECURITY.PATCH.CUSTOMER.BUILD
 *         chip id and ROM id in two hexadecimal digits, the rest decimal
 *     wifi_mac=xx:xx:xx:xx:xx:xx
 *     bt_mac=xx:xx:xx:xx:xx:xx     (written form: most significant first)
 *     security_record=<992 lower-case hexadecimal digits>
 *   A file that cannot be parsed is replaced by a new identity (with a note
 *   on standard error).
 */
#ifndef SIM_NETPROC_H
#define SIM_NETPROC_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIM_NETPROC_SECURITY_RECORD_SIZE 496u

/* Uses `path` (a folder that exists) for the device's state: the identity
 * (`path/netproc_identity`), the common flash (`path/netproc_flash`) and
 * the wrap secret (`path/netproc_secret`, sim_netproc_flash.h), each loaded
 * or, when missing, created; files that exist are kept. Null returns to the
 * fixed identity and secret and a fresh erased flash in memory. False (that
 * part is then the fixed or in-memory one) when a file can neither be read
 * nor written. */
bool sim_netproc_set_state_dir(const char* path);

/* Copies the security record of the current identity. */
void sim_netproc_get_security_record(uint8_t record[SIM_NETPROC_SECURITY_RECORD_SIZE]);

/* Fault injection: from now on the driver call named `call` (for example
 * "sl_wifi_init", "rsi_bt_get_local_device_address") returns `status`
 * without doing anything; status 0 clears it. sim_netproc_fail_count
 * (sim_netproc_wifi.h) limits it to a number of calls. */
void sim_netproc_fail(const char* call, uint32_t status);

/* Test hook: the random source behind both sl_si91x_trng_get_random_num and
 * the generator of netproc_random.h. Null restores the host's random source. */
typedef uint32_t (*SimNetprocRandomSource)(void* context);
void sim_netproc_set_random_source(SimNetprocRandomSource source, void* context);
/* Words read through netproc_rng_read() since start (while started). */
uint32_t sim_netproc_rng_words_read(void);

/* Test hook: takes the driver down if it is up, clears every injected
 * failure, disarms a power cut and restores the random source; removes
 * every access point and restores the scan time (sim_netproc_wifi.h). The
 * identity, the flash, the wrap secret, the air sink and the Wi-Fi observer
 * stay. */
void sim_netproc_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* SIM_NETPROC_H */
