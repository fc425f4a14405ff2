// The network processor driver: bring-up, identity queries, random numbers,
// the event thread and fault injection.

#include "netproc_internal.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace netproc {
namespace {

// Runs queued events, one at a time, on a host thread of its own.
class EventThread {
public:
    void start() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        thread_ = std::thread([this] { run(); });
    }

    // Drops events not yet started and waits for the thread to end.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        if(thread_.joinable()) thread_.join();
    }

    bool post(std::function<void()> event) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if(stopping_) return false;
            queue_.push_back(std::move(event));
        }
        wake_.notify_one();
        return true;
    }

    bool on_this_thread() const {
        return std::this_thread::get_id() == thread_id_;
    }

private:
    void run() {
        thread_id_ = std::this_thread::get_id();
        for(;;) {
            std::function<void()> event;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if(stopping_) return;
                event = std::move(queue_.front());
                queue_.pop_front();
            }
            event();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = true;
    std::thread thread_;
    std::atomic<std::thread::id> thread_id_{};
};

struct Driver {
    std::mutex mutex; // driver state; never held while an event runs or the thread is joined
    bool up = false;
    sl_wifi_device_configuration_t configuration{};
    bool mac_override = false;
    sl_mac_address_t override_mac{};
    sl_wifi_event_handler_t wifi_handler = nullptr;
    sl_net_event_handler_t net_handler = nullptr;
    EventThread* events = nullptr; // while up

    std::mutex failures_mutex;
    std::map<std::string, uint32_t> failures;
};

// Never destroyed: the process may end (exit or _exit) with the driver up.
Driver& driver() {
    static Driver* instance = new Driver();
    return *instance;
}

sl_status_t bring_up(const sl_wifi_device_configuration_t* configuration, sl_wifi_event_handler_t wifi_handler,
                     sl_net_event_handler_t net_handler) {
    if(configuration == nullptr) return SL_STATUS_NULL_POINTER;
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    if(d.up) return SL_STATUS_ALREADY_INITIALIZED;
    d.configuration = *configuration;
    d.mac_override = configuration->mac_address != nullptr;
    if(d.mac_override) d.override_mac = *configuration->mac_address;
    d.configuration.mac_address = nullptr; // the caller's pointer is not kept
    d.wifi_handler = wifi_handler;
    d.net_handler = net_handler;
    d.events = new EventThread();
    d.events->start();
    d.up = true;
    return SL_STATUS_OK;
}

sl_status_t take_down() {
    Driver& d = driver();
    EventThread* events = nullptr;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if(!d.up) return SL_STATUS_NOT_INITIALIZED;
        // The event thread cannot wait for itself.
        if(d.events->on_this_thread()) return SL_STATUS_INVALID_PARAMETER;
        d.up = false;
        d.wifi_handler = nullptr;
        d.net_handler = nullptr;
        events = d.events;
        d.events = nullptr;
    }
    events->stop();
    delete events;
    return SL_STATUS_OK;
}

bool is_up() {
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.up;
}

} // namespace

uint32_t injected_failure(const char* call) {
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.failures_mutex);
    auto found = d.failures.find(call);
    return found == d.failures.end() ? 0u : found->second;
}

bool post_event(std::function<void()> event) {
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    if(!d.up) return false;
    return d.events->post(std::move(event));
}

} // namespace netproc

using netproc::injected_failure;

#define NETPROC_INJECTED(call)                                                                     \
    do {                                                                                           \
        uint32_t injected = injected_failure(call);                                                \
        if(injected != 0) return injected;                                                         \
    } while(0)

extern "C" {

sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, const void* device_context,
                         sl_wifi_event_handler_t event_handler) {
    (void)device_context;
    NETPROC_INJECTED("sl_wifi_init");
    return netproc::bring_up(configuration, event_handler, nullptr);
}

sl_status_t sl_wifi_deinit(void) {
    NETPROC_INJECTED("sl_wifi_deinit");
    return netproc::take_down();
}

sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                        sl_net_event_handler_t event_handler) {
    (void)network_context;
    NETPROC_INJECTED("sl_net_init");
    if(interface != SL_NET_WIFI_CLIENT_1_INTERFACE) return SL_STATUS_INVALID_PARAMETER;
    return netproc::bring_up(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                             event_handler);
}

sl_status_t sl_net_deinit(sl_net_interface_t interface) {
    NETPROC_INJECTED("sl_net_deinit");
    if(interface != SL_NET_WIFI_CLIENT_1_INTERFACE) return SL_STATUS_INVALID_PARAMETER;
    return netproc::take_down();
}

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version) {
    NETPROC_INJECTED("sl_wifi_get_firmware_version");
    if(version == nullptr) return SL_STATUS_NULL_POINTER;
    if(!netproc::is_up()) return SL_STATUS_NOT_INITIALIZED;
    *version = netproc::current_identity().version;
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
    NETPROC_INJECTED("sl_wifi_get_mac_address");
    if(mac == nullptr) return SL_STATUS_NULL_POINTER;
    if(interface != SL_WIFI_CLIENT_INTERFACE) return SL_STATUS_INVALID_PARAMETER;
    netproc::Driver& d = netproc::driver();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if(!d.up) return SL_STATUS_NOT_INITIALIZED;
        if(d.mac_override) {
            *mac = d.override_mac;
            return SL_STATUS_OK;
        }
    }
    netproc::Identity identity = netproc::current_identity();
    std::memcpy(mac->octet, identity.wifi_mac, sizeof(mac->octet));
    return SL_STATUS_OK;
}

int32_t rsi_bt_get_local_device_address(uint8_t* resp) {
    uint32_t injected = injected_failure("rsi_bt_get_local_device_address");
    if(injected != 0) return static_cast<int32_t>(injected);
    if(resp == nullptr) return static_cast<int32_t>(SL_STATUS_NULL_POINTER);
    if(!netproc::is_up()) return static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED);
    netproc::Identity identity = netproc::current_identity();
    // Least significant byte first.
    for(int i = 0; i < 6; i++) resp[i] = identity.bt_mac[5 - i];
    return 0;
}

sl_status_t sl_si91x_trng_get_random_num(uint32_t* random_data, uint16_t data_length) {
    NETPROC_INJECTED("sl_si91x_trng_get_random_num");
    if(random_data == nullptr) return SL_STATUS_NULL_POINTER;
    if(!netproc::is_up()) return SL_STATUS_NOT_INITIALIZED;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(random_data);
    for(size_t offset = 0; offset < data_length; offset += 4u) {
        uint32_t word = netproc::random_word();
        size_t count = data_length - offset < 4u ? data_length - offset : 4u;
        std::memcpy(bytes + offset, &word, count);
    }
    return SL_STATUS_OK;
}

void sim_netproc_fail(const char* call, uint32_t status) {
    if(call == nullptr) return;
    netproc::Driver& d = netproc::driver();
    std::lock_guard<std::mutex> lock(d.failures_mutex);
    if(status == 0) {
        d.failures.erase(call);
    } else {
        d.failures[call] = status;
    }
}

void sim_netproc_reset(void) {
    netproc::take_down();
    {
        netproc::Driver& d = netproc::driver();
        std::lock_guard<std::mutex> lock(d.failures_mutex);
        d.failures.clear();
    }
    netproc::reset_random();
}

} // extern "C"
