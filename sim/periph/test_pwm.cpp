// PWM stand-in: the board's listener hears each change of a duty, the period
// or the run state, once and in order.

#include "periph_pwm.h"
#include "sim_pwm.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <vector>

namespace {

struct State {
    std::array<uint32_t, 4> duty;
    uint32_t period;
    bool running;
    bool operator==(const State& other) const {
        return duty == other.duty && period == other.period && running == other.running;
    }
};

std::ostream& operator<<(std::ostream& out, const State& s) {
    return out << "{" << s.duty[0] << " " << s.duty[1] << " " << s.duty[2] << " " << s.duty[3]
               << " / " << s.period << (s.running ? " running}" : " stopped}");
}

struct Recorder {
    std::mutex mutex;
    std::vector<State> states;
    static void on_change(void* context, uint32_t duty[4], uint32_t period, bool running) {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->states.push_back(State{{duty[0], duty[1], duty[2], duty[3]}, period, running});
    }
};

TEST(SimPwm, ListenerHearsEachChangeOnceInOrder) {
    Recorder recorder;
    sim_pwm_set_listener(Recorder::on_change, &recorder); // current state at once
    periph_pwm_set_period(0, 1000);
    periph_pwm_set_period(0, 1000); // no change
    periph_pwm_set_duty(3, 250);
    periph_pwm_start(0);
    periph_pwm_start(2); // already running as a block: no change
    periph_pwm_set_period(1, 7); // not the reported period, no duty: no change
    periph_pwm_stop(0);
    periph_pwm_stop(2);
    periph_pwm_set_duty(9, 1); // no such channel
    sim_pwm_set_listener(nullptr, nullptr);
    periph_pwm_set_duty(3, 0); // nobody listens

    const std::vector<State> expected = {
        {{0, 0, 0, 0}, 0, false},
        {{0, 0, 0, 0}, 1000, false},
        {{0, 0, 0, 250}, 1000, false},
        {{0, 0, 0, 250}, 1000, true},
        {{0, 0, 0, 250}, 1000, false}, // after stop(2): stop(0) left channel 2 running
    };
    EXPECT_EQ(expected, recorder.states);

    uint32_t duty[4];
    uint32_t period;
    bool running;
    sim_pwm_get_state(duty, &period, &running);
    EXPECT_EQ(0u, duty[3]);
    EXPECT_EQ(1000u, period);
    EXPECT_FALSE(running);
    EXPECT_EQ(0u, periph_pwm_get_duty(9));
    periph_pwm_set_period(0, 0);
    periph_pwm_set_period(1, 0);
}

TEST(SimPwm, ChangesFromSeveralThreadsAllReachTheListener) {
    Recorder recorder;
    sim_pwm_set_listener(Recorder::on_change, &recorder);
    constexpr uint32_t kWrites = 200;
    auto writer = [](uint8_t channel) {
        return [channel] {
            for(uint32_t i = 1; i <= kWrites; i++) periph_pwm_set_duty(channel, i);
        };
    };
    UmboThread* a = umbo_test::start_thread("PwmA", writer(0));
    UmboThread* b = umbo_test::start_thread("PwmB", writer(2));
    umbo_test::finish(a);
    umbo_test::finish(b);
    sim_pwm_set_listener(nullptr, nullptr);

    // One report per change (each write changes one duty), the last one the
    // final state, and each channel's duty rising in every report.
    ASSERT_EQ(1 + 2 * kWrites, recorder.states.size());
    EXPECT_EQ((State{{kWrites, 0, kWrites, 0}, 0, false}), recorder.states.back());
    for(size_t i = 1; i < recorder.states.size(); i++) {
        EXPECT_GE(recorder.states[i].duty[0], recorder.states[i - 1].duty[0]);
        EXPECT_GE(recorder.states[i].duty[2], recorder.states[i - 1].duty[2]);
    }
    periph_pwm_set_duty(0, 0);
    periph_pwm_set_duty(2, 0);
}

} // namespace
