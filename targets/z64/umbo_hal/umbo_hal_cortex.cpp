#include "umbo_hal/umbo_hal_cortex.h"

#include "umbo/core/check.h"
#include "umbo_hal/umbo_hal_clock.h"
#include "umbo/port/port.h"

namespace {

// `us` in cycles; fatal when the product would not fit.
uint32_t us_to_cycles(uint32_t us) {
    uint32_t cycles_per_us = umbo_hal_clock_get_core_hz() / 1000000u;
    umbo_check(cycles_per_us != 0 && us < 0xFFFFFFFFu / cycles_per_us);
    return us * cycles_per_us;
}

} // namespace

extern "C" {

void umbo_hal_cortex_init_early(void) {
    // The cycle counter belongs to the interrupt controller and counts from
    // power-on; there is no enable bit to set and nothing to reset.
}

void umbo_hal_cortex_delay_us(uint32_t us) {
    uint32_t cycles = us_to_cycles(us);
    uint32_t start = umbo_port_cycle_counter();
    while(umbo_port_cycle_counter() - start < cycles) {
    }
}

UmboHalCortexTimer umbo_hal_cortex_timer_get(uint32_t timeout_us) {
    UmboHalCortexTimer timer;
    timer.value = us_to_cycles(timeout_us);
    timer.start = umbo_port_cycle_counter();
    return timer;
}

bool umbo_hal_cortex_timer_is_expired(UmboHalCortexTimer timer) {
    return umbo_hal_cortex_timer_is_expired_at(timer, umbo_port_cycle_counter());
}

bool umbo_hal_cortex_timer_is_expired_at(UmboHalCortexTimer timer, uint32_t now) {
    return static_cast<uint32_t>(now - timer.start) >= timer.value;
}

void umbo_hal_cortex_timer_wait(UmboHalCortexTimer timer) {
    while(!umbo_hal_cortex_timer_is_expired(timer)) {
    }
}

} // extern "C"
