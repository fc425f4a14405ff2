/*
 * Sets up the clock tree at start-up and keeps the current core frequency in an atomic that any
 * context can read. Early init only reads the frequency. Full init moves the core to the reference
 * clock, brings up the SoC PLL and switches the core to it, sets the 1 ms tick, then clocks QSPI
 * from the interface PLL.
 */
#include "umbo_hal/umbo_hal_clock.h"

#include "periph_clock.h"
#include "periph_scb.h"
#include "umbo/core/check.h"
#include "umbo/core/log.h"

#include <atomic>

namespace {

constexpr const char* kTag = "UmboHalClock";

// The core clock value: written by the start-up steps, read anywhere.
std::atomic<uint32_t> g_core_hz{UMBO_HAL_CLOCK_CORE_HZ};

void refresh_core_hz() {
    g_core_hz.store(periph_clock_core_hz(), std::memory_order_relaxed);
}

} // namespace

extern "C" {

void umbo_hal_clock_init_early(void) {
    refresh_core_hz();
}

void umbo_hal_clock_init(void) {
    umbo_check(periph_clock_core_from_reference() == PERIPH_CLOCK_OK);
    refresh_core_hz();
    umbo_check(periph_clock_soc_pll_set(UMBO_HAL_CLOCK_REFERENCE_HZ, UMBO_HAL_CLOCK_CORE_HZ) == PERIPH_CLOCK_OK);
    umbo_check(periph_clock_core_from_soc_pll() == PERIPH_CLOCK_OK);
    refresh_core_hz();

    // Computed from the refreshed value, so the tick depends on the switch above happening first;
    // at 180 MHz this is 180000000 / 1000 - 1 = 179999.
    uint32_t reload = umbo_hal_clock_get_core_hz() / 1000u - 1u;
    umbo_check(periph_clock_systick_config(reload, PERIPH_SCB_PRIORITY_LOWEST) == PERIPH_CLOCK_OK);

    umbo_check(periph_clock_intf_pll_set(UMBO_HAL_CLOCK_REFERENCE_HZ, UMBO_HAL_CLOCK_INTF_PLL_HZ) ==
               PERIPH_CLOCK_OK);
    umbo_check(periph_clock_qspi_from_intf_pll() == PERIPH_CLOCK_OK);

    umbo_log_print_format(UmboLogLevelInfo, kTag, "Init OK");
}

uint32_t umbo_hal_clock_get_core_hz(void) {
    return g_core_hz.load(std::memory_order_relaxed);
}

} // extern "C"
