/*
 * The platform glue of the crypto library (mbedTLS, configured with
 * MBEDTLS_ENTROPY_HARDWARE_ALT): its hardware entropy source is the network
 * processor's true random number generator.
 *
 * PSA needs no start-up step from the HAL: its users initialise it with
 * psa_crypto_init() when they first need it (a repeated call returns at once
 * with success; a failed one may be retried). Seeding PSA's generator polls
 * the source below, so PSA initialises only once the network processor's
 * driver is up. mbedTLS is built without threading: every PSA call,
 * psa_crypto_init() included, is made under the key-storage lock.
 */
#ifndef UMBO_HAL_MBEDTLS_H
#define UMBO_HAL_MBEDTLS_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* Consecutive "no fresh entropy yet" answers of the generator tolerated in
 * one poll before it gives up. */
#define UMBO_HAL_MBEDTLS_TRNG_BUSY_RETRIES 16u

/* mbedTLS's hardware entropy source (declared by mbedtls/entropy_poll.h):
 * fills `len` bytes at `output` from sl_si91x_trng_get_random_num, in chunks
 * of at most 128 bytes, drawing again after a busy answer
 * (SL_STATUS_TRNG_DUPLICATE_ENTROPY, up to
 * UMBO_HAL_MBEDTLS_TRNG_BUSY_RETRIES in a row), and sets `*olen` to `len`;
 * returns 0. Any other failure (the driver down, for one), or too many busy
 * answers, returns MBEDTLS_ERR_ENTROPY_SOURCE_FAILED with `*olen` 0, so no
 * byte of a failed poll counts as entropy. `data` is ignored (may be null);
 * `output` and `olen` are required (fatal check).
 * Context: task. Locks: netproc (the driver's). */
int mbedtls_hardware_poll(void* data, unsigned char* output, size_t len, size_t* olen);

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_MBEDTLS_H */
