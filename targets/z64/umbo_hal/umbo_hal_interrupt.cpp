// The table of application interrupts, interrupt names and time, and the
// processor's fault handlers (each ends in the crash report).

#include "umbo_hal/umbo_hal_interrupt.h"

#include "periph_irq.h"
#include "periph_scb.h"
#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/port/nvic.h"

// Indexed by UmboHalInterruptId. kNames and kHandlers follow the same order, so an entry added
// here needs one in each.
extern "C" const uint32_t umbo_hal_interrupt_irqn[UmboHalInterruptIdMax] = {
    PERIPH_IRQ_TIMER0, PERIPH_IRQ_TIMER1, PERIPH_IRQ_TIMER2, PERIPH_IRQ_TIMER3, PERIPH_IRQ_QEI,
};

namespace {

constexpr const char* kTag = "UmboHalInterrupt";
// Controller level = kPriorityBase minus the logical priority. A logical priority of 3 becomes
// level 7, so a higher logical priority gets a lower number, which the Cortex-M controller treats
// as more urgent.
constexpr int32_t kPriorityBase = 10;

const char* const kNames[UmboHalInterruptIdMax] = {"TIMER0", "TIMER1", "TIMER2", "TIMER3", "QEI"};

// The handler slots. Written inside the core critical section (which holds
// the handlers off), read by the handlers.
struct UmboHalInterrupt {
    // A null isr marks the slot free; umbo_hal_interrupt_set_isr_ex refuses to fill a slot that is
    // already set.
    UmboHalInterruptISRPair isr[UmboHalInterruptIdMax];
};

UmboHalInterrupt umbo_hal_interrupt;

// The handler of every table interrupt: the interrupt controller counts the
// cycles spent here into the time in interrupts.
template <UmboHalInterruptId id>
void interrupt_handler() {
    const UmboHalInterruptISRPair& pair = umbo_hal_interrupt.isr[id];
    // Fatal if the line fires while its slot is empty.
    umbo_check(pair.isr != nullptr);
    pair.isr(pair.context);
}

const UmboNvicHandler kHandlers[UmboHalInterruptIdMax] = {
    interrupt_handler<UmboHalInterruptIdTimer0>, interrupt_handler<UmboHalInterruptIdTimer1>,
    interrupt_handler<UmboHalInterruptIdTimer2>, interrupt_handler<UmboHalInterruptIdTimer3>,
    interrupt_handler<UmboHalInterruptIdQEI>,
};

// Accepts the range from Lowest to Highest plus the single value KamiSama.
bool priority_valid(UmboHalInterruptPriority priority) {
    int32_t value = static_cast<int32_t>(priority);
    return (value >= UmboHalInterruptPriorityLowest && value <= UmboHalInterruptPriorityHighest) ||
           value == UmboHalInterruptPriorityKamiSama;
}

// ---- Fault handlers ------------------------------------------------------------------------

// Fault texts go where the crash report goes.
void fault_print(const char* text) {
    umbo_crash_print(text);
}

void fault_print_hex(uint32_t value) {
    umbo_crash_print_u32(value, 16);
}

struct FaultBit {
    uint32_t bit;
    const char* text;
};

void fault_print_bits(uint32_t status, const FaultBit* bits, size_t count) {
    for(size_t i = 0; i < count; i++) {
        if(status & bits[i].bit) fault_print(bits[i].text);
    }
}

void nmi_handler() {
    umbo_crash("NMIHandler");
}

void hard_fault_handler() {
    umbo_crash("HardFault");
}

void mem_manage_handler() {
    uint32_t cfsr = periph_scb_cfsr();
    if(cfsr & PERIPH_SCB_CFSR_MMARVALID) {
        // With MMARVALID the faulting address is known. An address below 0x100000 is reported as a
        // null pointer dereference, and any other as an MPU fault.
        if(periph_scb_mmfar() < 0x100000u) umbo_crash("NULL pointer dereference");
        umbo_crash("MPU fault, possibly stack overflow");
    }
    // The fault occurred while stacking registers on exception entry.
    if(cfsr & PERIPH_SCB_CFSR_MSTKERR) umbo_crash("MemManage fault, possibly stack overflow");
    umbo_crash("MemManage");
}

void bus_fault_handler() {
    static const FaultBit kBits[] = {
        {PERIPH_SCB_CFSR_LSPERR, " - lazy stacking for exception entry\r\n"},
        {PERIPH_SCB_CFSR_STKERR, " - stacking for exception entry\r\n"},
        {PERIPH_SCB_CFSR_UNSTKERR, " - unstacking for exception return\r\n"},
        {PERIPH_SCB_CFSR_IMPRECISERR, " - imprecise data access\r\n"},
        {PERIPH_SCB_CFSR_PRECISERR, " - precise data access\r\n"},
        {PERIPH_SCB_CFSR_IBUSERR, " - instruction\r\n"},
    };
    uint32_t cfsr = periph_scb_cfsr();
    // The escape sequence turns the report red; "\x1b[0m" resets the colour before the crash.
    fault_print("\r\n\x1b[0;31mBus fault:\r\n");
    fault_print_bits(cfsr, kBits, sizeof(kBits) / sizeof(kBits[0]));
    if(cfsr & PERIPH_SCB_CFSR_BFARVALID) {
        uint32_t address = periph_scb_bfar();
        fault_print(" -- at 0x");
        fault_print_hex(address);
        fault_print("\r\n");
        // Only an address of exactly 0 adds the null pointer note, unlike the range used by the
        // MemManage handler.
        if(address == 0) fault_print(" -- NULL pointer dereference");
    }
    fault_print("\x1b[0m\r\n");
    umbo_crash("BusFault");
}

void usage_fault_handler() {
    static const FaultBit kBits[] = {
        {PERIPH_SCB_CFSR_DIVBYZERO, " - division by zero\r\n"},
        {PERIPH_SCB_CFSR_UNALIGNED, " - unaligned access\r\n"},
        {PERIPH_SCB_CFSR_NOCP, " - no coprocessor\r\n"},
        {PERIPH_SCB_CFSR_INVPC, " - invalid PC\r\n"},
        {PERIPH_SCB_CFSR_INVSTATE, " - invalid state\r\n"},
        {PERIPH_SCB_CFSR_UNDEFINSTR, " - undefined instruction\r\n"},
    };
    uint32_t cfsr = periph_scb_cfsr();
    fault_print("\r\n\x1b[0;31mUsage fault\r\n");
    fault_print_bits(cfsr, kBits, sizeof(kBits) / sizeof(kBits[0]));
    // Printed for every usage fault, whichever bits are set.
    fault_print("possible stack overflow\r\n");
    fault_print("\x1b[0m");
    umbo_crash("UsageFault");
}

} // namespace

extern "C" {

void umbo_hal_interrupt_init(void) {
    // SVC is set to the most urgent level and PendSV to the least, so PendSV runs only when no
    // other handler is pending.
    periph_scb_set_priority(PERIPH_SCB_EXCEPTION_SVC, 0);
    periph_scb_set_priority(PERIPH_SCB_EXCEPTION_PENDSV, PERIPH_SCB_PRIORITY_LOWEST);

    umbo_nvic_set_exception_handler(PERIPH_SCB_EXCEPTION_NMI, nmi_handler);
    umbo_nvic_set_exception_handler(PERIPH_SCB_EXCEPTION_HARD_FAULT, hard_fault_handler);
    umbo_nvic_set_exception_handler(PERIPH_SCB_EXCEPTION_MEM_MANAGE, mem_manage_handler);
    umbo_nvic_set_exception_handler(PERIPH_SCB_EXCEPTION_BUS_FAULT, bus_fault_handler);
    umbo_nvic_set_exception_handler(PERIPH_SCB_EXCEPTION_USAGE_FAULT, usage_fault_handler);
    // Without these enables, the three faults escalate to HardFault and its short report.
    periph_scb_enable_faults(PERIPH_SCB_SHCSR_USGFAULTENA | PERIPH_SCB_SHCSR_BUSFAULTENA |
                             PERIPH_SCB_SHCSR_MEMFAULTENA);

    for(uint32_t id = 0; id < UmboHalInterruptIdMax; id++) {
        umbo_nvic_set_name(umbo_hal_interrupt_irqn[id], kNames[id]);
    }
    // GPDMA is named here although it is not part of the table.
    umbo_nvic_set_name(PERIPH_IRQ_GPDMA, "GPDMA");

    umbo_log_print_format(UmboLogLevelInfo, kTag, "Init OK");
}

void umbo_hal_interrupt_set_isr_ex(UmboHalInterruptId id, UmboHalInterruptPriority priority,
                                   UmboHalInterruptISR isr, void* context) {
    umbo_check(static_cast<uint32_t>(id) < UmboHalInterruptIdMax);
    umbo_check(priority_valid(priority));
    uint32_t irq = umbo_hal_interrupt_irqn[id];
    UmboHalInterruptISRPair& pair = umbo_hal_interrupt.isr[id];

    // Removal disables the line and drops a pending event before clearing the slot, so the
    // handler's check never meets the empty slot.
    if(isr == nullptr) {
        umbo_nvic_disable(irq);
        umbo_nvic_clear_pending(irq);
        UMBO_CRITICAL_ENTER();
        pair.isr = nullptr;
        pair.context = nullptr;
        UMBO_CRITICAL_EXIT();
        return;
    }

    // Leaving the critical section publishes the slot (a full barrier)
    // before the source is enabled below.
    UMBO_CRITICAL_ENTER();
    // The slot is claimed inside the critical section. The check runs after leaving it, so a
    // second registration crashes outside the section.
    bool installed = pair.isr != nullptr;
    if(!installed) {
        pair.isr = isr;
        pair.context = context;
    }
    UMBO_CRITICAL_EXIT();
    umbo_check(!installed);

    // A stale pending event is dropped, and the priority and handler are set, before the line is
    // enabled.
    umbo_nvic_clear_pending(irq);
    umbo_nvic_set_priority(irq, static_cast<uint32_t>(kPriorityBase - static_cast<int32_t>(priority)));
    umbo_nvic_set_handler(irq, kHandlers[id]);
    umbo_nvic_enable(irq);
}

void umbo_hal_interrupt_set_isr(UmboHalInterruptId id, UmboHalInterruptISR isr, void* context) {
    umbo_hal_interrupt_set_isr_ex(id, UmboHalInterruptPriorityNormal, isr, context);
}

uint32_t umbo_hal_interrupt_get_time_in_isr_total(void) {
    // The total comes from the controller's count of cycles spent in the table handlers.
    return umbo_nvic_isr_cycles_total();
}

const char* umbo_hal_interrupt_get_name(uint32_t irq) {
    return umbo_nvic_exception_name(irq);
}

} // extern "C"

