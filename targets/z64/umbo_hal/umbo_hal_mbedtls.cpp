/*
 * Supplies mbedTLS's hardware entropy poll from the network processor's true random generator,
 * drawing through a 128-byte stack buffer that is zeroed before each return, on success or
 * failure.
 */
#include "umbo_hal/umbo_hal_mbedtls.h"

#include "mbedtls/entropy.h"
#include "mbedtls/entropy_poll.h"
#include "netproc_crypto.h"
#include "umbo/core/check.h"

#include <string.h>

namespace {

// One draw: at most this many bytes (a whole number of words).
constexpr size_t kChunkWords = 32;

} // namespace

extern "C" int mbedtls_hardware_poll(void* data, unsigned char* output, size_t len, size_t* olen) {
    (void)data;
    umbo_check(output != nullptr || len == 0);
    umbo_check(olen != nullptr);
    *olen = 0;
    uint32_t words[kChunkWords];
    size_t done = 0;
    uint32_t busy = 0;
    while(done < len) {
        const size_t remaining = len - done;
        // sizeof(words) is 128 bytes, so a 300-byte request draws 128, 128, then 44, and the
        // uint16_t cast never truncates.
        const size_t chunk = remaining < sizeof(words) ? remaining : sizeof(words);
        const sl_status_t status = sl_si91x_trng_get_random_num(words, static_cast<uint16_t>(chunk));
        // A busy answer redraws the same chunk without advancing; busy resets after each good
        // draw, so the limit counts consecutive busy answers only.
        if(status == SL_STATUS_TRNG_DUPLICATE_ENTROPY && busy < UMBO_HAL_MBEDTLS_TRNG_BUSY_RETRIES) {
            busy++;
            continue;
        }
        if(status != SL_STATUS_OK) {
            memset(words, 0, sizeof(words));
            return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
        }
        busy = 0;
        memcpy(output + done, words, chunk);
        done += chunk;
    }
    memset(words, 0, sizeof(words));
    *olen = len;
    return 0;
}
