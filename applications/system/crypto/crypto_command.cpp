/*
 * Implements the "crypto" shell command. crypto_command opens the wifi record, takes the first
 * word off the arguments and sends the rest to one handler per subcommand. Most handlers parse
 * that rest in order with ArgReader and work on a key object from the key-storage allocator; wipe
 * and dump call the flash directly and hold the storage lock only for each flash call. Each
 * handler path ends in exactly one result line, printed either through print_result or through
 * crypto_command_show_status. The bare usage text is the exception and has no result line.
 */
#include "crypto/crypto_command.h"

#include "cli/cli_args.h"
#include "netproc_flash.h"
#include "toolbox_z64/strint.h"
#include "umbo_hal/umbo_hal_crypto.h"
#include "umbo/core/check.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/record.h"
#include "umbo/core/umbo_string.h"
#include "wifi/wifi.h"

#include <stdio.h>
#include <string.h>

namespace {

// Printed after "usage: <command> " when the partition argument is missing, is not a number, or is
// 2 or more; every handler except dump checks it first.
const char kUsagePartition[] = "<partition> 0-partition_main, 1-partition_user\r\n";
const char kUsageWrite[] = "<partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>\r\n";
const char kUsageSizeRange[] = "<size> of range\r\n";
const char kUsageRead[] = "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n";
const char kUsageGen[] = "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n";
const char kUsageGenCsr[] = "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash.\r\n";

// Used by gen_csr when nothing is left after the id and flags. A warning is printed, and the
// request is still made.
const char kDefaultSubject[] = "CN=Default Subject, O=Default Org, C=Default Country";

// The storage area, both partitions.
const uint32_t kAreaSize = UMBO_HAL_CRYPTO_STORAGE_USER_LAST + 1;
// dump reuses one buffer of this size for every read. In the tests the area is 0x5000 bytes, so 20
// reads at offsets 0, 0x400, … 0x4C00.
const uint32_t kDumpPiece = 1024;
// Must match the test's hex_line_dump, which rebuilds the same layout to compare output.
const size_t kBytesPerLine = 32;

// The largest size write accepts. The check runs before the hex data is parsed into key->data, so
// the parse never gets a count above this. In the tests, 997 is refused with kUsageSizeRange.
const uint16_t kKeyCapacity = UMBO_HAL_CRYPTO_STORAGE_KEY_DATA_SIZE;

// The closing line that the test expectations and callers match on: "RET: 0" means success and
// "RET: 1" means failure.
void print_result(bool ok) {
    printf(ok ? "RET: 0\r\n" : "RET: 1\r\n");
}

// The whole remaining argument text is passed as the offending option. For "wipe 2" the output is
// "crypto wipe: illegal option -- 2", then the usage line, then "RET: 1".
void print_usage(const char* cmd, const char* usage, UmboString* args) {
    cli_print_usage(cmd, usage, umbo_string_get_cstr(args));
    print_result(false);
}

// Bytes as the dump prints them: "%08lx: " before every 32 bytes (the
// running offset from `first_offset`), "%02x " per byte, "\r\n" after every
// 32nd byte.
void print_bytes(const uint8_t* bytes, size_t size, uint32_t first_offset) {
    // Example: 40 bytes from offset 0 print "00000000: " and 32 bytes, then "\r\n", then
    // "00000020: " and 8 bytes with no line end. read adds the final "\r\n" itself.
    for(size_t i = 0; i < size; i++) {
        if(i % kBytesPerLine == 0) printf("%08lx: ", static_cast<unsigned long>(first_offset + i));
        printf("%02x ", bytes[i]);
        if(i % kBytesPerLine == kBytesPerLine - 1) printf("\r\n");
    }
}

// Numbers read one after another from the argument text, each where the
// previous one stopped (the parsers skip leading blanks).
class ArgReader {
public:
    // Keeps a pointer into the argument string's text, so `args` must stay alive and unchanged
    // while the reader is used.
    explicit ArgReader(UmboString* args)
        : at_(umbo_string_get_cstr(args)) {
    }

    // On a failed parse the position is not moved. The handlers give up at the first failure, so a
    // later field is never read from a stale position.
    bool u32(uint32_t* value, uint8_t base) {
        char* end = nullptr;
        if(strint_to_uint32(at_, &end, value, base) != StrintParseNoError) return false;
        at_ = end;
        return true;
    }

    // Used only for write's size, so a size above 65535 already fails here, before the capacity
    // check.
    bool u16(uint16_t* value, uint8_t base) {
        char* end = nullptr;
        if(strint_to_uint16(at_, &end, value, base) != StrintParseNoError) return false;
        at_ = end;
        return true;
    }

    // The whole partition number must be 0 or 1.
    bool partition(UmboHalCryptoPartition* partition) {
        uint32_t value = 0;
        if(!u32(&value, 10) || value >= UmboHalCryptoPartitionMax) return false;
        *partition = static_cast<UmboHalCryptoPartition>(value);
        return true;
    }

    // What is left, trimmed of blanks. The caller frees it.
    UmboString* rest() const {
        UmboString* rest = umbo_string_alloc_set_str(at_);
        umbo_string_trim(rest, CLI_ARGS_BLANKS);
        return rest;
    }

private:
    const char* at_;
};

// The key length `gen` draws for a type; 0 for a type it cannot generate.
uint16_t generated_key_size(uint32_t type) {
    switch(type) {
    case UmboHalCryptoKeyTypeAes128:
        return 16;
    case UmboHalCryptoKeyTypeAes192:
        return 24;
    case UmboHalCryptoKeyTypeAes256:
        return 32;
    case UmboHalCryptoKeyTypeHmacSha1:
        return 20;
    case UmboHalCryptoKeyTypeHmacSha256:
        return 32;
    case UmboHalCryptoKeyTypeHmacSha384:
        return 48;
    case UmboHalCryptoKeyTypeHmacSha512:
        return 64;
    case UmboHalCryptoKeyTypeEcdsaPriv224:
        return 28;
    case UmboHalCryptoKeyTypeEcdsaPriv256:
        return 32;
    default:
        return 0;
    }
}

// Only these two types make gen derive and store a public key before writing the private one.
bool is_ecdsa_private(uint32_t type) {
    return type == UmboHalCryptoKeyTypeEcdsaPriv224 || type == UmboHalCryptoKeyTypeEcdsaPriv256;
}

// Fills the key's data with `size` random bytes through a temporary buffer
// that is cleared before it is released.
bool fill_random(UmboHalCryptoKey* key, uint16_t size) {
    uint8_t* buffer = static_cast<uint8_t*>(umbo_malloc(size));
    const UmboHalCryptoStatus status = umbo_hal_crypto_storage_gen_random_buf(buffer, size);
    if(status == UmboHalCryptoStatusOk) {
        memcpy(key->data, buffer, size);
        // The size is set only when the draw succeeded, so a failed draw leaves the header as it
        // was.
        key->header.size = size;
    } else {
        printf("Error: Failed to generate random buffer:: %d\r\n", static_cast<int>(status));
        print_result(false);
    }
    // Runs on both paths, so the random bytes do not remain in freed heap memory.
    memset(buffer, 0, size);
    umbo_free(buffer);
    return status == UmboHalCryptoStatusOk;
}

// Any value other than main gives "partition_user". Callers pass only values that have already
// passed the partition check.
const char* partition_name(UmboHalCryptoPartition partition) {
    return partition == UmboHalCryptoPartitionMain ? "partition_main" : "partition_user";
}

// Parses the argument text directly instead of through ArgReader. The same 0-or-1 rule applies,
// but the value is read as 16-bit, so "256" fails as out of range.
void crypto_wipe(UmboString* args) {
    uint16_t value = 0;
    char* end = nullptr;
    if(umbo_string_empty(args) ||
       strint_to_uint16(umbo_string_get_cstr(args), &end, &value, 10) != StrintParseNoError ||
       value >= UmboHalCryptoPartitionMax) {
        print_usage("crypto wipe", kUsagePartition, args);
        return;
    }
    const UmboHalCryptoPartition partition = static_cast<UmboHalCryptoPartition>(value);
    const bool main = partition == UmboHalCryptoPartitionMain;
    // The partition bounds are inclusive, hence the +1. In the tests, main spans 0 to 0x3FFF
    // (0x4000 bytes) and user spans 0x4000 to 0x4FFF (0x1000 bytes).
    const uint32_t offset = main ? UMBO_HAL_CRYPTO_STORAGE_MAIN_FIRST : UMBO_HAL_CRYPTO_STORAGE_USER_FIRST;
    const uint32_t size = (main ? UMBO_HAL_CRYPTO_STORAGE_MAIN_LAST : UMBO_HAL_CRYPTO_STORAGE_USER_LAST) + 1 - offset;

    // Holding the storage lock keeps storage calls in other threads from running during the erase.
    // The test WipeAndDumpWaitForTheKeyStorageLock blocks on exactly this lock.
    umbo_hal_crypto_storage_lock();
    const sl_status_t status =
        sl_si91x_command_to_write_common_flash(offset, nullptr, static_cast<uint16_t>(size), SL_SI91X_COMMON_FLASH_ERASE);
    umbo_hal_crypto_storage_unlock();

    if(status != SL_STATUS_OK) {
        printf("Error: Failed to wipe NWP flash %s: 0x%08lx\r\n", partition_name(partition),
               static_cast<unsigned long>(status));
        print_result(false);
        return;
    }
    printf("Wipe NWP flash %s\r\n", partition_name(partition));
    print_result(true);
}

// Takes no arguments; extra words after "dump" are ignored. Stops after the first failed read,
// frees the buffer and prints "RET: 1". Headers already printed for earlier pieces stay in the
// output.
void crypto_dump() {
    uint8_t* piece = static_cast<uint8_t*>(umbo_malloc(kDumpPiece));
    bool ok = true;
    for(uint32_t offset = 0; offset < kAreaSize && ok; offset += kDumpPiece) {
        printf("Read data from NWP flash address:: 0x%08lx\r\n", static_cast<unsigned long>(offset));
        // The lock only around the flash call: printing may wait on the link.
        umbo_hal_crypto_storage_lock();
        const sl_status_t status = sl_si91x_command_to_read_common_flash(offset, kDumpPiece, piece);
        umbo_hal_crypto_storage_unlock();
        if(status != SL_STATUS_OK) {
            printf("Error: Failed to read from NWP flash:: 0x%08lx\r\n", static_cast<unsigned long>(status));
            ok = false;
        } else {
            // Offsets continue across pieces, so the second piece's lines begin at "00000400: ".
            print_bytes(piece, kDumpPiece, offset);
        }
    }
    umbo_free(piece);
    print_result(ok);
}

// The arguments are the partition, then the type in decimal, then the id in hex. The id parser
// also accepts a "0x" prefix, as the tests show.
void crypto_read(UmboString* args) {
    ArgReader reader(args);
    UmboHalCryptoPartition partition;
    if(!reader.partition(&partition)) {
        print_usage("crypto read", kUsagePartition, args);
        return;
    }
    uint32_t type = 0;
    uint32_t id = 0;
    if(!reader.u32(&type, 10) || !reader.u32(&id, 16)) {
        print_usage("crypto read", kUsageRead, args);
        return;
    }
    // The partition is chosen at allocation; the read then looks for the type and id within it.
    UmboHalCryptoKey* key = umbo_hal_crypto_storage_alloc(partition);
    // The report names the record asked for when none is loaded.
    key->header.type = type;
    key->header.id = id;
    const UmboHalCryptoStatus status = umbo_hal_crypto_storage_read(key, type, id);
    if(status == UmboHalCryptoStatusOk) {
        const UmboHalCryptoKeyHeader& header = key->header;
        printf("partition: %d\r\n", static_cast<int>(key->partition));
        printf("magic_number: 0x%08lx\r\n", static_cast<unsigned long>(header.magic_number));
        printf("key_reserved: 0x%04X\r\n", static_cast<unsigned>(header.reserved));
        printf("key_size: %d\r\n", static_cast<int>(header.size));
        printf("key_type: %ld\r\n", static_cast<long>(header.type));
        printf("key_type_name: %s\r\n", crypto_command_show_type(header.type));
        printf("key_flags: 0x%08lX\r\n", static_cast<unsigned long>(header.flags));
        printf("key_id: 0x%08lX\r\n", static_cast<unsigned long>(header.id));
        printf("key_reserved1: 0x%08lX\r\n", static_cast<unsigned long>(header.reserved1));
        printf("key_crc32: 0x%08lX\r\n", static_cast<unsigned long>(header.crc32));
        printf("key_data:\r\n");
        // At most key->length bytes are printed, whatever size the header claims.
        print_bytes(key->data, header.size <= key->length ? header.size : key->length, 0);
        printf("\r\n");
    }
    // Prints the SUCCESS or ERROR report. On a failed read, the report uses the type and id set
    // above, e.g. "Key 0:3:20 read ERROR: Key not found".
    crypto_command_show_status(status, key, "read");
    umbo_hal_crypto_storage_free(key);
}

// The arguments are partition, type (decimal), id (hex), flags (hex), size (decimal), then exactly
// 2×size hex digits.
void crypto_write(UmboString* args) {
    ArgReader reader(args);
    UmboHalCryptoPartition partition;
    if(!reader.partition(&partition)) {
        print_usage("crypto write", kUsagePartition, args);
        return;
    }
    uint32_t type = 0;
    uint32_t id = 0;
    uint32_t flags = 0;
    uint16_t size = 0;
    if(!reader.u32(&type, 10) || !reader.u32(&id, 16) || !reader.u32(&flags, 16) || !reader.u16(&size, 10)) {
        print_usage("crypto write", kUsageWrite, args);
        return;
    }
    if(size > kKeyCapacity) {
        print_usage("crypto write", kUsageSizeRange, args);
        return;
    }
    UmboHalCryptoKey* key = umbo_hal_crypto_storage_alloc(partition);
    UmboString* data = reader.rest();
    // Exactly `size` bytes must be filled. In the tests, six or ten digits for four bytes, or a
    // non-hex digit, all fail.
    const bool parsed = args_read_hex_bytes(data, key->data, size);
    umbo_string_free(data);
    if(!parsed) {
        // Freed before printing the usage, so every early return after the allocation releases the
        // key.
        umbo_hal_crypto_storage_free(key);
        print_usage("crypto write", kUsageWrite, args);
        return;
    }
    key->header.type = type;
    key->header.id = id;
    key->header.flags = flags;
    key->header.size = size;
    // Writing an existing type and id in the same partition returns UmboHalCryptoStatusDuplicate,
    // as the second identical write in the tests shows.
    const UmboHalCryptoStatus status = umbo_hal_crypto_storage_write(key);
    crypto_command_show_status(status, key, "write");
    umbo_hal_crypto_storage_free(key);
}

// Same arguments as write without size and data. The length comes from the type, and the data from
// the random source.
void crypto_gen(UmboString* args) {
    ArgReader reader(args);
    UmboHalCryptoPartition partition;
    if(!reader.partition(&partition)) {
        print_usage("crypto gen", kUsagePartition, args);
        return;
    }
    uint32_t type = 0;
    uint32_t id = 0;
    uint32_t flags = 0;
    if(!reader.u32(&type, 10) || !reader.u32(&id, 16) || !reader.u32(&flags, 16)) {
        print_usage("crypto gen", kUsageGen, args);
        return;
    }
    const uint16_t size = generated_key_size(type);
    if(size == 0) {
        printf("Error: Unsupported key type: %ld\r\n", static_cast<long>(type));
        print_result(false);
        return;
    }
    UmboHalCryptoKey* key = umbo_hal_crypto_storage_alloc(partition);
    key->header.type = type;
    key->header.id = id;
    key->header.flags = flags;
    // On a failed draw, fill_random has already printed the error and the result line, so only the
    // free below remains.
    if(fill_random(key, size)) {
        UmboHalCryptoStatus status = UmboHalCryptoStatusOk;
        // The public key is derived from the plain private data and stored first. In the tests,
        // listing shows the public record (type 10 for P-256, 9 for P-224) ahead of the private
        // one.
        if(is_ecdsa_private(type)) {
            status = umbo_hal_crypto_storage_gen_asymmetric_pub_key(key);
            printf(status == UmboHalCryptoStatusOk ? "Generated public key successfully\r\n"
                                                   : "Error: Failed to generate public key\r\n");
        }
        // A failed public-key step skips the write. Its status, e.g. Duplicate when the public key
        // already exists, is what the final report shows.
        if(status == UmboHalCryptoStatusOk) {
            status = umbo_hal_crypto_storage_write(key);
            printf(status == UmboHalCryptoStatusOk ? "Generated private key successfully\r\n"
                                                   : "Error: Failed to generate private key\r\n");
        }
        crypto_command_show_status(status, key, "write");
    }
    umbo_hal_crypto_storage_free(key);
}

// The key type is fixed to P-256 private. The arguments are partition, id (hex), flags (hex) and
// an optional subject that runs to the end of the line.
void crypto_gen_csr(UmboString* args) {
    ArgReader reader(args);
    UmboHalCryptoPartition partition;
    if(!reader.partition(&partition)) {
        print_usage("crypto gen_csr", kUsagePartition, args);
        return;
    }
    uint32_t id = 0;
    uint32_t flags = 0;
    if(!reader.u32(&id, 16) || !reader.u32(&flags, 16)) {
        print_usage("crypto gen_csr", kUsageGenCsr, args);
        return;
    }
    UmboString* subject = reader.rest();
    if(umbo_string_empty(subject)) {
        printf("Warning: Subject name is required for CSR generation\r\n");
        umbo_string_set_str(subject, kDefaultSubject);
        printf("Using default subject name: %s\r\n", umbo_string_get_cstr(subject));
    }

    UmboHalCryptoKey* key = umbo_hal_crypto_storage_alloc(partition);
    key->header.type = UmboHalCryptoKeyTypeEcdsaPriv256;
    key->header.id = id;
    // Not yet written, the key object holds plain data whatever its flags:
    // the public key and the request are made from the plain key.
    key->header.flags = flags;
    // The steps run in order: public key, then request, then private key. Each later step runs
    // only if the earlier one returned Ok, and the report carries the first failing status.
    if(fill_random(key, UMBO_HAL_CRYPTO_ECDSA_P256_PRIVATE_KEY_SIZE)) {
        UmboHalCryptoStatus status = umbo_hal_crypto_storage_gen_asymmetric_pub_key(key);
        printf(status == UmboHalCryptoStatusOk ? "Generated public key successfully\r\n"
                                               : "Error: Failed to generate public key\r\n");
        if(status == UmboHalCryptoStatusOk) {
            status = umbo_hal_crypto_storage_gen_csr_der_ecdsa256(key, umbo_string_get_cstr(subject));
            printf(status == UmboHalCryptoStatusOk ? "Generated CSR successfully\r\n"
                                                   : "Error: Failed to generate CSR\r\n");
        }
        if(status == UmboHalCryptoStatusOk) {
            // The wrap flag is added only for this final write, after both derivations used the
            // plain key. OR-ing it in means flags that already have the bit produce the same
            // record.
            key->header.flags = flags | UmboHalCryptoKeyFlagWrap;
            status = umbo_hal_crypto_storage_write(key);
            printf(status == UmboHalCryptoStatusOk ? "Generated private key successfully\r\n"
                                                   : "Error: Failed to generate private key\r\n");
        }
        crypto_command_show_status(status, key, "write");
    }
    umbo_hal_crypto_storage_free(key);
    // The subject string is freed after the key because the request step reads its text.
    umbo_string_free(subject);
}

// The same key object serves as the cursor. Each successful call leaves the next record's
// partition, type and id in it, and the record is printed at once.
void crypto_list(UmboString* args) {
    ArgReader reader(args);
    UmboHalCryptoPartition partition;
    if(!reader.partition(&partition)) {
        print_usage("crypto list", kUsagePartition, args);
        return;
    }
    printf("\t<part>\t<type>\t<id>\r\n");
    UmboHalCryptoKey* key = umbo_hal_crypto_storage_alloc(partition);
    UmboHalCryptoStatus status;
    while((status = umbo_hal_crypto_storage_get_next_key(key)) == UmboHalCryptoStatusOk) {
        printf("key:\t%d\t%d\t0x%08lX\r\n", static_cast<int>(key->partition), static_cast<int>(key->header.type),
               static_cast<unsigned long>(key->header.id));
    }
    // NotFound and StorageFull both mean the walk reached the end, so even an empty partition
    // prints only the header and "RET: 0".
    if(status == UmboHalCryptoStatusNotFound || status == UmboHalCryptoStatusStorageFull) {
        print_result(true);
    } else {
        // The report ends with the result line.
        crypto_command_show_status(status, key, "read");
    }
    umbo_hal_crypto_storage_free(key);
}

// Printed for no word or an unknown one, with no result line. The test's kUsage must match this
// text byte for byte.
void print_command_usage() {
    printf("Usage:\r\n");
    printf("crypto <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    printf("\tcrypto wipe <partition> Clear crypto storage.\r\n");
    printf("\tcrypto dump Dump crypto storage.\r\n");
    printf("\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r\n");
    printf("\tcrypto write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in Byte> Write key to NWP "
           "flash\r\n");
    printf("\tcrypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash\r\n");
    printf("\tcrypto gen_csr <partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash\r\n");
    printf("\tcrypto list <partition> List keys from NWP flash\r\n");
    printf("\t\t<partition> 0-partition_main, 1-partition_user.\r\n");
}

} // namespace

// Indexed by the type's numeric value, so the table's order must follow the enumerators from 0.
// Values 16 and above give "Unknown type".
const char* crypto_command_show_type(uint32_t type) {
    static const char* const names[] = {
        "UmboHalCryptoKeyTypeAes128",
        "UmboHalCryptoKeyTypeAes192",
        "UmboHalCryptoKeyTypeAes256",
        "UmboHalCryptoKeyTypeHmacSha1",
        "UmboHalCryptoKeyTypeHmacSha256",
        "UmboHalCryptoKeyTypeHmacSha384",
        "UmboHalCryptoKeyTypeHmacSha512",
        "UmboHalCryptoKeyTypeEcdsaPriv224",
        "UmboHalCryptoKeyTypeEcdsaPriv256",
        "UmboHalCryptoKeyTypeEcdsaPub224",
        "UmboHalCryptoKeyTypeEcdsaPub256",
        "UmboHalCryptoKeyTypeCsrDerEcdsa256",
        "UmboHalCryptoKeyTypeCrtDerEcdsa256",
        "UmboHalCryptoKeyTypeMatterAttestation",
        "UmboHalCryptoKeyTypeMatterSetup",
        "UmboHalCryptoKeyTypeMatterDeviceInfo",
    };
    return type < sizeof(names) / sizeof(names[0]) ? names[type] : "Unknown type";
}

// The first line is "Key <partition>:<type>:<id in upper-case hex> <name>". Example: partition 1,
// type 12, id 0xABCDEF01 gives "Key 1:12:ABCDEF01 write SUCCESS", then "RET: 0".
void crypto_command_show_status(UmboHalCryptoStatus status, const UmboHalCryptoKey* key, const char* name) {
    umbo_check(key != nullptr && name != nullptr);
    const int partition = static_cast<int>(key->partition);
    const int type = static_cast<int>(key->header.type);
    const unsigned long id = static_cast<unsigned long>(key->header.id);
    if(status == UmboHalCryptoStatusOk) {
        printf("Key %d:%d:%lX %s SUCCESS\r\n", partition, type, id, name);
        print_result(true);
        return;
    }
    printf("Key %d:%d:%lX %s ERROR: ", partition, type, id, name);
    // Any status without a case here, such as the value 7 in the tests, prints "Unknown error".
    switch(status) {
    case UmboHalCryptoStatusFail:
        printf("Fail\r\n");
        break;
    case UmboHalCryptoStatusFailWrite:
        printf("Write error\r\n");
        break;
    case UmboHalCryptoStatusStorageFull:
        printf("Storage full\r\n");
        break;
    case UmboHalCryptoStatusDuplicate:
        printf("Duplicate key\r\n");
        break;
    case UmboHalCryptoStatusNotFound:
        printf("Key not found\r\n");
        break;
    case UmboHalCryptoStatusErrorCrc:
        printf("CRC error\r\n");
        break;
    default:
        printf("Unknown error\r\n");
        break;
    }
    print_result(false);
}

void crypto_command(PipeSide* pipe, UmboString* args, void* context) {
    (void)pipe;
    (void)context;
    // Every path below falls through to the close, so the record is held for the whole subcommand.
    umbo_record_open(WIFI_RECORD);

    UmboString* word = umbo_string_alloc();
    // The first word is taken off `args`, so each handler sees only its own arguments.
    const bool have_word = args_read_string_and_trim(args, word);
    const char* cmd = umbo_string_get_cstr(word);
    // Matching is exact and case-sensitive, so "WIPE" and "lists" print the usage.
    if(!have_word) {
        print_command_usage();
    } else if(strcmp(cmd, "dump") == 0) {
        crypto_dump();
    } else if(strcmp(cmd, "wipe") == 0) {
        crypto_wipe(args);
    } else if(strcmp(cmd, "write") == 0) {
        crypto_write(args);
    } else if(strcmp(cmd, "read") == 0) {
        crypto_read(args);
    } else if(strcmp(cmd, "gen") == 0) {
        crypto_gen(args);
    } else if(strcmp(cmd, "gen_csr") == 0) {
        crypto_gen_csr(args);
    } else if(strcmp(cmd, "list") == 0) {
        crypto_list(args);
    } else {
        print_command_usage();
    }
    umbo_string_free(word);

    umbo_record_close(WIFI_RECORD);
}
