/*
 * The network processor driver, crypto accelerator and true random number
 * generator, by the vendor library's names with our own minimal types (see
 * netproc_bringup.h for the status codes and the driver's life). Every call
 * needs the driver up (SL_STATUS_NOT_INITIALIZED otherwise), runs to the end
 * before it returns and keeps nothing between calls: the records below are
 * read during the call only and may live on the caller's stack.
 *
 * Keys. Every keyed operation takes a key record (sl_si91x_key_info_t). A
 * plain key (SL_SI91X_TRANSPARENT_KEY) is used as it is. A wrapped key
 * (SL_SI91X_WRAPPED_KEY) is one that sl_si91x_wrap produced on this device:
 * the accelerator unwraps it internally with the record's IV mode and IV and
 * never hands the plain key out. Wrapping is AES-256-CBC under a secret of
 * the device; the same IV must be given to wrap and to every use. A wrong IV
 * gives a wrong key, not an error (the operation succeeds with other bytes).
 *
 * Portable C: firmware includes this header.
 */
#ifndef NETPROC_CRYPTO_H
#define NETPROC_CRYPTO_H

#include "netproc_bringup.h"
#include "netproc_random.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Keys ----------------------------------------------------------------- */

#define SL_SI91X_IV_SIZE 16u

/* key_type */
#define SL_SI91X_TRANSPARENT_KEY 0u
#define SL_SI91X_WRAPPED_KEY 1u

/* wrap_iv_mode: how a wrapped key was wrapped (and is unwrapped). */
#define SL_SI91X_WRAP_IV_ECB_MODE 0u
#define SL_SI91X_WRAP_IV_CBC_MODE 1u

typedef struct {
    uint32_t key_type;     /* SL_SI91X_TRANSPARENT_KEY or SL_SI91X_WRAPPED_KEY */
    uint32_t key_size;     /* see each operation */
    uint32_t key_slot;     /* 0 (the key travels with the request) */
    uint32_t wrap_iv_mode; /* wrapped keys: SL_SI91X_WRAP_IV_CBC_MODE (or ECB, no IV) */
    uint8_t wrap_iv[SL_SI91X_IV_SIZE];
    const uint8_t* key; /* the key bytes, plain or wrapped */
} sl_si91x_key_info_t;

/* ---- AES ------------------------------------------------------------------ */

/* aes_mode */
#define SL_SI91X_AES_CBC 1u
#define SL_SI91X_AES_ECB 2u
#define SL_SI91X_AES_CTR 3u
/* encrypt_decrypt */
#define SL_SI91X_AES_ENCRYPT 0u
#define SL_SI91X_AES_DECRYPT 1u

#define SL_SI91X_AES_MAX_MESSAGE_SIZE 1400u

typedef struct {
    uint8_t aes_mode;
    uint8_t encrypt_decrypt;
    uint16_t msg_length;   /* a multiple of 16, 16..1400 */
    const uint8_t* msg;
    const uint8_t* iv;     /* 16 bytes (CBC: the IV; CTR: the initial counter block); null for ECB */
    /* key_size: the AES key length, 16, 24 or 32. A wrapped key occupies
     * 16 bytes (16-byte key) or 32 bytes (24- or 32-byte key) at `key`. */
    sl_si91x_key_info_t key_config;
} sl_si91x_aes_config_t;

/* Encrypts or decrypts `msg_length` bytes into `output` (as many bytes; it
 * may not overlap `msg`). SL_STATUS_NULL_POINTER for a null config, msg,
 * output, key, or an IV missing in CBC/CTR; SL_STATUS_INVALID_PARAMETER for
 * a bad mode, length or key size.
 * Context: task. Locks: netproc_crypto (leaf). */
sl_status_t sl_si91x_aes(const sl_si91x_aes_config_t* config, uint8_t* output);

/* ---- ECDSA ---------------------------------------------------------------- */

/* ecdsa_operation */
#define SL_SI91X_ECDSA_SIGN 0u
#define SL_SI91X_ECDSA_VERIFY 1u
/* sha_mode: the hash applied to the message */
#define SL_SI91X_ECDSA_SHA_256 1u
#define SL_SI91X_ECDSA_SHA_384 2u
#define SL_SI91X_ECDSA_SHA_512 3u
/* curve_id */
#define SL_SI91X_ECC_SECP224R1 1u
#define SL_SI91X_ECC_SECP256R1 2u

/* Signatures are DER (SEQUENCE { INTEGER r, INTEGER s }): at most 64 bytes
 * on P-224, 72 on P-256. */
#define SL_SI91X_ECDSA_MAX_SIGNATURE_SIZE 72u
#define SL_SI91X_ECDSA_P224_PRIVATE_KEY_SIZE 28u
#define SL_SI91X_ECDSA_P256_PRIVATE_KEY_SIZE 32u
#define SL_SI91X_ECDSA_P224_PUBLIC_KEY_SIZE 57u
#define SL_SI91X_ECDSA_P256_PUBLIC_KEY_SIZE 65u

typedef struct {
    uint8_t ecdsa_operation;
    uint8_t sha_mode;
    uint8_t curve_id;
    uint8_t reserved;
    const uint8_t* msg;
    uint32_t msg_length;
    /* Verify: the DER signature to check. Unused by sign. */
    const uint8_t* signature;
    uint32_t signature_length;
    /* Sign: the private key. Plain: key_size 28 (P-224) or 32 (P-256).
     * Wrapped: key_size 32 whatever the curve (the wrapped 32 bytes; a
     * P-224 key is the first 28 of them once unwrapped).
     * Verify: the public key, plain only, uncompressed (0x04 || X || Y),
     * key_size 57 (P-224) or 65 (P-256). */
    sl_si91x_key_info_t key_config;
} sl_si91x_ecdsa_config_t;

/* Sign: writes the DER signature to `output`; `*output_length` gives the
 * buffer's size on entry (at least SL_SI91X_ECDSA_MAX_SIGNATURE_SIZE) and
 * the signature's length on return.
 * Verify: writes one result byte to `output[0]`: 1 if the signature matches,
 * 0 if not (a malformed signature included); the status is SL_STATUS_OK in
 * both cases. `output_length` may be null; otherwise it is set to 1.
 * Errors: SL_STATUS_NULL_POINTER, SL_STATUS_INVALID_PARAMETER (bad
 * operation, mode, curve, key size, a wrapped public key, a key that is not
 * on the curve, a sign buffer too small).
 * Context: task. Locks: netproc_crypto (leaf). */
sl_status_t sl_si91x_ecdsa(const sl_si91x_ecdsa_config_t* config, uint8_t* output, uint32_t* output_length);

/* ---- HMAC ----------------------------------------------------------------- */

/* hmac_sha_mode (also the HMAC key wrap's mode) */
#define SL_SI91X_HMAC_SHA_1 1u
#define SL_SI91X_HMAC_SHA_256 2u
#define SL_SI91X_HMAC_SHA_384 3u
#define SL_SI91X_HMAC_SHA_512 4u

typedef struct {
    uint8_t hmac_sha_mode;
    const uint8_t* msg;
    uint32_t msg_length;
    /* key_size: the bytes at `key`. A wrapped key is one made by the HMAC
     * key wrap with the same hmac_sha_mode; its key_size is the wrapped
     * length sl_si91x_wrap reported. */
    sl_si91x_key_info_t key_config;
} sl_si91x_hmac_config_t;

/* Writes the mode's digest (20, 32, 48 or 64 bytes) to `output`. The HMAC
 * under a wrapped key equals the HMAC under the plain key it wraps.
 * Errors: SL_STATUS_NULL_POINTER, SL_STATUS_INVALID_PARAMETER.
 * Context: task. Locks: netproc_crypto (leaf). */
sl_status_t sl_si91x_hmac(const sl_si91x_hmac_config_t* config, uint8_t* output);

/* ---- SHA ------------------------------------------------------------------ */

/* sha_mode */
#define SL_SI91X_SHA_1 1u
#define SL_SI91X_SHA_256 2u
#define SL_SI91X_SHA_384 3u
#define SL_SI91X_SHA_512 4u
#define SL_SI91X_SHA_224 5u

/* Writes the digest of `msg_length` bytes (20, 32, 48, 64 or 28 bytes by
 * mode) to `digest`. Errors: SL_STATUS_NULL_POINTER (null msg or digest),
 * SL_STATUS_INVALID_PARAMETER (mode).
 * Context: task. Locks: netproc_crypto (leaf). */
sl_status_t sl_si91x_sha(uint8_t sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest);

/* ---- Key wrap ------------------------------------------------------------- */

/* padding */
#define SL_SI91X_WRAP_NO_PADDING 0u
#define SL_SI91X_WRAP_PADDING 1u

#define SL_SI91X_WRAP_MAX_KEY_SIZE 1400u
/* The most bytes a wrap of `key_size` bytes writes. */
#define SL_SI91X_WRAP_OUTPUT_SIZE(key_size) ((((uint32_t)(key_size)) + 15u) & ~15u)

typedef struct {
    /* 0: the generic key wrap. SL_SI91X_HMAC_SHA_1..512: the HMAC key wrap
     * for HMACs of that mode. */
    uint8_t hmac_sha_mode;
    uint8_t padding;
    uint16_t reserved;
    /* The plain key to wrap (key_type SL_SI91X_TRANSPARENT_KEY, key_size
     * 1..1400) and how to wrap it (wrap_iv_mode, wrap_iv). */
    sl_si91x_key_info_t key_config;
} sl_si91x_wrap_config_t;

/* Wraps the key into `output` (at most SL_SI91X_WRAP_OUTPUT_SIZE(key_size)
 * bytes) and sets `*output_length` to the wrapped length.
 * Generic wrap: without padding key_size must be a multiple of 16 and the
 * wrapped key has the same length; with padding it is zero-filled to the
 * next multiple of 16 first.
 * HMAC key wrap (padding required): the wrapped form is the stand-in's own;
 * it is never longer than key_size rounded up to 16, and an HMAC of the
 * same mode under it equals the HMAC under the plain key.
 * Errors: SL_STATUS_NULL_POINTER, SL_STATUS_INVALID_PARAMETER.
 * Context: task. Locks: netproc_crypto (leaf). */
sl_status_t sl_si91x_wrap(const sl_si91x_wrap_config_t* config, uint8_t* output, uint32_t* output_length);

/* ---- True random number generator --------------------------------------- */

/* The generator has not collected fresh entropy yet: try the draw again. */
#define SL_STATUS_TRNG_DUPLICATE_ENTROPY ((sl_status_t)0x0B62u)

/* The generator key: four 32-bit words. */
#define SL_SI91X_TRNG_KEY_SIZE 4u

/* Runs the generator's entropy self-check.
 * Context: task. Locks: netproc. */
sl_status_t sl_si91x_trng_entropy(void);

/* Programs the generator's key (`key_length` words, SL_SI91X_TRNG_KEY_SIZE).
 * SL_STATUS_NULL_POINTER, SL_STATUS_INVALID_PARAMETER for another length.
 * Context: task. Locks: netproc. */
sl_status_t sl_si91x_trng_program_key(const uint32_t* trng_key, uint16_t key_length);

/* Draws random bytes: sl_si91x_trng_get_random_num (netproc_random.h). It
 * may answer SL_STATUS_TRNG_DUPLICATE_ENTROPY; callers retry a few times. */

#ifdef __cplusplus
}
#endif

#endif /* NETPROC_CRYPTO_H */
