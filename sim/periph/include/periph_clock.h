/*
 * Clock tree of the simulated SiWx917 application core, firmware-facing side:
 * the core clock source, the SoC and interface PLLs, the external flash
 * interface clock, the kernel tick timer (SysTick) and peripheral clock gates.
 *
 * At power-on the core runs on the SoC PLL at 180 MHz, as the boot loader
 * leaves it (the cycle counter of the interrupt controller always counts at
 * that rate). Calls that program the tree return a status: 0 accepted,
 * PERIPH_CLOCK_ERROR_RANGE for a frequency or value out of range,
 * PERIPH_CLOCK_ERROR_STATE for a step out of order.
 *
 * Portable C. Every function may be called from any context; each takes only
 * the stand-in's own short internal lock and never blocks.
 */
#ifndef PERIPH_CLOCK_H
#define PERIPH_CLOCK_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PERIPH_CLOCK_OK 0u
#define PERIPH_CLOCK_ERROR_RANGE 1u
#define PERIPH_CLOCK_ERROR_STATE 2u

/* The reference oscillator. */
#define PERIPH_CLOCK_REFERENCE_HZ 40000000u
/* Highest output of either PLL. */
#define PERIPH_CLOCK_PLL_MAX_HZ 180000000u
/* Largest SysTick reload value (24 bits). */
#define PERIPH_CLOCK_SYSTICK_MAX_RELOAD 0x00FFFFFFu

/* Runs the core from the reference oscillator.
 * Context: any. Locks: none. */
uint32_t periph_clock_core_from_reference(void);
/* Sets the SoC PLL to `hz` from a reference of `reference_hz` and waits for
 * lock; the core must not be running from it.
 * Context: any. Locks: none. */
uint32_t periph_clock_soc_pll_set(uint32_t reference_hz, uint32_t hz);
/* Runs the core from the SoC PLL (which must be set).
 * Context: any. Locks: none. */
uint32_t periph_clock_core_from_soc_pll(void);
/* Sets the interface PLL to `hz` from a reference of `reference_hz`.
 * Context: any. Locks: none. */
uint32_t periph_clock_intf_pll_set(uint32_t reference_hz, uint32_t hz);
/* Clocks the external flash interface (QSPI) from the interface PLL.
 * Context: any. Locks: none. */
uint32_t periph_clock_qspi_from_intf_pll(void);
/* The core clock now, in Hz (what a refresh of the core clock value reads).
 * Context: any. Locks: none. */
uint32_t periph_clock_core_hz(void);

/* Programs and starts SysTick: interrupt every `reload` + 1 core cycles at
 * pre-emption priority `priority`.
 * Context: any. Locks: none. */
uint32_t periph_clock_systick_config(uint32_t reload, uint32_t priority);

typedef enum {
    PeriphClockGateSocBus = 0, /* the high-power peripheral bus */
    PeriphClockGateUlpBus,     /* the ultra-low-power peripheral bus */
    PeriphClockGateUdma,       /* DMA controller of the low-power domain (UDMA0) */
    PeriphClockGateGpdma,      /* general-purpose DMA controller */
    PeriphClockGateRng,        /* the random number generator's bus clock */
    PeriphClockGateCount,
} PeriphClockGate;

/* Opens or closes a peripheral clock gate; unknown gates are ignored.
 * Context: any. Locks: none. */
void periph_clock_gate(PeriphClockGate gate, bool on);
/* Context: any. Locks: none. */
bool periph_clock_gate_is_on(PeriphClockGate gate);

#ifdef __cplusplus
}
#endif

#endif /* PERIPH_CLOCK_H */
