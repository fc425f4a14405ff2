/*
 * Keeps keys and related items as a packed chain of header-plus-data records in the network
 * processor's flash, and on top of that derives ECDSA public keys, creates CSRs and fills buffers
 * with random bytes. Every public record or generator call takes one recursive lock through a
 * Guard, and mutex() creates that lock on first use; the generators call the write path while they
 * already hold it. A write scans the partition's chain to reject a duplicate and find the erased
 * end, wraps the data if asked, checks that the slot is erased, stamps the CRC, programs the
 * header and then the data, and reads the record back to compare. Reads and iteration use the same
 * scan() and read_header(), so one end rule and one set of corruption checks apply everywhere. Key
 * objects come from umbo_hal_crypto_storage_alloc and are zeroed when freed.
 */
#include "umbo_hal/umbo_hal_crypto_storage.h"

#include "toolbox_z64/crc32.h"
#include "netproc_crypto.h"
#include "netproc_flash.h"
#include "netproc_random.h"
#include "umbo/core/check.h"
#include "umbo/core/log.h"
#include "umbo/core/mutex.h"
#include "umbo_hal/umbo_hal_crypto.h"

#include <mbedtls/pk.h>
#include <mbedtls/x509_csr.h>
#include <psa/crypto.h>

#include <atomic>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char* kTag = "UmboHalCryptoStorage";
// Erased flash reads as all ones, so this magic value marks the erased end of a chain.
constexpr uint32_t kErased = 0xFFFFFFFFu;
constexpr uint32_t kHeaderSize = UMBO_HAL_CRYPTO_STORAGE_HEADER_SIZE;
constexpr uint32_t kDataSize = UMBO_HAL_CRYPTO_STORAGE_KEY_DATA_SIZE;
// Scratch space for the DER output, larger than the 996 bytes a record can hold; the length is
// checked against the record size after generation.
constexpr size_t kCsrBufferSize = 2048;
// The random generator's key: a build-time constant.
constexpr uint32_t kTrngKey[SL_SI91X_TRNG_KEY_SIZE] = {0x6F72766Eu, 0x5A363454u, 0x524E474Bu, 0x65793031u};

// Pins the packed header layout that flash reads, header writes and the 28-byte comparison in
// verify rely on.
static_assert(sizeof(UmboHalCryptoKeyHeader) == kHeaderSize, "the header is 28 bytes");

// ---- The lock -------------------------------------------------------------

// Created by its first user; a loser of the creation race frees its own.
std::atomic<UmboMutex*> storage_mutex{nullptr};

// Two tasks can both load null and both allocate a mutex. compare_exchange lets only one pointer
// be published; on failure it writes the winner's pointer into `current`, so the loser frees its
// own mutex and returns the published one. Acquire/release ordering makes the mutex's construction
// visible to any task that later loads the pointer.
UmboMutex* mutex(void) {
    UmboMutex* current = storage_mutex.load(std::memory_order_acquire);
    if(current != nullptr) return current;
    UmboMutex* created = umbo_mutex_alloc(UmboMutexTypeRecursive);
    umbo_check(created != nullptr);
    if(storage_mutex.compare_exchange_strong(current, created, std::memory_order_acq_rel)) return created;
    umbo_mutex_free(created);
    return current;
}

// Scope lock for the public calls. The mutex is recursive, so a generator that holds a Guard can
// call umbo_hal_crypto_storage_write, which builds its own Guard, without deadlocking. Copying is
// deleted so each acquisition is released exactly once.
class Guard {
public:
    Guard() {
        umbo_hal_crypto_storage_lock();
    }
    ~Guard() {
        umbo_hal_crypto_storage_unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// ---- Partitions and flash -------------------------------------------------

struct Range {
    uint32_t first;
    uint32_t end; // one past the last byte
};

// The check makes Main and User the only values that reach the branches. The range is half-open;
// for example, User gives {0x4000, 0x5000}.
Range range(const UmboHalCryptoKey* key) {
    umbo_check(key->partition < UmboHalCryptoPartitionMax);
    if(key->partition == UmboHalCryptoPartitionMain) {
        return {UMBO_HAL_CRYPTO_STORAGE_MAIN_FIRST, UMBO_HAL_CRYPTO_STORAGE_MAIN_LAST + 1u};
    }
    return {UMBO_HAL_CRYPTO_STORAGE_USER_FIRST, UMBO_HAL_CRYPTO_STORAGE_USER_LAST + 1u};
}

// The one end rule: `bytes` at `pos` fit when they end at or before the
// partition's last byte.
bool fits(Range r, uint32_t pos, uint32_t bytes) {
    // The first test keeps `r.end - pos` from wrapping below zero. Example in User (end 0x5000): a
    // 28-byte header at 0x4FF0 has only 16 bytes left and does not fit, while at 0x4FE4 exactly 28
    // remain and it fits.
    return pos <= r.end && bytes <= r.end - pos;
}

// Any driver status other than OK is logged and turned into false, which callers map to Fail.
bool flash_read(uint32_t address, size_t length, void* output) {
    sl_status_t status = sl_si91x_command_to_read_common_flash(address, length, static_cast<uint8_t*>(output));
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, kTag, "Failed to read from NWP flash: 0x%08lx\r\n",
                              static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

bool flash_write(uint32_t address, const void* data, uint16_t length) {
    sl_status_t status = sl_si91x_command_to_write_common_flash(address, static_cast<const uint8_t*>(data), length,
                                                                 SL_SI91X_COMMON_FLASH_PROGRAM);
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, kTag, "Failed to write to NWP flash: 0x%08lx\r\n",
                              static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

// This fatal precondition runs first in every public record and generator call: a live key object
// with the record magic and a full 996-byte data buffer.
void check_key(const UmboHalCryptoKey* key) {
    umbo_check(key != nullptr);
    umbo_check(key->header.magic_number == UMBO_HAL_CRYPTO_STORAGE_MAGIC);
    umbo_check(key->data != nullptr && key->length == kDataSize);
}

void log_corrupt(uint32_t pos) {
    umbo_log_print_format(UmboLogLevelError, kTag, "Corrupt key record at 0x%08lx", static_cast<unsigned long>(pos));
}

// Reads the header at `pos` and checks that it is a whole record of the
// partition. Ok: a record; NotFound: erased magic; Fail: read error or a
// corrupt slot (logged).
UmboHalCryptoStatus read_header(Range r, uint32_t pos, UmboHalCryptoKeyHeader* header) {
    // A read error is reported before any header field is trusted.
    if(!flash_read(pos, kHeaderSize, header)) return UmboHalCryptoStatusFail;
    if(header->magic_number == kErased) return UmboHalCryptoStatusNotFound;
    // If `size` exceeded a key object's buffer or the record ran past the partition's end, the
    // scan would jump to a bogus next position. Both cases therefore count as corruption, and the
    // walk stops here with Fail.
    if(header->magic_number != UMBO_HAL_CRYPTO_STORAGE_MAGIC || header->size > kDataSize ||
       !fits(r, pos, kHeaderSize + header->size)) {
        log_corrupt(pos);
        return UmboHalCryptoStatusFail;
    }
    return UmboHalCryptoStatusOk;
}

enum class ScanEnd { Found, Free, NoRoom, Fail };

// The chain scan: walks the records of the key's partition until (type, id),
// the erased end of the chain, the end of the partition or a fault.
ScanEnd scan(const UmboHalCryptoKey* key, uint32_t type, uint32_t id, uint32_t* pos_out) {
    // Starts at the partition's first offset and follows the records one by one; the loop ends
    // only through one of the four ScanEnd returns.
    const Range r = range(key);
    uint32_t pos = r.first;
    // `*pos_out` is set before every check, so each ScanEnd leaves the offset where the walk
    // stopped: the matching record, the erased slot where a new record would go, the partition's
    // end, or the failing slot.
    for(;;) {
        *pos_out = pos;
        // Records that exactly fill Main leave pos at 0x4000, which equals its end, so the result
        // is NoRoom rather than a read past the partition.
        if(!fits(r, pos, kHeaderSize)) return ScanEnd::NoRoom;
        UmboHalCryptoKeyHeader header;
        UmboHalCryptoStatus status = read_header(r, pos, &header);
        if(status == UmboHalCryptoStatusNotFound) return ScanEnd::Free;
        if(status != UmboHalCryptoStatusOk) return ScanEnd::Fail;
        // The walk stops at the first match, so (type, id) stays unique only because writes refuse
        // duplicates.
        if(header.type == type && header.id == id) return ScanEnd::Found;
        // Example: a record at 0x0000 with size 65 moves pos to 0x0000 + 28 + 65 = 0x005D.
        pos += kHeaderSize + header.size;
    }
}

// The CRC runs over the 24 header bytes before the crc32 field, continued over the whole
// `length`-byte data buffer and not just `size` bytes, so bytes past `size` count as well.
uint32_t record_crc(const UmboHalCryptoKey* key) {
    return crc32_calc_buffer(crc32_calc_buffer(0, &key->header, UMBO_HAL_CRYPTO_STORAGE_HEADER_CRC_SIZE), key->data,
                             key->length);
}

// Zeroing before free keeps key material from staying in freed heap memory.
void release_buffer(uint8_t* buffer, size_t length) {
    memset(buffer, 0, length);
    free(buffer);
}

} // namespace

// ---- Internal steps -------------------------------------------------------

// Where a new record of the key's (type, id) goes.
static UmboHalCryptoStatus umbo_hal_crypto_storage_find_empty_slot(UmboHalCryptoKey* key, uint32_t* address) {
    // One walk both detects a duplicate and finds the free slot, because scan stops at a matching
    // record before it reaches the erased end.
    switch(scan(key, key->header.type, key->header.id, address)) {
    case ScanEnd::Found:
        umbo_log_print_format(UmboLogLevelError, kTag, "Key with type %d and id 0x%08lx already exists",
                              static_cast<int>(key->header.type), static_cast<unsigned long>(key->header.id));
        return UmboHalCryptoStatusDuplicate;
    case ScanEnd::NoRoom:
        umbo_log_print_format(UmboLogLevelError, kTag, "No free space for key storage");
        return UmboHalCryptoStatusStorageFull;
    case ScanEnd::Fail:
        return UmboHalCryptoStatusFail;
    case ScanEnd::Free:
        break;
    }
    // On Free, *address already holds the erased slot at the chain's end.
    return UmboHalCryptoStatusOk;
}

// The record as stored (header and `size` data bytes) fits the partition
// at `address_start` and every byte there is erased.
static UmboHalCryptoStatus umbo_hal_crypto_storage_check_key_slot_is_free(UmboHalCryptoKey* key,
                                                                         uint32_t address_start,
                                                                         uint32_t address_max) {
    // `address_max` is inclusive. Example: pos 0x4F00 in User with max 0x4FFF leaves 0x4FFF -
    // 0x4F00 + 1 = 256 bytes, so a 28 + 240 = 268-byte record gives StorageFull. The first test
    // prevents an underflow.
    const uint32_t bytes = kHeaderSize + key->header.size;
    if(address_start > address_max || bytes > address_max - address_start + 1u) {
        umbo_log_print_format(UmboLogLevelError, kTag, "Key exceeds storage limits");
        return UmboHalCryptoStatusStorageFull;
    }
    uint8_t* check = static_cast<uint8_t*>(malloc(bytes));
    umbo_check(check != nullptr);
    UmboHalCryptoStatus status = UmboHalCryptoStatusOk;
    if(!flash_read(address_start, bytes, check)) {
        status = UmboHalCryptoStatusFail;
    } else {
        // Every byte of the slot, data area included, must read erased (0xFF); a single other byte
        // gives Fail rather than StorageFull.
        for(uint32_t i = 0; i < bytes; i++) {
            if(check[i] != 0xFF) {
                status = UmboHalCryptoStatusFail;
                break;
            }
        }
    }
    release_buffer(check, bytes);
    return status;
}

// Loads the header, then the `size` data bytes, of the record at
// `address_start` into the key. The buffer beyond `size` is left as it is.
static UmboHalCryptoStatus umbo_hal_crypto_storage_read_address(UmboHalCryptoKey* key, uint32_t address_start) {
    // The header goes into a local first, so key->header is unchanged when the size check rejects
    // it.
    UmboHalCryptoKeyHeader header;
    if(!flash_read(address_start, kHeaderSize, &header)) return UmboHalCryptoStatusFail;
    // Checking against the object's capacity keeps the data read below within key->data.
    if(header.size > key->length) {
        log_corrupt(address_start);
        return UmboHalCryptoStatusFail;
    }
    key->header = header;
    // Only `size` bytes are read; bytes beyond that keep whatever the object held before.
    if(!flash_read(address_start + kHeaderSize, header.size, key->data)) return UmboHalCryptoStatusFail;
    return UmboHalCryptoStatusOk;
}

// ---- Lock -----------------------------------------------------------------

void umbo_hal_crypto_storage_lock(void) {
    // The wait is unbounded, and any acquire or release error is fatal.
    umbo_check(umbo_mutex_acquire(mutex(), UmboWaitForever) == UmboStatusOk);
}

void umbo_hal_crypto_storage_unlock(void) {
    umbo_check(umbo_mutex_release(mutex()) == UmboStatusOk);
}

// ---- Key objects ------------------------------------------------------------

UmboHalCryptoKey* umbo_hal_crypto_storage_alloc(UmboHalCryptoPartition partition) {
    umbo_check(partition < UmboHalCryptoPartitionMax);
    // Both allocations are checked together after the second malloc, and a failure is fatal.
    UmboHalCryptoKey* key = static_cast<UmboHalCryptoKey*>(malloc(sizeof(UmboHalCryptoKey)));
    uint8_t* data = static_cast<uint8_t*>(malloc(kDataSize));
    umbo_check(key != nullptr && data != nullptr);
    // A fresh object has zeros past `size`, which record_crc and verify's whole-buffer comparison
    // take part in.
    memset(data, 0, kDataSize);
    key->header.magic_number = UMBO_HAL_CRYPTO_STORAGE_MAGIC;
    key->header.reserved = 0xFFFF;
    key->header.size = 0;
    key->header.type = 0;
    key->header.flags = 0;
    key->header.id = 0;
    key->header.reserved1 = 0xFFFFFFFFu;
    key->header.crc32 = 0;
    key->length = kDataSize;
    key->data = data;
    key->partition = static_cast<uint8_t>(partition);
    // NO_ADDRESS tells get_next_key to start at the first record, and tells holds_plain_data that
    // the data has not been stored.
    key->address = UMBO_HAL_CRYPTO_STORAGE_NO_ADDRESS;
    return key;
}

void umbo_hal_crypto_storage_free(UmboHalCryptoKey* key) {
    umbo_check(key != nullptr);
    // The data is zeroed before release, and the header is then cleared as well.
    if(key->data != nullptr) release_buffer(key->data, key->length);
    memset(&key->header, 0, sizeof(key->header));
    free(key);
}

// ---- Records ----------------------------------------------------------------

namespace {

// Wraps the key's data in place when its flags ask for it: the data
// becomes the wrapped bytes and `size` their length.
void wrap(UmboHalCryptoKey* key) {
    // Nothing happens without the wrap flag or when there is no data. Otherwise the data is
    // rounded up to a multiple of 16; for example, size 20 becomes 32 and size 32 stays 32. The
    // check after the rounding keeps that length within the data buffer.
    if((key->header.flags & UmboHalCryptoKeyFlagWrap) == 0 || key->header.size == 0) return;
    const size_t size = key->header.size;
    const size_t rounded = (size + 15u) & ~static_cast<size_t>(15u);
    umbo_check(rounded <= key->length);
    uint8_t* wrapped = static_cast<uint8_t*>(malloc(key->length));
    umbo_check(wrapped != nullptr);
    memset(wrapped, 0, key->length);
    // The HMAC wrap may change wrapped_size, while the generic wrap leaves it at `rounded`, so the
    // stored size becomes the padded length.
    size_t wrapped_size = rounded;
    switch(key->header.type) {
    case UmboHalCryptoKeyTypeHmacSha1:
    case UmboHalCryptoKeyTypeHmacSha256:
    case UmboHalCryptoKeyTypeHmacSha384:
    case UmboHalCryptoKeyTypeHmacSha512: {
        // This relies on the four HMAC types being consecutive: types 3..6 give mode values 0..3
        // by subtraction.
        const UmboHalCryptoHmacShaMode mode =
            static_cast<UmboHalCryptoHmacShaMode>(key->header.type - UmboHalCryptoKeyTypeHmacSha1);
        umbo_hal_crypto_hmac_wrap_key(size, key->data, mode, wrapped, &wrapped_size);
        umbo_check(wrapped_size <= key->length);
        break;
    }
    default: {
        // The generic wrap takes whole blocks: the data padded with zeros.
        uint8_t* padded = static_cast<uint8_t*>(malloc(rounded));
        umbo_check(padded != nullptr);
        memset(padded, 0, rounded);
        memcpy(padded, key->data, size);
        umbo_hal_crypto_wrap_key(rounded, padded, wrapped);
        release_buffer(padded, rounded);
        break;
    }
    }
    // The whole buffer is cleared before the copy, so bytes past the new size are zero; record_crc
    // and verify's comparison both depend on that.
    memset(key->data, 0, key->length);
    memcpy(key->data, wrapped, wrapped_size);
    // Narrows to the header's 16-bit field; wrapped_size has already been checked against
    // key->length.
    key->header.size = static_cast<uint16_t>(wrapped_size);
    release_buffer(wrapped, key->length);
}

// Reads the record at `pos` back into a second key object and compares it
// with the key.
UmboHalCryptoStatus verify(const UmboHalCryptoKey* key, uint32_t pos) {
    // The check object is freshly zero-filled, so comparing whole buffers also requires the key's
    // bytes past `size` to be zero. Read errors are returned as they are, not as FailWrite.
    UmboHalCryptoKey* check = umbo_hal_crypto_storage_alloc(static_cast<UmboHalCryptoPartition>(key->partition));
    UmboHalCryptoStatus status = umbo_hal_crypto_storage_read_address(check, pos);
    if(status == UmboHalCryptoStatusOk &&
       (memcmp(&check->header, &key->header, kHeaderSize) != 0 || memcmp(check->data, key->data, key->length) != 0)) {
        umbo_log_print_format(UmboLogLevelError, kTag, "Failed to write key\r\n");
        status = UmboHalCryptoStatusFailWrite;
    }
    umbo_hal_crypto_storage_free(check);
    return status;
}

} // namespace

UmboHalCryptoStatus umbo_hal_crypto_storage_write(UmboHalCryptoKey* key) {
    check_key(key);
    umbo_check(key->header.size <= key->length);
    Guard guard;
    uint32_t pos = 0;
    // A Duplicate, StorageFull or Fail from the scan ends the write before the data is wrapped or
    // flash is touched.
    UmboHalCryptoStatus status = umbo_hal_crypto_storage_find_empty_slot(key, &pos);
    if(status != UmboHalCryptoStatusOk) return status;

    // The slot must hold the record as stored, so wrapping comes first.
    wrap(key);
    const Range r = range(key);
    // Passes the partition's last byte as the inclusive limit.
    status = umbo_hal_crypto_storage_check_key_slot_is_free(key, pos, r.end - 1u);
    if(status != UmboHalCryptoStatusOk) {
        // StorageFull has already logged its own line inside the check.
        if(status != UmboHalCryptoStatusStorageFull) {
            umbo_log_print_format(UmboLogLevelError, kTag, "Failed to find a clean place for key storage: %d",
                                  static_cast<int>(status));
        }
        return status;
    }

    // record_crc covers only the 24 bytes before this field, so clearing it does not change the
    // sum.
    key->header.crc32 = 0;
    key->header.crc32 = record_crc(key);
    // The header is programmed before the data, and a record with size 0 gets no data write.
    if(!flash_write(pos, &key->header, kHeaderSize) ||
       (key->header.size > 0 && !flash_write(pos + kHeaderSize, key->data, key->header.size))) {
        return UmboHalCryptoStatusFail;
    }
    status = verify(key, pos);
    // The address is set on Ok and FailWrite alike, so the caller can locate the record; a flash
    // write error returns earlier and leaves it unchanged.
    key->address = pos;
    return status;
}

UmboHalCryptoStatus umbo_hal_crypto_storage_read(UmboHalCryptoKey* key, uint32_t type, uint32_t id) {
    check_key(key);
    Guard guard;
    uint32_t pos = 0;
    const ScanEnd end = scan(key, type, id, &pos);
    // The address is recorded before the result is examined, so NotFound and Fail also leave the
    // scan's stopping offset here.
    key->address = pos;
    if(end == ScanEnd::Fail) return UmboHalCryptoStatusFail;
    // Both Free and NoRoom mean the chain ended without a match.
    if(end != ScanEnd::Found) return UmboHalCryptoStatusNotFound;
    UmboHalCryptoStatus status = umbo_hal_crypto_storage_read_address(key, pos);
    if(status != UmboHalCryptoStatusOk) return status;
    // The loaded header is saved and restored around the CRC computation, so the caller keeps the
    // stored crc32. On a mismatch the data stays loaded.
    UmboHalCryptoKeyHeader loaded = key->header;
    key->header.crc32 = 0;
    const uint32_t crc = record_crc(key);
    key->header = loaded;
    if(crc != loaded.crc32) {
        umbo_log_print_format(UmboLogLevelError, kTag, "Error: Key CRC32 mismatch for read key\r\n");
        return UmboHalCryptoStatusErrorCrc;
    }
    return UmboHalCryptoStatusOk;
}

UmboHalCryptoStatus umbo_hal_crypto_storage_get_next_key(UmboHalCryptoKey* key) {
    check_key(key);
    Guard guard;
    const Range r = range(key);
    uint32_t next = r.first;
    if(key->address != UMBO_HAL_CRYPTO_STORAGE_NO_ADDRESS) {
        // A read that found nothing leaves `address` at the end of the
        // chain, possibly the partition's end: the rule below ends there.
        umbo_check(key->address >= r.first);
        // Steps past the held record using the size held in the object, the same step scan()
        // takes. Example: a record at 0x005D with size 57 gives 0x005D + 28 + 57 = 0x00B2.
        next = key->address + kHeaderSize + key->header.size;
    }
    // When no header fits, the result is StorageFull, which is distinct from NotFound at an erased
    // magic.
    if(!fits(r, next, kHeaderSize)) return UmboHalCryptoStatusStorageFull;
    UmboHalCryptoKeyHeader header;
    // read_header validates the magic, the size and the fit before read_address loads the record;
    // read_address itself checks only the size against capacity.
    UmboHalCryptoStatus status = read_header(r, next, &header);
    if(status != UmboHalCryptoStatusOk) return status;
    status = umbo_hal_crypto_storage_read_address(key, next);
    // On failure the address stays at the previous record, so a repeated call starts from the same
    // place.
    if(status == UmboHalCryptoStatusOk) key->address = next;
    return status;
}

// ---- Generators -------------------------------------------------------------

namespace {

// A key pair on a secp-r1 curve; the bit count chosen at import selects P-224 or P-256.
constexpr psa_key_type_t kEccKeyPair = PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1);

// Called before each PSA use. PSA allows psa_crypto_init to be called repeatedly.
bool psa_start(void) {
    psa_status_t status = psa_crypto_init();
    if(status != PSA_SUCCESS) {
        umbo_log_print_format(UmboLogLevelError, kTag, "PSA crypto library initialization failed with error: %ld",
                              static_cast<long>(status));
        return false;
    }
    umbo_log_print_format(UmboLogLevelDebug, kTag, "PSA crypto library initialization Success");
    return true;
}

// A key read from or written to flash with the wrap flag holds wrapped
// data, which no software can use; a key not yet stored holds plain data
// whatever its flags.
bool holds_plain_data(const UmboHalCryptoKey* key) {
    // Data counts as plain before it is stored, or when the wrap flag is clear. A stored object
    // with the flag holds the wrapped bytes that write or read left in it.
    if(key->address == UMBO_HAL_CRYPTO_STORAGE_NO_ADDRESS ||
       (key->header.flags & UmboHalCryptoKeyFlagWrap) == 0) {
        return true;
    }
    umbo_log_print_format(UmboLogLevelError, kTag, "Key with type %d and id 0x%08lx is wrapped",
                          static_cast<int>(key->header.type), static_cast<unsigned long>(key->header.id));
    return false;
}

// A false result makes the generators skip writing their result.
bool destroy(psa_key_id_t id) {
    psa_status_t status = psa_destroy_key(id);
    if(status != PSA_SUCCESS) {
        umbo_log_print_format(UmboLogLevelError, kTag, "Destroy Key failed with error : %ld",
                              static_cast<long>(status));
        return false;
    }
    umbo_log_print_format(UmboLogLevelDebug, kTag, "Destroy Key Success");
    return true;
}

// Has the shape of mbedTLS's random callback and turns a PSA failure into a nonzero mbedTLS error,
// which makes CSR signing fail.
int csr_random(void* context, unsigned char* output, size_t length) {
    (void)context;
    return psa_generate_random(output, length) == PSA_SUCCESS ? 0 : MBEDTLS_ERR_PK_BAD_INPUT_DATA;
}

} // namespace

UmboHalCryptoStatus umbo_hal_crypto_storage_gen_asymmetric_pub_key(UmboHalCryptoKey* key) {
    check_key(key);
    // Any type other than the two ECDSA private types is fatal at the next check.
    const bool p224 = key->header.type == UmboHalCryptoKeyTypeEcdsaPriv224;
    umbo_check(p224 || key->header.type == UmboHalCryptoKeyTypeEcdsaPriv256);
    Guard guard;
    if(!holds_plain_data(key)) return UmboHalCryptoStatusFail;

    // The result goes to the private key's partition, and status stays Fail unless the nested
    // write runs.
    UmboHalCryptoKey* result = umbo_hal_crypto_storage_alloc(static_cast<UmboHalCryptoPartition>(key->partition));
    UmboHalCryptoStatus status = UmboHalCryptoStatusFail;
    const size_t expected = p224 ? UMBO_HAL_CRYPTO_ECDSA_P224_PUBLIC_KEY_SIZE : UMBO_HAL_CRYPTO_ECDSA_P256_PUBLIC_KEY_SIZE;
    result->header.type = p224 ? UmboHalCryptoKeyTypeEcdsaPub224 : UmboHalCryptoKeyTypeEcdsaPub256;
    result->header.size = static_cast<uint16_t>(expected);
    result->header.id = key->header.id;
    // The wrap bit is cleared, so write stores the public key as is.
    result->header.flags = key->header.flags & ~static_cast<uint32_t>(UmboHalCryptoKeyFlagWrap);

    if(psa_start()) {
        psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
        psa_set_key_type(&attributes, kEccKeyPair);
        psa_set_key_bits(&attributes, p224 ? 224 : 256);
        psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE);
        psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
        psa_key_id_t id = 0;
        // Imports the private key's `size` bytes as a volatile PSA key; the key object's data is
        // not changed.
        psa_status_t psa = psa_import_key(&attributes, key->data, key->header.size, &id);
        psa_reset_key_attributes(&attributes);
        if(psa != PSA_SUCCESS) {
            umbo_log_print_format(UmboLogLevelError, kTag, "Import Key failed with error: status %ld",
                                  static_cast<long>(psa));
        } else {
            umbo_log_print_format(UmboLogLevelDebug, kTag, "Import Key success");
            size_t exported = 0;
            // Exports into the result object's data buffer; the fatal check below pins the length
            // to the size already put in result->header.size.
            psa = psa_export_public_key(id, result->data, result->length, &exported);
            bool ok = psa == PSA_SUCCESS;
            if(!ok) {
                umbo_log_print_format(UmboLogLevelError, kTag,
                                      "Exporting a Public Key from Private key Failed with error: %ld",
                                      static_cast<long>(psa));
            } else {
                umbo_log_print_format(UmboLogLevelDebug, kTag, "Export Public Key from Private Key Success");
                umbo_check(exported == expected);
            }
            // Once the key is imported, destroy runs first and always, so it is released even when
            // the export failed. Only when both succeed does the nested write run (a recursive
            // lock entry), and its status becomes the result.
            if(destroy(id) && ok) status = umbo_hal_crypto_storage_write(result);
        }
    }
    // Freed on every path, which zeroes its data.
    umbo_hal_crypto_storage_free(result);
    return status;
}

UmboHalCryptoStatus umbo_hal_crypto_storage_gen_csr_der_ecdsa256(UmboHalCryptoKey* key, const char* subject_name) {
    check_key(key);
    umbo_check(subject_name != nullptr);
    umbo_check(key->header.type == UmboHalCryptoKeyTypeEcdsaPriv256 &&
               key->header.size == UMBO_HAL_CRYPTO_ECDSA_P256_PRIVATE_KEY_SIZE);
    Guard guard;
    if(!holds_plain_data(key)) return UmboHalCryptoStatusFail;

    UmboHalCryptoKey* result = umbo_hal_crypto_storage_alloc(static_cast<UmboHalCryptoPartition>(key->partition));
    // mbedTLS writes the DER into this scratch buffer, not straight into the record's 996-byte
    // buffer.
    uint8_t* buffer = static_cast<uint8_t*>(malloc(kCsrBufferSize));
    umbo_check(buffer != nullptr);
    UmboHalCryptoStatus status = UmboHalCryptoStatusFail;

    if(psa_start()) {
        psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
        psa_set_key_type(&attributes, kEccKeyPair);
        psa_set_key_bits(&attributes, 256);
        psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
        // Hash usages are granted here on top of the message usages, unlike the import used for
        // the public-key derivation.
        psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH |
                                                 PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE);
        psa_key_id_t id = 0;
        psa_status_t psa = psa_import_key(&attributes, key->data, key->header.size, &id);
        psa_reset_key_attributes(&attributes);
        if(psa != PSA_SUCCESS) {
            umbo_log_print_format(UmboLogLevelError, kTag, "Import Key failed with error: status %ld",
                                  static_cast<long>(psa));
        } else {
            umbo_log_print_format(UmboLogLevelDebug, kTag, "Import Key success");
            mbedtls_x509write_csr csr;
            mbedtls_pk_context pk;
            mbedtls_x509write_csr_init(&csr);
            mbedtls_pk_init(&pk);
            // -1 means no CSR. It stays negative through every failure before or during DER
            // generation, and a result that is too long is reset to it.
            int length = -1;
            int ret = mbedtls_x509write_csr_set_subject_name(&csr, subject_name);
            if(ret != 0) {
                umbo_log_print_format(UmboLogLevelError, kTag, "Failed to set subject name for CSR: %d", ret);
            } else {
                umbo_log_print_format(UmboLogLevelDebug, kTag, "Subject name set for CSR: %s", subject_name);
                mbedtls_x509write_csr_set_md_alg(&csr, MBEDTLS_MD_SHA256);
                // The pk context refers to the imported PSA key by id, so signing goes through
                // PSA.
                ret = mbedtls_pk_setup_opaque(&pk, id);
                if(ret != 0) {
                    umbo_log_print_format(UmboLogLevelError, kTag, "Failed to setup key context for CSR: %d", ret);
                } else {
                    umbo_log_print_format(UmboLogLevelDebug, kTag, "Key context setup for CSR");
                    mbedtls_x509write_csr_set_key(&csr, &pk);
                    // mbedtls_x509write_csr_der writes at the end of the buffer and returns the
                    // length, or a negative error.
                    length = mbedtls_x509write_csr_der(&csr, buffer, kCsrBufferSize, csr_random, nullptr);
                    if(length < 0) {
                        umbo_log_print_format(UmboLogLevelError, kTag, "Failed to generate CSR DER: %d", length);
                    } else if(static_cast<uint32_t>(length) > result->length) {
                        umbo_log_print_format(UmboLogLevelError, kTag, "CSR DER too long: %d", length);
                        length = -1;
                    } else {
                        umbo_log_print_format(UmboLogLevelDebug, kTag, "CSR DER generated successfully");
                    }
                }
            }
            // Both contexts are freed on every path after the import, before the PSA key is
            // destroyed.
            mbedtls_x509write_csr_free(&csr);
            mbedtls_pk_free(&pk);
            const bool destroyed = destroy(id);
            if(destroyed && length >= 0) {
                result->header.type = UmboHalCryptoKeyTypeCsrDerEcdsa256;
                result->header.id = key->header.id;
                result->header.flags = 0;
                // The DER is copied from the tail of the scratch buffer; for example, length 300
                // copies bytes 1748..2047.
                result->header.size = static_cast<uint16_t>(length);
                // The DER ends at the buffer's end.
                memcpy(result->data, buffer + kCsrBufferSize - length, static_cast<size_t>(length));
                status = umbo_hal_crypto_storage_write(result);
            }
        }
    }
    // The scratch buffer is zeroed and freed, and the result object freed, on every path.
    release_buffer(buffer, kCsrBufferSize);
    umbo_hal_crypto_storage_free(result);
    return status;
}

UmboHalCryptoStatus umbo_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size) {
    umbo_check(buf != nullptr);
    // A null buffer or a size outside 1..1024 is fatal.
    umbo_check(size >= 1 && size <= UMBO_HAL_CRYPTO_STORAGE_RANDOM_MAX);
    sl_status_t status = sl_si91x_trng_entropy();
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, kTag, "Failed to check TRNG entropy: 0x%08lx\r\n",
                              static_cast<unsigned long>(status));
        return UmboHalCryptoStatusFail;
    }
    status = sl_si91x_trng_program_key(kTrngKey, SL_SI91X_TRNG_KEY_SIZE);
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, kTag, "Failed to program TRNG key: 0x%08lx\r\n",
                              static_cast<unsigned long>(status));
        return UmboHalCryptoStatusFail;
    }
    // The driver takes words; the caller's buffer need not be aligned.
    const size_t words_size = (size + 3u) & ~static_cast<size_t>(3u);
    // Rounds up to whole words; for example, size 10 allocates 12 bytes, and only `size` bytes are
    // copied out.
    uint32_t* words = static_cast<uint32_t*>(malloc(words_size));
    umbo_check(words != nullptr);
    // Draws repeat only while the status is SL_STATUS_TRNG_DUPLICATE_ENTROPY; success or any other
    // error ends the loop at once.
    for(uint32_t draw = 0; draw < UMBO_HAL_CRYPTO_STORAGE_RANDOM_DRAWS; draw++) {
        status = sl_si91x_trng_get_random_num(words, static_cast<uint16_t>(size));
        if(status != SL_STATUS_TRNG_DUPLICATE_ENTROPY) break;
    }
    // Copies only on success, so after an error or after the last draw `buf` is left untouched.
    if(status == SL_STATUS_OK) memcpy(buf, words, size);
    // The word buffer is zeroed and freed on every path before the status is reported.
    release_buffer(reinterpret_cast<uint8_t*>(words), words_size);
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, kTag, "Failed to get random numbers: 0x%08lx\r\n",
                              static_cast<unsigned long>(status));
        return UmboHalCryptoStatusFail;
    }
    return UmboHalCryptoStatusOk;
}
