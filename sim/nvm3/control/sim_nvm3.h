/*
 * The NVM3 stand-in as the virtual board and tests drive it.
 *
 * Host header (the firmware uses include/nvm3.h). None of these is called
 * by firmware. sim_nvm3_set_state_dir and the inspection calls must not
 * run while a store call does (start-up, or a test between calls); the
 * test hooks may be armed from any host thread.
 *
 * Capacity: each live object costs SIM_NVM3_OBJECT_HEADER bytes plus its
 * data rounded up to 4 bytes (a counter: header + 4). One page of the ten
 * is kept for repacking, so the live objects may cost at most
 * SIM_NVM3_CAPACITY bytes (9 x 4096); a write that would go beyond fails
 * with ECODE_NVM3_ERR_STORAGE_FULL. Deleted and overwritten objects keep
 * costing space in the journal until the next repack, which runs when an
 * append would pass SIM_NVM3_CAPACITY and leaves only the live objects.
 *
 * Persistence: with a state folder the store is the journal
 * `<state dir>/nvm3_store` (format in docs/nvm.md): each write appends
 * one record with a CRC-32 and is flushed (fdatasync) before the call
 * returns; at open a torn or corrupt tail is dropped (the file is cut back
 * to the last good record). A repack or an erase writes the live objects
 * to `nvm3_store.tmp`, flushes it and renames it over the journal. Without
 * a state folder the store lives in memory.
 */
#ifndef SIM_NVM3_H
#define SIM_NVM3_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "nvm3.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIM_NVM3_STORE_FILE "nvm3_store"
#define SIM_NVM3_OBJECT_HEADER 8u
#define SIM_NVM3_CAPACITY (9u * 4096u)
/* The exit status of a process that a cut journal write ended. */
#define SIM_NVM3_POWER_CUT_EXIT_STATUS 87

/* Closes the store (the firmware must call nvm3_initDefault again) and
 * keeps it in `path` (a folder that exists) from the next open; null: in
 * memory, empty at the next open. */
void sim_nvm3_set_state_dir(const char* path);

/* Closes the store without touching its file: a power cycle as the next
 * nvm3_initDefault sees it. An in-memory store is emptied. */
void sim_nvm3_close(void);

/* Cost in bytes of the live objects, and their number. */
uint32_t sim_nvm3_used_bytes(void);
uint32_t sim_nvm3_object_count(void);
/* Repacks done since the process started. */
uint32_t sim_nvm3_repack_count(void);

/* Test hook: the next store call (after nvm3_lockBegin) returns `code`
 * and does nothing. 0 disarms it. */
void sim_nvm3_fail_next(Ecode_t code);

/* Test hook: the next write to the store's file (a journal record, or the
 * new file of a repack or erase) writes only its first `bytes` bytes,
 * flushes them, prints "nvm3: power cut after N of M bytes" on standard
 * error and ends the process with _exit(SIM_NVM3_POWER_CUT_EXIT_STATUS).
 * Ignored without a state folder. */
void sim_nvm3_cut(uint32_t bytes);

/* Disarms both test hooks. */
void sim_nvm3_reset_hooks(void);

#ifdef __cplusplus
}
#endif

#endif /* SIM_NVM3_H */
