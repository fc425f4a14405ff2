/*
 * mbedTLS configuration of the Orvex firmware (selected with
 * MBEDTLS_CONFIG_FILE; replaces mbedtls/config.h completely).
 *
 * What the firmware uses mbedTLS for:
 *   - PSA crypto: import, export, destroy, sign and verify of SECP-R1 key
 *     pairs; keys are volatile (the key storage lives in the network
 *     processor's flash, not in PSA's storage);
 *   - the X.509 certificate-signing-request writer, signing through an opaque
 *     PSA key (MBEDTLS_USE_PSA_CRYPTO, mbedtls_pk_setup_opaque);
 *   - SHA-256, HMAC (MD), HKDF, PBKDF2 (PKCS#5) and AES-CCM for the Matter
 *     crypto back end.
 * No TLS, no network, no file system, no clock, no stdio.
 *
 * Memory: mbedtls_calloc/mbedtls_free are the firmware heap.
 *
 * Entropy: MBEDTLS_ENTROPY_HARDWARE_ALT. The entropy module (and through it
 * PSA's CTR_DRBG) polls
 *     int mbedtls_hardware_poll(void* data, unsigned char* output,
 *                               size_t len, size_t* olen);
 * which the firmware's crypto glue implements on the network processor's
 * random-number generator. The same entropy context also serves code that
 * seeds its own DRBG (mbedtls_entropy_func).
 *
 * Threads: MBEDTLS_THREADING_C is off. Contexts are not shared between
 * threads; PSA calls are serialised by their callers.
 */
#ifndef ORVEX_MBEDTLS_CONFIG_H
#define ORVEX_MBEDTLS_CONFIG_H

#include <stddef.h>

#include "umbo/core/memmgr.h"

/* ---- System support ------------------------------------------------------ */
#define MBEDTLS_HAVE_ASM
/* No MBEDTLS_HAVE_TIME / MBEDTLS_HAVE_TIME_DATE: no clock or calendar. */

#define MBEDTLS_PLATFORM_C
#define MBEDTLS_PLATFORM_MEMORY

#ifdef __cplusplus
extern "C" {
#endif
/* The firmware heap never returns null and treats a zero size as misuse;
 * mbedTLS may ask for zero bytes and accepts null for that. Task context only
 * (the heap's contract). */
static inline void* orvex_mbedtls_calloc(size_t count, size_t size) {
    return (count == 0 || size == 0) ? NULL : umbo_calloc(count, size);
}
#ifdef __cplusplus
}
#endif

#define MBEDTLS_PLATFORM_CALLOC_MACRO orvex_mbedtls_calloc
#define MBEDTLS_PLATFORM_FREE_MACRO umbo_free
/* Text formatting (OID and X.509 name output) uses the firmware's formatter. */
#define MBEDTLS_PLATFORM_SNPRINTF_MACRO umbo_snprintf
#define MBEDTLS_PLATFORM_VSNPRINTF_MACRO umbo_vsnprintf

/* ---- Entropy and random generators --------------------------------------- */
#define MBEDTLS_NO_PLATFORM_ENTROPY
#define MBEDTLS_ENTROPY_HARDWARE_ALT
#define MBEDTLS_ENTROPY_C
#define MBEDTLS_CTR_DRBG_C
#define MBEDTLS_HMAC_DRBG_C

/* ---- Hashes, MACs and key derivation ------------------------------------- */
#define MBEDTLS_MD_C
#define MBEDTLS_SHA256_C
#define MBEDTLS_HKDF_C
#define MBEDTLS_PKCS5_C

/* ---- Symmetric ciphers --------------------------------------------------- */
#define MBEDTLS_CIPHER_C
#define MBEDTLS_AES_C
#define MBEDTLS_AES_ROM_TABLES
#define MBEDTLS_CCM_C

/* ---- Public-key cryptography --------------------------------------------- */
#define MBEDTLS_BIGNUM_C
#define MBEDTLS_ECP_C
#define MBEDTLS_ECP_DP_SECP192R1_ENABLED
#define MBEDTLS_ECP_DP_SECP224R1_ENABLED
#define MBEDTLS_ECP_DP_SECP256R1_ENABLED
#define MBEDTLS_ECP_DP_SECP384R1_ENABLED
#define MBEDTLS_ECP_DP_SECP521R1_ENABLED
#define MBEDTLS_ECP_NIST_OPTIM
/* Small precomputation tables: RAM is scarce on the target. */
#define MBEDTLS_ECP_WINDOW_SIZE 2
#define MBEDTLS_ECP_FIXED_POINT_OPTIM 0
#define MBEDTLS_ECDSA_C
#define MBEDTLS_ECDSA_DETERMINISTIC

#define MBEDTLS_PK_C
#define MBEDTLS_PK_PARSE_C
#define MBEDTLS_PK_WRITE_C

/* ---- PSA crypto ---------------------------------------------------------- */
#define MBEDTLS_PSA_CRYPTO_C
#define MBEDTLS_USE_PSA_CRYPTO

/* ---- Encodings and X.509 ------------------------------------------------- */
#define MBEDTLS_ASN1_PARSE_C
#define MBEDTLS_ASN1_WRITE_C
#define MBEDTLS_OID_C
#define MBEDTLS_BASE64_C
#define MBEDTLS_PEM_WRITE_C
#define MBEDTLS_X509_CREATE_C
#define MBEDTLS_X509_CSR_WRITE_C

#include "mbedtls/check_config.h"

#endif /* ORVEX_MBEDTLS_CONFIG_H */
