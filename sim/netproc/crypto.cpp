// The network processor's crypto accelerator and true random number
// generator (netproc_crypto.h), on OpenSSL's libcrypto, and the device
// secret that key wrapping uses (see sim_netproc.h).

#include "netproc_crypto.h"
#include "netproc_internal.h"
#include "sim_netproc_flash.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace netproc {
namespace {

// The name of the secret file inside the state folder. set_secret_dir joins it to the folder path,
// and write_secret_file passes it to replace_state_file.
constexpr const char* kSecretFileName = SIM_NETPROC_SECRET_FILE;
// 32 bytes is the key length of AES-256, the only cipher wrap_cipher hands out, so the secret
// serves directly as the wrap key.
constexpr size_t kSecretSize = 32;

// The secret of a device without a state folder.
constexpr uint8_t kFixedSecret[kSecretSize] = {'o', 'r', 'v', 'e', 'x', ' ', 'n', 'e', 't', 'p', 'r',
                                               'o', 'c', ' ', 'f', 'i', 'x', 'e', 'd', ' ', 'w', 'r',
                                               'a', 'p', ' ', 's', 'e', 'c', 'r', 'e', 't', '!'};

// Holds the secret used for every wrap and unwrap. It starts as the fixed secret and only
// set_secret_dir replaces it. Readers copy the bytes out under the mutex and run the cipher after
// releasing it.
struct Secret {
    std::mutex mutex; // "netproc_crypto", leaf
    uint8_t bytes[kSecretSize];
    Secret() {
        std::memcpy(bytes, kFixedSecret, kSecretSize);
    }
};

// Built on first use and never destroyed, so calls made while the process exits still find the
// secret.
Secret& secret() {
    static Secret* instance = new Secret();
    return *instance;
}

// A wiped byte buffer for key material.
class KeyBytes {
public:
    // Zero-filled to `size` on construction. The destructor cleanses the current bytes with
    // OPENSSL_cleanse, so plain key material is wiped before the vector frees it.
    explicit KeyBytes(size_t size = 0) : bytes_(size, 0) {}
    ~KeyBytes() {
        if(!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
    // No copies are allowed, so each key lives in exactly one buffer that one destructor wipes.
    KeyBytes(const KeyBytes&) = delete;
    KeyBytes& operator=(const KeyBytes&) = delete;
    uint8_t* data() {
        return bytes_.data();
    }
    size_t size() const {
        return bytes_.size();
    }
    void resize(size_t size) {
        bytes_.resize(size, 0);
    }

private:
    std::vector<uint8_t> bytes_;
};

// Adapts an OpenSSL free function to unique_ptr, so every handle below is released on each early
// return.
template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const {
        Free(p);
    }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

// One pass of a block cipher without padding over a multiple of its block.
bool run_cipher(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, bool encrypt, const uint8_t* in,
                size_t length, uint8_t* out) {
    // With padding off, EVP_CipherFinal_ex fails for ECB or CBC unless `length` is whole 16-byte
    // blocks. The sum check then demands exactly `length` bytes in `out`, which must have room for
    // them.
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int written = 0, final_written = 0;
    return ctx && EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
           EVP_CipherUpdate(ctx.get(), out, &written, in, static_cast<int>(length)) == 1 &&
           EVP_CipherFinal_ex(ctx.get(), out + written, &final_written) == 1 &&
           static_cast<size_t>(written + final_written) == length;
}

// The device secret's wrap cipher for `info`'s IV mode; null for another mode.
const EVP_CIPHER* wrap_cipher(const sl_si91x_key_info_t& info) {
    // CBC takes info.wrap_iv as its IV and ECB ignores it. Both are AES-256 keyed by the 32-byte
    // secret.
    if(info.wrap_iv_mode == SL_SI91X_WRAP_IV_CBC_MODE) return EVP_aes_256_cbc();
    if(info.wrap_iv_mode == SL_SI91X_WRAP_IV_ECB_MODE) return EVP_aes_256_ecb();
    return nullptr;
}

// Wraps (encrypt) or unwraps `length` bytes (a multiple of 16) with the
// device secret and `info`'s IV settings.
sl_status_t secret_cipher(const sl_si91x_key_info_t& info, bool encrypt, const uint8_t* in, size_t length,
                          uint8_t* out) {
    const EVP_CIPHER* cipher = wrap_cipher(info);
    // Whole blocks are needed because run_cipher turns padding off. Zero bytes succeed without
    // touching the secret or OpenSSL.
    if(cipher == nullptr || length % 16 != 0) return SL_STATUS_INVALID_PARAMETER;
    if(length == 0) return SL_STATUS_OK;
    // The secret is copied into a wiped buffer under the lock. The cipher therefore runs without
    // the mutex, and a concurrent set_secret_dir cannot change the key mid-operation.
    KeyBytes key(kSecretSize);
    {
        Secret& s = secret();
        std::lock_guard<std::mutex> lock(s.mutex);
        std::memcpy(key.data(), s.bytes, kSecretSize);
    }
    return run_cipher(cipher, key.data(), info.wrap_iv, encrypt, in, length, out) ? SL_STATUS_OK
                                                                                  : SL_STATUS_INVALID_PARAMETER;
}

// The plain bytes of `info`'s key: a plain key as it is (`size` bytes), a
// wrapped one unwrapped from its `stored` bytes (a multiple of 16, at least
// `size`) and cut to `size`.
sl_status_t plain_key(const sl_si91x_key_info_t& info, size_t size, size_t stored, KeyBytes* plain) {
    // A null key is accepted only when the plain key is empty.
    if(info.key == nullptr && size != 0) return SL_STATUS_NULL_POINTER;
    // A transparent key is copied as given, and `stored` is ignored.
    if(info.key_type == SL_SI91X_TRANSPARENT_KEY) {
        plain->resize(size);
        if(size != 0) std::memcpy(plain->data(), info.key, size);
        return SL_STATUS_OK;
    }
    // Refuses any other key type and any stored length that cannot hold `size` bytes. For example,
    // a 24-byte key wrapped with padding is stored as 32 bytes. It is unwrapped into 32 bytes and
    // cut to 24.
    if(info.key_type != SL_SI91X_WRAPPED_KEY || stored % 16 != 0 || stored < size) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    plain->resize(stored);
    // Decrypts from info.key into `plain`, leaving the wrapped bytes in place.
    sl_status_t status = secret_cipher(info, false, info.key, stored, plain->data());
    if(status != SL_STATUS_OK) return status;
    // Drops only the zero fill that wrapping added, so no key byte is lost.
    plain->resize(size);
    return SL_STATUS_OK;
}

// Adds 15, then clears the low four bits. For example, 24 becomes 32, while 32 and 0 stay as they
// are.
size_t round_up_16(size_t size) {
    return (size + 15u) & ~static_cast<size_t>(15u);
}

// ---- AES ----------------------------------------------------------------------

const EVP_CIPHER* aes_cipher(uint8_t mode, uint32_t key_size) {
    // The key size picks the column: 16, 24 or 32 bytes select AES-128, -192 or -256. Any other
    // size gives null, which sl_si91x_aes reports as an invalid parameter.
    const int index = key_size == 16 ? 0 : key_size == 24 ? 1 : key_size == 32 ? 2 : -1;
    if(index < 0) return nullptr;
    switch(mode) {
    case SL_SI91X_AES_CBC: {
        const EVP_CIPHER* ciphers[] = {EVP_aes_128_cbc(), EVP_aes_192_cbc(), EVP_aes_256_cbc()};
        return ciphers[index];
    }
    case SL_SI91X_AES_ECB: {
        const EVP_CIPHER* ciphers[] = {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()};
        return ciphers[index];
    }
    case SL_SI91X_AES_CTR: {
        const EVP_CIPHER* ciphers[] = {EVP_aes_128_ctr(), EVP_aes_192_ctr(), EVP_aes_256_ctr()};
        return ciphers[index];
    }
    default:
        return nullptr;
    }
}

// ---- ECDSA --------------------------------------------------------------------

struct Curve {
    // nid builds the group for the scalar and point checks, and name is the group name the key
    // import expects. public_size is the length of an uncompressed point including its leading
    // format byte, as the checks in private_ec_key and public_ec_key require.
    int nid;
    const char* name;
    size_t private_size;
    size_t public_size;
};

const Curve* curve_of(uint8_t curve_id) {
    // Only P-224 and P-256 are offered. The point buffer in private_ec_key is sized for P-256, the
    // larger of the two.
    static const Curve kCurves[] = {
        {NID_secp224r1, SN_secp224r1, SL_SI91X_ECDSA_P224_PRIVATE_KEY_SIZE, SL_SI91X_ECDSA_P224_PUBLIC_KEY_SIZE},
        {NID_X9_62_prime256v1, SN_X9_62_prime256v1, SL_SI91X_ECDSA_P256_PRIVATE_KEY_SIZE,
         SL_SI91X_ECDSA_P256_PUBLIC_KEY_SIZE},
    };
    if(curve_id == SL_SI91X_ECC_SECP224R1) return &kCurves[0];
    if(curve_id == SL_SI91X_ECC_SECP256R1) return &kCurves[1];
    return nullptr;
}

// Only SHA-256, -384 and -512 map to a digest. Any other mode gives null and an invalid-parameter
// status from sl_si91x_ecdsa.
const EVP_MD* ecdsa_digest(uint8_t sha_mode) {
    switch(sha_mode) {
    case SL_SI91X_ECDSA_SHA_256:
        return EVP_sha256();
    case SL_SI91X_ECDSA_SHA_384:
        return EVP_sha384();
    case SL_SI91X_ECDSA_SHA_512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

// An EC key from its parts: `public_point` (uncompressed) always, the
// private scalar when signing.
PKey ec_key(const Curve& curve, const uint8_t* public_point, size_t public_size, const BIGNUM* private_scalar) {
    // Builds the parameter list: group name, public point and, when signing, the private scalar.
    // The fromdata selection is keypair or public key to match. Any builder or import failure
    // returns null.
    ParamBuild build(OSSL_PARAM_BLD_new());
    if(!build ||
       OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.name, 0) != 1 ||
       OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, public_point, public_size) != 1 ||
       (private_scalar != nullptr &&
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, private_scalar) != 1)) {
        return nullptr;
    }
    Params params(OSSL_PARAM_BLD_to_param(build.get()));
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if(!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
       EVP_PKEY_fromdata(ctx.get(), &key, private_scalar != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                         params.get()) != 1) {
        return nullptr;
    }
    // The PKey takes ownership of the key that fromdata allocated.
    return PKey(key);
}

// The signing key for a private scalar; null if it is not in 1..n-1.
PKey private_ec_key(const Curve& curve, const uint8_t* scalar) {
    // Reads the scalar big-endian from private_size bytes. Zero, or a value at or above the group
    // order, is refused rather than reduced.
    Group group(EC_GROUP_new_by_curve_name(curve.nid));
    Bignum d(BN_bin2bn(scalar, static_cast<int>(curve.private_size), nullptr));
    if(!group || !d || BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) return nullptr;
    // Derives Q = d·G because the key import here takes the public point alongside the private
    // scalar. point2oct must yield exactly public_size bytes.
    Point q(EC_POINT_new(group.get()));
    uint8_t point[SL_SI91X_ECDSA_P256_PUBLIC_KEY_SIZE];
    if(!q || EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, nullptr) != 1 ||
       EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, point, sizeof(point), nullptr) !=
           curve.public_size) {
        return nullptr;
    }
    return ec_key(curve, point, curve.public_size, d.get());
}

// The verifying key for an uncompressed point; null if it is not on the curve.
PKey public_ec_key(const Curve& curve, const uint8_t* point) {
    Group group(EC_GROUP_new_by_curve_name(curve.nid));
    // If the group fails to build, q stays null and the check below returns null.
    Point q(group ? EC_POINT_new(group.get()) : nullptr);
    // Only the uncompressed encoding is accepted. oct2point also rejects a point that is not on
    // the curve.
    if(!q || point[0] != POINT_CONVERSION_UNCOMPRESSED ||
       EC_POINT_oct2point(group.get(), q.get(), point, curve.public_size, nullptr) != 1) {
        return nullptr;
    }
    return ec_key(curve, point, curve.public_size, nullptr);
}

// A wrapped scalar must be exactly 32 stored bytes, and a transparent one exactly the curve's
// scalar size. The output must have room for the largest signature whatever the curve. On success,
// output_length is cut to the DER signature's length.
sl_status_t ecdsa_sign(const sl_si91x_ecdsa_config_t& config, const Curve& curve, const EVP_MD* md,
                       uint8_t* output, uint32_t* output_length) {
    const sl_si91x_key_info_t& info = config.key_config;
    const bool wrapped = info.key_type == SL_SI91X_WRAPPED_KEY;
    if(output_length == nullptr) return SL_STATUS_NULL_POINTER;
    if(wrapped ? info.key_size != 32u : info.key_size != curve.private_size) return SL_STATUS_INVALID_PARAMETER;
    if(*output_length < SL_SI91X_ECDSA_MAX_SIGNATURE_SIZE) return SL_STATUS_INVALID_PARAMETER;
    KeyBytes scalar;
    // For a wrapped key, `stored` is the 32 wrapped bytes and the result is cut to the curve's
    // scalar size. For a transparent key it is ignored.
    sl_status_t status = plain_key(info, curve.private_size, info.key_size, &scalar);
    if(status != SL_STATUS_OK) return status;
    PKey key = private_ec_key(curve, scalar.data());
    if(!key) return SL_STATUS_INVALID_PARAMETER;
    MdCtx ctx(EVP_MD_CTX_new());
    // EVP_DigestSign reads `length` as the room in `output` and replaces it with the signature's
    // length.
    size_t length = *output_length;
    if(!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1 ||
       EVP_DigestSign(ctx.get(), output, &length, config.msg, config.msg_length) != 1) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    *output_length = static_cast<uint32_t>(length);
    return SL_STATUS_OK;
}

// Verifies only with a transparent public key of the curve's uncompressed size. A mismatching
// signature still returns SL_STATUS_OK, so callers must read output[0], not the status.
sl_status_t ecdsa_verify(const sl_si91x_ecdsa_config_t& config, const Curve& curve, const EVP_MD* md,
                         uint8_t* output, uint32_t* output_length) {
    const sl_si91x_key_info_t& info = config.key_config;
    if(config.signature == nullptr) return SL_STATUS_NULL_POINTER;
    if(info.key_type != SL_SI91X_TRANSPARENT_KEY || info.key_size != curve.public_size) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    PKey key = public_ec_key(curve, info.key);
    if(!key) return SL_STATUS_INVALID_PARAMETER;
    MdCtx ctx(EVP_MD_CTX_new());
    if(!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    // 1: good, 0: not this signature, negative: malformed; only 1 counts.
    const int verified =
        EVP_DigestVerify(ctx.get(), config.signature, config.signature_length, config.msg, config.msg_length);
    // `output` needs room for one byte. A null output_length is allowed here, unlike when signing.
    output[0] = verified == 1 ? 1u : 0u;
    if(output_length != nullptr) *output_length = 1u;
    return SL_STATUS_OK;
}

// ---- HMAC and SHA -------------------------------------------------------------

const EVP_MD* hmac_digest(uint32_t hmac_sha_mode) {
    // Maps the driver's HMAC mode to SHA-1, -256, -384 or -512, and gives null for anything else.
    // sl_si91x_wrap also uses this table for its HMAC key forms.
    switch(hmac_sha_mode) {
    case SL_SI91X_HMAC_SHA_1:
        return EVP_sha1();
    case SL_SI91X_HMAC_SHA_256:
        return EVP_sha256();
    case SL_SI91X_HMAC_SHA_384:
        return EVP_sha384();
    case SL_SI91X_HMAC_SHA_512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

// Unlike the HMAC and ECDSA tables, this one also offers SHA-224.
const EVP_MD* sha_digest(uint8_t sha_mode) {
    switch(sha_mode) {
    case SL_SI91X_SHA_1:
        return EVP_sha1();
    case SL_SI91X_SHA_256:
        return EVP_sha256();
    case SL_SI91X_SHA_384:
        return EVP_sha384();
    case SL_SI91X_SHA_512:
        return EVP_sha512();
    case SL_SI91X_SHA_224:
        return EVP_sha224();
    default:
        return nullptr;
    }
}

// ---- TRNG ---------------------------------------------------------------------

struct Trng {
    // key holds the words given to sl_si91x_trng_program_key, and key_programmed records that this
    // happened. reset_trng wipes both.
    std::mutex mutex; // leaf
    uint32_t key[SL_SI91X_TRNG_KEY_SIZE]{};
    bool key_programmed = false;
};

// Built once on first use and never destroyed, like the secret.
Trng& trng() {
    static Trng* instance = new Trng();
    return *instance;
}

// ---- The device secret --------------------------------------------------------

bool write_secret_file(const std::string& dir, const uint8_t* bytes) {
    // Passes mode 0600, so only the owner can read the secret file.
    return replace_state_file(dir, kSecretFileName, bytes, kSecretSize, 0600);
}

// Reads the secret file: 1 read, 0 missing or malformed, -1 unreadable.
int read_secret_file(const std::string& path, uint8_t* bytes) {
    // ENOENT counts as missing (0), so the caller creates a new secret. Any other open failure
    // returns -1 with open's errno still set for the caller's message.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if(fd < 0) return errno == ENOENT ? 0 : -1;
    // One byte larger than the secret, so a longer file is seen as malformed rather than silently
    // truncated. For example, a 33-byte file reads 33 bytes and a 31-byte file reads 31. Both
    // return 0, and the file is then replaced.
    uint8_t buffer[kSecretSize + 1];
    ssize_t got;
    // Retries a read that a signal interrupted.
    do {
        got = ::read(fd, buffer, sizeof(buffer));
    } while(got < 0 && errno == EINTR);
    ::close(fd);
    if(got < 0) return -1;
    if(got != static_cast<ssize_t>(kSecretSize)) {
        std::fprintf(stderr, "netproc: %s is malformed; creating a new device secret\n", path.c_str());
        OPENSSL_cleanse(buffer, sizeof(buffer));
        return 0;
    }
    std::memcpy(bytes, buffer, kSecretSize);
    OPENSSL_cleanse(buffer, sizeof(buffer));
    return 1;
}

} // namespace

// Holds the secret's lock throughout, so no wrap sees a half-loaded secret. It first falls back to
// the fixed secret, so that secret is in force for a null folder and after any failure. A missing
// or malformed file gets a new random secret, which is written before it is adopted. A good file
// is kept.
bool set_secret_dir(const char* dir) {
    Secret& s = secret();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::memcpy(s.bytes, kFixedSecret, kSecretSize);
    if(dir == nullptr) return true;
    const std::string path = std::string(dir) + "/" + kSecretFileName;
    KeyBytes loaded(kSecretSize);
    const int read = read_secret_file(path, loaded.data());
    // Unreadable: the fixed secret stays in force and the file is left untouched.
    if(read < 0) {
        std::fprintf(stderr, "netproc: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    if(read == 0) {
        // Each random_device draw is an unsigned int, and only its low byte is kept: 32 draws for
        // 32 bytes.
        std::random_device device;
        for(size_t i = 0; i < kSecretSize; i++) loaded.data()[i] = static_cast<uint8_t>(device());
        if(!write_secret_file(dir, loaded.data())) {
            std::fprintf(stderr, "netproc: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
    }
    // The loaded secret is adopted only after it was read, or written, successfully.
    std::memcpy(s.bytes, loaded.data(), kSecretSize);
    return true;
}

// Forgets a programmed TRNG key, wiping its words under the TRNG lock.
void reset_trng() {
    Trng& t = trng();
    std::lock_guard<std::mutex> lock(t.mutex);
    OPENSSL_cleanse(t.key, sizeof(t.key));
    t.key_programmed = false;
}

} // namespace netproc

extern "C" {

// Checks run in this order: the injected failure for this call's name, the driver being up, null
// pointers, then mode, key size, direction and message length. The length must be non-zero, whole
// blocks and at most the maximum. ECB takes no IV, while CBC and CTR need one.
sl_status_t sl_si91x_aes(const sl_si91x_aes_config_t* config, uint8_t* output) {
    using namespace netproc;
    NETPROC_INJECTED("sl_si91x_aes");
    if(!is_up()) return SL_STATUS_NOT_INITIALIZED;
    if(config == nullptr || output == nullptr || config->msg == nullptr) return SL_STATUS_NULL_POINTER;
    const sl_si91x_key_info_t& info = config->key_config;
    const EVP_CIPHER* cipher = aes_cipher(config->aes_mode, info.key_size);
    // CTR must also be given whole 16-byte blocks here, although the cipher itself needs none.
    if(cipher == nullptr || config->encrypt_decrypt > SL_SI91X_AES_DECRYPT || config->msg_length == 0 ||
       config->msg_length % 16 != 0 || config->msg_length > SL_SI91X_AES_MAX_MESSAGE_SIZE) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    if(config->aes_mode != SL_SI91X_AES_ECB && config->iv == nullptr) return SL_STATUS_NULL_POINTER;
    KeyBytes key;
    // A wrapped AES key is stored as its size rounded up to 16. For example, a 24-byte key
    // occupies 32 wrapped bytes and is cut back to 24.
    sl_status_t status = plain_key(info, info.key_size, round_up_16(info.key_size), &key);
    if(status != SL_STATUS_OK) return status;
    const bool encrypt = config->encrypt_decrypt == SL_SI91X_AES_ENCRYPT;
    // `output` needs room for msg_length bytes. The IV is only read, never advanced, so chaining
    // calls needs a new IV from the caller.
    return run_cipher(cipher, key.data(), config->aes_mode == SL_SI91X_AES_ECB ? nullptr : config->iv, encrypt,
                      config->msg, config->msg_length, output)
               ? SL_STATUS_OK
               : SL_STATUS_INVALID_PARAMETER;
}

// A null message is allowed only when it is empty. It is then swapped for a one-byte dummy in a
// local copy of the config, so OpenSSL never gets a null pointer and the caller's config stays
// untouched.
sl_status_t sl_si91x_ecdsa(const sl_si91x_ecdsa_config_t* config, uint8_t* output, uint32_t* output_length) {
    using namespace netproc;
    NETPROC_INJECTED("sl_si91x_ecdsa");
    if(!is_up()) return SL_STATUS_NOT_INITIALIZED;
    if(config == nullptr || output == nullptr || config->key_config.key == nullptr ||
       (config->msg == nullptr && config->msg_length != 0)) {
        return SL_STATUS_NULL_POINTER;
    }
    const Curve* curve = curve_of(config->curve_id);
    const EVP_MD* md = ecdsa_digest(config->sha_mode);
    if(curve == nullptr || md == nullptr) return SL_STATUS_INVALID_PARAMETER;
    static const uint8_t kEmpty[1] = {0};
    sl_si91x_ecdsa_config_t call = *config;
    if(call.msg == nullptr) call.msg = kEmpty;
    switch(config->ecdsa_operation) {
    case SL_SI91X_ECDSA_SIGN:
        return ecdsa_sign(call, *curve, md, output, output_length);
    case SL_SI91X_ECDSA_VERIFY:
        return ecdsa_verify(call, *curve, md, output, output_length);
    default:
        return SL_STATUS_INVALID_PARAMETER;
    }
}

sl_status_t sl_si91x_hmac(const sl_si91x_hmac_config_t* config, uint8_t* output) {
    using namespace netproc;
    NETPROC_INJECTED("sl_si91x_hmac");
    if(!is_up()) return SL_STATUS_NOT_INITIALIZED;
    if(config == nullptr || output == nullptr || (config->msg == nullptr && config->msg_length != 0)) {
        return SL_STATUS_NULL_POINTER;
    }
    const sl_si91x_key_info_t& info = config->key_config;
    const EVP_MD* md = hmac_digest(config->hmac_sha_mode);
    // The key size may exceed the wrap maximum by at most one 16-byte block. Any larger size is
    // refused before unwrapping.
    if(md == nullptr || info.key_size > SL_SI91X_WRAP_MAX_KEY_SIZE + 16u) return SL_STATUS_INVALID_PARAMETER;
    KeyBytes key;
    // For a wrapped key, size and stored length are both key_size, so the unwrapped key keeps the
    // zero fill that wrapping added. That fill yields the same HMAC as the original key, as
    // sl_si91x_wrap arranges.
    sl_status_t status = plain_key(info, info.key_size, info.key_size, &key);
    if(status != SL_STATUS_OK) return status;
    static const uint8_t kEmpty[1] = {0};
    unsigned int length = 0;
    // An empty key or message is passed as a non-null dummy. `output` must hold the digest's full
    // size, and the length HMAC reports is not passed back.
    if(HMAC(md, key.size() != 0 ? key.data() : kEmpty, static_cast<int>(key.size()),
            config->msg != nullptr ? config->msg : kEmpty, config->msg_length, output, &length) == nullptr) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    return SL_STATUS_OK;
}

// `msg` is required even when msg_length is 0. msg_length is 16-bit, so one call hashes at most
// 65535 bytes.
sl_status_t sl_si91x_sha(uint8_t sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest) {
    using namespace netproc;
    NETPROC_INJECTED("sl_si91x_sha");
    if(!is_up()) return SL_STATUS_NOT_INITIALIZED;
    if(msg == nullptr || digest == nullptr) return SL_STATUS_NULL_POINTER;
    const EVP_MD* md = sha_digest(sha_mode);
    if(md == nullptr) return SL_STATUS_INVALID_PARAMETER;
    unsigned int length = 0;
    return EVP_Digest(msg, msg_length, digest, &length, md, nullptr) == 1 ? SL_STATUS_OK
                                                                          : SL_STATUS_INVALID_PARAMETER;
}

// Generic wrap: the key (zero-filled to a multiple of 16 when padding is
// asked for) encrypted under the device secret. HMAC key wrap: the key is
// first brought to a form with the same HMAC in that mode and a length that
// is a multiple of 16: a key no longer than the hash's block is zero-filled
// (HMAC fills it with zeros to the block anyway); a longer one whose length
// is not a multiple of 16 is replaced by its hash, zero-filled (HMAC hashes
// such a key first anyway).
sl_status_t sl_si91x_wrap(const sl_si91x_wrap_config_t* config, uint8_t* output, uint32_t* output_length) {
    using namespace netproc;
    // Only a transparent key of 1 up to the maximum bytes is wrapped. Padding must be a known
    // value, and the IV mode one that wrap_cipher knows.
    NETPROC_INJECTED("sl_si91x_wrap");
    if(!is_up()) return SL_STATUS_NOT_INITIALIZED;
    if(config == nullptr || output == nullptr || output_length == nullptr || config->key_config.key == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    const sl_si91x_key_info_t& info = config->key_config;
    const size_t size = info.key_size;
    if(info.key_type != SL_SI91X_TRANSPARENT_KEY || size == 0 || size > SL_SI91X_WRAP_MAX_KEY_SIZE ||
       config->padding > SL_SI91X_WRAP_PADDING || wrap_cipher(info) == nullptr) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    KeyBytes form;
    // hmac_sha_mode 0 means a generic key. Without padding its size must already be whole blocks.
    // With padding, for example, 20 bytes become 32 and the last 12 are zero.
    if(config->hmac_sha_mode == 0) {
        if(config->padding == SL_SI91X_WRAP_NO_PADDING && size % 16 != 0) return SL_STATUS_INVALID_PARAMETER;
        form.resize(round_up_16(size));
        std::memcpy(form.data(), info.key, size);
    } else {
        const EVP_MD* md = hmac_digest(config->hmac_sha_mode);
        if(md == nullptr || config->padding != SL_SI91X_WRAP_PADDING) return SL_STATUS_INVALID_PARAMETER;
        const size_t block = static_cast<size_t>(EVP_MD_get_block_size(md));
        // Example with SHA-256 and its 64-byte block: a 40-byte key is zero-filled to 48, and an
        // 80-byte key is a multiple of 16 and kept. A 100-byte key is hashed to 32 bytes and
        // wrapped as 32.
        if(size % 16 == 0 || size <= block) {
            form.resize(round_up_16(size));
            std::memcpy(form.data(), info.key, size);
        } else {
            // The digest is cleansed from the stack once it has been copied into the wiped buffer.
            uint8_t digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if(EVP_Digest(info.key, size, digest, &length, md, nullptr) != 1) return SL_STATUS_INVALID_PARAMETER;
            form.resize(round_up_16(length));
            std::memcpy(form.data(), digest, length);
            OPENSSL_cleanse(digest, sizeof(digest));
        }
    }
    // output_length is written, not read. `output` must already have room for the form's
    // rounded-up size, which the call then reports.
    sl_status_t status = secret_cipher(info, true, form.data(), form.size(), output);
    if(status != SL_STATUS_OK) return status;
    *output_length = static_cast<uint32_t>(form.size());
    return SL_STATUS_OK;
}

// Performs only the injected-failure and up checks; it keeps no entropy state to change.
sl_status_t sl_si91x_trng_entropy(void) {
    NETPROC_INJECTED("sl_si91x_trng_entropy");
    if(!netproc::is_up()) return SL_STATUS_NOT_INITIALIZED;
    return SL_STATUS_OK;
}

// key_length counts 32-bit words and must equal SL_SI91X_TRNG_KEY_SIZE. The words are stored under
// the lock, and the key is marked programmed.
sl_status_t sl_si91x_trng_program_key(const uint32_t* trng_key, uint16_t key_length) {
    NETPROC_INJECTED("sl_si91x_trng_program_key");
    if(!netproc::is_up()) return SL_STATUS_NOT_INITIALIZED;
    if(trng_key == nullptr) return SL_STATUS_NULL_POINTER;
    if(key_length != SL_SI91X_TRNG_KEY_SIZE) return SL_STATUS_INVALID_PARAMETER;
    netproc::Trng& t = netproc::trng();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::memcpy(t.key, trng_key, sizeof(t.key));
    t.key_programmed = true;
    return SL_STATUS_OK;
}

// When draws is 0, it passes status 0 with count 0, which clears the injection. Otherwise the next
// `draws` calls get the duplicate-entropy status.
void sim_netproc_trng_busy(uint32_t draws) {
    sim_netproc_fail_count("sl_si91x_trng_get_random_num", draws != 0 ? SL_STATUS_TRNG_DUPLICATE_ENTROPY : 0u, draws);
}

} // extern "C"
