// Device information: the list of pairs, its keys for both separators, the
// network processor's answers and failures, and the security record's bits.

#include "netproc_bringup.h"
#include "sim_netproc.h"
#include "sim_netproc_identity_folder.h"
#include "umbo_hal/umbo_hal_info.h"
#include "umbo_test.h"
#include "version/version.h"
#include "wifi/wifi.h"

#include "umbo/core/record.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// The fields are given by position to the Wi-Fi init that SetUp calls before each test.
const sl_wifi_device_configuration_t kConfiguration = {
    0, nullptr, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_WORLD_DOMAIN, {}, 1, 1, 1, 0, 0};

// The record "wifi" says that the driver is up; the Wi-Fi service creates it
// on the device. Here the tests bring the driver up themselves and the
// record lives for the process.
class WifiRecordEnvironment : public testing::Environment {
public:
    // The value is static, so the pointer given to the record stays valid for the whole process.
    void SetUp() override {
        static int present = 1;
        umbo_record_create(WIFI_RECORD, &present);
    }
};
// Registering at static initialisation makes the record exist before any test runs. The test
// framework takes ownership of the environment.
const testing::Environment* const kWifiRecord = testing::AddGlobalTestEnvironment(new WifiRecordEnvironment);

struct Pair {
    std::string key;
    std::string value;
    // This is the flag the info callback passes with each pair. The key-order tests require it to
    // be false on every pair, the final one included.
    bool last;
};

// The lambda captures nothing, so it converts to the plain callback type, with the vector passed
// as context. The pairs are read right after the call returns, so all of them must be delivered by
// then.
std::vector<Pair> collect(char sep) {
    std::vector<Pair> pairs;
    umbo_hal_info_get(
        [](const char* key, const char* value, bool last, void* context) {
            static_cast<std::vector<Pair>*>(context)->push_back({key, value, last});
        },
        sep, &pairs);
    return pairs;
}

// If a key appeared twice, the later value would overwrite the earlier.
std::map<std::string, std::string> values(const std::vector<Pair>& pairs) {
    std::map<std::string, std::string> map;
    for(const Pair& pair : pairs) map[pair.key] = pair.value;
    return map;
}

// The keys' parts after the first 10 (those of the version record), in order.
const std::vector<std::string> kDeviceKeys = {
    "sl.wifi.mac",          "sl.ble.mac",        "sl.nwp.firmware",   "sl.nwp.antirollback",
    "sl.nwp.signature",     "sl.nwp.encrypt",    "sl.nwp.secureboot", "sl.m4.antirollback",
    "sl.m4.signature",      "sl.m4.encrypt",     "sl.m4.secureboot",  "sl.m4.encryptionmode",
    "sl.m4.accessfromtass", "sl.m4.debug",       "sl.nwp.debug",      "sl.mbr.variant",
};

// Replaces every dot. For example, "sl.wifi.mac" with '_' gives "sl_wifi_mac".
std::string with_sep(std::string key, char sep) {
    for(char& c : key) {
        if(c == '.') c = sep;
    }
    return key;
}

// The security record's values with no bit set.
const std::map<std::string, std::string> kClearRecord = {
    {"sl.nwp.antirollback", "false"}, {"sl.nwp.signature", "false"},    {"sl.nwp.encrypt", "none"},
    {"sl.nwp.secureboot", "false"},   {"sl.m4.antirollback", "false"},  {"sl.m4.signature", "false"},
    {"sl.m4.encrypt", "false"},       {"sl.m4.secureboot", "false"},    {"sl.m4.encryptionmode", "none"},
    {"sl.m4.accessfromtass", "true"}, {"sl.m4.debug", "true"},          {"sl.nwp.debug", "true"},
    {"sl.mbr.variant", "00"},
};

// The identity the tests below read back: every field differs from the
// fixed identity's, and the version's ids print without their leading zero.
SimNetprocIdentityFolder::Fields identity_fields(const SimNetprocIdentityFolder::SecurityRecord& record) {
    // These addresses and this version string are read back by
    // IdentityFileGivesVersionAndAddresses. The security record is the only field each caller
    // chooses.
    SimNetprocIdentityFolder::Fields fields;
    fields.firmware_version = "2a.0b.3.4.5.6.7.65535";
    fields.wifi_mac = "0a:1b:2c:3d:4e:5f";
    fields.bt_mac = "f0:e1:d2:c3:b4:a5";
    fields.security_record = record;
    return fields;
}

class UmboHalInfo : public testing::Test {
protected:
    void SetUp() override {
        // The driver is brought up before every test, so the network processor answers unless a
        // test injects a failure or takes the driver down.
        ASSERT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
    }
    void TearDown() override {
        // Resetting here keeps a failure injected by one test from reaching the next.
        sim_netproc_reset(); // driver down, injected failures cleared
    }
};

TEST_F(UmboHalInfo, DottedKeysAreTwentySixInOrder) {
    const std::vector<Pair> pairs = collect('.');
    std::vector<std::string> expected = {
        "sl.firmware.commit.hash",  "sl.firmware.commit.dirty", "sl.firmware.branch.name",
        "sl.firmware.version",      "sl.firmware.builddate",    "sl.firmware.target",
        "sl.firmware.api.major",    "sl.firmware.api.minor",    "sl.firmware.origin.fork",
        "sl.firmware.origin.git",
    };
    expected.insert(expected.end(), kDeviceKeys.begin(), kDeviceKeys.end());
    // The 10 version keys plus the 16 device keys give 26 pairs.
    ASSERT_EQ(pairs.size(), 26u);
    for(size_t i = 0; i < pairs.size(); i++) {
        EXPECT_EQ(pairs[i].key, expected[i]) << "item " << i;
        EXPECT_FALSE(pairs[i].last) << pairs[i].key;
    }
}

TEST_F(UmboHalInfo, OtherSeparatorsShortenTheCommitAndBranchKeys) {
    for(char sep : {'_', '/'}) {
        SCOPED_TRACE(sep);
        const std::vector<Pair> pairs = collect(sep);
        // With any separator other than '.', "commit.hash" becomes "commit" and "branch.name"
        // becomes "branch". For example, '/' yields "sl/firmware/commit" for the first key.
        std::vector<std::string> expected = {
            "sl.firmware.commit",  "sl.firmware.commit.dirty", "sl.firmware.branch",
            "sl.firmware.version", "sl.firmware.builddate",    "sl.firmware.target",
            "sl.firmware.api.major", "sl.firmware.api.minor",  "sl.firmware.origin.fork",
            "sl.firmware.origin.git",
        };
        expected.insert(expected.end(), kDeviceKeys.begin(), kDeviceKeys.end());
        ASSERT_EQ(pairs.size(), 26u);
        for(size_t i = 0; i < pairs.size(); i++) {
            EXPECT_EQ(pairs[i].key, with_sep(expected[i], sep)) << "item " << i;
            EXPECT_FALSE(pairs[i].last) << pairs[i].key;
        }
    }
}

TEST_F(UmboHalInfo, ValuesComeFromTheVersionRecordAndTheNetworkProcessor) {
    // Without a state folder the stand-in has its fixed identity.
    ASSERT_TRUE(sim_netproc_set_state_dir(nullptr));
    std::map<std::string, std::string> got = values(collect('.'));
    const Version* version = version_get();
    ASSERT_NE(version, nullptr);
    // Each firmware value is taken from the version accessors, so the test follows the build. The
    // target is a number, printed in decimal.
    std::map<std::string, std::string> expected = {
        {"sl.firmware.commit.hash", version_get_githash(version)},
        {"sl.firmware.commit.dirty", version_get_dirty_flag(version) ? "true" : "false"},
        {"sl.firmware.branch.name", version_get_gitbranch(version)},
        {"sl.firmware.version", version_get_version(version)},
        {"sl.firmware.builddate", version_get_builddate(version)},
        {"sl.firmware.target", std::to_string(version_get_target(version))},
        {"sl.firmware.api.major", "0"},
        {"sl.firmware.api.minor", "0"},
        {"sl.firmware.origin.fork", version_get_firmware_origin(version)},
        {"sl.firmware.origin.git", version_get_git_origin(version)},
        {"sl.wifi.mac", "02:4f:52:56:00:01"},
        {"sl.ble.mac", "02:4f:52:56:00:02"},
        {"sl.nwp.firmware", "1711.2.10.1.0.0.26"},
    };
    // The record keys and the version keys do not overlap, so insert adds all 13 record entries
    // and replaces nothing.
    expected.insert(kClearRecord.begin(), kClearRecord.end());
    EXPECT_EQ(got, expected);
}

TEST_F(UmboHalInfo, IdentityFileGivesVersionAndAddresses) {
    // An empty security record leaves every record key at its cleared value. This test only checks
    // the version and the two addresses.
    SimNetprocIdentityFolder identity(identity_fields({}));
    ASSERT_TRUE(identity.in_use());
    std::map<std::string, std::string> got = values(collect('_'));
    // Hex chip and ROM ids without padding, the rest decimal.
    EXPECT_EQ(got["sl_nwp_firmware"], "2ab.3.4.5.6.7.65535");
    EXPECT_EQ(got["sl_wifi_mac"], "0a:1b:2c:3d:4e:5f");
    EXPECT_EQ(got["sl_ble_mac"], "f0:e1:d2:c3:b4:a5");
}

TEST_F(UmboHalInfo, EachSecurityRecordFieldHasItsBits) {
    struct Case {
        uint16_t byte;
        uint8_t value;
        // A null key means the value sets no bit that changes any field, so the result must equal
        // kClearRecord exactly.
        const char* key; // null: no field changes
        const char* text;
    };
    const Case cases[] = {
        {337, 0x40, "sl.nwp.secureboot", "true"},
        {337, 0x80, "sl.nwp.antirollback", "true"},
        {337, 0x3F, nullptr, nullptr},
        {338, 0x01, "sl.nwp.signature", "true"},
        {338, 0x02, "sl.m4.antirollback", "true"},
        {338, 0x04, "sl.m4.signature", "true"},
        {338, 0xF8, nullptr, nullptr},
        {343, 0x02, "sl.nwp.encrypt", "ctr"},
        {343, 0x04, "sl.nwp.encrypt", "xts"},
        {343, 0x06, "sl.nwp.encrypt", "unknown"},
        {343, 0xF9, nullptr, nullptr},
        {345, 0x10, "sl.m4.secureboot", "true"},
        {345, 0x20, "sl.m4.encrypt", "true"},
        {345, 0xCF, nullptr, nullptr},
        {351, 0x10, "sl.nwp.debug", "false"},
        {351, 0xEF, nullptr, nullptr},
        {354, 0x04, "sl.m4.debug", "false"},
        {354, 0x10, "sl.m4.accessfromtass", "false"},
        {354, 0xEB, nullptr, nullptr},
        {357, 0x10, "sl.m4.encryptionmode", "ctr"},
        {357, 0x20, "sl.m4.encryptionmode", "xts"},
        {357, 0x30, "sl.m4.encryptionmode", "unknown"},
        {357, 0xCF, nullptr, nullptr},
        {404, 0xA5, "sl.mbr.variant", "a5"},
        {404, 0x07, "sl.mbr.variant", "07"},
        {336, 0xFF, nullptr, nullptr},
        {405, 0xFF, nullptr, nullptr},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte " << c.byte << " = 0x" << std::hex << int(c.value));
        // The record is value-initialised to all zero bytes, so exactly one byte differs from the
        // cleared record.
        std::array<uint8_t, SIM_NETPROC_SECURITY_RECORD_SIZE> record{};
        record[c.byte] = c.value;
        SimNetprocIdentityFolder identity(identity_fields(record));
        ASSERT_TRUE(identity.in_use());
        std::map<std::string, std::string> got = values(collect('.'));
        std::map<std::string, std::string> expected = kClearRecord;
        if(c.key != nullptr) expected[c.key] = c.text;
        // Every record key is compared, not just the changed one, so a bit that leaks into a
        // second field also fails.
        for(const auto& [key, text] : expected) EXPECT_EQ(got[key], text) << key;
    }
}

TEST_F(UmboHalInfo, FailedQueryIsLoggedAndReadsUnknown) {
    struct Case {
        const char* call;
        const char* key;
        const char* line;
    };
    const Case cases[] = {
        {"sl_wifi_get_firmware_version", "sl.nwp.firmware", "Failed to get firmware version: 0x0001ABCD"},
        {"rsi_bt_get_local_device_address", "sl.ble.mac", "Failed to get local device address: 0x0001ABCD"},
        {"sl_wifi_get_mac_address", "sl.wifi.mac", "Failed to get WiFi MAC address: 0x0001ABCD"},
    };
    // The baseline uses the fixed identity, so each case differs from it in exactly one key.
    ASSERT_TRUE(sim_netproc_set_state_dir(nullptr));
    const std::map<std::string, std::string> good = values(collect('.'));
    for(const Case& c : cases) {
        SCOPED_TRACE(c.call);
        sim_netproc_fail(c.call, 0x1ABCDu);
        umbo_test::LogCapture log;
        const std::vector<Pair> pairs = collect('.');
        // The failure is cleared before the assertions run, so a failed expectation cannot leave
        // it injected for the next case.
        sim_netproc_fail(c.call, 0);
        // A failed query still yields all 26 pairs, with that one value replaced by "unknown".
        EXPECT_EQ(pairs.size(), 26u);
        std::map<std::string, std::string> expected = good;
        expected[c.key] = "unknown";
        EXPECT_EQ(values(pairs), expected);
        // The match covers the error prefix, including its escape sequence, and the trailing CR
        // LF, so the whole log line must have that form.
        EXPECT_NE(log.text().find(std::string("[E][UmboHalInfo] \x1b[0m") + c.line + "\r\n"), std::string::npos)
            << log.text();
    }
}

TEST_F(UmboHalInfo, DriverDownLeavesEveryNetworkProcessorValueUnknown) {
    // Resetting takes the driver down before collecting. All three network-processor queries then
    // fail with the same status.
    sim_netproc_reset();
    umbo_test::LogCapture log;
    std::map<std::string, std::string> got = values(collect('.'));
    EXPECT_EQ(got["sl.nwp.firmware"], "unknown");
    EXPECT_EQ(got["sl.ble.mac"], "unknown");
    EXPECT_EQ(got["sl.wifi.mac"], "unknown");
    // The variant comes from the record read, not from the three failing queries, so it keeps its
    // cleared value.
    EXPECT_EQ(got["sl.mbr.variant"], "00"); // the flash is still read
    const std::string text = log.text();
    for(const char* line : {"Failed to get firmware version: 0x00000011",
                            "Failed to get local device address: 0x00000011",
                            "Failed to get WiFi MAC address: 0x00000011"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
}

TEST(UmboHalInfoNames, EncryptionModes) {
    // Modes 0, 1 and 2 have names. Every other value, checked at 3, 4 and 255, reads "unknown".
    const std::pair<uint8_t, const char*> cases[] = {
        {0, "none"}, {1, "ctr"}, {2, "xts"}, {3, "unknown"}, {4, "unknown"}, {255, "unknown"},
    };
    for(const auto& [mode, name] : cases) EXPECT_STREQ(umbo_hal_info_get_encryption_mode(mode), name) << int(mode);
}

TEST(UmboHalInfoNames, ApiVersionIsZeroZero) {
    // Both outputs start at 9, so a zero afterwards shows the call wrote each one.
    uint8_t major = 9;
    uint8_t minor = 9;
    umbo_hal_info_get_api_version(&major, &minor);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
}

TEST(UmboHalInfoNames, NewNetworkProcessorRecordReadsUnknown) {
    UmboHalInfoNwp* info = umbo_hal_info_nwp_alloc();
    EXPECT_STREQ(umbo_string_get_cstr(info->firmware_version), "unknown");
    EXPECT_STREQ(umbo_string_get_cstr(info->mac_ble), "unknown");
    EXPECT_STREQ(umbo_string_get_cstr(info->mac_wifi), "unknown");
    umbo_hal_info_nwp_free(info);
    // Freeing a null record must return without stopping the process.
    umbo_hal_info_nwp_free(nullptr);
}

} // namespace
