/*
 * System control block, board-facing side: processor faults on demand.
 * Host header; any host thread; never blocks.
 */
#ifndef SIM_SCB_H
#define SIM_SCB_H

#include "periph_scb.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SimScbFaultNmi = 2,
    SimScbFaultHard = 3,
    SimScbFaultMemManage = 4,
    SimScbFaultBus = 5,
    SimScbFaultUsage = 6,
} SimScbFault;

/* Raises a fault as the processor would: ORs `status` into the fault status
 * (the CFSR bits of that fault; HFSR bits for a hard fault; nothing for an
 * NMI), stores `address` in MMFAR (memory management) or BFAR (bus) when
 * `status` has the matching address-valid bit, and raises the fault's
 * exception on the interrupt controller; its handler runs on the executor.
 * A memory management, bus or usage fault whose exception is not enabled
 * escalates: HFSR FORCED is set and the hard fault is raised instead. */
void sim_scb_raise_fault(SimScbFault kind, uint32_t status, uint32_t address);

/* The board's `fault` kinds, with typical status:
 *   hard fault        HFSR FORCED
 *   memory management data access violation at address 0
 *   bus fault         precise data access at address 0
 *   usage fault       division by zero
 *   NMI               no status */
void sim_scb_raise_typical_fault(SimScbFault kind);

/* Test hook: back to the power-on state (no status, no fault address,
 * configurable faults disabled, every system priority 0). */
void sim_scb_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* SIM_SCB_H */
