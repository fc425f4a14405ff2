/*
 * The simulated interrupt controller.
 *
 * One executor thread runs every interrupt handler, one at a time, highest
 * priority (lowest number) first, holding the core critical section and
 * marked as interrupt context. Raising an interrupt only queues a request and
 * never blocks, so stand-ins (peripherals, network processor) may raise from
 * any host thread.
 *
 * The controller owns the cycle counter (umbo_port_cycle_counter), the
 * interrupt names and the total time spent in handlers; the hardware
 * abstraction reads them and keeps no second copy.
 *
 * Numbering follows the Cortex-M: exception number = 16 + IRQ number.
 */
#ifndef UMBO_NVIC_H
#define UMBO_NVIC_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UMBO_NVIC_IRQ_COUNT 128u
#define UMBO_NVIC_EXCEPTION_BASE 16u
/* IRQ used by the test hook umbo_nvic_run_as_isr(). */
#define UMBO_NVIC_TEST_IRQ 127u

typedef void (*UmboNvicHandler)(void);

/* Installs a handler (null removes it) with its name. Any context. */
void umbo_nvic_set_handler(uint32_t irq, UmboNvicHandler handler);
void umbo_nvic_set_name(uint32_t irq, const char* name);
/* Pre-emption priority, lower runs first; default 0. */
void umbo_nvic_set_priority(uint32_t irq, uint32_t priority);
void umbo_nvic_enable(uint32_t irq);
void umbo_nvic_disable(uint32_t irq);
void umbo_nvic_clear_pending(uint32_t irq);
/* Raises the interrupt: queued, never blocks; a disabled IRQ stays pending
 * until enabled. Any host thread. */
void umbo_nvic_set_pending(uint32_t irq);

/* Core exceptions (2 NMI, 3 HardFault, 4 MemMgmt, 5 BusFault, 6 UsageFault,
 * ... 15 SysTick): their handlers run on the executor like interrupts, before
 * any pending peripheral interrupt, the lower exception number first; they
 * cannot be disabled. A raised exception without a handler stays pending
 * until one is installed. Any context; raising never blocks. */
void umbo_nvic_set_exception_handler(uint32_t exception, UmboNvicHandler handler);
void umbo_nvic_raise_exception(uint32_t exception);

/* Name of an exception number (16 + IRQ) or of a core exception; null when
 * it has none. */
const char* umbo_nvic_exception_name(uint32_t exception);

/* Cycles spent in handlers since start (32-bit, wraps). */
uint32_t umbo_nvic_isr_cycles_total(void);

/* Test hook: runs `function(context)` on the executor as the handler of
 * UMBO_NVIC_TEST_IRQ ("SimTest") and waits until it has returned. Must not be
 * called from the critical section or from a handler. */
void umbo_nvic_run_as_isr(void (*function)(void* context), void* context);

#ifdef __cplusplus
}
#endif

#endif /* UMBO_NVIC_H */
