/*
 * Board resources: the input lines' pads and the pin interrupts' priorities.
 */
#ifndef UMBO_HAL_RESOURCES_H
#define UMBO_HAL_RESOURCES_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* Hardware pre-emption priority of the pin interrupts: that of
 * UmboHalInterruptPriorityNormal (lower numbers pre-empt). */
#define UMBO_HAL_RESOURCES_PIN_IRQ_PRIORITY 10u

/* Configures the input lines (the three buttons and the five mode switch
 * positions) as inputs: with a pull-up on high-power and ultra-low-power
 * pins, without pull on ultra-ultra-low-power pins (the board pulls those
 * up). Start-up, before the scheduler.
 * Context: any. Locks: critical section. */
void umbo_hal_resources_init_early(void);

/* Sets the priorities of the pin interrupts, installs the unused pin-group
 * interrupts' handlers and logs "Init OK". Start-up.
 * Context: task. Locks: log mutex. */
void umbo_hal_resources_init(void);

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_RESOURCES_H */
