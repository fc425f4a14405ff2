// The status lights end to end: commands from the host emulator's client on
// channel 3, the LED as board.sock reports it ("evt TICK led R G B").
//
// The expected events are worked out here from the presets' definitions and
// the board's LED rule, then compared event by event:
// - a level x becomes a PWM duty of period * x / 256 (period 60000 counts:
//   180 MHz / 3 kHz) and the board reports duty * 256 / period rounded to
//   the nearest level, which reads back x;
// - a frame's colour is written red, then green, then blue, and the board
//   sends an event whenever the reported colour changes, so a frame may show
//   as up to three events (red new, then green new, then blue new).
#include "linked_device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <thread>

namespace orvex_system {
namespace {

using orvex_host::StatusLightsClient;
using orvex_host::StatusLightsPreset;

constexpr uint32_t kPwmPeriod = 180000000u / 3000u;

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb& other) const {
        return r == other.r && g == other.g && b == other.b;
    }
};

std::string text(const Rgb& c) {
    return "led " + std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b);
}

int shown_level(int level) {
    const uint64_t duty = uint64_t{kPwmPeriod} * static_cast<uint64_t>(level) / 256u;
    const uint64_t shown = (duty * 256u + kPwmPeriod / 2) / kPwmPeriod;
    return static_cast<int>(shown < 255 ? shown : 255);
}

// The LED events that `frames` cause on an LED showing `shown`.
std::vector<std::string> led_events(Rgb shown, const std::vector<Rgb>& frames) {
    std::vector<std::string> events;
    for(const Rgb& frame : frames) {
        for(int channel = 0; channel < 3; channel++) {
            Rgb next = shown;
            if(channel == 0) next.r = shown_level(frame.r);
            if(channel == 1) next.g = shown_level(frame.g);
            if(channel == 2) next.b = shown_level(frame.b);
            if(!(next == shown)) events.push_back(text(next));
            shown = next;
        }
    }
    return events;
}

// Frame `n` (from 1) of the fade: brightness rises 1..128, falls 127..0.
Rgb fade_frame(Rgb colour, int n) {
    const int t = (n - 1) % 256;
    const int brightness = t < 128 ? t + 1 : 255 - t;
    return {colour.r * brightness / 128, colour.g * brightness / 128, colour.b * brightness / 128};
}

std::vector<Rgb> fade_frames(Rgb colour, int first, int last) {
    std::vector<Rgb> frames;
    for(int n = first; n <= last; n++) frames.push_back(fade_frame(colour, n));
    return frames;
}

// Hue to colour in integer steps, 43 hues a region.
Rgb hsv_to_rgb(int h, int s, int v) {
    if(s == 0) return {v, v, v};
    const int region = h / 43;
    const int remainder = (h - region * 43) * 6;
    const int p = (v * (255 - s)) >> 8;
    const int q = (v * (255 - ((s * remainder) >> 8))) >> 8;
    const int t = (v * (255 - ((s * (255 - remainder)) >> 8))) >> 8;
    switch(region) {
    case 0:
        return {v, t, p};
    case 1:
        return {q, v, p};
    case 2:
        return {p, v, t};
    case 3:
        return {p, q, v};
    case 4:
        return {t, p, v};
    default:
        return {v, p, q};
    }
}

// Frame `n` (from 1) of the rainbow: the hue advances before each frame,
// from 0, at saturation 255 and value 16.
Rgb rainbow_frame(int n) {
    return hsv_to_rgb(n % 256, 255, 16);
}

// The worked values the comparisons rest on.
TEST(StatusLightsModel, WorkedValues) {
    const Rgb orange{255, 128, 0};
    EXPECT_EQ(fade_frame(orange, 1), (Rgb{1, 1, 0}));
    EXPECT_EQ(fade_frame(orange, 128), orange);
    EXPECT_EQ(fade_frame(orange, 256), (Rgb{0, 0, 0}));
    EXPECT_EQ(fade_frame(orange, 257), (Rgb{1, 1, 0}));
    EXPECT_EQ(rainbow_frame(1), (Rgb{16, 0, 0}));
    EXPECT_EQ(rainbow_frame(43), (Rgb{15, 16, 0})); // region 1: green full, red falling
    for(int level : {0, 1, 7, 128, 254, 255}) EXPECT_EQ(shown_level(level), level);
    EXPECT_EQ(led_events({0, 0, 0}, {{3, 2, 0}}), (std::vector<std::string>{"led 3 0 0", "led 3 2 0"}));
    EXPECT_EQ(led_events({3, 2, 0}, {{3, 2, 0}, {1, 1, 9}}),
              (std::vector<std::string>{"led 1 2 0", "led 1 1 0", "led 1 1 9"}));
}

class StatusLightsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(d_.attach_and_link());
        lights_ = std::make_unique<StatusLightsClient>(d_.link());
    }

    void send(StatusLightsPreset preset, Rgb colour = {}) {
        std::string error;
        ASSERT_TRUE(lights_->set(preset,
                                 {static_cast<uint8_t>(colour.r), static_cast<uint8_t>(colour.g),
                                  static_cast<uint8_t>(colour.b)},
                                 kWaitMs, &error))
            << error;
    }

    // The next LED event as "led R G B"; empty on time-out.
    std::string next_led() {
        const std::string event = d_.board().next_event("led ");
        size_t at = event.find(" led ");
        return at == std::string::npos ? "" : event.substr(at + 1);
    }

    // The next `expected.size()` LED events compared with `expected`, up to
    // the first difference.
    void expect_led_events(const std::vector<std::string>& expected, const std::string& what) {
        for(size_t i = 0; i < expected.size(); i++) {
            const std::string got = next_led();
            if(got != expected[i]) {
                std::ostringstream context;
                for(size_t j = (i >= 3 ? i - 3 : 0); j < i + 3 && j < expected.size(); j++) {
                    context << "  expected[" << j << "] " << expected[j] << "\n";
                }
                ADD_FAILURE() << what << ": event " << i << " is '" << got << "', expected '" << expected[i]
                              << "'\n"
                              << context.str();
                return;
            }
        }
    }

    std::string led_state() {
        const std::string state = d_.board().request("state");
        size_t at = state.find(" led=");
        return at == std::string::npos ? "" : state.substr(at + 5, state.find(' ', at + 1) - at - 5);
    }

    LinkedDevice d_;
    std::unique_ptr<StatusLightsClient> lights_;
};

TEST_F(StatusLightsTest, FadeRisesToTheColourFallsToDarkAndStartsAgain) {
    const Rgb orange{255, 128, 0};
    send(StatusLightsPreset::Fade, orange);
    // From dark: frame 1 (1, 1, 0) is the first; the peak at frame 128 is
    // the colour itself, frame 256 is dark, and frame 257 starts again at
    // brightness 1.
    const std::vector<std::string> expected = led_events({0, 0, 0}, fade_frames(orange, 1, 270));
    ASSERT_GE(expected.size(), 4u);
    EXPECT_EQ(expected[0], "led 1 0 0");
    EXPECT_EQ(expected[1], "led 1 1 0");
    expect_led_events(expected, "fade");
}

TEST_F(StatusLightsTest, RainbowStartsAtHueOneAndIgnoresTheColour) {
    send(StatusLightsPreset::RainbowGradient, {255, 255, 255});
    const std::vector<std::string> expected = led_events({0, 0, 0}, [] {
        std::vector<Rgb> frames;
        for(int n = 1; n <= 270; n++) frames.push_back(rainbow_frame(n));
        return frames;
    }());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected[0], "led 16 0 0");
    expect_led_events(expected, "rainbow");
}

TEST_F(StatusLightsTest, StaticColourStaysAndOffDarkens) {
    send(StatusLightsPreset::StaticColor, {64, 136, 200});
    expect_led_events(led_events({0, 0, 0}, {{64, 136, 200}}), "static");
    EXPECT_EQ(led_state(), "64,136,200");
    // Re-written every second without a change; then Off stops the PWM.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    send(StatusLightsPreset::Off);
    EXPECT_EQ(next_led(), "led 0 0 0");
    EXPECT_EQ(led_state(), "0,0,0");
    // Off while off changes nothing; the service still takes commands.
    send(StatusLightsPreset::Off);
    send(StatusLightsPreset::StaticColor, {8, 8, 8});
    EXPECT_FALSE(d_.board().next_event("led 8 8 8").empty()) << d_.diagnostics();
    EXPECT_EQ(led_state(), "8,8,8");
}

TEST_F(StatusLightsTest, NewFadeDuringAFadeStartsAtBrightnessOne) {
    constexpr int kEventsBound = 2000; // far more than a whole fade shows
    const Rgb blue{0, 0, 255};
    send(StatusLightsPreset::Fade, blue);
    // Wait for the blue fade's peak, far from its start.
    int seen = 0;
    for(std::string event = next_led(); event != "led 0 0 255"; event = next_led()) {
        ASSERT_FALSE(event.empty()) << d_.diagnostics();
        ASSERT_LT(++seen, kEventsBound) << "no peak";
    }
    const Rgb orange{255, 128, 0};
    send(StatusLightsPreset::Fade, orange);
    // The blue fade's last frames show no red or green. The new fade's first
    // frame (1, 1, 0) writes red first: its first event is red 1 over the
    // blue that was shown.
    int r = 0, g = 0, b = 0;
    for(seen = 0; r == 0 && g == 0; seen++) {
        const std::string event = next_led();
        ASSERT_FALSE(event.empty()) << d_.diagnostics();
        ASSERT_LT(seen, kEventsBound) << "the new fade never showed";
        ASSERT_EQ(std::sscanf(event.c_str(), "led %d %d %d", &r, &g, &b), 3) << event;
    }
    EXPECT_EQ(r, 1) << "the new fade starts at brightness 1";
    EXPECT_EQ(g, 0);
    expect_led_events(led_events({r, g, b}, fade_frames(orange, 1, 20)), "new fade");
}

TEST_F(StatusLightsTest, MalformedCommandsAreIgnored) {
    constexpr uint8_t kChannel = 3;
    const uint8_t unknown_preset[4] = {7, 0xFF, 0xFF, 0xFF};
    const uint8_t past_table[4] = {4, 0xFF, 0xFF, 0xFF};
    const uint8_t short_command[3] = {1, 0xFF, 0xFF};
    const uint8_t long_command[5] = {1, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(d_.link().send(kChannel, unknown_preset, sizeof(unknown_preset)));
    ASSERT_TRUE(d_.link().send(kChannel, past_table, sizeof(past_table)));
    ASSERT_TRUE(d_.link().send(kChannel, short_command, sizeof(short_command)));
    ASSERT_TRUE(d_.link().send(kChannel, long_command, sizeof(long_command)));
    // The LED was dark and none of them ran: the first colour shown is the
    // next good command's.
    send(StatusLightsPreset::StaticColor, {0, 0, 96});
    EXPECT_EQ(next_led(), "led 0 0 96") << d_.diagnostics();
    const std::string log = d_.device().log();
    EXPECT_NE(log.find("unknown preset 7"), std::string::npos) << log;
    EXPECT_NE(log.find("unknown preset 4"), std::string::npos) << log;
    EXPECT_NE(log.find("command of 3 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("command of 5 bytes"), std::string::npos) << log;
    EXPECT_TRUE(d_.device().running());
}

} // namespace
} // namespace orvex_system
