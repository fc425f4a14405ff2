// Clock tree of the application core: core clock source, PLLs, flash
// interface clock, SysTick and peripheral clock gates.

#include "periph_clock.h"
#include "periph_scb.h"
#include "sim_clock.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// All clock state plus the injected failures, keyed by call name, guarded by one mutex.
struct Clocks {
    std::mutex mutex; // leaf
    SimClockState state{};
    std::map<std::string, uint32_t> failures;

    Clocks() {
        // As the boot loader leaves it.
        state.core_hz = 180000000u;
        state.core_on_soc_pll = true;
        state.soc_pll_hz = 180000000u;
    }

    // Returns the status injected for `call`, or OK when none is set.
    uint32_t injected(const char* call) const {
        auto found = failures.find(call);
        return found == failures.end() ? PERIPH_CLOCK_OK : found->second;
    }
};

Clocks& clocks() {
    // Allocated once and never deleted, so it is never destroyed.
    static Clocks* instance = new Clocks();
    return *instance;
}

bool pll_in_range(uint32_t reference_hz, uint32_t hz) {
    // The reference must be exactly the fixed reference frequency and the target in (0, PLL max].
    return reference_hz == PERIPH_CLOCK_REFERENCE_HZ && hz > 0 && hz <= PERIPH_CLOCK_PLL_MAX_HZ;
}

} // namespace

// Locks the clocks and returns an injected status before any effect; the lock is held to the end
// of the calling function.
#define CLOCK_CALL(name)                                                                           \
    Clocks& c = clocks();                                                                          \
    std::lock_guard<std::mutex> lock(c.mutex);                                                     \
    if(uint32_t injected = c.injected(name); injected != PERIPH_CLOCK_OK) return injected

extern "C" {

uint32_t periph_clock_core_from_reference(void) {
    CLOCK_CALL("periph_clock_core_from_reference");
    c.state.core_on_soc_pll = false;
    c.state.core_hz = PERIPH_CLOCK_REFERENCE_HZ;
    return PERIPH_CLOCK_OK;
}

uint32_t periph_clock_soc_pll_set(uint32_t reference_hz, uint32_t hz) {
    CLOCK_CALL("periph_clock_soc_pll_set");
    // The SoC PLL can only be changed while the core runs from the reference: core_from_reference,
    // then soc_pll_set, then core_from_soc_pll.
    if(c.state.core_on_soc_pll) return PERIPH_CLOCK_ERROR_STATE;
    if(!pll_in_range(reference_hz, hz)) return PERIPH_CLOCK_ERROR_RANGE;
    c.state.soc_pll_hz = hz;
    return PERIPH_CLOCK_OK;
}

uint32_t periph_clock_core_from_soc_pll(void) {
    CLOCK_CALL("periph_clock_core_from_soc_pll");
    // A zero PLL frequency means it was never set.
    if(c.state.soc_pll_hz == 0) return PERIPH_CLOCK_ERROR_STATE;
    c.state.core_on_soc_pll = true;
    c.state.core_hz = c.state.soc_pll_hz;
    return PERIPH_CLOCK_OK;
}

uint32_t periph_clock_intf_pll_set(uint32_t reference_hz, uint32_t hz) {
    CLOCK_CALL("periph_clock_intf_pll_set");
    if(!pll_in_range(reference_hz, hz)) return PERIPH_CLOCK_ERROR_RANGE;
    c.state.intf_pll_hz = hz;
    // QSPI already on the interface PLL follows its new frequency; a zero QSPI clock stays zero.
    if(c.state.qspi_hz != 0) c.state.qspi_hz = hz;
    return PERIPH_CLOCK_OK;
}

uint32_t periph_clock_qspi_from_intf_pll(void) {
    CLOCK_CALL("periph_clock_qspi_from_intf_pll");
    if(c.state.intf_pll_hz == 0) return PERIPH_CLOCK_ERROR_STATE;
    c.state.qspi_hz = c.state.intf_pll_hz;
    return PERIPH_CLOCK_OK;
}

// No failure can be injected into reading the core frequency.
uint32_t periph_clock_core_hz(void) {
    Clocks& c = clocks();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.state.core_hz;
}

uint32_t periph_clock_systick_config(uint32_t reload, uint32_t priority) {
    CLOCK_CALL("periph_clock_systick_config");
    // Reload must be 1..PERIPH_CLOCK_SYSTICK_MAX_RELOAD; a refused reload leaves SysTick as it
    // was.
    if(reload == 0 || reload > PERIPH_CLOCK_SYSTICK_MAX_RELOAD) return PERIPH_CLOCK_ERROR_RANGE;
    c.state.systick_reload = reload;
    c.state.systick_running = true;
    periph_scb_set_priority(PERIPH_SCB_EXCEPTION_SYSTICK, priority);
    return PERIPH_CLOCK_OK;
}

void periph_clock_gate(PeriphClockGate gate, bool on) {
    // Gates outside the enum are ignored; each valid gate is one bit of `gates`.
    if(static_cast<uint32_t>(gate) >= PeriphClockGateCount) return;
    Clocks& c = clocks();
    std::lock_guard<std::mutex> lock(c.mutex);
    uint32_t bit = 1u << static_cast<uint32_t>(gate);
    c.state.gates = on ? (c.state.gates | bit) : (c.state.gates & ~bit);
}

bool periph_clock_gate_is_on(PeriphClockGate gate) {
    if(static_cast<uint32_t>(gate) >= PeriphClockGateCount) return false;
    Clocks& c = clocks();
    std::lock_guard<std::mutex> lock(c.mutex);
    return (c.state.gates & (1u << static_cast<uint32_t>(gate))) != 0;
}

void sim_clock_get_state(SimClockState* state) {
    Clocks& c = clocks();
    std::lock_guard<std::mutex> lock(c.mutex);
    *state = c.state;
    // The SysTick priority is read from the system control block rather than kept here.
    state->systick_priority = periph_scb_get_priority(PERIPH_SCB_EXCEPTION_SYSTICK);
}

void sim_clock_fail(const char* call, uint32_t status) {
    if(call == nullptr) return;
    Clocks& c = clocks();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Setting a call back to OK removes its injected failure.
    if(status == PERIPH_CLOCK_OK) {
        c.failures.erase(call);
    } else {
        c.failures[call] = status;
    }
}

} // extern "C"
