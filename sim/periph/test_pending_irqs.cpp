// The stand-ins' lock-then-raise helper: interrupts asked for under a
// stand-in's lock are raised once each, only after the lock is left.

#include "periph_internal.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

std::mutex g_mutex;
std::vector<uint32_t> g_raised;
std::vector<bool> g_lock_free_when_raised;

// Stands in for the interrupt controller: records the line and whether the
// stand-in's lock was free at that moment.
void record_raise(uint32_t irq) {
    g_raised.push_back(irq);
    bool free = g_mutex.try_lock();
    if(free) g_mutex.unlock();
    g_lock_free_when_raised.push_back(free);
}

class PendingIrqs : public testing::Test {
protected:
    void SetUp() override {
        g_raised.clear();
        g_lock_free_when_raised.clear();
    }
};

TEST_F(PendingIrqs, LockedThenRaiseRaisesEachNotedLineOnceAfterTheLockIsLeft) {
    int result = periph::locked_then_raise(
        g_mutex,
        [](periph::PendingIrqs& raise) {
            raise.add(49);
            raise.add(10);
            raise.add(49);
            EXPECT_TRUE(g_raised.empty()) << "raised while the lock is held";
            return 7;
        },
        record_raise);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(g_raised, (std::vector<uint32_t>{10, 49}));
    EXPECT_EQ(g_lock_free_when_raised, (std::vector<bool>{true, true}));
}

TEST_F(PendingIrqs, NothingNotedRaisesNothingAndLeavesTheLock) {
    periph::locked_then_raise(g_mutex, [](periph::PendingIrqs&) {}, record_raise);
    EXPECT_TRUE(g_raised.empty());
    ASSERT_TRUE(g_mutex.try_lock());
    g_mutex.unlock();
}

TEST_F(PendingIrqs, RaiseAfterUnlockLeavesTheLockAndForgetsWhatItRaised) {
    periph::PendingIrqs raise(record_raise);
    std::unique_lock<std::mutex> lock(g_mutex);
    raise.add(52);
    raise.add(128); // past the controller's lines: ignored
    EXPECT_FALSE(raise.empty());
    raise.raise_after_unlock(lock);
    EXPECT_FALSE(lock.owns_lock());
    EXPECT_TRUE(raise.empty());
    EXPECT_EQ(g_raised, (std::vector<uint32_t>{52}));
    EXPECT_EQ(g_lock_free_when_raised, (std::vector<bool>{true}));

    // Taken again and left again with nothing noted: no second raise.
    lock.lock();
    raise.raise_after_unlock(lock);
    EXPECT_EQ(g_raised.size(), 1u);
}

} // namespace
