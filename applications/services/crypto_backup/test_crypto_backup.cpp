// The key backup server in the process: the test plays the host on channel 6
// through the intercom's fake; the network processor's stand-in holds the
// common flash (in memory), seen through a counting flash that forwards to
// the driver's calls.

#include "crypto_backup/crypto_backup.h"
#include "crypto_backup_internal.h"

#include "intercom/fake/intercom_fake.h"
#include "netproc_flash.h"
#include "sim_netproc.h"
#include "sim_netproc_flash.h"
#include "sim_netproc_wifi.h"
#include "umbo_test.h"

#include "umbo_hal/umbo_hal_crypto_storage.h"

#include "umbo/core/record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

using intercom_fake::Bytes;
using intercom_fake::IntercomFake;

// Upper bound for every wait on answer frames or on a send held in the link; a full read must
// finish within it.
constexpr uint32_t kAnswerWaitMs = 30000;
// Blocks in one full read of the area; a read answers with one Ask and then this many block
// frames.
constexpr uint32_t kBlocks = CRYPTO_BACKUP_AREA_SIZE / CRYPTO_BACKUP_BLOCK_SIZE;
// Status the injected flash faults return; any value other than SL_STATUS_OK would do, as the
// tests only check that the server answers Nack.
constexpr sl_status_t kFlashFault = 0x1234;

// ---- The counting flash --------------------------------------------------------------

struct Call {
    // True for a program or erase call, false for a read.
    bool write;
    uint32_t address;
    size_t length;
    // The driver's erase flag as passed; always 0 for a logged read.
    uint8_t erase;
};

// Guards g_calls: the counting calls run on the server's thread while the test thread reads the
// log through writes().
std::mutex g_calls_mutex;
std::vector<Call> g_calls;
std::atomic<int> g_fail_read_number{-1}; // the read call (0 = the next) that fails
std::atomic<bool> g_drop_bit{false};     // programs clear one bit too many

sl_status_t counting_read(uint32_t address, size_t length, uint8_t* output) {
    {
        std::lock_guard<std::mutex> lock(g_calls_mutex);
        g_calls.push_back({false, address, length, 0});
    }
    // fetch_sub returns the old value, so only the read that finds 0 fails: starting from 3, reads
    // one to three pass (seeing 3, 2, 1) and the fourth fails; from -1 the value only falls
    // further, so no read fails.
    if(g_fail_read_number.fetch_sub(1) == 0) return kFlashFault;
    return sl_si91x_command_to_read_common_flash(address, length, output);
}

sl_status_t counting_write(uint32_t address, const uint8_t* data, uint16_t length, uint8_t erase) {
    {
        std::lock_guard<std::mutex> lock(g_calls_mutex);
        g_calls.push_back({true, address, length, erase});
    }
    // Only programs with data are altered; an erase call passes through unchanged.
    if(g_drop_bit && erase == 0 && length > 0) {
        // The change is made on a copy, so the caller's buffer keeps the intended bytes and a
        // read-back compared against it finds the difference.
        std::vector<uint8_t> dropped(data, data + length);
        dropped[0] &= 0xFE; // the first byte loses its lowest bit
        return sl_si91x_command_to_write_common_flash(address, dropped.data(), length, erase);
    }
    return sl_si91x_command_to_write_common_flash(address, data, length, erase);
}

// Installed once in SetUpTestSuite; as a namespace constant it outlives every request, as
// crypto_backup_set_flash requires.
const CryptoBackupFlash g_counting_flash = {counting_read, counting_write};

// Returns the logged program and erase calls in call order, copied under the lock so the test can
// inspect them without holding it.
std::vector<Call> writes() {
    std::lock_guard<std::mutex> lock(g_calls_mutex);
    std::vector<Call> found;
    for(const Call& call : g_calls) {
        if(call.write) found.push_back(call);
    }
    return found;
}

// ---- Records ---------------------------------------------------------------------------

Bytes request(uint32_t cmd, uint32_t address = 0, uint32_t data_size = 0, const Bytes& data = {}) {
    // Fields go in host byte order at offsets 0, 4 and 8; data longer than one block is cut to a
    // block, and any unfilled part of the record stays 0. data_size is written as given, so it can
    // disagree with the data actually carried.
    Bytes bytes(CRYPTO_BACKUP_EVENT_SIZE, 0);
    std::memcpy(bytes.data(), &cmd, 4);
    std::memcpy(bytes.data() + 4, &address, 4);
    std::memcpy(bytes.data() + 8, &data_size, 4);
    if(!data.empty()) {
        std::memcpy(bytes.data() + 12, data.data(), std::min<size_t>(data.size(), CRYPTO_BACKUP_BLOCK_SIZE));
    }
    return bytes;
}

// Reads the 32-bit field at byte offset `at` in host byte order, the inverse of what request()
// writes.
uint32_t u32_at(const Bytes& bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Peeks the simulated flash directly, so the read is not logged in g_calls and a test's own checks
// add no calls.
Bytes area() {
    Bytes bytes(CRYPTO_BACKUP_AREA_SIZE);
    EXPECT_TRUE(sim_netproc_flash_peek(0, bytes.data(), bytes.size()));
    return bytes;
}

Bytes flash_at(uint32_t address, size_t length) {
    Bytes bytes(length);
    EXPECT_TRUE(sim_netproc_flash_peek(address, bytes.data(), length));
    return bytes;
}

// Programs through the driver call itself, not the counting flash, so a test's setup writes never
// appear in writes(); ASSERT_EQ here ends only this helper on failure.
void program(uint32_t address, const Bytes& data) {
    ASSERT_EQ(SL_STATUS_OK, sl_si91x_command_to_write_common_flash(address, data.data(),
                                                                   static_cast<uint16_t>(data.size()), 0));
}

// Every answer frame is one whole record with address 0 and data_size 0 for
// the bare answers.
void expect_bare(const Bytes& frame, uint32_t cmd) {
    ASSERT_EQ(CRYPTO_BACKUP_EVENT_SIZE, frame.size());
    EXPECT_EQ(cmd, u32_at(frame, 0));
    EXPECT_EQ(0u, u32_at(frame, 4));
    EXPECT_EQ(0u, u32_at(frame, 8));
    // The data part, exactly one block after the three header fields, must be all zero.
    EXPECT_EQ(Bytes(CRYPTO_BACKUP_BLOCK_SIZE, 0), Bytes(frame.begin() + 12, frame.end()));
}

class CryptoBackup : public testing::Test {
protected:
    // The static flag keeps the one-time start-up from running again if the suite set-up is
    // entered a second time in the process.
    static void SetUpTestSuite() {
        static bool started = false;
        if(started) return;
        started = true;
        sl_wifi_device_configuration_t configuration;
        std::memset(&configuration, 0, sizeof(configuration));
        ASSERT_EQ(SL_STATUS_OK, sl_wifi_init(&configuration, nullptr, nullptr));
        IntercomFake::start();
        umbo_record_create("wifi", nullptr);
        // The key-storage lock is made on first use; made here, it is not
        // counted against a test.
        umbo_hal_crypto_storage_lock();
        umbo_hal_crypto_storage_unlock();
        // Installed before the server starts, so no request can be running and every flash call
        // the server makes is logged.
        crypto_backup_set_flash(&g_counting_flash);
        crypto_backup_server_init();
    }

    void SetUp() override {
        // Erases the area through the driver directly, unlogged, so each test starts from all 0xFF
        // with an empty log and no injected fault in the counting flash.
        ASSERT_EQ(SL_STATUS_OK, sl_si91x_command_to_write_common_flash(0, nullptr, CRYPTO_BACKUP_AREA_SIZE, 1));
        std::lock_guard<std::mutex> lock(g_calls_mutex);
        g_calls.clear();
        g_fail_read_number = -1;
        g_drop_bit = false;
    }

    void TearDown() override {
        // Status 0 is passed for both driver flash calls, so a fault injected by a test and left
        // unused does not reach the next test.
        sim_netproc_fail("sl_si91x_command_to_write_common_flash", 0);
        sim_netproc_fail("sl_si91x_command_to_read_common_flash", 0);
    }

    // Sends `payload` and returns the next `count` frames on channel 6.
    std::vector<Bytes> ask(const Bytes& payload, size_t count = 1) {
        IntercomFake& link = IntercomFake::start();
        // Counted before delivering, so frames left on the channel by earlier tests are skipped.
        size_t before = link.sent_count(IntercomChannelCryptoBackup);
        link.deliver(IntercomChannelCryptoBackup, payload);
        return answers(before, count);
    }

    std::vector<Bytes> answers(size_t from, size_t count) {
        IntercomFake& link = IntercomFake::start();
        std::vector<Bytes> frames;
        // wait_sent compares against the channel's total sent count, hence from + count; on
        // timeout the failure is recorded and an empty vector returned.
        if(!link.wait_sent(IntercomChannelCryptoBackup, from + count, kAnswerWaitMs)) {
            ADD_FAILURE() << "only " << link.sent_count(IntercomChannelCryptoBackup) - from << " of " << count
                          << " answers";
            return frames;
        }
        for(const auto& frame : link.sent(IntercomChannelCryptoBackup, from)) frames.push_back(frame.payload);
        // Frames beyond the first count are cut off, so a caller sees exactly the answers it asked
        // for.
        frames.resize(count);
        return frames;
    }
};

TEST_F(CryptoBackup, ReadSendsAskThenTheWholeAreaInFortyBlocks) {
    // Bytes at the start, across 0x3FFE to 0x4000 and at the last byte 0x4FFF, so a misplaced or
    // missing block shows in the comparison.
    program(0, {0x01, 0x02, 0x03});
    program(0x3FFE, {0xA5, 0x5A, 0x11});
    program(0x4FFF, {0x42});
    const Bytes expected = area();

    // The request's address and size are ignored.
    const size_t before = IntercomFake::start().sent_count(IntercomChannelCryptoBackup);
    std::vector<Bytes> frames = ask(request(CryptoBackupCmdRead, 0x4000, 28), 1 + kBlocks);
    ASSERT_EQ(1 + kBlocks, frames.size());
    expect_bare(frames[0], CryptoBackupCmdAsk);
    Bytes read;
    for(uint32_t block = 0; block < kBlocks; block++) {
        const Bytes& frame = frames[1 + block];
        ASSERT_EQ(CRYPTO_BACKUP_EVENT_SIZE, frame.size());
        EXPECT_EQ(uint32_t(CryptoBackupCmdRead), u32_at(frame, 0)) << block;
        EXPECT_EQ(0u, u32_at(frame, 4)) << block;
        // Each block frame has address 0 and a full data_size; a block's place in the area is
        // known only from its order after the Ask.
        EXPECT_EQ(CRYPTO_BACKUP_BLOCK_SIZE, u32_at(frame, 8)) << block;
        read.insert(read.end(), frame.begin() + 12, frame.end());
    }
    EXPECT_EQ(expected, read);
    // A read makes no program or erase call.
    EXPECT_TRUE(writes().empty());
    // Nothing more follows.
    umbo_delay_ms(50);
    // After 50 ms the channel holds exactly the Ask and the blocks: the read sends nothing more.
    EXPECT_EQ(before + 1 + kBlocks, IntercomFake::start().sent_count(IntercomChannelCryptoBackup));
}

TEST_F(CryptoBackup, AFlashReadFailureEndsTheReadWithNackAfterTheBlocksSent) {
    g_fail_read_number = 3; // the fourth block
    // Reads one to three succeed, so the answer is the Ask, three blocks and a Nack: five frames.
    std::vector<Bytes> frames = ask(request(CryptoBackupCmdRead), 1 + 3 + 1);
    ASSERT_EQ(5u, frames.size());
    expect_bare(frames[0], CryptoBackupCmdAsk);
    for(int block = 1; block <= 3; block++) EXPECT_EQ(uint32_t(CryptoBackupCmdRead), u32_at(frames[block], 0));
    expect_bare(frames[4], CryptoBackupCmdNack);
    // The server takes the next request normally.
    expect_bare(ask(request(CryptoBackupCmdNwpInit))[0], CryptoBackupCmdAsk);
}

TEST_F(CryptoBackup, AWriteOf28BytesIsOneProgramWithoutErase) {
    Bytes data(28);
    // Bytes 0x30 to 0x4B, distinct from each other and from the erased 0xFF.
    for(size_t i = 0; i < data.size(); i++) data[i] = uint8_t(0x30 + i);
    expect_bare(ask(request(CryptoBackupCmdWrite, 0x4000, 28, data))[0], CryptoBackupCmdAsk);
    std::vector<Call> written = writes();
    ASSERT_EQ(1u, written.size());
    EXPECT_EQ(0x4000u, written[0].address);
    EXPECT_EQ(28u, written[0].length);
    // The check read before the program is not in writes(), so the one call here is the program
    // itself.
    EXPECT_EQ(0u, written[0].erase);
    EXPECT_EQ(data, flash_at(0x4000, 28));
    // The four bytes after the range are still 0xFF from SetUp, so exactly 28 bytes were
    // programmed.
    EXPECT_EQ(Bytes(4, 0xFF), flash_at(0x4000 + 28, 4));
}

TEST_F(CryptoBackup, MalformedWritesAreNackedAndWriteNothing) {
    struct Case {
        const char* what;
        Bytes payload;
    };
    // A valid 16-byte write; it is cut down to make the 11-byte case and sent last as the one
    // accepted write.
    Bytes full = request(CryptoBackupCmdWrite, 0x100, 16, Bytes(16, 0x00));
    Bytes short_data = request(CryptoBackupCmdWrite, 0x100, 20, Bytes(20, 0x00));
    // Declares 20 bytes of data but carries only 10 after the header.
    short_data.resize(CRYPTO_BACKUP_HEADER_SIZE + 10);
    Bytes eleven = full;
    // Shorter than the header's three 4-byte fields.
    eleven.resize(11);
    // Worked bounds: 0x4F00 + 0x200 = 0x5100 ends past the area's end at 0x5000, and 0xFFFFFF00 +
    // 0x200 overflows 32 bits to 0x100, which lands inside the area.
    const Case cases[] = {
        {"empty payload", {}},
        {"11 bytes", eleven},
        {"data_size 513", request(CryptoBackupCmdWrite, 0x100, 513, Bytes(512, 0x00))},
        {"data_size beyond the bytes received", short_data},
        {"address at the area's end", request(CryptoBackupCmdWrite, 0x5000, 1, {0x00})},
        {"range past the area's end", request(CryptoBackupCmdWrite, 0x4F00, 0x200, Bytes(0x200, 0x00))},
        {"range that wraps around", request(CryptoBackupCmdWrite, 0xFFFFFF00u, 0x200, Bytes(0x200, 0x00))},
        {"address far outside", request(CryptoBackupCmdWrite, 0x10000, 4, Bytes(4, 0x00))},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_bare(ask(c.payload)[0], CryptoBackupCmdNack);
    }
    EXPECT_TRUE(writes().empty());
    // No case programmed anything: the whole area is still erased.
    EXPECT_EQ(Bytes(CRYPTO_BACKUP_AREA_SIZE, 0xFF), area());
    // A well-formed one still goes through.
    expect_bare(ask(full)[0], CryptoBackupCmdAsk);
    EXPECT_EQ(Bytes(16, 0x00), flash_at(0x100, 16));
}

TEST_F(CryptoBackup, AWriteNeverAndsSilently) {
    // 0x0F and 0xF0 only clear bits of the erased 0xFF, so this is the one program call so far.
    expect_bare(ask(request(CryptoBackupCmdWrite, 0x200, 2, {0x0F, 0xF0}))[0], CryptoBackupCmdAsk);
    ASSERT_EQ(1u, writes().size());

    // A bit that would have to go from 0 to 1: Nack, nothing written.
    expect_bare(ask(request(CryptoBackupCmdWrite, 0x200, 2, {0x1F, 0xF0}))[0], CryptoBackupCmdNack);
    // 0x1F over 0x0F needs bit 4 set again, which a program cannot do; the count stays 1.
    EXPECT_EQ(1u, writes().size());
    EXPECT_EQ((Bytes{0x0F, 0xF0}), flash_at(0x200, 2));

    // The same bytes again (a retry after a lost Ask): Ask, no program.
    expect_bare(ask(request(CryptoBackupCmdWrite, 0x200, 2, {0x0F, 0xF0}))[0], CryptoBackupCmdAsk);
    EXPECT_EQ(1u, writes().size());

    // Clearing more bits is a plain program.
    expect_bare(ask(request(CryptoBackupCmdWrite, 0x200, 2, {0x0E, 0x00}))[0], CryptoBackupCmdAsk);
    // 0x0F to 0x0E clears bit 0 and 0xF0 to 0x00 clears the high four bits, so a second program is
    // made.
    EXPECT_EQ(2u, writes().size());
    EXPECT_EQ((Bytes{0x0E, 0x00}), flash_at(0x200, 2));
}

TEST_F(CryptoBackup, AReadBackDifferenceIsNack) {
    // With the drop, 0x11 lands as 0x10; the one program call is made and the difference found
    // after it gives Nack.
    g_drop_bit = true;
    expect_bare(ask(request(CryptoBackupCmdWrite, 0x300, 4, {0x11, 0x22, 0x33, 0x44}))[0], CryptoBackupCmdNack);
    EXPECT_EQ(1u, writes().size());
}

TEST_F(CryptoBackup, FlashFailuresAreNack) {
    // The injected driver fault hits the first program; no bytes change.
    sim_netproc_fail_count("sl_si91x_command_to_write_common_flash", kFlashFault, 1);
    expect_bare(ask(request(CryptoBackupCmdWrite, 0x300, 4, {0x11, 0x22, 0x33, 0x44}))[0], CryptoBackupCmdNack);
    EXPECT_EQ(Bytes(4, 0xFF), flash_at(0x300, 4));

    g_fail_read_number = 0; // the check before the program
    expect_bare(ask(request(CryptoBackupCmdWrite, 0x300, 4, {0x11, 0x22, 0x33, 0x44}))[0], CryptoBackupCmdNack);
    EXPECT_EQ(Bytes(4, 0xFF), flash_at(0x300, 4));

    // Programmed before the fault is injected, so this helper write is not the one that fails.
    program(0x10, {0x00});
    sim_netproc_fail_count("sl_si91x_command_to_write_common_flash", kFlashFault, 1);
    expect_bare(ask(request(CryptoBackupCmdUserDataWipe))[0], CryptoBackupCmdNack);
    // The failed erase leaves the byte programmed: a wipe that did not erase answers Nack.
    EXPECT_EQ(Bytes{0x00}, flash_at(0x10, 1));
}

TEST_F(CryptoBackup, UserDataWipeErasesTheWholeAreaAtWarning) {
    umbo_test::LogCapture log;
    // Data at both ends of the area, so a partial erase would show.
    program(0, Bytes(64, 0x00));
    program(0x4FC0, Bytes(64, 0x12));
    expect_bare(ask(request(CryptoBackupCmdUserDataWipe))[0], CryptoBackupCmdAsk);
    EXPECT_EQ(Bytes(CRYPTO_BACKUP_AREA_SIZE, 0xFF), area());
    std::vector<Call> written = writes();
    // A single erase call over the whole area, not one per block.
    ASSERT_EQ(1u, written.size());
    EXPECT_EQ(0u, written[0].address);
    EXPECT_EQ(CRYPTO_BACKUP_AREA_SIZE, written[0].length);
    EXPECT_EQ(1u, written[0].erase);
    EXPECT_NE(std::string::npos, log.text().find("User Data Wipe command received")) << log.text();
    EXPECT_NE(std::string::npos, log.text().find("Wiped NWP flash")) << log.text();
}

TEST_F(CryptoBackup, OtherCommandsAnswerAskOrError) {
    program(0x40, {0x55});
    const Bytes before = area();
    expect_bare(ask(request(CryptoBackupCmdNwpInit))[0], CryptoBackupCmdAsk);
    expect_bare(ask(request(CryptoBackupCmdNwpDeinit))[0], CryptoBackupCmdAsk);
    // Each of these command numbers gets Error, with no flash change.
    for(uint32_t cmd : {5u, 6u, 7u, 9u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(cmd);
        expect_bare(ask(request(cmd))[0], CryptoBackupCmdError);
    }
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(before, area());
}

TEST_F(CryptoBackup, RequestsDuringACommandWaitInOrderAndBeyondTheQueueAreNacked) {
    IntercomFake& link = IntercomFake::start();
    size_t before = link.sent_count(IntercomChannelCryptoBackup);
    // The Read's Ask stays in the link: the worker waits there.
    link.hold_tx(true);
    link.deliver(IntercomChannelCryptoBackup, request(CryptoBackupCmdRead));
    // Waits until the worker is blocked sending the Ask, so the requests below arrive while a
    // command runs.
    ASSERT_TRUE(link.wait_tx_waiting(1, kAnswerWaitMs));
    // Four wait in the queue, two more are refused; the receive thread is
    // never held up.
    const uint32_t queued[CRYPTO_BACKUP_QUEUE_LENGTH] = {CryptoBackupCmdNwpInit, 9, CryptoBackupCmdNwpDeinit, 7};
    // These fill the queue exactly, the array being sized by CRYPTO_BACKUP_QUEUE_LENGTH.
    for(uint32_t cmd : queued) link.deliver(IntercomChannelCryptoBackup, request(cmd));
    link.deliver(IntercomChannelCryptoBackup, request(CryptoBackupCmdNwpInit));
    uint64_t last = link.deliver(IntercomChannelCryptoBackup, request(CryptoBackupCmdWrite, 0, 1, {0x00}));
    // Waiting for delivery of `last` to complete shows a refused request does not block the
    // receive callback.
    EXPECT_TRUE(link.wait_delivered(last, 5000)) << "the receive callback blocked";
    // No frame, the refusals' Nacks included, has left the link yet.
    EXPECT_EQ(before, link.sent_count(IntercomChannelCryptoBackup));
    link.hold_tx(false);

    std::vector<Bytes> frames = answers(before, 1 + kBlocks + CRYPTO_BACKUP_QUEUE_LENGTH + 2);
    ASSERT_EQ(1 + kBlocks + CRYPTO_BACKUP_QUEUE_LENGTH + 2, frames.size());
    expect_bare(frames[0], CryptoBackupCmdAsk);
    for(uint32_t block = 0; block < kBlocks; block++) EXPECT_EQ(0u, u32_at(frames[1 + block], 0)) << block;
    // After the blocks: the four queued requests answered in arrival order, then one Nack for each
    // refused request.
    size_t at = 1 + kBlocks;
    expect_bare(frames[at++], CryptoBackupCmdAsk);
    expect_bare(frames[at++], CryptoBackupCmdError);
    expect_bare(frames[at++], CryptoBackupCmdAsk);
    expect_bare(frames[at++], CryptoBackupCmdError);
    expect_bare(frames[at++], CryptoBackupCmdNack);
    expect_bare(frames[at++], CryptoBackupCmdNack);
    // The refused Write wrote nothing.
    EXPECT_TRUE(writes().empty());
    // The refused Write's byte at 0 is still erased.
    EXPECT_EQ(Bytes{0xFF}, flash_at(0, 1));
}

TEST_F(CryptoBackup, FlashWorkWaitsForTheKeyStorageLock) {
    IntercomFake& link = IntercomFake::start();
    size_t before = link.sent_count(IntercomChannelCryptoBackup);
    // Held by the test, so the worker must wait before any flash work.
    umbo_hal_crypto_storage_lock();
    link.deliver(IntercomChannelCryptoBackup, request(CryptoBackupCmdWrite, 0x400, 2, {0x12, 0x34}));
    umbo_delay_ms(200);
    // After 200 ms neither the answer nor the program has happened.
    EXPECT_EQ(before, link.sent_count(IntercomChannelCryptoBackup));
    EXPECT_EQ(Bytes(2, 0xFF), flash_at(0x400, 2));
    umbo_hal_crypto_storage_unlock();
    // Unlocking lets the write finish: Ask, then the bytes are in flash.
    expect_bare(answers(before, 1)[0], CryptoBackupCmdAsk);
    EXPECT_EQ((Bytes{0x12, 0x34}), flash_at(0x400, 2));
}

TEST_F(CryptoBackup, TheLockIsNotHeldWhileAReadWaitsOnTheLink) {
    IntercomFake& link = IntercomFake::start();
    size_t before = link.sent_count(IntercomChannelCryptoBackup);
    link.deliver(IntercomChannelCryptoBackup, request(CryptoBackupCmdRead));
    // Waits for the Ask and two blocks, so the read is under way before the link is held.
    ASSERT_TRUE(link.wait_sent(IntercomChannelCryptoBackup, before + 3, kAnswerWaitMs));
    // A block waits in the link.
    link.hold_tx(true);
    // Now one block is held in the send path.
    ASSERT_TRUE(link.wait_tx_waiting(1, kAnswerWaitMs));
    std::atomic<bool> taken{false};
    // If the worker kept the key-storage lock while sending, this thread could not take it until
    // hold_tx(false).
    UmboThread* other = umbo_test::start_thread("KeyUser", [&taken] {
        umbo_hal_crypto_storage_lock();
        taken = true;
        umbo_hal_crypto_storage_unlock();
    });
    EXPECT_TRUE(umbo_test::eventually([&taken] { return taken.load(); }, 5000));
    link.hold_tx(false);
    umbo_test::finish(other);
    // Releasing the link lets the read complete with every block.
    EXPECT_EQ(1 + kBlocks, answers(before, 1 + kBlocks).size());
}

} // namespace
