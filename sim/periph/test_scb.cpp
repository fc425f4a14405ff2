// System control block: faults raised by the board reach their handlers on
// the interrupt controller's executor with the fault status set.

#include "periph_scb.h"
#include "sim_scb.h"
#include "umbo/port/port.h"
#include "umbo/port/nvic.h"
#include "umbo_test.h"

#include <atomic>

using namespace umbo_test;

namespace {

// The fields are atomics because the handlers run on the interrupt controller's executor while the
// test thread reads them. runs counts handler calls and is what raise_and_wait waits on.
struct Seen {
    std::atomic<uint32_t> exception{0};
    std::atomic<bool> in_isr{false};
    std::atomic<uint32_t> cfsr{0};
    std::atomic<uint32_t> hfsr{0};
    std::atomic<uint32_t> address{0};
    std::atomic<int> runs{0};
};
// Never reset between tests: callers compare runs against a count taken before they raise.
Seen g_seen;

// runs is bumped last. With sequentially consistent atomics, once a waiter sees the new count, the
// other fields already hold this run's values.
void record(uint32_t address) {
    g_seen.exception = umbo_port_active_exception();
    g_seen.in_isr = umbo_port_in_isr();
    g_seen.cfsr = periph_scb_cfsr();
    g_seen.hfsr = periph_scb_hfsr();
    g_seen.address = address;
    g_seen.runs++;
}

void hard_fault() {
    record(0);
}
// The address comes from MMFAR for memory management faults and from BFAR for bus faults. Hard and
// usage faults record 0.
void mem_manage() {
    record(periph_scb_mmfar());
}
void bus_fault() {
    record(periph_scb_bfar());
}
void usage_fault() {
    record(0);
}

// Raises a fault and waits for one handler run; leaves the status clear.
void raise_and_wait(SimScbFault kind, uint32_t status, uint32_t address) {
    // Counting from the current run count means exactly one more handler call is awaited. Both
    // status registers are then cleared with every bit set, so the next fault's status starts
    // empty.
    int runs = g_seen.runs;
    sim_scb_raise_fault(kind, status, address);
    ASSERT_TRUE(eventually([&] { return g_seen.runs == runs + 1; }));
    periph_scb_cfsr_clear(0xFFFFFFFFu);
    periph_scb_hfsr_clear(0xFFFFFFFFu);
}

class Scb : public testing::Test {
protected:
    void SetUp() override {
        sim_scb_reset();
    }
};

TEST_F(Scb, FaultsRunTheirHandlersOrEscalateUntilEnabled) {
    umbo_nvic_set_exception_handler(PERIPH_SCB_EXCEPTION_HARD_FAULT, hard_fault);
    umbo_nvic_set_exception_handler(PERIPH_SCB_EXCEPTION_MEM_MANAGE, mem_manage);
    umbo_nvic_set_exception_handler(PERIPH_SCB_EXCEPTION_BUS_FAULT, bus_fault);
    umbo_nvic_set_exception_handler(PERIPH_SCB_EXCEPTION_USAGE_FAULT, usage_fault);

    // Not enabled: the bus fault becomes a forced hard fault, its status kept.
    raise_and_wait(SimScbFaultBus, PERIPH_SCB_CFSR_PRECISERR | PERIPH_SCB_CFSR_BFARVALID, 0x20000010u);
    EXPECT_EQ(g_seen.exception, PERIPH_SCB_EXCEPTION_HARD_FAULT);
    EXPECT_TRUE(g_seen.in_isr);
    EXPECT_EQ(g_seen.hfsr, PERIPH_SCB_HFSR_FORCED);
    EXPECT_EQ(g_seen.cfsr, PERIPH_SCB_CFSR_PRECISERR | PERIPH_SCB_CFSR_BFARVALID);

    // From here the three configurable faults go to their own handlers, with HFSR left at 0.
    periph_scb_enable_faults(PERIPH_SCB_SHCSR_MEMFAULTENA | PERIPH_SCB_SHCSR_BUSFAULTENA |
                             PERIPH_SCB_SHCSR_USGFAULTENA);
    struct Case {
        SimScbFault kind;
        uint32_t status;
        uint32_t address;
        uint32_t exception;
        uint32_t cfsr;
        uint32_t seen_address;
    };
    // The first bus case drops DIVBYZERO from CFSR. The second lacks BFARVALID, so it sees BFAR
    // still holding 0x1234 from the first case, since clearing CFSR leaves BFAR alone. The usage
    // case drops IBUSERR.
    const Case cases[] = {
        // Only the fault's own status bits are set; the address only when valid.
        {SimScbFaultBus, PERIPH_SCB_CFSR_PRECISERR | PERIPH_SCB_CFSR_BFARVALID | PERIPH_SCB_CFSR_DIVBYZERO, 0x1234,
         PERIPH_SCB_EXCEPTION_BUS_FAULT, PERIPH_SCB_CFSR_PRECISERR | PERIPH_SCB_CFSR_BFARVALID, 0x1234},
        {SimScbFaultBus, PERIPH_SCB_CFSR_IMPRECISERR, 0x5678, PERIPH_SCB_EXCEPTION_BUS_FAULT,
         PERIPH_SCB_CFSR_IMPRECISERR, 0x1234},
        {SimScbFaultMemManage, PERIPH_SCB_CFSR_DACCVIOL | PERIPH_SCB_CFSR_MMARVALID, 0x40,
         PERIPH_SCB_EXCEPTION_MEM_MANAGE, PERIPH_SCB_CFSR_DACCVIOL | PERIPH_SCB_CFSR_MMARVALID, 0x40},
        {SimScbFaultUsage, PERIPH_SCB_CFSR_DIVBYZERO | PERIPH_SCB_CFSR_IBUSERR, 0, PERIPH_SCB_EXCEPTION_USAGE_FAULT,
         PERIPH_SCB_CFSR_DIVBYZERO, 0},
    };
    for(const Case& c : cases) {
        // Tags any failure with the exception number being checked.
        SCOPED_TRACE(c.exception);
        raise_and_wait(c.kind, c.status, c.address);
        EXPECT_EQ(g_seen.exception, c.exception);
        EXPECT_EQ(g_seen.cfsr, c.cfsr);
        EXPECT_EQ(g_seen.hfsr, 0u);
        EXPECT_EQ(g_seen.address, c.seen_address);
    }
}

// The NMI handler is a lambda that counts here rather than through record.
std::atomic<int> g_nmi_runs{0};

TEST_F(Scb, FaultRaisedBeforeItsHandlerIsInstalledRunsOnceItIs) {
    umbo_nvic_set_exception_handler(PERIPH_SCB_EXCEPTION_NMI, nullptr);
    int runs = g_nmi_runs;
    // Raised with no handler installed: the first 20 ms wait shows it stays pending, installing
    // the handler runs it, and the second wait shows it runs only once.
    sim_scb_raise_typical_fault(SimScbFaultNmi);
    umbo_delay_ms(20);
    EXPECT_EQ(g_nmi_runs, runs);
    umbo_nvic_set_exception_handler(PERIPH_SCB_EXCEPTION_NMI, [] { g_nmi_runs++; });
    EXPECT_TRUE(eventually([&] { return g_nmi_runs == runs + 1; }));
    umbo_delay_ms(20);
    EXPECT_EQ(g_nmi_runs, runs + 1); // taken once
}

TEST_F(Scb, SystemPrioritiesKeepTheImplementedBits) {
    // 0xFF reads back as the lowest priority, so bits the priority field lacks are dropped.
    periph_scb_set_priority(PERIPH_SCB_EXCEPTION_PENDSV, 0xFF);
    periph_scb_set_priority(PERIPH_SCB_EXCEPTION_SVC, 0);
    periph_scb_set_priority(PERIPH_SCB_EXCEPTION_HARD_FAULT, 7); // fixed priority: ignored
    EXPECT_EQ(periph_scb_get_priority(PERIPH_SCB_EXCEPTION_PENDSV), PERIPH_SCB_PRIORITY_LOWEST);
    EXPECT_EQ(periph_scb_get_priority(PERIPH_SCB_EXCEPTION_SVC), 0u);
    EXPECT_EQ(periph_scb_get_priority(PERIPH_SCB_EXCEPTION_HARD_FAULT), 0u);
}

} // namespace
