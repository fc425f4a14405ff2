/*
 * The NVM3 object store, as the firmware calls it: its default instance
 * and the object calls, by the vendor library's names, with this
 * stand-in's own minimal types and status codes.
 *
 * Objects live under 20-bit keys (0 .. NVM3_KEY_MAX; larger keys are
 * refused) and are either data objects of 0 .. NVM3_MAX_OBJECT_SIZE bytes
 * or 32-bit counters. A call on a key that holds the other kind fails with
 * ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA or ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER
 * (writes too: delete the key to change its kind). Every call returns
 * ECODE_NVM3_OK (0) or a non-zero code.
 *
 * Locking: every call below brackets its work with nvm3_lockBegin() and
 * nvm3_lockEnd(), which the firmware defines (the store takes no lock of
 * its own). Context: task (whatever the firmware's hooks allow).
 */
#ifndef NVM3_H
#define NVM3_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t Ecode_t;
typedef uint32_t nvm3_ObjectKey_t;

#define ECODE_NVM3_OK 0u
#define ECODE_NVM3_ERR_NOT_OPENED 0x4E330001u             /* the instance is not open */
#define ECODE_NVM3_ERR_PARAMETER 0x4E330002u              /* bad handle, null pointer */
#define ECODE_NVM3_ERR_KEY_INVALID 0x4E330003u            /* key above 20 bits */
#define ECODE_NVM3_ERR_KEY_NOT_FOUND 0x4E330004u          /* no object under the key */
#define ECODE_NVM3_ERR_WRITE_DATA_SIZE 0x4E330005u        /* object above NVM3_MAX_OBJECT_SIZE */
#define ECODE_NVM3_ERR_READ_DATA_SIZE 0x4E330006u         /* length other than the object's, range outside it */
#define ECODE_NVM3_ERR_STORAGE_FULL 0x4E330007u           /* the live objects would not fit */
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA 0x4E330008u     /* the key holds a counter */
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER 0x4E330009u /* the key holds a data object */
#define ECODE_NVM3_ERR_WRITE_FAILED 0x4E33000Au           /* the medium refused the write */

#define NVM3_KEY_MAX 0xFFFFFu
#define NVM3_MAX_OBJECT_SIZE 4092u

#define NVM3_OBJECTTYPE_DATA 0u
#define NVM3_OBJECTTYPE_COUNTER 1u

/* An open store (opaque). */
typedef struct nvm3_Handle nvm3_Handle_t;

/* How an instance is laid out. */
typedef struct {
    uint32_t flash_size;      /* bytes reserved for the store */
    uint32_t page_size;       /* bytes per flash page */
    uint32_t cache_entries;   /* object cache entries */
    uint32_t max_object_size; /* largest data object in bytes */
    uint32_t repack_headroom; /* extra free bytes kept before a repack is due */
} nvm3_Init_t;

/* The default instance: 40,960 bytes (10 pages of 4096), a 200-entry
 * cache, objects of up to 4092 bytes, repack headroom 0. */
extern const nvm3_Init_t nvm3_defaultInitData;
/* The default instance's handle. */
extern nvm3_Handle_t* const nvm3_defaultHandle;

/* Opens the default instance (already open: nothing to do, 0). */
Ecode_t nvm3_initDefault(void);

/* The kind (NVM3_OBJECTTYPE_*) and size of the object under `key` (a
 * counter's size is 4). */
Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* type, size_t* len);
/* Reads a whole data object: `len` must be its size. */
Ecode_t nvm3_readData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t len);
/* Reads `len` bytes at `ofs` of a data object (inside it). */
Ecode_t nvm3_readPartialData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t ofs, size_t len);
/* Creates or replaces a data object of `len` bytes (0 allowed). */
Ecode_t nvm3_writeData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, const void* value, size_t len);
/* Reads a counter. */
Ecode_t nvm3_readCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* value);
/* Creates or sets a counter. */
Ecode_t nvm3_writeCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value);
/* Adds one to a counter (modulo 2^32), creating it at 1 when absent;
 * `newValue` (may be null) receives the new count. */
Ecode_t nvm3_incrementCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* newValue);
/* Deletes the object under `key`. */
Ecode_t nvm3_deleteObject(nvm3_Handle_t* h, nvm3_ObjectKey_t key);
/* Deletes every object. */
Ecode_t nvm3_eraseAll(nvm3_Handle_t* h);

/* Defined by the firmware: the store calls nvm3_lockBegin() before and
 * nvm3_lockEnd() after each call above, on the calling thread. */
void nvm3_lockBegin(void);
void nvm3_lockEnd(void);

#ifdef __cplusplus
}
#endif

#endif /* NVM3_H */
