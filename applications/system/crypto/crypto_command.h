/*
 * The command "crypto": wipes a key-storage partition, dumps the raw storage
 * area, reads, writes and lists key records, generates symmetric and ECDSA
 * keys inside the device and a P-256 key with its certificate signing
 * request. Every subcommand ends its output with "RET: 0" (success) or
 * "RET: 1" (failure); the bare usage text has no result line.
 *
 * Runs in the command's own thread with the session's pipe as standard
 * output (registered with a 4096-byte stack). It waits for the record "wifi"
 * (the network processor's driver is up) and holds it open while it runs.
 * The storage operations take the key-storage lock themselves; `wipe` and
 * `dump` take it around each of their flash calls and never while printing.
 */
#ifndef CRYPTO_CRYPTO_COMMAND_H
#define CRYPTO_CRYPTO_COMMAND_H

#include "cli/cli_command.h"

#include "umbo/core/base.h"
#include "umbo_hal/umbo_hal_crypto_storage.h"

UMBO_EXTERN_C_BEGIN

/* "crypto <cmd> <args>".
 * Context: task (the command's thread). Locks: the records' mutex, the
 * key-storage lock, netproc, scheduler lock (heap). */
void crypto_command(PipeSide* pipe, UmboString* args, void* context);

/* The status report of a storage call on `key`; `name` is "write" or
 * "read". Ends with "RET: 0" for UmboHalCryptoStatusOk, "RET: 1" otherwise.
 * Context: task. Locks: none. */
void crypto_command_show_status(UmboHalCryptoStatus status, const UmboHalCryptoKey* key, const char* name);

/* The enumerator's name of a key type, "Unknown type" for any other value.
 * Context: any. Locks: none. */
const char* crypto_command_show_type(uint32_t type);

UMBO_EXTERN_C_END

#endif /* CRYPTO_CRYPTO_COMMAND_H */
