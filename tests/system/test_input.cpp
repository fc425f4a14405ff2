// The input service end to end: board.sock moves the controls, the host
// emulator's input client decodes channel 0. Every check reads the events in
// order, so an extra or a missing event shows as a wrong next event.
#include "linked_device.h"

#include <gtest/gtest.h>

namespace orvex_system {
namespace {

// A linked device whose start-up report (the switch at "off") is consumed.
class InputTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(d_.attach_and_link());
        ASSERT_EQ(describe(d_.next_input()), "switch off") << d_.diagnostics();
    }

    std::string request(const std::string& line) {
        return d_.board().request(line);
    }

    LinkedDevice d_;
};

TEST_F(InputTest, PressAndReleaseGiveOnePressAndOneRelease) {
    for(const std::string button : {"ok", "back", "start"}) {
        ASSERT_EQ(request("button " + button + " press"), "ok");
        EXPECT_EQ(describe(d_.next_input()), "button " + button + " press");
        ASSERT_EQ(request("button " + button + " release"), "ok");
        EXPECT_EQ(describe(d_.next_input()), "button " + button + " release");
    }
    // Nothing else was sent: the next event is the next change.
    ASSERT_EQ(request("switch apps"), "ok");
    EXPECT_EQ(describe(d_.next_input()), "switch apps") << d_.diagnostics();
}

TEST_F(InputTest, SwitchMoveGivesOneEventForTheNewPositionOnly) {
    for(const std::string position : {"apps", "settings", "busy", "status", "off", "busy"}) {
        ASSERT_EQ(request("switch " + position), "ok");
        EXPECT_EQ(describe(d_.next_input()), "switch " + position);
    }
    ASSERT_EQ(request("button ok press"), "ok");
    EXPECT_EQ(describe(d_.next_input()), "button ok press") << d_.diagnostics();
}

TEST_F(InputTest, EncoderMoveGivesDeltasThatSumToTheMove) {
    // Within one 16-bit delta, beyond it both ways, and across several of the
    // decoder's periods.
    const long moves[] = {7, -7, 1, 12345, -40000, 70000};
    for(size_t i = 0; i < sizeof(moves) / sizeof(moves[0]); i++) {
        const long move = moves[i];
        ASSERT_EQ(request("encoder move " + std::to_string(move)), "ok");
        // A switch move (to a new position each time) marks the end of this
        // move's events.
        const std::string mark = i % 2 == 0 ? "switch apps" : "switch status";
        ASSERT_EQ(request(mark), "ok");
        long sum = 0;
        int events = 0;
        std::optional<orvex_host::InputEvent> event;
        for(event = d_.next_input(); event && event->device == orvex_host::InputDevice::Encoder;
            event = d_.next_input()) {
            EXPECT_NE(event->encoder_delta, 0) << "move " << move;
            EXPECT_EQ(event->encoder_delta > 0, move > 0) << "move " << move;
            sum += event->encoder_delta;
            events++;
        }
        EXPECT_EQ(sum, move) << "in " << events << " events\n" << d_.diagnostics();
        EXPECT_EQ(describe(event), mark) << "move " << move;
    }
}

TEST_F(InputTest, ControlsHeldAtStartUpAreReportedFirst) {
    ASSERT_EQ(request("button ok press"), "ok");
    ASSERT_EQ(describe(d_.next_input()), "button ok press");
    ASSERT_EQ(request("button start press"), "ok");
    ASSERT_EQ(describe(d_.next_input()), "button start press");
    ASSERT_EQ(request("switch settings"), "ok");
    ASSERT_EQ(describe(d_.next_input()), "switch settings");

    // The held levels survive the reset; the host reconnects and syncs anew.
    ASSERT_EQ(request("reset"), "ok");
    ASSERT_TRUE(d_.board().wait_eof());

    // The buttons held down in table order, then the switch position; no
    // second press once debouncing runs: the next event is the release.
    EXPECT_EQ(describe(d_.next_input()), "button ok press") << d_.diagnostics();
    EXPECT_EQ(describe(d_.next_input()), "button start press");
    EXPECT_EQ(describe(d_.next_input()), "switch settings");
    // The new image is up: a board client of the test connects to it.
    ASSERT_TRUE(d_.device().wait_log("startup hooks\r\n", 2)) << d_.diagnostics();
    d_.reconnect_board();
    ASSERT_TRUE(d_.board().connected());
    ASSERT_EQ(request("button ok release"), "ok");
    EXPECT_EQ(describe(d_.next_input()), "button ok release") << d_.diagnostics();
    EXPECT_GE(d_.link().stats().handshakes, 2u);
}

} // namespace
} // namespace orvex_system
