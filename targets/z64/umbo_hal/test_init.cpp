// The two start-up stages of the hardware abstraction and their order.

#include "periph_clock.h"
#include "umbo_hal/umbo_hal.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Where each line appears in `text` (npos when missing).
std::vector<size_t> positions(const std::string& text, const std::vector<std::string>& lines) {
    std::vector<size_t> found;
    for(const std::string& line : lines) found.push_back(text.find(line));
    return found;
}

TEST(UmboHal, StagesRunTheirStepsInOrder) {
    // Declared before any init runs, because umbo_hal_init starts a serial control that lives on
    // after the test ends.
    umbo_test::keeps_heap_objects("umbo_hal_init starts the serial control, which runs for the process");
    // Debug level is needed so the RNG's debug line reaches the capture. Info is set again at the
    // end.
    umbo_log_set_level(UmboLogLevelDebug);
    umbo_test::LogCapture log;

    umbo_hal_init_early();
    for(PeriphClockGate gate : {PeriphClockGateSocBus, PeriphClockGateUlpBus, PeriphClockGateUdma,
                                PeriphClockGateGpdma}) {
        EXPECT_TRUE(periph_clock_gate_is_on(gate)) << gate;
    }
    // The early stage leaves the RNG gate off. Only the full stage opens it, as checked after
    // umbo_hal_init.
    EXPECT_FALSE(periph_clock_gate_is_on(PeriphClockGateRng));
    EXPECT_NE(log.text().find("[I][UmboHalOs] \x1b[0mInit OK\r\n"), std::string::npos) << log.text();
    // Cleared so that the order check sees only the lines from the second stage.
    log.clear();

    umbo_hal_init();
    EXPECT_TRUE(periph_clock_gate_is_on(PeriphClockGateRng));
    std::string text = log.text();
    std::vector<size_t> at = positions(text, {
                                                 "[I][UmboHalClock] \x1b[0mInit OK\r\n",
                                                 "[D][RNG] \x1b[0mInitializing RNG\r\n",
                                                 "[I][UmboHalInterrupt] \x1b[0mInit OK\r\n",
                                                 "[I][UmboHalResources] \x1b[0mInit OK\r\n",
                                             });
    // ASSERT stops at a missing line. Without it, npos would be compared as a position and would
    // always look later than any real one.
    for(size_t i = 0; i < at.size(); i++) {
        ASSERT_NE(at[i], std::string::npos) << "line " << i << " missing in\n" << text;
        if(i > 0) {
            EXPECT_LT(at[i - 1], at[i]) << "line " << i << " out of order in\n" << text;
        }
    }
    umbo_log_set_level(UmboLogLevelInfo);
}

} // namespace
