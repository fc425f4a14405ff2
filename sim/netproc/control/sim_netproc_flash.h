/*
 * The network processor stand-in's common flash and crypto secret, as the
 * virtual board and tests drive them.
 *
 * Host header (the firmware uses include/netproc_flash.h and
 * netproc_crypto.h). Every function may be called from any host thread;
 * none of them is called by firmware.
 *
 * Common flash
 *   NETPROC_COMMON_FLASH_SIZE bytes (64 KiB; the key storage area is its
 *   first 20 KiB). With a state folder (sim_netproc_set_state_dir) it is the
 *   file `<state dir>/netproc_flash`, exactly that many bytes, the flash's
 *   bytes at their offsets: created erased (all 0xFF, file mode 0600) on
 *   first use, whole or not at all. Every program or erase is written into
 *   the file and flushed (pwrite, fdatasync) before the call returns, so a
 *   process killed at any moment leaves each byte old or new, and what a
 *   call that returned wrote is there after a restart. A crash of the
 *   host's own operating system is out of scope. Without a state folder the
 *   flash is in memory, erased at every sim_netproc_set_state_dir(NULL).
 *
 * Device secret
 *   Key wrapping (sl_si91x_wrap) encrypts under a 32-byte secret of the
 *   device, standing for a key fused into the network processor: the file
 *   `<state dir>/netproc_secret` (32 raw bytes, file mode 0600), created
 *   random on first use. Keys wrapped on one device (state folder) do not
 *   unwrap on another. Without a state folder a fixed secret is used.
 *
 * Fault injection: sim_netproc_fail / sim_netproc_fail_count cover the
 * crypto, TRNG and common-flash calls by their names
 * ("sl_si91x_command_to_write_common_flash" covers program and erase).
 */
#ifndef SIM_NETPROC_FLASH_H
#define SIM_NETPROC_FLASH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIM_NETPROC_FLASH_FILE "netproc_flash"
#define SIM_NETPROC_SECRET_FILE "netproc_secret"

/* The exit status of a process that a power cut ended. */
#define SIM_NETPROC_POWER_CUT_EXIT_STATUS 86

/* Power cut: the next flash program (sl_si91x_command_to_write_common_flash
 * in program mode) writes only its first `bytes` bytes (all of them if it
 * is shorter), flushes them to the flash file, prints "netproc: power cut
 * after N of M bytes at 0xADDR" on standard error and ends the process
 * with _exit(SIM_NETPROC_POWER_CUT_EXIT_STATUS): it never returns. Erases
 * do not trigger it. Board verb: `nwp cut N`. */
void sim_netproc_flash_cut(uint32_t bytes);
/* Disarms a pending power cut (sim_netproc_reset does it too). */
void sim_netproc_flash_cut_cancel(void);

/* Copies `length` flash bytes at `address`, without the driver and without
 * injected failures; false for a range outside the flash or a null `data`. */
bool sim_netproc_flash_peek(uint32_t address, uint8_t* data, size_t length);

/* The next `draws` calls of sl_si91x_trng_get_random_num answer
 * SL_STATUS_TRNG_DUPLICATE_ENTROPY (0x0B62) and draw nothing; 0 clears it.
 * The same as sim_netproc_fail_count("sl_si91x_trng_get_random_num",
 * 0x0B62, draws). */
void sim_netproc_trng_busy(uint32_t draws);

#ifdef __cplusplus
}
#endif

#endif /* SIM_NETPROC_FLASH_H */
