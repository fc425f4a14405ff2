// The network processor's Wi-Fi side on the board: the access-point and
// failure verbs, the event texts, the access points handed over across a
// reset (the association is not), and the air on a real air.sock.
#include "netproc_board_internal.h"

#include "board/part.h"
#include "board/test_recorder.h"
#include "board/verb.h"
#include "netproc_flash.h"
#include "netproc_identity.h"
#include "netproc_wifi.h"
#include "sim_netproc.h"
#include "sim_netproc_flash.h"
#include "sim_netproc_wifi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using Bytes = std::vector<uint8_t>;

namespace {

// Upper bound for every wait in these tests: hook frames, next_packet's poll, the sender thread,
// and air_clients_become, which counts 1 ms sleeps and so waits at least this long. Only a hang
// reaches it, so a slow host does not fail a test.
constexpr int kBoundMs = 10000; // generous: only a hang fails it

// Frames the test's receive hook took, in order.
std::mutex g_mutex;
// Notified by the hook after each frame it records and by the test when it clears g_hold.
// wait_hook_frames waits on it, and so does the hook itself while it is held.
std::condition_variable g_changed;
// Cleared under g_mutex in WifiBoard::SetUp. Tests compare it whole only after wait_hook_frames,
// holding g_mutex, so the hook cannot append during the comparison.
std::vector<Bytes> g_frames;
bool g_hold = false; // the hook waits while set (g_mutex)
// The g_hold value the hook saw when it took its latest frame, reset once released. A test reads
// it to prove the hook really was parked, not merely asked to be.
bool g_holding = false;

// True once at least `count` frames are recorded, false after kBoundMs. The ">=" lets the wait end
// even if extra frames arrive; the caller then compares the whole vector to catch those.
bool wait_hook_frames(size_t count) {
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_changed.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return g_frames.size() >= count; });
}

} // namespace

extern "C" sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t* buffer) {
    uint16_t available = 0;
    // Offset 0 gives the packet header; `available` is not used.
    auto* packet = static_cast<sl_si91x_packet_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &available));
    const uint8_t* frame = SL_SI91X_PACKET_FRAME(packet);
    std::unique_lock<std::mutex> lock(g_mutex);
    g_frames.emplace_back(frame, frame + packet->length);
    g_holding = g_hold;
    g_changed.notify_all();
    // wait releases g_mutex while parked, so the test can lock it, clear g_hold and notify. With
    // g_hold false the predicate is already true and the hook returns at once.
    g_changed.wait(lock, [] { return !g_hold; });
    g_holding = false;
    return SL_STATUS_OK;
}

namespace sim_board {
namespace {

// Device configuration for every sl_wifi_init in these tests, given positionally.
const sl_wifi_device_configuration_t kConfiguration = {
    0x31, nullptr, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_WORLD_DOMAIN, {}, 1, 1, 1, 0, 0};

// Stores `key` as the default client credential (expected to succeed), then connects with the
// given SSID and security and a 1000 timeout. It returns the connect status so tests can expect
// failures such as a wrong passphrase. Open networks pass an empty key.
sl_status_t connect_to(const std::string& ssid, sl_wifi_security_t security, const std::string& key) {
    EXPECT_EQ(sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, key.data(),
                                    static_cast<uint32_t>(key.size())),
              SL_STATUS_OK);
    sl_wifi_client_configuration_t configuration{};
    std::memcpy(configuration.ssid.value, ssid.data(), ssid.size());
    configuration.ssid.length = static_cast<uint8_t>(ssid.size());
    configuration.security = security;
    configuration.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    return sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &configuration, 1000);
}

// The bssid sim_netproc_ap_defaults gives an SSID, in the list's bssid= form (lower-case,
// colon-separated), so expected lists need not spell default addresses. 18 bytes: 17 characters
// and the NUL.
std::string default_bssid(const std::string& ssid) {
    SimNetprocAp ap;
    sim_netproc_ap_defaults(&ap, reinterpret_cast<const uint8_t*>(ssid.data()), ssid.size());
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", ap.bssid[0], ap.bssid[1], ap.bssid[2],
                  ap.bssid[3], ap.bssid[4], ap.bssid[5]);
    return text;
}

class WifiBoard : public testing::Test {
protected:
    void SetUp() override {
        sim_netproc_reset();
        std::lock_guard<std::mutex> lock(g_mutex);
        g_frames.clear();
    }
    void TearDown() override { sim_netproc_reset(); }

    // Tests send a board line through answer_to and compare the answer text it returns.
    Recorder board;
};

// With only an SSID, the list shows the defaults: sec=open, rssi=-40, channel=6 and the bssid the
// defaults derive. The hex SSID stays in hex form in the list because its bytes include a blank.
TEST_F(WifiBoard, AccessPointsAreAddedListedAndDeleted) {
    EXPECT_EQ(board.answer_to("ap list"), "ok 0");
    EXPECT_EQ(board.answer_to("ap add Cafe"), "ok");
    EXPECT_EQ(board.answer_to("ap add Home sec=wpa2 psk=password1 rssi=-71 channel=11 bssid=02:11:22:33:44:55"),
              "ok");
    // sec=7 is given by number and listed by its word, wpa3, kSecurityWords' index 7. The psk is
    // given in hex.
    EXPECT_EQ(board.answer_to("ap add hex:4869207468657265 sec=7 psk=hex:7061737320706872617365 rssi=-90"), "ok");
    EXPECT_EQ(board.answer_to("ap add Lab sec=wpa3-transition-enterprise"), "ok");
    EXPECT_EQ(board.answer_to("ap list"),
              "ok 4 Cafe,sec=open,rssi=-40,channel=6,bssid=" + default_bssid("Cafe") +
                  " Home,sec=wpa2,rssi=-71,channel=11,bssid=02:11:22:33:44:55"
                  " hex:4869207468657265,sec=wpa3,rssi=-90,channel=6,bssid=" + default_bssid("Hi there") +
                  " Lab,sec=wpa3-transition-enterprise,rssi=-40,channel=6,bssid=" + default_bssid("Lab"));

    // The passphrase given as hex is the one the station must give.
    ASSERT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
    EXPECT_EQ(connect_to("Hi there", SL_WIFI_WPA3, "pass phras"), SL_STATUS_SI91X_WRONG_PASSPHRASE);
    EXPECT_EQ(connect_to("Hi there", SL_WIFI_WPA3, "pass phrase"), SL_STATUS_OK);
    EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_OK);

    // Adding an SSID again replaces it in place; the joined one is marked.
    EXPECT_EQ(board.answer_to("ap add Home sec=2 psk=password2 rssi=-50 channel=1"), "ok");
    // Succeeds only with password2, proving the second add replaced the first Home's settings.
    EXPECT_EQ(connect_to("Home", SL_WIFI_WPA2, "password2"), SL_STATUS_OK);
    EXPECT_EQ(board.answer_to("ap del Cafe"), "ok");
    // A second delete finds nothing; the answer quotes the SSID as it was written.
    EXPECT_EQ(board.answer_to("ap del Cafe"), "err no access point 'Cafe'");
    // Home keeps its first place though it was added again, and carries ",joined" because the
    // station is associated to it.
    EXPECT_EQ(board.answer_to("ap list"),
              "ok 3 Home,sec=wpa2,rssi=-50,channel=1,bssid=" + default_bssid("Home") +
                  ",joined hex:4869207468657265,sec=wpa3,rssi=-90,channel=6,bssid=" + default_bssid("Hi there") +
                  " Lab,sec=wpa3-transition-enterprise,rssi=-40,channel=6,bssid=" + default_bssid("Lab"));
    // Deleting the joined access point, here named by its hex form, ends the association; the next
    // line checks that.
    EXPECT_EQ(board.answer_to("ap del hex:486f6d65"), "ok"); // Home, named in hex: a loss
    EXPECT_FALSE(sim_netproc_wifi_associated(nullptr, nullptr));
}

// A line whose shape is wrong gets the whole usage text of the verb family. A value out of range
// gets its own message. psk_error comes from sim_netproc_ap_add refusing a psk that does not suit
// the security mode, e.g. wpa2 with no psk.
TEST_F(WifiBoard, BadRequestsAreErrors) {
    const std::string ap_usage = "err usage: ap add SSID [sec=MODE] [psk=PASS] [rssi=-N] [channel=N] [bssid=MAC]"
                                 " | ap del SSID | ap list";
    const std::string nwp_usage = "err usage: nwp fail CALL CODE [COUNT] | nwp cut N";
    const std::string psk_error = "err psk: 8..63 characters or 64 hexadecimal digits for this security";
    struct Case {
        std::string line;
        std::string answer;
    };
    const Case cases[] = {
        {"ap", ap_usage},
        {"ap join Cafe", ap_usage},
        {"ap add", ap_usage},
        {"ap add Cafe channel", ap_usage},
        {"ap add Cafe colour=red", ap_usage},
        {"ap add Cafe rssi=-1 rssi=-2", ap_usage},
        {"ap list all", ap_usage},
        {"ap del", ap_usage},
        {"ap add hex:4", "err ssid: 1..32 bytes, a word or hex:DIGITS"},
        {"ap add hex:", "err ssid: 1..32 bytes, a word or hex:DIGITS"},
        {"ap add " + std::string(33, 's'), "err ssid: 1..32 bytes, a word or hex:DIGITS"},
        {"ap add Cafe sec=wpa4", "err sec: 0..10 or open|wpa|wpa2|wep|wpa-enterprise|wpa2-enterprise|wpa-wpa2|wpa3|"
                                 "wpa3-transition|wpa3-enterprise|wpa3-transition-enterprise"},
        {"ap add Cafe sec=11", "err sec: 0..10 or open|wpa|wpa2|wep|wpa-enterprise|wpa2-enterprise|wpa-wpa2|wpa3|"
                               "wpa3-transition|wpa3-enterprise|wpa3-transition-enterprise"},
        {"ap add Cafe sec=wpa2", psk_error},
        {"ap add Cafe sec=wpa2 psk=short", psk_error},
        {"ap add Cafe sec=wpa-wpa2 psk=" + std::string(64, 'g'), psk_error},
        {"ap add Cafe sec=wep", "err psk: wep needs a key"},
        {"ap add Cafe psk=" + std::string(65, 'k'), "err psk: 1..64 bytes, a word or hex:DIGITS"},
        {"ap add Cafe rssi=5", "err rssi: -127..0 dBm"},
        {"ap add Cafe rssi=-128", "err rssi: -127..0 dBm"},
        {"ap add Cafe channel=0", "err channel: 1..14"},
        {"ap add Cafe channel=15", "err channel: 1..14"},
        {"ap add Cafe bssid=03:11:22:33:44:55", "err bssid: a unicast MAC address xx:xx:xx:xx:xx:xx"},
        {"ap add Cafe bssid=02:11:22:33:44", "err bssid: a unicast MAC address xx:xx:xx:xx:xx:xx"},
        {"ap del Nowhere", "err no access point 'Nowhere'"},
        {"nwp", nwp_usage},
        {"nwp fail", nwp_usage},
        {"nwp fail sl_wifi_connect", nwp_usage},
        {"nwp fail sl_wifi_connect 0x1g", nwp_usage},
        {"nwp fail sl_wifi-connect 5", nwp_usage},
        {"nwp fail sl_wifi_connect 5 many", nwp_usage},
        {"nwp fail sl_wifi_connect 5 1 2", nwp_usage},
        {"nwp cut", nwp_usage},
        {"nwp cut -1", nwp_usage},
        {"nwp cut 12 bytes", nwp_usage},
        {"nwp cut 0x", nwp_usage},
    };
    // The streamed line names the failing case.
    for(const Case& c : cases) EXPECT_EQ(board.answer_to(c.line), c.answer) << c.line;
    // With a null buffer the list call returns the count; 0 proves no rejected line added an
    // access point.
    EXPECT_EQ(sim_netproc_ap_list(nullptr, 0), 0u); // nothing was added
}

TEST_F(WifiBoard, NwpFailMakesACallFailForItsCount) {
    ASSERT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
    ASSERT_EQ(board.answer_to("ap add Cafe"), "ok");
    ASSERT_EQ(board.answer_to("nwp fail sl_wifi_connect 0x10003 2"), "ok");
    EXPECT_EQ(connect_to("Cafe", SL_WIFI_OPEN, ""), 0x10003u);
    EXPECT_EQ(connect_to("Cafe", SL_WIFI_OPEN, ""), 0x10003u);
    EXPECT_EQ(connect_to("Cafe", SL_WIFI_OPEN, ""), SL_STATUS_OK);
    ASSERT_EQ(board.answer_to("nwp fail sl_wifi_disconnect 33"), "ok"); // until cleared
    EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), 33u);
    EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), 33u);
    ASSERT_EQ(board.answer_to("nwp fail sl_wifi_disconnect 0"), "ok");
    EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_OK);
}

// The "threadsafe" death-test style re-executes the test binary for the child instead of forking
// this process, which has other threads running. The child must exit with the power-cut status
// after writing 3 of the 8 bytes.
TEST_F(WifiBoard, NwpCutEndsTheDeviceInTheNextFlashProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
    const uint8_t data[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(board.answer_to("nwp cut 3"), "ok");
    EXPECT_EXIT(sl_si91x_command_to_write_common_flash(0x4000, data, 8, SL_SI91X_COMMON_FLASH_PROGRAM),
                testing::ExitedWithCode(SIM_NETPROC_POWER_CUT_EXIT_STATUS),
                "netproc: power cut after 3 of 8 bytes at 0x04000");
    // The cut fired only in the child; cancelling disarms it here so no later flash program in
    // this process dies.
    sim_netproc_flash_cut_cancel();
}

// A scan failure prints its value in hex with "0x". "My AP" contains a blank, so it is written as
// hex:4d79204150. The last case checks that bytes which start with "hex:" are forced into hex
// form, so reading them back cannot take them for hex digits.
TEST_F(WifiBoard, EventTextsNameTheAccessPoint) {
    SimNetprocWifiEvent event{};
    event.kind = SimNetprocWifiScanDone;
    event.value = 28;
    EXPECT_EQ(wifi_event_text(event), "ap scan 28");
    event.kind = SimNetprocWifiScanFailed;
    event.value = 0x10028;
    EXPECT_EQ(wifi_event_text(event), "ap scan fail 0x10028");
    std::memcpy(event.ssid, "Home", 4);
    event.ssid_length = 4;
    event.kind = SimNetprocWifiJoined;
    EXPECT_EQ(wifi_event_text(event), "ap join Home");
    event.kind = SimNetprocWifiLeft;
    EXPECT_EQ(wifi_event_text(event), "ap leave Home");
    std::memcpy(event.ssid, "My AP", 5);
    event.ssid_length = 5;
    event.kind = SimNetprocWifiLost;
    EXPECT_EQ(wifi_event_text(event), "ap lost hex:4d79204150");
    const uint8_t tricky[] = {'h', 'e', 'x', ':', '1'};
    EXPECT_EQ(byte_word(tricky, sizeof(tricky)), "hex:6865783a31");
}

// Second SSID has a ',' byte and a psk of 64 'A's, valid as 64 hex digits for wpa-wpa2. `before`
// is captured while associated to Cafe, and `handed` is the hand-over text of every part.
TEST_F(WifiBoard, AccessPointsSurviveAResetAndTheAssociationDoesNot) {
    ASSERT_EQ(board.answer_to("ap add Cafe rssi=-33 channel=3"), "ok");
    ASSERT_EQ(board.answer_to("ap add hex:00ff2c sec=wpa-wpa2 psk=" + std::string(64, 'A') +
                              " bssid=0a:0b:0c:0d:0e:0f"),
              "ok");
    ASSERT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
    ASSERT_EQ(connect_to("Cafe", SL_WIFI_OPEN, ""), SL_STATUS_OK);
    const std::string before = board.answer_to("ap list");
    const std::string handed = hand_over_levels();

    // The next image: a fresh stand-in, then the levels handed over.
    sim_netproc_reset();
    ASSERT_EQ(board.answer_to("ap list"), "ok 0");
    ASSERT_TRUE(take_over_levels(handed));
    EXPECT_FALSE(sim_netproc_wifi_associated(nullptr, nullptr));
    std::string expected = before;
    // The take-over restores the access points in order but not the association, so the expected
    // list is `before` without its 7-character ",joined".
    expected.erase(expected.find(",joined"), 7);
    EXPECT_EQ(board.answer_to("ap list"), expected);
    SimNetprocAp aps[2];
    ASSERT_EQ(sim_netproc_ap_list(aps, 2), 2u);
    // The second access point's psk survives byte for byte through the hex hand-over.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(aps[1].psk), aps[1].psk_length), std::string(64, 'A'));

    // A malformed access point: every part back at its power-on levels.
    EXPECT_FALSE(take_over_levels("ap=43616665,0,,-40,6"));
    EXPECT_EQ(board.answer_to("ap list"), "ok 0");
}

// ---- The air ------------------------------------------------------------------------------

Part* wifi_part() {
    // The part registered under the name "wifi", or null when none is.
    for(Part* part : Part::all()) {
        if(std::string(part->name) == "wifi") return part;
    }
    return nullptr;
}

// A SOCK_SEQPACKET client of the air at `path`, copied with its NUL. Returns -1 when connect
// fails; when socket itself fails, its -1 is returned as is.
int connect_air(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if(fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The next packet on `fd` (empty at end of file; "timeout" when none came).
Bytes next_packet(int fd, int timeout_ms = kBoundMs) {
    // On timeout it returns the 7 bytes "timeout", which no test frame equals, so EXPECT_EQ fails
    // with a readable value. The 2048-byte buffer holds any frame up to 1514. A recv error also
    // yields an empty packet.
    pollfd p{fd, POLLIN, 0};
    if(poll(&p, 1, timeout_ms) <= 0) return Bytes{'t', 'i', 'm', 'e', 'o', 'u', 't'};
    Bytes packet(2048);
    ssize_t n = recv(fd, packet.data(), packet.size(), 0);
    packet.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return packet;
}

// A zero-timeout poll: true only when neither a packet nor a hang-up is pending.
bool nothing_waiting(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

// `length` bytes of `fill`, with the destination in bytes 0..5 and type 0x86dd in bytes 12..13.
// The source address bytes keep the fill. It needs length >= 14, so the 13-byte runt is cut from a
// 14-byte frame instead.
Bytes frame_to(const uint8_t destination[6], size_t length, uint8_t fill) {
    Bytes frame(length, fill);
    std::memcpy(frame.data(), destination, 6);
    frame[12] = 0x86;
    frame[13] = 0xdd;
    return frame;
}

// Polls every millisecond, up to kBoundMs tries, because the air thread accepts and drops clients
// on its own schedule.
bool air_clients_become(size_t count) {
    for(int waited = 0; waited < kBoundMs; waited++) {
        if(air_clients() == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Opens the wifi part once per suite in a new temporary folder and starts its air thread, which is
// never stopped. Each test then connects three clients, waits until all three are accepted,
// initialises the station, records its MAC and adds the open access point Cafe.
class Air : public WifiBoard {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/netproc_air_XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
        char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        folder_ = made;
        Part* part = wifi_part();
        ASSERT_NE(part, nullptr);
        sim_board::Setup setup;
        setup.folder = folder_;
        std::string error;
        ASSERT_TRUE(part->open(setup, &error)) << error;
        part->start(); // the air thread serves until the process ends
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    void SetUp() override {
        WifiBoard::SetUp();
        // The air thread drops the previous test's clients only after it sees their hang-up.
        // Waiting for 0 makes the count of 3 below exact.
        ASSERT_TRUE(air_clients_become(0)); // the last test's have gone
        for(int i = 0; i < 3; i++) {
            clients_[i] = connect_air(folder_ + "/air.sock");
            ASSERT_GE(clients_[i], 0);
        }
        ASSERT_TRUE(air_clients_become(3));
        ASSERT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
        sl_mac_address_t mac;
        ASSERT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_OK);
        std::memcpy(station_, mac.octet, 6);
        ASSERT_EQ(board.answer_to("ap add Cafe"), "ok");
    }
    // Descriptors still at -1, or set to -1 by a test that closed them itself, are skipped.
    void TearDown() override {
        for(int fd : clients_) {
            if(fd >= 0) close(fd);
        }
        WifiBoard::TearDown();
    }

    static std::string folder_;
    int clients_[3] = {-1, -1, -1};
    uint8_t station_[6] = {};
};
std::string Air::folder_;

// Broadcast and multicast addresses have the group bit set, so the station should take them.
// `other` is a unicast address that is not the station's.
TEST_F(Air, ClientFramesReachTheOtherClientsAndTheStationWhileAssociated) {
    const uint8_t other[6] = {0x02, 0x44, 0x44, 0x44, 0x44, 0x44};
    const uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const uint8_t multicast[6] = {0x33, 0x33, 0xff, 0x00, 0x00, 0x01};

    // Unassociated: the LAN still carries it, the station does not take it.
    const Bytes early = frame_to(station_, 60, 0x01);
    ASSERT_EQ(send(clients_[0], early.data(), early.size(), 0), 60);
    EXPECT_EQ(next_packet(clients_[1]), early);
    EXPECT_EQ(next_packet(clients_[2]), early);

    ASSERT_EQ(connect_to("Cafe", SL_WIFI_OPEN, ""), SL_STATUS_OK);
    const Bytes runt = frame_to(station_, 14, 0x02);
    // 13 bytes, one below kAirFrameMin; the air thread ignores it.
    const Bytes too_short(runt.begin(), runt.begin() + 13);
    const Bytes longest = frame_to(station_, 1514, 0x03);
    // 1515 bytes. The air thread's recv reports the full length and drops the frame instead of
    // forwarding it truncated.
    Bytes too_long = frame_to(station_, 1515, 0x04);
    const Bytes to_other = frame_to(other, 100, 0x05);
    const Bytes to_all = frame_to(broadcast, 42, 0x06);
    const Bytes to_group = frame_to(multicast, 86, 0x07);
    for(const Bytes* frame :
        std::vector<const Bytes*>{&too_short, &too_long, &runt, &longest, &to_other, &to_all, &to_group}) {
        ASSERT_EQ(send(clients_[0], frame->data(), frame->size(), 0), static_cast<ssize_t>(frame->size()));
    }
    // The other clients get every well-sized frame, in order; the sender none.
    for(int client : {clients_[1], clients_[2]}) {
        for(const Bytes* frame : std::vector<const Bytes*>{&runt, &longest, &to_other, &to_all, &to_group}) {
            EXPECT_EQ(next_packet(client), *frame);
        }
    }
    // The station takes those addressed to it, broadcast or multicast.
    ASSERT_TRUE(wait_hook_frames(4));
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(g_frames, (std::vector<Bytes>{runt, longest, to_all, to_group}));
    // The sender never receives its own frames.
    EXPECT_TRUE(nothing_waiting(clients_[0]));
}

// Before association the send is refused. After association, unicast and multicast frames both
// reach all three clients. Only the multicast frame also comes back to the station through the
// hook.
TEST_F(Air, StationFramesReachEveryClientAndGroupFramesComeBack) {
    const uint8_t other[6] = {0x02, 0x44, 0x44, 0x44, 0x44, 0x44};
    const uint8_t multicast[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
    const Bytes unicast = frame_to(other, 60, 0x11);
    EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, unicast.data(), 60),
              SL_STATUS_SI91X_NOT_ASSOCIATED);
    ASSERT_EQ(connect_to("Cafe", SL_WIFI_OPEN, ""), SL_STATUS_OK);
    const Bytes group = frame_to(multicast, 78, 0x12);
    ASSERT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, unicast.data(), 60), SL_STATUS_OK);
    ASSERT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, group.data(), 78), SL_STATUS_OK);
    for(int client : clients_) {
        EXPECT_EQ(next_packet(client), unicast);
        EXPECT_EQ(next_packet(client), group);
    }
    ASSERT_TRUE(wait_hook_frames(1));
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(g_frames, (std::vector<Bytes>{group}));
}

// Three fixture clients and five more make eight, the limit.
TEST_F(Air, TheAirTakesEightClientsAndClosesANinthAtOnce) {
    std::vector<int> more;
    for(int i = 3; i < 8; i++) {
        more.push_back(connect_air(folder_ + "/air.sock"));
        ASSERT_GE(more.back(), 0);
    }
    // Everyone is on the air: a frame from the first reaches the eighth.
    const uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const Bytes hello = frame_to(broadcast, 60, 0x21);
    ASSERT_EQ(send(clients_[0], hello.data(), hello.size(), 0), 60);
    EXPECT_EQ(next_packet(more.back()), hello);

    // The connect succeeds through the listen backlog, but the air thread accepts the ninth and
    // closes it at once, so the first read is end of file.
    const int ninth = connect_air(folder_ + "/air.sock");
    ASSERT_GE(ninth, 0);
    EXPECT_EQ(next_packet(ninth), Bytes()); // end of file
    close(ninth);

    // The ninth never joined the list, so the count is still 8.
    EXPECT_TRUE(air_clients_become(8));

    // One leaves: room for another.
    close(more.back());
    more.pop_back();
    // Wait until the air thread has seen the hang-up, so the new connect below finds room.
    ASSERT_TRUE(air_clients_become(7));
    const int again = connect_air(folder_ + "/air.sock");
    ASSERT_GE(again, 0);
    more.push_back(again);
    ASSERT_TRUE(air_clients_become(8));
    const Bytes probe = frame_to(broadcast, 62, 0x22);
    ASSERT_EQ(send(clients_[0], probe.data(), probe.size(), 0), 62);
    // The replacement client is on the air and gets broadcasts.
    EXPECT_EQ(next_packet(again), probe);
    for(int fd : more) close(fd);
}

// Part one holds the hook, so the driver's event thread is parked. Part two stops clients 1 and 2
// from reading while the station sends.
TEST_F(Air, AHeldReceiveHookOrAClientThatDoesNotReadStopsNothing) {
    ASSERT_EQ(connect_to("Cafe", SL_WIFI_OPEN, ""), SL_STATUS_OK);
    const uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

    // The receive hook holds the driver's event thread: the air goes on, and
    // frames beyond the station's queue are dropped, not waited for.
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_hold = true;
    }
    // Counter before the burst; it must grow once the station's queue is full.
    const uint64_t dropped = sim_netproc_air_dropped();
    for(int i = 0; i < 200; i++) {
        const Bytes frame = frame_to(broadcast, 60, static_cast<uint8_t>(i));
        ASSERT_EQ(send(clients_[0], frame.data(), frame.size(), 0), 60);
        // Client 1 still gets every one of the 200 frames, in order, while the station is held.
        EXPECT_EQ(next_packet(clients_[1]), frame) << i; // the other clients still get every frame
    }
    EXPECT_GT(sim_netproc_air_dropped(), dropped);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Proves the hook was parked, so the drops did happen while it was held.
        EXPECT_TRUE(g_holding);
        g_hold = false;
        g_changed.notify_all();
    }

    // Clients 1 and 2 stop reading: the station's sends never wait for them.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // 2000 frames of 1514 bytes fill the sockets of clients that do not read. The sender runs on
    // its own thread, with its own mutex and condition, so a blocked send shows up as a timeout
    // here rather than a hang.
    std::thread sender([&] {
        const uint8_t other[6] = {0x02, 0x44, 0x44, 0x44, 0x44, 0x44};
        const Bytes big = frame_to(other, 1514, 0x55);
        for(int i = 0; i < 2000; i++) {
            EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, big.data(), 1514), SL_STATUS_OK);
        }
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        done.notify_all();
    });
    bool in_time;
    {
        std::unique_lock<std::mutex> lock(mutex);
        in_time = done.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return finished; });
    }
    // Closing all three clients would release a sender stuck on a full socket, so join can return.
    // Setting them to -1 keeps TearDown from closing them a second time.
    if(!in_time) { // let a blocked sender go before failing
        for(int& fd : clients_) {
            close(fd);
            fd = -1;
        }
    }
    sender.join();
    EXPECT_TRUE(in_time);
}

} // namespace
} // namespace sim_board
