// device_info end to end: the test writes the network processor's identity
// (state/netproc_identity) into the folder before the firmware starts, then
// runs the command over the host link and reads what it prints.
#include "linked_device.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orvex_system {
namespace {

constexpr size_t kSecurityRecordSize = 496;
using SecurityRecord = std::array<uint8_t, kSecurityRecordSize>;

// The identity the tests write: version, addresses, and a security record.
constexpr const char* kFirmwareVersion = "17.11.2.10.1.0.0.26";
constexpr const char* kWifiMac = "0a:6b:1c:2d:3e:4f";
constexpr const char* kBtMac = "1a:2b:3c:4d:5e:6f";

void write_identity(const std::string& dir, const SecurityRecord& record) {
    ASSERT_EQ(::mkdir((dir + "/state").c_str(), 0755), 0);
    std::string hex;
    char digits[3];
    for(uint8_t byte : record) {
        std::snprintf(digits, sizeof(digits), "%02x", byte);
        hex += digits;
    }
    std::ofstream file(dir + "/state/netproc_identity");
    file << "firmware_version=" << kFirmwareVersion << "\n"
         << "wifi_mac=" << kWifiMac << "\n"
         << "bt_mac=" << kBtMac << "\n"
         << "security_record=" << hex << "\n";
    ASSERT_TRUE(file.good());
}

// The "key: value" lines of device_info's output, in order. A line is
// "%-30s: %s": the key padded with blanks to 30 columns.
std::vector<std::pair<std::string, std::string>> pairs_of(const std::string& output) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::istringstream lines(output);
    for(std::string line; std::getline(lines, line, '\n');) {
        if(!line.empty() && line.back() == '\r') line.pop_back();
        if(line.rfind("sl_", 0) != 0) continue;
        const size_t colon = line.find(": ");
        if(colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        const size_t end = key.find(' ');
        EXPECT_EQ(colon, std::max<size_t>(30, end == std::string::npos ? key.size() : end))
            << "key not padded to 30 columns: " << line;
        if(end != std::string::npos) {
            EXPECT_EQ(key.find_first_not_of(' ', end), std::string::npos) << line;
            key.resize(end);
        }
        pairs.emplace_back(key, line.substr(colon + 2));
    }
    return pairs;
}

std::string value_of(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& key) {
    for(const auto& [k, v] : pairs) {
        if(k == key) return v;
    }
    return "(missing)";
}

class DeviceInfoTest : public ::testing::Test {
protected:
    // Starts the device with `record` as its security record, opens a
    // command-line session and runs device_info.
    std::vector<std::pair<std::string, std::string>> start_and_run(const SecurityRecord& record,
                                                                   const std::string& board_line = "") {
        device_ = std::make_unique<LinkedDevice>([&](const std::string& dir) { write_identity(dir, record); });
        EXPECT_TRUE(device_->attach_and_link());
        if(!board_line.empty()) {
            const std::string answer = device_->board().request(board_line);
            EXPECT_EQ(answer.rfind("ok", 0), 0u) << board_line << " -> " << answer;
        }
        cli_ = std::make_unique<CliSession>(*device_);
        EXPECT_TRUE(cli_->open());
        output_ = cli_->run("device_info");
        return pairs_of(output_);
    }

    std::unique_ptr<LinkedDevice> device_;
    std::unique_ptr<CliSession> cli_;
    std::string output_;
};

TEST_F(DeviceInfoTest, ListsTwentySixPairsFromTheIdentityFile) {
    SecurityRecord record{};
    record[343] = 0x04; // network processor firmware: XTS
    record[337] = 0x80; // its anti-roll-back
    record[354] = 0x04; // the application core's debug port disabled
    record[404] = 0x5a; // MBR variant
    const auto pairs = start_and_run(record);
    ASSERT_EQ(pairs.size(), 26u) << ::testing::PrintToString(output_) << device_->diagnostics();
    EXPECT_EQ(pairs.front().first, "sl_firmware_commit");
    EXPECT_EQ(value_of(pairs, "sl_nwp_firmware"), "1711.2.10.1.0.0.26");
    EXPECT_EQ(value_of(pairs, "sl_wifi_mac"), kWifiMac);
    EXPECT_EQ(value_of(pairs, "sl_ble_mac"), kBtMac);
    EXPECT_EQ(value_of(pairs, "sl_nwp_encrypt"), "xts");
    EXPECT_EQ(value_of(pairs, "sl_nwp_antirollback"), "true");
    EXPECT_EQ(value_of(pairs, "sl_nwp_signature"), "false");
    EXPECT_EQ(value_of(pairs, "sl_m4_debug"), "false");
    EXPECT_EQ(value_of(pairs, "sl_nwp_debug"), "true");
    EXPECT_EQ(value_of(pairs, "sl_m4_encryptionmode"), "none");
    EXPECT_EQ(value_of(pairs, "sl_mbr_variant"), "5a");
}

TEST_F(DeviceInfoTest, EncryptionModeThreeIsUnknown) {
    SecurityRecord record{};
    record[343] = 0x06;
    const auto pairs = start_and_run(record);
    ASSERT_EQ(pairs.size(), 26u) << ::testing::PrintToString(output_) << device_->diagnostics();
    EXPECT_EQ(value_of(pairs, "sl_nwp_encrypt"), "unknown");
}

TEST_F(DeviceInfoTest, FailedDriverCallReadsUnknownAndIsLogged) {
    const auto pairs = start_and_run(SecurityRecord{}, "nwp fail sl_wifi_get_firmware_version 0x1234");
    ASSERT_EQ(pairs.size(), 26u) << ::testing::PrintToString(output_) << device_->diagnostics();
    EXPECT_EQ(value_of(pairs, "sl_nwp_firmware"), "unknown");
    EXPECT_EQ(value_of(pairs, "sl_wifi_mac"), kWifiMac); // the other calls still answered
    EXPECT_TRUE(device_->device().wait_log("[E][UmboHalInfo] \x1b[0mFailed to get firmware version: 0x00001234\r\n"))
        << device_->diagnostics();
}

} // namespace
} // namespace orvex_system
