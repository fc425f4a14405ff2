/*
 * Random numbers from the network processor: the driver's true random number
 * call (vendor name; see netproc_bringup.h for the status codes and the
 * driver's life), and the hardware generator shared with the network
 * processor as the application core's hardware abstraction reaches it: start
 * it, read 32-bit words from its data register, stop it.
 *
 * Portable C: firmware includes this header. The generator's calls never
 * block; a read takes only the generator's own short lock ("netproc_rng", a
 * leaf). It has one data register, so the callers serialise their
 * start/read/stop sequences.
 */
#ifndef NETPROC_RANDOM_H
#define NETPROC_RANDOM_H

#include "netproc_bringup.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills `data_length` bytes at `random_data` from the true random number
 * generator. Driver up.
 * Context: task. Locks: netproc. */
sl_status_t sl_si91x_trng_get_random_num(uint32_t* random_data, uint16_t data_length);

/* Starts the generator.
 * Context: any. Locks: none. */
void netproc_rng_start(void);
/* The next 32-bit random word; 0 while the generator is stopped.
 * Context: any. Locks: netproc_rng. */
uint32_t netproc_rng_read(void);
/* Stops the generator.
 * Context: any. Locks: none. */
void netproc_rng_stop(void);

#ifdef __cplusplus
}
#endif

#endif /* NETPROC_RANDOM_H */
