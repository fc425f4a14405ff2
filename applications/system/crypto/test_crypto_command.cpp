// The command "crypto" on the network processor's stand-in (its common flash
// in memory, erased for every test), run as the shell runs it: in a thread of
// its own with Bob's end of a pipe as standard output; the test reads
// Alice's end.
#include "crypto/crypto_command.h"

#include "containers/pipe.h"
#include "netproc_bringup.h"
#include "netproc_flash.h"
#include "print/print.h"
#include "sim_netproc.h"
#include "sim_netproc_flash.h"
#include "toolbox_z64/crc32.h"
#include "umbo/core/kernel.h"
#include "umbo/core/record.h"
#include "umbo/core/thread.h"
#include "umbo/core/umbo_string.h"
#include "umbo_test.h"
#include "wifi/wifi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

using testing::HasSubstr;

namespace {

// One command run on one pipe; Alice's end belongs to the test.
class CommandSession {
public:
    // One pipe per session. The command writes into one side of it, and this test reads the other.
    CommandSession()
        : pipe_(pipe_alloc(4096, 1)) {
    }
    // If the command thread has not finished, the test's side of the pipe is freed first and
    // nulled, so it is not freed a second time after the join.
    ~CommandSession() {
        if(thread_ != nullptr && !done_) {
            pipe_free(pipe_.alices_side);
            pipe_.alices_side = nullptr;
        }
        join();
        if(pipe_.alices_side != nullptr) pipe_free(pipe_.alices_side);
        pipe_free(pipe_.bobs_side);
    }

    // The arguments and body are stored in members that the thread's lambda reads. The session
    // must therefore outlive the thread, which the destructor's join ensures.
    void start(std::function<void(UmboString*)> body, const std::string& args) {
        args_ = args;
        body_ = std::move(body);
        thread_ = umbo_test::start_thread("Command", [this] {
            UmboString* args = umbo_string_alloc_set_str(args_.c_str());
            // The command's standard output goes into the pipe, as it does when the shell runs the
            // command.
            pipe_install_as_stdio(pipe_.bobs_side);
            body_(args);
            // Output is flushed and the callbacks are removed before done_ is set. When finish
            // sees done_, all of the output is already in the pipe.
            umbo_fflush(stdout);
            umbo_thread_set_stdout_callback(nullptr, nullptr);
            umbo_thread_set_stdin_callback(nullptr, nullptr);
            umbo_string_free(args);
            // Set last and atomically, because the test thread polls it while this thread runs.
            done_ = true;
        });
    }

    // The pipe is drained on every poll, so a command producing more than the pipe holds (such as
    // dump's 0x5000 bytes as hex) keeps moving. One more drain after the join picks up anything
    // written after the last poll.
    bool finish(uint32_t timeout_ms = 20000) {
        const bool ended = umbo_test::eventually(
            [&] {
                pump();
                return done_.load();
            },
            timeout_ms);
        if(ended) {
            join();
            pump();
        }
        return ended;
    }

    bool done() const {
        return done_;
    }
    const std::string& output() const {
        return output_;
    }

private:
    // Reads what is available in chunks of at most 512 bytes until the pipe is empty.
    void pump() {
        char buffer[512];
        size_t n;
        while((n = pipe_bytes_available(pipe_.alices_side)) > 0) {
            n = pipe_receive(pipe_.alices_side, buffer, n < sizeof(buffer) ? n : sizeof(buffer));
            output_.append(buffer, n);
        }
    }
    // Safe to call twice: the destructor calls it after finish already has.
    void join() {
        if(thread_ == nullptr) return;
        umbo_test::finish(thread_);
        thread_ = nullptr;
    }

    PipeSideBundle pipe_;
    std::string args_;
    std::function<void(UmboString*)> body_;
    UmboThread* thread_ = nullptr;
    std::atomic<bool> done_{false};
    std::string output_;
};

// A command that never returns fails the test, but the output gathered so far is still returned
// for the comparison.
std::string run_in_command_thread(std::function<void(UmboString*)> body, const std::string& args = "") {
    CommandSession session;
    session.start(std::move(body), args);
    EXPECT_TRUE(session.finish()) << "the command did not return";
    return session.output();
}

// Null pipe and context, since crypto_command ignores both.
std::string crypto(const std::string& args) {
    return run_in_command_thread([](UmboString* a) { crypto_command(nullptr, a, nullptr); }, args);
}

// Rebuilds print_bytes' layout (offset prefix every 32 bytes, "\r\n" after each 32nd byte) to form
// expected output.
std::string hex_line_dump(const std::vector<uint8_t>& bytes, uint32_t first_offset) {
    std::string text;
    char piece[16];
    for(size_t i = 0; i < bytes.size(); i++) {
        if(i % 32 == 0) {
            snprintf(piece, sizeof(piece), "%08lx: ", static_cast<unsigned long>(first_offset + i));
            text += piece;
        }
        snprintf(piece, sizeof(piece), "%02x ", bytes[i]);
        text += piece;
        if(i % 32 == 31) text += "\r\n";
    }
    return text;
}

// Must match print_command_usage exactly, with no "RET" line.
const char kUsage[] =
    "Usage:\r\n"
    "crypto <cmd> <args>\r\n"
    "Cmd list:\r\n"
    "\tcrypto wipe <partition> Clear crypto storage.\r\n"
    "\tcrypto dump Dump crypto storage.\r\n"
    "\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r\n"
    "\tcrypto write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in Byte> Write key to NWP flash\r\n"
    "\tcrypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash\r\n"
    "\tcrypto gen_csr <partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash\r\n"
    "\tcrypto list <partition> List keys from NWP flash\r\n"
    "\t\t<partition> 0-partition_main, 1-partition_user.\r\n";

const char kListHeader[] = "\t<part>\t<type>\t<id>\r\n";

// The text cli_print_usage produces plus the result line. For "wipe 2": "crypto wipe: illegal
// option -- 2\r\nusage: crypto wipe <partition> …\r\nRET: 1\r\n".
std::string usage_line(const std::string& cmd, const std::string& arg, const std::string& usage) {
    return cmd + ": illegal option -- " + arg + "\r\nusage: " + cmd + " " + usage + "RET: 1\r\n";
}

// The record "wifi" stands for a driver the Wi-Fi service has brought up;
// here the test brings the driver up and publishes the record itself, once
// for the process.
class WifiRecordEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // Static, so the record's value stays valid for the life of the process.
        static int present = 1;
        umbo_record_create(WIFI_RECORD, &present);
        // The key-storage lock is made at its first use and kept.
        umbo_test::run_in_thread("Prepare", [] {
            umbo_hal_crypto_storage_lock();
            umbo_hal_crypto_storage_unlock();
        });
    }
};
// Registered during static initialization, so the record exists before any test opens it; without
// it, crypto_command would wait at the record open.
const testing::Environment* const kWifiRecord = testing::AddGlobalTestEnvironment(new WifiRecordEnvironment);

class CryptoCommand : public testing::Test {
protected:
    void SetUp() override {
        static const sl_wifi_device_configuration_t configuration = {
            0, nullptr, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_WORLD_DOMAIN, {}, 1, 1, 1, 0, 0};
        // Each test starts from an erased flash, so the records it expects come only from its own
        // commands.
        ASSERT_TRUE(sim_netproc_set_state_dir(nullptr)); // an erased flash in memory
        // Brings the driver up so the flash and storage calls in the command can succeed.
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), SL_STATUS_OK);
    }
    void TearDown() override {
        sim_netproc_reset();
    }

    // Reads the flash directly, without going through the command, to check what was erased or
    // written.
    static std::vector<uint8_t> peek(uint32_t address, size_t length) {
        std::vector<uint8_t> bytes(length);
        EXPECT_TRUE(sim_netproc_flash_peek(address, bytes.data(), length));
        return bytes;
    }
};

TEST_F(CryptoCommand, NoWordOrAnUnknownWordPrintsTheUsageWithoutAResultLine) {
    for(const char* args : {"", "help", "lists 0", "WIPE 0"}) {
        EXPECT_EQ(crypto(args), kUsage) << '"' << args << '"';
    }
}

// Each case expects the usage line with the rest of the arguments as the offending option, for
// every subcommand that takes a partition.
TEST_F(CryptoCommand, BadPartitionsPrintThePartitionUsage) {
    const char kPartition[] = "<partition> 0-partition_main, 1-partition_user\r\n";
    const struct {
        const char* sub;
        const char* rest;
    } cases[] = {
        {"wipe", "2"},          {"wipe", ""},       {"wipe", "x"},           {"wipe", "256"},
        {"read", "5 0 A"},      {"read", "256 0 A"}, {"list", "256"},         {"list", "257"},
        {"list", "-1"},         {"write", "257 0 A 0 1 AA"}, {"gen", "256 0 A 0"}, {"gen_csr", "257 A 0"},
        {"list", ""},
    };
    for(const auto& c : cases) {
        // With an empty rest, no trailing space is added, so the case tests a bare "wipe" or
        // "list".
        const std::string args = std::string(c.sub) + (c.rest[0] ? " " : "") + c.rest;
        EXPECT_EQ(crypto(args), usage_line(std::string("crypto ") + c.sub, c.rest, kPartition)) << args;
    }
    // Nothing was written or erased.
    EXPECT_EQ(peek(0, 0x5000), std::vector<uint8_t>(0x5000, 0xFF));
}

TEST_F(CryptoCommand, BadArgumentsPrintTheSubcommandsUsage) {
    const char kWrite[] = "<partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>\r\n";
    const struct {
        const char* sub;
        const char* rest;
        const char* usage;
    } cases[] = {
        {"write", "1 0 A 0 4 AABBCC", kWrite},          // six digits for four bytes
        {"write", "1 0 A 0 4 AABBCCDDEE", kWrite},      // ten digits
        {"write", "1 0 A 0 2 AAGG", kWrite},            // not hex
        {"write", "1 0 A 0", kWrite},                   // no size
        {"write", "1 0 Z 0 1 AA", kWrite},              // no hex id
        {"write", "1 0 A 0 997 AA", "<size> of range\r\n"},
        {"read", "0 0", "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n"},
        {"gen", "0 0 A", "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n"},
        {"gen_csr", "0 A", "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash.\r\n"},
    };
    for(const auto& c : cases) {
        const std::string args = std::string(c.sub) + " " + c.rest;
        EXPECT_EQ(crypto(args), usage_line(std::string("crypto ") + c.sub, c.rest, c.usage)) << args;
    }
    // Rejected arguments must leave every byte of both partitions erased.
    EXPECT_EQ(peek(0, 0x5000), std::vector<uint8_t>(0x5000, 0xFF));
}

TEST_F(CryptoCommand, WriteStoresTheRecordAndReportsADuplicate) {
    EXPECT_EQ(crypto("write 1 0 A 0 4 0102a0FF"), "Key 1:0:A write SUCCESS\r\nRET: 0\r\n");
    EXPECT_EQ(crypto("write 1 0 A 0 4 0102a0FF"), "Key 1:0:A write ERROR: Duplicate key\r\nRET: 1\r\n");
    // The user partition starts at 0x4000, so the first record is there. Bytes 4–5 stay erased and
    // bytes 6–7 hold size 4 in little-endian order.
    const std::vector<uint8_t> record = peek(0x4000, 32);
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 8),
              (std::vector<uint8_t>{0x58, 0x56, 0x52, 0x4F, 0xFF, 0xFF, 4, 0}));
    // The id's low byte is at offset 16; the data starts at offset 28.
    EXPECT_EQ(record[16], 0x0A);
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 28, record.end()), (std::vector<uint8_t>{1, 2, 0xA0, 0xFF}));
}

TEST_F(CryptoCommand, HexIdsWithALeadingZeroAreHexadecimal) {
    // "0B12" is read as hex, not as a decimal with a leading zero. list prints it as 8 upper-case
    // digits, 0x00000B12.
    EXPECT_EQ(crypto("write 1 0 0B12 0 1 AA"), "Key 1:0:B12 write SUCCESS\r\nRET: 0\r\n");
    EXPECT_EQ(crypto("list 1"), std::string(kListHeader) + "key:\t1\t0\t0x00000B12\r\nRET: 0\r\n");
    EXPECT_THAT(crypto("read 1 0 0x0b12"), HasSubstr("key_id: 0x00000B12\r\n"));
}

TEST_F(CryptoCommand, ReadPrintsEveryFieldAndTheData) {
    // 80 '5' digits make 40 bytes of 0x55 in the main partition, whose first record starts at 0.
    ASSERT_EQ(crypto("write 0 3 1F 0 40 " + std::string(80, '5')), "Key 0:3:1F write SUCCESS\r\nRET: 0\r\n");
    std::vector<uint8_t> buffer(996, 0);
    std::fill(buffer.begin(), buffer.begin() + 40, 0x55);
    const std::vector<uint8_t> header = peek(0, 24);
    // The expected CRC covers the 24 header bytes and a 996-byte data area. The area holds the 40
    // key bytes with zeros after them.
    const uint32_t crc = crc32_calc_buffer(crc32_calc_buffer(0, header.data(), 24), buffer.data(), 996);
    char crc_line[40];
    snprintf(crc_line, sizeof(crc_line), "key_crc32: 0x%08lX\r\n", static_cast<unsigned long>(crc));
    const std::string expected = std::string("partition: 0\r\n"
                                             "magic_number: 0x4f525658\r\n"
                                             "key_reserved: 0xFFFF\r\n"
                                             "key_size: 40\r\n"
                                             "key_type: 3\r\n"
                                             "key_type_name: UmboHalCryptoKeyTypeHmacSha1\r\n"
                                             "key_flags: 0x00000000\r\n"
                                             "key_id: 0x0000001F\r\n"
                                             "key_reserved1: 0xFFFFFFFF\r\n") +
                                 crc_line + "key_data:\r\n" +
                                 hex_line_dump(std::vector<uint8_t>(40, 0x55), 0) + "\r\n" +
                                 "Key 0:3:1F read SUCCESS\r\nRET: 0\r\n";
    EXPECT_EQ(crypto("read 0 3 1F"), expected);
    EXPECT_EQ(crypto("read 0 3 20"), "Key 0:3:20 read ERROR: Key not found\r\nRET: 1\r\n");
}

TEST_F(CryptoCommand, ReadOfAChangedRecordIsACrcErrorThatListStillShows) {
    ASSERT_EQ(crypto("write 0 0 7 0 2 1234"), "Key 0:0:7 write SUCCESS\r\nRET: 0\r\n");
    // Clearing bits of the data programs without an erase.
    const uint8_t changed = 0x10;
    // Offset 28 is the first data byte. Programming 0x10 over 0x12 only clears a bit, so no erase
    // is needed.
    ASSERT_EQ(sl_si91x_command_to_write_common_flash(28, &changed, 1, SL_SI91X_COMMON_FLASH_PROGRAM), SL_STATUS_OK);
    // read checks the CRC and rejects the record, while list below still shows the record's type
    // and id.
    EXPECT_EQ(crypto("read 0 0 7"), "Key 0:0:7 read ERROR: CRC error\r\nRET: 1\r\n");
    EXPECT_EQ(crypto("list 0"), std::string(kListHeader) + "key:\t0\t0\t0x00000007\r\nRET: 0\r\n");
}

TEST_F(CryptoCommand, ListOnAnErasedPartitionPrintsOnlyTheHeader) {
    // With nothing stored, list prints only the header and "RET: 0".
    EXPECT_EQ(crypto("list 0"), std::string(kListHeader) + "RET: 0\r\n");
    EXPECT_EQ(crypto("list 1"), std::string(kListHeader) + "RET: 0\r\n");
}

TEST_F(CryptoCommand, ListShowsWhatPrecedesACorruptSlotThenTheFailReport) {
    ASSERT_EQ(crypto("write 1 0 1 0 1 AA"), "Key 1:0:1 write SUCCESS\r\nRET: 0\r\n");
    // A torn header after the record: a magic that is neither the record's nor erased.
    const uint8_t torn[4] = {0x58, 0x56, 0x00, 0x00};
    // The 1-byte record ends at 0x4000 + 29, so the torn magic sits where the next header would
    // start.
    ASSERT_EQ(sl_si91x_command_to_write_common_flash(0x4000 + 29, torn, 4, SL_SI91X_COMMON_FLASH_PROGRAM),
              SL_STATUS_OK);
    // The report after the listed key carries that key's fields.
    EXPECT_EQ(crypto("list 1"),
              std::string(kListHeader) + "key:\t1\t0\t0x00000001\r\nKey 1:0:1 read ERROR: Fail\r\nRET: 1\r\n");
    // A write into the partition fails while the torn header is there. After wipe, the same write
    // succeeds.
    EXPECT_EQ(crypto("write 1 0 2 0 1 AA"), "Key 1:0:2 write ERROR: Fail\r\nRET: 1\r\n");
    EXPECT_EQ(crypto("wipe 1"), "Wipe NWP flash partition_user\r\nRET: 0\r\n");
    EXPECT_EQ(crypto("write 1 0 2 0 1 AA"), "Key 1:0:2 write SUCCESS\r\nRET: 0\r\n");
}

TEST_F(CryptoCommand, WipeErasesOnlyItsPartition) {
    ASSERT_EQ(crypto("write 0 0 1 0 1 AA"), "Key 0:0:1 write SUCCESS\r\nRET: 0\r\n");
    ASSERT_EQ(crypto("write 1 0 1 0 1 BB"), "Key 1:0:1 write SUCCESS\r\nRET: 0\r\n");
    EXPECT_EQ(crypto("wipe 0"), "Wipe NWP flash partition_main\r\nRET: 0\r\n");
    // The erase of main must not touch user, which list still shows.
    EXPECT_EQ(peek(0, 0x4000), std::vector<uint8_t>(0x4000, 0xFF));
    EXPECT_EQ(crypto("list 1"), std::string(kListHeader) + "key:\t1\t0\t0x00000001\r\nRET: 0\r\n");
    EXPECT_EQ(crypto("wipe 1"), "Wipe NWP flash partition_user\r\nRET: 0\r\n");
    EXPECT_EQ(peek(0x4000, 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
}

TEST_F(CryptoCommand, AFailedWipeOrDumpPrintsTheVendorStatus) {
    // Injects the status that the next flash call returns. It is printed as 8 hex digits, so 0x21
    // becomes 0x00000021.
    sim_netproc_fail("sl_si91x_command_to_write_common_flash", 0x21);
    EXPECT_EQ(crypto("wipe 1"), "Error: Failed to wipe NWP flash partition_user: 0x00000021\r\nRET: 1\r\n");
    EXPECT_EQ(crypto("wipe 0"), "Error: Failed to wipe NWP flash partition_main: 0x00000021\r\nRET: 1\r\n");
    sim_netproc_fail("sl_si91x_command_to_read_common_flash", 0x1D);
    // Only the first piece's address line appears: dump stops at the first failed read.
    EXPECT_EQ(crypto("dump"), "Read data from NWP flash address:: 0x00000000\r\n"
                              "Error: Failed to read from NWP flash:: 0x0000001d\r\nRET: 1\r\n");
}

TEST_F(CryptoCommand, DumpPrintsBothPartitionsInPieces) {
    ASSERT_EQ(crypto("write 0 0 1 0 2 CAFE"), "Key 0:0:1 write SUCCESS\r\nRET: 0\r\n");
    ASSERT_EQ(crypto("write 1 2 3 0 3 0B0C0D"), "Key 1:2:3 write SUCCESS\r\nRET: 0\r\n");
    std::string expected;
    // The expected text is built from peeks, so it holds for whatever bytes the two writes stored.
    // 20 pieces of 1024 bytes each.
    for(uint32_t offset = 0; offset < 0x5000; offset += 1024) {
        char line[64];
        snprintf(line, sizeof(line), "Read data from NWP flash address:: 0x%08lx\r\n", static_cast<unsigned long>(offset));
        expected += line;
        expected += hex_line_dump(peek(offset, 1024), offset);
    }
    expected += "RET: 0\r\n";
    EXPECT_EQ(crypto("dump ignored words"), expected);
}

TEST_F(CryptoCommand, WipeAndDumpWaitForTheKeyStorageLock) {
    for(const char* args : {"wipe 1", "dump"}) {
        // The test thread holds the lock while the command runs in its own thread.
        umbo_hal_crypto_storage_lock();
        CommandSession session;
        session.start([](UmboString* a) { crypto_command(nullptr, a, nullptr); }, args);
        // Bounded look: it must not get past the lock while the test holds it.
        umbo_delay_ms(200);
        EXPECT_FALSE(session.done()) << args;
        umbo_hal_crypto_storage_unlock();
        // Once the lock is released, the command must finish with a success line.
        EXPECT_TRUE(session.finish()) << args;
        EXPECT_THAT(session.output(), HasSubstr("RET: 0\r\n")) << args;
    }
}

TEST_F(CryptoCommand, GenRefusesTypesItCannotGenerate) {
    // 9 and 10 are public keys, 11 is the request, 15 is a Matter record and 16 has no name. None
    // of them has a generated length.
    for(uint32_t type : {9u, 10u, 11u, 15u, 16u}) {
        EXPECT_EQ(crypto("gen 0 " + std::to_string(type) + " 1 0"),
                  "Error: Unsupported key type: " + std::to_string(type) + "\r\nRET: 1\r\n");
    }
}

TEST_F(CryptoCommand, GenDrawsTheTypesLength) {
    const struct {
        uint32_t type;
        int size;
    } cases[] = {{0, 16}, {1, 24}, {2, 32}, {3, 20}, {4, 32}, {5, 48}, {6, 64}};
    for(const auto& c : cases) {
        const std::string t = std::to_string(c.type);
        EXPECT_EQ(crypto("gen 1 " + t + " 5 0"),
                  "Generated private key successfully\r\nKey 1:" + t + ":5 write SUCCESS\r\nRET: 0\r\n");
        EXPECT_THAT(crypto("read 1 " + t + " 5"), HasSubstr("\r\nkey_size: " + std::to_string(c.size) + "\r\n"));
    }
}

// Type 8 (P-256) stores public type 10 first. Type 7 (P-224) with flags 1 stores public type 9
// first. The list shows each pair in write order.
TEST_F(CryptoCommand, GenOfAnEcdsaKeyStoresItsPublicKeyFirst) {
    EXPECT_EQ(crypto("gen 0 8 2 0"),
              "Generated public key successfully\r\nGenerated private key successfully\r\nKey 0:8:2 write SUCCESS\r\nRET: 0\r\n");
    EXPECT_EQ(crypto("gen 0 7 3 1"),
              "Generated public key successfully\r\nGenerated private key successfully\r\nKey 0:7:3 write SUCCESS\r\nRET: 0\r\n");
    EXPECT_EQ(crypto("list 0"), std::string(kListHeader) +
                                    "key:\t0\t10\t0x00000002\r\nkey:\t0\t8\t0x00000002\r\n"
                                    "key:\t0\t9\t0x00000003\r\nkey:\t0\t7\t0x00000003\r\nRET: 0\r\n");
    // 65 bytes: the uncompressed P-256 public point.
    EXPECT_THAT(crypto("read 0 10 2"), HasSubstr("\r\nkey_size: 65\r\n"));
    // The wrapped P-224 key: 28 bytes stored as 32.
    const std::string wrapped = crypto("read 0 7 3");
    EXPECT_THAT(wrapped, HasSubstr("\r\nkey_size: 32\r\n"));
    EXPECT_THAT(wrapped, HasSubstr("\r\nkey_flags: 0x00000001\r\n"));
    // A second run finds the public key already there.
    EXPECT_EQ(crypto("gen 0 8 2 0"),
              "Error: Failed to generate public key\r\nKey 0:8:2 write ERROR: Duplicate key\r\nRET: 1\r\n");
}

TEST_F(CryptoCommand, GenReportsAFailedRandomSource) {
    // The random source fails. Status 1 is printed, and nothing reaches the partition.
    sim_netproc_trng_busy(10);
    EXPECT_EQ(crypto("gen 0 0 1 0"), "Error: Failed to generate random buffer:: 1\r\nRET: 1\r\n");
    EXPECT_EQ(crypto("list 0"), std::string(kListHeader) + "RET: 0\r\n");
}

TEST_F(CryptoCommand, GenCsrStoresThePublicKeyTheRequestAndTheWrappedKey) {
    const std::string steps = "Generated public key successfully\r\nGenerated CSR successfully\r\n"
                              "Generated private key successfully\r\n";
    // With no subject, the default is used. The request becomes record type 11, between the public
    // key (10) and the wrapped private key (8).
    EXPECT_EQ(crypto("gen_csr 0 C1 0"), "Warning: Subject name is required for CSR generation\r\n"
                                        "Using default subject name: CN=Default Subject, O=Default Org, C=Default "
                                        "Country\r\n" +
                                            steps + "Key 0:8:C1 write SUCCESS\r\nRET: 0\r\n");
    // Flags with the wrap bit already set make the same records.
    EXPECT_EQ(crypto("gen_csr 1 C2 1  CN=Desk Unit 7, O=Orvex "), steps + "Key 1:8:C2 write SUCCESS\r\nRET: 0\r\n");
    EXPECT_EQ(crypto("list 0"), std::string(kListHeader) +
                                    "key:\t0\t10\t0x000000C1\r\nkey:\t0\t11\t0x000000C1\r\nkey:\t0\t8\t0x000000C1\r\n"
                                    "RET: 0\r\n");
    EXPECT_EQ(crypto("list 1"), std::string(kListHeader) +
                                    "key:\t1\t10\t0x000000C2\r\nkey:\t1\t11\t0x000000C2\r\nkey:\t1\t8\t0x000000C2\r\n"
                                    "RET: 0\r\n");
    for(const char* args : {"read 0 8 C1", "read 1 8 C2"}) {
        const std::string key = crypto(args);
        EXPECT_THAT(key, HasSubstr("\r\nkey_flags: 0x00000001\r\n")) << args;
        EXPECT_THAT(key, HasSubstr("\r\nkey_size: 32\r\n")) << args;
        EXPECT_THAT(key, HasSubstr("read SUCCESS\r\nRET: 0\r\n")) << args;
    }
    // The public key is written before the wrap flag is added, so its flags stay 0.
    EXPECT_THAT(crypto("read 1 10 C2"), HasSubstr("\r\nkey_flags: 0x00000000\r\n"));
}

TEST_F(CryptoCommand, ACsrLongerThanARecordIsAFailedStep) {
    // Distinct attributes (a repeated one replaces the earlier value).
    std::string subject;
    // Five different attributes of 220 characters each make a subject too long for the request to
    // fit in one record.
    for(const char* attribute : {"CN", "O", "OU", "L", "ST"}) {
        subject += std::string(subject.empty() ? "" : ", ") + attribute + "=" + std::string(220, attribute[0]);
    }
    EXPECT_EQ(crypto("gen_csr 0 D 0 " + subject),
              "Generated public key successfully\r\nError: Failed to generate CSR\r\nKey 0:8:D write ERROR: Fail\r\n"
              "RET: 1\r\n");
    // The public key stays; neither the request nor the private key was stored.
    EXPECT_EQ(crypto("list 0"), std::string(kListHeader) + "key:\t0\t10\t0x0000000D\r\nRET: 0\r\n");
}

TEST(CryptoCommandReports, StatusReportsAndTypeNames) {
    const struct {
        UmboHalCryptoStatus status;
        const char* text;
    } cases[] = {
        {UmboHalCryptoStatusOk, "Key 1:12:ABCDEF01 write SUCCESS\r\nRET: 0\r\n"},
        {UmboHalCryptoStatusFail, "Key 1:12:ABCDEF01 write ERROR: Fail\r\nRET: 1\r\n"},
        {UmboHalCryptoStatusFailWrite, "Key 1:12:ABCDEF01 write ERROR: Write error\r\nRET: 1\r\n"},
        {UmboHalCryptoStatusStorageFull, "Key 1:12:ABCDEF01 write ERROR: Storage full\r\nRET: 1\r\n"},
        {UmboHalCryptoStatusDuplicate, "Key 1:12:ABCDEF01 write ERROR: Duplicate key\r\nRET: 1\r\n"},
        {UmboHalCryptoStatusNotFound, "Key 1:12:ABCDEF01 write ERROR: Key not found\r\nRET: 1\r\n"},
        {UmboHalCryptoStatusErrorCrc, "Key 1:12:ABCDEF01 write ERROR: CRC error\r\nRET: 1\r\n"},
        {static_cast<UmboHalCryptoStatus>(7), "Key 1:12:ABCDEF01 write ERROR: Unknown error\r\nRET: 1\r\n"},
    };
    for(const auto& c : cases) {
        // Calls the report function directly on a prepared key, with no storage call made.
        const std::string output = run_in_command_thread([&](UmboString*) {
            UmboHalCryptoKey* key = umbo_hal_crypto_storage_alloc(UmboHalCryptoPartitionUser);
            key->header.type = UmboHalCryptoKeyTypeCrtDerEcdsa256;
            key->header.id = 0xABCDEF01;
            crypto_command_show_status(c.status, key, "write");
            umbo_hal_crypto_storage_free(key);
        });
        // Type 12 prints in decimal and the id in upper-case hex. The status 7 has no text of its
        // own and prints "Unknown error".
        EXPECT_EQ(output, c.text) << c.status;
    }
    EXPECT_STREQ(crypto_command_show_type(0), "UmboHalCryptoKeyTypeAes128");
    EXPECT_STREQ(crypto_command_show_type(7), "UmboHalCryptoKeyTypeEcdsaPriv224");
    EXPECT_STREQ(crypto_command_show_type(11), "UmboHalCryptoKeyTypeCsrDerEcdsa256");
    EXPECT_STREQ(crypto_command_show_type(15), "UmboHalCryptoKeyTypeMatterDeviceInfo");
    // The first value past the table, and the largest 32-bit value, both give "Unknown type".
    EXPECT_STREQ(crypto_command_show_type(16), "Unknown type");
    EXPECT_STREQ(crypto_command_show_type(0xFFFFFFFF), "Unknown type");
}

} // namespace
