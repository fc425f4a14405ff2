/*
 * The NVM service: a small key/value store in internal flash (objects of
 * up to 4092 bytes and 32-bit counters under NVM3 object keys) on the
 * NVM3 store's default instance, published as the record "nvm"
 * (NVM_RECORD) once the store is open.
 *
 * Every operation takes the record's Nvm first (null: fatal check) and
 * returns true exactly when the store's call returned 0; the store's
 * status itself is not passed on (absent key, oversized object, full
 * store, wrong object kind: false). The operations take no lock
 * themselves: the store brackets each call with nvm3_lockBegin and
 * nvm3_lockEnd, defined here on the service's one mutex, so calls from
 * different threads run one after another.
 *
 * Context (every operation): task, any thread, never an interrupt.
 * Locks: the NVM mutex (through the store's lock hooks).
 */
#ifndef NVM_H
#define NVM_H

#include "umbo/core/base.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

UMBO_EXTERN_C_BEGIN

#define NVM_RECORD "nvm"

typedef struct Nvm Nvm;

/* Start-up hook: waits for the record "wifi", creates the mutex, opens the
 * store's default instance (fatal check unless it opens), creates the
 * record "nvm" and logs "Init OK". Once, from the start-up thread.
 * Context: task. Locks: none. */
void nvm_on_system_start(void);

/* Whether `key` holds an object; `len` (may be null) receives its size. */
bool nvm_exists(Nvm* instance, uint32_t key, size_t* len);
/* Reads the whole object: `len` must be its size. `data` non-null. */
bool nvm_read(Nvm* instance, uint32_t key, void* data, size_t len);
/* Reads `len` bytes at `offset` of the object. `data` non-null. */
bool nvm_read_partial(Nvm* instance, uint32_t key, void* data, size_t offset, size_t len);
/* Creates or replaces the object. `data` non-null. */
bool nvm_write(Nvm* instance, uint32_t key, const void* data, size_t len);
/* Reads a counter. `value` non-null. */
bool nvm_read_counter(Nvm* instance, uint32_t key, uint32_t* value);
/* Creates or sets a counter. */
bool nvm_write_counter(Nvm* instance, uint32_t key, uint32_t value);
/* Adds one to a counter, creating it when absent; `value` (non-null)
 * receives the new count. */
bool nvm_increment_counter(Nvm* instance, uint32_t key, uint32_t* value);
/* Deletes the object under `key`. */
bool nvm_delete(Nvm* instance, uint32_t key);
/* Deletes every object. */
bool nvm_erase_all(Nvm* instance);

UMBO_EXTERN_C_END

#endif /* NVM_H */
