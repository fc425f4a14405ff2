// The boot loader's security record (MBR) as the firmware reads it: the
// security record of the identity in use, read without the driver.

#include "netproc_identity.h"
#include "sim_netproc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

using Record = std::array<uint8_t, NETPROC_MBR_SIZE>;

// A state folder holding an identity file with `record`, removed afterwards.
class IdentityFolder {
public:
    explicit IdentityFolder(const Record& record) {
        char pattern[] = "/tmp/netproc_mbr_test_XXXXXX";
        char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made != nullptr ? made : "";
        std::string hex;
        char digits[3];
        for(uint8_t byte : record) {
            std::snprintf(digits, sizeof(digits), "%02x", byte);
            hex += digits;
        }
        std::ofstream(path_ + "/netproc_identity")
            << "firmware_version=17.11.2.10.1.0.0.26\n"
            << "wifi_mac=02:00:00:00:00:01\n"
            << "bt_mac=02:00:00:00:00:02\n"
            << "security_record=" << hex << "\n";
    }
    ~IdentityFolder() {
        sim_netproc_set_state_dir(nullptr);
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const std::string& path() const {
        return path_;
    }

private:
    std::string path_;
};

Record read_mbr() {
    Record record;
    record.fill(0xEE);
    EXPECT_EQ(netproc_mbr_read(record.data()), SL_STATUS_OK);
    return record;
}

TEST(NetprocMbr, IsTheSecurityRecordOfTheIdentityFile) {
    Record written{};
    for(size_t i = 0; i < written.size(); i++) written[i] = static_cast<uint8_t>(i * 7 + 3);
    written[343] = 0x04;
    IdentityFolder folder(written);
    ASSERT_TRUE(sim_netproc_set_state_dir(folder.path().c_str()));

    // The driver is down: the record is flash the application core reads.
    EXPECT_EQ(read_mbr(), written);
    Record control{};
    sim_netproc_get_security_record(control.data());
    EXPECT_EQ(control, written);
}

TEST(NetprocMbr, FixedIdentityHasNoSecurityFeatures) {
    ASSERT_TRUE(sim_netproc_set_state_dir(nullptr));
    EXPECT_EQ(read_mbr(), Record{});
}

TEST(NetprocMbr, NullRecordIsRefused) {
    EXPECT_EQ(netproc_mbr_read(nullptr), SL_STATUS_NULL_POINTER);
}

} // namespace
