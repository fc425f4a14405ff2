/*
 * Clock tree, board- and test-facing side. Host header; any host thread.
 */
#ifndef SIM_CLOCK_H
#define SIM_CLOCK_H

#include "periph_clock.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t core_hz;
    bool core_on_soc_pll; /* false: on the reference oscillator */
    uint32_t soc_pll_hz;  /* 0: not set */
    uint32_t intf_pll_hz; /* 0: not set */
    uint32_t qspi_hz;     /* 0: not clocked from the interface PLL */
    bool systick_running;
    uint32_t systick_reload;
    uint32_t systick_priority; /* SysTick's priority in the system control block */
    uint32_t gates; /* bit n: PeriphClockGate n is on */
} SimClockState;

void sim_clock_get_state(SimClockState* state);

/* Fault injection: the periph_clock_* call named `call` (for example
 * "periph_clock_soc_pll_set") returns `status` without effect; status 0
 * clears it. */
void sim_clock_fail(const char* call, uint32_t status);

#ifdef __cplusplus
}
#endif

#endif /* SIM_CLOCK_H */
