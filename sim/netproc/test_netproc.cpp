// The network processor stand-in: bring-up, identity and where it is kept,
// fault injection, random numbers and the event thread.

#include "netproc_bringup.h"
#include "netproc_identity.h"
#include "netproc_internal.h"
#include "netproc_random.h"
#include "sim_netproc.h"

#include "test_state_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const sl_wifi_device_configuration_t kConfiguration = {
    0x31, nullptr, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_WORLD_DOMAIN,
    {SL_WIFI_CLIENT_MODE, SL_WIFI_SYSTEM_WLAN_BLE_MODE, 0x37, 0x80000001u, 0x81000000u, 0xA0402000u, 0xC0000000u,
     0x80000000u, 0xC81E1A50u, 0x00000802u, 0x00000001u},
    1, 1, 1, 0, 0};


// What the driver reports about the device.
struct Reported {
    // Firmware version as read while the driver is up; operator== compares it field by field.
    sl_wifi_firmware_version_t version{};
    // Wi-Fi MAC exactly as the driver writes it, so index 0 is the first octet on the wire.
    std::array<uint8_t, 6> wifi{};
    std::array<uint8_t, 6> bt{}; // as the driver gives it: least significant first
    // Security record, read through the simulator's own accessor once the driver is down again,
    // not through a driver call.
    std::array<uint8_t, SIM_NETPROC_SECURITY_RECORD_SIZE> security{};

    // Two reports are equal only if all eight version fields, both MACs and every security byte
    // match. The identity tests use this to tell a read-back identity from a newly made one.
    bool operator==(const Reported& other) const {
        // Field by field: the version record has a padding byte.
        const sl_wifi_firmware_version_t& v = version;
        const sl_wifi_firmware_version_t& o = other.version;
        const bool same_version = v.chip_id == o.chip_id && v.rom_id == o.rom_id && v.major == o.major &&
                                  v.minor == o.minor && v.security_version == o.security_version &&
                                  v.patch_number == o.patch_number && v.customer_id == o.customer_id &&
                                  v.build_number == o.build_number;
        return same_version && wifi == other.wifi &&
               bt == other.bt && security == other.security;
    }
};

// Brings the driver up, reads each identity field the driver exposes, takes it down again, then
// reads the security record. Because it ends with the driver down, a test can call it repeatedly.
// Failures are EXPECTs, so a failed query leaves that field zeroed and the test goes on.
Reported report() {
    Reported r;
    EXPECT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
    EXPECT_EQ(sl_wifi_get_firmware_version(&r.version), SL_STATUS_OK);
    sl_mac_address_t mac;
    EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_OK);
    // The client MAC is copied unchanged, first written octet first.
    std::memcpy(r.wifi.data(), mac.octet, 6);
    // Fills six bytes least significant first and answers 0 on success.
    EXPECT_EQ(rsi_bt_get_local_device_address(r.bt.data()), 0);
    EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    sim_netproc_get_security_record(r.security.data());
    return r;
}

// Reads a whole file as text; a file that cannot be opened gives empty text.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// In the first written octet, bit 0 marks a group address and bit 1 a locally administered one, so
// only the low-bit pattern 10 passes. Example: 0x02 and 0xfe pass, 0x03 (group) and 0x00
// (universal) fail.
bool locally_administered_unicast(uint8_t first_written_octet) {
    return (first_written_octet & 0x03) == 0x02;
}

class Netproc : public testing::Test {
protected:
    void SetUp() override {
        sim_netproc_reset();
        sim_netproc_set_state_dir(nullptr);
    }
    void TearDown() override {
        sim_netproc_reset();
        sim_netproc_set_state_dir(nullptr);
    }
};

TEST_F(Netproc, BringUpTwiceAnswersAlreadyInitialisedAndDownAnswersNotInitialised) {
    sl_wifi_firmware_version_t version;
    sl_mac_address_t mac;
    uint8_t bt[6];
    uint32_t random_word = 0;
    // Down: every query is refused.
    EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(rsi_bt_get_local_device_address(bt), static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED));
    EXPECT_EQ(sl_si91x_trng_get_random_num(&random_word, 4), SL_STATUS_NOT_INITIALIZED);
    // Taking down a driver that is not up is refused too.
    EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_NOT_INITIALIZED);

    // The first bring-up succeeds. A second one while up answers 0x12 instead of OK and leaves the
    // driver up, as the version query after it shows.
    EXPECT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
    EXPECT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), 0x12u);
    EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_OK);
    EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    // After one successful take-down the driver is down, so a second take-down is refused.
    EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_NOT_INITIALIZED);

    // Up again after going down (sl_net_init brings nothing up by itself:
    // it runs the firmware's client hook, see test_wifi.cpp).
    EXPECT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
    EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    // A null configuration is refused with SL_STATUS_NULL_POINTER, checked here while the driver
    // is down.
    EXPECT_EQ(sl_wifi_init(nullptr, nullptr, nullptr), SL_STATUS_NULL_POINTER);
}

TEST_F(Netproc, InjectedFailureIsReturnedUntilCleared) {
    // Pairs the name under which sim_netproc_fail injects a failure with a call of that function,
    // widened to uint32_t so every result compares with the same code.
    struct Case {
        const char* call;
        std::function<uint32_t()> invoke;
    };
    sl_wifi_firmware_version_t version;
    sl_mac_address_t mac;
    uint8_t bt[6];
    uint32_t words[2];
    ASSERT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
    // The Bluetooth call returns int32_t and is cast to compare like the others. The random-number
    // call asks for 8 bytes, two whole words.
    const std::vector<Case> cases = {
        {"sl_wifi_get_firmware_version", [&] { return sl_wifi_get_firmware_version(&version); }},
        {"sl_wifi_get_mac_address", [&] { return sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac); }},
        {"rsi_bt_get_local_device_address",
         [&] { return static_cast<uint32_t>(rsi_bt_get_local_device_address(bt)); }},
        {"sl_si91x_trng_get_random_num", [&] { return sl_si91x_trng_get_random_num(words, 8); }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // A non-zero code makes the named call return exactly that code on each call; passing 0
        // clears it.
        sim_netproc_fail(c.call, 0x0B62);
        EXPECT_EQ(c.invoke(), 0x0B62u);
        EXPECT_EQ(c.invoke(), 0x0B62u); // stays until cleared
        sim_netproc_fail(c.call, 0);
        EXPECT_EQ(c.invoke(), SL_STATUS_OK);
    }

    // A failed bring-up or take-down changes nothing.
    sim_netproc_fail("sl_wifi_deinit", 0x21);
    // An injected take-down failure returns its code and leaves the driver up, since the version
    // query still succeeds.
    EXPECT_EQ(sl_wifi_deinit(), 0x21u);
    EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_OK);
    sim_netproc_fail("sl_wifi_deinit", 0);
    EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    sim_netproc_fail("sl_wifi_init", 0x1234);
    // An injected bring-up failure returns its code and leaves the driver down.
    EXPECT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), 0x1234u);
    EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_NOT_INITIALIZED); // nothing brought up
    sim_netproc_fail("sl_wifi_init", 0);
    EXPECT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
    EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
}

TEST_F(Netproc, IdentityIsCreatedOnceAndReadBack) {
    TestStateDir dir;
    // Setting a state folder creates the identity file at once, before any bring-up.
    ASSERT_TRUE(sim_netproc_set_state_dir(dir.path().c_str()));
    ASSERT_TRUE(fs::exists(dir.file("netproc_identity")));
    Reported first = report();
    // bt[5] is the first written octet, because the driver gives the Bluetooth address least
    // significant first.
    EXPECT_TRUE(locally_administered_unicast(first.wifi[0]));
    EXPECT_TRUE(locally_administered_unicast(first.bt[5]));

    // The file holds what the driver reports.
    netproc::Identity stored;
    // Parses the stored file back into an Identity to compare with what the driver reported.
    ASSERT_TRUE(netproc::parse_identity(read_text(dir.file("netproc_identity")), &stored));
    EXPECT_EQ(std::memcmp(stored.wifi_mac, first.wifi.data(), 6), 0);
    // The file keeps the Bluetooth MAC in written order, the reverse of the driver's bytes:
    // stored.bt_mac[0] matches first.bt[5].
    for(int i = 0; i < 6; i++) EXPECT_EQ(stored.bt_mac[i], first.bt[5 - i]);
    EXPECT_EQ(std::memcmp(stored.security_record, first.security.data(), first.security.size()), 0);

    // Another identity in between, then the same folder again.
    ASSERT_TRUE(sim_netproc_set_state_dir(nullptr));
    EXPECT_FALSE(report() == first);
    ASSERT_TRUE(sim_netproc_set_state_dir(dir.path().c_str()));
    // Pointing at the same folder again reads the file back instead of making a new identity.
    EXPECT_TRUE(report() == first);
    // The identity is written through a temporary file beside the real one, and none of it may
    // remain afterwards.
    EXPECT_FALSE(fs::exists(dir.file("netproc_identity") + ".tmp"));
}

TEST_F(Netproc, FreshFoldersGetDifferentIdentities) {
    TestStateDir a, b;
    ASSERT_TRUE(sim_netproc_set_state_dir(a.path().c_str()));
    Reported first = report();
    ASSERT_TRUE(sim_netproc_set_state_dir(b.path().c_str()));
    Reported second = report();
    // Each fresh folder draws its own identity, so all three parts differ between the two.
    EXPECT_NE(first.wifi, second.wifi);
    EXPECT_NE(first.bt, second.bt);
    EXPECT_NE(first.security, second.security);
    // The Wi-Fi MAC must also differ from the Bluetooth MAC in written order, that is bt reversed.
    EXPECT_NE(second.wifi, (std::array<uint8_t, 6>{second.bt[5], second.bt[4], second.bt[3], second.bt[2],
                                                   second.bt[1], second.bt[0]}));
}

TEST_F(Netproc, LeftoverOfAnInterruptedWriteIsIgnoredAndABrokenFileReplaced) {
    TestStateDir dir;
    ASSERT_TRUE(sim_netproc_set_state_dir(dir.path().c_str()));
    Reported original = report();

    // A writer killed before its rename leaves only the temporary file.
    std::ofstream(dir.file("netproc_identity") + ".tmp") << "firmware_version=17.1";
    // Re-reading the folder uses the intact file and ignores the leftover temporary one.
    ASSERT_TRUE(sim_netproc_set_state_dir(dir.path().c_str()));
    EXPECT_TRUE(report() == original);

    // A file cut short (not something this stand-in writes) is replaced.
    std::string text = read_text(dir.file("netproc_identity"));
    // Keeps only the first half of the file's text, so it no longer parses.
    std::ofstream(dir.file("netproc_identity"), std::ios::trunc) << text.substr(0, text.size() / 2);
    // Re-reading a file that does not parse makes a new identity and writes it over the broken
    // file, which then parses again.
    ASSERT_TRUE(sim_netproc_set_state_dir(dir.path().c_str()));
    Reported replaced = report();
    EXPECT_NE(replaced.wifi, original.wifi);
    netproc::Identity stored;
    EXPECT_TRUE(netproc::parse_identity(read_text(dir.file("netproc_identity")), &stored));
}

TEST_F(Netproc, UnusableFolderFallsBackToTheFixedIdentity) {
    // With no folder set, this is the fixed identity.
    Reported fixed = report();
    // A folder path that does not exist is refused, and the fixed identity stays in use.
    EXPECT_FALSE(sim_netproc_set_state_dir("/nonexistent/netproc/state"));
    EXPECT_TRUE(report() == fixed);
}

TEST_F(Netproc, IdentityTextRoundTripsAndRejectsMalformedFields) {
    netproc::Identity identity;
    // The first line of the text shows the first two fields as two-digit hex and the rest in
    // decimal, with 0xfffe written as 65534.
    identity.version = sl_wifi_firmware_version_t{0xab, 0x0c, 2, 14, 3, 9, 1, 0xfffe};
    // Record bytes are i * 7 cut to eight bits, e.g. byte 40 is 280 mod 256 = 24.
    for(size_t i = 0; i < sizeof(identity.security_record); i++) {
        identity.security_record[i] = static_cast<uint8_t>(i * 7);
    }
    const uint8_t wifi[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0xfe};
    std::memcpy(identity.wifi_mac, wifi, 6);
    std::string text = netproc::format_identity(identity);
    EXPECT_EQ(text.substr(0, text.find('\n')), "firmware_version=ab.0c.2.14.3.9.1.65534");

    netproc::Identity parsed;
    ASSERT_TRUE(netproc::parse_identity(text, &parsed));
    // Formatting the parsed identity must give back exactly the same text.
    EXPECT_EQ(netproc::format_identity(parsed), text);

    // Each pair swaps the first occurrence of the good text for the bad: a last version number one
    // past 65535, a version with a field missing, a non-hex digit, a MAC of five octets, and a
    // renamed key.
    const std::vector<std::pair<std::string, std::string>> broken = {
        {"firmware_version=ab.0c.2.14.3.9.1.65534", "firmware_version=ab.0c.2.14.3.9.1.65536"},
        {"firmware_version=ab.0c.2.14.3.9.1.65534", "firmware_version=ab.0c.2.14.3.9.1"},
        {"wifi_mac=02:10:20:30:40:fe", "wifi_mac=02:10:20:30:40:fg"},
        {"wifi_mac=02:10:20:30:40:fe", "wifi_mac=02:10:20:30:40"},
        {"bt_mac=", "bluetooth="},
    };
    for(const auto& [good, bad] : broken) {
        SCOPED_TRACE(bad);
        std::string damaged = text;
        damaged.replace(damaged.find(good), good.size(), bad);
        EXPECT_FALSE(netproc::parse_identity(damaged, &parsed));
    }
    // Both a trailing unknown line and a last line cut short by three characters are refused.
    EXPECT_FALSE(netproc::parse_identity(text + "extra\n", &parsed));
    EXPECT_FALSE(netproc::parse_identity(text.substr(0, text.size() - 3) + "\n", &parsed));
}

TEST_F(Netproc, ConfiguredMacAddressOverridesTheDevicesOwnWhileUp) {
    sl_mac_address_t configured = {{0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee}};
    sl_wifi_device_configuration_t configuration = kConfiguration;
    // The configured MAC is passed by pointer in a copy of the boot configuration, leaving
    // kConfiguration without one.
    configuration.mac_address = &configured;
    Reported own = report();
    ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), SL_STATUS_OK);
    sl_mac_address_t mac;
    ASSERT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_OK);
    // While up with this configuration, the client interface reports the configured address.
    EXPECT_EQ(std::memcmp(mac.octet, configured.octet, 6), 0);
    EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    // After take-down, a bring-up without it reports the device's own identity again.
    EXPECT_TRUE(report() == own);
}

// Test random source: the context points at the next word to hand out, and each draw advances it
// by 0x04040404. Starting from 0x04030201 it yields 0x04030201, 0x08070605, 0x0c0b0a09, whose
// bytes on a little-endian host run 1, 2, 3 and on without a gap.
uint32_t counting_source(void* context) {
    uint32_t* next = static_cast<uint32_t*>(context);
    uint32_t word = *next;
    *next += 0x04040404u;
    return word;
}

TEST_F(Netproc, RandomNumbersComeWordByWordFromTheSource) {
    uint32_t next = 0x04030201u;
    sim_netproc_set_random_source(counting_source, &next);
    ASSERT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
    uint32_t buffer[3];
    std::memset(buffer, 0xEE, sizeof(buffer));
    // Seven bytes take two words: bytes 1 to 4 from the first, 5 to 7 from the second with its
    // last byte unused. Buffer bytes eight to twelve keep their 0xEE fill.
    ASSERT_EQ(sl_si91x_trng_get_random_num(buffer, 7), SL_STATUS_OK);
    const uint8_t expected[12] = {1, 2, 3, 4, 5, 6, 7, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof(expected)), 0);
    // After two draws the counter stands at the third word, 0x0c0b0a09.
    EXPECT_EQ(next, 0x0c0b0a09u); // two words drawn

    // The generator registers read from the same source, only while started.
    uint32_t before = sim_netproc_rng_words_read();
    // While the generator is stopped, a register read answers 0 without drawing.
    EXPECT_EQ(netproc_rng_read(), 0u);
    netproc_rng_start();
    // Once started, a read draws the next word from the same source.
    EXPECT_EQ(netproc_rng_read(), 0x0c0b0a09u);
    netproc_rng_stop();
    EXPECT_EQ(netproc_rng_read(), 0u);
    // Only the started read counts as a drawn word.
    EXPECT_EQ(sim_netproc_rng_words_read() - before, 1u);
    EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
}

TEST_F(Netproc, EventsRunInOrderOnTheEventThreadOnlyWhileUp) {
    // While the driver is down, nothing can be posted.
    EXPECT_FALSE(netproc::post_event([] {}));
    ASSERT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);

    std::mutex mutex;
    std::condition_variable done;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    // Each event records its index and thread under the mutex and wakes the waiter; the 30-second
    // bound only ends a hang.
    for(int i = 0; i < 5; i++) {
        ASSERT_TRUE(netproc::post_event([&, i] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            done.notify_all();
        }));
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return order.size() == 5; }));
    }
    // Events ran in posting order, all on one thread that is not the test's.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for(std::thread::id id : threads) {
        EXPECT_EQ(id, threads[0]);
        EXPECT_NE(id, std::this_thread::get_id());
    }

    // The event thread cannot take the driver down under itself.
    sl_status_t from_event = SL_STATUS_OK;
    bool ran = false;
    // sl_wifi_deinit from an event answers SL_STATUS_INVALID_PARAMETER and leaves the driver up,
    // since the later take-down from the test thread still succeeds.
    ASSERT_TRUE(netproc::post_event([&] {
        std::lock_guard<std::mutex> lock(mutex);
        from_event = sl_wifi_deinit();
        ran = true;
        done.notify_all();
    }));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return ran; }));
    }
    EXPECT_EQ(from_event, SL_STATUS_INVALID_PARAMETER);

    EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    // Once the driver is down, posting is refused again.
    EXPECT_FALSE(netproc::post_event([] {}));
}

} // namespace
