// Mutex, semaphore, event flag and API lock.

#include "umbo/core/event_flag.h"
#include "umbo/core/message_queue.h"
#include "umbo/core/mutex.h"
#include "umbo/core/semaphore.h"
#include "umbo_test.h"

#include <atomic>

using namespace umbo_test;

TEST(Mutex, PlainMutexRefusesItsHolderRecursiveOneCounts) {
    // A normal mutex acquired a second time by its own holder fails at once with a zero timeout
    // instead of blocking. A release by a thread that does not hold it fails too and leaves the
    // owner empty.
    UmboMutex* plain = umbo_mutex_alloc(UmboMutexTypeNormal);
    EXPECT_EQ(umbo_mutex_acquire(plain, 0), UmboStatusOk);
    EXPECT_EQ(umbo_mutex_get_owner(plain), umbo_thread_get_current_id());
    EXPECT_EQ(umbo_mutex_acquire(plain, 0), UmboStatusErrorResource);
    EXPECT_EQ(umbo_mutex_release(plain), UmboStatusOk);
    EXPECT_EQ(umbo_mutex_release(plain), UmboStatusErrorResource);
    EXPECT_EQ(umbo_mutex_get_owner(plain), nullptr);
    umbo_mutex_free(plain);

    UmboMutex* recursive = umbo_mutex_alloc(UmboMutexTypeRecursive);
    EXPECT_EQ(umbo_mutex_acquire(recursive, 0), UmboStatusOk);
    EXPECT_EQ(umbo_mutex_acquire(recursive, 0), UmboStatusOk);
    EXPECT_EQ(umbo_mutex_release(recursive), UmboStatusOk);
    // UmboStatusReserved marks "not yet written", so the expectation can tell a contender that
    // never stored a result from any real status.
    UmboStatus other = UmboStatusReserved;
    // The expectation right after reads other without synchronisation, which relies on
    // run_in_thread having finished the lambda before it returns.
    run_in_thread("Contender", [&] { other = umbo_mutex_acquire(recursive, 0); });
    EXPECT_EQ(other, UmboStatusErrorResource); // still held once
    // The recursive mutex counts its acquires: two acquires and one release leave a count of 1, so
    // the contender failed. This release brings it to 0, so the next contender succeeds.
    EXPECT_EQ(umbo_mutex_release(recursive), UmboStatusOk);
    run_in_thread("Contender", [&] {
        other = umbo_mutex_acquire(recursive, 0);
        // The contender hands the mutex back so it is unheld when umbo_mutex_free runs.
        umbo_mutex_release(recursive);
    });
    EXPECT_EQ(other, UmboStatusOk);
    umbo_mutex_free(recursive);
}

TEST(Mutex, WaitersTimeOutOrGetTheMutexOnRelease) {
    UmboMutex* mutex = umbo_mutex_alloc(UmboMutexTypeNormal);
    ASSERT_EQ(umbo_mutex_acquire(mutex, 0), UmboStatusOk);
    UmboStatus timed_out = UmboStatusReserved;
    // The main thread still holds the mutex, so the contender's 10-tick wait runs out.
    run_in_thread("Contender", [&] { timed_out = umbo_mutex_acquire(mutex, 10); });
    EXPECT_EQ(timed_out, UmboStatusErrorTimeout);
    // The result is atomic because start_thread returns while the contender is still running, and
    // both threads touch the value.
    std::atomic<UmboStatus> waited{UmboStatusReserved};
    UmboThread* contender = start_thread("Contender", [&] {
        waited = umbo_mutex_acquire(mutex, UmboWaitForever);
        umbo_mutex_release(mutex);
    });
    // The 20 ms delay gives the contender time to block; a value still Reserved shows its wait has
    // not returned.
    umbo_delay_ms(20);
    EXPECT_EQ(waited.load(), UmboStatusReserved);
    umbo_mutex_release(mutex);
    finish(contender);
    EXPECT_EQ(waited.load(), UmboStatusOk);
    umbo_mutex_free(mutex);
}

TEST(Semaphore, CountsAndLimits) {
    // The arguments are the maximum count and the initial count. With (1, 1) the semaphore is
    // full, so space is 0 and a further release fails.
    UmboSemaphore* binary = umbo_semaphore_alloc(1, 1);
    EXPECT_EQ(umbo_semaphore_get_count(binary), 1u);
    EXPECT_EQ(umbo_semaphore_get_space(binary), 0u);
    EXPECT_EQ(umbo_semaphore_release(binary), UmboStatusErrorResource);
    EXPECT_EQ(umbo_semaphore_acquire(binary, 0), UmboStatusOk);
    EXPECT_EQ(umbo_semaphore_acquire(binary, 0), UmboStatusErrorResource);
    // Unsigned subtraction of ticks gives the elapsed time even across a tick wraparound; at least
    // 10 shows the whole timeout was waited.
    uint32_t start = umbo_get_tick();
    EXPECT_EQ(umbo_semaphore_acquire(binary, 10), UmboStatusErrorTimeout);
    EXPECT_GE(umbo_get_tick() - start, 10u);
    umbo_semaphore_free(binary);

    UmboSemaphore* counting = umbo_semaphore_alloc(3, 0);
    // A release from interrupt context raises the count from 0 to 1, so space is 3 - 1 = 2. The
    // acquire that follows then returns at once.
    run_as_isr([counting] {
        EXPECT_EQ(umbo_semaphore_release(counting), UmboStatusOk);
        EXPECT_EQ(umbo_semaphore_get_count(counting), 1u);
        EXPECT_EQ(umbo_semaphore_get_space(counting), 2u);
    });
    EXPECT_EQ(umbo_semaphore_acquire(counting, UmboWaitForever), UmboStatusOk);
    umbo_semaphore_free(counting);
}

TEST(Semaphore, ReleaseWakesABlockedAcquirer) {
    // The semaphore starts at count 0, so the waiter blocks until the release below.
    UmboSemaphore* semaphore = umbo_semaphore_alloc(1, 0);
    std::atomic<UmboStatus> result{UmboStatusReserved};
    UmboThread* waiter =
        start_thread("Waiter", [&] { result = umbo_semaphore_acquire(semaphore, UmboWaitForever); });
    umbo_delay_ms(20);
    EXPECT_EQ(result.load(), UmboStatusReserved);
    EXPECT_EQ(umbo_semaphore_release(semaphore), UmboStatusOk);
    finish(waiter);
    EXPECT_EQ(result.load(), UmboStatusOk);
    umbo_semaphore_free(semaphore);
}

TEST(EventFlag, WaitAnyAllClearAndNoClear) {
    UmboEventFlag* flag = umbo_event_flag_alloc();
    EXPECT_EQ(umbo_event_flag_set(flag, 0x1), 0x1u);
    // Only 0x1 is set, so waiting for all of 0x3 fails: with timeout 0 it returns ErrorResource,
    // and with 10 ticks it returns ErrorTimeout.
    EXPECT_EQ(umbo_event_flag_wait(flag, 0x3, UmboFlagWaitAll, 0), UmboFlagErrorResource);
    EXPECT_EQ(umbo_event_flag_wait(flag, 0x3, UmboFlagWaitAll, 10), UmboFlagErrorTimeout);
    // NoClear leaves 0x1 set, so setting 0x2 returns 0x3. The following wait for all clears both
    // bits.
    EXPECT_EQ(umbo_event_flag_wait(flag, 0x1, UmboFlagWaitAny | UmboFlagNoClear, 0), 0x1u);
    EXPECT_EQ(umbo_event_flag_set(flag, 0x2), 0x3u);
    EXPECT_EQ(umbo_event_flag_wait(flag, 0x3, UmboFlagWaitAll, 0), 0x3u);
    EXPECT_EQ(umbo_event_flag_clear(flag, 0), 0u); // consumed by the wait
    umbo_event_flag_set(flag, 0x30);
    // The clear returns the flags as they were before clearing. From 0x30, clearing 0x10 reports
    // 0x30 and leaves 0x20, which clear(flag, 0) then reads back.
    EXPECT_EQ(umbo_event_flag_clear(flag, 0x10), 0x30u);
    EXPECT_EQ(umbo_event_flag_clear(flag, 0), 0x20u);
    umbo_event_flag_free(flag);
}

TEST(EventFlag, SetReleasesWaitersAndClearsWhatTheyConsumeBeforeReturning) {
    UmboEventFlag* flag = umbo_event_flag_alloc();
    std::atomic<uint32_t> first{0}, second{0};
    UmboThread* a = start_thread("WaitA", [&] { first = umbo_event_flag_wait(flag, 0x1, UmboFlagWaitAny, 5000); });
    UmboThread* b = start_thread("WaitB", [&] {
        second = umbo_event_flag_wait(flag, 0x1, UmboFlagWaitAny | UmboFlagNoClear, 5000);
    });
    umbo_delay_ms(30); // both waiting
    // Both waiters wake inside this call and see 0x5, but the set returns only after the clearing
    // waiter has taken bit 0.
    uint32_t after = umbo_event_flag_set(flag, 0x1 | 0x4);
    finish(a);
    finish(b);
    EXPECT_EQ(first.load(), 0x5u);
    EXPECT_EQ(second.load(), 0x5u);
    EXPECT_EQ(after, 0x4u); // bit 0 consumed by the clearing waiter
    umbo_event_flag_free(flag);
}

TEST(ApiLock, RequestCompletesOnlyAfterTheServerUnlocks) {
    struct Request {
        UmboApiLock lock;
        int value;
    };
    // The queue carries only a Request pointer, so the Request stays on this thread's stack and
    // must outlive the server's use of it.
    UmboMessageQueue* requests = umbo_message_queue_alloc(1, sizeof(Request*));
    std::atomic<bool> served{false};
    UmboThread* server = start_thread("Server", [&] {
        Request* request = nullptr;
        umbo_message_queue_get(requests, &request, UmboWaitForever);
        // The delay lets the client block on the lock first; the flag is set only after value and
        // served are written.
        umbo_delay_ms(20);
        request->value = 99;
        served = true;
        umbo_event_flag_set(request->lock, UMBO_API_LOCK_EVENT);
    });
    Request request{umbo_event_flag_alloc(), 0};
    Request* pointer = &request;
    umbo_message_queue_put(requests, &pointer, UmboWaitForever);
    EXPECT_EQ(umbo_event_flag_wait(request.lock, UMBO_API_LOCK_EVENT, UmboFlagWaitAny, UmboWaitForever),
              UMBO_API_LOCK_EVENT);
    EXPECT_TRUE(served.load());
    EXPECT_EQ(request.value, 99);
    // The lock is freed before the server is joined, while the server may still be returning from
    // umbo_event_flag_set.
    umbo_event_flag_free(request.lock);
    finish(server);
    umbo_message_queue_free(requests);
}

TEST(SyncDeath, MisuseIsFatal) {
    // Rejected cases: an initial count above the maximum, a maximum of 0, flag bit 0x1000000, an
    // unhandled mutex type, a null semaphore, and allocating an event flag from interrupt context.
    EXPECT_EXIT(umbo_semaphore_alloc(3, 4), testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(umbo_semaphore_alloc(0, 0), testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(umbo_event_flag_set(umbo_event_flag_alloc(), 0x1000000), testing::ExitedWithCode(kCrashStatus),
                "umbo_check failed");
    EXPECT_EXIT(umbo_mutex_alloc(static_cast<UmboMutexType>(5)), testing::ExitedWithCode(kCrashStatus),
                "Fatal Error");
    EXPECT_EXIT(umbo_semaphore_get_space(nullptr), testing::ExitedWithCode(kCrashStatus), "umbo_assert failed");
    EXPECT_EXIT(run_as_isr([] { umbo_event_flag_alloc(); }), testing::ExitedWithCode(kCrashStatus),
                "umbo_check failed");
}

// A waiter may free the object the moment it wakes, while the thread that
// woke it is still finishing its operation (the sanitizer builds catch any
// use after free here).
TEST(ObjectLifetime, WokenWaiterMayFreeTheObjectAtOnce) {
    // The many rounds give the race between a returning setter and a freeing waiter repeated
    // chances to show.
    for(int round = 0; round < 200; round++) {
        UmboApiLock lock = umbo_event_flag_alloc();
        UmboSemaphore* semaphore = umbo_semaphore_alloc(1, 0);
        UmboThread* server = start_thread("Server", [lock, semaphore] {
            umbo_semaphore_release(semaphore);
            umbo_event_flag_set(lock, UMBO_API_LOCK_EVENT);
        });
        EXPECT_EQ(umbo_semaphore_acquire(semaphore, 5000), UmboStatusOk);
        // The semaphore is freed as soon as the acquire returns, while the server may still be
        // inside umbo_semaphore_release.
        umbo_semaphore_free(semaphore);
        EXPECT_EQ(umbo_event_flag_wait(lock, UMBO_API_LOCK_EVENT, UmboFlagWaitAny, 5000), UMBO_API_LOCK_EVENT);
        umbo_event_flag_free(lock);
        finish(server);
    }
}
