/*
 * The crypto engine: a thin, handle-based front end to the network
 * processor's crypto accelerator. AES (CBC, ECB, CTR), ECDSA sign and verify
 * on P-224 and P-256, HMAC with SHA-1/SHA-2, SHA digests and key wrapping.
 * Every keyed operation takes a plain key or a key wrapped by the network
 * processor (wrapping on), which the accelerator unwraps internally; a
 * wrapped key is never unwrapped in application memory.
 *
 * Wrapping always uses IV mode CBC and one fixed 16-byte IV,
 * UMBO_HAL_CRYPTO_WRAP_IV; records wrapped under it are usable only with the
 * same value.
 *
 * Failures of the accelerator are logged (tag "Crypto") and returned as
 * false. Null buffers, sizes outside the rules below and a failed handle
 * allocation are fatal checks (crash texts given per call; otherwise
 * "umbo_check failed"). A failed key wrap is fatal after its log line.
 *
 * Handles are owned by the caller from init to deinit; deinit only releases
 * the handle (the caller owns and clears its key buffers). No locks: a
 * handle must not be shared by threads; different handles may be used by
 * different threads at the same time. Every call needs the network
 * processor's driver up.
 */
#ifndef UMBO_HAL_CRYPTO_H
#define UMBO_HAL_CRYPTO_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* The wrap IV: sixteen ASCII characters, fixed at build time. */
#define UMBO_HAL_CRYPTO_WRAP_IV "OrvexZ64WrapIV01"
#define UMBO_HAL_CRYPTO_WRAP_IV_SIZE 16u

/* Digest sizes. */
#define UMBO_HAL_CRYPTO_SHA1_SIZE 20u
#define UMBO_HAL_CRYPTO_SHA224_SIZE 28u
#define UMBO_HAL_CRYPTO_SHA256_SIZE 32u
#define UMBO_HAL_CRYPTO_SHA384_SIZE 48u
#define UMBO_HAL_CRYPTO_SHA512_SIZE 64u

/* ECDSA key sizes: private keys, public keys in uncompressed form. */
#define UMBO_HAL_CRYPTO_ECDSA_P224_PRIVATE_KEY_SIZE 28u
#define UMBO_HAL_CRYPTO_ECDSA_P256_PRIVATE_KEY_SIZE 32u
#define UMBO_HAL_CRYPTO_ECDSA_P224_PUBLIC_KEY_SIZE 57u
#define UMBO_HAL_CRYPTO_ECDSA_P256_PUBLIC_KEY_SIZE 65u
/* The longest signature (DER, P-256). */
#define UMBO_HAL_CRYPTO_ECDSA_MAX_SIGNATURE_SIZE 72u

/* AES inputs: a multiple of the block, at most this many bytes. */
#define UMBO_HAL_CRYPTO_AES_BLOCK_SIZE 16u
#define UMBO_HAL_CRYPTO_AES_MAX_INPUT_SIZE 1400u
#define UMBO_HAL_CRYPTO_AES_IV_SIZE 16u
/* The longest key the wrap operations take. */
#define UMBO_HAL_CRYPTO_WRAP_MAX_KEY_SIZE 1400u

typedef enum {
    UmboHalCryptoWrappingModeOff = 0,
    UmboHalCryptoWrappingModeOn = 1,
} UmboHalCryptoWrappingMode;

typedef enum {
    UmboHalCryptoAesModeCBC = 0,
    UmboHalCryptoAesModeECB = 1,
    UmboHalCryptoAesModeCTR = 2,
} UmboHalCryptoAesMode;

/* The hash ECDSA applies to the message. */
typedef enum {
    UmboHalCryptoEcdsaModeSha256 = 0,
    UmboHalCryptoEcdsaModeSha384 = 1,
    UmboHalCryptoEcdsaModeSha512 = 2,
} UmboHalCryptoEcdsaMode;

typedef enum {
    UmboHalCryptoHmacShaModeSha1 = 0,
    UmboHalCryptoHmacShaModeSha256 = 1,
    UmboHalCryptoHmacShaModeSha384 = 2,
    UmboHalCryptoHmacShaModeSha512 = 3,
} UmboHalCryptoHmacShaMode;

typedef enum {
    UmboHalCryptoShaModeSha1 = 0,
    UmboHalCryptoShaModeSha256 = 1,
    UmboHalCryptoShaModeSha384 = 2,
    UmboHalCryptoShaModeSha512 = 3,
    UmboHalCryptoShaModeSha244 = 4, /* SHA-224 (28-byte digest); the name is spelled 244 */
    UmboHalCryptoShaModeMAX = 5,
} UmboHalCryptoShaMode;

/* Handles: one accelerator operation configuration each, with the key
 * settings filled at init and the per-call fields filled by each call. A
 * handle points to the caller's buffers only during a call. */
typedef struct UmboHalCryptoAes UmboHalCryptoAes;
typedef struct UmboHalCryptoEcdsa UmboHalCryptoEcdsa;
typedef struct UmboHalCryptoHmac UmboHalCryptoHmac;

/* ---- AES ------------------------------------------------------------------ */

/* A handle for `mode` with the key copied into it. `key_size` 16, 24 or 32
 * (fatal otherwise, "Invalid key size"); `key` required. Off: the
 * `key_size` bytes as a plain key. On: the key is marked wrapped; 16 bytes
 * are copied for a 16-byte key, 32 for a 24- or 32-byte key (a wrapped
 * 24-byte key occupies 32 bytes). A failed allocation is fatal ("Failed to
 * allocate memory for AES handle").
 * Context: task. Locks: heap. */
UmboHalCryptoAes* umbo_hal_crypto_aes_init(UmboHalCryptoAesMode mode, const uint8_t* key, size_t key_size,
                                           UmboHalCryptoWrappingMode wrapping_mode);

/* Encrypts or decrypts `input_length` bytes of `input` into `output` (as
 * many bytes). `input_length` a multiple of 16 and at most 1400, `iv` (16
 * bytes; CTR: the initial counter block) required unless the mode is ECB,
 * where it is ignored; `handle`, `input` and `output` required (fatal
 * otherwise). An accelerator failure logs "AES encryption failed, Error Code
 * : 0x%08lX" / "AES decryption failed, Error Code : 0x%08lX" (Error) and
 * returns false.
 * Context: task. Locks: none (the driver's own). */
bool umbo_hal_crypto_aes_encrypt(UmboHalCryptoAes* handle, const uint8_t* iv, const uint8_t* input,
                                 size_t input_length, uint8_t* output);
bool umbo_hal_crypto_aes_decrypt(UmboHalCryptoAes* handle, const uint8_t* iv, const uint8_t* input,
                                 size_t input_length, uint8_t* output);

/* Releases the handle (required).
 * Context: task. Locks: heap. */
void umbo_hal_crypto_aes_deinit(UmboHalCryptoAes* handle);

/* ---- ECDSA ---------------------------------------------------------------- */

/* A signing handle; `key` is the private key (copied into the handle),
 * `key_mode` its length: 28 selects P-224, 32 selects P-256 (fatal
 * otherwise, "Invalid key size"). On: the key is marked wrapped and 32 bytes
 * are taken whatever the curve (a wrapped P-224 key occupies 32 bytes). A
 * failed allocation is fatal ("Failed to allocate memory for ECDSA handle").
 * Context: task. Locks: heap. */
UmboHalCryptoEcdsa* umbo_hal_crypto_ecdsa_sign_init(UmboHalCryptoEcdsaMode mode, const uint8_t* key,
                                                    size_t key_mode, UmboHalCryptoWrappingMode wrapping_mode);

/* A verifying handle; `key` is the plain public key in uncompressed form
 * (copied), `key_mode` its length: 57 selects P-224, 65 selects P-256 (fatal
 * otherwise, "Invalid key size").
 * Context: task. Locks: heap. */
UmboHalCryptoEcdsa* umbo_hal_crypto_ecdsa_verify_init(UmboHalCryptoEcdsaMode mode, const uint8_t* key,
                                                      size_t key_mode);

/* Signs the message (hashed by the accelerator with the handle's mode) with
 * a signing handle (fatal for a verifying one). `*output_length` gives the
 * size of `output` on entry and the signature's length on return; the
 * signature is DER (SEQUENCE of the INTEGERs r and s), at most
 * UMBO_HAL_CRYPTO_ECDSA_MAX_SIGNATURE_SIZE bytes. Failure logs "Failed to
 * sign data" (Error) and returns false.
 * Context: task. Locks: none (the driver's own). */
bool umbo_hal_crypto_ecdsa_sign(UmboHalCryptoEcdsa* handle, const uint8_t* input, size_t input_length,
                                uint8_t* output, size_t* output_length);

/* Checks a DER signature of the message with a verifying handle (fatal for
 * a signing one): true only if the accelerator succeeds and reports a match.
 * An accelerator error logs "Failed to verify data, Error Code : 0x%08lX"
 * (Error); a signature that does not match logs "Failed to verify data"
 * (Debug).
 * Context: task. Locks: none (the driver's own). */
bool umbo_hal_crypto_ecdsa_verify(UmboHalCryptoEcdsa* handle, const uint8_t* input, size_t input_length,
                                  const uint8_t* signature, size_t signature_length);

/* Releases the handle (required).
 * Context: task. Locks: heap. */
void umbo_hal_crypto_ecdsa_deinit(UmboHalCryptoEcdsa* handle);

/* ---- HMAC ----------------------------------------------------------------- */

/* A handle that references the caller's key (`key_size` bytes; the key must
 * outlive the handle). On: the key is one made by
 * umbo_hal_crypto_hmac_wrap_key with the same mode and `key_size` is its
 * wrapped length. A failed allocation is fatal ("Failed to allocate memory
 * for HMAC handle").
 * Context: task. Locks: heap. */
UmboHalCryptoHmac* umbo_hal_crypto_hmac_init(UmboHalCryptoHmacShaMode mode, const uint8_t* key, size_t key_size,
                                             UmboHalCryptoWrappingMode wrapping_mode);

/* Writes the HMAC of the message to `output`. `output_length` must equal
 * the mode's digest size (20, 32, 48, 64; fatal otherwise). Failure logs
 * "Failed to compute HMAC" (Error) and returns false.
 * Context: task. Locks: none (the driver's own). */
bool umbo_hal_crypto_hmac_digest(UmboHalCryptoHmac* handle, const uint8_t* input, size_t input_length,
                                 uint8_t* output, size_t output_length);

/* Releases the handle (required).
 * Context: task. Locks: heap. */
void umbo_hal_crypto_hmac_deinit(UmboHalCryptoHmac* handle);

/* ---- SHA ------------------------------------------------------------------ */

/* Writes the digest of `msg_length` bytes to `digest`. `sha_mode` below
 * UmboHalCryptoShaModeMAX, `msg_length` non-zero, `digest_length` equal to
 * the mode's digest size (UmboHalCryptoShaModeSha244: 28), `msg` and
 * `digest` required (fatal otherwise). Failure logs "Failed, Error Code :
 * 0x%08lX" (Error) and returns false.
 * Context: task. Locks: none (the driver's own). */
bool umbo_hal_crypto_sha(UmboHalCryptoShaMode sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest,
                         size_t digest_length);

/* ---- Key wrapping --------------------------------------------------------- */

/* Wraps `key_size` bytes (at most 1400, a multiple of 16: the wrapped key
 * must have exactly `key_size` bytes, fatal otherwise with "Invalid key
 * size") into `wrapped_key` (`key_size` bytes): IV mode CBC, the fixed IV, no
 * padding. A failure logs "Failed to wrap key: 0x%08lX" (Error) and is fatal
 * ("Failed to wrap key").
 * Context: task. Locks: none (the driver's own). */
void umbo_hal_crypto_wrap_key(size_t key_size, const uint8_t* key, uint8_t* wrapped_key);

/* Wraps an HMAC key of `key_size` bytes (1..1400) for HMACs of
 * `hmac_sha_mode`: padding on, IV mode CBC, the fixed IV. `wrapped_key`
 * takes up to `key_size` rounded up to 16 bytes; the wrapped length is
 * stored in `*wrapped_key_size`. Failure as umbo_hal_crypto_wrap_key.
 * Context: task. Locks: none (the driver's own). */
void umbo_hal_crypto_hmac_wrap_key(size_t key_size, const uint8_t* key, UmboHalCryptoHmacShaMode hmac_sha_mode,
                                   uint8_t* wrapped_key, size_t* wrapped_key_size);

UMBO_EXTERN_C_END

#endif /* UMBO_HAL_CRYPTO_H */
