// Smoke test of the mbedTLS build: the library compiles with the firmware's
// configuration, links, and SHA-256 gives the standard test vectors.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include "mbedtls/sha256.h"

namespace {

// One test vector: a NUL-terminated message and its expected 32-byte SHA-256 digest.
struct DigestCase {
    const char* message;
    uint8_t digest[32];
};

// FIPS 180-2 test vectors.
const DigestCase kCases[] = {
    {"abc",
     {0xBA, 0x78, 0x16, 0xBF, 0x8F, 0x01, 0xCF, 0xEA, 0x41, 0x41, 0x40, 0xDE, 0x5D, 0xAE, 0x22, 0x23,
      0xB0, 0x03, 0x61, 0xA3, 0x96, 0x17, 0x7A, 0x9C, 0xB4, 0x10, 0xFF, 0x61, 0xF2, 0x00, 0x15, 0xAD}},
    {"",
     {0xE3, 0xB0, 0xC4, 0x42, 0x98, 0xFC, 0x1C, 0x14, 0x9A, 0xFB, 0xF4, 0xC8, 0x99, 0x6F, 0xB9, 0x24,
      0x27, 0xAE, 0x41, 0xE4, 0x64, 0x9B, 0x93, 0x4C, 0xA4, 0x95, 0x99, 0x1B, 0x78, 0x52, 0xB8, 0x55}},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     {0x24, 0x8D, 0x6A, 0x61, 0xD2, 0x06, 0x38, 0xB8, 0xE5, 0xC0, 0x26, 0x93, 0x0C, 0x3E, 0x60, 0x39,
      0xA3, 0x3C, 0xE4, 0x59, 0x64, 0xFF, 0x21, 0x67, 0xF6, 0xEC, 0xED, 0xD4, 0x19, 0xDB, 0x06, 0xC1}},
};

TEST(MbedtlsSmoke, Sha256OneShotMatchesVectors) {
    for(const DigestCase& c : kCases) {
        SCOPED_TRACE(c.message);
        uint8_t digest[32];
        // Zeroing the buffer first means a call that returns 0 without writing the digest still
        // fails the compare. The empty message is hashed with length 0.
        memset(digest, 0, sizeof(digest));
        ASSERT_EQ(0, mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(c.message),
                                        strlen(c.message), digest, 0 /* SHA-256, not SHA-224 */));
        EXPECT_EQ(0, memcmp(c.digest, digest, sizeof(digest)));
    }
}

TEST(MbedtlsSmoke, Sha256StreamedByteByByteMatchesOneShot) {
    // The 56-byte vector is fed one byte per update call. This exercises the context's buffering
    // across calls, and a padding that spills into a second 64-byte block.
    const DigestCase& c = kCases[2];
    mbedtls_sha256_context ctx;
    mbedtls_sha256_init(&ctx);
    ASSERT_EQ(0, mbedtls_sha256_starts_ret(&ctx, 0));
    for(size_t i = 0; i < strlen(c.message); i++) {
        ASSERT_EQ(0, mbedtls_sha256_update_ret(&ctx, reinterpret_cast<const unsigned char*>(c.message + i), 1));
    }
    uint8_t digest[32];
    ASSERT_EQ(0, mbedtls_sha256_finish_ret(&ctx, digest));
    // Freed after finish; the digest has already been copied into the local buffer.
    mbedtls_sha256_free(&ctx);
    EXPECT_EQ(0, memcmp(c.digest, digest, sizeof(digest)));
}

}  // namespace
