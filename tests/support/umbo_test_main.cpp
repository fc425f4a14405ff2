// main() of the unit tests: boots the core as the firmware does, then runs
// every test case in an Umbo thread ("TestRunner") while "Init" stays as the
// thread reaper. The process ends with the tests' result.

#include "umbo/core/check.h"
#include "umbo/core/core.h"
#include "umbo/core/thread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr uint32_t kRunnerStack = 0x3FFFC; // the largest stack a thread may ask for

int32_t runner(void*) {
    int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(result);
}

int32_t init(void*) {
    UmboThread* thread = umbo_thread_alloc_ex("TestRunner", kRunnerStack, runner, nullptr);
    umbo_thread_start(thread);
    umbo_background();
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    umbo_init();
    UmboThread* thread = umbo_thread_alloc_ex("Init", 2048, init, nullptr);
    umbo_thread_start(thread);
    umbo_run();
    umbo_crash("Kernel is Dead");
}
