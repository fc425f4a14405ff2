// Shared between the kernel port and the interrupt controller of the host
// build. Not for firmware.
#ifndef UMBO_PORT_INTERNAL_H
#define UMBO_PORT_INTERNAL_H

#include <cstdint>

namespace umbo_port_internal {

// Parks the caller for good when another context has crashed.
void guard();
// Marks the calling host thread as running the handler of `exception`
// (0 leaves interrupt context).
void set_exception(uint32_t exception);
// Nanoseconds of the monotonic clock since the process started.
uint64_t now_ns();
inline uint32_t ns_to_cycles(uint64_t ns) {
    return static_cast<uint32_t>(ns * 9u / 50u); // 180 cycles per microsecond
}
// The kernel's assertion, with what was found.
[[noreturn]] void assert_failed(const char* what);

} // namespace umbo_port_internal

#endif
