/*
 * Inside the serial layer: the handle's fields. Shared by the port driver
 * (umbo_hal_serial.cpp) and the serial control (umbo_hal_serial_control.cpp);
 * users see the handle as opaque.
 */
#ifndef UMBO_HAL_SERIAL_INTERNAL_H
#define UMBO_HAL_SERIAL_INTERNAL_H

#include "umbo_hal/umbo_hal_serial.h"

UMBO_EXTERN_C_BEGIN

/* The three handles live inside the serial control object; `in_use` is read
 * and written by the serial control thread only. */
struct UmboHalSerialHandle {
    UmboHalSerialId id;
    bool in_use;
};

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_SERIAL_INTERNAL_H */
