// The network processor's Wi-Fi station: the network-interface calls run the
// firmware's hooks, profiles and credentials, scans, association and its
// loss, raw frames to and from the air, fault injection with a count, and
// the event thread that carries out the driver's commands.

#include "netproc_internal.h"
#include "netproc_wifi.h"
#include "sim_netproc.h"
#include "sim_netproc_wifi.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Boot configuration with zeroed boot settings, passed through sl_net_init to the init hook below.
const sl_wifi_device_configuration_t kConfiguration = {
    0x31, nullptr, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_WORLD_DOMAIN, {}, 1, 1, 1, 0, 0};

constexpr auto kBound = std::chrono::seconds(10); // generous: only a hang fails it

using Bytes = std::vector<uint8_t>;

// What the test versions of the firmware's hooks saw, and what they do.
struct Hooks {
    // Guards every vector here; the hooks write from the event thread while the test reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::vector<std::thread::id> call_threads;
    // The configuration pointer and event handler the init hook received, compared with what the
    // test gave sl_net_init.
    const void* init_configuration = nullptr;
    sl_net_event_handler_t init_handler = nullptr;
    // Statuses the up and down hooks return, set by a test to show they come back unchanged.
    sl_status_t up_status = SL_STATUS_OK;
    sl_status_t down_status = SL_STATUS_OK;
    // Received frames, as the receive hook found them.
    std::vector<Bytes> frames;
    std::vector<std::thread::id> frame_threads;
    // Buffer pointer of each delivery, used to show one buffer is reused.
    std::vector<sl_wifi_buffer_t*> buffers;
    std::function<void(sl_wifi_buffer_t*)> on_frame; // runs inside the receive hook

    // Appends the hook's name and calling thread under the mutex.
    void record(const char* call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
        call_threads.push_back(std::this_thread::get_id());
    }
    // Waits up to kBound for at least count frames; false means they did not all arrive.
    bool wait_frames(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kBound, [&] { return frames.size() >= count; });
    }
};
// Hooks of the running test, set in SetUp and cleared in TearDown. The extern "C" hooks take no
// context argument, so they reach the test's state through this pointer.
Hooks* g_hooks = nullptr;

// Does nothing; the test only compares its address with the one the init hook received.
sl_status_t net_event_handler(uint32_t, sl_status_t, void*, uint32_t) {
    return SL_STATUS_OK;
}

} // namespace

// The firmware's client hooks, as the Wi-Fi service's would: init brings the
// driver up with the default event handler.
extern "C" sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void* configuration, void*,
                                               sl_net_event_handler_t event_handler) {
    // Records the call and keeps the configuration and handler, but brings the driver up with
    // sl_wifi_default_event_handler instead of the handler it was given. Its status becomes
    // sl_net_init's.
    g_hooks->record("init");
    g_hooks->init_configuration = configuration;
    g_hooks->init_handler = event_handler;
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}
// Returns sl_wifi_deinit's answer, so a second sl_net_deinit reports NOT_INITIALIZED.
extern "C" sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t) {
    g_hooks->record("deinit");
    return sl_wifi_deinit();
}
// The up and down hooks only record the call and return the status the test set.
extern "C" sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t) {
    g_hooks->record("up");
    return g_hooks->up_status;
}
extern "C" sl_status_t sl_net_wifi_client_down(sl_net_interface_t) {
    g_hooks->record("down");
    return g_hooks->down_status;
}

// The buffer starts with an sl_si91x_packet_t descriptor, followed by the frame. The frame is
// copied only if the buffer holds the whole descriptor plus packet->length bytes; otherwise an
// empty frame is recorded.
extern "C" sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t* buffer) {
    uint16_t available = 0;
    auto* packet = static_cast<sl_si91x_packet_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &available));
    Bytes frame;
    if(packet != nullptr && available >= sizeof(sl_si91x_packet_t) + packet->length) {
        const uint8_t* start = SL_SI91X_PACKET_FRAME(packet);
        frame.assign(start, start + packet->length);
    }
    // The test's action runs before hooks.mutex is taken, so it can block on a gate or call the
    // driver without holding that mutex.
    if(g_hooks->on_frame) g_hooks->on_frame(buffer);
    std::lock_guard<std::mutex> lock(g_hooks->mutex);
    g_hooks->frames.push_back(frame);
    g_hooks->frame_threads.push_back(std::this_thread::get_id());
    g_hooks->buffers.push_back(buffer);
    g_hooks->changed.notify_all();
    return SL_STATUS_OK;
}

namespace {

// Events delivered to the callbacks registered with sl_wifi_set_callback.
struct Events {
    // One delivered event: its word, a copy of its data and the thread it arrived on.
    struct Event {
        sl_wifi_event_t word;
        Bytes data;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
    std::function<void(sl_wifi_event_t)> action; // runs inside the callback

    // Registered with this Events as arg. The test's action runs first and outside the mutex; then
    // the event is copied, with a null data pointer giving empty data.
    static sl_status_t callback(sl_wifi_event_t event, void* data, uint32_t length, void* arg) {
        Events* self = static_cast<Events*>(arg);
        if(self->action) self->action(event);
        std::lock_guard<std::mutex> lock(self->mutex);
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        self->events.push_back({event, bytes != nullptr ? Bytes(bytes, bytes + length) : Bytes(),
                                std::this_thread::get_id()});
        self->changed.notify_all();
        return SL_STATUS_OK;
    }
    // Waits up to kBound for at least count events.
    bool wait(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kBound, [&] { return events.size() >= count; });
    }
    // Reads the status carried by an event as one 4-byte word; data of any other length gives 0.
    uint32_t code(size_t index) {
        std::lock_guard<std::mutex> lock(mutex);
        uint32_t value = 0;
        if(events[index].data.size() == sizeof(value)) std::memcpy(&value, events[index].data.data(), sizeof(value));
        return value;
    }
};

// The station's observed events, as text.
struct Observed {
    std::mutex mutex;
    std::vector<std::string> lines;
    // Writes "kind ssid value", with kind indexing the five names in order. An event without an
    // SSID shows two spaces: a scan that found 33 access points reads "scan  33".
    static void observer(const SimNetprocWifiEvent* event, void* context) {
        Observed* self = static_cast<Observed*>(context);
        const std::string ssid(reinterpret_cast<const char*>(event->ssid), event->ssid_length);
        const char* kinds[] = {"scan", "scan-failed", "join", "leave", "lost"};
        std::lock_guard<std::mutex> lock(self->mutex);
        self->lines.push_back(std::string(kinds[event->kind]) + " " + ssid + " " + std::to_string(event->value));
    }
    // Hands over the lines collected so far by moving them out.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(lines);
    }
};

SimNetprocAp make_ap(const std::string& ssid, sl_wifi_security_t security = SL_WIFI_OPEN, const std::string& psk = "",
                     int8_t rssi = -40, uint8_t channel = 6) {
    SimNetprocAp ap;
    sim_netproc_ap_defaults(&ap, reinterpret_cast<const uint8_t*>(ssid.data()), ssid.size());
    ap.security = static_cast<uint8_t>(security);
    std::memcpy(ap.psk, psk.data(), psk.size());
    ap.psk_length = static_cast<uint8_t>(psk.size());
    ap.rssi = rssi;
    ap.channel = channel;
    return ap;
}

// Adds the access point, or replaces the one with the same SSID; false means it was refused.
bool add(const SimNetprocAp& ap) {
    return sim_netproc_ap_add(&ap);
}

// Client configuration for ssid and security that names the default credential id, so a connect
// uses whatever key was last stored there.
sl_wifi_client_configuration_t join(const std::string& ssid, sl_wifi_security_t security = SL_WIFI_OPEN) {
    sl_wifi_client_configuration_t configuration{};
    std::memcpy(configuration.ssid.value, ssid.data(), ssid.size());
    configuration.ssid.length = static_cast<uint8_t>(ssid.size());
    configuration.security = security;
    configuration.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    return configuration;
}

// Stores key as the PSK under the default credential id, then connects with a 5000 ms timeout and
// returns the connect's status.
sl_status_t connect_with(const std::string& ssid, sl_wifi_security_t security, const std::string& key) {
    EXPECT_EQ(sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, key.data(),
                                    static_cast<uint32_t>(key.size())),
              SL_STATUS_OK);
    const sl_wifi_client_configuration_t configuration = join(ssid, security);
    return sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &configuration, 5000);
}

// An Ethernet II frame of `length` bytes to `destination`.
Bytes frame_to(const uint8_t destination[6], size_t length, uint8_t fill) {
    // All bytes are fill except the 14-byte header: destination, a fixed locally administered
    // source and EtherType 0x0800. length must be at least 14.
    Bytes frame(length, fill);
    std::memcpy(frame.data(), destination, 6);
    const uint8_t source[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
    std::memcpy(frame.data() + 6, source, 6);
    frame[12] = 0x08;
    frame[13] = 0x00;
    return frame;
}

const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
// Has the group bit set in its first octet.
const uint8_t kMulticast[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
// A locally administered unicast address other than the station's.
const uint8_t kOther[6] = {0x02, 0x12, 0x34, 0x56, 0x78, 0x9a};

// What the air sink received.
struct Air {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> frames;
    std::vector<std::thread::id> threads;
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};

    // inside counts callers now in the sink and most_inside keeps its peak, raised by
    // compare-exchange so a concurrent raise is not lost. The yield widens the window in which two
    // callers could overlap.
    static void sink(const uint8_t* frame, size_t length, void* context) {
        Air* self = static_cast<Air*>(context);
        int now = ++self->inside;
        int most = self->most_inside.load();
        while(now > most && !self->most_inside.compare_exchange_weak(most, now)) {
        }
        std::this_thread::yield();
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->frames.emplace_back(frame, frame + length);
            self->threads.push_back(std::this_thread::get_id());
            self->changed.notify_all();
        }
        --self->inside;
    }
};

class Wifi : public testing::Test {
protected:
    // g_hooks is set before anything can reach a hook; a 20 ms scan time keeps scans short.
    void SetUp() override {
        g_hooks = &hooks;
        sim_netproc_reset();
        sim_netproc_set_scan_time_ms(20);
        sim_netproc_set_air_sink(Air::sink, &air);
        sim_netproc_set_wifi_observer(Observed::observer, &observed);
    }
    void TearDown() override {
        sim_netproc_reset();
        sim_netproc_set_air_sink(nullptr, nullptr);
        sim_netproc_set_wifi_observer(nullptr, nullptr);
        g_hooks = nullptr;
    }

    // The driver up through the network interface, with every callback.
    void bring_up() {
        // Brings the driver up through the init hook, then registers the same Events for scan and
        // join events.
        ASSERT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &kConfiguration, nullptr, net_event_handler),
                  SL_STATUS_OK);
        ASSERT_EQ(sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, Events::callback, &events), SL_STATUS_OK);
        ASSERT_EQ(sl_wifi_set_callback(SL_WIFI_JOIN_EVENTS, Events::callback, &events), SL_STATUS_OK);
    }

    // Reads up to room stored results; the call sets count and the vector is cut to it.
    std::vector<sl_wifi_extended_scan_result_t> stored(uint16_t room = 64) {
        std::vector<sl_wifi_extended_scan_result_t> results(room);
        uint16_t count = 0;
        sl_wifi_extended_scan_result_parameters_t parameters{results.data(), room, &count};
        EXPECT_EQ(sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters), SL_STATUS_OK);
        results.resize(count);
        return results;
    }

    // Runs one scan to its completion; the completion's event index.
    size_t scan() {
        // The completion's index is the event count before the scan starts. The start answers
        // IN_PROGRESS, and the completion arrives on the event thread.
        const size_t before = events.events.size();
        EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, nullptr), SL_STATUS_IN_PROGRESS);
        EXPECT_TRUE(events.wait(before + 1));
        return before;
    }

    // The station's client MAC as six octets.
    std::array<uint8_t, 6> mac() {
        sl_mac_address_t address;
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &address), SL_STATUS_OK);
        std::array<uint8_t, 6> octets;
        std::memcpy(octets.data(), address.octet, 6);
        return octets;
    }

    Hooks hooks;
    Events events;
    Air air;
    Observed observed;
};

TEST_F(Wifi, NetworkInterfaceCallsRunTheClientHooksOnTheCallersThread) {
    // sl_net_init brings nothing up by itself: the hook does, and its
    // answer is the call's.
    ASSERT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &kConfiguration, nullptr, net_event_handler),
              SL_STATUS_OK);
    // The init hook saw exactly the configuration and handler passed to sl_net_init.
    EXPECT_EQ(hooks.init_configuration, &kConfiguration);
    EXPECT_EQ(hooks.init_handler, &net_event_handler);
    // A second sl_net_init still runs the hook, and sl_wifi_init's refusal comes back as the
    // call's status.
    EXPECT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &kConfiguration, nullptr, nullptr),
              SL_STATUS_ALREADY_INITIALIZED);
    hooks.up_status = 0x10003;
    // The up and down statuses pass through unchanged.
    EXPECT_EQ(sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0), 0x10003u);
    hooks.down_status = 0x10021;
    EXPECT_EQ(sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE), 0x10021u);
    EXPECT_EQ(sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE), SL_STATUS_OK);
    // The second deinit also reaches the hook, where sl_wifi_deinit answers NOT_INITIALIZED.
    EXPECT_EQ(sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE), SL_STATUS_NOT_INITIALIZED);

    // Another interface reaches no hook; an injected failure neither.
    EXPECT_EQ(sl_net_init(7, &kConfiguration, nullptr, nullptr), SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_net_up(7, SL_NET_PROFILE_ID_0), SL_STATUS_INVALID_PARAMETER);
    sim_netproc_fail("sl_net_up", 0x4242);
    EXPECT_EQ(sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0), 0x4242u);

    // So the hooks saw six calls in this order, each on the test's own thread.
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"init", "init", "up", "down", "deinit", "deinit"}));
    for(std::thread::id id : hooks.call_threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(Wifi, ProfilesAndCredentialsReadBackAsSet) {
    sl_net_wifi_client_profile_t profile{};
    // A profile cannot be set before the driver is up.
    EXPECT_EQ(sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile),
              SL_STATUS_NOT_INITIALIZED);
    bring_up();
    profile.config = join("Home", SL_WIFI_WPA2);
    profile.config.channel = 11;
    profile.ip.mode = SL_IP_MANAGEMENT_DHCP;
    profile.ip.type = SL_IPV6;
    profile.ip.ip.v6.link_local_address[0] = 0xfe;
    sl_net_wifi_client_profile_t read{};
    EXPECT_EQ(sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &read),
              SL_STATUS_INVALID_PARAMETER); // not set yet
    ASSERT_EQ(sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile), SL_STATUS_OK);
    ASSERT_EQ(sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &read), SL_STATUS_OK);
    // The profile reads back byte for byte as set.
    EXPECT_EQ(std::memcmp(&read, &profile, sizeof(read)), 0);
    EXPECT_EQ(read.ip.mode, SL_IP_MANAGEMENT_DHCP); // kept as set: nothing is leased

    const std::string key(64, 'a');
    // A 64-byte PSK is accepted; 65 bytes is refused below.
    ASSERT_EQ(sl_net_set_credential(3, SL_NET_WIFI_PSK, key.data(), 64), SL_STATUS_OK);
    char back[64];
    uint32_t length = sizeof(back);
    sl_net_credential_type_t type = 0;
    ASSERT_EQ(sl_net_get_credential(3, &type, back, &length), SL_STATUS_OK);
    EXPECT_EQ(type, SL_NET_WIFI_PSK);
    EXPECT_EQ(std::string(back, length), key);
    // A 10-byte buffer cannot take the 64-byte key, so the read is refused.
    length = 10;
    EXPECT_EQ(sl_net_get_credential(3, &type, back, &length), SL_STATUS_INVALID_PARAMETER); // no room
    EXPECT_EQ(sl_net_set_credential(3, SL_NET_WIFI_PSK, (key + "b").data(), 65), SL_STATUS_INVALID_PARAMETER);
    length = sizeof(back);
    // Credential id 9 was never set.
    EXPECT_EQ(sl_net_get_credential(9, &type, back, &length), SL_STATUS_INVALID_PARAMETER);

    // The driver going down forgets them.
    ASSERT_EQ(sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE), SL_STATUS_OK);
    // After the driver goes down and comes up again, the profile is gone.
    bring_up();
    EXPECT_EQ(sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &read),
              SL_STATUS_INVALID_PARAMETER);
}

TEST_F(Wifi, ScanReportsEveryAccessPointInOrderUntilFlushed) {
    bring_up();
    ASSERT_TRUE(add(make_ap("Cafe", SL_WIFI_OPEN, "", -40, 1)));
    ASSERT_TRUE(add(make_ap("Home", SL_WIFI_WPA2, "password1", -71, 11)));
    ASSERT_TRUE(add(make_ap("Lab", SL_WIFI_WPA3_TRANSITION, "password2", -90, 13)));
    // Thirty filler access points, giving 33 distinct SSIDs in all.
    for(int i = 0; i < 30; i++) ASSERT_TRUE(add(make_ap("Extra" + std::to_string(i))));
    ASSERT_TRUE(add(make_ap("Home", SL_WIFI_WPA2, "password1", -72, 11))); // replaced in place

    const size_t index = scan();
    EXPECT_EQ(events.events[index].word, static_cast<sl_wifi_event_t>(SL_WIFI_SCAN_RESULT_EVENTS));
    EXPECT_NE(events.events[index].thread, std::this_thread::get_id()); // on the event thread

    std::vector<sl_wifi_extended_scan_result_t> results = stored();
    // 33 results, in the order each SSID was first added; the second Home keeps slot 1 with the
    // new signal.
    ASSERT_EQ(results.size(), 33u);
    struct Expected {
        const char* ssid;
        uint8_t security, rssi, channel;
    };
    // Results give security as a number and signal as its magnitude: -72 reads as 72.
    const Expected expected[] = {{"Cafe", 0, 40, 1}, {"Home", 2, 72, 11}, {"Lab", 8, 90, 13}};
    for(size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(expected[i].ssid);
        EXPECT_STREQ(reinterpret_cast<const char*>(results[i].ssid), expected[i].ssid);
        EXPECT_EQ(results[i].security_mode, expected[i].security);
        EXPECT_EQ(results[i].rssi, expected[i].rssi);
        EXPECT_EQ(results[i].rf_channel, expected[i].channel);
        SimNetprocAp ap = make_ap(expected[i].ssid);
        EXPECT_EQ(std::memcmp(results[i].bssid, ap.bssid, 6), 0);
        EXPECT_EQ(ap.bssid[0] & 0x03, 0x02); // locally administered, unicast
    }
    // The last slot holds the last filler added.
    EXPECT_STREQ(reinterpret_cast<const char*>(results[32].ssid), "Extra29");
    // With room 2, only the first two results are returned.
    EXPECT_EQ(stored(2).size(), 2u); // no more than there is room for

    // Stored until flushed.
    EXPECT_EQ(stored().size(), 33u);
    sli_wifi_flush_scan_results_database();
    EXPECT_EQ(stored().size(), 0u);

    // One scan at a time; no connect while it runs.
    sim_netproc_set_scan_time_ms(60000);
    ASSERT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, nullptr), SL_STATUS_IN_PROGRESS);
    EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, nullptr), 0x10021u);
    const sl_wifi_client_configuration_t cafe = join("Cafe");
    EXPECT_EQ(sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &cafe, 1000), 0x10021u);
    // Only the first, completed scan was observed, with no SSID and its 33 access points.
    EXPECT_EQ(observed.take(), (std::vector<std::string>{"scan  33"}));
}

TEST_F(Wifi, InjectedFailuresCountDownAndAScanCompletionCanFail) {
    bring_up();
    ASSERT_TRUE(add(make_ap("Cafe")));

    // A failing completion carries the failure bit and its code.
    sim_netproc_fail_count("scan_completion", 0x10028, 1);
    size_t index = scan();
    // The failed completion adds the fail indication bit to the scan event word, carries 0x10028
    // as its data and stores no results.
    EXPECT_EQ(events.events[index].word, SL_WIFI_SCAN_RESULT_EVENTS | SL_WIFI_EVENT_FAIL_INDICATION_EVENTS);
    EXPECT_EQ(events.code(index), 0x10028u);
    EXPECT_EQ(stored().size(), 0u);
    index = scan(); // the count is used up
    EXPECT_EQ(events.events[index].word, static_cast<sl_wifi_event_t>(SL_WIFI_SCAN_RESULT_EVENTS));
    EXPECT_EQ(stored().size(), 1u);

    // A count of 2 fails twice; 0 fails until cleared.
    sim_netproc_fail_count("sl_wifi_start_scan", 0x21, 2);
    EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, nullptr), 0x21u);
    EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, nullptr), 0x21u);
    index = scan();
    EXPECT_EQ(events.events[index].word, static_cast<sl_wifi_event_t>(SL_WIFI_SCAN_RESULT_EVENTS));
    sim_netproc_fail_count("sl_wifi_connect", 0x10003, 0);
    const sl_wifi_client_configuration_t cafe = join("Cafe");
    for(int i = 0; i < 3; i++) EXPECT_EQ(sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &cafe, 1000), 0x10003u);
    // Code 0 clears the failure, after which the connect goes through.
    sim_netproc_fail_count("sl_wifi_connect", 0, 0);
    EXPECT_EQ(sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &cafe, 1000), SL_STATUS_OK);
    // The failed scan is observed with its code in decimal: 0x10028 = 65576.
    EXPECT_EQ(observed.take(),
              (std::vector<std::string>{"scan-failed  65576", "scan  1", "scan  1", "join Cafe 0"}));
}

TEST_F(Wifi, ConnectFollowsTheSecurityRules) {
    bring_up();
    // 64 hex digits; the station gives the same digits in upper case and must still match.
    const std::string hex_key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    std::string upper_key = hex_key;
    for(char& c : upper_key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        sl_wifi_security_t ap;
        const char* ap_key;
        sl_wifi_security_t station;
        std::string key;
        sl_status_t expected;
    };
    // Each row: the AP's security and passphrase, the station's security and key, and the expected
    // status. A row whose AP is refused when added must expect SL_STATUS_SI91X_WRONG_PASSPHRASE.
    const Case cases[] = {
        {SL_WIFI_OPEN, "", SL_WIFI_OPEN, "\x01garbage", SL_STATUS_OK}, // an open AP ignores the passphrase
        {SL_WIFI_OPEN, "", SL_WIFI_WPA2, "password1", SL_STATUS_SI91X_SECURITY_MISMATCH},
        {SL_WIFI_WPA2, "password1", SL_WIFI_WPA2, "password1", SL_STATUS_OK},
        {SL_WIFI_WPA2, "password1", SL_WIFI_WPA2, "password2", SL_STATUS_SI91X_WRONG_PASSPHRASE},
        {SL_WIFI_WPA2, "password1", SL_WIFI_WPA2, "", SL_STATUS_SI91X_WRONG_PASSPHRASE},
        {SL_WIFI_WPA2, "password1", SL_WIFI_OPEN, "", SL_STATUS_SI91X_SECURITY_MISMATCH},
        {SL_WIFI_WPA2, "password1", SL_WIFI_WPA, "password1", SL_STATUS_SI91X_SECURITY_MISMATCH},
        {SL_WIFI_WPA2, "1234567", SL_WIFI_WPA2, "1234567", SL_STATUS_SI91X_WRONG_PASSPHRASE}, // (AP refused)
        {SL_WIFI_WPA2, hex_key.c_str(), SL_WIFI_WPA2, upper_key, SL_STATUS_OK},
        {SL_WIFI_WPA2, "password1", SL_WIFI_SECURITY_UNKNOWN, "password1", SL_STATUS_OK}, // the AP's mode
        {SL_WIFI_WPA_WPA2_MIXED, "password1", SL_WIFI_WPA, "password1", SL_STATUS_OK},
        {SL_WIFI_WPA_WPA2_MIXED, "password1", SL_WIFI_WPA2, "password1", SL_STATUS_OK},
        {SL_WIFI_WPA_WPA2_MIXED, "password1", SL_WIFI_WPA3, "password1", SL_STATUS_SI91X_SECURITY_MISMATCH},
        {SL_WIFI_WPA3_TRANSITION, "password1", SL_WIFI_WPA2, "password1", SL_STATUS_OK},
        {SL_WIFI_WPA3_TRANSITION, "password1", SL_WIFI_WPA3, "password1", SL_STATUS_OK},
        {SL_WIFI_WPA3_TRANSITION, "password1", SL_WIFI_WPA, "password1", SL_STATUS_SI91X_SECURITY_MISMATCH},
        {SL_WIFI_WPA2, "password1", SL_WIFI_WPA3_TRANSITION, "password1", SL_STATUS_OK},
        {SL_WIFI_WPA3, "password1", SL_WIFI_WPA2, "password1", SL_STATUS_SI91X_SECURITY_MISMATCH},
        {SL_WIFI_WEP, "abcde", SL_WIFI_WEP, "abcde", SL_STATUS_OK},
        {SL_WIFI_WEP, "abcde", SL_WIFI_WEP, "abcdf", SL_STATUS_SI91X_WRONG_PASSPHRASE},
        {SL_WIFI_WPA2_ENTERPRISE, "", SL_WIFI_WPA2_ENTERPRISE, "password1", SL_STATUS_SI91X_ENTERPRISE_NOT_SUPPORTED},
        {SL_WIFI_WPA2, "password1", SL_WIFI_WPA3_ENTERPRISE, "password1", SL_STATUS_SI91X_ENTERPRISE_NOT_SUPPORTED},
        {SL_WIFI_WPA2_ENTERPRISE, "", SL_WIFI_WPA2, "password1", SL_STATUS_SI91X_SECURITY_MISMATCH},
        {SL_WIFI_OPEN, "", 11, "", SL_STATUS_SI91X_SECURITY_MISMATCH},
    };
    for(size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        // Each case uses its own SSID, so no AP replaces another.
        const std::string ssid = "Net" + std::to_string(i);
        const bool added = add(make_ap(ssid, c.ap, c.ap_key));
        if(!added) { // an access point with a malformed passphrase is refused
            EXPECT_EQ(c.expected, SL_STATUS_SI91X_WRONG_PASSPHRASE);
            continue;
        }
        EXPECT_EQ(connect_with(ssid, c.station, c.key), c.expected);
        // The station is associated exactly when the connect succeeded.
        EXPECT_EQ(sim_netproc_wifi_associated(nullptr, nullptr), c.expected == SL_STATUS_OK);
        if(c.expected == SL_STATUS_OK) {
            // Leaving keeps the next case from meeting an already associated station.
            EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_OK);
        }
    }
}

TEST_F(Wifi, ConnectAndDisconnectFollowTheStationsState) {
    bring_up();
    ASSERT_TRUE(add(make_ap("Home", SL_WIFI_WPA2, "password1")));
    EXPECT_EQ(connect_with("Nowhere", SL_WIFI_WPA2, "password1"), SL_STATUS_SI91X_NO_AP_FOUND);
    EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE);
    sl_wifi_client_configuration_t elsewhere = join("Home", SL_WIFI_WPA2);
    // make_ap puts Home on channel 6 by default, so a join asking for channel 1 finds nothing.
    elsewhere.channel = 1; // not where Home is
    EXPECT_EQ(sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &elsewhere, 100), SL_STATUS_SI91X_NO_AP_FOUND);
    EXPECT_EQ(connect_with("Home", SL_WIFI_WPA2, "password1"), SL_STATUS_OK);
    uint8_t ssid[SIM_NETPROC_SSID_MAX];
    size_t length = 0;
    ASSERT_TRUE(sim_netproc_wifi_associated(ssid, &length));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ssid), length), "Home");
    // While associated, any connect is refused, whether to the same SSID or to another.
    EXPECT_EQ(connect_with("Home", SL_WIFI_WPA2, "password1"), SL_STATUS_SI91X_ALREADY_ASSOCIATED);
    EXPECT_EQ(connect_with("Nowhere", SL_WIFI_WPA2, "password1"), SL_STATUS_SI91X_ALREADY_ASSOCIATED);
    EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_OK);
    EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE);
    EXPECT_EQ(observed.take(), (std::vector<std::string>{"join Home 0", "leave Home 0"}));

    // The driver going down ends the association; the access points stay.
    EXPECT_EQ(connect_with("Home", SL_WIFI_WPA2, "password1"), SL_STATUS_OK);
    ASSERT_EQ(sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE), SL_STATUS_OK);
    // Taking the driver down ended the association.
    EXPECT_FALSE(sim_netproc_wifi_associated(nullptr, nullptr));
    // With a null buffer and room 0, the list call still answers the number of access points, here
    // 1.
    EXPECT_EQ(sim_netproc_ap_list(nullptr, 0), 1u);
    EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_NOT_INITIALIZED);
}

TEST_F(Wifi, RemovingTheJoinedAccessPointIsALossRaisedAsAJoinFailure) {
    bring_up();
    ASSERT_TRUE(add(make_ap("Cafe")));
    ASSERT_TRUE(add(make_ap("Home", SL_WIFI_WPA2, "password1")));
    ASSERT_EQ(connect_with("Home", SL_WIFI_WPA2, "password1"), SL_STATUS_OK);
    const uint8_t cafe[] = {'C', 'a', 'f', 'e'};
    ASSERT_TRUE(sim_netproc_ap_remove(cafe, sizeof(cafe))); // not the joined one: no event
    // A second removal finds nothing.
    EXPECT_FALSE(sim_netproc_ap_remove(cafe, sizeof(cafe)));
    const uint8_t home[] = {'H', 'o', 'm', 'e'};
    // Removing the joined access point ends the association at once.
    ASSERT_TRUE(sim_netproc_ap_remove(home, sizeof(home)));
    EXPECT_FALSE(sim_netproc_wifi_associated(nullptr, nullptr));
    ASSERT_TRUE(events.wait(1));
    EXPECT_EQ(events.events.size(), 1u);
    // The loss arrives as a join event with the fail indication bit and
    // SL_STATUS_SI91X_NO_AP_FOUND as its code, on the event thread.
    EXPECT_EQ(events.events[0].word, SL_WIFI_JOIN_EVENTS | SL_WIFI_EVENT_FAIL_INDICATION_EVENTS);
    EXPECT_EQ(events.code(0), SL_STATUS_SI91X_NO_AP_FOUND);
    EXPECT_NE(events.events[0].thread, std::this_thread::get_id());
    EXPECT_EQ(observed.take(), (std::vector<std::string>{"join Home 0", "lost Home 0"}));
    const Bytes frame = frame_to(kOther, 60, 1);
    // After the loss, sending is refused.
    EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame.data(), 60), SL_STATUS_SI91X_NOT_ASSOCIATED);
}

TEST_F(Wifi, RawFramesGoToTheAirAndGroupFramesComeBack) {
    bring_up();
    const Bytes unicast = frame_to(kOther, 60, 0x11);
    EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, unicast.data(), 60),
              SL_STATUS_SI91X_NOT_ASSOCIATED);
    ASSERT_TRUE(add(make_ap("Cafe")));
    ASSERT_EQ(connect_with("Cafe", SL_WIFI_OPEN, ""), SL_STATUS_OK);
    // 13 bytes is shorter than the 14-byte header and 1515 is one past 1514, so both are refused.
    EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, unicast.data(), 13), SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, unicast.data(), 1515),
              SL_STATUS_INVALID_PARAMETER);

    const Bytes group = frame_to(kMulticast, 90, 0x22);
    ASSERT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, unicast.data(), 60), SL_STATUS_OK);
    ASSERT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, group.data(), 90), SL_STATUS_OK);
    // Waits for the relayed group frame; the air has both frames by then, as checked next.
    ASSERT_TRUE(hooks.wait_frames(1));
    {
        std::lock_guard<std::mutex> lock(air.mutex);
        EXPECT_EQ(air.frames, (std::vector<Bytes>{unicast, group}));
        EXPECT_NE(air.threads[0], std::this_thread::get_id()); // sent on the event thread
    }
    // Only the group frame is relayed back to the station.
    std::lock_guard<std::mutex> lock(hooks.mutex);
    EXPECT_EQ(hooks.frames, (std::vector<Bytes>{group}));
    // The relay runs on the same thread that sent to the air.
    EXPECT_EQ(hooks.frame_threads[0], air.threads[0]);
}

TEST_F(Wifi, FramesFromTheAirReachTheHookInOneReusedBuffer) {
    bring_up();
    const auto own = mac();
    const Bytes to_station = frame_to(own.data(), 60, 0x33);
    // Not associated, so the frame is refused.
    EXPECT_FALSE(sim_netproc_air_receive(to_station.data(), to_station.size())); // not associated
    ASSERT_TRUE(add(make_ap("Cafe")));
    ASSERT_EQ(connect_with("Cafe", SL_WIFI_OPEN, ""), SL_STATUS_OK);

    const Bytes to_other = frame_to(kOther, 60, 0x44);
    const Bytes broadcast = frame_to(kBroadcast, 42, 0x55);
    const Bytes multicast = frame_to(kMulticast, 14, 0x66);
    const Bytes longest = frame_to(own.data(), 1514, 0x77);
    // A unicast frame for another station, a 13-byte frame and a 1515-byte frame are all refused.
    EXPECT_FALSE(sim_netproc_air_receive(to_other.data(), to_other.size()));
    EXPECT_FALSE(sim_netproc_air_receive(longest.data(), 13));
    Bytes too_long = longest;
    too_long.push_back(0);
    EXPECT_FALSE(sim_netproc_air_receive(too_long.data(), too_long.size()));
    // Inside the hook: the frame after the 16-byte descriptor, and bytes of
    // an earlier, longer frame after it (the buffer is never cleared).
    Bytes after_broadcast;
    // Picks the 14-byte multicast delivery by its size and copies buffer bytes 42 to 59 past its
    // frame start. Neither the 42-byte broadcast nor the multicast reached them, so they still
    // hold the 1514-byte frame's bytes.
    hooks.on_frame = [&](sl_wifi_buffer_t* buffer) {
        uint16_t available = 0;
        auto* frame = static_cast<uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 16, &available));
        if(available == 14) after_broadcast.assign(frame + 42, frame + 60);
    };
    ASSERT_TRUE(sim_netproc_air_receive(to_station.data(), to_station.size()));
    ASSERT_TRUE(sim_netproc_air_receive(longest.data(), longest.size()));
    ASSERT_TRUE(sim_netproc_air_receive(broadcast.data(), broadcast.size()));
    ASSERT_TRUE(sim_netproc_air_receive(multicast.data(), multicast.size()));
    ASSERT_TRUE(hooks.wait_frames(4));
    std::lock_guard<std::mutex> lock(hooks.mutex);
    // All four accepted frames arrive whole and in order.
    EXPECT_EQ(hooks.frames, (std::vector<Bytes>{to_station, longest, broadcast, multicast}));
    EXPECT_EQ(after_broadcast, Bytes(longest.begin() + 42, longest.begin() + 60));
    // Each delivery used the same buffer and ran off the test thread.
    for(size_t i = 0; i < 4; i++) {
        EXPECT_EQ(hooks.buffers[i], hooks.buffers[0]);
        EXPECT_NE(hooks.frame_threads[i], std::this_thread::get_id());
    }
}

TEST_F(Wifi, ReceivedFramesWaitInABoundedQueue) {
    bring_up();
    ASSERT_TRUE(add(make_ap("Cafe")));
    ASSERT_EQ(connect_with("Cafe", SL_WIFI_OPEN, ""), SL_STATUS_OK);
    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    bool entered = false, open = false;
    // Holds the event thread in the hook on the first frame until the gate opens.
    hooks.on_frame = [&](sl_wifi_buffer_t*) {
        std::unique_lock<std::mutex> lock(gate_mutex);
        entered = true;
        gate_changed.notify_all();
        gate_changed.wait(lock, [&] { return open; });
    };
    const Bytes frame = frame_to(kBroadcast, 60, 0x12);
    ASSERT_TRUE(sim_netproc_air_receive(frame.data(), frame.size()));
    {
        std::unique_lock<std::mutex> lock(gate_mutex);
        ASSERT_TRUE(gate_changed.wait_for(lock, kBound, [&] { return entered; }));
    }
    // The hook holds the first frame; the queue takes its bound, then drops.
    const uint64_t dropped = sim_netproc_air_dropped();
    // With the first frame held in the hook, exactly SIM_NETPROC_RECEIVE_QUEUE more frames fit;
    // the next is refused and counted as dropped.
    for(unsigned i = 0; i < SIM_NETPROC_RECEIVE_QUEUE; i++) {
        EXPECT_TRUE(sim_netproc_air_receive(frame.data(), frame.size())) << i;
    }
    EXPECT_FALSE(sim_netproc_air_receive(frame.data(), frame.size()));
    EXPECT_EQ(sim_netproc_air_dropped(), dropped + 1);
    {
        std::lock_guard<std::mutex> lock(gate_mutex);
        open = true;
        gate_changed.notify_all();
    }
    // Once released, the held frame and the queued ones arrive, bound plus one; the dropped frame
    // never does.
    ASSERT_TRUE(hooks.wait_frames(SIM_NETPROC_RECEIVE_QUEUE + 1));
}

TEST_F(Wifi, CommandsRunOneAtATimeOnTheEventThreadAndDirectlyFromIt) {
    bring_up();
    ASSERT_TRUE(add(make_ap("Cafe")));
    ASSERT_EQ(connect_with("Cafe", SL_WIFI_OPEN, ""), SL_STATUS_OK);

    // Senders on several threads: one frame at a time reaches the air.
    constexpr int kThreads = 4, kFrames = 50;
    std::vector<std::thread> senders;
    // Four threads each send 50 frames at once.
    for(int t = 0; t < kThreads; t++) {
        senders.emplace_back([t] {
            const Bytes frame = frame_to(kOther, 60, static_cast<uint8_t>(t));
            for(int i = 0; i < kFrames; i++) {
                EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame.data(), 60), SL_STATUS_OK);
            }
        });
    }
    for(std::thread& sender : senders) sender.join();
    {
        std::lock_guard<std::mutex> lock(air.mutex);
        // All 200 reach the air from one thread, and a peak most_inside of 1 shows the sink was
        // never entered twice at once.
        EXPECT_EQ(air.frames.size(), static_cast<size_t>(kThreads * kFrames));
        for(std::thread::id id : air.threads) EXPECT_EQ(id, air.threads[0]);
    }
    EXPECT_EQ(air.most_inside.load(), 1);

    // A driver call from inside the receive hook runs at once (it would
    // otherwise wait for the thread that is running the hook).
    sl_status_t sent_from_hook = SL_STATUS_NOT_INITIALIZED;
    const Bytes reply = frame_to(kOther, 60, 0x99);
    // Sends a frame from inside the receive hook, on the event thread.
    hooks.on_frame = [&](sl_wifi_buffer_t*) {
        sent_from_hook = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, reply.data(), 60);
    };
    const Bytes request = frame_to(kBroadcast, 60, 0x98);
    ASSERT_TRUE(sim_netproc_air_receive(request.data(), request.size()));
    ASSERT_TRUE(hooks.wait_frames(1));
    EXPECT_EQ(sent_from_hook, SL_STATUS_OK);

    // And so does one from an event callback: the scan's completion leaves
    // and joins again.
    std::vector<sl_status_t> from_callback;
    // On the scan completion the callback leaves and joins again; both calls answer OK from inside
    // the callback.
    events.action = [&](sl_wifi_event_t) {
        from_callback.push_back(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE));
        const sl_wifi_client_configuration_t cafe = join("Cafe");
        from_callback.push_back(sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &cafe, 1000));
    };
    scan();
    EXPECT_EQ(from_callback, (std::vector<sl_status_t>{SL_STATUS_OK, SL_STATUS_OK}));
}

TEST_F(Wifi, TakingTheDriverDownAnswersTheCommandsStillWaiting) {
    bring_up();
    ASSERT_TRUE(add(make_ap("Cafe")));
    ASSERT_EQ(connect_with("Cafe", SL_WIFI_OPEN, ""), SL_STATUS_OK);
    // Hold the event thread in the receive hook.
    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    bool entered = false, open = false;
    hooks.on_frame = [&](sl_wifi_buffer_t*) {
        std::unique_lock<std::mutex> lock(gate_mutex);
        entered = true;
        gate_changed.notify_all();
        gate_changed.wait(lock, [&] { return open; });
    };
    const Bytes frame = frame_to(kBroadcast, 60, 0x12);
    ASSERT_TRUE(sim_netproc_air_receive(frame.data(), frame.size()));
    {
        std::unique_lock<std::mutex> lock(gate_mutex);
        ASSERT_TRUE(gate_changed.wait_for(lock, kBound, [&] { return entered; }));
    }
    std::atomic<bool> answered{false};
    sl_status_t waiting_result = SL_STATUS_OK;
    // This disconnect queues behind the held receive hook.
    std::thread waiting([&] {
        waiting_result = sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
        answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // lets the command queue up (either order passes)
    // The take-down runs on its own thread so the test can keep polling while it runs.
    std::thread down([] { EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK); });
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    // Polls up to kBound for the waiting call to return.
    while(!answered && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(answered.load()); // answered while the event thread is still held
    {
        // Opening the gate lets the event thread finish, so both threads can be joined.
        std::lock_guard<std::mutex> lock(gate_mutex);
        open = true;
        gate_changed.notify_all();
    }
    waiting.join();
    down.join();
    // The queued disconnect was answered NOT_INITIALIZED.
    EXPECT_EQ(waiting_result, SL_STATUS_NOT_INITIALIZED);
}

} // namespace
