// Application interrupts (installation rules, handler wrapper, priorities,
// time in interrupts, names) and the processor's fault handlers.

#include "periph_irq.h"
#include "periph_scb.h"
#include "sim_scb.h"
#include "umbo_hal/umbo_hal_cortex.h"
#include "umbo_hal/umbo_hal_interrupt.h"
#include "umbo/port/port.h"
#include "umbo/port/nvic.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

using umbo_test::kCrashStatus;
using umbo_test::regex_escape;

// Handler that does nothing. Only its non-null pointer matters to the slot rules.
void noop(void*) {
}

// Every slot empty again after a test.
class UmboHalInterrupt : public testing::Test {
protected:
    // Sets every id to a null handler. A slot left filled would make the next test's installation
    // fatal, as the first test shows.
    void TearDown() override {
        for(uint32_t id = 0; id < UmboHalInterruptIdMax; id++) {
            umbo_hal_interrupt_set_isr(static_cast<UmboHalInterruptId>(id), nullptr, nullptr);
        }
    }
};

TEST_F(UmboHalInterrupt, SecondInstallationIsFatalRemovalFreesTheSlot) {
    int context = 0;
    umbo_hal_interrupt_set_isr(UmboHalInterruptIdTimer1, noop, &context);
    // EXPECT_EXIT runs the statement in a child process. The crash happens there, so this
    // process's slot still holds the first handler and must be removed below.
    EXPECT_EXIT(umbo_hal_interrupt_set_isr(UmboHalInterruptIdTimer1, noop, &context),
                testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    umbo_hal_interrupt_set_isr(UmboHalInterruptIdTimer1, nullptr, nullptr);
    // A null context is allowed. Only whether the slot is free decides acceptance.
    umbo_hal_interrupt_set_isr(UmboHalInterruptIdTimer1, noop, nullptr); // accepted
    umbo_hal_interrupt_set_isr(UmboHalInterruptIdTimer1, nullptr, nullptr);
    umbo_hal_interrupt_set_isr(UmboHalInterruptIdTimer1, nullptr, nullptr); // removing twice is harmless
}

TEST_F(UmboHalInterrupt, OnlyKnownIdsAndPrioritiesAreAccepted) {
    // The accepted priorities are -3 to 3 and 6. Each one is installed and removed again so the
    // slot is free for the next.
    const int valid[] = {-3, -2, -1, 0, 1, 2, 3, 6};
    for(int priority : valid) {
        SCOPED_TRACE(priority);
        umbo_hal_interrupt_set_isr_ex(UmboHalInterruptIdQEI, static_cast<UmboHalInterruptPriority>(priority), noop,
                                      nullptr);
        umbo_hal_interrupt_set_isr(UmboHalInterruptIdQEI, nullptr, nullptr);
    }
    // The neighbours of the accepted set on both sides, and the gap 4 and 5, are each fatal.
    for(int priority : {-4, 4, 5, 7}) {
        SCOPED_TRACE(priority);
        EXPECT_EXIT(umbo_hal_interrupt_set_isr_ex(UmboHalInterruptIdQEI,
                                                  static_cast<UmboHalInterruptPriority>(priority), noop, nullptr),
                    testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    }
    // UmboHalInterruptIdMax lies past the last id, as TearDown's loop also shows. -1 checks the
    // lower bound.
    EXPECT_EXIT(umbo_hal_interrupt_set_isr(UmboHalInterruptIdMax, noop, nullptr),
                testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
    EXPECT_EXIT(umbo_hal_interrupt_set_isr(static_cast<UmboHalInterruptId>(-1), noop, nullptr),
                testing::ExitedWithCode(kCrashStatus), "umbo_check failed");
}

// One handler run, recorded from inside the handler: the context it got, whether the port reported
// interrupt context, and the active exception number.
struct Call {
    void* context;
    bool in_isr;
    uint32_t exception;
};
// Guards g_calls, which handlers fill while the test thread polls and reads it.
std::mutex g_mutex;
std::vector<Call> g_calls;

// Spins 300 us in the handler, so the time in interrupts grows by at least that.
void recording_isr(void* context) {
    // The delay comes before the lock is taken, so call_count on the test thread is not blocked
    // during the spin.
    umbo_hal_cortex_delay_us(300);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back(Call{context, umbo_port_in_isr(), umbo_port_active_exception()});
}

size_t call_count() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls.size();
}

TEST_F(UmboHalInterrupt, HandlerCallsTheIsrWithItsContextAndCountsItsTime) {
    int context = 0;
    // A global shared by the tests, so it is emptied before each one that uses it.
    g_calls.clear();
    umbo_hal_interrupt_set_isr(UmboHalInterruptIdTimer2, recording_isr, &context);
    // Read before the request is raised, so the check below measures growth rather than the
    // absolute total.
    uint32_t before = umbo_hal_interrupt_get_time_in_isr_total();
    umbo_nvic_set_pending(PERIPH_IRQ_TIMER2);
    // The handler runs asynchronously, so the test polls until exactly one call has been recorded.
    ASSERT_TRUE(umbo_test::eventually([] { return call_count() == 1; }));
    // Unsigned subtraction stays correct if the total wraps. The bound is 300 x 180 = 54000.
    EXPECT_GE(umbo_hal_interrupt_get_time_in_isr_total() - before, 300u * 180u);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_calls[0].context, &context);
        EXPECT_TRUE(g_calls[0].in_isr);
        // The recorded exception is the IRQ number offset by UMBO_NVIC_EXCEPTION_BASE, not the
        // bare IRQ number.
        EXPECT_EQ(g_calls[0].exception, UMBO_NVIC_EXCEPTION_BASE + PERIPH_IRQ_TIMER2);
    }

    // Removed: a request is no longer taken, and a stale one is not taken
    // when another handler is installed later.
    umbo_hal_interrupt_set_isr(UmboHalInterruptIdTimer2, nullptr, nullptr);
    umbo_nvic_set_pending(PERIPH_IRQ_TIMER2);
    // A fixed wait rather than polling, because the check is that nothing happens.
    umbo_delay_ms(20);
    EXPECT_EQ(call_count(), 1u);
    // If removal had left the request pending, reinstalling would deliver it now. The count
    // staying at 1 shows the request was dropped.
    umbo_hal_interrupt_set_isr(UmboHalInterruptIdTimer2, recording_isr, nullptr);
    umbo_delay_ms(20);
    EXPECT_EQ(call_count(), 1u);
}

TEST_F(UmboHalInterrupt, HigherPriorityRunsFirst) {
    // Each context has a distinct address, so the recorded order tells which handler ran.
    int lowest = 0, highest = 0, kami_sama = 0;
    g_calls.clear();
    umbo_hal_interrupt_set_isr_ex(UmboHalInterruptIdTimer0, UmboHalInterruptPriorityLowest, recording_isr, &lowest);
    umbo_hal_interrupt_set_isr_ex(UmboHalInterruptIdTimer3, UmboHalInterruptPriorityHighest, recording_isr,
                                  &highest);
    umbo_hal_interrupt_set_isr_ex(UmboHalInterruptIdQEI, UmboHalInterruptPriorityKamiSama, recording_isr,
                                  &kami_sama);
    // Raised from a handler, all three are pending when it returns.
    umbo_test::run_as_isr([] {
        // Set from lowest to highest, the reverse of the expected run order, so the order of
        // raising cannot explain the result.
        umbo_nvic_set_pending(PERIPH_IRQ_TIMER0);
        umbo_nvic_set_pending(PERIPH_IRQ_TIMER3);
        umbo_nvic_set_pending(PERIPH_IRQ_QEI);
    });
    ASSERT_TRUE(umbo_test::eventually([] { return call_count() == 3; }));
    std::lock_guard<std::mutex> lock(g_mutex);
    // KamiSama ranks above Highest, so its handler is taken first.
    EXPECT_EQ(g_calls[0].context, &kami_sama);
    EXPECT_EQ(g_calls[1].context, &highest);
    EXPECT_EQ(g_calls[2].context, &lowest);
}

TEST_F(UmboHalInterrupt, NamesComeFromTheInterruptController) {
    umbo_hal_interrupt_init();
    struct Case {
        uint32_t exception;
        const char* name;
    };
    const Case cases[] = {
        {2, "NMI"},
        {3, "HardFault"},
        {4, "MemMgmt"},
        {5, "BusFault"},
        {6, "UsageFault"},
        {11, "SVC"},
        {12, "DebugMon"},
        {14, "PendSV"},
        {15, "SysTick"},
        {16 + PERIPH_IRQ_TIMER0, "TIMER0"},
        {16 + PERIPH_IRQ_TIMER3, "TIMER3"},
        {16 + PERIPH_IRQ_QEI, "QEI"},
        {16 + PERIPH_IRQ_GPDMA, "GPDMA"},
        {0, nullptr},
        {7, nullptr},
        {16 + 100, nullptr},
        {16 + UMBO_NVIC_IRQ_COUNT, nullptr},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.exception);
        const char* name = umbo_hal_interrupt_get_name(c.exception);
        if(c.name == nullptr) {
            EXPECT_EQ(name, nullptr);
        } else {
            // A missing name ends the test here instead of comparing null with the expected text.
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, c.name);
        }
    }
}

TEST_F(UmboHalInterrupt, InitSetsSystemPrioritiesAndEnablesTheFaults) {
    umbo_test::LogCapture log;
    umbo_hal_interrupt_init();
    // SVC gets priority 0, the highest on Cortex-M, and PendSV gets the lowest.
    EXPECT_EQ(periph_scb_get_priority(PERIPH_SCB_EXCEPTION_SVC), 0u);
    EXPECT_EQ(periph_scb_get_priority(PERIPH_SCB_EXCEPTION_PENDSV), PERIPH_SCB_PRIORITY_LOWEST);
    // All three configurable fault handlers must be enabled, so the mask is compared as a whole
    // rather than as any one bit.
    uint32_t all = PERIPH_SCB_SHCSR_MEMFAULTENA | PERIPH_SCB_SHCSR_BUSFAULTENA | PERIPH_SCB_SHCSR_USGFAULTENA;
    EXPECT_EQ(periph_scb_shcsr() & all, all);
    EXPECT_NE(log.text().find("[I][UmboHalInterrupt] \x1b[0mInit OK\r\n"), std::string::npos) << log.text();
}

// ---- Fault handlers ------------------------------------------------------------------------

// The crash report that follows a fault, from its first line to the end.
std::string fault_report(const std::string& context, const std::string& message) {
    // Register values and heap figures change between runs, so only their digits are matched.
    std::string hex = "[0-9a-f]+";
    std::string pattern = regex_escape("\r\n\x1b[0;31m[CRASH][ISR " + context + "] " + message);
    // r0 to r11, each followed by lowercase hex, in that order.
    for(int n = 0; n < 12; n++) pattern += regex_escape("\r\n\tr" + std::to_string(n) + " : ") + hex;
    pattern += regex_escape("\r\n\tlr : ") + hex;
    // In an interrupt: no stack watermark.
    pattern += regex_escape("\r\n\t     heap total: ") + "[0-9]+";
    pattern += regex_escape("\r\n\t      heap free: ") + "[0-9]+";
    pattern += regex_escape("\r\n\t heap watermark: ") + "[0-9]+";
    pattern += regex_escape("\r\n\nNo additional crash handler defined.\r\n");
    pattern += regex_escape("\r\nSystem halted. Connect debugger for more info\r\n\x1b[0m\r\n");
    // Anchored at the end here, and callers anchor the start, so nothing may follow the halt
    // message.
    return pattern + "$";
}

// Installs the handlers, raises the fault and waits for the end.
void fault(SimScbFault kind, uint32_t status, uint32_t address) {
    // Runs inside the death-test child, so the handlers are installed in the process that takes
    // the fault.
    umbo_hal_interrupt_init();
    sim_scb_raise_fault(kind, status, address);
    // Never returns by itself. The exit status checked is therefore the one from the fault handler
    // halting the process.
    for(;;) umbo_delay_ms(100);
}

using UmboHalFault = UmboHalInterrupt;

TEST_F(UmboHalFault, NmiAndHardFaultPrintOnlyTheReport) {
    // NMI and HardFault print no cause list, so the report must begin the output.
    EXPECT_EXIT(fault(SimScbFaultNmi, 0, 0), testing::ExitedWithCode(kCrashStatus),
                "^" + fault_report("NMI", "NMIHandler"));
    EXPECT_EXIT(fault(SimScbFaultHard, PERIPH_SCB_HFSR_FORCED, 0), testing::ExitedWithCode(kCrashStatus),
                "^" + fault_report("HardFault", "HardFault"));
}

TEST_F(UmboHalFault, BusFaultListsItsCausesAndTheAddress) {
    // Address 0 together with the address-valid bit gives both the address line and the NULL
    // pointer note.
    EXPECT_EXIT(fault(SimScbFaultBus, PERIPH_SCB_CFSR_PRECISERR | PERIPH_SCB_CFSR_BFARVALID, 0),
                testing::ExitedWithCode(kCrashStatus),
                "^" +
                    regex_escape("\r\n\x1b[0;31mBus fault:\r\n"
                                 " - precise data access\r\n"
                                 " -- at 0x0\r\n"
                                 " -- NULL pointer dereference\x1b[0m\r\n") +
                    fault_report("BusFault", "BusFault"));
    // Every cause, in order; an address without the NULL note.
    EXPECT_EXIT(fault(SimScbFaultBus, 0xBF00u, 0x2000ABCDu), testing::ExitedWithCode(kCrashStatus),
                "^" +
                    regex_escape("\r\n\x1b[0;31mBus fault:\r\n"
                                 " - lazy stacking for exception entry\r\n"
                                 " - stacking for exception entry\r\n"
                                 " - unstacking for exception return\r\n"
                                 " - imprecise data access\r\n"
                                 " - precise data access\r\n"
                                 " - instruction\r\n"
                                 " -- at 0x2000abcd\r\n"
                                 "\x1b[0m\r\n") +
                    fault_report("BusFault", "BusFault"));
    // No valid address: no address line.
    EXPECT_EXIT(fault(SimScbFaultBus, PERIPH_SCB_CFSR_IMPRECISERR, 0), testing::ExitedWithCode(kCrashStatus),
                "^" +
                    regex_escape("\r\n\x1b[0;31mBus fault:\r\n"
                                 " - imprecise data access\r\n"
                                 "\x1b[0m\r\n") +
                    fault_report("BusFault", "BusFault"));
}

TEST_F(UmboHalFault, UsageFaultListsItsCausesAndWarnsOfTheStack) {
    // Both usage-fault cases end with the stack-overflow hint whatever the cause. The heading has
    // no colon, and the colour reset has no line break after it.
    EXPECT_EXIT(fault(SimScbFaultUsage, PERIPH_SCB_CFSR_DIVBYZERO, 0), testing::ExitedWithCode(kCrashStatus),
                "^" +
                    regex_escape("\r\n\x1b[0;31mUsage fault\r\n"
                                 " - division by zero\r\n"
                                 "possible stack overflow\r\n"
                                 "\x1b[0m") +
                    fault_report("UsageFault", "UsageFault"));
    // With every cause set, division by zero still comes first and the rest follow in the fixed
    // order shown.
    EXPECT_EXIT(fault(SimScbFaultUsage, 0x030F0000u, 0), testing::ExitedWithCode(kCrashStatus),
                "^" +
                    regex_escape("\r\n\x1b[0;31mUsage fault\r\n"
                                 " - division by zero\r\n"
                                 " - unaligned access\r\n"
                                 " - no coprocessor\r\n"
                                 " - invalid PC\r\n"
                                 " - invalid state\r\n"
                                 " - undefined instruction\r\n"
                                 "possible stack overflow\r\n"
                                 "\x1b[0m") +
                    fault_report("UsageFault", "UsageFault"));
}

TEST_F(UmboHalFault, MemManageMessageFollowsTheStatus) {
    struct Case {
        uint32_t status;
        uint32_t address;
        const char* message;
    };
    // 0xFFFFF still counts as a NULL dereference and 0x100000 no longer does. MSTKERR with a valid
    // address reads as an MPU fault, but without MMARVALID it uses the MemManage wording. An
    // instruction access violation with no address prints only the bare name.
    const Case cases[] = {
        {PERIPH_SCB_CFSR_DACCVIOL | PERIPH_SCB_CFSR_MMARVALID, 0x0, "NULL pointer dereference"},
        {PERIPH_SCB_CFSR_DACCVIOL | PERIPH_SCB_CFSR_MMARVALID, 0xFFFFF, "NULL pointer dereference"},
        {PERIPH_SCB_CFSR_DACCVIOL | PERIPH_SCB_CFSR_MMARVALID, 0x100000, "MPU fault, possibly stack overflow"},
        {PERIPH_SCB_CFSR_MSTKERR | PERIPH_SCB_CFSR_MMARVALID, 0x20001000, "MPU fault, possibly stack overflow"},
        {PERIPH_SCB_CFSR_MSTKERR, 0x10, "MemManage fault, possibly stack overflow"},
        {PERIPH_SCB_CFSR_IACCVIOL, 0x10, "MemManage"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The context is always MemMgmt, the controller's name for this exception. Only the
        // message changes from case to case.
        EXPECT_EXIT(fault(SimScbFaultMemManage, c.status, c.address), testing::ExitedWithCode(kCrashStatus),
                    "^" + fault_report("MemMgmt", c.message));
    }
}

} // namespace
