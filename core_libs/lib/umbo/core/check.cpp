// The crash entry and the crash report.
//
// The first crash wins; the report goes to the log handlers through the
// logger's interrupt path and, as a copy, straight to the debug stream
// (standard error on the host), so it survives a log mutex held elsewhere.

#include "umbo/core/check.h"

#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/thread.h"
#include "umbo/port/hooks.h"
#include "umbo/port/nvic.h"
#include "umbo/port/port.h"

extern "C" {

// Written only by the crash entry once it has won umbo_port_crash_claim, so it keeps the message
// of the first crash; volatile keeps the store from being dropped before the halt.
const char* volatile __umbo_check_message = nullptr;
// Slots 0 to 11 hold the captured r0 to r11, and slot 12 holds the address the crash entry returns
// to; they are copied from the local capture after the claim.
uint32_t __umbo_check_registers[13];

// Weak default that a strong definition elsewhere in the link replaces; sizeof(text) - 1 leaves
// out the terminating zero.
__attribute__((weak)) void umbo_crash_handler(void) {
    static const char text[] = "No additional crash handler defined.\r\n";
    umbo_log_puts(text);
    umbo_port_debug_write(text, sizeof(text) - 1);
}

} // extern "C"

namespace {

void report(const char* text) {
    umbo_crash_print(text);
}

void report_unsigned(uint32_t value, unsigned base) {
    umbo_crash_print_u32(value, base);
}

// Message values 0, 1 and 2 are the UMBO_CRASH_MESSAGE_* codes and map to their texts; any other
// value is returned unchanged and printed as a string.
const char* builtin_message(const char* message) {
    switch(reinterpret_cast<uintptr_t>(message)) {
    case 0:
        return "Fatal Error";
    case 1:
        return "umbo_assert failed";
    case 2:
        return "umbo_check failed";
    default:
        return message;
    }
}

// In an interrupt this prints "[ISR name] ", or the exception number in decimal when no name is
// known; otherwise it prints "[task] " for a named current task, else "[main] ".
void report_context(bool in_isr) {
    if(in_isr) {
        uint32_t exception = umbo_port_active_exception();
        report("[ISR ");
        const char* name = umbo_nvic_exception_name(exception);
        if(name != nullptr) {
            report(name);
        } else {
            report_unsigned(exception, 10);
        }
        report("] ");
        return;
    }
    const char* name = umbo_port_task_name(umbo_port_task_current());
    if(umbo_port_task_current() != nullptr && name != nullptr) {
        report("[");
        report(name);
        report("] ");
    } else {
        report("[main] ");
    }
}

} // namespace

extern "C" {

// Both sinks of the report: the log handlers and the debug stream.
void umbo_crash_print(const char* text) {
    umbo_log_puts(text);
    umbo_port_debug_write(text, strlen(text));
}

void umbo_crash_print_u32(uint32_t value, unsigned base) {
    // 33 bytes hold at most 32 digits (0xFFFFFFFF in base 2) plus the terminator, filled from the
    // end backwards. For 255 in base 16, 255 % 16 = 15 gives 'f', 15 gives another 'f' and the
    // value reaches 0, so it prints ff; the do-while still prints 0 for zero.
    char digits[33];
    size_t position = sizeof(digits) - 1;
    digits[position] = '\0';
    do {
        uint32_t digit = value % base;
        digits[--position] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while(value != 0);
    umbo_crash_print(&digits[position]);
}

void __umbo_crash_implementation(const char* message) {
    uint32_t registers[13];
    // Registers are captured first, before the claim and masking calls can change them.
    umbo_port_capture_registers(registers);
    registers[12] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    if(!umbo_port_crash_claim()) {
        // A crash inside the crash report: the report is lost, still halt.
        umbo_port_halt();
    }
    umbo_port_mask_for_crash();
    __umbo_check_message = message;
    for(int i = 0; i < 13; i++) __umbo_check_registers[i] = registers[i];

    bool in_isr = umbo_port_in_isr();
    const char* text = builtin_message(message);

    report("\r\n\x1b[0;31m[CRASH]");
    report_context(in_isr);
    report(text);
    for(uint32_t n = 0; n < 12; n++) {
        report("\r\n\tr");
        report_unsigned(n, 10);
        report(" : ");
        report_unsigned(registers[n], 16);
    }
    report("\r\n\tlr : ");
    report_unsigned(registers[12], 16);
    if(!in_isr) {
        report("\r\n\tstack watermark: ");
        report_unsigned(umbo_thread_get_stack_space(umbo_thread_get_current_id()), 10);
    }
    // The heap total reads 0 before the heap is initialised; the free and watermark values are
    // queried either way.
    bool heap_ready = memmgr_heap_is_initialised();
    report("\r\n\t     heap total: ");
    report_unsigned(static_cast<uint32_t>(heap_ready ? memmgr_get_total_heap() : 0), 10);
    report("\r\n\t      heap free: ");
    report_unsigned(static_cast<uint32_t>(memmgr_get_free_heap()), 10);
    report("\r\n\t heap watermark: ");
    report_unsigned(static_cast<uint32_t>(memmgr_get_minimum_free_heap()), 10);
    report("\r\n\n");
    umbo_crash_handler();
    report("\r\nSystem halted. Connect debugger for more info\r\n");
    report("\x1b[0m\r\n");
    umbo_port_halt();
}

void umbo_port_assert_failed(const char* what) {
    (void)what;
    __umbo_crash_implementation("FreeRTOS Assert");
}

void umbo_port_check_failed(void) {
    __umbo_crash_implementation(UMBO_CRASH_MESSAGE_CHECK);
}

void umbo_abort(void) {
    __umbo_crash_implementation("AbortHandler");
}

} // extern "C"
