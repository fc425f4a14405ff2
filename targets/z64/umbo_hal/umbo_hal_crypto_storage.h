/*
 * Secure key storage: keys, certificates and factory data items kept as
 * self-describing records in the key area of the network processor's common
 * flash (offsets 0x0000..0x4FFF), in two partitions:
 *
 *   Main 0x0000..0x3FFF (16 KiB), User 0x4000..0x4FFF (4 KiB).
 *
 * A record is a 28-byte header (UmboHalCryptoKeyHeader, little-endian)
 * followed by `size` data bytes. Records are packed back to back from the
 * partition's first offset; the chain ends at the first header whose magic
 * reads 0xFFFFFFFF (erased). A record fits when it ends at or before the
 * partition's last byte: the same rule holds for scanning, writing and
 * iterating, so every record a write accepted is found and listed. Records
 * are never erased singly; erasing a whole partition is the only way to
 * reclaim space.
 *
 * A chain slot whose magic is neither the record magic nor erased, or a
 * record whose `size` exceeds UMBO_HAL_CRYPTO_STORAGE_KEY_DATA_SIZE or the
 * partition, is a torn or foreign write: the scan stops there with
 * UmboHalCryptoStatusFail and logs "Corrupt key record at 0x%08lx" with
 * its offset. Records before it still read and list; every write to that
 * partition fails until the partition is erased.
 *
 * The record CRC (zlib's CRC-32) covers header bytes 0..23 and the key
 * object's whole 996-byte data buffer (the data, then zeros).
 *
 * Log lines use the tag "UmboHalCryptoStorage" at Error level unless noted.
 * Null keys, a key object with a wrong magic and the other preconditions
 * named below are fatal checks ("umbo_check failed").
 *
 * Locking: one key-storage lock (a recursive core mutex) serialises every
 * operation below as a whole (scan, write and verify; read; one iteration
 * step; derivation; CSR creation); PSA (mbedTLS) is only used under it.
 * Others that touch the key area (the key backup server's flash work, the
 * crypto command's wipe and dump) take it with umbo_hal_crypto_storage_lock
 * around each flash access and never hold it while waiting on a link. Every
 * call needs the network processor's driver up.
 */
#ifndef UMBO_HAL_CRYPTO_STORAGE_H
#define UMBO_HAL_CRYPTO_STORAGE_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

#define UMBO_HAL_CRYPTO_STORAGE_MAGIC 0x4F525658u
/* Capacity of a key object's data buffer: the largest record data. */
#define UMBO_HAL_CRYPTO_STORAGE_KEY_DATA_SIZE 996u
#define UMBO_HAL_CRYPTO_STORAGE_HEADER_SIZE 28u
/* The part of the header the CRC covers (all but the CRC field). */
#define UMBO_HAL_CRYPTO_STORAGE_HEADER_CRC_SIZE 24u
/* The start value of an iteration (a key object that holds no record). */
#define UMBO_HAL_CRYPTO_STORAGE_NO_ADDRESS 0xFFFFFFFFu

#define UMBO_HAL_CRYPTO_STORAGE_MAIN_FIRST 0x0000u
#define UMBO_HAL_CRYPTO_STORAGE_MAIN_LAST 0x3FFFu
#define UMBO_HAL_CRYPTO_STORAGE_USER_FIRST 0x4000u
#define UMBO_HAL_CRYPTO_STORAGE_USER_LAST 0x4FFFu

/* The largest buffer umbo_hal_crypto_storage_gen_random_buf fills. */
#define UMBO_HAL_CRYPTO_STORAGE_RANDOM_MAX 1024u
/* Draws of the random generator tried before giving up on busy answers. */
#define UMBO_HAL_CRYPTO_STORAGE_RANDOM_DRAWS 10u

typedef enum {
    UmboHalCryptoPartitionMain = 0,
    UmboHalCryptoPartitionUser = 1,
    UmboHalCryptoPartitionMax = 2,
} UmboHalCryptoPartition;

typedef enum {
    UmboHalCryptoKeyTypeAes128 = 0,
    UmboHalCryptoKeyTypeAes192 = 1,
    UmboHalCryptoKeyTypeAes256 = 2,
    UmboHalCryptoKeyTypeHmacSha1 = 3,
    UmboHalCryptoKeyTypeHmacSha256 = 4,
    UmboHalCryptoKeyTypeHmacSha384 = 5,
    UmboHalCryptoKeyTypeHmacSha512 = 6,
    UmboHalCryptoKeyTypeEcdsaPriv224 = 7,
    UmboHalCryptoKeyTypeEcdsaPriv256 = 8,
    UmboHalCryptoKeyTypeEcdsaPub224 = 9,
    UmboHalCryptoKeyTypeEcdsaPub256 = 10,
    UmboHalCryptoKeyTypeCsrDerEcdsa256 = 11,
    UmboHalCryptoKeyTypeCrtDerEcdsa256 = 12,
    UmboHalCryptoKeyTypeMatterAttestation = 13,
    UmboHalCryptoKeyTypeMatterSetup = 14,
    UmboHalCryptoKeyTypeMatterDeviceInfo = 15,
    UmboHalCryptoKeyTypeNone = 0xFFFFFFFF,
} UmboHalCryptoKeyType;

typedef enum {
    UmboHalCryptoKeyFlagWrap = 1, /* bit 0: the data is stored wrapped by the network processor */
    UmboHalCryptoKeyFlagNone = 0xFFFFFFFF,
} UmboHalCryptoKeyFlag;

typedef enum {
    UmboHalCryptoStatusOk = 0,
    UmboHalCryptoStatusFail = 1,
    UmboHalCryptoStatusFailWrite = 2,
    UmboHalCryptoStatusStorageFull = 3,
    UmboHalCryptoStatusDuplicate = 4,
    UmboHalCryptoStatusNotFound = 5,
    UmboHalCryptoStatusErrorCrc = 6,
} UmboHalCryptoStatus;

/* The record header as it lies in flash (28 bytes, little-endian). */
typedef struct __attribute__((packed)) {
    uint32_t magic_number; /* UMBO_HAL_CRYPTO_STORAGE_MAGIC */
    uint16_t reserved;     /* 0xFFFF */
    uint16_t size;         /* data bytes after the header */
    uint32_t type;         /* UmboHalCryptoKeyType */
    uint32_t flags;        /* UmboHalCryptoKeyFlag bits */
    uint32_t id;           /* (type, id) is unique within a partition */
    uint32_t reserved1;    /* 0xFFFFFFFF */
    uint32_t crc32;
} UmboHalCryptoKeyHeader;

/* A key object in memory, owned by its caller from alloc to free. */
typedef struct __attribute__((packed)) {
    UmboHalCryptoKeyHeader header;
    uint16_t length; /* capacity of data: UMBO_HAL_CRYPTO_STORAGE_KEY_DATA_SIZE */
    uint8_t* data;   /* owned by the key object */
    uint8_t partition; /* UmboHalCryptoPartition */
    uint32_t address;  /* offset of the record last read or written; UMBO_HAL_CRYPTO_STORAGE_NO_ADDRESS: none */
} UmboHalCryptoKey;

/* ---- Key-storage lock ---------------------------------------------------- */

/* Takes the key-storage lock (recursive: the holder may call every function
 * of this header). Never hold it while waiting on a link.
 * Context: task. Locks: key storage. */
void umbo_hal_crypto_storage_lock(void);
/* Gives one level of the lock back; only its holder may.
 * Context: task. Locks: key storage. */
void umbo_hal_crypto_storage_unlock(void);

/* ---- Key objects --------------------------------------------------------- */

/* A new key object of `partition` (below UmboHalCryptoPartitionMax): header
 * {magic, reserved 0xFFFF, size 0, type 0, flags 0, id 0, reserved1
 * 0xFFFFFFFF, crc32 0}, length 996, zero-filled data, address
 * UMBO_HAL_CRYPTO_STORAGE_NO_ADDRESS. A failed allocation is fatal.
 * Context: task. Locks: heap. */
UmboHalCryptoKey* umbo_hal_crypto_storage_alloc(UmboHalCryptoPartition partition);

/* Zero-fills the data buffer and the header, then releases both.
 * Context: task. Locks: heap. */
void umbo_hal_crypto_storage_free(UmboHalCryptoKey* key);

/* ---- Records ------------------------------------------------------------- */

/* Appends the key as a new record of its partition (`size` at most
 * `length`, fatal otherwise). With the wrap flag the data is wrapped first
 * (HMAC types by the HMAC key wrap, others by the generic wrap to `size`
 * rounded up to 16) and the key object keeps the wrapped data and size; the
 * free slot must hold the record as stored. Returns Ok, Duplicate ("Key with
 * type %d and id 0x%08lx already exists"), StorageFull ("No free space for
 * key storage", "Key exceeds storage limits"), Fail (flash errors, a slot
 * that is not erased, a corrupt chain) or FailWrite (the read-back differs,
 * "Failed to write key\r\n"). On Ok or FailWrite `address` is the record's.
 * Context: task. Locks: key storage, heap. */
UmboHalCryptoStatus umbo_hal_crypto_storage_write(UmboHalCryptoKey* key);

/* Loads the record (type, id) of the key's partition: Ok, NotFound, Fail
 * (flash errors, a corrupt chain before the record) or ErrorCrc ("Error: Key
 * CRC32 mismatch for read key\r\n"; the data stays loaded). `address` is the
 * position where the scan ended. Wrapped data is returned wrapped.
 * Context: task. Locks: key storage. */
UmboHalCryptoStatus umbo_hal_crypto_storage_read(UmboHalCryptoKey* key, uint32_t type, uint32_t id);

/* Loads the record after the one the key holds (the first one when
 * `address` is UMBO_HAL_CRYPTO_STORAGE_NO_ADDRESS): Ok, NotFound (end of
 * the chain), StorageFull (no room for a header after it) or Fail (flash
 * error, corrupt slot). No CRC check.
 * Context: task. Locks: key storage. */
UmboHalCryptoStatus umbo_hal_crypto_storage_get_next_key(UmboHalCryptoKey* key);

/* ---- Generators ---------------------------------------------------------- */

/* Derives the public key of the ECDSA private key the object holds (type
 * EcdsaPriv224 or EcdsaPriv256, fatal otherwise) with PSA and writes it as
 * the record EcdsaPub224 (57 bytes) / EcdsaPub256 (65 bytes) with the same
 * id and the flags without the wrap bit; returns that write's status. Works
 * on the plain data: a key object not yet written (`address`
 * UMBO_HAL_CRYPTO_STORAGE_NO_ADDRESS) derives whatever its flags; one read
 * from or written to flash with the wrap flag holds wrapped data and gives
 * Fail ("Key with type %d and id 0x%08lx is wrapped").
 * Context: task. Locks: key storage, heap. */
UmboHalCryptoStatus umbo_hal_crypto_storage_gen_asymmetric_pub_key(UmboHalCryptoKey* key);

/* Creates a certificate signing request (DER, SHA-256) for the P-256
 * private key the object holds (type EcdsaPriv256 and size 32, fatal
 * otherwise) with the subject `subject_name` (an X.509 subject string,
 * required) and writes it as the record CsrDerEcdsa256 with the same id and
 * flags 0; returns that write's status. Plain data as above (a wrapped key
 * read from flash gives Fail). A request longer than a record holds (996
 * bytes) logs "CSR DER too long: %d" and gives Fail; any failure before the
 * write gives Fail.
 * Context: task. Locks: key storage, heap. */
UmboHalCryptoStatus umbo_hal_crypto_storage_gen_csr_der_ecdsa256(UmboHalCryptoKey* key, const char* subject_name);

/* Fills `buf` with `size` bytes (1..1024; `buf` required: fatal otherwise)
 * from the network processor's true random generator: entropy check, key
 * programming with a fixed key, then draws, retried while the generator
 * answers busy (0x0B62), at most UMBO_HAL_CRYPTO_STORAGE_RANDOM_DRAWS draws.
 * Context: task. Locks: none (the driver's own). */
UmboHalCryptoStatus umbo_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size);

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_CRYPTO_STORAGE_H */
