// The firmware's entry: brings up the core and the early hardware
// abstraction on the reset context, starts the "Init" thread and hands over
// to the scheduler. "Init" completes the hardware set-up, routes the log to
// the low-power UART, starts the services and their start-up hooks, and then
// stays as the thread reaper for the life of the system.
#include "firmware_applications_z64/applications.h"
#include "umbo_hal/umbo_hal.h"
#include "umbo_hal/umbo_hal_serial_control.h"

#include "umbo/core/check.h"
#include "umbo/core/core.h"
#include "umbo/core/log.h"
#include "umbo/core/thread.h"

namespace {

constexpr uint32_t kInitStackSize = 2048;
constexpr uint32_t kLogBaudRate = 230400;

} // namespace

// Body of the start-up thread "Init"; never returns.
extern "C" int32_t init_task(void* context) {
    (void)context;
    umbo_hal_init();
    // Lines logged before this point reach no handler and are lost.
    umbo_hal_serial_control_set_logging_config(UmboHalSerialIdUlpuart, kLogBaudRate);
    orvex_init_services();
    umbo_background();
}

// Called once by the start-up code on the reset context; never returns.
int main(void) {
    umbo_init();
    umbo_log_set_level(UmboLogLevelDebug);
    umbo_hal_init_early();
    UmboThread* init = umbo_thread_alloc_ex("Init", kInitStackSize, init_task, nullptr);
    umbo_thread_start(init);
    umbo_run();
    umbo_crash("Kernel is Dead");
}
