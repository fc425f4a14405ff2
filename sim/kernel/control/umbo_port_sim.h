/*
 * Controls of the host kernel port, for the virtual board and tests.
 *
 * Host only: firmware never calls these (scripts/check-firmware-symbols
 * rejects them in firmware libraries), and a port on the device has no such
 * calls.
 */
#ifndef UMBO_PORT_SIM_H
#define UMBO_PORT_SIM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* IRQ that umbo_nvic_run_as_isr() runs its functions on ("SimTest"). */
#define UMBO_NVIC_TEST_IRQ 127u

/* Makes the tick read `value` now (it counts on from there).
 * UMBO_TICK_START in the environment sets the value at start.
 * Context: any. Locks: none. */
void umbo_port_sim_set_tick(uint32_t value);

/* Fault injection: the task named `task_name` fails a check ("umbo_check
 * failed") at its next kernel call; a task that waits in the kernel is woken
 * for it. False when no task has that name. Any host thread may call it.
 * Context: any. Locks: none. */
bool umbo_port_sim_fail_check(const char* task_name);

/* Runs `function(context)` on the interrupt controller's executor as the
 * handler of UMBO_NVIC_TEST_IRQ ("SimTest") and waits until it has
 * returned. Not from the critical section or from a handler.
 * Context: task. Locks: none. */
void umbo_nvic_run_as_isr(void (*function)(void* context), void* context);

#ifdef __cplusplus
}
#endif

#endif /* UMBO_PORT_SIM_H */
