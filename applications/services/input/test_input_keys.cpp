// Debouncing and event encoding of the input lines, tick by tick.

#include "input_keys_internal.h"
#include "input_pins_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSettleTick = INPUT_DEBOUNCE_TICKS + 1; // 10 ticks counting, then the settled pass

struct Report {
    int tick;
    size_t key;
    bool level;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << "{tick " << r.tick << ", key " << r.key << ", " << (r.level ? "active" : "inactive") << "}";
}

// Runs debounce passes over `keys` (table order): `active(tick, key)` is the
// line reading. Ticks count from 1. Returns the reports; `last_changing` is
// the flag of the final pass (false: the timer stops).
template <typename Reading>
std::vector<Report> run(std::vector<InputKeyState>& keys, int ticks, Reading active, bool* last_changing = nullptr) {
    std::vector<Report> reports;
    bool changing = false;
    for(int tick = 1; tick <= ticks; tick++) {
        changing = false;
        for(size_t i = 0; i < keys.size(); i++) {
            if(input_key_debounce(&keys[i], active(tick, i), &changing)) reports.push_back({tick, i, keys[i].level});
        }
    }
    if(last_changing != nullptr) *last_changing = changing;
    return reports;
}

std::vector<InputKeyState> keys_at_rest(size_t count) {
    std::vector<InputKeyState> keys(count);
    for(size_t i = 0; i < count; i++) keys[i] = InputKeyState{&input_pins[i], 0, false};
    return keys;
}

TEST(InputKeys, APressAndReleaseEachReportOnceAfterTenTicksAndTheSettledPass) {
    std::vector<InputKeyState> keys = keys_at_rest(1);
    const int release_at = 40;
    bool changing = true;
    std::vector<Report> reports =
        run(keys, 80, [&](int tick, size_t) { return tick < release_at; }, &changing);
    EXPECT_EQ(reports, (std::vector<Report>{{kSettleTick, 0, true}, {release_at - 1 + kSettleTick, 0, false}}));
    EXPECT_FALSE(changing) << "all lines settled: the timer stops";
    EXPECT_EQ(0u, keys[0].debounce_count);
}

TEST(InputKeys, BouncesShorterThanTenTicksReportNothing) {
    // Contact bounce: active for 9 ticks, then back; and a chatter of single
    // ticks. Neither settles on the new level.
    std::vector<InputKeyState> keys = keys_at_rest(1);
    bool changing = true;
    EXPECT_TRUE(run(keys, 40, [](int tick, size_t) { return tick <= 9; }, &changing).empty());
    EXPECT_FALSE(changing);
    EXPECT_TRUE(run(keys, 40, [](int tick, size_t) { return tick % 2 == 0; }).empty());

    // The same from the pressed side: a release shorter than 10 ticks.
    keys[0] = InputKeyState{&input_pins[0], INPUT_DEBOUNCE_TICKS, true};
    EXPECT_TRUE(run(keys, 40, [](int tick, size_t) { return tick > 9; }).empty());
    EXPECT_TRUE(keys[0].level);
}

TEST(InputKeys, ASettledChangeWaitsWhileAnEarlierLineCountsThenGoesInTableOrder) {
    // Key 1 settles first but key 0, earlier in the table, is still counting:
    // key 1 is held back and both are reported on key 0's settled pass.
    std::vector<InputKeyState> keys = keys_at_rest(2);
    const int key0_from = 5;
    EXPECT_EQ(run(keys, 30, [&](int tick, size_t key) { return key == 1 || tick >= key0_from; }),
              (std::vector<Report>{{key0_from - 1 + kSettleTick, 0, true}, {key0_from - 1 + kSettleTick, 1, true}}));

    // The other way round nothing waits: a later line counting does not hold
    // back an earlier one.
    keys = keys_at_rest(2);
    EXPECT_EQ(run(keys, 30, [&](int tick, size_t key) { return key == 0 || tick >= key0_from; }),
              (std::vector<Report>{{kSettleTick, 0, true}, {key0_from - 1 + kSettleTick, 1, true}}));
}

TEST(InputKeys, ALineActiveAtStartCountsUpWithoutASecondReport) {
    // Found active at start: level true, count 0. The first passes count it
    // up (keeping the timer running) and report nothing; its release is then
    // debounced as usual.
    std::vector<InputKeyState> keys = {InputKeyState{&input_pins[0], 0, true}};
    bool changing = false;
    EXPECT_TRUE(run(keys, 5, [](int, size_t) { return true; }, &changing).empty());
    EXPECT_TRUE(changing);
    EXPECT_TRUE(run(keys, 20, [](int, size_t) { return true; }).empty());
    EXPECT_EQ(run(keys, 20, [](int, size_t) { return false; }), (std::vector<Report>{{kSettleTick, 0, false}}));
}

TEST(InputKeys, EventsCarryTheTableEntryAndSwitchReleasesAreNotReported) {
    struct Case {
        size_t pin;
        InputAction action;
        bool reported;
        uint8_t bytes[4];
    };
    const Case cases[] = {
        {0, InputActionPress, true, {InputDeviceButton, 0, InputButtonOk, InputActionPress}},
        {1, InputActionRelease, true, {InputDeviceButton, 0, InputButtonBack, InputActionRelease}},
        {2, InputActionPress, true, {InputDeviceButton, 0, InputButtonStart, InputActionPress}},
        {3, InputActionPress, true, {InputDeviceSwitch, 0, InputSwitchPositionBusy, 0}},
        {7, InputActionPress, true, {InputDeviceSwitch, 0, InputSwitchPositionSettings, 0}},
        {5, InputActionRelease, false, {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << input_pins[c.pin].name << " action " << int(c.action));
        InputCommonEvent event;
        std::memset(&event, 0xEE, sizeof(event));
        ASSERT_EQ(c.reported, input_key_event(&input_pins[c.pin], c.action, &event));
        if(!c.reported) continue;
        uint8_t bytes[4];
        std::memcpy(bytes, &event, sizeof(bytes));
        EXPECT_EQ(0, std::memcmp(c.bytes, bytes, sizeof(bytes)))
            << int(bytes[0]) << " " << int(bytes[1]) << " " << int(bytes[2]) << " " << int(bytes[3]);
    }
}

TEST(InputKeys, EncoderDeltasAreLittleEndianSigned16AtOffsetTwo) {
    InputCommonEvent event = {};
    event.device = InputDeviceEncoder;
    event.encoder_delta = -300; // 0xFED4
    uint8_t bytes[4];
    std::memcpy(bytes, &event, sizeof(bytes));
    const uint8_t expected[4] = {InputDeviceEncoder, 0, 0xD4, 0xFE};
    EXPECT_EQ(0, std::memcmp(expected, bytes, sizeof(bytes)));
}

} // namespace
