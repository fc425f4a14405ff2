// mbedTLS's hardware entropy source on the network processor's TRNG, and PSA
// seeded from it: a PSA key pair signs through the crypto engine.

#include "mbedtls/entropy.h"
#include "netproc_bringup.h"
#include "netproc_crypto.h"
#include "psa/crypto.h"
#include "sim_netproc.h"
#include "sim_netproc_flash.h"
#include "umbo_hal/umbo_hal_crypto.h"
#include "umbo/core/check.h"
#include "umbo_hal/umbo_hal_mbedtls.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Positional initialiser for the driver configuration, with fields in declaration order, used to
// bring the driver up.
const sl_wifi_device_configuration_t kConfiguration = {
    0, nullptr, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_WORLD_DOMAIN, {}, 1, 1, 1, 0, 0};

// Words 0x04030201, 0x08070605, ...: the bytes 1, 2, 3, ... in memory order.
uint32_t counting_source(void* context) {
    // context points at the next word. Each call returns it and raises every byte by 4. Byte 4
    // reaches 256 after 63 words (252 bytes), so later words carry; the poll test still passes
    // because it rebuilds its expected bytes from the same source.
    uint32_t* next = static_cast<uint32_t*>(context);
    uint32_t word = *next;
    *next += 0x04040404u;
    return word;
}

class UmboHalMbedtls : public testing::Test {
protected:
    void SetUp() override {
        // Reset before sl_wifi_init so that each test starts with the driver up and no failures or
        // busy counts left over.
        sim_netproc_reset();
        ASSERT_EQ(sl_wifi_init(&kConfiguration, nullptr, nullptr), SL_STATUS_OK);
    }
    void TearDown() override {
        sim_netproc_reset(); // driver down, failures cleared, host random source back
    }
};

using UmboHalMbedtlsDeathTest = UmboHalMbedtls;

TEST_F(UmboHalMbedtls, PollFillsEveryByteFromTheGenerator) {
    // Lengths around the 128-byte draw size, plus 0, ends that are not word aligned, and a length
    // that needs several draws.
    for(size_t len : {0u, 1u, 4u, 5u, 127u, 128u, 129u, 300u}) {
        SCOPED_TRACE(len);
        uint32_t next = 0x04030201u;
        sim_netproc_set_random_source(counting_source, &next);
        // Four guard bytes past len catch any write beyond the requested length.
        Bytes out(len + 4, 0xEE);
        // A value the call must overwrite, including with 0 when len is 0.
        size_t olen = 12345;
        ASSERT_EQ(mbedtls_hardware_poll(nullptr, out.data(), len, &olen), 0);
        EXPECT_EQ(olen, len);
        // The same bytes as the driver's draws of up to 128 bytes give from
        // the same generator run.
        next = 0x04030201u;
        Bytes expected;
        // Draws of 128 bytes and then a final partial one: 300 gives 128, 128 and 44.
        for(size_t done = 0; done < len; done += 128) {
            // 32 words hold the largest draw of 128 bytes.
            uint32_t words[32];
            const size_t chunk = std::min<size_t>(len - done, 128);
            ASSERT_EQ(sl_si91x_trng_get_random_num(words, static_cast<uint16_t>(chunk)), SL_STATUS_OK);
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
            expected.insert(expected.end(), bytes, bytes + chunk);
        }
        EXPECT_EQ(Bytes(out.begin(), out.begin() + len), expected);
        if(len != 0) {
            EXPECT_NE(Bytes(out.begin(), out.begin() + len), Bytes(len, 0)) << "nothing drawn";
        }
        EXPECT_EQ(Bytes(out.begin() + len, out.end()), Bytes(4, 0xEE)) << "wrote past the buffer";
    }
}

TEST_F(UmboHalMbedtls, PollDrawsAgainWhileTheGeneratorIsBusyAndGivesUpAfterTheLimit) {
    uint8_t out[64];
    size_t olen = 0;
    // The generator reports busy this many times. Exactly the limit still succeeds, and one more
    // fails.
    sim_netproc_trng_busy(UMBO_HAL_MBEDTLS_TRNG_BUSY_RETRIES);
    EXPECT_EQ(mbedtls_hardware_poll(nullptr, out, sizeof(out), &olen), 0);
    EXPECT_EQ(olen, sizeof(out));

    sim_netproc_trng_busy(UMBO_HAL_MBEDTLS_TRNG_BUSY_RETRIES + 1);
    olen = 99;
    EXPECT_EQ(mbedtls_hardware_poll(nullptr, out, sizeof(out), &olen), MBEDTLS_ERR_ENTROPY_SOURCE_FAILED);
    // On failure olen is set to 0 rather than left at the caller's value.
    EXPECT_EQ(olen, 0u);
}

TEST_F(UmboHalMbedtls, PollFailsWithTheDriverDownOrAFailingGenerator) {
    uint8_t out[16];
    size_t olen = 99;
    // Makes the generator call fail with that status. The poll turns any failure into the entropy
    // error.
    sim_netproc_fail("sl_si91x_trng_get_random_num", 0x31u);
    EXPECT_EQ(mbedtls_hardware_poll(nullptr, out, sizeof(out), &olen), MBEDTLS_ERR_ENTROPY_SOURCE_FAILED);
    EXPECT_EQ(olen, 0u);
    // Reset also takes the driver down, so the second poll covers the case of an uninitialised
    // driver.
    sim_netproc_reset();
    olen = 99;
    EXPECT_EQ(mbedtls_hardware_poll(nullptr, out, sizeof(out), &olen), MBEDTLS_ERR_ENTROPY_SOURCE_FAILED);
    EXPECT_EQ(olen, 0u);
}

// PSA's state lives for the process, so the first initialisation (driver
// down: no entropy) runs in a child of its own.
TEST_F(UmboHalMbedtlsDeathTest, PsaInitialisesOnlyOnceTheDriverIsUp) {
    // Each exit path crashes with its own message. Only the last one, reached when PSA first fails
    // and then succeeds with the driver up, matches the expected text.
    EXPECT_EXIT(
        {
            sim_netproc_reset();
            if(psa_crypto_init() == PSA_SUCCESS) umbo_crash("PSA seeded without the driver");
            if(sl_wifi_init(&kConfiguration, nullptr, nullptr) != SL_STATUS_OK) umbo_crash("driver");
            if(psa_crypto_init() != PSA_SUCCESS) umbo_crash("PSA failed with the driver up");
            umbo_crash("PSA initialised after a retry");
        },
        testing::ExitedWithCode(umbo_test::kCrashStatus), "PSA initialised after a retry");
}

TEST_F(UmboHalMbedtls, APsaKeyPairSignsThroughTheCryptoEngine) {
    umbo_test::keeps_heap_objects("PSA's generator and key slots live for the process");
    ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
    // Calling init again after a success returns success again.
    ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS) << "a second call";
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, 256);
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_EXPORT | PSA_KEY_USAGE_SIGN_MESSAGE);
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    psa_key_id_t key = 0;
    ASSERT_EQ(psa_generate_key(&attributes, &key), PSA_SUCCESS);
    uint8_t private_key[32];
    uint8_t public_key[65];
    size_t length = 0;
    // 32 bytes is a P-256 private scalar and 65 bytes an uncompressed public point. Both exact
    // lengths are checked.
    ASSERT_EQ(psa_export_key(key, private_key, sizeof(private_key), &length), PSA_SUCCESS);
    ASSERT_EQ(length, sizeof(private_key));
    ASSERT_EQ(psa_export_public_key(key, public_key, sizeof(public_key), &length), PSA_SUCCESS);
    ASSERT_EQ(length, sizeof(public_key));
    // The key is destroyed once exported. Signing below goes through the crypto engine with the
    // raw bytes, not through PSA.
    ASSERT_EQ(psa_destroy_key(key), PSA_SUCCESS);

    const uint8_t msg[] = "seeded from the network processor";
    UmboHalCryptoEcdsa* signer = umbo_hal_crypto_ecdsa_sign_init(UmboHalCryptoEcdsaModeSha256, private_key,
                                                                 sizeof(private_key), UmboHalCryptoWrappingModeOff);
    uint8_t signature[UMBO_HAL_CRYPTO_ECDSA_MAX_SIGNATURE_SIZE];
    // Goes in as the buffer's capacity and comes back as the signature's length, which verify then
    // uses.
    size_t signature_length = sizeof(signature);
    ASSERT_TRUE(umbo_hal_crypto_ecdsa_sign(signer, msg, sizeof(msg), signature, &signature_length));
    umbo_hal_crypto_ecdsa_deinit(signer);
    UmboHalCryptoEcdsa* verifier =
        umbo_hal_crypto_ecdsa_verify_init(UmboHalCryptoEcdsaModeSha256, public_key, sizeof(public_key));
    EXPECT_TRUE(umbo_hal_crypto_ecdsa_verify(verifier, msg, sizeof(msg), signature, signature_length));
    umbo_hal_crypto_ecdsa_deinit(verifier);

    uint8_t first[32] = {}, second[32] = {};
    ASSERT_EQ(psa_generate_random(first, sizeof(first)), PSA_SUCCESS);
    ASSERT_EQ(psa_generate_random(second, sizeof(second)), PSA_SUCCESS);
    // Two draws must differ, so the generator is not returning a fixed output.
    EXPECT_NE(Bytes(first, first + 32), Bytes(second, second + 32));
}

} // namespace
