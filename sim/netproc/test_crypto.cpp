// The network processor stand-in's crypto accelerator and random generator:
// known-answer vectors, ECDSA round trips, key wrapping and the device
// secret, the TRNG's busy answers and fault injection.

#include "netproc_bringup.h"
#include "netproc_crypto.h"
#include "sim_netproc.h"
#include "sim_netproc_flash.h"
#include "sim_netproc_wifi.h"

#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "test_state_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The device configuration that SetUp hands to sl_wifi_init. The tests only need the driver to
// come up with it; the crypto calls do not read it.
const sl_wifi_device_configuration_t kConfiguration = {
    0x31, nullptr, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_WORLD_DOMAIN,
    {SL_WIFI_CLIENT_MODE, SL_WIFI_SYSTEM_WLAN_BLE_MODE, 0x37, 0x80000001u, 0x81000000u, 0xA0402000u, 0xC0000000u,
     0x80000000u, 0xC81E1A50u, 0x00000802u, 0x00000001u},
    1, 1, 1, 0, 0};

// These are the wrap IVs. kIv is the default for key_info and wrap. kOtherIv differs only in its
// last byte, which shows that a wrapped key unwraps to the right key only under the IV it was
// wrapped with.
const uint8_t kIv[16] = {'o', 'r', 'v', 'e', 'x', '-', 'w', 'r', 'a', 'p', '-', 'i', 'v', '-', '0', '1'};
const uint8_t kOtherIv[16] = {'o', 'r', 'v', 'e', 'x', '-', 'w', 'r', 'a', 'p', '-', 'i', 'v', '-', '0', '2'};

// Takes two hex digits per byte. A trailing odd digit is dropped, and strtoul turns a non-hex pair
// into 0, so "0a1" gives the single byte 0x0a.
Bytes hex(const std::string& text) {
    Bytes bytes;
    for(size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

// The characters of `text` with no terminating NUL, so "abc" is 3 bytes.
Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The returned info points into `key`, so the vector must outlive every use of it. key_size is the
// vector's whole length; a caller that passes a padded key sets key_size back itself, as the AES
// wrap test does.
sl_si91x_key_info_t key_info(const Bytes& key, bool wrapped, const uint8_t* iv = kIv) {
    sl_si91x_key_info_t info{};
    info.key_type = wrapped ? SL_SI91X_WRAPPED_KEY : SL_SI91X_TRANSPARENT_KEY;
    info.key_size = static_cast<uint32_t>(key.size());
    info.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    std::memcpy(info.wrap_iv, iv, 16);
    info.key = key.data();
    return info;
}

// Wraps `key` (generic wrap, or the HMAC wrap of `hmac_mode`).
Bytes wrap(const Bytes& key, uint8_t hmac_mode = 0, const uint8_t* iv = kIv) {
    // HMAC wraps pad their input. The generic wrap (mode 0) does not, so its key must already be a
    // multiple of 16 bytes; the wrap test below shows a 20-byte key refused.
    sl_si91x_wrap_config_t config{};
    config.hmac_sha_mode = hmac_mode;
    config.padding = hmac_mode != 0 ? SL_SI91X_WRAP_PADDING : SL_SI91X_WRAP_NO_PADDING;
    config.key_config = key_info(key, false, iv);
    // The buffer is sized for the most the wrap can write, then trimmed to the length the call
    // reports.
    Bytes out(SL_SI91X_WRAP_OUTPUT_SIZE(key.size()));
    uint32_t length = 0;
    EXPECT_EQ(sl_si91x_wrap(&config, out.data(), &length), SL_STATUS_OK);
    EXPECT_LE(length, out.size());
    out.resize(length);
    return out;
}

class NetprocCrypto : public testing::Test {
protected:
    void SetUp() override {
        sim_netproc_reset();
        sim_netproc_set_state_dir(nullptr);
        ASSERT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
    }
    // Resets again so that busy counts, injected failures or a state folder set by a test do not
    // carry into the next test.
    void TearDown() override {
        sim_netproc_reset();
        sim_netproc_set_state_dir(nullptr);
    }
};

// ---- SHA and HMAC ----------------------------------------------------------

TEST_F(NetprocCrypto, ShaMatchesTheFipsVectorsOfAbc) {
    const struct {
        uint8_t mode;
        const char* digest;
    } cases[] = {
        {SL_SI91X_SHA_1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {SL_SI91X_SHA_224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {SL_SI91X_SHA_256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {SL_SI91X_SHA_384, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
                           "34c825a7"},
        {SL_SI91X_SHA_512, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a"
                           "3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    // The length passed is 3: the bytes of "abc" with no terminator.
    const Bytes msg = text_bytes("abc");
    for(const auto& c : cases) {
        const Bytes expected = hex(c.digest);
        // The buffer is 65 bytes of 0xEE, one more than the longest digest (64 bytes), so the byte
        // just after each digest shows whether the call wrote past it.
        Bytes digest(65, 0xEE);
        ASSERT_EQ(sl_si91x_sha(c.mode, msg.data(), 3, digest.data()), SL_STATUS_OK) << int(c.mode);
        EXPECT_EQ(Bytes(digest.begin(), digest.begin() + expected.size()), expected) << int(c.mode);
        EXPECT_EQ(digest[expected.size()], 0xEE) << "writes the digest only";
    }
    uint8_t digest[64];
    // Mode values on either side of the valid SHA modes are refused. A null message with a
    // non-zero length is reported as a null pointer, not as a bad parameter.
    EXPECT_EQ(sl_si91x_sha(0, msg.data(), 3, digest), SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_si91x_sha(6, msg.data(), 3, digest), SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_si91x_sha(SL_SI91X_SHA_256, nullptr, 3, digest), SL_STATUS_NULL_POINTER);
}

TEST_F(NetprocCrypto, HmacMatchesTheRfcVectorsWithPlainAndWrappedKeys) {
    // RFC 2202 / RFC 4231 test case 2.
    const struct {
        uint8_t mode;
        const char* mac;
    } cases[] = {
        {SL_SI91X_HMAC_SHA_1, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {SL_SI91X_HMAC_SHA_256, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {SL_SI91X_HMAC_SHA_384, "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b"
                                "3239ecfab21649"},
        {SL_SI91X_HMAC_SHA_512, "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d"
                                "034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    };
    const Bytes key = text_bytes("Jefe");
    const Bytes msg = text_bytes("what do ya want for nothing?");
    for(const auto& c : cases) {
        // Each published vector is checked twice, with the plain key and with the same key
        // HMAC-wrapped for that mode. Both must give the published MAC.
        for(bool wrapped : {false, true}) {
            const Bytes used = wrapped ? wrap(key, c.mode) : key;
            sl_si91x_hmac_config_t config{};
            config.hmac_sha_mode = c.mode;
            config.msg = msg.data();
            config.msg_length = static_cast<uint32_t>(msg.size());
            config.key_config = key_info(used, wrapped);
            // 64 bytes holds the longest (SHA-512) MAC; only the first expected.size() bytes are
            // compared.
            Bytes mac(64);
            ASSERT_EQ(sl_si91x_hmac(&config, mac.data()), SL_STATUS_OK);
            const Bytes expected = hex(c.mac);
            EXPECT_EQ(Bytes(mac.begin(), mac.begin() + expected.size()), expected)
                << int(c.mode) << (wrapped ? " wrapped" : " plain");
        }
    }
}

TEST_F(NetprocCrypto, HmacUnderAWrappedKeyEqualsThePlainKeysForEveryLengthAndOnlyWithItsIv) {
    const Bytes msg = text_bytes("the message");
    for(uint8_t mode = SL_SI91X_HMAC_SHA_1; mode <= SL_SI91X_HMAC_SHA_512; mode++) {
        // The lengths sit around the 16-byte AES block and the 64- and 128-byte hash blocks, up to
        // 1400, the largest key the wrap accepts. Each wrap must come out as a multiple of 16 and
        // no longer than SL_SI91X_WRAP_OUTPUT_SIZE.
        for(size_t size : {1u, 15u, 16u, 20u, 63u, 64u, 65u, 100u, 128u, 129u, 400u, 992u, 1400u}) {
            Bytes key(size);
            // The key bytes depend on index, size and mode, so no two cases use the same key.
            for(size_t i = 0; i < size; i++) key[i] = static_cast<uint8_t>(i * 7 + size + mode);
            const Bytes wrapped = wrap(key, mode);
            EXPECT_EQ(wrapped.size() % 16, 0u);
            EXPECT_LE(wrapped.size(), SL_SI91X_WRAP_OUTPUT_SIZE(size)) << "mode " << int(mode) << " size " << size;
            auto mac = [&](const Bytes& k, bool is_wrapped, const uint8_t* iv) {
                sl_si91x_hmac_config_t config{};
                config.hmac_sha_mode = mode;
                config.msg = msg.data();
                config.msg_length = static_cast<uint32_t>(msg.size());
                config.key_config = key_info(k, is_wrapped, iv);
                Bytes out(64);
                EXPECT_EQ(sl_si91x_hmac(&config, out.data()), SL_STATUS_OK);
                return out;
            };
            const Bytes plain = mac(key, false, kIv);
            EXPECT_EQ(mac(wrapped, true, kIv), plain) << "mode " << int(mode) << " size " << size;
            // Under the other IV the wrapped bytes unwrap to a different key, so the MAC must
            // differ from the plain one.
            EXPECT_NE(mac(wrapped, true, kOtherIv), plain) << "mode " << int(mode) << " size " << size;
        }
    }
}

// ---- AES -------------------------------------------------------------------

TEST_F(NetprocCrypto, AesMatchesTheSp80038aVectorsBothWays) {
    // Each case runs in both directions: the plaintext block must encrypt to the cipher, and the
    // cipher must decrypt back to the block. The last two ECB cases cover 24- and 32-byte keys.
    const std::string key128 = "2b7e151628aed2a6abf7158809cf4f3c";
    const std::string block = "6bc1bee22e409f96e93d7e117393172a";
    const struct {
        uint8_t mode;
        std::string key;
        const char* iv;
        const char* cipher;
    } cases[] = {
        {SL_SI91X_AES_ECB, key128, nullptr, "3ad77bb40d7a3660a89ecaf32466ef97"},
        {SL_SI91X_AES_CBC, key128, "000102030405060708090a0b0c0d0e0f", "7649abac8119b246cee98e9b12e9197d"},
        {SL_SI91X_AES_CTR, key128, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "874d6191b620e3261bef6864990db6ce"},
        {SL_SI91X_AES_ECB, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", nullptr,
         "bd334f1d6e45f25ff712a214571fa5cc"},
        {SL_SI91X_AES_ECB, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", nullptr,
         "f3eed1bdb5d2a03c064b5a7e3db181f8"},
    };
    for(const auto& c : cases) {
        const Bytes key = hex(c.key);
        // ECB takes no IV, so config.iv stays null for it while CBC and CTR get theirs.
        const Bytes iv = c.iv != nullptr ? hex(c.iv) : Bytes();
        for(bool encrypt : {true, false}) {
            const Bytes in = hex(encrypt ? block : c.cipher);
            sl_si91x_aes_config_t config{};
            config.aes_mode = c.mode;
            config.encrypt_decrypt = encrypt ? SL_SI91X_AES_ENCRYPT : SL_SI91X_AES_DECRYPT;
            config.msg = in.data();
            config.msg_length = 16;
            config.iv = c.iv != nullptr ? iv.data() : nullptr;
            config.key_config = key_info(key, false);
            Bytes out(16);
            ASSERT_EQ(sl_si91x_aes(&config, out.data()), SL_STATUS_OK);
            EXPECT_EQ(out, hex(encrypt ? c.cipher : block)) << c.key << " mode " << int(c.mode);
        }
    }
}

TEST_F(NetprocCrypto, AesWithAWrappedKeyEqualsThePlainKeyAndAWrongIvGivesAnotherKey) {
    const Bytes msg(64, 0x5A);
    const Bytes iv(16, 0x11);
    for(size_t size : {16u, 24u, 32u}) {
        Bytes key(size);
        for(size_t i = 0; i < size; i++) key[i] = static_cast<uint8_t>(0xA0 + i);
        // The key is zero-padded to SL_SI91X_WRAP_OUTPUT_SIZE so that the generic wrap, which does
        // not pad, accepts it.
        Bytes padded = key;
        padded.resize(SL_SI91X_WRAP_OUTPUT_SIZE(size), 0);
        Bytes wrapped = wrap(padded);
        ASSERT_EQ(wrapped.size(), padded.size()) << "the generic wrap keeps the length";
        EXPECT_NE(wrapped, padded);
        auto encrypt = [&](const Bytes& k, bool is_wrapped, const uint8_t* wrap_iv) {
            sl_si91x_aes_config_t config{};
            config.aes_mode = SL_SI91X_AES_CBC;
            config.encrypt_decrypt = SL_SI91X_AES_ENCRYPT;
            config.msg = msg.data();
            config.msg_length = 64;
            config.iv = iv.data();
            config.key_config = key_info(k, is_wrapped, wrap_iv);
            // key_size goes back to the real key length, so only the first `size` bytes of the
            // unwrapped, padded key are used. That is why wrapped and plain must give the same
            // ciphertext.
            config.key_config.key_size = static_cast<uint32_t>(size);
            Bytes out(64);
            EXPECT_EQ(sl_si91x_aes(&config, out.data()), SL_STATUS_OK);
            return out;
        };
        const Bytes plain = encrypt(key, false, kIv);
        EXPECT_EQ(encrypt(wrapped, true, kIv), plain) << size;
        EXPECT_NE(encrypt(wrapped, true, kOtherIv), plain) << size;
    }
}

TEST_F(NetprocCrypto, AesRefusesBadLengthsKeysModesAndAMissingIv) {
    // The message is 1408 bytes so that even the longest case reads inside it.
    const Bytes key(16, 1), iv(16, 2), msg(1408, 3);
    // The cases show the limits. The message length must be a non-zero multiple of 16 of at most
    // 1392: 1408, 1400, 15 and 0 fail. A 20-byte key fails, and so does mode 4. CBC and CTR need
    // an IV, while ECB does not.
    const struct {
        uint8_t mode;
        uint16_t length;
        uint32_t key_size;
        bool with_iv;
        sl_status_t status;
    } cases[] = {
        {SL_SI91X_AES_CBC, 1408, 16, true, SL_STATUS_INVALID_PARAMETER},
        {SL_SI91X_AES_CBC, 15, 16, true, SL_STATUS_INVALID_PARAMETER},
        {SL_SI91X_AES_CBC, 0, 16, true, SL_STATUS_INVALID_PARAMETER},
        {SL_SI91X_AES_CBC, 1392, 16, true, SL_STATUS_OK},
        {SL_SI91X_AES_CBC, 1400, 16, true, SL_STATUS_INVALID_PARAMETER},
        {SL_SI91X_AES_CBC, 16, 20, true, SL_STATUS_INVALID_PARAMETER},
        {4, 16, 16, true, SL_STATUS_INVALID_PARAMETER},
        {SL_SI91X_AES_CBC, 16, 16, false, SL_STATUS_NULL_POINTER},
        {SL_SI91X_AES_CTR, 16, 16, false, SL_STATUS_NULL_POINTER},
        {SL_SI91X_AES_ECB, 16, 16, false, SL_STATUS_OK},
    };
    Bytes out(1408);
    // A 32-byte buffer backs every key. key_size picks how much of it is used, so a claimed size
    // above 16 still reads valid memory and only the size check can fail it.
    Bytes long_key(32, 1);
    for(const auto& c : cases) {
        sl_si91x_aes_config_t config{};
        config.aes_mode = c.mode;
        config.msg = msg.data();
        config.msg_length = c.length;
        config.iv = c.with_iv ? iv.data() : nullptr;
        config.key_config = key_info(long_key, false);
        config.key_config.key_size = c.key_size;
        EXPECT_EQ(sl_si91x_aes(&config, out.data()), c.status)
            << "mode " << int(c.mode) << " length " << c.length << " key " << c.key_size;
    }
}

// ---- ECDSA -----------------------------------------------------------------

struct CurveCase {
    // private_size is the scalar's length. public_size is the uncompressed point 0x04 || X || Y,
    // which for P-256 is 1 + 2 × 32 = 65 bytes.
    uint8_t curve;
    int nid;
    size_t private_size;
    size_t public_size;
};
// P-224 and P-256 with their OpenSSL curve identifiers; every ECDSA test runs over both.
const CurveCase kCurves[] = {
    {SL_SI91X_ECC_SECP224R1, NID_secp224r1, 28, 57},
    {SL_SI91X_ECC_SECP256R1, NID_X9_62_prime256v1, 32, 65},
};

Bytes private_key(const CurveCase& c) {
    Bytes key(c.private_size);
    // A fixed, non-zero scalar, the same on every run, so that sign and verify use matching keys.
    for(size_t i = 0; i < key.size(); i++) key[i] = static_cast<uint8_t>(0x31 + 3 * i);
    return key;
}

// The public point of `key`, computed here with libcrypto directly.
Bytes public_key(const CurveCase& c, const Bytes& key) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(c.nid);
    BIGNUM* d = BN_bin2bn(key.data(), static_cast<int>(key.size()), nullptr);
    EC_POINT* q = EC_POINT_new(group);
    Bytes out(c.public_size);
    EXPECT_EQ(EC_POINT_mul(group, q, d, nullptr, nullptr, nullptr), 1);
    // point2oct returns the number of bytes it wrote, which must be exactly public_size.
    EXPECT_EQ(EC_POINT_point2oct(group, q, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr),
              c.public_size);
    EC_POINT_free(q);
    BN_free(d);
    EC_GROUP_free(group);
    return out;
}

// Signs `msg` with `key`, plain or wrapped under `iv`, and returns the signature trimmed to the
// length the call reports.
Bytes sign(const CurveCase& c, uint8_t sha, const Bytes& key, bool wrapped, const Bytes& msg,
           const uint8_t* iv = kIv) {
    sl_si91x_ecdsa_config_t config{};
    config.ecdsa_operation = SL_SI91X_ECDSA_SIGN;
    config.sha_mode = sha;
    config.curve_id = c.curve;
    config.msg = msg.data();
    config.msg_length = static_cast<uint32_t>(msg.size());
    config.key_config = key_info(key, wrapped, iv);
    Bytes signature(SL_SI91X_ECDSA_MAX_SIGNATURE_SIZE);
    // length goes in as the room in the buffer and comes back as the bytes written.
    uint32_t length = static_cast<uint32_t>(signature.size());
    EXPECT_EQ(sl_si91x_ecdsa(&config, signature.data(), &length), SL_STATUS_OK);
    signature.resize(length);
    return signature;
}

// The result byte of a verification (its status must be OK).
int verify(const CurveCase& c, uint8_t sha, const Bytes& pub, const Bytes& msg, const Bytes& signature) {
    sl_si91x_ecdsa_config_t config{};
    config.ecdsa_operation = SL_SI91X_ECDSA_VERIFY;
    config.sha_mode = sha;
    config.curve_id = c.curve;
    config.msg = msg.data();
    config.msg_length = static_cast<uint32_t>(msg.size());
    config.signature = signature.data();
    config.signature_length = static_cast<uint32_t>(signature.size());
    // The public point is passed as a transparent key.
    config.key_config = key_info(pub, false);
    // result starts as 0xEE, so a result byte left unwritten shows up as neither 1 nor 0.
    uint8_t result = 0xEE;
    uint32_t length = 0;
    EXPECT_EQ(sl_si91x_ecdsa(&config, &result, &length), SL_STATUS_OK);
    // A verification writes exactly one byte: 1 for a valid signature, 0 otherwise.
    EXPECT_EQ(length, 1u);
    return result;
}

TEST_F(NetprocCrypto, EcdsaSignaturesVerifyOnBothCurvesWithEveryHashAndOtherMessagesDoNot) {
    const Bytes msg = text_bytes("sign me, please");
    Bytes changed = msg;
    // Flips one bit of the first byte: the same length, a different digest.
    changed[0] ^= 0x01;
    for(const CurveCase& c : kCurves) {
        const Bytes key = private_key(c);
        const Bytes pub = public_key(c, key);
        for(uint8_t sha : {SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECDSA_SHA_384, SL_SI91X_ECDSA_SHA_512}) {
            const Bytes signature = sign(c, sha, key, false, msg);
            ASSERT_GE(signature.size(), 8u);
            // The short-form DER length byte counts the rest of the signature; 0x30 0x45, for
            // example, is followed by 69 bytes, 71 in all.
            EXPECT_EQ(signature[0], 0x30) << "DER SEQUENCE";
            EXPECT_EQ(signature[1] + 2u, signature.size());
            EXPECT_EQ(verify(c, sha, pub, msg, signature), 1) << int(c.curve) << "/" << int(sha);
            EXPECT_EQ(verify(c, sha, pub, changed, signature), 0) << int(c.curve) << "/" << int(sha);
            Bytes garbled = signature;
            // With the length byte disagreeing with the signature's size, the call must still
            // return OK and report the result 0, not an error status.
            garbled[1] ^= 0x40; // a broken DER length
            EXPECT_EQ(verify(c, sha, pub, msg, garbled), 0);
        }
    }
}

TEST_F(NetprocCrypto, EcdsaSignsWithAWrappedKeyOfEitherCurveOnlyUnderItsIv) {
    const Bytes msg = text_bytes("wrapped signer");
    for(const CurveCase& c : kCurves) {
        const Bytes key = private_key(c);
        const Bytes pub = public_key(c, key);
        Bytes padded = key;
        padded.resize(32, 0); // a P-224 key is padded to 32 bytes by its owner
        const Bytes wrapped = wrap(padded);
        // The generic wrap keeps 32 bytes at 32 bytes for both curves.
        ASSERT_EQ(wrapped.size(), 32u);
        EXPECT_EQ(verify(c, SL_SI91X_ECDSA_SHA_256, pub, msg, sign(c, SL_SI91X_ECDSA_SHA_256, wrapped, true, msg)),
                  1);
        // Unwrapped under the other IV, the key is a different scalar, so its signature fails
        // against the true public point.
        EXPECT_EQ(verify(c, SL_SI91X_ECDSA_SHA_256, pub, msg,
                         sign(c, SL_SI91X_ECDSA_SHA_256, wrapped, true, msg, kOtherIv)),
                  0);
    }
}

TEST_F(NetprocCrypto, EcdsaRefusesBadKeysCurvesModesAndSmallBuffers) {
    const Bytes msg = text_bytes("m");
    const Bytes key256 = private_key(kCurves[1]);
    // An all-zero scalar and an all-0xFF one, which is at or above the P-256 group order; neither
    // is a valid private key.
    const Bytes zero(32, 0), order_or_more(32, 0xFF);
    uint8_t out[SL_SI91X_ECDSA_MAX_SIGNATURE_SIZE];
    // Each case changes one thing from a valid P-256 signing call: an unknown curve, hash or
    // operation number; a 32-byte key on P-224; an invalid scalar; an output capacity of 71 bytes;
    // or a 32-byte private key where verify takes a public point. Every case must be refused as an
    // invalid parameter.
    const struct {
        const char* what;
        uint8_t operation, sha, curve;
        const Bytes* key;
        uint32_t capacity;
    } cases[] = {
        {"curve", SL_SI91X_ECDSA_SIGN, SL_SI91X_ECDSA_SHA_256, 3, &key256, sizeof(out)},
        {"sha", SL_SI91X_ECDSA_SIGN, 4, SL_SI91X_ECC_SECP256R1, &key256, sizeof(out)},
        {"operation", 2, SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECC_SECP256R1, &key256, sizeof(out)},
        {"key size", SL_SI91X_ECDSA_SIGN, SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECC_SECP224R1, &key256, sizeof(out)},
        {"zero key", SL_SI91X_ECDSA_SIGN, SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECC_SECP256R1, &zero, sizeof(out)},
        {"key >= n", SL_SI91X_ECDSA_SIGN, SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECC_SECP256R1, &order_or_more,
         sizeof(out)},
        {"buffer", SL_SI91X_ECDSA_SIGN, SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECC_SECP256R1, &key256, 71},
        {"private key to verify", SL_SI91X_ECDSA_VERIFY, SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECC_SECP256R1, &key256,
         sizeof(out)},
    };
    for(const auto& c : cases) {
        sl_si91x_ecdsa_config_t config{};
        config.ecdsa_operation = c.operation;
        config.sha_mode = c.sha;
        config.curve_id = c.curve;
        config.msg = msg.data();
        config.msg_length = 1;
        // A dummy 8-byte signature for the verify case.
        config.signature = out;
        config.signature_length = 8;
        config.key_config = key_info(*c.key, false);
        uint32_t length = c.capacity;
        EXPECT_EQ(sl_si91x_ecdsa(&config, out, &length), SL_STATUS_INVALID_PARAMETER) << c.what;
    }
}

// ---- Wrapping --------------------------------------------------------------

TEST_F(NetprocCrypto, GenericWrapKeepsTheLengthAndRefusesWhatItCannotWrap) {
    const Bytes key(48, 0x42);
    const Bytes wrapped = wrap(key);
    // The generic wrap keeps a 48-byte key (three AES blocks) at 48 bytes.
    EXPECT_EQ(wrapped.size(), 48u);
    EXPECT_NE(wrapped, key);
    EXPECT_NE(wrap(key, 0, kOtherIv), wrapped) << "the IV takes part";

    const Bytes odd(20, 1);
    sl_si91x_wrap_config_t config{};
    config.key_config = key_info(odd, false);
    uint8_t out[1408];
    uint32_t length = 0;
    // Without padding, a 20-byte key is refused; with padding it becomes 32 bytes, the next
    // multiple of 16.
    EXPECT_EQ(sl_si91x_wrap(&config, out, &length), SL_STATUS_INVALID_PARAMETER) << "no padding, 20 bytes";
    config.padding = SL_SI91X_WRAP_PADDING;
    EXPECT_EQ(sl_si91x_wrap(&config, out, &length), SL_STATUS_OK);
    EXPECT_EQ(length, 32u);
    const Bytes big(1401, 1);
    config.key_config = key_info(big, false);
    // 1401 bytes is one past the largest key the wrap takes.
    EXPECT_EQ(sl_si91x_wrap(&config, out, &length), SL_STATUS_INVALID_PARAMETER) << "over 1400 bytes";
    config.key_config = key_info(key, true);
    // An already wrapped key is not wrapped again.
    EXPECT_EQ(sl_si91x_wrap(&config, out, &length), SL_STATUS_INVALID_PARAMETER) << "a wrapped key";
    config.key_config = key_info(key, false);
    config.hmac_sha_mode = SL_SI91X_HMAC_SHA_256;
    config.padding = SL_SI91X_WRAP_NO_PADDING;
    // An HMAC wrap without padding is refused even for a 48-byte key that needs none.
    EXPECT_EQ(sl_si91x_wrap(&config, out, &length), SL_STATUS_INVALID_PARAMETER) << "HMAC wrap needs padding";
}


TEST_F(NetprocCrypto, TheWrapSecretIsTheDevicesOwnKeptInItsStateFolder) {
    const Bytes key(32, 0x24);
    // Wrapped while no state folder is set (as SetUp leaves it), so this uses the memory-only
    // secret.
    const Bytes fixed = wrap(key);
    // Two fresh folders stand for two devices.
    TestStateDir a, b;
    ASSERT_TRUE(sim_netproc_set_state_dir(a.path().c_str()));
    const std::string file = a.path() + "/" + SIM_NETPROC_SECRET_FILE;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The secret file is created owner-only, whatever the umask, and holds a 32-byte secret.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    const Bytes on_a = wrap(key);
    EXPECT_NE(on_a, fixed);
    ASSERT_TRUE(sim_netproc_set_state_dir(b.path().c_str()));
    EXPECT_NE(wrap(key), on_a) << "another device, another secret";
    ASSERT_TRUE(sim_netproc_set_state_dir(a.path().c_str()));
    // Returning to folder a reads the secret saved there instead of making a new one.
    EXPECT_EQ(wrap(key), on_a) << "the secret survives a restart";
    ASSERT_TRUE(sim_netproc_set_state_dir(nullptr));
    // With no folder, the memory-only secret is the same one used before folder a was set, so the
    // first wrap reappears.
    EXPECT_EQ(wrap(key), fixed);
}

// ---- TRNG and the driver's state -------------------------------------------

TEST_F(NetprocCrypto, TrngAnswersBusyForTheInjectedNumberOfDrawsThenDraws) {
    // Entropy and key programming succeed. A key must be SL_SI91X_TRNG_KEY_SIZE words long (3 is
    // refused) and must not be null.
    EXPECT_EQ(sl_si91x_trng_entropy(), SL_STATUS_OK);
    const uint32_t key[SL_SI91X_TRNG_KEY_SIZE] = {1, 2, 3, 4};
    EXPECT_EQ(sl_si91x_trng_program_key(key, SL_SI91X_TRNG_KEY_SIZE), SL_STATUS_OK);
    EXPECT_EQ(sl_si91x_trng_program_key(key, 3), SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_si91x_trng_program_key(nullptr, SL_SI91X_TRNG_KEY_SIZE), SL_STATUS_NULL_POINTER);

    // Two busy answers are queued: the first is SL_STATUS_TRNG_DUPLICATE_ENTROPY and the second a
    // different busy status. The third draw then succeeds. A new count replaces the old one rather
    // than adding to it, so 5 followed by 0 leaves none.
    sim_netproc_trng_busy(2);
    uint32_t words[4] = {};
    // data_length counts bytes: 16 bytes fill the four words.
    EXPECT_EQ(sl_si91x_trng_get_random_num(words, 16), SL_STATUS_TRNG_DUPLICATE_ENTROPY);
    EXPECT_EQ(sl_si91x_trng_get_random_num(words, 16), 0x0B62u);
    EXPECT_EQ(sl_si91x_trng_get_random_num(words, 16), SL_STATUS_OK);
    sim_netproc_trng_busy(5);
    sim_netproc_trng_busy(0);
    EXPECT_EQ(sl_si91x_trng_get_random_num(words, 16), SL_STATUS_OK) << "0 clears it";
}

// Each call first succeeds. Then one counted injection of 0x1234 fails exactly the next call, and
// the call after that succeeds again. After sl_wifi_deinit, every call answers
// SL_STATUS_NOT_INITIALIZED.
TEST_F(NetprocCrypto, EveryCallHonoursInjectedFailuresAndNeedsTheDriverUp) {
    const Bytes key(16, 1), msg(16, 2);
    const uint32_t trng_key[SL_SI91X_TRNG_KEY_SIZE] = {1, 2, 3, 4};
    auto aes = [&] {
        sl_si91x_aes_config_t config{};
        config.aes_mode = SL_SI91X_AES_ECB;
        config.msg = msg.data();
        config.msg_length = 16;
        config.key_config = key_info(key, false);
        uint8_t out[16];
        return sl_si91x_aes(&config, out);
    };
    auto ecdsa = [&] {
        const Bytes priv = private_key(kCurves[1]);
        sl_si91x_ecdsa_config_t config{};
        config.sha_mode = SL_SI91X_ECDSA_SHA_256;
        config.curve_id = SL_SI91X_ECC_SECP256R1;
        config.msg = msg.data();
        config.msg_length = 16;
        config.key_config = key_info(priv, false);
        uint8_t out[SL_SI91X_ECDSA_MAX_SIGNATURE_SIZE];
        uint32_t length = sizeof(out);
        return sl_si91x_ecdsa(&config, out, &length);
    };
    auto hmac = [&] {
        sl_si91x_hmac_config_t config{};
        config.hmac_sha_mode = SL_SI91X_HMAC_SHA_256;
        config.msg = msg.data();
        config.msg_length = 16;
        config.key_config = key_info(key, false);
        uint8_t out[32];
        return sl_si91x_hmac(&config, out);
    };
    auto sha = [&] {
        uint8_t out[32];
        return sl_si91x_sha(SL_SI91X_SHA_256, msg.data(), 16, out);
    };
    // A 16-byte key is already a multiple of 16, so the generic wrap needs no padding and out has
    // exactly the room it writes.
    auto wrap_call = [&] {
        sl_si91x_wrap_config_t config{};
        config.key_config = key_info(key, false);
        uint8_t out[16];
        uint32_t length;
        return sl_si91x_wrap(&config, out, &length);
    };
    const struct {
        const char* call;
        std::function<sl_status_t()> run;
    } calls[] = {
        {"sl_si91x_aes", aes},
        {"sl_si91x_ecdsa", ecdsa},
        {"sl_si91x_hmac", hmac},
        {"sl_si91x_sha", sha},
        {"sl_si91x_wrap", wrap_call},
        {"sl_si91x_trng_entropy", [] { return sl_si91x_trng_entropy(); }},
        {"sl_si91x_trng_program_key", [&] { return sl_si91x_trng_program_key(trng_key, 4); }},
    };
    for(const auto& c : calls) {
        ASSERT_EQ(c.run(), SL_STATUS_OK) << c.call;
        sim_netproc_fail_count(c.call, 0x1234, 1);
        EXPECT_EQ(c.run(), 0x1234u) << c.call;
        EXPECT_EQ(c.run(), SL_STATUS_OK) << c.call << " once only";
    }
    ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    for(const auto& c : calls) EXPECT_EQ(c.run(), SL_STATUS_NOT_INITIALIZED) << c.call;
}

} // namespace
