/*
 * Application interrupts with per-interrupt handlers, the time spent in
 * interrupts, interrupt names, and the processor's fault handlers.
 */
#ifndef UMBO_HAL_INTERRUPT_H
#define UMBO_HAL_INTERRUPT_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

typedef enum {
    UmboHalInterruptIdTimer0 = 0,
    UmboHalInterruptIdTimer1 = 1,
    UmboHalInterruptIdTimer2 = 2,
    UmboHalInterruptIdTimer3 = 3,
    UmboHalInterruptIdQEI = 4,
    UmboHalInterruptIdMax = 5,
} UmboHalInterruptId;

/* Hardware pre-emption priority = 10 - priority (lower numbers pre-empt). */
typedef enum {
    UmboHalInterruptPriorityLowest = -3,
    UmboHalInterruptPriorityLower = -2,
    UmboHalInterruptPriorityLow = -1,
    UmboHalInterruptPriorityNormal = 0,
    UmboHalInterruptPriorityHigh = 1,
    UmboHalInterruptPriorityHigher = 2,
    UmboHalInterruptPriorityHighest = 3,
    UmboHalInterruptPriorityKamiSama = 6,
} UmboHalInterruptPriority;

/* Runs in interrupt context with the context given at installation. */
typedef void (*UmboHalInterruptISR)(void* context);

typedef struct {
    UmboHalInterruptISR isr;
    void* context;
} UmboHalInterruptISRPair;

/* Hardware interrupt numbers of the ids: 2, 3, 4, 5, 49. */
extern const uint32_t umbo_hal_interrupt_irqn[UmboHalInterruptIdMax];

/* Sets the supervisor-call priority to the highest and the pend-service
 * priority to the lowest, installs the fault handlers (non-maskable
 * interrupt, hard, memory management, bus and usage fault), enables the
 * usage, bus and memory management fault exceptions, names the table's
 * interrupts and logs "Init OK". Start-up thread (HAL initialisation).
 * Context: task. Locks: log mutex. */
void umbo_hal_interrupt_init(void);

/* Installs `isr` with `context` for `id` at `priority`, clears a pending
 * request and enables the interrupt; with `isr` null, disables the
 * interrupt, clears its pending request and empties the slot. Fatal: `id`
 * not below UmboHalInterruptIdMax, a priority outside -3..3 and 6, or an
 * installation where a handler is installed. Not from an interrupt handler;
 * the slot is written inside the core critical section, so a running handler
 * never sees it half-written.
 * Context: task. Locks: critical section. */
void umbo_hal_interrupt_set_isr_ex(UmboHalInterruptId id, UmboHalInterruptPriority priority,
                                   UmboHalInterruptISR isr, void* context);
/* The same at UmboHalInterruptPriorityNormal.
 * Context: task. Locks: critical section. */
void umbo_hal_interrupt_set_isr(UmboHalInterruptId id, UmboHalInterruptISR isr, void* context);

/* Processor cycles spent in interrupt handlers since start (32 bits, wraps),
 * as the interrupt controller counts them.
 * Context: any. Locks: none. */
uint32_t umbo_hal_interrupt_get_time_in_isr_total(void);

/* The name of exception number `irq` ("NMI", "HardFault", ..., "SysTick",
 * then one per named peripheral interrupt at 16 + its number, such as
 * "TIMER0"), or null when it has none.
 * Context: any. Locks: none. */
const char* umbo_hal_interrupt_get_name(uint32_t irq);

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_INTERRUPT_H */
