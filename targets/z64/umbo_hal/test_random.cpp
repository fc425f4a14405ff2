// The hardware random source: words from the generator, four bytes at a time.

#include "netproc_random.h"
#include "periph_clock.h"
#include "sim_netproc.h"
#include "umbo_hal/umbo_hal_random.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using umbo_test::kCrashStatus;

// Words 0x04030201, 0x08070605, ...: the bytes 1, 2, 3, ... in memory order.
uint32_t counting_source(void* context) {
    // context holds the next word. Each call returns it and adds 4 to every byte.
    uint32_t* next = static_cast<uint32_t*>(context);
    uint32_t word = *next;
    *next += 0x04040404u;
    return word;
}

class UmboHalRandom : public testing::Test {
protected:
    void SetUp() override {
        // Each test draws from the counting source. TearDown clears it by passing null.
        sim_netproc_set_random_source(counting_source, &next_);
    }
    void TearDown() override {
        sim_netproc_set_random_source(nullptr, nullptr);
    }
    uint32_t next_ = 0x04030201u;
};

TEST_F(UmboHalRandom, InitLogsAndOpensTheGeneratorsClock) {
    umbo_log_set_level(UmboLogLevelDebug);
    umbo_test::LogCapture log;
    umbo_hal_random_init();
    EXPECT_NE(log.text().find("[D][RNG] \x1b[0mInitializing RNG\r\n"), std::string::npos) << log.text();
    EXPECT_TRUE(periph_clock_gate_is_on(PeriphClockGateRng));
    umbo_log_set_level(UmboLogLevelInfo);
}

TEST_F(UmboHalRandom, FillTakesOneWordPerFourBytesAndCopiesOnlyTheRest) {
    struct Case {
        size_t length;
        uint32_t words;
    };
    // One word per started group of four bytes: 5 bytes take 2 words, and only the first byte of
    // the second word is copied.
    const Case cases[] = {{0, 0}, {1, 1}, {3, 1}, {4, 1}, {5, 2}, {7, 2}, {8, 2}, {9, 3}, {64, 16}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.length);
        next_ = 0x04030201u;
        // Eight guard bytes show that the partial last word is not written past length.
        std::vector<uint8_t> buffer(c.length + 8, 0xEE);
        uint32_t before = sim_netproc_rng_words_read();
        umbo_hal_random_fill_buf(buffer.data(), c.length);
        EXPECT_EQ(sim_netproc_rng_words_read() - before, c.words);
        for(size_t i = 0; i < buffer.size(); i++) {
            // Bytes count 1, 2, 3 from the start because the words are copied in memory order from
            // one run of the source.
            EXPECT_EQ(buffer[i], i < c.length ? static_cast<uint8_t>(i + 1) : 0xEE) << "byte " << i;
        }
        // The generator is stopped again: its register reads 0.
        EXPECT_EQ(netproc_rng_read(), 0u);
    }
}

TEST_F(UmboHalRandom, NullBufferIsFatalUnlessEmpty) {
    // A null buffer with length zero does nothing and is accepted.
    umbo_hal_random_fill_buf(nullptr, 0);
    EXPECT_EXIT(umbo_hal_random_fill_buf(nullptr, 7), testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
}

} // namespace
