/*
 * Puts the network processor's crypto accelerator behind heap-allocated handles for AES, ECDSA and
 * HMAC, with stateless calls for SHA and key wrapping. Each init maps the public mode enumeration
 * to the accelerator's value through a table, zeroes a fresh handle and fills the key part of its
 * configuration through set_key. Each operation fills the per-call message, IV or signature
 * pointers, runs the accelerator, then nulls those pointers again. AES and ECDSA handles keep
 * their own copy of the key, while an HMAC handle points at the caller's key. Deinit zeroes a
 * handle before freeing it.
 */
#include "umbo_hal/umbo_hal_crypto.h"

#include "netproc_crypto.h"
#include "umbo/core/check.h"
#include "umbo/core/log.h"
#include "umbo/core/memmgr.h"

#include <string.h>

// The handles: one accelerator configuration each, and for AES and ECDSA the
// key bytes it points to.
struct UmboHalCryptoAes {
    // Accelerator settings for this handle; set_key points key_config.key at this struct's own key
    // array.
    sl_si91x_aes_config_t config;
    // Room for the largest AES key, 32 bytes, which also fits a wrapped 24-byte key.
    uint8_t key[32];
};

struct UmboHalCryptoEcdsa {
    sl_si91x_ecdsa_config_t config;
    bool sign; // holds a private key (sign) or a public key (verify)
    // Sized for the largest accepted key, the 65-byte P-256 public key; private keys and wrapped
    // keys use at most 32 of these bytes.
    uint8_t key[UMBO_HAL_CRYPTO_ECDSA_P256_PUBLIC_KEY_SIZE];
};

struct UmboHalCryptoHmac {
    // Holds no copy of the key: set_key stores the caller's pointer, so the caller's key must
    // outlive the handle.
    sl_si91x_hmac_config_t config;
};

namespace {

constexpr const char* kTag = "Crypto";

// sizeof on a string literal counts its terminating NUL, hence the minus one; memcpy then copies
// just the 16 characters, without the terminator.
static_assert(sizeof(UMBO_HAL_CRYPTO_WRAP_IV) - 1 == UMBO_HAL_CRYPTO_WRAP_IV_SIZE, "the wrap IV is 16 characters");
static_assert(UMBO_HAL_CRYPTO_WRAP_IV_SIZE == SL_SI91X_IV_SIZE, "the accelerator's IV size");
static_assert(UMBO_HAL_CRYPTO_AES_MAX_INPUT_SIZE == SL_SI91X_AES_MAX_MESSAGE_SIZE, "the accelerator's AES limit");
static_assert(UMBO_HAL_CRYPTO_WRAP_MAX_KEY_SIZE == SL_SI91X_WRAP_MAX_KEY_SIZE, "the accelerator's wrap limit");
static_assert(UMBO_HAL_CRYPTO_ECDSA_MAX_SIGNATURE_SIZE == SL_SI91X_ECDSA_MAX_SIGNATURE_SIZE, "signature size");

// The accelerator's numbering of each enumeration (it counts from 1 in the
// same order).
constexpr uint8_t kAesModes[] = {SL_SI91X_AES_CBC, SL_SI91X_AES_ECB, SL_SI91X_AES_CTR};
// Indexed by UmboHalCryptoEcdsaMode; translate checks the bound before reading.
constexpr uint8_t kEcdsaModes[] = {SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECDSA_SHA_384, SL_SI91X_ECDSA_SHA_512};
constexpr uint8_t kHmacModes[] = {SL_SI91X_HMAC_SHA_1, SL_SI91X_HMAC_SHA_256, SL_SI91X_HMAC_SHA_384,
                                  SL_SI91X_HMAC_SHA_512};
constexpr uint8_t kShaModes[] = {SL_SI91X_SHA_1, SL_SI91X_SHA_256, SL_SI91X_SHA_384, SL_SI91X_SHA_512,
                                 SL_SI91X_SHA_224};
// A SHA mode added to the enumeration without a matching table entry fails to compile here.
static_assert(sizeof(kShaModes) == UmboHalCryptoShaModeMAX, "one accelerator mode per SHA mode");

// Digest sizes by mode.
constexpr uint8_t kHmacDigestSizes[] = {UMBO_HAL_CRYPTO_SHA1_SIZE, UMBO_HAL_CRYPTO_SHA256_SIZE,
                                        UMBO_HAL_CRYPTO_SHA384_SIZE, UMBO_HAL_CRYPTO_SHA512_SIZE};
// Indexed by UmboHalCryptoShaMode; the last entry is the SHA-224 size, 28, for
// UmboHalCryptoShaModeSha244.
constexpr uint8_t kShaDigestSizes[] = {UMBO_HAL_CRYPTO_SHA1_SIZE, UMBO_HAL_CRYPTO_SHA256_SIZE,
                                       UMBO_HAL_CRYPTO_SHA384_SIZE, UMBO_HAL_CRYPTO_SHA512_SIZE,
                                       UMBO_HAL_CRYPTO_SHA224_SIZE};

template <typename T, size_t N>
uint8_t translate(const uint8_t (&table)[N], T mode) {
    // Out-of-range values are fatal before the table is read; e.g. mode 3 against the three-entry
    // kAesModes stops here instead of reading past the array.
    umbo_check(static_cast<unsigned>(mode) < N);
    return table[static_cast<unsigned>(mode)];
}

// The key settings every handle shares: key slot 0; a wrapped key is
// unwrapped with IV mode CBC and the fixed IV.
void set_key(sl_si91x_key_info_t* info, const uint8_t* key, uint32_t key_size,
             UmboHalCryptoWrappingMode wrapping_mode) {
    // Any other value, such as a cast integer 2, is fatal rather than being treated as a plain
    // key.
    umbo_check(wrapping_mode == UmboHalCryptoWrappingModeOff || wrapping_mode == UmboHalCryptoWrappingModeOn);
    const bool wrapped = wrapping_mode == UmboHalCryptoWrappingModeOn;
    info->key_type = wrapped ? SL_SI91X_WRAPPED_KEY : SL_SI91X_TRANSPARENT_KEY;
    info->key_size = key_size;
    // Slot 0 for all three handle types; when the key is plain, the IV fields keep the zeros left
    // by each caller's memset.
    info->key_slot = 0;
    if(wrapped) {
        info->wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
        memcpy(info->wrap_iv, UMBO_HAL_CRYPTO_WRAP_IV, UMBO_HAL_CRYPTO_WRAP_IV_SIZE);
    }
    // Stores the pointer, not the bytes: AES and ECDSA pass their handle's own array, HMAC passes
    // the caller's buffer.
    info->key = key;
}

bool aes_run(UmboHalCryptoAes* handle, uint8_t operation, const uint8_t* iv, const uint8_t* input,
             size_t input_length, uint8_t* output) {
    // Shared body of encrypt and decrypt; `operation` selects the direction.
    umbo_check(handle != nullptr && input != nullptr && output != nullptr);
    // e.g. 32 bytes passes and 20 fails; since 1400 is not a multiple of 16, 1392 is the largest
    // length that passes both checks.
    umbo_check(input_length % UMBO_HAL_CRYPTO_AES_BLOCK_SIZE == 0);
    umbo_check(input_length <= UMBO_HAL_CRYPTO_AES_MAX_INPUT_SIZE);
    const bool ecb = handle->config.aes_mode == SL_SI91X_AES_ECB;
    umbo_check(ecb || iv != nullptr);

    handle->config.encrypt_decrypt = operation;
    handle->config.msg = input;
    // The 16-bit cast loses nothing, because the length was checked above to be at most 1400.
    handle->config.msg_length = static_cast<uint16_t>(input_length);
    // ECB takes no IV, so an IV passed in ECB mode is dropped rather than handed to the
    // accelerator.
    handle->config.iv = ecb ? nullptr : iv;
    const sl_status_t status = sl_si91x_aes(&handle->config, output);
    // Clearing the message and IV pointers stops the handle from holding the caller's buffers
    // after this call, on success and on failure alike.
    handle->config.msg = nullptr;
    handle->config.iv = nullptr;
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, kTag,
                              operation == SL_SI91X_AES_ENCRYPT ? "AES encryption failed, Error Code : 0x%08lX"
                                                                : "AES decryption failed, Error Code : 0x%08lX",
                              static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

UmboHalCryptoEcdsa* ecdsa_alloc(UmboHalCryptoEcdsaMode mode) {
    // The mode is translated first, so a bad mode is fatal before anything is allocated.
    const uint8_t sha_mode = translate(kEcdsaModes, mode);
    auto* handle = static_cast<UmboHalCryptoEcdsa*>(umbo_malloc(sizeof(UmboHalCryptoEcdsa)));
    umbo_check_message(handle != nullptr, "Failed to allocate memory for ECDSA handle");
    // Zeroing leaves the curve, key and operation fields empty until the sign or verify init fills
    // them.
    memset(handle, 0, sizeof(*handle));
    handle->config.sha_mode = sha_mode;
    return handle;
}

// Wraps with IV mode CBC and the fixed IV; the wrapped length, or fatal.
uint32_t wrap(uint8_t hmac_sha_mode, uint8_t padding, size_t key_size, const uint8_t* key, uint8_t* wrapped_key) {
    umbo_check(key != nullptr && wrapped_key != nullptr);
    // e.g. 1400 is accepted and 1401 is fatal.
    umbo_check(key_size <= UMBO_HAL_CRYPTO_WRAP_MAX_KEY_SIZE);
    sl_si91x_wrap_config_t config;
    memset(&config, 0, sizeof(config));
    config.hmac_sha_mode = hmac_sha_mode;
    config.padding = padding;
    config.key_config.key_type = SL_SI91X_TRANSPARENT_KEY;
    config.key_config.key_size = static_cast<uint32_t>(key_size);
    config.key_config.key_slot = 0;
    // Same IV mode and fixed IV as set_key uses, so a key wrapped here can later be passed to an
    // init with wrapping on.
    config.key_config.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memcpy(config.key_config.wrap_iv, UMBO_HAL_CRYPTO_WRAP_IV, UMBO_HAL_CRYPTO_WRAP_IV_SIZE);
    config.key_config.key = key;
    // The accelerator writes the wrapped length here; it is returned only when the call succeeds,
    // because a failure crashes after logging.
    uint32_t wrapped_size = 0;
    const sl_status_t status = sl_si91x_wrap(&config, wrapped_key, &wrapped_size);
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, kTag, "Failed to wrap key: 0x%08lX",
                              static_cast<unsigned long>(status));
        umbo_crash("Failed to wrap key");
    }
    return wrapped_size;
}

} // namespace

extern "C" {

// ---- AES ---------------------------------------------------------------------

UmboHalCryptoAes* umbo_hal_crypto_aes_init(UmboHalCryptoAesMode mode, const uint8_t* key, size_t key_size,
                                           UmboHalCryptoWrappingMode wrapping_mode) {
    umbo_check(key != nullptr);
    // Any other size is fatal before allocation.
    umbo_check_message(key_size == 16 || key_size == 24 || key_size == 32, "Invalid key size");
    const uint8_t aes_mode = translate(kAesModes, mode);
    auto* handle = static_cast<UmboHalCryptoAes*>(umbo_malloc(sizeof(UmboHalCryptoAes)));
    umbo_check_message(handle != nullptr, "Failed to allocate memory for AES handle");
    memset(handle, 0, sizeof(*handle));
    handle->config.aes_mode = aes_mode;
    // A wrapped 24-byte key occupies 32 bytes.
    const size_t stored = wrapping_mode == UmboHalCryptoWrappingModeOn && key_size == 24 ? 32 : key_size;
    // For a wrapped 24-byte key, 32 bytes are read, so the caller's buffer must hold 32; a wrapped
    // 16-byte key copies 16.
    memcpy(handle->key, key, stored);
    // The accelerator gets the logical key_size, 24 in the wrapped case, not the 32 stored bytes.
    set_key(&handle->config.key_config, handle->key, static_cast<uint32_t>(key_size), wrapping_mode);
    return handle;
}

bool umbo_hal_crypto_aes_encrypt(UmboHalCryptoAes* handle, const uint8_t* iv, const uint8_t* input,
                                 size_t input_length, uint8_t* output) {
    return aes_run(handle, SL_SI91X_AES_ENCRYPT, iv, input, input_length, output);
}

bool umbo_hal_crypto_aes_decrypt(UmboHalCryptoAes* handle, const uint8_t* iv, const uint8_t* input,
                                 size_t input_length, uint8_t* output) {
    return aes_run(handle, SL_SI91X_AES_DECRYPT, iv, input, input_length, output);
}

void umbo_hal_crypto_aes_deinit(UmboHalCryptoAes* handle) {
    umbo_check(handle != nullptr);
    memset(handle, 0, sizeof(*handle));
    umbo_free(handle);
}

// ---- ECDSA -------------------------------------------------------------------

UmboHalCryptoEcdsa* umbo_hal_crypto_ecdsa_sign_init(UmboHalCryptoEcdsaMode mode, const uint8_t* key,
                                                    size_t key_mode, UmboHalCryptoWrappingMode wrapping_mode) {
    umbo_check(key != nullptr);
    umbo_check_message(key_mode == UMBO_HAL_CRYPTO_ECDSA_P224_PRIVATE_KEY_SIZE ||
                           key_mode == UMBO_HAL_CRYPTO_ECDSA_P256_PRIVATE_KEY_SIZE,
                       "Invalid key size");
    UmboHalCryptoEcdsa* handle = ecdsa_alloc(mode);
    handle->sign = true;
    // The curve follows from the private key length: 28 bytes gives P-224, 32 gives P-256.
    handle->config.curve_id = key_mode == UMBO_HAL_CRYPTO_ECDSA_P224_PRIVATE_KEY_SIZE ? SL_SI91X_ECC_SECP224R1
                                                                                     : SL_SI91X_ECC_SECP256R1;
    // A wrapped key occupies 32 bytes whatever the curve.
    const size_t stored = wrapping_mode == UmboHalCryptoWrappingModeOn ? 32 : key_mode;
    memcpy(handle->key, key, stored);
    // Unlike AES, the size passed to the accelerator is the stored length, so a wrapped P-224 key
    // is described as 32 bytes.
    set_key(&handle->config.key_config, handle->key, static_cast<uint32_t>(stored), wrapping_mode);
    return handle;
}

UmboHalCryptoEcdsa* umbo_hal_crypto_ecdsa_verify_init(UmboHalCryptoEcdsaMode mode, const uint8_t* key,
                                                      size_t key_mode) {
    umbo_check(key != nullptr);
    umbo_check_message(key_mode == UMBO_HAL_CRYPTO_ECDSA_P224_PUBLIC_KEY_SIZE ||
                           key_mode == UMBO_HAL_CRYPTO_ECDSA_P256_PUBLIC_KEY_SIZE,
                       "Invalid key size");
    UmboHalCryptoEcdsa* handle = ecdsa_alloc(mode);
    handle->sign = false;
    handle->config.curve_id = key_mode == UMBO_HAL_CRYPTO_ECDSA_P224_PUBLIC_KEY_SIZE ? SL_SI91X_ECC_SECP224R1
                                                                                    : SL_SI91X_ECC_SECP256R1;
    // Public keys always go in plain; 57 bytes select P-224 and 65 select P-256, which fills the
    // whole key array.
    memcpy(handle->key, key, key_mode);
    set_key(&handle->config.key_config, handle->key, static_cast<uint32_t>(key_mode), UmboHalCryptoWrappingModeOff);
    return handle;
}

bool umbo_hal_crypto_ecdsa_sign(UmboHalCryptoEcdsa* handle, const uint8_t* input, size_t input_length,
                                uint8_t* output, size_t* output_length) {
    umbo_check(handle != nullptr && input != nullptr && output != nullptr && output_length != nullptr);
    umbo_check(handle->sign);
    // Both lengths must fit the accelerator's 32-bit fields before the casts below.
    umbo_check(input_length <= UINT32_MAX && *output_length <= UINT32_MAX);
    handle->config.ecdsa_operation = SL_SI91X_ECDSA_SIGN;
    handle->config.msg = input;
    handle->config.msg_length = static_cast<uint32_t>(input_length);
    handle->config.signature = nullptr;
    handle->config.signature_length = 0;
    // The accelerator reads the buffer size from `length` and writes the signature length back;
    // `*output_length` is updated only on success.
    uint32_t length = static_cast<uint32_t>(*output_length);
    const sl_status_t status = sl_si91x_ecdsa(&handle->config, output, &length);
    handle->config.msg = nullptr;
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, kTag, "Failed to sign data");
        return false;
    }
    *output_length = length;
    return true;
}

bool umbo_hal_crypto_ecdsa_verify(UmboHalCryptoEcdsa* handle, const uint8_t* input, size_t input_length,
                                  const uint8_t* signature, size_t signature_length) {
    umbo_check(handle != nullptr && input != nullptr && signature != nullptr);
    umbo_check(!handle->sign);
    umbo_check(input_length <= UINT32_MAX && signature_length <= UINT32_MAX);
    handle->config.ecdsa_operation = SL_SI91X_ECDSA_VERIFY;
    handle->config.msg = input;
    handle->config.msg_length = static_cast<uint32_t>(input_length);
    handle->config.signature = signature;
    handle->config.signature_length = static_cast<uint32_t>(signature_length);
    // A one-byte verdict written by the accelerator. The status says whether the operation ran;
    // this byte says whether the signature matched.
    uint8_t result = 0;
    uint32_t result_length = sizeof(result);
    const sl_status_t status = sl_si91x_ecdsa(&handle->config, &result, &result_length);
    handle->config.msg = nullptr;
    handle->config.signature = nullptr;
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, kTag, "Failed to verify data, Error Code : 0x%08lX",
                              static_cast<unsigned long>(status));
        return false;
    }
    // Any value other than 1 counts as a mismatch, which is logged at Debug rather than Error and
    // still returns false.
    if(result != 1) {
        umbo_log_print_format(UmboLogLevelDebug, kTag, "Failed to verify data");
        return false;
    }
    return true;
}

void umbo_hal_crypto_ecdsa_deinit(UmboHalCryptoEcdsa* handle) {
    umbo_check(handle != nullptr);
    memset(handle, 0, sizeof(*handle));
    umbo_free(handle);
}

// ---- HMAC --------------------------------------------------------------------

UmboHalCryptoHmac* umbo_hal_crypto_hmac_init(UmboHalCryptoHmacShaMode mode, const uint8_t* key, size_t key_size,
                                             UmboHalCryptoWrappingMode wrapping_mode) {
    umbo_check(key != nullptr);
    umbo_check(key_size <= UINT32_MAX);
    const uint8_t sha_mode = translate(kHmacModes, mode);
    auto* handle = static_cast<UmboHalCryptoHmac*>(umbo_malloc(sizeof(UmboHalCryptoHmac)));
    umbo_check_message(handle != nullptr, "Failed to allocate memory for HMAC handle");
    memset(handle, 0, sizeof(*handle));
    handle->config.hmac_sha_mode = sha_mode;
    // The caller's pointer is stored directly, so the key must stay valid until deinit.
    set_key(&handle->config.key_config, key, static_cast<uint32_t>(key_size), wrapping_mode);
    return handle;
}

bool umbo_hal_crypto_hmac_digest(UmboHalCryptoHmac* handle, const uint8_t* input, size_t input_length,
                                 uint8_t* output, size_t output_length) {
    umbo_check(handle != nullptr && input != nullptr && output != nullptr);
    umbo_check(input_length <= UINT32_MAX);
    // Subtracting the first accelerator HMAC value turns the stored mode back into a table index,
    // which relies on kHmacModes keeping the accelerator's order; e.g. SHA-256 requires
    // output_length 32.
    umbo_check(output_length == kHmacDigestSizes[handle->config.hmac_sha_mode - SL_SI91X_HMAC_SHA_1]);
    handle->config.msg = input;
    handle->config.msg_length = static_cast<uint32_t>(input_length);
    const sl_status_t status = sl_si91x_hmac(&handle->config, output);
    handle->config.msg = nullptr;
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, kTag, "Failed to compute HMAC");
        return false;
    }
    return true;
}

void umbo_hal_crypto_hmac_deinit(UmboHalCryptoHmac* handle) {
    umbo_check(handle != nullptr);
    memset(handle, 0, sizeof(*handle));
    umbo_free(handle);
}

// ---- SHA ---------------------------------------------------------------------

bool umbo_hal_crypto_sha(UmboHalCryptoShaMode sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest,
                         size_t digest_length) {
    umbo_check(msg != nullptr && digest != nullptr);
    // An empty message is fatal; msg_length is 16-bit, so at most 65535 bytes can be hashed per
    // call.
    umbo_check(msg_length != 0);
    const uint8_t mode = translate(kShaModes, sha_mode);
    // This read runs only after translate has checked that sha_mode is below 5, so it stays in
    // bounds.
    umbo_check(digest_length == kShaDigestSizes[sha_mode]);
    const sl_status_t status = sl_si91x_sha(mode, msg, msg_length, digest);
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, kTag, "Failed, Error Code : 0x%08lX",
                              static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

// ---- Key wrapping ------------------------------------------------------------

void umbo_hal_crypto_wrap_key(size_t key_size, const uint8_t* key, uint8_t* wrapped_key) {
    umbo_check_message(key_size <= UMBO_HAL_CRYPTO_WRAP_MAX_KEY_SIZE, "Invalid key size");
    // The wrapped key has exactly `key_size` bytes only for whole blocks.
    umbo_check_message(key_size % UMBO_HAL_CRYPTO_AES_BLOCK_SIZE == 0, "Invalid key size");
    // Uses HMAC mode 0 and no padding; the result must then equal the input length (e.g. 32 in
    // must give 32 out), so `wrapped_key` needs only `key_size` bytes.
    const uint32_t wrapped_size = wrap(0, SL_SI91X_WRAP_NO_PADDING, key_size, key, wrapped_key);
    umbo_check_message(wrapped_size == key_size, "Invalid key size");
}

void umbo_hal_crypto_hmac_wrap_key(size_t key_size, const uint8_t* key, UmboHalCryptoHmacShaMode hmac_sha_mode,
                                   uint8_t* wrapped_key, size_t* wrapped_key_size) {
    umbo_check(wrapped_key_size != nullptr);
    // Padding is on here, so the wrapped length can differ from key_size and is reported back
    // rather than checked.
    const uint8_t mode = translate(kHmacModes, hmac_sha_mode);
    *wrapped_key_size = wrap(mode, SL_SI91X_WRAP_PADDING, key_size, key, wrapped_key);
}

} // extern "C"
