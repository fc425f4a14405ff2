/*
 * The key backup server: the host copies the network processor's key area
 * (the first 20 KiB of its common flash: the Main partition at
 * 0x0000..0x3FFF, the User partition at 0x4000..0x4FFF) out and back, as raw
 * bytes, on intercom channel 6. It has no thread of its own: the start-up
 * hook crypto_backup_server_init registers the channel, and a short-lived
 * worker thread "CryptoBackup" runs the requests.
 *
 * Every message, both ways, is one CryptoBackupEvent (524 bytes,
 * little-endian). The host sends a request and gets:
 *   - Read: Ask, then the whole area in 40 Read messages of 512 bytes in
 *     offset order, 10 ms apart (a flash failure ends the stream with Nack);
 *   - Write: Ask once `data_size` bytes of `data` are at `address`, or Nack:
 *     a malformed request, a range outside the area or a bit that would
 *     have to go from 0 to 1 (the flash only clears bits) write nothing; a
 *     failed program or a read-back that differs is Nack after the program.
 *     Rewriting bytes that are already there is Ask without a program, and
 *     so is a Write of 0 bytes inside the area;
 *   - UserDataWipe: Ask once the whole area is erased, or Nack;
 *   - NwpInit, NwpDeinit: Ask, nothing else;
 *   - anything else: Error.
 * A request under 12 bytes is Nack; bytes after the first 524 are ignored.
 * Requests run one at a time in arrival order; while one runs, up to
 * CRYPTO_BACKUP_QUEUE_LENGTH more wait and run next. A request beyond that
 * is answered Nack, in its turn, by the worker.
 */
#ifndef CRYPTO_BACKUP_H
#define CRYPTO_BACKUP_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

#define CRYPTO_BACKUP_TAG "CryptoBackupServer"

/* The key area in the common flash, and the Read block. */
#define CRYPTO_BACKUP_AREA_SIZE 0x5000u
#define CRYPTO_BACKUP_BLOCK_SIZE 512u
#define CRYPTO_BACKUP_HEADER_SIZE 12u
/* Pause after the Read's Ask and after each block, in milliseconds. */
#define CRYPTO_BACKUP_READ_PACE_MS 10u
/* Requests that may wait while one runs. */
#define CRYPTO_BACKUP_QUEUE_LENGTH 4u
/* Answers owed at most (queued requests and refusals); a request beyond
 * them is dropped with a warning. */
#define CRYPTO_BACKUP_ANSWERS_MAX 16u

typedef uint32_t CryptoBackupCmd;
enum {
    CryptoBackupCmdRead = 0,
    CryptoBackupCmdWrite = 1,
    CryptoBackupCmdNwpInit = 2,
    CryptoBackupCmdNwpDeinit = 3,
    CryptoBackupCmdUserDataWipe = 4,
    CryptoBackupCmdAsk = 5,
    CryptoBackupCmdNack = 6,
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFFu,
};

/* The record in both directions (524 bytes). */
typedef struct {
    CryptoBackupCmd cmd;
    uint32_t address;   /* Write: common-flash offset; 0 in every answer */
    uint32_t data_size; /* meaningful bytes in data */
    uint8_t data[CRYPTO_BACKUP_BLOCK_SIZE];
} CryptoBackupEvent;

#define CRYPTO_BACKUP_EVENT_SIZE 524u

/* Start-up hook: logs "Server Init", opens "intercom" and registers the
 * channel 6 receive callback. Once, from the start-up thread.
 * Context: task. Locks: none. */
void crypto_backup_server_init(void);

UMBO_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(CryptoBackupEvent) == CRYPTO_BACKUP_EVENT_SIZE, "CryptoBackupEvent is 524 bytes");
#endif

#endif /* CRYPTO_BACKUP_H */
