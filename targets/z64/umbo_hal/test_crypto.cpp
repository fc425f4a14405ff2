// The crypto engine on the network processor's accelerator: known-answer
// vectors (SHA, HMAC, AES), plain and wrapped keys, ECDSA sign and verify on
// both curves, the refused sizes and buffers, and the accelerator's errors.

#include "netproc_bringup.h"
#include "netproc_crypto.h"
#include "sim_netproc.h"
#include "umbo_hal/umbo_hal_crypto.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using umbo_test::kCrashStatus;

// Handed to sl_wifi_init in every SetUp; the fields are given by position, so their order must
// follow the driver's struct.
const sl_wifi_device_configuration_t kConfiguration = {
    0, nullptr, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_WORLD_DOMAIN, {}, 1, 1, 1, 0, 0};

// Parses two characters at a time with strtoul in base 16, e.g. "0a1" gives the single byte 0x0A:
// the loop needs i + 1 < size, so a trailing odd character is dropped.
Bytes hex(const std::string& text) {
    Bytes bytes;
    for(size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

// Raw characters with no terminating zero, so "abc" gives 3 bytes, the length the digests are
// computed over.
Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The key pairs of RFC 6979 (A.2.4 and A.2.5).
struct Curve {
    const char* name;
    Bytes private_key;
    // The private keys are 28 and 32 bytes and the public keys 57 and 65, the sizes the init
    // functions accept in the tests below.
    Bytes public_key;
    const char* spki_prefix; // DER SubjectPublicKeyInfo up to the public key
};

// Built once on first call and shared by every test; later tests pick P-224 as index 0 and P-256
// as index 1.
const std::vector<Curve>& curves() {
    static const std::vector<Curve> table = {
        {"P-224", hex("F220266E1105BFE3083E03EC7A3A654651F45E37167E88600BF257C1"),
         hex("0400CF08DA5AD719E42707FA431292DEA11244D64FC51610D94B130D6CEEAB6F3DEBE455E3DBF85416F7030CBD94F34F2D6F"
             "232C69F3C1385A"),
         "304e301006072a8648ce3d020106052b81040021033a00"},
        {"P-256", hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721"),
         hex("0460FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB67903FE1008B8BC99A41AE9E95628BC64F2F1"
             "B20C2D7E9F5177A3C294D4462299"),
         "3059301306072a8648ce3d020106082a8648ce3d030107034200"},
    };
    return table;
}

// The key as the key storage keeps a wrapped one: zero-padded to 32 bytes
// and wrapped.
Bytes wrapped_private_key(const Bytes& key) {
    // A 28-byte P-224 key gets four zero bytes at the end; a 32-byte P-256 key fills the buffer.
    // The key must not exceed 32 bytes.
    Bytes padded(32, 0);
    std::memcpy(padded.data(), key.data(), key.size());
    Bytes wrapped(32);
    // The wrap keeps the length, as the wrap test below checks, so 32 output bytes suffice.
    umbo_hal_crypto_wrap_key(padded.size(), padded.data(), wrapped.data());
    return wrapped;
}

// Base SetUp runs first and base TearDown last, so the heap check brackets everything the driver
// allocates; the simulator reset before and after keeps an injected failure from reaching the next
// test.
class UmboHalCrypto : public umbo_test::HeapBalancedTest {
protected:
    void SetUp() override {
        umbo_test::HeapBalancedTest::SetUp();
        sim_netproc_reset();
        ASSERT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
    }
    void TearDown() override {
        sim_netproc_reset(); // driver down, injected failures cleared
        // The ECDSA test raises the level to Debug; restoring Info keeps that from affecting later
        // tests.
        umbo_log_set_level(UmboLogLevelInfo);
        umbo_test::HeapBalancedTest::TearDown();
    }
};

using UmboHalCryptoDeathTest = UmboHalCrypto;

// ---- SHA ---------------------------------------------------------------------

TEST_F(UmboHalCrypto, ShaGivesTheFipsDigestsOfAbcInEveryMode) {
    // Mode and expected digest pairs; the digest's hex length sets the size passed, e.g. 20 bytes
    // for SHA-1 and 28 for SHA-224.
    const struct {
        UmboHalCryptoShaMode mode;
        const char* digest;
    } cases[] = {
        {UmboHalCryptoShaModeSha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {UmboHalCryptoShaModeSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {UmboHalCryptoShaModeSha384, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc23"
                                     "58baeca134c825a7"},
        {UmboHalCryptoShaModeSha512, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a8"
                                     "36ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        // The 244 enumerator computes SHA-224.
        {UmboHalCryptoShaModeSha244, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    };
    const Bytes msg = text_bytes("abc");
    for(const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const Bytes expected = hex(c.digest);
        // Four 0xEE guard bytes follow the digest, e.g. 36 bytes in all for SHA-256, so any write
        // beyond the requested size shows.
        Bytes digest(expected.size() + 4, 0xEE);
        // The size passed is the digest's exact length; the death test below shows a mismatch is
        // fatal.
        ASSERT_TRUE(umbo_hal_crypto_sha(c.mode, msg.data(), static_cast<uint16_t>(msg.size()), digest.data(),
                                        expected.size()));
        EXPECT_EQ(Bytes(digest.begin(), digest.begin() + expected.size()), expected);
        EXPECT_EQ(Bytes(digest.begin() + expected.size(), digest.end()), Bytes(4, 0xEE)) << "wrote past the digest";
    }
}

TEST_F(UmboHalCrypto, ShaFailureIsLoggedWithItsStatus) {
    umbo_test::LogCapture log;
    // The named driver call returns the injected status; the function returns false and logs the
    // status as eight hex digits, 0x1ABCD as 0x0001ABCD.
    sim_netproc_fail("sl_si91x_sha", 0x1ABCDu);
    const Bytes msg = text_bytes("abc");
    uint8_t digest[32];
    EXPECT_FALSE(umbo_hal_crypto_sha(UmboHalCryptoShaModeSha256, msg.data(), 3, digest, sizeof(digest)));
    EXPECT_NE(log.text().find("[Crypto] \x1b[0mFailed, Error Code : 0x0001ABCD\r\n"), std::string::npos)
        << log.text();
}

// Each call runs in a child process: SHA-224 with 32 bytes, SHA-256 with 28, an empty message, the
// MAX sentinel mode, then a null message and a null digest.
TEST_F(UmboHalCryptoDeathTest, ShaRefusesWrongDigestSizesModesAndEmptyMessages) {
    const uint8_t msg[3] = {'a', 'b', 'c'};
    uint8_t digest[64];
    // SHA-224 through the 244 enumerator with a 32-byte buffer.
    EXPECT_EXIT(umbo_hal_crypto_sha(UmboHalCryptoShaModeSha244, msg, 3, digest, 32),
                testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(umbo_hal_crypto_sha(UmboHalCryptoShaModeSha256, msg, 3, digest, 28),
                testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(umbo_hal_crypto_sha(UmboHalCryptoShaModeSha1, msg, 0, digest, 20),
                testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(umbo_hal_crypto_sha(UmboHalCryptoShaModeMAX, msg, 3, digest, 64),
                testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(umbo_hal_crypto_sha(UmboHalCryptoShaModeSha1, nullptr, 3, digest, 20),
                testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(umbo_hal_crypto_sha(UmboHalCryptoShaModeSha1, msg, 3, nullptr, 20),
                testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
}

// ---- HMAC --------------------------------------------------------------------

struct HmacCase {
    UmboHalCryptoHmacShaMode mode;
    const char* digest; // of "what do ya want for nothing?" under "Jefe" (RFC 2202, RFC 4231)
};

const HmacCase kHmacCases[] = {
    {UmboHalCryptoHmacShaModeSha1, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {UmboHalCryptoHmacShaModeSha256, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {UmboHalCryptoHmacShaModeSha384, "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78"
                                     "b3239ecfab21649"},
    {UmboHalCryptoHmacShaModeSha512, "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a"
                                     "6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
};

// Runs init, one digest and deinit on a fresh handle; a failed digest is flagged by EXPECT_TRUE
// but the buffer is still returned, so the caller's comparison also fails.
Bytes hmac(UmboHalCryptoHmacShaMode mode, const Bytes& key, UmboHalCryptoWrappingMode wrapping, const Bytes& msg,
           size_t digest_size) {
    UmboHalCryptoHmac* handle = umbo_hal_crypto_hmac_init(mode, key.data(), key.size(), wrapping);
    Bytes digest(digest_size);
    EXPECT_TRUE(umbo_hal_crypto_hmac_digest(handle, msg.data(), msg.size(), digest.data(), digest.size()));
    umbo_hal_crypto_hmac_deinit(handle);
    return digest;
}

// Every mode uses the same key and message; only the expected digest and its length change.
TEST_F(UmboHalCrypto, HmacGivesTheRfcDigestsInEveryMode) {
    const Bytes msg = text_bytes("what do ya want for nothing?");
    for(const HmacCase& c : kHmacCases) {
        SCOPED_TRACE(c.mode);
        const Bytes expected = hex(c.digest);
        EXPECT_EQ(hmac(c.mode, text_bytes("Jefe"), UmboHalCryptoWrappingModeOff, msg, expected.size()), expected);
    }
}

TEST_F(UmboHalCrypto, HmacUnderAWrappedKeyEqualsHmacUnderThePlainKey) {
    const Bytes msg = text_bytes("what do ya want for nothing?");
    for(const HmacCase& c : kHmacCases) {
        // hex gives the mode's digest length, e.g. 32 for SHA-256.
        const size_t digest_size = hex(c.digest).size();
        // Sizes cover one byte, the edges 16/17 and 64/65, 128 and a large 996, so the wrap sees
        // both whole and partial blocks.
        for(size_t key_size : {1u, 4u, 16u, 17u, 64u, 65u, 128u, 996u}) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", key " << key_size);
            Bytes key(key_size);
            // Key bytes follow i*7+1 truncated to a byte: 1, 8, 15 and so on.
            for(size_t i = 0; i < key_size; i++) key[i] = static_cast<uint8_t>(i * 7 + 1);
            // Room rounded up to whole 16-byte blocks, e.g. 17 gives 32 and 996 gives 1008; the
            // reported size must fit within it.
            Bytes wrapped((key_size + 15) / 16 * 16, 0xEE);
            size_t wrapped_size = 0;
            umbo_hal_crypto_hmac_wrap_key(key.size(), key.data(), c.mode, wrapped.data(), &wrapped_size);
            ASSERT_GT(wrapped_size, 0u);
            ASSERT_LE(wrapped_size, wrapped.size());
            wrapped.resize(wrapped_size);
            // std::min keeps the slice inside key when the wrap is longer, e.g. a 1-byte key
            // against a 16-byte result.
            EXPECT_NE(wrapped, Bytes(key.begin(), key.begin() + std::min(key.size(), wrapped.size())));
            const Bytes plain = hmac(c.mode, key, UmboHalCryptoWrappingModeOff, msg, digest_size);
            // With wrapping on, the engine must unwrap the key first, so the digest equals the
            // plain key's.
            EXPECT_EQ(hmac(c.mode, wrapped, UmboHalCryptoWrappingModeOn, msg, digest_size), plain);
            // The same bytes taken as a plain key are another key.
            EXPECT_NE(hmac(c.mode, wrapped, UmboHalCryptoWrappingModeOff, msg, digest_size), plain);
        }
    }
}

TEST_F(UmboHalCrypto, HmacFailureIsLogged) {
    umbo_test::LogCapture log;
    // The failure is injected before init, yet init completes and only the digest call fails; this
    // message carries no status.
    sim_netproc_fail("sl_si91x_hmac", 0x21u);
    const Bytes key = text_bytes("Jefe");
    UmboHalCryptoHmac* handle =
        umbo_hal_crypto_hmac_init(UmboHalCryptoHmacShaModeSha256, key.data(), key.size(), UmboHalCryptoWrappingModeOff);
    uint8_t digest[32];
    EXPECT_FALSE(umbo_hal_crypto_hmac_digest(handle, key.data(), key.size(), digest, sizeof(digest)));
    umbo_hal_crypto_hmac_deinit(handle);
    EXPECT_NE(log.text().find("[Crypto] \x1b[0mFailed to compute HMAC\r\n"), std::string::npos) << log.text();
}

TEST_F(UmboHalCryptoDeathTest, HmacRefusesADigestSizeOtherThanTheModes) {
    const Bytes key = text_bytes("Jefe");
    // Each mode is given a size belonging to another mode, e.g. 32 for SHA-1; every one must crash
    // in the digest call.
    const struct {
        UmboHalCryptoHmacShaMode mode;
        size_t wrong;
    } cases[] = {{UmboHalCryptoHmacShaModeSha1, 32},
                 {UmboHalCryptoHmacShaModeSha256, 20},
                 {UmboHalCryptoHmacShaModeSha384, 64},
                 {UmboHalCryptoHmacShaModeSha512, 48}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EXIT(
            {
                UmboHalCryptoHmac* handle =
                    umbo_hal_crypto_hmac_init(c.mode, key.data(), key.size(), UmboHalCryptoWrappingModeOff);
                uint8_t digest[64];
                umbo_hal_crypto_hmac_digest(handle, key.data(), key.size(), digest, c.wrong);
            },
            testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    }
}

// ---- AES ---------------------------------------------------------------------

// NIST SP 800-38A, the first two blocks of each example.
const Bytes kAesPlain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");

struct AesCase {
    const char* name;
    UmboHalCryptoAesMode mode;
    const char* key;
    const char* iv; // null: none (ECB)
    const char* cipher;
};

// Each plaintext is two 16-byte blocks, a whole-block length for every mode; keys are 16, 24 or 32
// bytes.
const AesCase kAesCases[] = {
    {"ECB-128", UmboHalCryptoAesModeECB, "2b7e151628aed2a6abf7158809cf4f3c", nullptr,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"},
    {"ECB-256", UmboHalCryptoAesModeECB, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", nullptr,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"},
    {"CBC-128", UmboHalCryptoAesModeCBC, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
    {"CBC-192", UmboHalCryptoAesModeCBC, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "000102030405060708090a0b0c0d0e0f", "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"},
    {"CTR-128", UmboHalCryptoAesModeCTR, "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"},
};

TEST_F(UmboHalCrypto, AesGivesTheNistVectorsWithPlainAndWrappedKeys) {
    for(const AesCase& c : kAesCases) {
        const Bytes key = hex(c.key);
        const Bytes iv = c.iv != nullptr ? hex(c.iv) : Bytes();
        // ECB passes a null IV; the other modes pass their 16-byte IV.
        const uint8_t* iv_ptr = c.iv != nullptr ? iv.data() : nullptr;
        const Bytes expected = hex(c.cipher);
        // A wrapped 24-byte key occupies 32 bytes: the caller pads it.
        Bytes padded((key.size() + 15) / 16 * 16, 0);
        std::memcpy(padded.data(), key.data(), key.size());
        Bytes wrapped(padded.size());
        // Wrapping keeps the length, so wrapped is the padded size: 16 or 32 bytes here.
        umbo_hal_crypto_wrap_key(padded.size(), padded.data(), wrapped.data());
        ASSERT_NE(wrapped, padded);
        for(UmboHalCryptoWrappingMode wrapping : {UmboHalCryptoWrappingModeOff, UmboHalCryptoWrappingModeOn}) {
            SCOPED_TRACE(testing::Message() << c.name << (wrapping == UmboHalCryptoWrappingModeOn ? " wrapped" : ""));
            const Bytes& handed = wrapping == UmboHalCryptoWrappingModeOn ? wrapped : key;
            // The key length passed is the unpadded key.size() even with the wrapped buffer, e.g.
            // 24 for CBC-192 while the buffer holds 32.
            UmboHalCryptoAes* handle = umbo_hal_crypto_aes_init(c.mode, handed.data(), key.size(), wrapping);
            Bytes cipher(kAesPlain.size());
            ASSERT_TRUE(umbo_hal_crypto_aes_encrypt(handle, iv_ptr, kAesPlain.data(), kAesPlain.size(), cipher.data()));
            EXPECT_EQ(cipher, expected);
            Bytes plain(cipher.size());
            // The same handle and IV decrypt the result back, so one handle serves both encryption
            // and decryption.
            ASSERT_TRUE(umbo_hal_crypto_aes_decrypt(handle, iv_ptr, cipher.data(), cipher.size(), plain.data()));
            EXPECT_EQ(plain, kAesPlain);
            umbo_hal_crypto_aes_deinit(handle);
        }
    }
}

TEST_F(UmboHalCrypto, AesTakesTheLongestInputAndAHandleServesManyCalls) {
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    // A CBC handle with the first key of the table, reused for all three calls below.
    UmboHalCryptoAes* handle =
        umbo_hal_crypto_aes_init(UmboHalCryptoAesModeCBC, key.data(), key.size(), UmboHalCryptoWrappingModeOff);
    // The longest input: the last whole block at or below 1400 bytes.
    Bytes input(UMBO_HAL_CRYPTO_AES_MAX_INPUT_SIZE / 16 * 16);
    // Input bytes are their index truncated to a byte; with a 1400-byte limit the input is 1392
    // bytes, 87 blocks.
    for(size_t i = 0; i < input.size(); i++) input[i] = static_cast<uint8_t>(i);
    Bytes first(input.size()), second(input.size()), back(input.size());
    ASSERT_TRUE(umbo_hal_crypto_aes_encrypt(handle, iv.data(), input.data(), input.size(), first.data()));
    ASSERT_TRUE(umbo_hal_crypto_aes_encrypt(handle, iv.data(), input.data(), input.size(), second.data()));
    // Same IV and input give the same output, so no chaining state carries over from one call to
    // the next.
    EXPECT_EQ(first, second);
    // The first 32 bytes differ from the vector's plaintext, so only the
    // round trip is checked here.
    ASSERT_TRUE(umbo_hal_crypto_aes_decrypt(handle, iv.data(), first.data(), first.size(), back.data()));
    EXPECT_EQ(back, input);
    umbo_hal_crypto_aes_deinit(handle);
}

TEST_F(UmboHalCrypto, AesFailuresAreLoggedWithTheirStatus) {
    umbo_test::LogCapture log;
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    UmboHalCryptoAes* handle =
        umbo_hal_crypto_aes_init(UmboHalCryptoAesModeECB, key.data(), key.size(), UmboHalCryptoWrappingModeOff);
    uint8_t out[32];
    // Injected after init and still in effect for both calls, so encryption and decryption each
    // log the status.
    sim_netproc_fail("sl_si91x_aes", 0xBADu);
    EXPECT_FALSE(umbo_hal_crypto_aes_encrypt(handle, nullptr, kAesPlain.data(), kAesPlain.size(), out));
    EXPECT_FALSE(umbo_hal_crypto_aes_decrypt(handle, nullptr, kAesPlain.data(), kAesPlain.size(), out));
    umbo_hal_crypto_aes_deinit(handle);
    const std::string text = log.text();
    EXPECT_NE(text.find("[E][Crypto] \x1b[0mAES encryption failed, Error Code : 0x00000BAD\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[E][Crypto] \x1b[0mAES decryption failed, Error Code : 0x00000BAD\r\n"), std::string::npos)
        << text;
}

TEST_F(UmboHalCryptoDeathTest, AesRefusesMissingIvsBadLengthsAndKeySizes) {
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv(16, 0);
    Bytes input(1408, 0), output(1408);
    // Runs init, one call and deinit on a fresh handle, all inside the child process of each
    // EXPECT_EXIT.
    const auto run = [&](UmboHalCryptoAesMode mode, const uint8_t* with_iv, size_t length, bool decrypt) {
        UmboHalCryptoAes* handle = umbo_hal_crypto_aes_init(mode, key.data(), key.size(), UmboHalCryptoWrappingModeOff);
        if(decrypt) {
            umbo_hal_crypto_aes_decrypt(handle, with_iv, input.data(), length, output.data());
        } else {
            umbo_hal_crypto_aes_encrypt(handle, with_iv, input.data(), length, output.data());
        }
        umbo_hal_crypto_aes_deinit(handle);
    };
    // CBC and CTR need an IV (ECB goes without one: the vectors above).
    EXPECT_EXIT(run(UmboHalCryptoAesModeCBC, nullptr, 16, false), testing::ExitedWithCode(kCrashStatus), "umbo_check");
    EXPECT_EXIT(run(UmboHalCryptoAesModeCTR, nullptr, 16, false), testing::ExitedWithCode(kCrashStatus), "umbo_check");
    EXPECT_EXIT(run(UmboHalCryptoAesModeCBC, nullptr, 16, true), testing::ExitedWithCode(kCrashStatus), "umbo_check");
    // 1408 bytes (over 1400) and 15 bytes (not whole blocks).
    EXPECT_EXIT(run(UmboHalCryptoAesModeCBC, iv.data(), 1408, false), testing::ExitedWithCode(kCrashStatus),
                "umbo_check");
    EXPECT_EXIT(run(UmboHalCryptoAesModeECB, nullptr, 15, false), testing::ExitedWithCode(kCrashStatus), "umbo_check");
    EXPECT_EXIT(run(UmboHalCryptoAesModeECB, nullptr, 1408, true), testing::ExitedWithCode(kCrashStatus),
                "umbo_check");
    // 20 bytes is no AES key size, and a zero length is refused even with wrapping on.
    EXPECT_EXIT(umbo_hal_crypto_aes_init(UmboHalCryptoAesModeECB, key.data(), 20, UmboHalCryptoWrappingModeOff),
                testing::ExitedWithCode(kCrashStatus), "Invalid key size");
    EXPECT_EXIT(umbo_hal_crypto_aes_init(UmboHalCryptoAesModeECB, key.data(), 0, UmboHalCryptoWrappingModeOn),
                testing::ExitedWithCode(kCrashStatus), "Invalid key size");
}

// ---- ECDSA -------------------------------------------------------------------

Bytes sign(const Curve& curve, UmboHalCryptoEcdsaMode mode, UmboHalCryptoWrappingMode wrapping, const Bytes& msg) {
    // A wrapped key is the 32-byte padded buffer, yet the unpadded size (28 for P-224) is passed,
    // as with AES.
    const Bytes key = wrapping == UmboHalCryptoWrappingModeOn ? wrapped_private_key(curve.private_key)
                                                              : curve.private_key;
    UmboHalCryptoEcdsa* handle = umbo_hal_crypto_ecdsa_sign_init(mode, key.data(), curve.private_key.size(), wrapping);
    Bytes signature(UMBO_HAL_CRYPTO_ECDSA_MAX_SIGNATURE_SIZE);
    // length goes in as the buffer's capacity and comes back as the length of the signature
    // written.
    size_t length = signature.size();
    EXPECT_TRUE(umbo_hal_crypto_ecdsa_sign(handle, msg.data(), msg.size(), signature.data(), &length));
    umbo_hal_crypto_ecdsa_deinit(handle);
    // The length must be above 8 and within the buffer; the signature is then trimmed to it.
    EXPECT_GT(length, 8u);
    EXPECT_LE(length, signature.size());
    signature.resize(length);
    return signature;
}

bool verify(const Curve& curve, UmboHalCryptoEcdsaMode mode, const Bytes& msg, const Bytes& signature) {
    UmboHalCryptoEcdsa* handle =
        umbo_hal_crypto_ecdsa_verify_init(mode, curve.public_key.data(), curve.public_key.size());
    // Returns the engine's verdict; the handle is freed on both outcomes.
    const bool ok = umbo_hal_crypto_ecdsa_verify(handle, msg.data(), msg.size(), signature.data(), signature.size());
    umbo_hal_crypto_ecdsa_deinit(handle);
    return ok;
}

TEST_F(UmboHalCrypto, EcdsaSignaturesVerifyOnBothCurvesWithPlainAndWrappedKeys) {
    // Debug level so the mismatch message, logged at debug level, reaches the capture; TearDown
    // restores Info.
    umbo_log_set_level(UmboLogLevelDebug);
    const Bytes msg = text_bytes("sample");
    for(const Curve& curve : curves()) {
        for(UmboHalCryptoEcdsaMode mode :
            {UmboHalCryptoEcdsaModeSha256, UmboHalCryptoEcdsaModeSha384, UmboHalCryptoEcdsaModeSha512}) {
            for(UmboHalCryptoWrappingMode wrapping : {UmboHalCryptoWrappingModeOff, UmboHalCryptoWrappingModeOn}) {
                SCOPED_TRACE(testing::Message() << curve.name << " mode " << mode << " wrapping " << wrapping);
                const Bytes signature = sign(curve, mode, wrapping, msg);
                ASSERT_EQ(signature[0], 0x30) << "a DER sequence";
                EXPECT_TRUE(verify(curve, mode, msg, signature));
                // One bit of the message changed.
                umbo_test::LogCapture log;
                Bytes changed = msg;
                changed[2] ^= 0x01;
                EXPECT_FALSE(verify(curve, mode, changed, signature));
                // A signature that simply does not match is logged at debug level without an error
                // code, unlike a driver failure, which is logged as an error with its status.
                EXPECT_EQ(log.text().find("[D][Crypto] \x1b[0mFailed to verify data\r\n") != std::string::npos, true)
                    << log.text();
                EXPECT_EQ(log.text().find("Error Code"), std::string::npos) << log.text();
            }
        }
    }
}

TEST_F(UmboHalCrypto, EcdsaVerifyChecksTheHashModeAndTheCurve) {
    const Bytes msg = text_bytes("sample");
    // A P-256 signature over SHA-256 must be rejected under SHA-384 and under the P-224 public
    // key.
    const Bytes signature = sign(curves()[1], UmboHalCryptoEcdsaModeSha256, UmboHalCryptoWrappingModeOff, msg);
    EXPECT_TRUE(verify(curves()[1], UmboHalCryptoEcdsaModeSha256, msg, signature));
    EXPECT_FALSE(verify(curves()[1], UmboHalCryptoEcdsaModeSha384, msg, signature));
    EXPECT_FALSE(verify(curves()[0], UmboHalCryptoEcdsaModeSha256, msg, signature));
}

TEST_F(UmboHalCrypto, EcdsaFailuresAreLoggedWithTheirStatus) {
    umbo_test::LogCapture log;
    const Bytes msg = text_bytes("sample");
    const Curve& curve = curves()[1];
    const Bytes signature = sign(curve, UmboHalCryptoEcdsaModeSha256, UmboHalCryptoWrappingModeOff, msg);
    // The injected failure stays active after verify, so the sign call below fails as well; verify
    // logs the status, sign does not.
    sim_netproc_fail("sl_si91x_ecdsa", 0x1D2Fu);
    EXPECT_FALSE(verify(curve, UmboHalCryptoEcdsaModeSha256, msg, signature));
    UmboHalCryptoEcdsa* handle = umbo_hal_crypto_ecdsa_sign_init(UmboHalCryptoEcdsaModeSha256, curve.private_key.data(),
                                                                 curve.private_key.size(), UmboHalCryptoWrappingModeOff);
    uint8_t out[UMBO_HAL_CRYPTO_ECDSA_MAX_SIGNATURE_SIZE];
    size_t length = sizeof(out);
    EXPECT_FALSE(umbo_hal_crypto_ecdsa_sign(handle, msg.data(), msg.size(), out, &length));
    EXPECT_EQ(length, sizeof(out)) << "the length is set only for a signature";
    umbo_hal_crypto_ecdsa_deinit(handle);
    const std::string text = log.text();
    EXPECT_NE(text.find("[E][Crypto] \x1b[0mFailed to verify data, Error Code : 0x00001D2F\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[E][Crypto] \x1b[0mFailed to sign data\r\n"), std::string::npos) << text;
}

TEST_F(UmboHalCryptoDeathTest, EcdsaRefusesOtherKeySizesAndTheWrongHandle) {
    const Bytes key(65, 1);
    // Zero, the sizes next to the accepted 28 and 32, and the public key lengths 57 and 65 are all
    // refused by sign_init.
    for(size_t size : {0u, 27u, 29u, 31u, 33u, 57u, 65u}) {
        SCOPED_TRACE(size);
        EXPECT_EXIT(
            umbo_hal_crypto_ecdsa_sign_init(UmboHalCryptoEcdsaModeSha256, key.data(), size, UmboHalCryptoWrappingModeOff),
            testing::ExitedWithCode(kCrashStatus), "Invalid key size");
    }
    // verify_init refuses the sizes on either side of the accepted public key lengths 57 and 65,
    // and the private sizes 28 and 32.
    for(size_t size : {28u, 32u, 56u, 58u, 64u, 66u}) {
        SCOPED_TRACE(size);
        EXPECT_EXIT(umbo_hal_crypto_ecdsa_verify_init(UmboHalCryptoEcdsaModeSha256, key.data(), size),
                    testing::ExitedWithCode(kCrashStatus), "Invalid key size");
    }
    const Curve& curve = curves()[1];
    uint8_t out[UMBO_HAL_CRYPTO_ECDSA_MAX_SIGNATURE_SIZE];
    size_t length = sizeof(out);
    // A verify handle passed to sign, and below a sign handle passed to verify, must crash: each
    // handle keeps its direction.
    EXPECT_EXIT(
        {
            UmboHalCryptoEcdsa* handle = umbo_hal_crypto_ecdsa_verify_init(
                UmboHalCryptoEcdsaModeSha256, curve.public_key.data(), curve.public_key.size());
            umbo_hal_crypto_ecdsa_sign(handle, out, 4, out, &length);
        },
        testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(
        {
            UmboHalCryptoEcdsa* handle =
                umbo_hal_crypto_ecdsa_sign_init(UmboHalCryptoEcdsaModeSha256, curve.private_key.data(),
                                                curve.private_key.size(), UmboHalCryptoWrappingModeOff);
            umbo_hal_crypto_ecdsa_verify(handle, out, 4, out, 8);
        },
        testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
}

// The signature checked by another implementation: the openssl command line
// with the public key as a DER SubjectPublicKeyInfo.
TEST_F(UmboHalCrypto, OpensslAcceptsTheSignatures) {
    // std::system gives non-zero when openssl is absent, so the test skips instead of failing.
    if(std::system("openssl version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no openssl command";
    }
    // The process id keeps concurrent test processes from sharing the files.
    const fs::path dir = fs::path(testing::TempDir()) / ("umbo_hal_crypto_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto write = [&](const char* name, const Bytes& bytes) {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    // One message is signed with both curves and both key forms.
    const Bytes msg = text_bytes("signed by the crypto engine");
    write("msg", msg);
    for(const Curve& curve : curves()) {
        // The fixed prefix followed by the raw public key forms the DER key file openssl reads
        // with -keyform DER.
        Bytes spki = hex(curve.spki_prefix);
        spki.insert(spki.end(), curve.public_key.begin(), curve.public_key.end());
        // pub.der is rewritten for each curve, before both of that curve's signatures are checked
        // against it.
        write("pub.der", spki);
        for(UmboHalCryptoWrappingMode wrapping : {UmboHalCryptoWrappingModeOff, UmboHalCryptoWrappingModeOn}) {
            SCOPED_TRACE(testing::Message() << curve.name << " wrapping " << wrapping);
            // The engine's DER signature is written as is, the form openssl dgst -verify takes.
            write("sig", sign(curve, UmboHalCryptoEcdsaModeSha256, wrapping, msg));
            const std::string command = "cd '" + dir.string() +
                                        "' && openssl dgst -sha256 -keyform DER -verify pub.der -signature sig msg "
                                        ">/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0);
            // The same files checked with SHA-384 must fail, so a zero status above comes from a
            // real verification.
            const std::string wrong = "cd '" + dir.string() +
                                      "' && openssl dgst -sha384 -keyform DER -verify pub.der -signature sig msg "
                                      ">/dev/null 2>&1";
            EXPECT_NE(std::system(wrong.c_str()), 0) << "the check can fail";
        }
    }
    fs::remove_all(dir);
}

// ---- Key wrapping ------------------------------------------------------------

TEST_F(UmboHalCrypto, WrapKeepsTheLengthAndUsesTheFixedIv) {
    Bytes key(64);
    for(size_t i = 0; i < key.size(); i++) key[i] = static_cast<uint8_t>(i);
    // Sixteen 0xEE guard bytes after a 64-byte key (four blocks) show the wrap writes exactly the
    // key's length.
    Bytes wrapped(key.size() + 16, 0xEE);
    umbo_hal_crypto_wrap_key(key.size(), key.data(), wrapped.data());
    EXPECT_EQ(Bytes(wrapped.begin() + 64, wrapped.end()), Bytes(16, 0xEE)) << "wrote past the key";
    wrapped.resize(key.size());
    EXPECT_NE(wrapped, key);
    // The driver's own wrap with the build's IV gives the same bytes.
    sl_si91x_wrap_config_t config{};
    config.padding = SL_SI91X_WRAP_NO_PADDING;
    config.key_config.key_type = SL_SI91X_TRANSPARENT_KEY;
    config.key_config.key_size = static_cast<uint32_t>(key.size());
    config.key_config.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    std::memcpy(config.key_config.wrap_iv, UMBO_HAL_CRYPTO_WRAP_IV, UMBO_HAL_CRYPTO_WRAP_IV_SIZE);
    config.key_config.key = key.data();
    Bytes direct(key.size());
    uint32_t length = 0;
    ASSERT_EQ(sl_si91x_wrap(&config, direct.data(), &length), SL_STATUS_OK);
    // The driver reports the wrapped length, equal to the input for a whole-block key with no
    // padding.
    EXPECT_EQ(length, key.size());
    EXPECT_EQ(direct, wrapped);
}

TEST_F(UmboHalCryptoDeathTest, WrapRefusesPartialBlocksAndDiesOnAFailedWrap) {
    // Buffers of 1416 bytes hold the largest size passed below.
    const Bytes key(1416, 1);
    Bytes out(1416);
    // 28 is not a multiple of 16; 1408 is 88 whole blocks yet is still refused by size.
    EXPECT_EXIT(umbo_hal_crypto_wrap_key(28, key.data(), out.data()), testing::ExitedWithCode(kCrashStatus),
                "Invalid key size");
    EXPECT_EXIT(umbo_hal_crypto_wrap_key(1408, key.data(), out.data()), testing::ExitedWithCode(kCrashStatus),
                "Invalid key size");
    size_t wrapped_size = 0;
    // The HMAC wrap refuses 1401 bytes through umbo_check rather than with the key-size message.
    EXPECT_EXIT(umbo_hal_crypto_hmac_wrap_key(1401, key.data(), UmboHalCryptoHmacShaModeSha256, out.data(),
                                              &wrapped_size),
                testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    // A refused driver wrap is fatal, unlike the logged failures of hashing, HMAC, AES and ECDSA.
    EXPECT_EXIT(
        {
            sim_netproc_fail("sl_si91x_wrap", 0x77u);
            umbo_hal_crypto_wrap_key(32, key.data(), out.data());
        },
        testing::ExitedWithCode(kCrashStatus), "Failed to wrap key");
}

} // namespace
