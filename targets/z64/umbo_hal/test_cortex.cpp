// Microsecond timing on the cycle counter: delays, timers and their bounds.

#include "umbo_hal/umbo_hal_cortex.h"
#include "umbo/port/port.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

namespace {

using umbo_test::kCrashStatus;

constexpr uint32_t kCyclesPerUs = 180;
constexpr uint32_t kLargestUs = 23860928; // at 180 MHz

TEST(UmboHalCortex, DelayWaitsAtLeastItsLengthAndZeroReturnsAtOnce) {
    for(uint32_t us : {0u, 1u, 250u, 2000u}) {
        SCOPED_TRACE(us);
        uint32_t before = umbo_port_cycle_counter();
        umbo_hal_cortex_delay_us(us);
        uint32_t elapsed = umbo_port_cycle_counter() - before;
        EXPECT_GE(elapsed, us * kCyclesPerUs);
        if(us == 0) {
            EXPECT_LT(elapsed, 180000000u); // far below a second: nothing was waited for
        }
    }
}

TEST(UmboHalCortex, LengthBoundIsTheLargestThatFitsThirtyTwoBits) {
    UmboHalCortexTimer timer = umbo_hal_cortex_timer_get(kLargestUs);
    EXPECT_EQ(timer.value, 4294967040u);
    EXPECT_FALSE(umbo_hal_cortex_timer_is_expired(timer));

    EXPECT_EXIT(umbo_hal_cortex_timer_get(kLargestUs + 1), testing::ExitedWithCode(kCrashStatus),
                "umbo_check failed");
    EXPECT_EXIT(umbo_hal_cortex_delay_us(kLargestUs + 1), testing::ExitedWithCode(kCrashStatus),
                "umbo_check failed");
    EXPECT_EXIT(umbo_hal_cortex_delay_us(0xFFFFFFFFu), testing::ExitedWithCode(kCrashStatus),
                "umbo_check failed");
}

TEST(UmboHalCortex, ExpiryIsComputedModuloTheCounterWrap) {
    struct Case {
        uint32_t start;
        uint32_t value;
        uint32_t now;
        bool expired;
    };
    const Case cases[] = {
        // Armed 0x100 cycles before the wrap, 0x200 long: expires at 0x100.
        {0xFFFFFF00u, 0x200u, 0xFFFFFF00u, false},
        {0xFFFFFF00u, 0x200u, 0xFFFFFFFFu, false},
        {0xFFFFFF00u, 0x200u, 0x00000000u, false},
        {0xFFFFFF00u, 0x200u, 0x000000FFu, false},
        {0xFFFFFF00u, 0x200u, 0x00000100u, true},
        {0xFFFFFF00u, 0x200u, 0x00001000u, true},
        // Without a wrap.
        {0x1000u, 0x10u, 0x100Fu, false},
        {0x1000u, 0x10u, 0x1010u, true},
        // A zero length is expired at once.
        {0xFFFFFFFFu, 0u, 0xFFFFFFFFu, true},
        // The longest timer spans almost the whole counter range.
        {0x80000000u, 4294967040u, 0x7FFFFEFFu, false},
        {0x80000000u, 4294967040u, 0x7FFFFF00u, true},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << " " << c.value << " " << c.now);
        EXPECT_EQ(umbo_hal_cortex_timer_is_expired_at(UmboHalCortexTimer{c.start, c.value}, c.now), c.expired);
    }
}

TEST(UmboHalCortex, TimerOnTheLiveCounterExpiresAcrossAWrap) {
    // Armed 0x1000 cycles "ago" even when that lies before a wrap of the counter.
    uint32_t now = umbo_port_cycle_counter();
    EXPECT_TRUE(umbo_hal_cortex_timer_is_expired(UmboHalCortexTimer{now - 0x1000u, 0x800u}));
    EXPECT_FALSE(umbo_hal_cortex_timer_is_expired(UmboHalCortexTimer{now - 0x1000u, 0xFFFFFFF0u}));

    UmboHalCortexTimer timer = umbo_hal_cortex_timer_get(1500);
    EXPECT_EQ(timer.value, 1500u * kCyclesPerUs);
    umbo_hal_cortex_timer_wait(timer);
    EXPECT_TRUE(umbo_hal_cortex_timer_is_expired(timer));
    EXPECT_GE(umbo_port_cycle_counter() - timer.start, 1500u * kCyclesPerUs);
}

} // namespace
