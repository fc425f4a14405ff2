// QEI stand-in: the position counter, the event registers, and the events a
// knob turn raises.

#include "periph_irq.h"
#include "periph_qei.h"
#include "sim_qei.h"
#include "umbo/port/nvic.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {

// A minimal decoder driver: records each event with the counter, and
// re-arms the decoder the way a driver does.
struct Seen {
    uint32_t event;
    uint16_t position;
    // Both the event bit and the counter must match, so an expected list checks what was seen and
    // where the counter stood.
    bool operator==(const Seen& other) const {
        return event == other.event && position == other.position;
    }
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{" << s.event << " @" << s.position << "}";
}

// Guards g_seen, which driver_isr fills and take_seen drains.
std::mutex g_mutex;
std::vector<Seen> g_seen;

// Reads the status once and handles START, then PERIOD, then STOP from that one reading. Each
// branch records the event and the counter before changing anything, so each recorded position is
// the one the event left.
void driver_isr() {
    uint32_t status = periph_qei_get_status();
    std::lock_guard<std::mutex> lock(g_mutex);
    // At the start of a turn only PERIOD and STOP stay armed, and the velocity measurement runs,
    // which PERIOD and STOP need before they can latch.
    if(status & PERIPH_QEI_EVENT_START) {
        g_seen.push_back({PERIPH_QEI_EVENT_START, periph_qei_get_position()});
        periph_qei_mask(PERIPH_QEI_EVENT_START);
        periph_qei_unmask(PERIPH_QEI_EVENT_PERIOD | PERIPH_QEI_EVENT_STOP);
        periph_qei_velocity_start();
        periph_qei_ack(status & PERIPH_QEI_EVENT_START);
    }
    if(status & PERIPH_QEI_EVENT_PERIOD) {
        g_seen.push_back({PERIPH_QEI_EVENT_PERIOD, periph_qei_get_position()});
        periph_qei_ack(PERIPH_QEI_EVENT_PERIOD);
    }
    if(status & PERIPH_QEI_EVENT_STOP) {
        g_seen.push_back({PERIPH_QEI_EVENT_STOP, periph_qei_get_position()});
        periph_qei_velocity_stop();
        // Also acks a PERIOD latched alongside the stop, so none stays pending once periods are
        // masked. The counter is then zeroed and START re-armed for the next turn.
        periph_qei_ack(PERIPH_QEI_EVENT_STOP | PERIPH_QEI_EVENT_PERIOD);
        periph_qei_mask(PERIPH_QEI_EVENT_STOP | PERIPH_QEI_EVENT_PERIOD);
        periph_qei_reset_position();
        periph_qei_unmask(PERIPH_QEI_EVENT_START);
    }
}

// Swaps the list out under the lock and leaves it empty. SetUp calls it only to drop what came
// before.
std::vector<Seen> take_seen() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::exchange(g_seen, {});
}

class SimQei : public testing::Test {
protected:
    // Everything is masked, acked and zeroed before the handler is installed and the line enabled,
    // so nothing latched earlier reaches driver_isr.
    void SetUp() override {
        periph_qei_mask(PERIPH_QEI_EVENT_ALL);
        periph_qei_ack(PERIPH_QEI_EVENT_ALL);
        periph_qei_velocity_stop();
        periph_qei_reset_position();
        umbo_nvic_set_handler(PERIPH_IRQ_QEI, driver_isr);
        umbo_nvic_enable(PERIPH_IRQ_QEI);
        take_seen();
    }
    void TearDown() override {
        periph_qei_mask(PERIPH_QEI_EVENT_ALL);
        umbo_nvic_disable(PERIPH_IRQ_QEI);
        umbo_nvic_set_handler(PERIPH_IRQ_QEI, nullptr);
    }
};

TEST_F(SimQei, WithEventsMaskedAMoveOnlyCounts) {
    sim_qei_move(7);
    sim_qei_move(-9);
    // 7 - 9 = -2, which wraps in the 16-bit counter to 0xFFFE. Masked events, even when raised,
    // leave the status at 0.
    EXPECT_EQ(uint16_t(0xFFFE), periph_qei_get_position());
    sim_qei_raise(PERIPH_QEI_EVENT_ALL);
    EXPECT_EQ(0u, periph_qei_get_status());
    EXPECT_TRUE(take_seen().empty());
}

TEST_F(SimQei, PeriodAndStopNeedTheVelocityMeasurement) {
    periph_qei_unmask(PERIPH_QEI_EVENT_PERIOD | PERIPH_QEI_EVENT_STOP);
    sim_qei_raise(PERIPH_QEI_EVENT_PERIOD | PERIPH_QEI_EVENT_STOP);
    EXPECT_EQ(0u, periph_qei_get_status());
    periph_qei_mask(PERIPH_QEI_EVENT_ALL);
    periph_qei_velocity_start();
    periph_qei_unmask(PERIPH_QEI_EVENT_PERIOD);
    // With the handler not running, nothing acks PERIOD, so the status can be read and cleared by
    // hand.
    umbo_nvic_disable(PERIPH_IRQ_QEI); // keep the status for a look
    sim_qei_raise(PERIPH_QEI_EVENT_PERIOD | PERIPH_QEI_EVENT_STOP);
    EXPECT_EQ(PERIPH_QEI_EVENT_PERIOD, periph_qei_get_status());
    periph_qei_ack(PERIPH_QEI_EVENT_PERIOD);
    EXPECT_EQ(0u, periph_qei_get_status());
}

TEST_F(SimQei, ATurnStartsAtTheFirstCountReportsChunksAndStops) {
    periph_qei_unmask(PERIPH_QEI_EVENT_START);
    // From 0, START comes at the first count (1), PERIOD every 10000 counts after it (10001,
    // 20001), and STOP at the last count (25000). The stop branch then zeroes the counter.
    sim_qei_move(25000);
    const std::vector<Seen> expected = {
        {PERIPH_QEI_EVENT_START, 1},
        {PERIPH_QEI_EVENT_PERIOD, 10001},
        {PERIPH_QEI_EVENT_PERIOD, 20001},
        {PERIPH_QEI_EVENT_STOP, 25000},
    };
    // sim_qei_move returns once the stop has been handled
    EXPECT_EQ(expected, take_seen());
    EXPECT_EQ(0u, periph_qei_get_position());

    // From 0, a single count back wraps to 0xFFFF, so that turn starts and stops at the same
    // position.
    sim_qei_move(-1);
    EXPECT_EQ((std::vector<Seen>{{PERIPH_QEI_EVENT_START, 0xFFFF}, {PERIPH_QEI_EVENT_STOP, 0xFFFF}}),
        take_seen());

    sim_qei_move(-2);
    EXPECT_EQ((std::vector<Seen>{{PERIPH_QEI_EVENT_START, 0xFFFF}, {PERIPH_QEI_EVENT_STOP, 0xFFFE}}),
        take_seen());
}

} // namespace
