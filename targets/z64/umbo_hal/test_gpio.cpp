// GPIO: edge interrupts through the slot registry, the open-drain sync line
// as a wired-AND with the outside, board resources.

#include "periph_irq.h"
#include "sim_gpio.h"
#include "umbo/core/kernel.h"
#include "umbo_hal/umbo_hal_board.h"
#include "umbo_hal/umbo_hal_gpio.h"
#include "umbo_hal/umbo_hal_resources.h"
#include "umbo/port/nvic.h"
#include "umbo_test.h"
#include "control/umbo_port_sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

using umbo_test::kCrashStatus;

// Runs every interrupt already raised before it returns (the test hook runs
// last among pending lines), so "no callback" can be asserted.
void drain_interrupts() {
    // Priority 255 is set on every call, so whatever an earlier test left on the test line cannot
    // change the ordering the drain relies on.
    umbo_nvic_set_priority(UMBO_NVIC_TEST_IRQ, 255);
    umbo_test::run_as_isr([] {});
}

// This is the shared edge callback, and its context must point at a std::atomic<int>. The
// increment runs in interrupt context while the test thread reads the counter afterwards, hence
// the atomic add.
void count_call(void* context) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

// Drives the simulated pad and then drains. Any callback caused by the edge has therefore already
// run when this returns, and every count assertion after a drive depends on that.
void drive(const GpioPin& pin, SimGpioDrive drive) {
    sim_gpio_drive(pin.type, pin.pin, drive);
    drain_interrupts();
}

// One row of the edge table. Both counts are cumulative: a fall-only row expects 1 after the pull
// and still 1 after the release.
struct EdgeCase {
    const char* name;
    GpioPin pin;
    GpioCondition cond;
    int after_fall; // callbacks after the outside pulls the line low
    int after_rise; // ... and after it releases it again
};

TEST(UmboHalGpio, InterruptFiresOnItsConditionInEachGroup) {
    // For the both-edges rows the count climbs 0 to 1 on the pull and 1 to 2 on the release.
    // Rise-only rows stay at 0 until the release.
    const EdgeCase cases[] = {
        {"HP rise", {GpioTypeHp, 30}, GpioConditionRise, 0, 1},
        {"HP fall", {GpioTypeHp, 30}, GpioConditionFall, 1, 1},
        {"HP both", {GpioTypeHp, 30}, GpioConditionRiseFall, 1, 2},
        {"ULP rise", {GpioTypeUlp, 3}, GpioConditionRise, 0, 1},
        {"ULP fall", {GpioTypeUlp, 3}, GpioConditionFall, 1, 1},
        {"ULP both", {GpioTypeUlp, 3}, GpioConditionRiseFall, 1, 2},
        {"UULP rise", gpio_sw_ok, GpioConditionRise, 0, 1},
        {"UULP fall", gpio_sw_ok, GpioConditionFall, 1, 1},
        {"UULP both", gpio_sw_ok, GpioConditionRiseFall, 1, 2},
    };
    for(const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> calls{0};
        // UULP pins are set up with no pull and the others with a pull-up. The released read below
        // expects high in both cases.
        GpioPull pull = c.pin.type == GpioTypeUulp ? GpioPullNo : GpioPullUp;
        umbo_hal_gpio_init(&c.pin, GpioModeInput, pull, GpioSpeedLow);
        // The callback is registered after the pin is initialised and before the first edge. The
        // line starts released, so the first drive is a falling edge.
        umbo_hal_gpio_add_int_callback(&c.pin, c.cond, count_call, &calls);
        drive(c.pin, SimGpioDriveLow);
        EXPECT_FALSE(umbo_hal_gpio_read(&c.pin));
        EXPECT_EQ(c.after_fall, calls.load());
        drive(c.pin, SimGpioDriveNone);
        EXPECT_TRUE(umbo_hal_gpio_read(&c.pin));
        EXPECT_EQ(c.after_rise, calls.load());
        // After removal, a full low and high cycle must leave the count unchanged. Each case also
        // ends with the line released, so the next case again starts high.
        umbo_hal_gpio_remove_int_callback(&c.pin);
        drive(c.pin, SimGpioDriveLow);
        drive(c.pin, SimGpioDriveNone);
        EXPECT_EQ(c.after_rise, calls.load()) << "callback after removal";
    }
}

// Pins 4 and 5 of the ULP group each get a separate counter. The test then checks that one handler
// run reports both pins and that later edges reach only the pin that moved.
TEST(UmboHalGpio, ThePinsOfASharedLineEachGetTheirOwnCallback) {
    const GpioPin a = {GpioTypeUlp, 4};
    const GpioPin b = {GpioTypeUlp, 5};
    std::atomic<int> calls_a{0};
    std::atomic<int> calls_b{0};
    umbo_hal_gpio_add_int_callback(&a, GpioConditionFall, count_call, &calls_a);
    umbo_hal_gpio_add_int_callback(&b, GpioConditionFall, count_call, &calls_b);
    // Both before the handler runs: one run of the shared line serves both.
    {
        // Interrupts are held off while both pads change, so the handler first runs with both pins
        // already low and must dispatch both from that single run.
        umbo::CriticalSection hold_off_interrupts;
        sim_gpio_drive(a.type, a.pin, SimGpioDriveLow);
        sim_gpio_drive(b.type, b.pin, SimGpioDriveLow);
    }
    drain_interrupts();
    EXPECT_EQ(1, calls_a.load());
    EXPECT_EQ(1, calls_b.load());
    // Releasing and pulling only b gives one more falling edge on b. So b goes from 1 to 2 while a
    // stays at 1.
    drive(b, SimGpioDriveNone);
    drive(b, SimGpioDriveLow);
    EXPECT_EQ(1, calls_a.load());
    EXPECT_EQ(2, calls_b.load());
    // Both registrations are removed before the lines are released, so the releases fire nothing
    // and the pins are left free for later tests.
    umbo_hal_gpio_remove_int_callback(&a);
    umbo_hal_gpio_remove_int_callback(&b);
    drive(a, SimGpioDriveNone);
    drive(b, SimGpioDriveNone);
}

TEST(UmboHalGpio, RegisteringAPinTwiceTakesTwoSlots) {
    // The same pin and condition are registered twice, with separate contexts, to show that the
    // registry does not merge duplicates.
    const GpioPin pin = {GpioTypeHp, 31};
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    umbo_hal_gpio_add_int_callback(&pin, GpioConditionFall, count_call, &first);
    umbo_hal_gpio_add_int_callback(&pin, GpioConditionFall, count_call, &second);
    drive(pin, SimGpioDriveLow);
    EXPECT_EQ(1, first.load());
    EXPECT_EQ(1, second.load());
    umbo_hal_gpio_remove_int_callback(&pin); // frees the first slot
    // Only the second registration remains. The next fall moves second from 1 to 2 and leaves
    // first at 1.
    drive(pin, SimGpioDriveNone);
    drive(pin, SimGpioDriveLow);
    EXPECT_EQ(1, first.load());
    EXPECT_EQ(2, second.load());
    // A second removal is needed to free the remaining slot of this pin.
    umbo_hal_gpio_remove_int_callback(&pin);
    drive(pin, SimGpioDriveNone);
}

// The callback removes its own registration while the interrupt dispatch that called it is still
// running. The pin pointer must stay valid until then.
struct SelfRemoving {
    const GpioPin* pin;
    std::atomic<int> calls{0};
    static void callback(void* context) {
        auto* self = static_cast<SelfRemoving*>(context);
        self->calls++;
        umbo_hal_gpio_remove_int_callback(self->pin);
    }
};

TEST(UmboHalGpio, ACallbackMayRemoveItsOwnRegistration) {
    // One pin from each group, HP, ULP and UULP, so removal from inside the dispatch is tried in
    // all three.
    const GpioPin pins[] = {{GpioTypeHp, 32}, {GpioTypeUlp, 8}, gpio_sw_back};
    for(const GpioPin& pin : pins) {
        SCOPED_TRACE(testing::Message() << "group " << int(pin.type));
        SelfRemoving one_shot;
        one_shot.pin = &pin;
        umbo_hal_gpio_add_int_callback(&pin, GpioConditionFall, SelfRemoving::callback, &one_shot);
        // Two falling edges arrive, but only the first reaches the callback, because the first
        // call already removed the registration.
        drive(pin, SimGpioDriveLow);
        drive(pin, SimGpioDriveNone);
        drive(pin, SimGpioDriveLow);
        drive(pin, SimGpioDriveNone);
        EXPECT_EQ(1, one_shot.calls.load());
        // The slot is free again: re-arming works and fires once more.
        umbo_hal_gpio_add_int_callback(&pin, GpioConditionFall, SelfRemoving::callback, &one_shot);
        drive(pin, SimGpioDriveLow);
        drive(pin, SimGpioDriveNone);
        EXPECT_EQ(2, one_shot.calls.load());
    }
}

// Static storage keeps the pins and the shared counter alive after this returns, because the
// registrations stay in place with pointers to them.
void register_nine(GpioType type) {
    static GpioPin pins[9];
    static std::atomic<int> calls{0};
    // Nine falling-edge registrations on pins 0 to 8 of one group. The death test expects the
    // exceeded-count message before the loop completes.
    for(uint8_t i = 0; i < 9; i++) {
        pins[i].type = type;
        pins[i].pin = i;
        umbo_hal_gpio_add_int_callback(&pins[i], GpioConditionFall, count_call, &calls);
    }
}

// Each EXPECT_EXIT runs in a child process, so the registrations made there do not fill the
// parent's slots.
TEST(UmboHalGpioDeathTest, ANinthRegistrationInAGroupStops) {
    EXPECT_EXIT(register_nine(GpioTypeHp), testing::ExitedWithCode(kCrashStatus),
        "Maximum HP/ULP interrupt count exceeded");
    EXPECT_EXIT(register_nine(GpioTypeUlp), testing::ExitedWithCode(kCrashStatus),
        "Maximum HP/ULP interrupt count exceeded");
}

// The HP case removes a pin that was never registered. The ULP case removes a pin twice, and only
// the second removal must stop.
TEST(UmboHalGpioDeathTest, RemovingAPinWithoutInterruptStops) {
    const GpioPin hp = {GpioTypeHp, 40};
    const GpioPin ulp = {GpioTypeUlp, 11};
    EXPECT_EXIT(umbo_hal_gpio_remove_int_callback(&hp), testing::ExitedWithCode(kCrashStatus),
        "HP/ULP Gpio not configured as interrupt");
    EXPECT_EXIT(
        {
            std::atomic<int> calls{0};
            umbo_hal_gpio_add_int_callback(&ulp, GpioConditionFall, count_call, &calls);
            umbo_hal_gpio_remove_int_callback(&ulp);
            umbo_hal_gpio_remove_int_callback(&ulp);
        },
        testing::ExitedWithCode(kCrashStatus), "HP/ULP Gpio not configured as interrupt");
}

// The pins are static objects. Group 3 lies outside the HP, ULP and UULP groups used elsewhere in
// this file.
TEST(UmboHalGpioDeathTest, MisuseIsFatal) {
    static const GpioPin bad_group = {3, 0};
    static const GpioPin uulp4 = {GpioTypeUulp, 4};
    static const GpioPin hp = {GpioTypeHp, 1};
    std::atomic<int> calls{0};
    EXPECT_EXIT(umbo_hal_gpio_add_int_callback(nullptr, GpioConditionFall, count_call, &calls),
        testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(umbo_hal_gpio_add_int_callback(&hp, GpioConditionFall, nullptr, nullptr),
        testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    // UULP pin 4 fails an assert, not a check, so its message differs from the other misuse cases.
    EXPECT_EXIT(umbo_hal_gpio_add_int_callback(&uulp4, GpioConditionFall, count_call, &calls),
        testing::ExitedWithCode(kCrashStatus), "umbo_assert failed");
    EXPECT_EXIT(umbo_hal_gpio_init_simple(&bad_group, GpioModeInput),
        testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(umbo_hal_gpio_enable_ulp_on_hp(&hp, GpioAltFn6ULP_QEI),
        testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
}

TEST(UmboHalGpioDeathTest, PinGroupInterruptsAreNotImplemented) {
    // The test marks as pending the interrupt two below the first pin interrupt. The endless delay
    // keeps the child alive until the handler ends the process, because leaving the block would be
    // a normal exit and fail the expectation.
    EXPECT_EXIT(
        {
            umbo_hal_resources_init();
            umbo_nvic_set_pending(PERIPH_IRQ_EGPIO_PIN_0 - 2);
            for(;;) umbo_delay_ms(1000);
        },
        testing::ExitedWithCode(kCrashStatus), "Not implemented");
}

// ---- The open-drain sync line ----------------------------------------------

struct SyncLevels {
    // The mutex pairs with levels(), which copies the vector on the test thread while the listener
    // appends.
    std::mutex mutex;
    std::vector<bool> levels;
    static void on_level(void* context, PeriphGpioGroup group, uint8_t pin, bool level) {
        // The listener is called for level changes on any pad, so it keeps only those of the sync
        // line.
        if(group != gpio_u5_irq.type || pin != gpio_u5_irq.pin) return;
        auto* self = static_cast<SyncLevels*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->levels.push_back(level);
    }
};

class SyncLine : public testing::Test {
protected:
    // The listener is installed after the line is released. The recorded levels therefore begin
    // with the test body's changes, which is why the tests expect exactly {false, true}.
    void SetUp() override {
        umbo_hal_gpio_init_simple(&gpio_u5_irq, GpioModeInput);
        sim_gpio_drive(gpio_u5_irq.type, gpio_u5_irq.pin, SimGpioDriveNone);
        sim_gpio_set_level_listener(SyncLevels::on_level, &levels_);
    }
    void TearDown() override {
        // The listener is detached first, so resetting the line does not append to levels_, a
        // member that is destroyed after TearDown.
        sim_gpio_set_level_listener(nullptr, nullptr);
        umbo_hal_gpio_init_simple(&gpio_u5_irq, GpioModeInput);
        sim_gpio_drive(gpio_u5_irq.type, gpio_u5_irq.pin, SimGpioDriveNone);
    }
    std::vector<bool> levels() {
        // Flushing first delivers any queued level changes before the copy is taken.
        sim_gpio_flush_listener();
        std::lock_guard<std::mutex> lock(levels_.mutex);
        return levels_.levels;
    }
    bool line() {
        return umbo_hal_gpio_read(&gpio_u5_irq);
    }
    SyncLevels levels_;
};

TEST_F(SyncLine, TheOutsideHoldsTheLineLowWhileTheDeviceReleasesIt) {
    // Writing released before switching to open-drain output means the pin never pulls the line
    // low during the switch.
    umbo_hal_gpio_write_open_drain(&gpio_u5_irq, true);
    umbo_hal_gpio_init_simple(&gpio_u5_irq, GpioModeOutputOpenDrain);
    EXPECT_TRUE(line());
    sim_gpio_drive(gpio_u5_irq.type, gpio_u5_irq.pin, SimGpioDriveLow);
    EXPECT_FALSE(line());
    // The device releases the line, but the outside still holds it low. The line and the pad level
    // both read low, as a wired-AND requires.
    umbo_hal_gpio_write_open_drain(&gpio_u5_irq, true);
    EXPECT_FALSE(line());
    EXPECT_FALSE(sim_gpio_level(gpio_u5_irq.type, gpio_u5_irq.pin));
    sim_gpio_drive(gpio_u5_irq.type, gpio_u5_irq.pin, SimGpioDriveNone);
    EXPECT_TRUE(line());
    EXPECT_EQ((std::vector<bool>{false, true}), levels());
}

TEST_F(SyncLine, TheDeviceHoldsTheLineLowWhileTheOutsideReleasesIt) {
    // This time the device pulls low first, with nothing outside driving. Once it releases, the
    // line floats back high.
    umbo_hal_gpio_init_simple(&gpio_u5_irq, GpioModeOutputOpenDrain);
    umbo_hal_gpio_write_open_drain(&gpio_u5_irq, false);
    EXPECT_FALSE(line());
    EXPECT_FALSE(sim_gpio_level(gpio_u5_irq.type, gpio_u5_irq.pin));
    umbo_hal_gpio_write_open_drain(&gpio_u5_irq, true);
    EXPECT_TRUE(line());
}

TEST_F(SyncLine, ADevicePulseGivesLowThenHigh) {
    // The intercom's sync request pulse.
    umbo_hal_gpio_write_open_drain(&gpio_u5_irq, true);
    umbo_hal_gpio_init_simple(&gpio_u5_irq, GpioModeOutputOpenDrain);
    umbo_hal_gpio_write_open_drain(&gpio_u5_irq, false);
    // The 10 microsecond low pulse is recorded as exactly one low and one high level.
    umbo_delay_us(10);
    umbo_hal_gpio_write_open_drain(&gpio_u5_irq, true);
    // The pin is returned to input only after it has been written released, so the line ends high.
    umbo_hal_gpio_init_simple(&gpio_u5_irq, GpioModeInput);
    EXPECT_EQ((std::vector<bool>{false, true}), levels());
    EXPECT_TRUE(line());
}

TEST_F(SyncLine, AnOutsidePullFiresTheFallingEdgeCallback) {
    std::atomic<int> calls{0};
    umbo_hal_gpio_add_int_callback(&gpio_u5_irq, GpioConditionFall, count_call, &calls);
    // Only the falling edge counts, so the release leaves calls at 1. The listener records the
    // outside pull as well.
    drive(gpio_u5_irq, SimGpioDriveLow);
    EXPECT_EQ(1, calls.load());
    drive(gpio_u5_irq, SimGpioDriveNone);
    EXPECT_EQ(1, calls.load());
    umbo_hal_gpio_remove_int_callback(&gpio_u5_irq);
    EXPECT_EQ((std::vector<bool>{false, true}), levels());
}

// ---- Board resources ---------------------------------------------------------

TEST(UmboHalResources, InputLinesAreInputsWithPullUpsExceptUulp) {
    // These are the eight switch lines checked after early resource setup.
    const GpioPin* lines[] = {&gpio_sw_ok, &gpio_sw_back, &gpio_sw_start_pause, &gpio_sw_busy,
        &gpio_sw_status, &gpio_sw_off, &gpio_sw_apps, &gpio_sw_settings};
    for(const GpioPin* line : lines) {
        // Every line is first set to push-pull, pull-down and high speed, so that each field must
        // be changed by the early init for the checks below to pass.
        umbo_hal_gpio_init(line, GpioModeOutputPushPull, GpioPullDown, GpioSpeedHigh);
    }
    umbo_hal_resources_init_early();
    for(const GpioPin* line : lines) {
        SCOPED_TRACE(testing::Message() << "group " << int(line->type) << " pin " << int(line->pin));
        SimGpioPad pad;
        ASSERT_TRUE(sim_gpio_get_pad(line->type, line->pin, &pad));
        EXPECT_EQ(PeriphGpioModeInput, pad.mode);
        // The UULP line expects no pull and all others a pull-up, which matches the edge tests
        // above.
        EXPECT_EQ(line->type == GpioTypeUulp ? PeriphGpioPullNone : PeriphGpioPullUp, pad.pull);
        EXPECT_EQ(0, pad.function);
        // With nothing driving and the line now an input, it reads high.
        EXPECT_TRUE(umbo_hal_gpio_read(line)); // released
    }
}

TEST(UmboHalResources, InitLogsInitOk) {
    // The capture gathers log output from this point on, so both fragments must come from this
    // init call.
    umbo_test::LogCapture log;
    umbo_hal_resources_init();
    EXPECT_NE(std::string::npos, log.text().find("[UmboHalResources]"));
    EXPECT_NE(std::string::npos, log.text().find("Init OK"));
}

} // namespace
