/*
 * The glue between the hardware abstraction and the kernel.
 */
#ifndef UMBO_HAL_OS_H
#define UMBO_HAL_OS_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* Sets up the kernel's side of the hardware (the kernel tick itself runs in
 * the kernel port) and logs "Init OK". Reset context, before the scheduler
 * starts (early HAL initialisation).
 * Context: task. Locks: log mutex. */
void umbo_hal_os_init(void);

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_OS_H */
