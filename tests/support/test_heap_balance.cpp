// The heap-balance check of the unit tests' main: a measurement that sees a
// leak, and the main failing a test that leaks unless it opted out.

#include "umbo/core/memmgr.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include <unistd.h>

using umbo_test::HeapBalance;

namespace {

// Runs this test binary on one test; its output and exit status.
struct SelfRun {
    std::string output;
    int status = -1;
};

SelfRun run_self(const char* test) {
    SelfRun run;
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if(length <= 0) return run;
    self[length] = '\0';
    std::string command = std::string("'") + self + "' --gtest_also_run_disabled_tests --gtest_filter=";
    command += test;
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if(pipe == nullptr) return run;
    char buffer[512];
    size_t n;
    while((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
    run.status = pclose(pipe);
    return run;
}

void* g_kept = nullptr;

} // namespace

TEST(HeapBalance, SeesABlockNotFreedAndItsFree) {
    HeapBalance balance;
    balance.start();
    void* block = umbo_malloc(64);
    testing::AssertionResult leaked = balance.check(0);
    EXPECT_FALSE(leaked);
    EXPECT_NE(std::string(leaked.message()).find("the test leaked 72 bytes of firmware heap"),
              std::string::npos)
        << leaked.message();
    umbo_free(block);
    EXPECT_TRUE(balance.check(0));
}

TEST(HeapBalance, WaitsForAFreeWithinTheSettleTime) {
    std::atomic<void*> block{nullptr};
    // The thread is made before the measurement starts: only the block counts.
    UmboThread* thread = umbo_test::start_thread("Freer", [&block] {
        while(block.load() == nullptr) umbo_delay_tick(1);
        umbo_delay_tick(50);
        umbo_free(block.load());
    });
    HeapBalance balance;
    balance.start();
    block = umbo_malloc(64);
    EXPECT_TRUE(balance.check(umbo_test::kHeapSettleMs));
    umbo_test::finish(thread);
}

TEST(HeapBalance, TheMainFailsATestThatLeaks) {
    SelfRun run = run_self("HeapBalanceProbe.DISABLED_Leaks");
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("the test leaked"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[  FAILED  ] HeapBalanceProbe.DISABLED_Leaks"), std::string::npos)
        << run.output;
}

TEST(HeapBalance, TheMainLetsATestKeepObjectsWhenItSaysSo) {
    SelfRun run = run_self("HeapBalanceProbe.DISABLED_KeepsOnPurpose");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[       OK ] HeapBalanceProbe.DISABLED_KeepsOnPurpose"),
              std::string::npos)
        << run.output;
}

// Run only by the two tests above, in a process of their own.
TEST(HeapBalanceProbe, DISABLED_Leaks) {
    g_kept = umbo_malloc(64);
}

TEST(HeapBalanceProbe, DISABLED_KeepsOnPurpose) {
    umbo_test::keeps_heap_objects("the block stays for the process");
    g_kept = umbo_malloc(64);
}
