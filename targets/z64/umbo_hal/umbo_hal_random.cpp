/*
 * Reads the generator shared with the network processor one 32-bit word at a time, running it only
 * for the span of a single fill.
 */
#include "umbo_hal/umbo_hal_random.h"

#include "netproc_random.h"
#include "periph_clock.h"
#include "umbo/core/check.h"
#include "umbo/core/log.h"

extern "C" {

void umbo_hal_random_init(void) {
    umbo_log_print_format(UmboLogLevelDebug, "RNG", "Initializing RNG");
    periph_clock_gate(PeriphClockGateRng, true);
}

void umbo_hal_random_fill_buf(uint8_t* buf, size_t len) {
    umbo_check(buf != nullptr || len == 0);
    netproc_rng_start();
    for(size_t offset = 0; offset < len; offset += sizeof(uint32_t)) {
        uint32_t word = netproc_rng_read();
        size_t remaining = len - offset;
        // The last word is trimmed: for len 6, two words are read, copying 4 and then 2 bytes.
        memcpy(buf + offset, &word, remaining < sizeof(word) ? remaining : sizeof(word));
    }
    netproc_rng_stop();
}

} // extern "C"
