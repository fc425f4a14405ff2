/*
 * The hardware random number generator shared with the network processor,
 * as the application core's hardware abstraction reaches it: start it, read
 * 32-bit words from its data register, stop it.
 *
 * Portable C: firmware includes this header. Calls never block and may be
 * made from any context; the generator has one data register, so the
 * callers serialise their start/read/stop sequences.
 */
#ifndef NETPROC_RNG_H
#define NETPROC_RNG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the generator. */
void netproc_rng_start(void);
/* The next 32-bit random word; 0 while the generator is stopped. */
uint32_t netproc_rng_read(void);
/* Stops the generator. */
void netproc_rng_stop(void);

#ifdef __cplusplus
}
#endif

#endif /* NETPROC_RNG_H */
