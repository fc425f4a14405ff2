// lwIP's operating-system layer on the core: mailbox time-outs and limits,
// semaphores, threads that free their own record, the core-lock check, and
// the misuse that must stop the firmware.

#include "umbo_test.h"

#include "lwip/sys.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"

#include "umbo/core/kernel.h"
#include "umbo/core/semaphore.h"
#include "umbo/core/thread.h"

#include <atomic>
#include <cstring>
#include <string>

using umbo_test::kCrashStatus;

namespace {

TEST(SysArchMailbox, TimedFetchOnAnEmptyMailboxTimesOutAndStoresNull) {
    sys_mbox_t mbox = nullptr;
    ASSERT_EQ(ERR_OK, sys_mbox_new(&mbox, 2));
    // The slot starts pointing at a local so the check below can see the time-out overwrite it
    // with null.
    int marker = 0;
    void* message = &marker;
    // A 10 ms timeout is a finite wait in ticks; on expiry the slot is cleared and
    // SYS_ARCH_TIMEOUT is returned, while only a zero timeout would wait forever.
    EXPECT_EQ(SYS_ARCH_TIMEOUT, sys_arch_mbox_fetch(&mbox, &message, 10));
    EXPECT_EQ(nullptr, message);
    // A null slot receives into scratch.
    EXPECT_EQ(SYS_ARCH_TIMEOUT, sys_arch_mbox_fetch(&mbox, nullptr, 10));
    message = &marker;
    EXPECT_EQ(SYS_MBOX_EMPTY, sys_arch_mbox_tryfetch(&mbox, &message));
    EXPECT_EQ(nullptr, message);
    // sys_mbox_free sets the handle to null after freeing the queue, and sys_mbox_valid must then
    // reject it.
    sys_mbox_free(&mbox);
    EXPECT_FALSE(sys_mbox_valid(&mbox));
}

TEST(SysArchMailbox, PostsArriveInOrderAndAFullMailboxRefusesATryPost) {
    sys_mbox_t mbox = nullptr;
    ASSERT_EQ(ERR_OK, sys_mbox_new(&mbox, 2));
    int first = 1;
    int second = 2;
    int third = 3;
    // Capacity is two pointers: the blocking post and one trypost fill it, so the third zero-wait
    // put is refused with ERR_MEM; the fromisr variant forwards to the same call.
    sys_mbox_post(&mbox, &first);
    EXPECT_EQ(ERR_OK, sys_mbox_trypost(&mbox, &second));
    EXPECT_EQ(ERR_MEM, sys_mbox_trypost(&mbox, &third));
    EXPECT_EQ(ERR_MEM, sys_mbox_trypost_fromisr(&mbox, &third));

    void* message = nullptr;
    // A zero timeout waits forever here, so this returns at once only because a message is queued;
    // first then second shows first-in first-out order, and tryfetch reports success as 0.
    EXPECT_EQ(1u, sys_arch_mbox_fetch(&mbox, &message, 0));
    EXPECT_EQ(&first, message);
    EXPECT_EQ(0u, sys_arch_mbox_tryfetch(&mbox, &message));
    EXPECT_EQ(&second, message);
    sys_mbox_free(&mbox);
}

TEST(SysArchSemaphore, WaitTimesOutThenSeesASignal) {
    sys_sem_t sem = nullptr;
    ASSERT_EQ(ERR_OK, sys_sem_new(&sem, 0));
    EXPECT_EQ(SYS_ARCH_TIMEOUT, sys_arch_sem_wait(&sem, 10));
    sys_sem_signal(&sem);
    sys_sem_signal(&sem); // binary: the second signal changes nothing
    // Zero waits forever; it returns because one signal is pending, and the following timed wait
    // shows the second signal left no extra count.
    EXPECT_EQ(1u, sys_arch_sem_wait(&sem, 0));
    EXPECT_EQ(SYS_ARCH_TIMEOUT, sys_arch_sem_wait(&sem, 10));
    sys_sem_free(&sem);
    EXPECT_FALSE(sys_sem_valid(&sem));
}

struct ThreadRun {
    std::atomic<int> calls{0};
    std::atomic<void*> argument{nullptr};
    char name[32] = {};
};

void record_run(void* argument) {
    auto* run = static_cast<ThreadRun*>(argument);
    // At most 31 bytes are copied, so the zero-initialised last byte keeps name terminated.
    std::strncpy(run->name, umbo_thread_get_name(umbo_thread_get_current()), sizeof(run->name) - 1);
    run->argument = argument;
    run->calls++;
}

// The heap-balance check around every test sees the record and the wrapper
// come back once the thread has stopped.
TEST(SysArchThread, RunsItsBodyOnceAndFreesItsRecordWhenStopped) {
    ThreadRun run;
    // sys_thread_new ignores the priority; the body runs asynchronously, hence the polling below.
    sys_thread_t thread = sys_thread_new("LwipProbe", record_run, &run, 2048, 3);
    ASSERT_NE(nullptr, thread);
    ASSERT_TRUE(umbo_test::eventually([&] { return run.calls.load() == 1; }));
    EXPECT_EQ(&run, run.argument.load());
    EXPECT_STREQ("LwipProbe", run.name);
}

// Each block runs in a child process: size 0 fails the size check, a second sys_init finds the
// protection mutex already made, and a second sys_mutex_new finds the handle already set.
TEST(SysArchDeathTest, MisuseStopsTheFirmware) {
    EXPECT_EXIT(
        {
            sys_mbox_t mbox = nullptr;
            sys_mbox_new(&mbox, 0);
        },
        testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(
        {
            sys_init();
            sys_init();
        },
        testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(
        {
            sys_mutex_t mutex = nullptr;
            sys_mutex_new(&mutex);
            sys_mutex_new(&mutex);
        },
        testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
}

// Passed as tcpip_init's done callback; the test thread waits on the semaphore so it goes on only
// once the stack has started.
void signal_ready(void* context) {
    umbo_semaphore_release(static_cast<UmboSemaphore*>(context));
}

// Once the stack runs, its calls need the core lock.
TEST(SysArchDeathTest, AStackCallWithoutTheCoreLockStops) {
    // The locked udp_new must succeed (a null pcb exits with 1, failing the expected status); the
    // unlocked call must then crash with sys_check_core_locking's message.
    EXPECT_EXIT(
        {
            UmboSemaphore* ready = umbo_semaphore_alloc(1, 0);
            tcpip_init(signal_ready, ready);
            umbo_semaphore_acquire(ready, UmboWaitForever);
            LOCK_TCPIP_CORE();
            struct udp_pcb* locked = udp_new();
            UNLOCK_TCPIP_CORE();
            if(locked == nullptr) _exit(1);
            udp_new();
        },
        testing::ExitedWithCode(kCrashStatus), "lwIP called without the core lock");
}

TEST(SysArchRandom, DrawsDiffer) {
    uint32_t first = sys_arch_random();
    bool differs = false;
    for(int i = 0; i < 8 && !differs; i++) differs = sys_arch_random() != first;
    EXPECT_TRUE(differs);
}

} // namespace
