// Motor-control PWM block: four channels with period, duty and run state; the
// board hears every change through its listener.

#include "periph_pwm.h"
#include "sim_pwm.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Per-channel registers. counter is only ever reset to zero and is not part of the Snapshot, so
// resetting it never reaches the listener.
struct Channel {
    uint32_t period = 0;
    uint32_t duty = 0;
    bool running = false;
    uint32_t counter = 0;
};

// The state the listener is told. period comes from channel 0 alone, and running is true when any
// channel runs: with channel 0 stopped and channel 2 running, running is true.
struct Snapshot {
    uint32_t duty[PERIPH_PWM_CHANNELS] = {};
    uint32_t period = 0;
    bool running = false;

    // Compares the duty arrays bytewise, then period and running; changed_locked uses it to drop a
    // state equal to the last one queued.
    bool operator==(const Snapshot& other) const {
        return std::memcmp(duty, other.duty, sizeof(duty)) == 0 && period == other.period &&
               running == other.running;
    }
};

struct Block {
    std::mutex mutex;
    Channel channels[PERIPH_PWM_CHANNELS];
    bool clock_enabled = false;
    bool low_side_active_high = true;
    bool high_side_active_high = true;

    SimPwmListener listener = nullptr;
    void* listener_context = nullptr;
    Snapshot last; // the state last queued for the listener
    // States waiting for the listener, oldest first; only deliver() pops them, and
    // sim_pwm_set_listener clears them.
    std::deque<Snapshot> queue;
    // Set while one thread is working through the queue. deliverer lets sim_pwm_set_listener,
    // called from inside the listener, skip a wait that would otherwise never end.
    bool delivering = false;
    std::thread::id deliverer;
    // Notified when a delivery round ends; sim_pwm_set_listener waits on it.
    std::condition_variable idle;
};

// Allocated once and never freed, so the block stays usable for calls made at any point during
// program exit.
Block& block() {
    static Block* instance = new Block;
    return *instance;
}

// Caller holds the mutex. Only channel 0's period is used, whatever the other channels hold.
Snapshot snapshot_locked(const Block& b) {
    Snapshot s;
    for(uint32_t i = 0; i < PERIPH_PWM_CHANNELS; i++) {
        s.duty[i] = b.channels[i].duty;
        s.running = s.running || b.channels[i].running;
    }
    s.period = b.channels[0].period;
    return s;
}

// Queues the state for the listener when it differs from the last one.
void changed_locked(Block& b) {
    Snapshot s = snapshot_locked(b);
    // Setting a duty to its current value yields an equal snapshot, so nothing is queued and the
    // listener is not called.
    if(s == b.last) return;
    b.last = s;
    // last advances even with no listener. A listener set later still gets the current state,
    // because sim_pwm_set_listener queues a fresh snapshot.
    if(b.listener != nullptr) b.queue.push_back(s);
}

// Hands the queued states to the listener, outside the lock, in order. A
// thread that finds another one delivering leaves its states to it.
void deliver(std::unique_lock<std::mutex>& lock) {
    Block& b = block();
    // States this thread queued are still delivered, because the running delivery loop checks the
    // queue again after it relocks.
    if(b.delivering) return;
    b.delivering = true;
    b.deliverer = std::this_thread::get_id();
    while(!b.queue.empty()) {
        Snapshot s = b.queue.front();
        b.queue.pop_front();
        SimPwmListener listener = b.listener;
        void* context = b.listener_context;
        // The listener and its context are read afresh for each state with the lock held. A
        // listener replaced from inside the callback therefore receives the states that follow.
        if(listener == nullptr) continue;
        // The lock is released around the callback so the listener can call back into the block
        // without deadlocking.
        lock.unlock();
        listener(context, s.duty, s.period, s.running);
        lock.lock();
    }
    b.delivering = false;
    b.deliverer = std::thread::id();
    // Wakes any thread blocked in sim_pwm_set_listener.
    b.idle.notify_all();
}

// Ignores out-of-range channels. Unless another thread is already delivering, the listener has
// heard the change by the time this returns.
template <typename Change>
void modify(uint8_t channel, Change change) {
    if(channel >= PERIPH_PWM_CHANNELS) return;
    Block& b = block();
    std::unique_lock<std::mutex> lock(b.mutex);
    change(b.channels[channel]);
    changed_locked(b);
    deliver(lock);
}

// For an out-of-range channel, returns a value-initialised result: 0 for the getters, false for
// periph_pwm_is_running.
template <typename Read>
auto read(uint8_t channel, Read read_channel) -> decltype(read_channel(Channel())) {
    if(channel >= PERIPH_PWM_CHANNELS) return {};
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    return read_channel(b.channels[channel]);
}

} // namespace

extern "C" {

void periph_pwm_clock_enable(void) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.clock_enabled = true;
}

void periph_pwm_set_output_polarity(bool low_side_active_high, bool high_side_active_high) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.low_side_active_high = low_side_active_high;
    b.high_side_active_high = high_side_active_high;
}

void periph_pwm_set_period(uint8_t channel, uint32_t period) {
    modify(channel, [&](Channel& c) { c.period = period; });
}

void periph_pwm_set_duty(uint8_t channel, uint32_t duty) {
    modify(channel, [&](Channel& c) { c.duty = duty; });
}

uint32_t periph_pwm_get_period(uint8_t channel) {
    return read(channel, [](const Channel& c) { return c.period; });
}

uint32_t periph_pwm_get_duty(uint8_t channel) {
    return read(channel, [](const Channel& c) { return c.duty; });
}

void periph_pwm_clear_fault(uint8_t channel) {
    modify(channel, [](Channel&) {});
}

void periph_pwm_start(uint8_t channel) {
    modify(channel, [](Channel& c) { c.running = true; });
}

void periph_pwm_stop(uint8_t channel) {
    modify(channel, [](Channel& c) { c.running = false; });
}

bool periph_pwm_is_running(uint8_t channel) {
    return read(channel, [](const Channel& c) { return c.running; });
}

void periph_pwm_reset_counter(uint8_t channel) {
    modify(channel, [](Channel& c) { c.counter = 0; });
}

void sim_pwm_set_listener(SimPwmListener listener, void* context) {
    Block& b = block();
    std::unique_lock<std::mutex> lock(b.mutex);
    // Let a delivery to the previous listener finish first.
    if(b.deliverer != std::this_thread::get_id()) {
        // A listener that calls this function itself runs on the deliverer thread, where waiting
        // for the delivery to end would block forever.
        b.idle.wait(lock, [&] { return !b.delivering; });
    }
    b.listener = listener;
    b.listener_context = context;
    // States still queued for the previous listener are dropped. The new listener starts from the
    // current state, which is delivered at once even if it has not changed.
    b.queue.clear();
    // A null listener leaves nothing queued; later changes still advance last but queue nothing.
    if(listener == nullptr) return;
    b.last = snapshot_locked(b);
    b.queue.push_back(b.last);
    deliver(lock);
}

// duty must hold four values; period and running are dereferenced without a check.
void sim_pwm_get_state(uint32_t duty[4], uint32_t* period, bool* running) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    Snapshot s = snapshot_locked(b);
    std::memcpy(duty, s.duty, sizeof(s.duty));
    *period = s.period;
    *running = s.running;
}

} // extern "C"
