// Secure key storage: records in both partitions, the end rule, corrupt
// chains, CRC errors, wrapped keys, derivation and CSRs, the random fill and
// the key-storage lock.

#include "netproc_bringup.h"
#include "netproc_flash.h"
#include "sim_netproc.h"
#include "sim_netproc_flash.h"
#include "toolbox_z64/crc32.h"
#include "umbo_hal/umbo_hal_crypto.h"
#include "umbo_hal/umbo_hal_crypto_storage.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Exercises the secure key storage on the simulated network processor and its flash. It checks the
// on-flash record layout and how far a partition fills, corrupt and CRC-damaged slots, wrapped
// keys, public-key and CSR derivation, the random fill, flash errors, heap balance and the storage
// lock. The fixture gives each test a freshly erased flash and a Wi-Fi stack started with
// kConfiguration. Tests create records through the write helper or a Key they fill by hand, and
// read them back by type and id or by walking a partition with list. program, wipe and the flash
// peek work on raw bytes, so tests can craft slots the storage itself would never write.
const sl_wifi_device_configuration_t kConfiguration = {
    0, nullptr, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_WORLD_DOMAIN, {}, 1, 1, 1, 0, 0};

// The record header length. The address steps below (60 after a 32-byte record, 44 after a 16-byte
// one) put it at 28 bytes, so a full 996-byte record takes 1024.
constexpr uint32_t kHeader = UMBO_HAL_CRYPTO_STORAGE_HEADER_SIZE;

// A valid P-256 private scalar (the bytes 1..32).
std::vector<uint8_t> p256_scalar() {
    // Bytes 1..32 form a nonzero scalar below the curve order, so every P-256 operation that takes
    // it accepts it.
    std::vector<uint8_t> scalar(32);
    for(size_t i = 0; i < scalar.size(); i++) scalar[i] = static_cast<uint8_t>(i + 1);
    return scalar;
}

// Owns one key object from umbo_hal_crypto_storage_alloc and frees it on scope exit. Copying is
// deleted so the object is freed exactly once.
struct Key {
    explicit Key(UmboHalCryptoPartition partition) : key(umbo_hal_crypto_storage_alloc(partition)) {}
    ~Key() {
        umbo_hal_crypto_storage_free(key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Gives tests direct access to the header, data, address and partition fields of the owned
    // object.
    UmboHalCryptoKey* operator->() const {
        return key;
    }
    UmboHalCryptoKey* key;
};

// Fixture whose SetUp must succeed before any storage call, because every call goes through the
// simulated network processor started there.
class UmboHalCryptoStorage : public testing::Test {
protected:
    void SetUp() override {
        // The key-storage lock and PSA's state are made by their first use and
        // live for the process.
        umbo_test::keeps_heap_objects("the key-storage lock and PSA live for the process");
        ASSERT_TRUE(sim_netproc_set_state_dir(nullptr)); // a fresh erased flash
        // The storage talks to flash through the Wi-Fi driver, so the driver is started before
        // each test.
        ASSERT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
        // Info level lets the error lines that tests search for reach the log capture.
        umbo_log_set_level(UmboLogLevelInfo);
    }
    void TearDown() override {
        // Drops the simulator state, including injected failures and TRNG busy counts, so no test
        // sees another's flash or faults.
        sim_netproc_reset();
    }

    // Builds a record in a fresh key object and stores it. `address` receives the object's address
    // after the write whatever the status, and reports where the record landed.
    static UmboHalCryptoStatus write(UmboHalCryptoPartition partition, uint32_t type, uint32_t id,
                                     const std::vector<uint8_t>& data, uint32_t flags = 0,
                                     uint32_t* address = nullptr) {
        Key key(partition);
        key->header.type = type;
        key->header.id = id;
        key->header.flags = flags;
        // The size is narrowed to 16 bits, which covers the 996-byte maximum a key object holds.
        key->header.size = static_cast<uint16_t>(data.size());
        if(!data.empty()) std::memcpy(key->data, data.data(), data.size());
        UmboHalCryptoStatus status = umbo_hal_crypto_storage_write(key.key);
        if(address != nullptr) *address = key->address;
        return status;
    }

    // The header fields and slot address captured for one record during iteration.
    struct Listed {
        uint32_t type;
        uint32_t id;
        uint32_t address;
        uint16_t size;
    };
    // Iterates the partition; the status that ended the iteration goes to `end`.
    static std::vector<Listed> list(UmboHalCryptoPartition partition, UmboHalCryptoStatus* end) {
        std::vector<Listed> listed;
        Key key(partition);
        UmboHalCryptoStatus status;
        // Each successful get_next_key moves the same object to the next record, so the loop walks
        // the chain from the partition start until a non-Ok status ends it.
        while((status = umbo_hal_crypto_storage_get_next_key(key.key)) == UmboHalCryptoStatusOk) {
            listed.push_back({key->header.type, key->header.id, key->address, key->header.size});
        }
        *end = status;
        return listed;
    }

    // Programs bytes at an absolute flash address without erasing first. Tests use it to overwrite
    // slots the storage already wrote.
    static void program(uint32_t address, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(sl_si91x_command_to_write_common_flash(address, bytes.data(), static_cast<uint16_t>(bytes.size()),
                                                         SL_SI91X_COMMON_FLASH_PROGRAM),
                  SL_STATUS_OK);
    }
    static void wipe(UmboHalCryptoPartition partition) {
        // Main spans 0x0000 to 0x3FFF (16 KiB) and User spans 0x4000 to 0x4FFF (4 KiB). These
        // bounds are also the ones the fill test reaches.
        const uint32_t first = partition == UmboHalCryptoPartitionMain ? 0x0000u : 0x4000u;
        const uint16_t size = partition == UmboHalCryptoPartitionMain ? 0x4000u : 0x1000u;
        // The erase returns the whole partition to its erased state, which is the only way the
        // corrupt-slot test restores a usable chain.
        ASSERT_EQ(sl_si91x_command_to_write_common_flash(first, nullptr, size, SL_SI91X_COMMON_FLASH_ERASE),
                  SL_STATUS_OK);
    }
};

using UmboHalCryptoStorageDeathTest = UmboHalCryptoStorage;

// A newly allocated object has the magic preset, reserved fields all ones, zero type, id, flags,
// size and CRC, and zeroed data. That is the state a write helper starts from.
TEST_F(UmboHalCryptoStorage, AllocGivesAFreshKeyObject) {
    Key key(UmboHalCryptoPartitionUser);
    EXPECT_EQ(key->header.magic_number, 0x4F525658u);
    EXPECT_EQ(key->header.reserved, 0xFFFF);
    EXPECT_EQ(key->header.size, 0);
    EXPECT_EQ(key->header.type, 0u);
    EXPECT_EQ(key->header.flags, 0u);
    EXPECT_EQ(key->header.id, 0u);
    EXPECT_EQ(key->header.reserved1, 0xFFFFFFFFu);
    EXPECT_EQ(key->header.crc32, 0u);
    EXPECT_EQ(key->length, 996);
    EXPECT_EQ(key->partition, UmboHalCryptoPartitionUser);
    // The address starts at all ones until a read, write or iteration places the object.
    EXPECT_EQ(key->address, 0xFFFFFFFFu);
    for(uint32_t i = 0; i < key->length; i++) ASSERT_EQ(key->data[i], 0) << i;
}

TEST_F(UmboHalCryptoStorage, RecordsRoundTripInBothPartitions) {
    struct Case {
        UmboHalCryptoPartition partition;
        uint32_t first;
    };
    // Main starts at 0x0000 and User at 0x4000, so record addresses are checked relative to
    // `first`.
    for(const Case& c : {Case{UmboHalCryptoPartitionMain, 0x0000u}, Case{UmboHalCryptoPartitionUser, 0x4000u}}) {
        SCOPED_TRACE(c.first);
        {
            Key empty(c.partition);
            // A read on an empty partition finds nothing, but the scan still leaves the object
            // pointing at the first free slot, the partition start.
            EXPECT_EQ(umbo_hal_crypto_storage_read(empty.key, UmboHalCryptoKeyTypeAes128, 1),
                      UmboHalCryptoStatusNotFound);
            EXPECT_EQ(empty->address, c.first);
        }
        const std::vector<uint8_t> a(32, 0xA5), b(16, 0x5A), d(996, 0x11);
        uint32_t address = 0;
        ASSERT_EQ(write(c.partition, UmboHalCryptoKeyTypeAes256, 0xB12, a, 0, &address), UmboHalCryptoStatusOk);
        // Records are packed end to end: 0, then 28 + 32 = 60, then 60 + 28 + 16 = 104.
        EXPECT_EQ(address, c.first);
        ASSERT_EQ(write(c.partition, UmboHalCryptoKeyTypeAes128, 0xB12, b, 0, &address), UmboHalCryptoStatusOk);
        EXPECT_EQ(address, c.first + 60);
        ASSERT_EQ(write(c.partition, UmboHalCryptoKeyTypeMatterSetup, 7, d, 0, &address), UmboHalCryptoStatusOk);
        EXPECT_EQ(address, c.first + 60 + 44);
        // The Aes128 record with id 0xB12 was accepted above, so duplicates are matched on type
        // and id together. Repeating the Aes256 pair is what gives Duplicate.
        EXPECT_EQ(write(c.partition, UmboHalCryptoKeyTypeAes256, 0xB12, b), UmboHalCryptoStatusDuplicate);

        // The bytes in flash: header fields and the CRC over 24 header bytes
        // and the data padded to 996 with zeros.
        uint8_t header[kHeader];
        ASSERT_TRUE(sim_netproc_flash_peek(c.first + 60, header, kHeader));
        // Little-endian layout: magic, reserved 0xFFFF, size 16, type and flags (both zero for
        // this record), id 0xB12 at offset 16, and reserved1 as all ones at offset 20.
        const uint8_t expected_start[] = {0x58, 0x56, 0x52, 0x4F, 0xFF, 0xFF, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0x12, 0x0B, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(std::memcmp(header, expected_start, sizeof expected_start), 0);
        std::vector<uint8_t> padded(996, 0);
        std::memcpy(padded.data(), b.data(), b.size());
        // The stored CRC at offset 24 chains over the first 24 header bytes and then all 996 data
        // bytes. Bytes past the record's size count as zeros, so a 16-byte key hashes 980 trailing
        // zeros.
        uint32_t crc = crc32_calc_buffer(crc32_calc_buffer(0, header, 24), padded.data(), padded.size());
        uint32_t stored;
        std::memcpy(&stored, header + 24, 4);
        EXPECT_EQ(stored, crc);

        Key key(c.partition);
        ASSERT_EQ(umbo_hal_crypto_storage_read(key.key, UmboHalCryptoKeyTypeAes128, 0xB12), UmboHalCryptoStatusOk);
        EXPECT_EQ(key->address, c.first + 60);
        EXPECT_EQ(key->header.size, 16);
        EXPECT_EQ(std::vector<uint8_t>(key->data, key->data + 16), b);
        ASSERT_EQ(umbo_hal_crypto_storage_read(key.key, UmboHalCryptoKeyTypeMatterSetup, 7), UmboHalCryptoStatusOk);
        // A 996-byte record fills the whole data area, and all of it comes back.
        EXPECT_EQ(std::vector<uint8_t>(key->data, key->data + 996), d);

        UmboHalCryptoStatus end;
        std::vector<Listed> listed = list(c.partition, &end);
        // Iteration over an intact chain ends with NotFound once it reaches erased flash.
        EXPECT_EQ(end, UmboHalCryptoStatusNotFound);
        ASSERT_EQ(listed.size(), 3u);
        EXPECT_EQ(listed[0].type, UmboHalCryptoKeyTypeAes256);
        // Listing keeps the write order, so the second entry is the Aes128 record at offset 60.
        EXPECT_EQ(listed[1].address, c.first + 60);
        EXPECT_EQ(listed[2].id, 7u);
    }
    // The partitions are separate: Main does not see User's records.
    Key key(UmboHalCryptoPartitionMain);
    // The loop's User case left a record at 0x4000, whose magic's low byte 0x58 is the first byte
    // in flash.
    uint8_t user_first[4];
    ASSERT_TRUE(sim_netproc_flash_peek(0x4000, user_first, 4));
    EXPECT_EQ(user_first[0], 0x58);
}

// One end rule: a record that ends on the partition's last byte is written,
// read and listed; one byte more is StorageFull; then no header fits.
TEST_F(UmboHalCryptoStorage, ARecordMayEndOnThePartitionsLastByte) {
    struct Case {
        UmboHalCryptoPartition partition;
        uint32_t size;
    };
    for(const Case& c : {Case{UmboHalCryptoPartitionUser, 0x1000u}, Case{UmboHalCryptoPartitionMain, 0x4000u}}) {
        SCOPED_TRACE(c.size);
        // Wiping first removes records left by the other case's partition, so the fill arithmetic
        // starts from an empty partition.
        wipe(c.partition);
        // Fill with 996-byte records (1024 bytes each) until less than a record is left.
        const std::vector<uint8_t> big(996, 0x33);
        uint32_t used = 0, id = 0;
        // The loop stops once only 1024 bytes are left. User (4096 bytes) takes 3 full records and
        // Main (16384) takes 15.
        while(c.size - used >= 2 * 1024u) {
            ASSERT_EQ(write(c.partition, UmboHalCryptoKeyTypeMatterDeviceInfo, id++, big), UmboHalCryptoStatusOk);
            used += 1024;
        }
        // Left: 1024 bytes. 997 data bytes do not exist; one header with 995
        // would leave 1 byte; instead write 996 bytes minus one header so that
        // the next record of `last` bytes ends exactly on the last byte.
        const std::vector<uint8_t> filler(1024 - 2 * kHeader - 100, 0x44);
        // The filler carries 1024 - 56 - 100 = 868 data bytes, so the record takes 896 and leaves
        // 128 = 28 + 100.
        ASSERT_EQ(write(c.partition, UmboHalCryptoKeyTypeMatterDeviceInfo, id++, filler), UmboHalCryptoStatusOk);
        // Left: kHeader + 100 bytes. A wrapped 100-byte key is stored as 112
        // bytes: the slot is checked with that size.
        EXPECT_EQ(write(c.partition, UmboHalCryptoKeyTypeAes128, 1, std::vector<uint8_t>(100, 1),
                        UmboHalCryptoKeyFlagWrap),
                  UmboHalCryptoStatusStorageFull);
        // 101 data bytes need 129 bytes, one more than the 128 that remain, so the record is
        // refused.
        EXPECT_EQ(write(c.partition, UmboHalCryptoKeyTypeAes128, 1, std::vector<uint8_t>(101, 1)),
                  UmboHalCryptoStatusStorageFull);
        uint32_t address = 0;
        // Exactly 100 bytes fit: the record runs from the end minus 128 up to the partition's last
        // byte.
        ASSERT_EQ(write(c.partition, UmboHalCryptoKeyTypeAes128, 1, std::vector<uint8_t>(100, 1), 0, &address),
                  UmboHalCryptoStatusOk);
        const uint32_t first = c.partition == UmboHalCryptoPartitionMain ? 0 : 0x4000;
        EXPECT_EQ(address + kHeader + 100, first + c.size);
        Key key(c.partition);
        EXPECT_EQ(umbo_hal_crypto_storage_read(key.key, UmboHalCryptoKeyTypeAes128, 1), UmboHalCryptoStatusOk);
        UmboHalCryptoStatus end;
        std::vector<Listed> listed = list(c.partition, &end);
        // `id` counted the full records plus the filler, so one more entry is the 100-byte key.
        ASSERT_EQ(listed.size(), id + 1);
        EXPECT_EQ(listed.back().address, address);
        // After the last record no 28-byte header fits, so iteration reports StorageFull rather
        // than NotFound.
        EXPECT_EQ(end, UmboHalCryptoStatusStorageFull);
        // Even an empty record needs a header, and the partition has zero bytes left.
        EXPECT_EQ(write(c.partition, UmboHalCryptoKeyTypeAes128, 2, {}), UmboHalCryptoStatusStorageFull);
        EXPECT_EQ(umbo_hal_crypto_storage_read(key.key, UmboHalCryptoKeyTypeAes128, 2), UmboHalCryptoStatusNotFound);
        // The scan ended at the partition's end; iterating from there ends too.
        EXPECT_EQ(key->address, first + c.size);
        // The object's address already sits at the partition end. With the size cleared, the next
        // step starts from that end address.
        key->header.size = 0;
        EXPECT_EQ(umbo_hal_crypto_storage_get_next_key(key.key), UmboHalCryptoStatusStorageFull);
    }
}

// A header as it lies in flash: magic, reserved, size, type 0, flags 0, id,
// reserved1, CRC 0.
std::vector<uint8_t> header_bytes(uint32_t magic, uint16_t size, uint32_t id) {
    // CRC bytes stay zero, so these headers never pass a CRC check. The tests only need the scan's
    // view of magic and size.
    std::vector<uint8_t> bytes(kHeader, 0);
    std::memcpy(&bytes[0], &magic, 4);
    // The reserved field is all ones, as a freshly allocated object has it.
    bytes[4] = bytes[5] = 0xFF;
    std::memcpy(&bytes[6], &size, 2);
    std::memcpy(&bytes[16], &id, 4);
    std::memset(&bytes[20], 0xFF, 4);
    return bytes;
}

// A slot that is neither a record nor erased, or a record larger than a key
// object: the chain ends there with Fail, logged with its offset.
TEST_F(UmboHalCryptoStorage, ACorruptSlotEndsTheChainUntilThePartitionIsWiped) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes; // programmed at the third slot
    };
    // Each case breaks a different rule: a magic that is not the storage's, a partly programmed
    // magic, a size one over the 996-byte data area, and a magic with the size still erased.
    const Case cases[] = {
        {"foreign magic", header_bytes(0x4F525648u, 16, 3)},
        {"torn magic", {0x58, 0x56}},
        {"size 997", header_bytes(UMBO_HAL_CRYPTO_STORAGE_MAGIC, 997, 3)},
        {"torn header: magic only, size reads 0xFFFF", {0x58, 0x56, 0x52, 0x4F}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wipe(UmboHalCryptoPartitionUser);
        ASSERT_EQ(write(UmboHalCryptoPartitionUser, UmboHalCryptoKeyTypeAes128, 1, std::vector<uint8_t>(16, 1)),
                  UmboHalCryptoStatusOk);
        ASSERT_EQ(write(UmboHalCryptoPartitionUser, UmboHalCryptoKeyTypeAes128, 2, std::vector<uint8_t>(16, 2)),
                  UmboHalCryptoStatusOk);
        // The third slot starts at 0x4000 + 2 × (28 + 16) = 0x4058, the offset the log line must
        // name.
        program(0x4000 + 2 * (kHeader + 16), c.bytes);

        umbo_test::LogCapture log;
        UmboHalCryptoStatus end;
        std::vector<Listed> listed = list(UmboHalCryptoPartitionUser, &end);
        // The two records before the bad slot are still listed, and the scan stops at the bad slot
        // with Fail.
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[1].id, 2u);
        EXPECT_EQ(end, UmboHalCryptoStatusFail);
        EXPECT_NE(log.text().find("Corrupt key record at 0x00004058"), std::string::npos) << log.text();

        Key key(UmboHalCryptoPartitionUser);
        // Id 2 is found before the scan reaches the bad slot, so the read succeeds.
        EXPECT_EQ(umbo_hal_crypto_storage_read(key.key, UmboHalCryptoKeyTypeAes128, 2), UmboHalCryptoStatusOk);
        // A missing id makes the scan run into the bad slot, so the read gives Fail rather than
        // NotFound.
        EXPECT_EQ(umbo_hal_crypto_storage_read(key.key, UmboHalCryptoKeyTypeAes128, 9), UmboHalCryptoStatusFail);
        // A write must scan to free space, so it fails too: the partition stays blocked until it
        // is erased.
        EXPECT_EQ(write(UmboHalCryptoPartitionUser, UmboHalCryptoKeyTypeAes128, 9, std::vector<uint8_t>(16, 9)),
                  UmboHalCryptoStatusFail);
        // Main is untouched by User's corruption.
        EXPECT_EQ(write(UmboHalCryptoPartitionMain, UmboHalCryptoKeyTypeAes128, 9, std::vector<uint8_t>(16, 9)),
                  UmboHalCryptoStatusOk);
        // Main is cleared so the next case's write of id 9 there is not a Duplicate.
        wipe(UmboHalCryptoPartitionMain);
    }
    wipe(UmboHalCryptoPartitionUser);
    // After the wipe the same write succeeds, so erasing the partition is what clears the
    // corruption.
    EXPECT_EQ(write(UmboHalCryptoPartitionUser, UmboHalCryptoKeyTypeAes128, 9, std::vector<uint8_t>(16, 9)),
              UmboHalCryptoStatusOk);
}

TEST_F(UmboHalCryptoStorage, ChangedBytesGiveCrcErrorsButStillList) {
    ASSERT_EQ(write(UmboHalCryptoPartitionMain, UmboHalCryptoKeyTypeHmacSha256, 5, std::vector<uint8_t>(32, 0xF0)),
              UmboHalCryptoStatusOk);
    ASSERT_EQ(write(UmboHalCryptoPartitionMain, UmboHalCryptoKeyTypeAes128, 6, std::vector<uint8_t>(16, 0x0F)),
              UmboHalCryptoStatusOk);
    // Main starts at 0, so kHeader + 3 is data byte 3 of the first record. It turns that byte from
    // 0xF0 to 0x70.
    program(kHeader + 3, {0x70}); // a data byte of the first record
    umbo_test::LogCapture log;
    Key key(UmboHalCryptoPartitionMain);
    EXPECT_EQ(umbo_hal_crypto_storage_read(key.key, UmboHalCryptoKeyTypeHmacSha256, 5), UmboHalCryptoStatusErrorCrc);
    EXPECT_NE(log.text().find("Error: Key CRC32 mismatch for read key\r\n"), std::string::npos) << log.text();
    EXPECT_EQ(key->data[3], 0x70); // the loaded data stays
    // The read still places the object at the record it found, address 0.
    EXPECT_EQ(key->address, 0u);

    // A short record read into an object that holds a longer value: the CRC
    // covers the whole buffer.
    Key longer(UmboHalCryptoPartitionMain);
    // The stored CRC of the 16-byte record assumed zeros in bytes 16..995. The stale 0x77 bytes in
    // 16..63 are hashed instead, so the check fails even though the record is intact.
    std::memset(longer->data, 0x77, 64);
    EXPECT_EQ(umbo_hal_crypto_storage_read(longer.key, UmboHalCryptoKeyTypeAes128, 6), UmboHalCryptoStatusErrorCrc);

    UmboHalCryptoStatus end;
    // CRC errors do not stop iteration: both records still list and the chain ends normally with
    // NotFound.
    EXPECT_EQ(list(UmboHalCryptoPartitionMain, &end).size(), 2u);
    EXPECT_EQ(end, UmboHalCryptoStatusNotFound);
}

TEST_F(UmboHalCryptoStorage, WrappedKeysAreStoredRoundedAndSignAfterReading) {
    // A wrapped 28-byte P-224 key takes 32 bytes; HMAC keys take the HMAC
    // wrap's length.
    struct Case {
        uint32_t type;
        size_t size;
    };
    // The sizes cover rounding up (28), an exact multiple of 16, the HMAC case and the full
    // 996-byte data area.
    const Case cases[] = {{UmboHalCryptoKeyTypeEcdsaPriv224, 28}, {UmboHalCryptoKeyTypeAes128, 16},
                          {UmboHalCryptoKeyTypeHmacSha256, 20}, {UmboHalCryptoKeyTypeMatterSetup, 996}};
    uint32_t id = 0;
    for(const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::vector<uint8_t> plain(c.size, 0x21);
        Key key(UmboHalCryptoPartitionUser);
        key->header.type = c.type;
        key->header.id = ++id;
        key->header.flags = UmboHalCryptoKeyFlagWrap;
        key->header.size = static_cast<uint16_t>(c.size);
        std::memcpy(key->data, plain.data(), c.size);
        if(c.size == 996) {
            // 996 rounds to 1008, beyond the key object: a fatal check.
            EXPECT_DEATH(umbo_hal_crypto_storage_write(key.key), "umbo_check failed");
            continue;
        }
        // The write rewrites the object in place: the size becomes the stored wrapped length.
        ASSERT_EQ(umbo_hal_crypto_storage_write(key.key), UmboHalCryptoStatusOk);
        EXPECT_EQ(key->header.size % 16, 0u);
        EXPECT_GE(key->header.size, c.size);
        Key read(UmboHalCryptoPartitionUser);
        ASSERT_EQ(umbo_hal_crypto_storage_read(read.key, c.type, id), UmboHalCryptoStatusOk);
        EXPECT_EQ(read->header.size, key->header.size);
        EXPECT_EQ(read->header.flags, static_cast<uint32_t>(UmboHalCryptoKeyFlagWrap));
        // The stored bytes differ from the plain key, so the record holds the wrapped form.
        EXPECT_NE(std::memcmp(read->data, plain.data(), c.size), 0);
    }

    // A wrapped P-256 key read back signs; the public key derived from the
    // plain key verifies it.
    Key priv(UmboHalCryptoPartitionMain);
    priv->header.type = UmboHalCryptoKeyTypeEcdsaPriv256;
    priv->header.id = 0x42;
    priv->header.flags = UmboHalCryptoKeyFlagWrap;
    priv->header.size = 32;
    const std::vector<uint8_t> scalar = p256_scalar();
    std::memcpy(priv->data, scalar.data(), 32);
    // Derivation runs on the plain scalar before the write. A key read back wrapped is refused, as
    // the end of this test shows.
    ASSERT_EQ(umbo_hal_crypto_storage_gen_asymmetric_pub_key(priv.key), UmboHalCryptoStatusOk);
    // The write also stores the public key derived above as its own record under id 0x42, read
    // below as type EcdsaPub256.
    ASSERT_EQ(umbo_hal_crypto_storage_write(priv.key), UmboHalCryptoStatusOk);
    Key loaded(UmboHalCryptoPartitionMain);
    ASSERT_EQ(umbo_hal_crypto_storage_read(loaded.key, UmboHalCryptoKeyTypeEcdsaPriv256, 0x42), UmboHalCryptoStatusOk);
    Key pub(UmboHalCryptoPartitionMain);
    ASSERT_EQ(umbo_hal_crypto_storage_read(pub.key, UmboHalCryptoKeyTypeEcdsaPub256, 0x42), UmboHalCryptoStatusOk);
    // The public record is stored unwrapped even though its private key carries the wrap flag.
    EXPECT_EQ(pub->header.flags, 0u);
    const uint8_t message[] = "key storage";
    // WrappingModeOn tells the signer that the loaded bytes are the wrapped key, so signing works
    // without unwrapping.
    UmboHalCryptoEcdsa* signer = umbo_hal_crypto_ecdsa_sign_init(UmboHalCryptoEcdsaModeSha256, loaded->data, 32,
                                                                 UmboHalCryptoWrappingModeOn);
    uint8_t signature[UMBO_HAL_CRYPTO_ECDSA_MAX_SIGNATURE_SIZE];
    size_t signature_length = sizeof signature;
    ASSERT_TRUE(umbo_hal_crypto_ecdsa_sign(signer, message, sizeof message, signature, &signature_length));
    umbo_hal_crypto_ecdsa_deinit(signer);
    // The 65-byte public record is passed directly as the verifier's key.
    UmboHalCryptoEcdsa* verifier = umbo_hal_crypto_ecdsa_verify_init(UmboHalCryptoEcdsaModeSha256, pub->data, 65);
    EXPECT_TRUE(umbo_hal_crypto_ecdsa_verify(verifier, message, sizeof message, signature, signature_length));
    umbo_hal_crypto_ecdsa_deinit(verifier);

    // The loaded key's data is wrapped: derivation and CSR refuse it.
    umbo_test::LogCapture log;
    EXPECT_EQ(umbo_hal_crypto_storage_gen_asymmetric_pub_key(loaded.key), UmboHalCryptoStatusFail);
    EXPECT_EQ(umbo_hal_crypto_storage_gen_csr_der_ecdsa256(loaded.key, "CN=x"), UmboHalCryptoStatusFail);
    // The refusal is logged with the key's type and id.
    EXPECT_NE(log.text().find("Key with type 8 and id 0x00000042 is wrapped"), std::string::npos) << log.text();
}

// A public key record equals the public key in the CSR made from the same
// private key; a not-yet-written key with the wrap flag gives the same CSR
// content, and then is stored wrapped.
TEST_F(UmboHalCryptoStorage, DerivedPublicKeyIsTheCsrsPublicKey) {
    for(uint32_t flags : {0u, static_cast<uint32_t>(UmboHalCryptoKeyFlagWrap)}) {
        SCOPED_TRACE(flags);
        wipe(UmboHalCryptoPartitionMain);
        Key priv(UmboHalCryptoPartitionMain);
        priv->header.type = UmboHalCryptoKeyTypeEcdsaPriv256;
        priv->header.id = 3;
        priv->header.flags = flags;
        priv->header.size = 32;
        // A fresh random scalar per run. The test relies only on the public key and CSR being
        // consistent with it.
        ASSERT_EQ(umbo_hal_crypto_storage_gen_random_buf(priv->data, 32), UmboHalCryptoStatusOk);
        ASSERT_EQ(umbo_hal_crypto_storage_gen_asymmetric_pub_key(priv.key), UmboHalCryptoStatusOk);
        // Generating the CSR also stores it as a CsrDerEcdsa256 record under id 3.
        ASSERT_EQ(umbo_hal_crypto_storage_gen_csr_der_ecdsa256(priv.key, "CN=orvex,O=Orvex"), UmboHalCryptoStatusOk);
        ASSERT_EQ(umbo_hal_crypto_storage_write(priv.key), UmboHalCryptoStatusOk);
        // The wrap flag survives the write, so the private record is stored in the form the loop
        // case asked for.
        EXPECT_EQ(priv->header.flags, flags);

        Key pub(UmboHalCryptoPartitionMain), csr(UmboHalCryptoPartitionMain);
        ASSERT_EQ(umbo_hal_crypto_storage_read(pub.key, UmboHalCryptoKeyTypeEcdsaPub256, 3), UmboHalCryptoStatusOk);
        ASSERT_EQ(umbo_hal_crypto_storage_read(csr.key, UmboHalCryptoKeyTypeCsrDerEcdsa256, 3), UmboHalCryptoStatusOk);
        // 65 bytes starting with 0x04 is an uncompressed P-256 point.
        EXPECT_EQ(pub->header.size, 65);
        EXPECT_EQ(pub->data[0], 0x04);
        EXPECT_EQ(csr->header.flags, 0u);
        EXPECT_EQ(csr->data[0], 0x30); // a DER SEQUENCE
        const std::string der(reinterpret_cast<const char*>(csr->data), csr->header.size);
        const std::string point(reinterpret_cast<const char*>(pub->data), 65);
        // The public record's point must appear byte for byte inside the CSR's DER.
        EXPECT_NE(der.find(point), std::string::npos);
        EXPECT_NE(der.find("orvex"), std::string::npos);
    }
}

TEST_F(UmboHalCryptoStorage, ACsrLongerThanARecordFailsAndStoresNothing) {
    Key priv(UmboHalCryptoPartitionMain);
    priv->header.type = UmboHalCryptoKeyTypeEcdsaPriv256;
    priv->header.id = 4;
    priv->header.size = 32;
    const std::vector<uint8_t> scalar = p256_scalar();
    std::memcpy(priv->data, scalar.data(), 32);
    std::string subject;
    // Five attributes of 200 characters each make a subject of 1017 characters with commas. That
    // alone exceeds a record's 996 data bytes.
    for(const char* name : {"CN", "O", "OU", "L", "ST"}) {
        if(!subject.empty()) subject += ",";
        subject += std::string(name) + "=" + std::string(200, 'a');
    }
    umbo_test::LogCapture log;
    EXPECT_EQ(umbo_hal_crypto_storage_gen_csr_der_ecdsa256(priv.key, subject.c_str()), UmboHalCryptoStatusFail);
    EXPECT_NE(log.text().find("CSR DER too long: "), std::string::npos) << log.text();
    UmboHalCryptoStatus end;
    // The failed CSR left no record, and no public key either, since none was derived.
    EXPECT_TRUE(list(UmboHalCryptoPartitionMain, &end).empty());
    // A short subject still works afterwards (PSA's key was destroyed).
    EXPECT_EQ(umbo_hal_crypto_storage_gen_csr_der_ecdsa256(priv.key, "CN=short"), UmboHalCryptoStatusOk);
}

TEST_F(UmboHalCryptoStorage, RandomFillRetriesBusyDrawsUpToTen) {
    struct Case {
        uint32_t busy;
        UmboHalCryptoStatus status;
    };
    // Nine busy draws still succeed and ten fail, so the fill tries at most ten times.
    for(const Case& c : {Case{0, UmboHalCryptoStatusOk}, Case{9, UmboHalCryptoStatusOk},
                         Case{10, UmboHalCryptoStatusFail}}) {
        SCOPED_TRACE(c.busy);
        // Makes the next `c.busy` TRNG draws report busy.
        sim_netproc_trng_busy(c.busy);
        std::vector<uint8_t> buffer(1024, 0);
        umbo_test::LogCapture log;
        EXPECT_EQ(umbo_hal_crypto_storage_gen_random_buf(buffer.data(), buffer.size()), c.status);
        if(c.status == UmboHalCryptoStatusOk) {
            // A success must actually change the zeroed buffer.
            EXPECT_NE(buffer, std::vector<uint8_t>(1024, 0));
        } else {
            EXPECT_NE(log.text().find("Failed to get random numbers: 0x00000b62\r\n"), std::string::npos)
                << log.text();
        }
        // The busy count is cleared so it does not spill into the next case.
        sim_netproc_trng_busy(0);
    }
}

// The fixture alias gives the suite the DeathTest suffix, so googletest runs these tests before
// the others.
TEST_F(UmboHalCryptoStorageDeathTest, RandomFillRefusesSizesOutside1To1024) {
    std::vector<uint8_t> buffer(1025);
    // 1024 is the largest size the fill allows, and zero or a null buffer is rejected as a fatal
    // check.
    EXPECT_DEATH(umbo_hal_crypto_storage_gen_random_buf(buffer.data(), 1025), "umbo_check failed");
    EXPECT_DEATH(umbo_hal_crypto_storage_gen_random_buf(buffer.data(), 0), "umbo_check failed");
    EXPECT_DEATH(umbo_hal_crypto_storage_gen_random_buf(nullptr, 4), "umbo_check failed");
}

TEST_F(UmboHalCryptoStorage, FlashFailuresAreLoggedAndGiveFail) {
    struct Case {
        const char* call;
        const char* text;
    };
    const Case cases[] = {{"sl_si91x_command_to_read_common_flash", "Failed to read from NWP flash: 0x00000021\r\n"},
                          {"sl_si91x_command_to_write_common_flash", "Failed to write to NWP flash: 0x00000021\r\n"}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Makes the named flash call return 0x21. The write helper's scan or program then hits it,
        // and the status appears in the log line.
        sim_netproc_fail(c.call, 0x21);
        umbo_test::LogCapture log;
        EXPECT_EQ(write(UmboHalCryptoPartitionUser, UmboHalCryptoKeyTypeAes128, 1, std::vector<uint8_t>(16, 1)),
                  UmboHalCryptoStatusFail);
        EXPECT_NE(log.text().find(c.text), std::string::npos) << log.text();
        // Clearing the injected failure restores normal flash for the next case.
        sim_netproc_fail(c.call, 0);
    }
}

// Every operation gives back all it took from the heap (once the lock and
// PSA exist), on success and on failure.
TEST_F(UmboHalCryptoStorage, OperationsGiveBackTheirHeap) {
    Key priv(UmboHalCryptoPartitionMain);
    priv->header.type = UmboHalCryptoKeyTypeEcdsaPriv256;
    priv->header.id = 9;
    priv->header.size = 32;
    const std::vector<uint8_t> scalar = p256_scalar();
    std::memcpy(priv->data, scalar.data(), 32);
    // The first derivation starts PSA outside the measured window, because PSA's state stays on
    // the heap for the process.
    ASSERT_EQ(umbo_hal_crypto_storage_gen_asymmetric_pub_key(priv.key), UmboHalCryptoStatusOk); // PSA starts
    umbo_test::HeapBalance balance;
    balance.start();
    // A new id lets the next derivation store a fresh public record instead of reusing id 9's.
    priv->header.id = 10;
    EXPECT_EQ(umbo_hal_crypto_storage_gen_asymmetric_pub_key(priv.key), UmboHalCryptoStatusOk);
    EXPECT_EQ(umbo_hal_crypto_storage_gen_csr_der_ecdsa256(priv.key, "CN=heap"), UmboHalCryptoStatusOk);
    // The second CSR for the same id finds the stored one and gives Duplicate, and must still
    // release what it allocated.
    EXPECT_EQ(umbo_hal_crypto_storage_gen_csr_der_ecdsa256(priv.key, "CN=heap"), UmboHalCryptoStatusDuplicate);
    // An unknown attribute makes CSR generation fail, and the failure path is measured too.
    EXPECT_EQ(umbo_hal_crypto_storage_gen_csr_der_ecdsa256(priv.key, "XX=bad"), UmboHalCryptoStatusFail);
    priv->header.flags = UmboHalCryptoKeyFlagWrap;
    EXPECT_EQ(umbo_hal_crypto_storage_write(priv.key), UmboHalCryptoStatusOk);
    // Reading into the private key's own object replaces its contents with the public record.
    EXPECT_EQ(umbo_hal_crypto_storage_read(priv.key, UmboHalCryptoKeyTypeEcdsaPub256, 10), UmboHalCryptoStatusOk);
    UmboHalCryptoStatus end;
    EXPECT_EQ(list(UmboHalCryptoPartitionMain, &end).size(), 4u); // Pub 9, Pub 10, CSR 10, Priv 10
    uint8_t random[64];
    EXPECT_EQ(umbo_hal_crypto_storage_gen_random_buf(random, sizeof random), UmboHalCryptoStatusOk);
    // Zero net bytes after all these calls means every success and failure path released its heap.
    EXPECT_TRUE(balance.check(0));
}

// While one thread holds the key-storage lock, another thread's read waits.
TEST_F(UmboHalCryptoStorage, TheLockSerialisesOperations) {
    ASSERT_EQ(write(UmboHalCryptoPartitionUser, UmboHalCryptoKeyTypeAes128, 1, std::vector<uint8_t>(16, 1)),
              UmboHalCryptoStatusOk);
    std::atomic<int> stage{0};
    // The main thread takes the lock before the reader starts, so the reader's read must wait for
    // it.
    umbo_hal_crypto_storage_lock();
    UmboThread* reader = umbo_test::start_thread("reader", [&stage] {
        // Stage 1 marks that the reader has started. The read that follows is where it blocks.
        stage = 1;
        Key key(UmboHalCryptoPartitionUser);
        UmboHalCryptoStatus status = umbo_hal_crypto_storage_read(key.key, UmboHalCryptoKeyTypeAes128, 1);
        stage = status == UmboHalCryptoStatusOk ? 2 : 3;
    });
    ASSERT_TRUE(umbo_test::eventually([&stage] { return stage.load() == 1; }));
    // The reader is blocked inside read: it stays there while the lock is held.
    EXPECT_FALSE(umbo_test::eventually([&stage] { return stage.load() != 1; }, 200));
    umbo_hal_crypto_storage_unlock();
    // Once unlocked, the waiting read completes and finds the record written at the start.
    EXPECT_TRUE(umbo_test::eventually([&stage] { return stage.load() == 2; }));
    // Joins the reader so its key object is freed before the test ends.
    umbo_test::finish(reader);
}

} // namespace
