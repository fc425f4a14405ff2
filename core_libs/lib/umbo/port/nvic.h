/*
 * The interrupt controller, as the firmware sees it.
 *
 * The core declares it; each port implements it. On the host (sim/kernel)
 * one executor thread runs every interrupt handler, one at a time, highest
 * priority (lowest number) first, holding the core critical section and
 * marked as interrupt context. Raising an interrupt only queues a request
 * and never blocks, so stand-ins (peripherals, network processor) may raise
 * from any host thread.
 *
 * The controller owns the cycle counter (umbo_port_cycle_counter), the
 * interrupt names and the total time spent in handlers; the hardware
 * abstraction reads them and keeps no second copy.
 *
 * Numbering follows the Cortex-M: exception number = 16 + IRQ number.
 */
#ifndef UMBO_PORT_NVIC_H
#define UMBO_PORT_NVIC_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UMBO_NVIC_IRQ_COUNT 128u
#define UMBO_NVIC_EXCEPTION_BASE 16u

typedef void (*UmboNvicHandler)(void);

/* Installs the handler of `irq` (null removes it).
 * Context: any. Locks: none. */
void umbo_nvic_set_handler(uint32_t irq, UmboNvicHandler handler);
/* Names `irq` for the crash report and the interrupt statistics.
 * Context: any. Locks: none. */
void umbo_nvic_set_name(uint32_t irq, const char* name);
/* Pre-emption priority, lower runs first; default 0.
 * Context: any. Locks: none. */
void umbo_nvic_set_priority(uint32_t irq, uint32_t priority);
/* Lets `irq` be taken; a request pending meanwhile runs now.
 * Context: any. Locks: none. */
void umbo_nvic_enable(uint32_t irq);
/* Holds `irq` off; requests stay pending.
 * Context: any. Locks: none. */
void umbo_nvic_disable(uint32_t irq);
/* Drops a pending request of `irq`.
 * Context: any. Locks: none. */
void umbo_nvic_clear_pending(uint32_t irq);
/* Raises the interrupt: queued, never blocks; a disabled IRQ stays pending
 * until enabled. On the host any host thread may raise.
 * Context: any. Locks: none. */
void umbo_nvic_set_pending(uint32_t irq);

/* Installs the handler of a core exception (2 NMI, 3 HardFault, 4 MemMgmt,
 * 5 BusFault, 6 UsageFault, ... 15 SysTick): their handlers run like
 * interrupts, before any pending peripheral interrupt, the lower exception
 * number first; they cannot be disabled.
 * Context: any. Locks: none. */
void umbo_nvic_set_exception_handler(uint32_t exception, UmboNvicHandler handler);
/* Raises a core exception; never blocks. A raised exception without a
 * handler stays pending until one is installed.
 * Context: any. Locks: none. */
void umbo_nvic_raise_exception(uint32_t exception);

/* Name of an exception number (16 + IRQ) or of a core exception; null when
 * it has none.
 * Context: any. Locks: none. */
const char* umbo_nvic_exception_name(uint32_t exception);

/* Cycles spent in handlers since start (32-bit, wraps).
 * Context: any. Locks: none. */
uint32_t umbo_nvic_isr_cycles_total(void);

#ifdef __cplusplus
}
#endif

#endif /* UMBO_PORT_NVIC_H */
