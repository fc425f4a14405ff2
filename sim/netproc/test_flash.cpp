// The network processor stand-in's common flash: programming clears bits
// only, erases are whole aligned blocks, ranges are checked, the file in
// the state folder keeps the flash across restarts, and a power cut stops
// a program after the chosen number of bytes.

#include "netproc_bringup.h"
#include "netproc_flash.h"
#include "sim_netproc.h"
#include "sim_netproc_flash.h"
#include "sim_netproc_wifi.h"

#include "test_state_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Every sl_wifi_init in these tests uses this one configuration: in SetUp, in the forked child,
// and when the parent reopens the state as a restarted device.
const sl_wifi_device_configuration_t kConfiguration = {
    0x31, nullptr, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_WORLD_DOMAIN,
    {SL_WIFI_CLIENT_MODE, SL_WIFI_SYSTEM_WLAN_BLE_MODE, 0x37, 0x80000001u, 0x81000000u, 0xA0402000u, 0xC0000000u,
     0x80000000u, 0xC81E1A50u, 0x00000802u, 0x00000001u},
    1, 1, 1, 0, 0};


// If the file cannot be opened, the stream yields nothing at once, so the result is an empty
// vector rather than an error.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failed read is only recorded by EXPECT_EQ, so the test goes on with the value-initialised
// buffer of zeros, and the comparison that follows fails too.
Bytes flash_read(uint32_t address, size_t length) {
    Bytes out(length);
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(address, length, out.data()), SL_STATUS_OK);
    return out;
}

// The size is cut to 16 bits for the write call; every buffer in these tests is far below 65536
// bytes, so the cast keeps the length.
sl_status_t program(uint32_t address, const Bytes& data) {
    return sl_si91x_command_to_write_common_flash(address, data.data(), static_cast<uint16_t>(data.size()),
                                                  SL_SI91X_COMMON_FLASH_PROGRAM);
}

// An erase goes through the same write call, with no data and the mode argument choosing erase, so
// failure injection on the write call also hits erases.
sl_status_t erase(uint32_t address, uint32_t length) {
    return sl_si91x_command_to_write_common_flash(address, nullptr, static_cast<uint16_t>(length),
                                                  SL_SI91X_COMMON_FLASH_ERASE);
}

class NetprocFlash : public testing::Test {
protected:
    // Reset and a cleared state folder come before init, so each test starts on fresh, all-0xFF
    // memory with no file behind it; ASSERT_EQ stops the test if init fails.
    void SetUp() override {
        sim_netproc_reset();
        sim_netproc_set_state_dir(nullptr);
        ASSERT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
    }
    // Clearing the folder here keeps a test's state folder from being used again once TearDown
    // returns.
    void TearDown() override {
        sim_netproc_reset();
        sim_netproc_set_state_dir(nullptr);
    }
};

TEST_F(NetprocFlash, StartsErasedAndProgrammingOnlyClearsBits) {
    EXPECT_EQ(flash_read(0, NETPROC_COMMON_FLASH_SIZE), Bytes(NETPROC_COMMON_FLASH_SIZE, 0xFF));
    ASSERT_EQ(program(0x4000, {0xF0, 0x0F, 0xAA, 0x12}), SL_STATUS_OK);
    ASSERT_EQ(program(0x4001, {0xFF, 0x55, 0x34}), SL_STATUS_OK);
    // Worked bytes: 0x4001 stays 0x0F, 0x4002 becomes 0xAA & 0x55 = 0x00, 0x4003 becomes 0x12 &
    // 0x34 = 0x10, while 0x3FFF and 0x4004 stay 0xFF, so only the programmed range changes.
    EXPECT_EQ(flash_read(0x3FFF, 6), (Bytes{0xFF, 0xF0, 0x0F & 0xFF, 0xAA & 0x55, 0x12 & 0x34, 0xFF}));
    ASSERT_EQ(program(0x4000, {0xFF}), SL_STATUS_OK);
    EXPECT_EQ(flash_read(0x4000, 1), Bytes{0xF0}) << "a 0 bit never goes back to 1 by programming";
}

TEST_F(NetprocFlash, EraseWorksOnWholeAlignedBlocksAndRefusesTheRestChangingNothing) {
    const Bytes zeros(32, 0x00);
    // Each 32-byte run straddles a block border: 0x0FF0..0x100F spans blocks 0x0000 and 0x1000,
    // and 0x1FF0..0x200F spans blocks 0x1000 and 0x2000. This lets the erase of block 0x1000 be
    // checked against its neighbours.
    for(uint32_t address : {0x0FF0u, 0x1000u, 0x1FF0u, 0x2000u}) ASSERT_EQ(program(address, zeros), SL_STATUS_OK);
    const struct {
        uint32_t address;
        uint32_t length;
        sl_status_t status;
    } refused[] = {
        {0x1001, 0x1000, SL_STATUS_INVALID_PARAMETER},
        {0x1000, 0x0FFF, SL_STATUS_INVALID_PARAMETER},
        {0x1000, 0x1001, SL_STATUS_INVALID_PARAMETER},
        {0xF000, 0x2000, SL_STATUS_INVALID_RANGE},
    };
    // The cases are an unaligned start, a length one byte short, a length one byte long, and an
    // aligned erase ending at 0x11000, past the area. After each one the zeros at 0x1000 must
    // still be there.
    for(const auto& c : refused) {
        EXPECT_EQ(erase(c.address, c.length), c.status) << std::hex << c.address << "+" << c.length;
        EXPECT_EQ(flash_read(0x1000, 32), zeros) << std::hex << c.address << "+" << c.length;
    }
    ASSERT_EQ(erase(0x1000, 0x1000), SL_STATUS_OK);
    EXPECT_EQ(flash_read(0x0FF0, 16), Bytes(16, 0x00)) << "the block before stays";
    EXPECT_EQ(flash_read(0x1000, 0x1000), Bytes(0x1000, 0xFF));
    EXPECT_EQ(flash_read(0x2000, 32), zeros) << "the block after stays";
    // A length of 0x5000 covers five whole blocks in one call.
    ASSERT_EQ(erase(0, 0x5000), SL_STATUS_OK) << "the whole key area";
    EXPECT_EQ(flash_read(0, 0x5000), Bytes(0x5000, 0xFF));
}

TEST_F(NetprocFlash, CallsOutsideTheAreaFailWithoutEffect) {
    uint8_t byte = 0;
    Bytes data(16, 0);
    const uint32_t end = NETPROC_COMMON_FLASH_SIZE;
    // Only the read at end - 1 of one byte is in range. The read of 16 bytes at 0xFFFFFFFF would
    // wrap to 15 in 32-bit arithmetic, yet it must still be refused.
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(end, 1, &byte), SL_STATUS_INVALID_RANGE);
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(end - 1, 2, &byte), SL_STATUS_INVALID_RANGE);
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(0xFFFFFFFFu, 16, data.data()), SL_STATUS_INVALID_RANGE);
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(end - 1, 1, &byte), SL_STATUS_OK);
    // Here 16 bytes starting 8 before the end overshoot by 8. The check below shows that the 8
    // in-range bytes were not written either.
    EXPECT_EQ(program(end - 8, data), SL_STATUS_INVALID_RANGE);
    EXPECT_EQ(program(0xFFFFFFF8u, data), SL_STATUS_INVALID_RANGE) << "no wrap-around";
    EXPECT_EQ(flash_read(end - 8, 8), Bytes(8, 0xFF));
    // A mode of 2 is refused as a bad parameter, and a program with no data is refused as a null
    // pointer. Neither touches the flash.
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, data.data(), 16, 2), SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, 16, SL_SI91X_COMMON_FLASH_PROGRAM),
              SL_STATUS_NULL_POINTER);
    EXPECT_EQ(flash_read(0, 16), Bytes(16, 0xFF));
}

TEST_F(NetprocFlash, InjectedFailuresAndADownDriverChangeNothing) {
    const Bytes data(8, 0x00);
    sim_netproc_fail_count("sl_si91x_command_to_write_common_flash", 0x10F, 2);
    EXPECT_EQ(program(0, data), 0x10Fu);
    EXPECT_EQ(erase(0, 0x1000), 0x10Fu) << "an erase is the write call";
    EXPECT_EQ(flash_read(0, 8), Bytes(8, 0xFF));
    sim_netproc_fail_count("sl_si91x_command_to_read_common_flash", 0x110, 1);
    uint8_t byte;
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 1, &byte), 0x110u);
    ASSERT_EQ(program(0, data), SL_STATUS_OK);
    ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 1, &byte), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(erase(0, 0x1000), SL_STATUS_NOT_INITIALIZED);
    Bytes peeked(8);
    ASSERT_TRUE(sim_netproc_flash_peek(0, peeked.data(), 8));
    EXPECT_EQ(peeked, data);
}

// Setting the folder creates the identity file and a flash file of NETPROC_COMMON_FLASH_SIZE
// bytes, all 0xFF.
TEST_F(NetprocFlash, TheFlashFileIsCreatedErasedBesideTheIdentityAndKeepsEveryWrite) {
    TestStateDir dir;
    ASSERT_TRUE(sim_netproc_set_state_dir(dir.path().c_str()));
    const Bytes identity_text = read_file(dir.path() + "/netproc_identity");
    ASSERT_FALSE(identity_text.empty());
    EXPECT_EQ(read_file(dir.file(SIM_NETPROC_FLASH_FILE)), Bytes(NETPROC_COMMON_FLASH_SIZE, 0xFF));

    ASSERT_EQ(program(0x4000, {1, 2, 3}), SL_STATUS_OK);
    Bytes file = read_file(dir.file(SIM_NETPROC_FLASH_FILE));
    ASSERT_EQ(file.size(), NETPROC_COMMON_FLASH_SIZE);
    // Byte 0x4003 was not programmed, so it is still 0xFF in the file.
    EXPECT_EQ(Bytes(file.begin() + 0x4000, file.begin() + 0x4004), (Bytes{1, 2, 3, 0xFF})) << "in the file at once";

    ASSERT_TRUE(sim_netproc_set_state_dir(nullptr));
    EXPECT_EQ(flash_read(0x4000, 3), Bytes(3, 0xFF)) << "no folder: fresh memory";
    // Setting the same folder again loads the flash from the file instead of starting erased.
    ASSERT_TRUE(sim_netproc_set_state_dir(dir.path().c_str()));
    EXPECT_EQ(flash_read(0x4000, 3), (Bytes{1, 2, 3})) << "the same device after a restart";
    EXPECT_EQ(read_file(dir.path() + "/netproc_identity"), identity_text) << "the identity is kept";
    ASSERT_EQ(erase(0x4000, 0x1000), SL_STATUS_OK);
    file = read_file(dir.file(SIM_NETPROC_FLASH_FILE));
    EXPECT_EQ(Bytes(file.begin() + 0x4000, file.begin() + 0x5000), Bytes(0x1000, 0xFF));
}

// Cut counts are the number of bytes that reach the file: 0 writes none, 5 writes the first five,
// and 16 writes all of them. The count 100 is larger than the 16-byte program, so all 16 land and
// the process still ends with the power-cut status.
TEST_F(NetprocFlash, APowerCutStopsTheNextProgramAfterItsBytesAndEndsTheProcess) {
    const struct {
        uint32_t cut;
        size_t expected_new; // bytes of the program that reach the file
    } cases[] = {{0, 0}, {5, 5}, {16, 16}, {100, 16}};
    const Bytes data = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                        0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
    for(const auto& c : cases) {
        TestStateDir dir;
        ASSERT_TRUE(sim_netproc_set_state_dir(dir.path().c_str()));
        // 0xAA at 0x100 is written before the fork, so it must survive the child's cut untouched.
        ASSERT_EQ(program(0x100, {0xAA}), SL_STATUS_OK);
        // Fork with the driver down (no event thread), the child brings it up.
        ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if(child == 0) {
            // The exit codes 1, 2 and 3 tell which step went wrong, apart from the expected
            // power-cut exit.
            if(sl_wifi_init(&kConfiguration, nullptr, nullptr) != SL_STATUS_OK) ::_exit(1);
            sim_netproc_flash_cut(c.cut);
            if(erase(0x1000, 0x1000) != SL_STATUS_OK) ::_exit(2); // erases never cut
            program(0x200, data);
            ::_exit(3); // not reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), SIM_NETPROC_POWER_CUT_EXIT_STATUS) << "cut " << c.cut;
        const Bytes file = read_file(dir.file(SIM_NETPROC_FLASH_FILE));
        ASSERT_EQ(file.size(), NETPROC_COMMON_FLASH_SIZE);
        Bytes expected(16, 0xFF);
        // The expected bytes are the first expected_new bytes of data, followed by 0xFF where the
        // cut stopped the program.
        std::copy(data.begin(), data.begin() + c.expected_new, expected.begin());
        EXPECT_EQ(Bytes(file.begin() + 0x200, file.begin() + 0x210), expected) << "cut " << c.cut;
        EXPECT_EQ(file[0x100], 0xAA);
        // The parent opens the same state as a restarted device.
        ASSERT_TRUE(sim_netproc_set_state_dir(dir.path().c_str()));
        // The parent took the driver down before forking, so it must be brought up again to read
        // through the driver.
        ASSERT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
        EXPECT_EQ(flash_read(0x200, 16), expected);
    }
}

TEST_F(NetprocFlash, ACancelledCutWritesEverything) {
    sim_netproc_flash_cut(1);
    // Cancelling disarms the cut, so the next program writes all three bytes and the process goes
    // on.
    sim_netproc_flash_cut_cancel();
    ASSERT_EQ(program(0x10, {0, 0, 0}), SL_STATUS_OK);
    EXPECT_EQ(flash_read(0x10, 3), Bytes(3, 0));
    sim_netproc_flash_cut(1);
    sim_netproc_reset(); // disarms too
    // A reset takes the driver down as well, so init is needed before programming again.
    ASSERT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
    ASSERT_EQ(program(0x20, {0, 0}), SL_STATUS_OK);
    EXPECT_EQ(flash_read(0x20, 2), Bytes(2, 0));
}

} // namespace
