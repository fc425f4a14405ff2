// Quadrature decoder: the deltas a knob turn delivers, through the
// decoder's interrupt handler and its report rules.

#include "periph_qei.h"
#include "sim_qei.h"
#include "umbo_hal/umbo_hal_qei.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

namespace {

using umbo_test::kCrashStatus;

std::mutex g_mutex;
std::vector<int16_t> g_deltas;

// Runs from the decoder's handler. The context check shows that the registered pointer is passed
// back unchanged.
void on_delta(int16_t delta, void* context) {
    EXPECT_EQ(&g_deltas, context);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_deltas.push_back(delta);
}

std::vector<int16_t> take_deltas() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Reads and empties the list under one lock, so no delta can arrive between the read and the
    // clear.
    return std::exchange(g_deltas, {});
}

// Waits until the handler has taken every raised event.
bool events_taken() {
    // A status of 0 means no raised event is left for the handler.
    return umbo_test::eventually([] { return periph_qei_get_status() == 0; });
}

class UmboHalQei : public testing::Test {
protected:
    void SetUp() override {
        umbo_hal_qei_init();
        umbo_hal_qei_set_delta_pos_callback(on_delta, &g_deltas);
        // Drops deltas left over from a previous test or from init.
        take_deltas();
    }
};

TEST_F(UmboHalQei, MovesDeliverDeltasThatSumToTheMove) {
    // Moves outside the int16 range, such as 40000 or 200000, must arrive as several deltas. The
    // sum is kept in int64 so adding them cannot overflow.
    const int32_t moves[] = {1, -1, 2, -2, 7, -300, 10001, 32767, -32768, 40000, 70000, -70000, 200000};
    for(int32_t steps : moves) {
        SCOPED_TRACE(steps);
        sim_qei_move(steps);
        std::vector<int16_t> deltas = take_deltas();
        int64_t sum = std::accumulate(deltas.begin(), deltas.end(), int64_t(0));
        EXPECT_EQ(steps, sum);
        EXPECT_EQ(0u, periph_qei_get_position()) << "the turn has ended";
    }
}

TEST_F(UmboHalQei, AWrapOfThePositionCounterReportsTheSignedDifference) {
    sim_qei_set_position(65535);
    sim_qei_raise(PERIPH_QEI_EVENT_POS_MATCH); // turn starts at 65535: -1 from 0
    ASSERT_TRUE(events_taken());
    sim_qei_set_position(2);
    sim_qei_raise(PERIPH_QEI_EVENT_PERIOD); // 65535 -> 2
    ASSERT_TRUE(events_taken());
    sim_qei_set_position(65534);
    sim_qei_raise(PERIPH_QEI_EVENT_PERIOD); // 2 -> 65534
    ASSERT_TRUE(events_taken());
    // Differences are taken as signed 16 bits: 2 - 65535 wraps to 3, and 65534 - 2 gives -4.
    EXPECT_EQ((std::vector<int16_t>{-1, 3, -4}), take_deltas());

    // The report step itself, in the middle of a turn.
    sim_qei_set_position(65535);
    sim_qei_raise(PERIPH_QEI_EVENT_PERIOD);
    ASSERT_TRUE(events_taken());
    // The period event moved the position from 65534 to 65535 (delta 1), and processing 2 then
    // adds 3.
    umbo_test::run_as_isr([] { umbo_hal_qei_process(2); });
    EXPECT_EQ((std::vector<int16_t>{1, 3}), take_deltas());

    sim_qei_set_position(2);
    // The position is still 2, so the stop reports nothing new. It does unmask the position-match
    // event again for the next turn.
    sim_qei_raise(PERIPH_QEI_EVENT_STOP);
    ASSERT_TRUE(umbo_test::eventually([] {
        return (periph_qei_get_unmasked() & PERIPH_QEI_EVENT_POS_MATCH) != 0;
    }));
    EXPECT_TRUE(take_deltas().empty());
}

TEST_F(UmboHalQei, TheStopEventDeliversWhatMovedSinceTheLastPeriod) {
    sim_qei_set_position(5);
    // POS_RESET starts the turn at 5, a delta of 5 from 0. The stop at 12 adds 7.
    sim_qei_raise(PERIPH_QEI_EVENT_POS_RESET);
    ASSERT_TRUE(events_taken());
    sim_qei_set_position(12);
    sim_qei_raise(PERIPH_QEI_EVENT_STOP);
    // The start event being unmasked again is the sign that the stop has been fully handled.
    ASSERT_TRUE(umbo_test::eventually([] {
        return (periph_qei_get_unmasked() & PERIPH_QEI_EVENT_START) == PERIPH_QEI_EVENT_START;
    }));
    EXPECT_EQ((std::vector<int16_t>{5, 7}), take_deltas());
    // Ready for the next turn: counter reset, stop and period masked.
    EXPECT_EQ(0u, periph_qei_get_position());
    EXPECT_EQ(0u, periph_qei_get_unmasked() & (PERIPH_QEI_EVENT_STOP | PERIPH_QEI_EVENT_PERIOD));
}

TEST_F(UmboHalQei, WhileIdleTheReportStepOnlyForgetsThePosition) {
    umbo_test::run_as_isr([] { umbo_hal_qei_process(1234); });
    EXPECT_TRUE(take_deltas().empty());
    // The turn's first delta counts from 0, not from 1234.
    sim_qei_move(3);
    // A move of 3 arrives as 1 and then 2. Had 1234 been kept as the base, the first delta would
    // have been 1 - 1234 = -1233.
    EXPECT_EQ((std::vector<int16_t>{1, 2}), take_deltas());
}

TEST(UmboHalQeiDeathTest, ANullCallbackStops) {
    // Checked in a child process, so the crash leaves this process's registered callback in place.
    EXPECT_EXIT(umbo_hal_qei_set_delta_pos_callback(nullptr, nullptr),
        testing::ExitedWithCode(kCrashStatus), "UmboHalQei callback pointer NULL");
}

} // namespace
