// The status lights service end to end in the process: commands arrive
// through the channel's receive callback, called by the receive thread of the
// intercom's fake, and the LED is watched at the PWM calls, each recorded
// with its tick before it reaches the PWM block.

#include "intercom/fake/intercom_fake.h"
#include "sim_pwm.h"
#include "status_lights/status_lights.h"
#include "umbo_hal/umbo_hal_pwm.h"
#include "umbo_test.h"

#include "umbo/core/kernel.h"
#include "umbo/core/record.h"
#include "umbo/core/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

struct PwmCall {
    enum Kind { Start, Stop, Rgb } kind;
    uint8_t r = 0, g = 0, b = 0;
    uint32_t tick = 0;
};

bool operator==(const PwmCall& a, const PwmCall& c) {
    return a.kind == c.kind && (a.kind != PwmCall::Rgb || (a.r == c.r && a.g == c.g && a.b == c.b));
}

std::ostream& operator<<(std::ostream& out, const PwmCall& c) {
    switch(c.kind) {
    case PwmCall::Start:
        return out << "start";
    case PwmCall::Stop:
        return out << "stop";
    default:
        return out << "rgb(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
    }
}

PwmCall rgb(uint8_t r, uint8_t g, uint8_t b) {
    return PwmCall{PwmCall::Rgb, r, g, b};
}
const PwmCall kStart{PwmCall::Start};
const PwmCall kStop{PwmCall::Stop};

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<PwmCall> g_calls;

void record(PwmCall call) {
    call.tick = umbo_get_tick();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back(call);
    g_changed.notify_all();
}

} // namespace

extern "C" {
void __real_umbo_hal_pwm_start(void);
void __real_umbo_hal_pwm_stop(void);
void __real_umbo_hal_pwm_set_rgb(uint8_t r, uint8_t g, uint8_t b);

void __wrap_umbo_hal_pwm_start(void) {
    record(kStart);
    __real_umbo_hal_pwm_start();
}
void __wrap_umbo_hal_pwm_stop(void) {
    record(kStop);
    __real_umbo_hal_pwm_stop();
}
void __wrap_umbo_hal_pwm_set_rgb(uint8_t r, uint8_t g, uint8_t b) {
    record(rgb(r, g, b));
    __real_umbo_hal_pwm_set_rgb(r, g, b);
}
} // extern "C"

namespace {

class StatusLightsService : public testing::Test {
protected:
    // One service per process, as on the device.
    static void SetUpTestSuite() {
        if(lights_ != nullptr) return;
        umbo_hal_pwm_init();
        intercom_fake::IntercomFake::start();
        UmboThread* thread = umbo_thread_alloc_service("StatusLightsSrv", 1024, status_lights_srv, nullptr);
        umbo_thread_set_appid(thread, "status_lights");
        umbo_thread_start(thread);
        // The record is created once the callback is registered.
        lights_ = static_cast<StatusLights*>(umbo_record_open(STATUS_LIGHTS_RECORD));
    }

    // Every test starts from Off, and ends there: the running preset's state
    // is freed before the test's heap figure is taken.
    void SetUp() override {
        switch_off();
    }
    void TearDown() override {
        switch_off();
    }

    // Frames of the running preset may come before the stop; none comes
    // after it (the timer is stopped first).
    static void switch_off() {
        send({StatusLightsPresetOff, 0, 0, 0});
        std::vector<PwmCall> calls;
        do {
            calls = wait_calls(1);
            ASSERT_EQ(1u, calls.size()) << "no stop for Off";
        } while(calls[0].kind != PwmCall::Stop);
    }

    // Sends one command's bytes; the fake's receive thread hands them to the
    // service's callback, one command after the other.
    static void send_bytes(const void* data, size_t size) {
        intercom_fake::IntercomFake& link = intercom_fake::IntercomFake::start();
        ASSERT_NE(link.rx_callback(IntercomChannelStatusLights), nullptr) << "the service registered no callback";
        ASSERT_TRUE(link.wait_delivered(link.deliver(IntercomChannelStatusLights, data, size), 20000))
            << "the receive callback did not return";
    }
    static void send(std::vector<uint8_t> bytes) {
        send_bytes(bytes.data(), bytes.size());
    }

    // Waits for `count` calls after the ones already taken and takes them.
    static std::vector<PwmCall> wait_calls(size_t count) {
        std::unique_lock<std::mutex> lock(g_mutex);
        size_t want = taken_ + count;
        g_changed.wait_for(lock, std::chrono::seconds(20), [&] { return g_calls.size() >= want; });
        std::vector<PwmCall> calls(g_calls.begin() + taken_, g_calls.begin() + std::min(want, g_calls.size()));
        taken_ += calls.size();
        return calls;
    }

    static inline StatusLights* lights_ = nullptr;
    static inline size_t taken_ = 0;
};

TEST_F(StatusLightsService, ListensOnItsChannelAndPublishesItsRecord) {
    intercom_fake::IntercomFake& link = intercom_fake::IntercomFake::start();
    for(IntercomChannel channel = 0; channel < IntercomChannelMax; channel++) {
        SCOPED_TRACE(int(channel));
        EXPECT_EQ(channel == IntercomChannelStatusLights, link.rx_callback(channel) != nullptr);
    }
    EXPECT_EQ(static_cast<void*>(lights_), link.rx_context(IntercomChannelStatusLights));
}

TEST_F(StatusLightsService, FadeRisesToTheColourFallsToDarkAndStartsAgain) {
    // Colour r 255, g 128, b 0 (wire order: preset, b, g, r).
    send({StatusLightsPresetFade, 0, 128, 255});
    std::vector<PwmCall> calls = wait_calls(1 + 257);
    ASSERT_EQ(258u, calls.size());
    EXPECT_EQ(kStart, calls[0]);
    const struct {
        size_t frame;
        PwmCall colour;
    } frames[] = {
        {1, rgb(1, 1, 0)},       // brightness 1
        {2, rgb(3, 2, 0)},       // brightness 2
        {128, rgb(255, 128, 0)}, // brightness 128: the colour itself
        {129, rgb(253, 127, 0)}, // falling
        {256, rgb(0, 0, 0)},     // dark end
        {257, rgb(1, 1, 0)},     // the next triangle
    };
    for(const auto& f : frames) EXPECT_EQ(f.colour, calls[f.frame]) << "frame " << f.frame;
    // Frames come no faster than every 10 ms (a late one may be followed by
    // a shorter gap: the timer keeps its phase).
    EXPECT_GE(calls[257].tick - calls[1].tick, 256u * 10u);

    // A new command restarts the fade from brightness 1, here with blue.
    send({StatusLightsPresetFade, 200, 64, 0});
    std::vector<PwmCall> again;
    do {
        again = wait_calls(1);
        ASSERT_EQ(1u, again.size());
    } while(again[0].kind == PwmCall::Rgb && again[0].b == 0);
    EXPECT_EQ(kStart, again[0]);
    EXPECT_EQ(wait_calls(2), (std::vector<PwmCall>{rgb(0, 0, 1), rgb(0, 1, 3)}));
}

TEST_F(StatusLightsService, RainbowStartsAtHueOneAndIgnoresTheColour) {
    send({StatusLightsPresetRainbowGradient, 255, 255, 255});
    std::vector<PwmCall> calls = wait_calls(1 + 43);
    ASSERT_EQ(44u, calls.size());
    EXPECT_EQ(kStart, calls[0]);
    // Hues 1, 2, 3 at s 255, v 16: green first shows at hue 3, in the third
    // frame (one frame later if the first frame were hue 0).
    EXPECT_EQ(calls[1], rgb(16, 0, 0));
    EXPECT_EQ(calls[2], rgb(16, 0, 0));
    EXPECT_EQ(calls[3], rgb(16, 1, 0));
    EXPECT_EQ(calls[42], rgb(16, 15, 0)); // hue 42, the end of the red-to-yellow region
    EXPECT_EQ(calls[43], rgb(15, 16, 0)); // hue 43
}

TEST_F(StatusLightsService, StaticColourIsRewrittenOncePerSecondInWireOrder) {
    send({StatusLightsPresetStaticColor, 30, 20, 10}); // b 30, g 20, r 10
    std::vector<PwmCall> calls = wait_calls(3);
    EXPECT_EQ(calls, (std::vector<PwmCall>{kStart, rgb(10, 20, 30), rgb(10, 20, 30)}));
    ASSERT_EQ(3u, calls.size());
    EXPECT_GE(calls[2].tick - calls[1].tick, 1000u);

    // The PWM block holds the colour: duty = period x level / 256.
    uint32_t duty[4];
    uint32_t period = 0;
    bool running = false;
    sim_pwm_get_state(duty, &period, &running);
    EXPECT_TRUE(running);
    EXPECT_EQ(period * 10 / 256, duty[UMBO_HAL_PWM_CHANNEL_RED]);
    EXPECT_EQ(period * 20 / 256, duty[UMBO_HAL_PWM_CHANNEL_GREEN]);
    EXPECT_EQ(period * 30 / 256, duty[UMBO_HAL_PWM_CHANNEL_BLUE]);
}

TEST_F(StatusLightsService, OffStopsThePwmAndOffWhileOffOnlyStopsItAgain) {
    send({StatusLightsPresetStaticColor, 1, 2, 3});
    EXPECT_EQ(wait_calls(2), (std::vector<PwmCall>{kStart, rgb(3, 2, 1)}));
    send({StatusLightsPresetOff, 1, 2, 3});
    send({StatusLightsPresetOff, 0, 0, 0});
    // Marks the end: whatever Off did came before this start.
    send({StatusLightsPresetStaticColor, 0, 0, 9});
    EXPECT_EQ(wait_calls(4), (std::vector<PwmCall>{kStop, kStop, kStart, rgb(9, 0, 0)}));
}

TEST_F(StatusLightsService, MalformedCommandsAreLoggedAndIgnored) {
    umbo_test::LogCapture log;
    send({StatusLightsPresetStaticColor, 0, 0, 7});
    EXPECT_EQ(wait_calls(2), (std::vector<PwmCall>{kStart, rgb(7, 0, 0)}));

    send({StatusLightsPresetMax, 1, 1, 1});
    send({0xFF, 1, 1, 1});
    send({StatusLightsPresetFade, 1, 1});
    send({StatusLightsPresetFade, 1, 1, 1, 1});
    send_bytes(nullptr, 4);
    // The running colour was left alone; the next good command is served.
    send({StatusLightsPresetStaticColor, 0, 0, 8});
    std::vector<PwmCall> calls;
    do {
        calls = wait_calls(1);
        ASSERT_EQ(1u, calls.size());
    } while(calls[0] == rgb(7, 0, 0)); // the once-a-second re-write
    EXPECT_EQ(kStart, calls[0]);
    EXPECT_EQ(wait_calls(1), (std::vector<PwmCall>{rgb(8, 0, 0)}));

    std::string text = log.text();
    EXPECT_NE(text.find("Ignoring unknown preset 4"), std::string::npos) << text;
    EXPECT_NE(text.find("Ignoring unknown preset 255"), std::string::npos) << text;
    EXPECT_NE(text.find("Ignoring a command of 3 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("Ignoring a command of 5 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("Ignoring an empty command"), std::string::npos) << text;
}

} // namespace
