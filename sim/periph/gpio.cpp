// GPIO block: pad configuration, wired-AND levels, edge detection through the
// interrupt slots, and the board's view (drive, level, level listener).
// Edge interrupts are raised after the block's lock is left (periph_internal.h).

#include "periph_gpio.h"
#include "periph_internal.h"
#include "periph_irq.h"
#include "sim_gpio.h"
#include "umbo/port/nvic.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Each pin's pad setup, both drives and the last computed level; the stored level lets
// update_locked detect a change. The default true agrees with compute_level on a default pin
// (input, no pull, no outside drive, so not pull-down, so high), so power-on raises no edge.
struct Pin {
    PeriphGpioMode mode = PeriphGpioModeInput;
    PeriphGpioPull pull = PeriphGpioPullNone;
    bool high_speed = false;
    uint8_t function = 0;
    uint8_t hp_function = 0; // ULP pins: function routed onto the HP pad mux
    bool out = false;
    // What the board drives onto the pin, set by sim_gpio_drive; outside low wins over any device
    // drive.
    SimGpioDrive outside = SimGpioDriveNone;
    bool level = true; // released, no pull: the board's pull-up holds it high
};

// An edge-detection slot. pin -1 matches no pin number in update_locked, so an unbound slot never
// latches; pending is latched even while masked.
struct Slot {
    int pin = -1;
    bool rise = false;
    bool fall = false;
    bool masked = true;
    bool pending = false;
};

// A level change copied out of the block so the notifier can call the listener without holding the
// lock.
struct LevelEvent {
    PeriphGpioGroup group;
    uint8_t pin;
    bool level;
};

// Indexed by group; find_pin and find_slot check against these before touching the arrays.
constexpr uint32_t kPins[PeriphGpioGroupCount] = {
    PERIPH_GPIO_HP_PINS, PERIPH_GPIO_ULP_PINS, PERIPH_GPIO_UULP_PINS};
constexpr uint32_t kSlots[PeriphGpioGroupCount] = {
    PERIPH_GPIO_HP_SLOTS, PERIPH_GPIO_ULP_SLOTS, PERIPH_GPIO_UULP_SLOTS};

using periph::PendingIrqs;

struct Block {
    std::mutex mutex; // leaf
    Pin hp[PERIPH_GPIO_HP_PINS];
    Pin ulp[PERIPH_GPIO_ULP_PINS];
    Pin uulp[PERIPH_GPIO_UULP_PINS];
    // Eight slots for every group; UULP uses only the first four, as kSlots bounds the loops and
    // lookups.
    Slot slots[PeriphGpioGroupCount][8];

    // Level listener, served by the notifier thread.
    SimGpioLevelListener listener = nullptr;
    void* listener_context = nullptr;
    std::deque<LevelEvent> events;
    bool notifier_started = false;
    // True while the notifier runs the listener with the lock released; an empty queue and in_call
    // false together mean every change so far has been delivered.
    bool in_call = false;
    // Lets sim_gpio_set_level_listener recognise a call made from inside the listener and skip
    // waiting for idle, which in_call would otherwise never reach.
    std::thread::id notifier_id;
    std::condition_variable wake;
    std::condition_variable idle;

    Block() {
        // UULP slots are fixed to their pin and have no mask.
        for(uint32_t i = 0; i < PERIPH_GPIO_UULP_SLOTS; i++) {
            slots[PeriphGpioGroupUulp][i].pin = static_cast<int>(i);
            slots[PeriphGpioGroupUulp][i].masked = false;
        }
    }
};

// Never destroyed: the notifier thread may still wait on it at exit.
Block& block() {
    static Block* instance = new Block;
    return *instance;
}

// Null for a group or pin out of range; the default branch is UULP because the group has already
// been checked below the count.
Pin* find_pin(Block& b, PeriphGpioGroup group, uint8_t pin) {
    if(group >= PeriphGpioGroupCount || pin >= kPins[group]) return nullptr;
    switch(group) {
    case PeriphGpioGroupHp:
        return &b.hp[pin];
    case PeriphGpioGroupUlp:
        return &b.ulp[pin];
    default:
        return &b.uulp[pin];
    }
}

Slot* find_slot(Block& b, PeriphGpioGroup group, uint8_t slot) {
    if(group >= PeriphGpioGroupCount || slot >= kSlots[group]) return nullptr;
    return &b.slots[group][slot];
}

uint32_t slot_irq(PeriphGpioGroup group, uint8_t slot) {
    switch(group) {
    case PeriphGpioGroupHp:
        return PERIPH_IRQ_EGPIO_PIN_0 + slot;
    case PeriphGpioGroupUlp:
        return PERIPH_IRQ_ULP_GPIO;
    default:
        return PERIPH_IRQ_UULP_GPIO;
    }
}

// Low wins: an outside low or a device low gives false before any high is checked. Open-drain with
// out set drives nothing and falls through to the pull; a pin with a nonzero function never
// drives.
bool compute_level(const Pin& p) {
    bool gpio_output = p.function == 0 && p.mode != PeriphGpioModeInput;
    bool device_low = gpio_output && !p.out;
    bool device_high = gpio_output && p.mode == PeriphGpioModeOutputPushPull && p.out;
    if(p.outside == SimGpioDriveLow || device_low) return false;
    if(p.outside == SimGpioDriveHigh || device_high) return true;
    return p.pull != PeriphGpioPullDown;
}

// Recomputes a pin's level; on a change, latches the edge in the slots that
// watch the pin, notes the unmasked ones' lines in `raise` and queues the
// change for the listener. Called with the block's lock held.
void update_locked(Block& b, PeriphGpioGroup group, uint8_t pin, PendingIrqs& raise) {
    // Every caller has already checked the pin with find_pin, so the pointer is non-null.
    Pin& p = *find_pin(b, group, pin);
    bool level = compute_level(p);
    if(level == p.level) return;
    p.level = level;
    for(uint8_t s = 0; s < kSlots[group]; s++) {
        Slot& slot = b.slots[group][s];
        if(slot.pin != pin) continue;
        // A new level of true is a rising edge; only slots enabled for that direction latch.
        if(!(level ? slot.rise : slot.fall)) continue;
        slot.pending = true;
        if(!slot.masked) raise.add(slot_irq(group, s));
    }
    // Changes are queued only while a listener is set; earlier ones are not buffered for a later
    // listener.
    if(b.listener != nullptr) {
        b.events.push_back(LevelEvent{group, pin, level});
        b.wake.notify_one();
    }
}

// Runs forever on a detached thread, holding the lock except while calling the listener. It reads
// the listener at dequeue time, so an event left after the listener is removed is popped and
// dropped.
void notifier() {
    Block& b = block();
    std::unique_lock<std::mutex> lock(b.mutex);
    b.notifier_id = std::this_thread::get_id();
    for(;;) {
        b.wake.wait(lock, [&] { return !b.events.empty(); });
        LevelEvent event = b.events.front();
        b.events.pop_front();
        SimGpioLevelListener listener = b.listener;
        void* context = b.listener_context;
        if(listener != nullptr) {
            b.in_call = true;
            lock.unlock();
            listener(context, event.group, event.pin, event.level);
            lock.lock();
            b.in_call = false;
        }
        // Signalled after every event, delivered or dropped, so waiters recheck the idle
        // condition.
        b.idle.notify_all();
    }
}

} // namespace

extern "C" {

void periph_gpio_configure(PeriphGpioGroup group, uint8_t pin, PeriphGpioMode mode,
    PeriphGpioPull pull, bool high_speed, uint8_t function) {
    Block& b = block();
    // The lambda runs under the mutex and only collects lines in raise; locked_then_raise raises
    // them after releasing it.
    periph::locked_then_raise(b.mutex, [&](PendingIrqs& raise) {
        Pin* p = find_pin(b, group, pin);
        if(p == nullptr) return;
        p->mode = mode;
        p->pull = pull;
        p->high_speed = high_speed;
        p->function = function;
        // A reconfiguration can change the level, e.g. a push-pull low pin switched to input goes
        // high and can latch a rising edge.
        update_locked(b, group, pin, raise);
    });
}

void periph_gpio_write(PeriphGpioGroup group, uint8_t pin, bool value) {
    Block& b = block();
    periph::locked_then_raise(b.mutex, [&](PendingIrqs& raise) {
        Pin* p = find_pin(b, group, pin);
        if(p == nullptr) return;
        p->out = value;
        update_locked(b, group, pin, raise);
    });
}

// Reads the cached level, which update_locked keeps current; false for a bad pin.
bool periph_gpio_read(PeriphGpioGroup group, uint8_t pin) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    Pin* p = find_pin(b, group, pin);
    return p != nullptr && p->level;
}

// Only stored and reported by sim_gpio_get_pad; it does not enter compute_level.
void periph_gpio_route_ulp_to_hp(uint8_t ulp_pin, uint8_t function) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    Pin* p = find_pin(b, PeriphGpioGroupUlp, ulp_pin);
    if(p != nullptr) p->hp_function = function;
}

// UULP slots are fixed to their pin and an out-of-range pin is refused; binding neither clears
// pending nor checks the current level.
void periph_gpio_int_bind(PeriphGpioGroup group, uint8_t slot, uint8_t pin) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    Slot* s = find_slot(b, group, slot);
    if(s == nullptr || group == PeriphGpioGroupUulp || pin >= kPins[group]) return;
    s->pin = pin;
}

// Takes effect at the next level change; an already pending slot stays pending.
void periph_gpio_int_set_edges(PeriphGpioGroup group, uint8_t slot, bool rise, bool fall) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    Slot* s = find_slot(b, group, slot);
    if(s == nullptr) return;
    s->rise = rise;
    s->fall = fall;
}

// Unmasking a pending slot raises its line at once, so an edge latched while masked is not lost.
// UULP is refused because its slots have no mask.
void periph_gpio_int_set_mask(PeriphGpioGroup group, uint8_t slot, bool masked) {
    Block& b = block();
    periph::locked_then_raise(b.mutex, [&](PendingIrqs& raise) {
        Slot* s = find_slot(b, group, slot);
        if(s == nullptr || group == PeriphGpioGroupUulp) return;
        s->masked = masked;
        if(!masked && s->pending) raise.add(slot_irq(group, slot));
    });
}

bool periph_gpio_int_is_pending(PeriphGpioGroup group, uint8_t slot) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    Slot* s = find_slot(b, group, slot);
    return s != nullptr && s->pending;
}

// Only the flag; a later enabled edge sets it again.
void periph_gpio_int_clear_pending(PeriphGpioGroup group, uint8_t slot) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    Slot* s = find_slot(b, group, slot);
    if(s != nullptr) s->pending = false;
}

void sim_gpio_drive(PeriphGpioGroup group, uint8_t pin, SimGpioDrive drive) {
    Block& b = block();
    periph::locked_then_raise(b.mutex, [&](PendingIrqs& raise) {
        Pin* p = find_pin(b, group, pin);
        if(p == nullptr) return;
        p->outside = drive;
        update_locked(b, group, pin, raise);
    });
}

SimGpioDrive sim_gpio_get_drive(PeriphGpioGroup group, uint8_t pin) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    Pin* p = find_pin(b, group, pin);
    return p != nullptr ? p->outside : SimGpioDriveNone;
}

bool sim_gpio_get_pad(PeriphGpioGroup group, uint8_t pin, SimGpioPad* pad) {
    Block& b = block();
    std::lock_guard<std::mutex> lock(b.mutex);
    Pin* p = find_pin(b, group, pin);
    if(p == nullptr) return false;
    *pad = SimGpioPad{p->mode, p->pull, p->high_speed, p->function, p->hp_function, p->out};
    return true;
}

bool sim_gpio_level(PeriphGpioGroup group, uint8_t pin) {
    return periph_gpio_read(group, pin);
}

void sim_gpio_set_level_listener(SimGpioLevelListener listener, void* context) {
    Block& b = block();
    std::unique_lock<std::mutex> lock(b.mutex);
    // The previous listener hears every change made before its replacement.
    if(b.notifier_started && std::this_thread::get_id() != b.notifier_id) {
        b.idle.wait(lock, [&] { return b.events.empty() && !b.in_call; });
    }
    b.listener = listener;
    b.listener_context = context;
    // The thread starts once, on the first non-null listener, and is detached; later listeners
    // reuse it.
    if(listener != nullptr && !b.notifier_started) {
        b.notifier_started = true;
        std::thread(notifier).detach();
    }
}

// Returns once every queued change has been handed to the listener and no call is in progress.
void sim_gpio_flush_listener(void) {
    Block& b = block();
    std::unique_lock<std::mutex> lock(b.mutex);
    b.idle.wait(lock, [&] { return b.events.empty() && !b.in_call; });
}

} // extern "C"
