/*
 * Serial control: owns the three serial ports and the logging port.
 *
 * A port is taken by acquiring its handle and given back by releasing it;
 * the log is written to the port set with the logging configuration, for as
 * long as nobody else holds that port. Every request is handled, one at a
 * time, by the control thread "SerialControlDriver"; the requesting thread
 * blocks until its request is done. So every function here is for task
 * context only, never from an interrupt, from the control thread itself or
 * from a log handler.
 *
 * Misuse is fatal (the crash report): a request before
 * umbo_hal_serial_control_init, a second init, a bad port id ("Invalid
 * serial id"), releasing a free handle, an unsupported logging rate.
 */
#ifndef UMBO_HAL_SERIAL_CONTROL_H
#define UMBO_HAL_SERIAL_CONTROL_H

#include "umbo_hal/umbo_hal_serial.h"

UMBO_EXTERN_C_BEGIN

/* Creates the control object and starts its thread (stack 512 bytes,
 * priority UmboThreadPriorityHighest). Once, during HAL initialisation.
 * Context: task. Locks: scheduler lock (heap). */
void umbo_hal_serial_control_init(void);

/* The port's handle, or null when the port is already in use. Acquiring the
 * logging port detaches the log from it until the handle is released.
 * Context: task. Locks: none. */
UmboHalSerialHandle* umbo_hal_serial_control_acquire(UmboHalSerialId id);

/* De-initialises the port and frees the handle; the log returns to it when it
 * is the logging port.
 * Context: task. Locks: none. */
void umbo_hal_serial_control_release(UmboHalSerialHandle* handle);

/* Whether the port's handle is in use.
 * Context: task. Locks: none. */
bool umbo_hal_serial_control_is_busy(UmboHalSerialId id);

/* Sets the logging port and its rate: `id` 0..2 routes the log to that port
 * (initialised at `baud`) whenever it is not in use; UmboHalSerialIdMax
 * detaches the log from every port. `baud` must be 9 600..4 000 000 and
 * supported by the port. Returns without effect before
 * umbo_hal_serial_control_init. Lines logged while no port carries the log
 * reach no port.
 * Context: task. Locks: none. */
void umbo_hal_serial_control_set_logging_config(UmboHalSerialId id, uint32_t baud);

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_SERIAL_CONTROL_H */
