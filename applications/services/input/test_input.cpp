// The input service on the simulated board: lines driven from outside,
// debounced by the service's 2 ms timer, encoder turns, and the events that
// reach the host link. The test plays the link through the intercom's fake,
// which records what the service sends and can hold it back, as a host
// holding the link off would.

#include "input/input.h"
#include "intercom/fake/intercom_fake.h"
#include "sim_gpio.h"
#include "sim_qei.h"
#include "umbo_hal/umbo_hal_board.h"
#include "umbo_hal/umbo_hal_resources.h"
#include "umbo_test.h"

#include "umbo/core/record.h"
#include "umbo/core/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// What the service handed to the link, in order.
struct Event {
    uint8_t bytes[4];
    uint8_t device() const { return bytes[0]; }
    int16_t delta() const { return static_cast<int16_t>(bytes[2] | (bytes[3] << 8)); }
};

Event button(InputButton which, InputAction action) {
    return Event{{InputDeviceButton, 0, which, action}};
}
Event position(InputSwitchPosition pos) {
    return Event{{InputDeviceSwitch, 0, pos, 0}};
}
Event encoder(int16_t delta) {
    uint16_t raw = static_cast<uint16_t>(delta);
    return Event{{InputDeviceEncoder, 0, static_cast<uint8_t>(raw & 0xFF), static_cast<uint8_t>(raw >> 8)}};
}

bool operator==(const Event& a, const Event& b) {
    // The padding byte, and byte 3 of a switch event, carry no meaning.
    if(a.bytes[0] != b.bytes[0] || a.bytes[2] != b.bytes[2]) return false;
    return a.device() == InputDeviceSwitch || a.bytes[3] == b.bytes[3];
}

std::ostream& operator<<(std::ostream& out, const Event& e) {
    switch(e.device()) {
    case InputDeviceButton:
        return out << "{button " << int(e.bytes[2]) << (e.bytes[3] == InputActionPress ? " press}" : " release}");
    case InputDeviceSwitch:
        return out << "{switch " << int(e.bytes[2]) << "}";
    case InputDeviceEncoder:
        return out << "{encoder " << e.delta() << "}";
    default:
        return out << "{device " << int(e.device()) << "}";
    }
}

using std::chrono::milliseconds;

// Long enough for any debounce to finish (about 22 ms) many times over: the
// quiet time after the expected events in which no further one may come.
constexpr milliseconds kQuiet{150};
constexpr milliseconds kPatience{10000};

void drive(const GpioPin& pin, SimGpioDrive drive) {
    sim_gpio_drive(pin.type, pin.pin, drive);
}

class InputService : public testing::Test {
protected:
    // One service per process, as on the device. It starts with the Ok
    // button held and the switch at Off (the board's power-on position).
    static void SetUpTestSuite() {
        if(started_) return;
        started_ = true;
        umbo_hal_resources_init_early();
        drive(gpio_sw_ok, SimGpioDriveLow);
        drive(gpio_sw_off, SimGpioDriveLow);
        intercom_fake::IntercomFake::start();
        UmboThread* thread = umbo_thread_alloc_service("InputSrv", 1024, input_srv, nullptr);
        umbo_thread_set_appid(thread, "input");
        umbo_thread_start(thread);
        start_up_events_ = wait_for(2);
    }

    // Waits for `count` events after the ones already taken, then a quiet
    // time, and takes everything that came (so extra events show).
    // The service sends each event alone on its channel, waiting as long as
    // it takes.
    static std::vector<Event> wait_for(size_t count) {
        intercom_fake::IntercomFake& link = intercom_fake::IntercomFake::start();
        size_t want = taken_ + count;
        link.wait_sent(IntercomChannelInput, want, kPatience.count());
        link.wait_sent(IntercomChannelInput, want + 1, kQuiet.count());
        std::vector<Event> events;
        for(const intercom_fake::SentFrame& frame : link.sent(IntercomChannelInput, taken_)) {
            EXPECT_EQ(sizeof(Event), frame.payload.size());
            EXPECT_EQ(UmboWaitForever, frame.timeout);
            Event event{};
            std::memcpy(event.bytes, frame.payload.data(), std::min(sizeof(event.bytes), frame.payload.size()));
            events.push_back(event);
        }
        taken_ += events.size();
        for(IntercomChannel channel = 0; channel < IntercomChannelMax; channel++) {
            if(channel == IntercomChannelInput) continue;
            EXPECT_EQ(link.sent_count(channel), 0u) << "frames on channel " << int(channel);
        }
        return events;
    }

    // Presses and releases a line with a bouncing contact, waiting for the
    // press to be reported in between.
    static std::vector<Event> press_and_release(const GpioPin& pin) {
        for(int i = 0; i < 3; i++) {
            drive(pin, SimGpioDriveLow);
            drive(pin, SimGpioDriveNone);
        }
        drive(pin, SimGpioDriveLow);
        std::vector<Event> events = wait_for(1);
        drive(pin, SimGpioDriveNone);
        drive(pin, SimGpioDriveLow);
        drive(pin, SimGpioDriveNone);
        std::vector<Event> released = wait_for(1);
        events.insert(events.end(), released.begin(), released.end());
        return events;
    }

    static void set_stalled(bool stalled) {
        intercom_fake::IntercomFake::start().hold_tx(stalled);
    }

    static bool wait_in_tx() {
        intercom_fake::IntercomFake& link = intercom_fake::IntercomFake::start();
        return link.wait_tx_waiting(1, kPatience.count()) && link.tx_waiting() == 1;
    }

    static inline bool started_ = false;
    static inline size_t taken_ = 0;
    static inline std::vector<Event> start_up_events_;
};

TEST_F(InputService, LinesActiveAtStartAreReportedFirstAndOnlyOnce) {
    // Table order: the Ok button, then the switch position in use.
    EXPECT_EQ(start_up_events_,
              (std::vector<Event>{button(InputButtonOk, InputActionPress), position(InputSwitchPositionOff)}));

    // The first debounce run (for another button) counts the held line up
    // without a second Press; releasing it then reports the Release.
    EXPECT_EQ(press_and_release(gpio_sw_back),
              (std::vector<Event>{button(InputButtonBack, InputActionPress),
                                  button(InputButtonBack, InputActionRelease)}));
    drive(gpio_sw_ok, SimGpioDriveNone);
    EXPECT_EQ(wait_for(1), (std::vector<Event>{button(InputButtonOk, InputActionRelease)}));
}

TEST_F(InputService, EachPressOfABouncingButtonGivesOnePressAndOneRelease) {
    const struct {
        const GpioPin* pin;
        InputButton button;
    } buttons[] = {{&gpio_sw_back, InputButtonBack}, {&gpio_sw_start_pause, InputButtonStart}};
    for(const auto& b : buttons) {
        for(int round = 0; round < 2; round++) {
            SCOPED_TRACE(testing::Message() << "button " << int(b.button) << " round " << round);
            EXPECT_EQ(press_and_release(*b.pin),
                      (std::vector<Event>{button(b.button, InputActionPress), button(b.button, InputActionRelease)}));
        }
    }
}

TEST_F(InputService, ASwitchMoveReportsTheNewPositionOnly) {
    const struct {
        const GpioPin* from;
        const GpioPin* to;
        InputSwitchPosition pos;
    } moves[] = {
        {&gpio_sw_off, &gpio_sw_apps, InputSwitchPositionApps},       // UULP -> ULP
        {&gpio_sw_apps, &gpio_sw_busy, InputSwitchPositionBusy},      // ULP -> HP
        {&gpio_sw_busy, &gpio_sw_settings, InputSwitchPositionSettings},
        {&gpio_sw_settings, &gpio_sw_status, InputSwitchPositionStatus},
        {&gpio_sw_status, &gpio_sw_off, InputSwitchPositionOff},
    };
    for(const auto& m : moves) {
        SCOPED_TRACE(testing::Message() << "to position " << int(m.pos));
        // The old position opens before the new one closes.
        drive(*m.from, SimGpioDriveNone);
        drive(*m.to, SimGpioDriveLow);
        EXPECT_EQ(wait_for(1), (std::vector<Event>{position(m.pos)}));
    }
}

TEST_F(InputService, EncoderTurnsGiveSignedDeltasThatSumToTheTurn) {
    for(int32_t steps : {1, -1, 7, -300, 25000, -40000}) {
        SCOPED_TRACE(steps);
        sim_qei_move(steps);
        // The decoder reports at the start of the turn, per measurement
        // period, and what is left at its end.
        size_t reports = steps == 1 || steps == -1 ? 1 : 2 + (std::abs(steps) - 1) / 10000;
        std::vector<Event> events = wait_for(reports);
        int64_t sum = 0;
        for(const Event& e : events) {
            EXPECT_EQ(InputDeviceEncoder, e.device()) << e;
            EXPECT_NE(0, e.delta()) << e;
            EXPECT_EQ(steps > 0, e.delta() > 0) << e;
            sum += e.delta();
        }
        EXPECT_EQ(steps, sum);
    }
}

TEST_F(InputService, AFullQueueDropsTheNewestEventsAndTheServiceGoesOn) {
    umbo_test::LogCapture log;
    set_stalled(true);
    sim_qei_move(1); // the event in flight, held in intercom_tx
    ASSERT_TRUE(wait_in_tx());

    // Turns of 2..17 counts give two reports each (1, then steps - 1): 32
    // events fill the queue. The two turns after that are lost.
    std::vector<Event> expected = {encoder(1)};
    for(int16_t steps = 2; steps <= 17; steps++) {
        sim_qei_move(steps);
        expected.push_back(encoder(1));
        expected.push_back(encoder(static_cast<int16_t>(steps - 1)));
    }
    sim_qei_move(40);
    sim_qei_move(-40);

    set_stalled(false);
    EXPECT_EQ(wait_for(expected.size()), expected);
    EXPECT_NE(log.text().find("Input queue full: 4 events dropped"), std::string::npos) << log.text();

    // Nothing is stuck: lines and the encoder report as before.
    EXPECT_EQ(press_and_release(gpio_sw_start_pause),
              (std::vector<Event>{button(InputButtonStart, InputActionPress),
                                  button(InputButtonStart, InputActionRelease)}));
    sim_qei_move(5);
    EXPECT_EQ(wait_for(2), (std::vector<Event>{encoder(1), encoder(4)}));
}

} // namespace
