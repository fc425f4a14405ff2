// The crash entry and the crash report.

#include "control/umbo_port_sim.h"
#include "umbo/core/check.h"
#include "umbo/core/core.h"
#include "umbo/core/log.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/semaphore.h"
#include "umbo_test.h"

using namespace umbo_test;

// The firmware's abort(): firmware code reaches it by its standard name.
extern "C" void umbo_abort(void);

namespace {

// The report of a crash, in order, as a regular expression; the context
// ("[name] ") is given as a pattern.
std::string report_pattern(const std::string& context_pattern, const std::string& message, bool in_isr) {
    // Register values change from run to run, so only their shape is matched: one or more
    // lowercase hex digits.
    std::string hex = "[0-9a-f]+";
    // The context pattern goes in unescaped because callers pass a regular expression, such as
    // "\\[(First|Second)\\] ". The fixed text around it is escaped, including the CR LF and the
    // red colour escape that open the report.
    std::string pattern = regex_escape("\r\n\x1b[0;31m[CRASH]") + context_pattern + regex_escape(message);
    // Twelve register lines, r0 to r11, each one tab-indented, for example "\r\n\tr3 : 2a".
    for(int n = 0; n < 12; n++) pattern += regex_escape("\r\n\tr" + std::to_string(n) + " : ") + hex;
    pattern += regex_escape("\r\n\tlr : ") + hex;
    // A thread crash reports its stack watermark and an interrupt crash does not. in_isr drops
    // this line so the pattern keeps matching the rest in order.
    if(!in_isr) pattern += regex_escape("\r\n\tstack watermark: ") + "[0-9]+";
    pattern += regex_escape("\r\n\t     heap total: ") + "[0-9]+";
    pattern += regex_escape("\r\n\t      heap free: ") + "[0-9]+";
    pattern += regex_escape("\r\n\t heap watermark: ") + "[0-9]+";
    pattern += regex_escape("\r\n\nNo additional crash handler defined.\r\n");
    pattern += regex_escape("\r\nSystem halted. Connect debugger for more info\r\n\x1b[0m\r\n");
    // Anchored at both ends, so any extra line, a missing line or a second report makes the match
    // fail.
    return "^" + pattern + "$";
}

void crash_in_thread(const char* name) {
    // The check is false on purpose. Its failure inside the named thread ends the whole process,
    // which EXPECT_EXIT watches from a child process.
    run_in_thread(name, [] { umbo_check(1 + 1 == 3); });
}

} // namespace

TEST(CrashReport, ThreadCheckFailurePrintsTheWholeReportInOrder) {
    // The failing thread's name appears in brackets as the report's context.
    EXPECT_EXIT(crash_in_thread("InputSrv"), testing::ExitedWithCode(kCrashStatus),
                report_pattern(regex_escape("[InputSrv] "), "umbo_check failed", false));
}

TEST(CrashReport, InterruptCrashNamesTheInterruptAndHasNoWatermark) {
    // In a handler the context is the interrupt's name and the message is umbo_assert's.
    // in_isr=true leaves out the watermark line.
    EXPECT_EXIT(run_as_isr([] { umbo_assert(false); }), testing::ExitedWithCode(kCrashStatus),
                report_pattern(regex_escape("[ISR SimTest] "), "umbo_assert failed", true));
}

TEST(NamedChecks, TaskContextHoldsInAThreadAndFailsInAHandler) {
    // In a thread the check holds and nothing exits. Only the handler call below has to crash.
    run_in_thread("Task", [] { umbo_check_task_context(); });
    EXPECT_EXIT(run_as_isr([] { umbo_check_task_context(); }), testing::ExitedWithCode(kCrashStatus),
                regex_escape("[ISR SimTest] umbo_check failed\r\n"));
}

TEST(CrashReport, MessagesAreBuiltInTextsOrPrintedAsGiven) {
    // A null message prints the built-in "Fatal Error". The context is the name of the test's own
    // thread.
    EXPECT_EXIT(umbo_crash(nullptr), testing::ExitedWithCode(kCrashStatus), "\\[TestRunner\\] Fatal Error\r\n");
    EXPECT_EXIT(umbo_crash("Kernel is Dead"), testing::ExitedWithCode(kCrashStatus), "\\] Kernel is Dead\r\n");
    // Reaching umbo_abort prints "AbortHandler" as the crash message.
    EXPECT_EXIT(umbo_abort(), testing::ExitedWithCode(kCrashStatus), "\\] AbortHandler\r\n");
}

TEST(CrashReport, ReportReachesTheLogHandlersToo) {
    EXPECT_EXIT(
        {
            umbo_log_add_handler(UmboLogHandler{[](const uint8_t* data, size_t size, void*) {
                                                    // Mark what the log handler got.
                                                    fwrite("<", 1, 1, stderr);
                                                    // The brackets mark each chunk the handler receives.
                                                    // The pattern therefore shows the message arriving
                                                    // as one chunk and the "System halted" line opening
                                                    // another.
                                                    fwrite(data, 1, size, stderr);
                                                    fwrite(">", 1, 1, stderr);
                                                },
                                                nullptr});
            umbo_check(false);
        },
        testing::ExitedWithCode(kCrashStatus), "<umbo_check failed>.*<\r\nSystem halted");
}

// Either thread may win the race, which the alternation allows. The anchored pattern rejects a
// second report following the first.
TEST(CrashReport, FirstCrashWinsAndLaterOnesPark) {
    // Two threads fail at once: exactly one report is printed.
    EXPECT_EXIT(
        {
            UmboThread* a = start_thread("First", [] { umbo_check(false); });
            UmboThread* b = start_thread("Second", [] { umbo_check(false); });
            finish(a);
            finish(b);
        },
        testing::ExitedWithCode(kCrashStatus),
        report_pattern("\\[(First|Second)\\] ", "umbo_check failed", false));
}

// A thread blocked for good in the kernel is woken for an injected failure:
// in a kernel object (semaphore) or on its own notifications (thread flags).
TEST(CrashReport, InjectedCheckFailsInTheNamedThreadEvenWhileItWaits) {
    // Each value runs in its own death-test child, so both wait kinds get a separate crash.
    for(bool in_object : {true, false}) {
        EXPECT_EXIT(
            {
                UmboSemaphore* never = umbo_semaphore_alloc(1, 0);
                UmboThread* victim = start_thread("Victim", [never, in_object] {
                    if(in_object) {
                        umbo_semaphore_acquire(never, UmboWaitForever);
                    } else {
                        umbo_thread_flags_wait(1, UmboFlagWaitAny, UmboWaitForever);
                    }
                });
                umbo_delay_ms(20);
                EXPECT_FALSE(umbo_port_sim_fail_check("NoSuchThread"));
                EXPECT_TRUE(umbo_port_sim_fail_check("Victim"));
                finish(victim);
            },
            testing::ExitedWithCode(kCrashStatus),
            report_pattern(regex_escape("[Victim] "), "umbo_check failed", false));
    }
}

TEST(CrashReport, CoreInitialisationAfterTheSchedulerStartedIsFatal) {
    // The test runner already has the scheduler running, so both calls hit the check.
    EXPECT_EXIT(umbo_init(), testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(umbo_run(), testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
}
