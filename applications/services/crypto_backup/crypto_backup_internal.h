/*
 * Inside the key backup server: the flash calls it makes, replaceable by a
 * test (a flash that drops bits on a program, to see the read-back check).
 */
#ifndef CRYPTO_BACKUP_INTERNAL_H
#define CRYPTO_BACKUP_INTERNAL_H

#include "crypto_backup/crypto_backup.h"

#include "netproc_flash.h"

UMBO_EXTERN_C_BEGIN

/* The common-flash calls, with the driver's signatures. */
typedef struct {
    sl_status_t (*read)(uint32_t address, size_t length, uint8_t* output_buffer);
    sl_status_t (*write)(uint32_t address, const uint8_t* data, uint16_t length, uint8_t erase);
} CryptoBackupFlash;

/* Uses `flash` (it must outlive its use) for the next requests; null goes
 * back to the driver's calls. Tests only, while no request runs.
 * Context: task. Locks: none. */
void crypto_backup_set_flash(const CryptoBackupFlash* flash);

UMBO_EXTERN_C_END

#endif /* CRYPTO_BACKUP_INTERNAL_H */
