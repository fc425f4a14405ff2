// GPIO stand-in: wired-AND levels, the level listener and edge latching in
// the interrupt slots.

#include "periph_gpio.h"
#include "periph_irq.h"
#include "sim_gpio.h"
#include "umbo/port/nvic.h"
#include "umbo_test.h"
#include "control/umbo_port_sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <tuple>
#include <vector>

namespace {

// Runs every pending interrupt of a higher priority than the test hook
// before it returns: a barrier for "nothing else was raised".
void drain_interrupts() {
    // 255 is the largest priority value, so any pending line with a smaller value is taken before
    // the empty body runs.
    umbo_nvic_set_priority(UMBO_NVIC_TEST_IRQ, 255);
    umbo_test::run_as_isr([] {});
}

// Collects listener calls; the mutex guards the vector between the listener and the test's reads.
struct Recorder {
    std::mutex mutex;
    std::vector<std::tuple<PeriphGpioGroup, uint8_t, bool>> changes;

    static void on_level(void* context, PeriphGpioGroup group, uint8_t pin, bool level) {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->changes.emplace_back(group, pin, level);
    }
    // Keeps only the given pin's levels, in the order they were reported.
    std::vector<bool> levels_of(PeriphGpioGroup group, uint8_t pin) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<bool> levels;
        for(auto& [g, p, level] : changes) {
            if(g == group && p == pin) levels.push_back(level);
        }
        return levels;
    }
};

// Each case sets mode, pull, function, output bit and outside drive, then expects the driver read
// and the board level to agree. For example, push-pull 1 against outside low reads low, because
// the levels are wired-ANDed.
TEST(SimGpio, LevelIsTheWiredAndOfDeviceAndOutside) {
    struct Case {
        const char* name;
        PeriphGpioMode mode;
        PeriphGpioPull pull;
        uint8_t function;
        bool out;
        SimGpioDrive outside;
        bool level;
    };
    const Case cases[] = {
        {"released input reads high (board pull-up)", PeriphGpioModeInput, PeriphGpioPullNone, 0, false, SimGpioDriveNone, true},
        {"pull-down reads low", PeriphGpioModeInput, PeriphGpioPullDown, 0, true, SimGpioDriveNone, false},
        {"outside low beats pull-up", PeriphGpioModeInput, PeriphGpioPullUp, 0, true, SimGpioDriveLow, false},
        {"outside high beats pull-down", PeriphGpioModeInput, PeriphGpioPullDown, 0, false, SimGpioDriveHigh, true},
        {"push-pull 1", PeriphGpioModeOutputPushPull, PeriphGpioPullDown, 0, true, SimGpioDriveNone, true},
        {"push-pull 0", PeriphGpioModeOutputPushPull, PeriphGpioPullUp, 0, false, SimGpioDriveNone, false},
        {"push-pull 1 against outside low", PeriphGpioModeOutputPushPull, PeriphGpioPullNone, 0, true, SimGpioDriveLow, false},
        {"open-drain released", PeriphGpioModeOutputOpenDrain, PeriphGpioPullNone, 0, true, SimGpioDriveNone, true},
        {"open-drain released, outside low", PeriphGpioModeOutputOpenDrain, PeriphGpioPullUp, 0, true, SimGpioDriveLow, false},
        {"open-drain low, outside high", PeriphGpioModeOutputOpenDrain, PeriphGpioPullUp, 0, false, SimGpioDriveHigh, false},
        {"peripheral function owns the pad", PeriphGpioModeOutputPushPull, PeriphGpioPullUp, 10, false, SimGpioDriveNone, true},
    };
    const uint8_t pin = 20; // not a board pin
    // Every case reconfigures all inputs on the same pin, so no case depends on the one before.
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        periph_gpio_configure(PeriphGpioGroupHp, pin, c.mode, c.pull, false, c.function);
        periph_gpio_write(PeriphGpioGroupHp, pin, c.out);
        sim_gpio_drive(PeriphGpioGroupHp, pin, c.outside);
        EXPECT_EQ(c.level, periph_gpio_read(PeriphGpioGroupHp, pin));
        EXPECT_EQ(c.level, sim_gpio_level(PeriphGpioGroupHp, pin));
    }
    // Returns the pin to a released input so later tests start from that state.
    sim_gpio_drive(PeriphGpioGroupHp, pin, SimGpioDriveNone);
    periph_gpio_configure(PeriphGpioGroupHp, pin, PeriphGpioModeInput, PeriphGpioPullNone, false, 0);
}

// Expected: false from the configure, then true, false, true, false from the outside drive, and
// true again. Writes that do not change the level add nothing.
TEST(SimGpio, ListenerHearsEachLevelChangeInOrder) {
    Recorder recorder;
    sim_gpio_set_level_listener(Recorder::on_level, &recorder);
    const uint8_t pin = 2; // ULP, not a board pin
    // Output bit 0 out of reset: configuring open-drain pulls low at once.
    periph_gpio_configure(PeriphGpioGroupUlp, pin, PeriphGpioModeOutputOpenDrain, PeriphGpioPullNone, false, 0);
    periph_gpio_write(PeriphGpioGroupUlp, pin, true);           // high
    periph_gpio_write(PeriphGpioGroupUlp, pin, true);           // no change
    periph_gpio_write(PeriphGpioGroupUlp, pin, false);          // low
    periph_gpio_write(PeriphGpioGroupUlp, pin, true);           // high
    sim_gpio_drive(PeriphGpioGroupUlp, pin, SimGpioDriveLow);   // low
    periph_gpio_write(PeriphGpioGroupUlp, pin, false);          // no change
    sim_gpio_drive(PeriphGpioGroupUlp, pin, SimGpioDriveNone);  // device still low
    periph_gpio_write(PeriphGpioGroupUlp, pin, true);           // high
    sim_gpio_flush_listener();
    sim_gpio_set_level_listener(nullptr, nullptr);

    EXPECT_EQ((std::vector<bool>{false, true, false, true, false, true}),
        recorder.levels_of(PeriphGpioGroupUlp, pin));
    periph_gpio_configure(PeriphGpioGroupUlp, pin, PeriphGpioModeInput, PeriphGpioPullNone, false, 0);
}

// Atomic because the handlers update them while the test body reads them.
std::atomic<int> g_hp_slot3_calls{0};
std::atomic<int> g_uulp_calls{0};

// Counts only when the slot is pending, then clears it so the next edge latches anew.
void hp_slot3_handler() {
    if(periph_gpio_int_is_pending(PeriphGpioGroupHp, 3)) g_hp_slot3_calls++;
    periph_gpio_int_clear_pending(PeriphGpioGroupHp, 3);
}

// The four UULP slots share one line, so the handler scans them all, counts only slot 2 and clears
// each pending slot it finds.
void uulp_handler() {
    for(uint8_t pin = 0; pin < PERIPH_GPIO_UULP_SLOTS; pin++) {
        if(!periph_gpio_int_is_pending(PeriphGpioGroupUulp, pin)) continue;
        if(pin == 2) g_uulp_calls++;
        periph_gpio_int_clear_pending(PeriphGpioGroupUulp, pin);
    }
}

TEST(SimGpio, SlotsLatchEnabledEdgesAndRaiseWhenUnmasked) {
    // HP slots have one line each, starting at PERIPH_IRQ_EGPIO_PIN_0, so slot 3 is that line plus
    // 3.
    const uint32_t irq = PERIPH_IRQ_EGPIO_PIN_0 + 3;
    umbo_nvic_set_handler(irq, hp_slot3_handler);
    umbo_nvic_enable(irq);
    const uint8_t pin = 21;
    periph_gpio_configure(PeriphGpioGroupHp, pin, PeriphGpioModeInput, PeriphGpioPullUp, false, 0);
    periph_gpio_int_bind(PeriphGpioGroupHp, 3, pin);
    // Only the falling edge is enabled, as the rest of the test shows.
    periph_gpio_int_set_edges(PeriphGpioGroupHp, 3, false, true);

    // Masked: the falling edge is latched, nothing is raised.
    sim_gpio_drive(PeriphGpioGroupHp, pin, SimGpioDriveLow);
    drain_interrupts();
    EXPECT_TRUE(periph_gpio_int_is_pending(PeriphGpioGroupHp, 3));
    EXPECT_EQ(0, g_hp_slot3_calls.load());

    // Unmasking a pending slot raises its line.
    periph_gpio_int_set_mask(PeriphGpioGroupHp, 3, false);
    drain_interrupts();
    EXPECT_EQ(1, g_hp_slot3_calls.load());
    EXPECT_FALSE(periph_gpio_int_is_pending(PeriphGpioGroupHp, 3));

    // Rising edge not enabled; the next falling edge is.
    sim_gpio_drive(PeriphGpioGroupHp, pin, SimGpioDriveNone);
    // Releasing the pin lets the pull-up raise it; the rising edge is not enabled, so nothing
    // latches.
    drain_interrupts();
    EXPECT_FALSE(periph_gpio_int_is_pending(PeriphGpioGroupHp, 3));
    EXPECT_EQ(1, g_hp_slot3_calls.load());
    sim_gpio_drive(PeriphGpioGroupHp, pin, SimGpioDriveLow);
    drain_interrupts();
    EXPECT_EQ(2, g_hp_slot3_calls.load());

    // A pin the slot is not bound to does not touch it.
    sim_gpio_drive(PeriphGpioGroupHp, pin + 1, SimGpioDriveLow);
    sim_gpio_drive(PeriphGpioGroupHp, pin + 1, SimGpioDriveNone);
    drain_interrupts();
    EXPECT_EQ(2, g_hp_slot3_calls.load());

    // Teardown masks the slot, drops its edges, releases the pin and detaches the handler, so
    // later tests see no stray raise.
    periph_gpio_int_set_mask(PeriphGpioGroupHp, 3, true);
    periph_gpio_int_set_edges(PeriphGpioGroupHp, 3, false, false);
    sim_gpio_drive(PeriphGpioGroupHp, pin, SimGpioDriveNone);
    umbo_nvic_disable(irq);
    umbo_nvic_set_handler(irq, nullptr);
}

// UULP slot n follows pin n, so no bind or unmask is needed.
TEST(SimGpio, UulpSlotsAreFixedToTheirPinAndUnmasked) {
    umbo_nvic_set_handler(PERIPH_IRQ_UULP_GPIO, uulp_handler);
    umbo_nvic_enable(PERIPH_IRQ_UULP_GPIO);
    // Both edges are enabled, so driving pin 2 low counts 1 and releasing it counts 2.
    periph_gpio_int_set_edges(PeriphGpioGroupUulp, 2, true, true);
    sim_gpio_drive(PeriphGpioGroupUulp, 2, SimGpioDriveLow);
    drain_interrupts();
    EXPECT_EQ(1, g_uulp_calls.load());
    // Pin 1's slot has no edges enabled, so driving it low latches nothing there.
    sim_gpio_drive(PeriphGpioGroupUulp, 1, SimGpioDriveLow); // another pin's slot has no edges
    sim_gpio_drive(PeriphGpioGroupUulp, 2, SimGpioDriveNone);
    drain_interrupts();
    EXPECT_EQ(2, g_uulp_calls.load());
    EXPECT_FALSE(periph_gpio_int_is_pending(PeriphGpioGroupUulp, 1));

    periph_gpio_int_set_edges(PeriphGpioGroupUulp, 2, false, false);
    sim_gpio_drive(PeriphGpioGroupUulp, 1, SimGpioDriveNone);
    umbo_nvic_disable(PERIPH_IRQ_UULP_GPIO);
    umbo_nvic_set_handler(PERIPH_IRQ_UULP_GPIO, nullptr);
}

// An out-of-range pin or group is ignored. The read returns false, and sim_gpio_get_pad fails for
// the pin count but succeeds for the last pin.
TEST(SimGpio, PinsOutsideTheBlockAreIgnored) {
    sim_gpio_drive(PeriphGpioGroupUulp, PERIPH_GPIO_UULP_PINS, SimGpioDriveLow);
    periph_gpio_write(PeriphGpioGroupCount, 0, false);
    EXPECT_FALSE(periph_gpio_read(PeriphGpioGroupHp, PERIPH_GPIO_HP_PINS));
    SimGpioPad pad;
    EXPECT_FALSE(sim_gpio_get_pad(PeriphGpioGroupUlp, PERIPH_GPIO_ULP_PINS, &pad));
    EXPECT_TRUE(sim_gpio_get_pad(PeriphGpioGroupUlp, PERIPH_GPIO_ULP_PINS - 1, &pad));
}

} // namespace
