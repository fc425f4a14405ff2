// System control block: fault status and address registers, fault enables,
// system exception priorities; faults raised on the interrupt controller.

#include "periph_scb.h"
#include "sim_scb.h"
#include "umbo/port/nvic.h"

#include <atomic>

namespace {

// Each register is a separate atomic with no common lock, so each read or update is independent of
// the others.
std::atomic<uint32_t> g_cfsr{0};
std::atomic<uint32_t> g_hfsr{0};
std::atomic<uint32_t> g_mmfar{0};
std::atomic<uint32_t> g_bfar{0};
std::atomic<uint32_t> g_shcsr{0};
// Indexed directly by exception number; only entries 4..15 are ever written or read.
std::atomic<uint32_t> g_priorities[16];

// The only SHCSR bits periph_scb_enable_faults will set.
constexpr uint32_t kShcsrEnables =
    PERIPH_SCB_SHCSR_MEMFAULTENA | PERIPH_SCB_SHCSR_BUSFAULTENA | PERIPH_SCB_SHCSR_USGFAULTENA;

} // namespace

extern "C" {

uint32_t periph_scb_cfsr(void) {
    return g_cfsr.load();
}

void periph_scb_cfsr_clear(uint32_t bits) {
    // Clears exactly the bits set in `bits` and keeps the rest, as an atomic AND with their
    // complement.
    g_cfsr.fetch_and(~bits);
}

uint32_t periph_scb_hfsr(void) {
    return g_hfsr.load();
}

void periph_scb_hfsr_clear(uint32_t bits) {
    g_hfsr.fetch_and(~bits);
}

uint32_t periph_scb_mmfar(void) {
    return g_mmfar.load();
}

uint32_t periph_scb_bfar(void) {
    return g_bfar.load();
}

void periph_scb_enable_faults(uint32_t shcsr_bits) {
    // Enables only accumulate here; only sim_scb_reset clears them.
    g_shcsr.fetch_or(shcsr_bits & kShcsrEnables);
}

uint32_t periph_scb_shcsr(void) {
    return g_shcsr.load();
}

void periph_scb_set_priority(uint32_t exception, uint32_t priority) {
    // Only exceptions 4..15 are stored; others are ignored and read back as 0. The priority is
    // masked by PERIPH_SCB_PRIORITY_LOWEST.
    if(exception < 4 || exception > 15) return;
    g_priorities[exception].store(priority & PERIPH_SCB_PRIORITY_LOWEST);
}

uint32_t periph_scb_get_priority(uint32_t exception) {
    if(exception < 4 || exception > 15) return 0;
    return g_priorities[exception].load();
}

void sim_scb_raise_fault(SimScbFault kind, uint32_t status, uint32_t address) {
    // The fault kind's enum value is used directly as the exception number.
    uint32_t exception = static_cast<uint32_t>(kind);
    uint32_t enable = 0;
    switch(kind) {
    case SimScbFaultNmi:
        break;
    case SimScbFaultHard:
        g_hfsr.fetch_or(status);
        break;
    case SimScbFaultMemManage:
        // The address register is written only when the status carries its valid bit.
        if(status & PERIPH_SCB_CFSR_MMARVALID) g_mmfar.store(address);
        // Each kind ORs in only its own CFSR range: the low byte for memory management, the second
        // byte for bus and the upper half for usage. A usage status of 0x00020001 records only
        // 0x00020000.
        g_cfsr.fetch_or(status & 0x000000FFu);
        enable = PERIPH_SCB_SHCSR_MEMFAULTENA;
        break;
    case SimScbFaultBus:
        if(status & PERIPH_SCB_CFSR_BFARVALID) g_bfar.store(address);
        g_cfsr.fetch_or(status & 0x0000FF00u);
        enable = PERIPH_SCB_SHCSR_BUSFAULTENA;
        break;
    case SimScbFaultUsage:
        g_cfsr.fetch_or(status & 0xFFFF0000u);
        enable = PERIPH_SCB_SHCSR_USGFAULTENA;
        break;
    // An unknown kind records nothing and raises nothing.
    default:
        return;
    }
    // Escalation: a bus fault raised before BUSFAULTENA is enabled keeps its CFSR bits, but also
    // sets HFSR FORCED and raises the hard fault instead.
    if(enable != 0 && (g_shcsr.load() & enable) == 0) {
        g_hfsr.fetch_or(PERIPH_SCB_HFSR_FORCED);
        exception = PERIPH_SCB_EXCEPTION_HARD_FAULT;
    }
    umbo_nvic_raise_exception(exception);
}

void sim_scb_reset(void) {
    g_cfsr.store(0);
    g_hfsr.store(0);
    g_mmfar.store(0);
    g_bfar.store(0);
    g_shcsr.store(0);
    // Exception priorities are cleared too.
    for(std::atomic<uint32_t>& priority : g_priorities) priority.store(0);
}

// Each typical fault passes address 0; where a valid bit is set, MMFAR or BFAR becomes 0.
void sim_scb_raise_typical_fault(SimScbFault kind) {
    switch(kind) {
    case SimScbFaultHard:
        sim_scb_raise_fault(kind, PERIPH_SCB_HFSR_FORCED, 0);
        break;
    case SimScbFaultMemManage:
        sim_scb_raise_fault(kind, PERIPH_SCB_CFSR_DACCVIOL | PERIPH_SCB_CFSR_MMARVALID, 0);
        break;
    case SimScbFaultBus:
        sim_scb_raise_fault(kind, PERIPH_SCB_CFSR_PRECISERR | PERIPH_SCB_CFSR_BFARVALID, 0);
        break;
    case SimScbFaultUsage:
        sim_scb_raise_fault(kind, PERIPH_SCB_CFSR_DIVBYZERO, 0);
        break;
    default:
        sim_scb_raise_fault(kind, 0, 0);
        break;
    }
}

} // extern "C"
