// The network processor driver: bring-up, identity queries, random numbers,
// the event thread (events, timed events and the driver's commands) and
// fault injection.

#include "netproc_internal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace netproc {
namespace {

using Clock = std::chrono::steady_clock;

// Runs queued events and commands, one at a time and in order, on a host
// thread of its own; timed events join the queue when they are due.
class EventThread {
public:
    // Clears stopping_ so that post, post_after and carry_out accept work again. The new thread
    // records thread_id_ itself once run begins; until then on_this_thread is false for every
    // thread.
    void start() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        thread_ = std::thread([this] { run(); });
    }

    // Drops events not yet started (a command among them is answered
    // SL_STATUS_NOT_INITIALIZED) and waits for the thread to end.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            // Each waiting command is marked finished with SL_STATUS_NOT_INITIALIZED, and done_ is
            // notified below, so its carry_out caller returns instead of waiting for a job that
            // will never run. Plain and timed events are discarded without running.
            for(Job& job : queue_) {
                if(job.command != nullptr) finish(job.command, SL_STATUS_NOT_INITIALIZED);
            }
            queue_.clear();
            timers_.clear();
        }
        // wake_ pulls run out of its wait so it sees stopping_, and done_ wakes the callers whose
        // commands were just finished.
        wake_.notify_all();
        done_.notify_all();
        // The join happens with mutex_ released, so an event running at this moment can still
        // finish. Any post it makes then returns false.
        if(thread_.joinable()) thread_.join();
    }

    bool post(std::function<void()> event) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if(stopping_) return false;
            queue_.push_back(Job{std::move(event), nullptr});
        }
        wake_.notify_one();
        return true;
    }

    // The event waits in timers_ under its due time until run moves it to the back of queue_, so
    // it runs after events already queued. Equal due times keep their posting order in the
    // multimap. post_after(0, e) is due at once and moves on run's next pass.
    bool post_after(uint32_t milliseconds, std::function<void()> event) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if(stopping_) return false;
            timers_.emplace(Clock::now() + std::chrono::milliseconds(milliseconds), std::move(event));
        }
        wake_.notify_one();
        return true;
    }

    // Queues `command` and waits until the thread has run it.
    sl_status_t carry_out(const std::function<sl_status_t()>& command) {
        // pending lives on this caller's stack, and the queue holds only its address. The address
        // stays valid because this call does not return until finished is set, either by run or by
        // stop. `command` is kept by address too and lives as long as the wait.
        Command pending{&command, SL_STATUS_OK, false};
        std::unique_lock<std::mutex> lock(mutex_);
        if(stopping_) return SL_STATUS_NOT_INITIALIZED;
        queue_.push_back(Job{nullptr, &pending});
        wake_.notify_one();
        // done_ is shared by every waiting caller and is notified with notify_all, so the
        // predicate keeps each caller waiting until its own command is finished. It also guards
        // against spurious wakeups.
        done_.wait(lock, [&pending] { return pending.finished; });
        return pending.result;
    }

    bool on_this_thread() const {
        // thread_id_ is atomic because run writes it on the event thread while other threads read
        // it. Before run starts it holds a default id, which matches no running thread.
        return std::this_thread::get_id() == thread_id_;
    }

private:
    struct Command {
        const std::function<sl_status_t()>* function;
        sl_status_t result;
        bool finished;
    };
    struct Job {
        std::function<void()> event;
        Command* command; // a caller waits for it
    };

    // The caller must hold mutex_, because the waiting caller reads finished under the same mutex
    // in its wait predicate.
    void finish(Command* command, sl_status_t result) {
        command->result = result;
        command->finished = true;
    }

    void run() {
        thread_id_ = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(mutex_);
        for(;;) {
            // Timed events that are due join the queue in their order.
            const Clock::time_point now = Clock::now();
            // Moves every due timer, earliest first, so timed events keep their order among
            // themselves.
            while(!timers_.empty() && timers_.begin()->first <= now) {
                queue_.push_back(Job{std::move(timers_.begin()->second), nullptr});
                timers_.erase(timers_.begin());
            }
            if(stopping_) return;
            // With no timers it sleeps until a post or stop; otherwise it wakes at the earliest
            // due time. Either way the loop starts over to re-check timers, stopping_ and the
            // queue, which also absorbs spurious wakeups.
            if(queue_.empty()) {
                if(timers_.empty()) {
                    wake_.wait(lock);
                } else {
                    const Clock::time_point due = timers_.begin()->first; // a copy: the timer may go meanwhile
                    wake_.wait_until(lock, due);
                }
                continue;
            }
            Job job = std::move(queue_.front());
            queue_.pop_front();
            // The lock is dropped while the job runs, so the job and other threads can post
            // meanwhile without blocking on mutex_.
            lock.unlock();
            if(job.command != nullptr) {
                sl_status_t result = (*job.command->function)();
                lock.lock();
                finish(job.command, result);
                // notify_all, because several callers may be waiting and each checks only its own
                // finished flag.
                done_.notify_all();
            } else {
                job.event();
                lock.lock();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Job> queue_;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
    // Starts true, so work posted before start is refused.
    bool stopping_ = true;
    std::thread thread_;
    std::atomic<std::thread::id> thread_id_{};
};

struct Failure {
    uint32_t status;
    // With remaining 2, the first two calls get the status and the second erases the entry, so the
    // third gets 0.
    uint32_t remaining; // 0: until cleared
};

struct Driver {
    std::mutex mutex; // driver state; never held while an event runs or the thread is joined
    bool up = false;
    sl_wifi_device_configuration_t configuration{};
    bool mac_override = false;
    sl_mac_address_t override_mac{};
    sl_wifi_event_handler_t wifi_handler = nullptr;
    std::shared_ptr<EventThread> events; // while up (a waiting caller holds it too)

    std::mutex failures_mutex;
    std::map<std::string, Failure> failures;
};

// Never destroyed: the process may end (exit or _exit) with the driver up.
Driver& driver() {
    static Driver* instance = new Driver();
    return *instance;
}

sl_status_t bring_up(const sl_wifi_device_configuration_t* configuration, sl_wifi_event_handler_t wifi_handler) {
    if(configuration == nullptr) return SL_STATUS_NULL_POINTER;
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    if(d.up) return SL_STATUS_ALREADY_INITIALIZED;
    d.configuration = *configuration;
    // A non-null mac_address makes station_mac report the copied address instead of the identity's
    // wifi_mac, until the next bring_up.
    d.mac_override = configuration->mac_address != nullptr;
    if(d.mac_override) d.override_mac = *configuration->mac_address;
    d.configuration.mac_address = nullptr; // the caller's pointer is not kept
    d.wifi_handler = wifi_handler;
    // Each bring-up creates a fresh EventThread. A caller still holding the previous one through
    // the shared_ptr keeps it alive until its wait ends.
    d.events = std::make_shared<EventThread>();
    d.events->start();
    d.up = true;
    return SL_STATUS_OK;
}

sl_status_t take_down() {
    Driver& d = driver();
    std::shared_ptr<EventThread> events;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if(!d.up) return SL_STATUS_NOT_INITIALIZED;
        // The event thread cannot wait for itself.
        if(d.events->on_this_thread()) return SL_STATUS_INVALID_PARAMETER;
        // Once up is false, post_event and carry_out fail before reaching the old thread. A
        // carry_out that already copied the shared_ptr is answered by stop instead.
        d.up = false;
        d.wifi_handler = nullptr;
        events = std::move(d.events);
    }
    events->stop();
    // Runs after the join, so no event of this driver runs alongside station_down.
    station_down();
    return SL_STATUS_OK;
}

} // namespace

bool is_up() {
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.up;
}

uint32_t injected_failure(const char* call) {
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.failures_mutex);
    auto found = d.failures.find(call);
    if(found == d.failures.end()) return 0u;
    const uint32_t status = found->second.status;
    // With remaining 0 the entry stays until sim_netproc_fail clears it. Otherwise the call that
    // brings it to 0 erases it.
    if(found->second.remaining > 0 && --found->second.remaining == 0) d.failures.erase(found);
    return status;
}

bool post_event(std::function<void()> event) {
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    if(!d.up) return false;
    // d.mutex is held across the post, so take_down cannot move events out in between. post itself
    // takes only mutex_, and only briefly.
    return d.events->post(std::move(event));
}

bool post_event_after(uint32_t milliseconds, std::function<void()> event) {
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    if(!d.up) return false;
    return d.events->post_after(milliseconds, std::move(event));
}

sl_status_t carry_out(const std::function<sl_status_t()>& command) {
    Driver& d = driver();
    std::shared_ptr<EventThread> events;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if(!d.up) return SL_STATUS_NOT_INITIALIZED;
        // When the caller is the event thread, events stays empty, so the command runs directly
        // below instead of waiting on itself.
        if(!d.events->on_this_thread()) events = d.events;
    }
    if(events == nullptr) return command(); // from the event thread itself: at once
    // A thread stopped meanwhile answers SL_STATUS_NOT_INITIALIZED.
    return events->carry_out(command);
}

sl_wifi_event_handler_t wifi_event_handler() {
    Driver& d = driver();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.up ? d.wifi_handler : nullptr;
}

bool station_mac(uint8_t mac[6]) {
    Driver& d = driver();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if(!d.up) return false;
        if(d.mac_override) {
            std::memcpy(mac, d.override_mac.octet, 6);
            return true;
        }
    }
    // The identity is read after d.mutex is released; only the override needs it.
    Identity identity = current_identity();
    std::memcpy(mac, identity.wifi_mac, 6);
    return true;
}

} // namespace netproc

extern "C" {

sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, const void* device_context,
                         sl_wifi_event_handler_t event_handler) {
    (void)device_context;
    NETPROC_INJECTED("sl_wifi_init");
    return netproc::bring_up(configuration, event_handler);
}

sl_status_t sl_wifi_deinit(void) {
    NETPROC_INJECTED("sl_wifi_deinit");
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
    if(!netproc::station_mac(mac->octet)) return SL_STATUS_NOT_INITIALIZED;
    return SL_STATUS_OK;
}

int32_t rsi_bt_get_local_device_address(uint8_t* resp) {
    uint32_t injected = netproc::injected_failure("rsi_bt_get_local_device_address");
    // This call returns int32_t with 0 for success, so an injected status is passed through as its
    // int32_t value.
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
    // data_length counts bytes, and each 4-byte step draws one random_word, copied in host byte
    // order. With data_length 6, offset 0 takes 4 bytes of one word and offset 4 takes 2 bytes of
    // a second. random_data must hold data_length bytes.
    for(size_t offset = 0; offset < data_length; offset += 4u) {
        uint32_t word = netproc::random_word();
        size_t count = data_length - offset < 4u ? data_length - offset : 4u;
        std::memcpy(bytes + offset, &word, count);
    }
    return SL_STATUS_OK;
}

void sim_netproc_fail_count(const char* call, uint32_t status, uint32_t count) {
    if(call == nullptr) return;
    netproc::Driver& d = netproc::driver();
    std::lock_guard<std::mutex> lock(d.failures_mutex);
    // Status 0 clears any failure set for `call`. Any other status replaces an earlier entry
    // together with its count, and count 0 keeps failing until cleared.
    if(status == 0) {
        d.failures.erase(call);
    } else {
        d.failures[call] = netproc::Failure{status, count};
    }
}

void sim_netproc_fail(const char* call, uint32_t status) {
    sim_netproc_fail_count(call, status, 0);
}

void sim_netproc_reset(void) {
    // take_down's status is ignored, so the failures, random source, station, TRNG and cut are
    // reset whether or not the driver was up.
    netproc::take_down();
    {
        netproc::Driver& d = netproc::driver();
        std::lock_guard<std::mutex> lock(d.failures_mutex);
        d.failures.clear();
    }
    netproc::reset_random();
    netproc::reset_station();
    netproc::reset_trng();
    netproc::reset_flash_cut();
}

} // extern "C"
