// Core clock and kernel tick set-up.

#include "periph_scb.h"
#include "sim_clock.h"
#include "umbo_hal/umbo_hal_clock.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

namespace {

using umbo_test::kCrashStatus;

// LogCapture gathers log lines for the final check; the early step must already report 180 MHz
// before full init sets the PLLs and SysTick, which the simulator records.
TEST(UmboHalClock, InitRunsTheCoreAt180MHzWithAMillisecondTick) {
    umbo_test::LogCapture log;
    umbo_hal_clock_init_early();
    EXPECT_EQ(umbo_hal_clock_get_core_hz(), 180000000u);
    umbo_hal_clock_init();

    SimClockState state;
    sim_clock_get_state(&state);
    EXPECT_TRUE(state.core_on_soc_pll);
    EXPECT_EQ(state.core_hz, 180000000u);
    EXPECT_EQ(state.soc_pll_hz, 180000000u);
    EXPECT_EQ(state.intf_pll_hz, 160000000u);
    EXPECT_EQ(state.qspi_hz, 160000000u);
    EXPECT_TRUE(state.systick_running);
    // SysTick counts reload plus one cycles: 179999 + 1 = 180000 cycles at 180 MHz is one
    // millisecond.
    EXPECT_EQ(state.systick_reload, 179999u);
    EXPECT_EQ(state.systick_priority, PERIPH_SCB_PRIORITY_LOWEST);
    EXPECT_EQ(umbo_hal_clock_get_core_hz(), 180000000u);
    EXPECT_NE(log.text().find("[I][UmboHalClock] \x1b[0mInit OK\r\n"), std::string::npos) << log.text();
}

TEST(UmboHalClock, EveryRefusedStepIsFatal) {
    for(const char* call : {"periph_clock_core_from_reference", "periph_clock_soc_pll_set",
                            "periph_clock_core_from_soc_pll", "periph_clock_systick_config",
                            "periph_clock_intf_pll_set", "periph_clock_qspi_from_intf_pll"}) {
        // Each named step is made to fail in its own child process; init must crash whichever one
        // is refused.
        SCOPED_TRACE(call);
        EXPECT_EXIT(
            {
                sim_clock_fail(call, PERIPH_CLOCK_ERROR_STATE);
                umbo_hal_clock_init();
            },
            testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    }
}

} // namespace
