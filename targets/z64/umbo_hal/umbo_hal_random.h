/*
 * The hardware random number source (the generator shared with the network
 * processor). The Matter DRBG draws its entropy from it.
 */
#ifndef UMBO_HAL_RANDOM_H
#define UMBO_HAL_RANDOM_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* Logs "Initializing RNG" (Debug) and enables the generator's bus clock.
 * Once, from the start-up thread (HAL initialisation).
 * Context: task. Locks: log mutex. */
void umbo_hal_random_init(void);

/* Fills `len` bytes at `buf` with random bytes: the generator runs for the
 * call, 32-bit words are copied four bytes at a time and the last copy takes
 * the remaining 1-3 bytes. `buf` may be null only when `len` is 0 (fatal
 * otherwise). Never blocks; the generator has one data register, so callers
 * serialise (the DRBG calls it under its own mutex).
 * Context: any. Locks: none. */
void umbo_hal_random_fill_buf(uint8_t* buf, size_t len);

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_RANDOM_H */
