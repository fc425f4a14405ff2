#include "umbo_hal/umbo_hal.h"

#include "periph_clock.h"
#include "umbo_hal/umbo_hal_clock.h"
#include "umbo_hal/umbo_hal_cortex.h"
#include "umbo_hal/umbo_hal_interrupt.h"
#include "umbo_hal/umbo_hal_os.h"
#include "umbo_hal/umbo_hal_pwm.h"
#include "umbo_hal/umbo_hal_random.h"
#include "umbo_hal/umbo_hal_resources.h"
#include "umbo_hal/umbo_hal_serial_control.h"

namespace {

// The clocks of the high-power and low-power peripheral buses.
void bus_init_early() {
    periph_clock_gate(PeriphClockGateSocBus, true);
    periph_clock_gate(PeriphClockGateUlpBus, true);
}

// The clocks of both DMA controllers.
void dma_init_early() {
    periph_clock_gate(PeriphClockGateUdma, true);
    periph_clock_gate(PeriphClockGateGpdma, true);
}

} // namespace

extern "C" {

void umbo_hal_init_early(void) {
    umbo_hal_cortex_init_early();
    umbo_hal_clock_init_early();
    bus_init_early();
    dma_init_early();
    umbo_hal_resources_init_early();
    umbo_hal_os_init();
}

void umbo_hal_init(void) {
    // Memory: the heap is the core's and needs nothing from the HAL.
    umbo_hal_clock_init();
    umbo_hal_random_init();
    umbo_hal_serial_control_init();
    umbo_hal_interrupt_init();
    umbo_hal_resources_init();
    umbo_hal_pwm_init();
    // The crypto library's platform glue needs no step here: its entropy
    // source (umbo_hal_mbedtls.h) is linked in and draws from the network
    // processor's generator, and PSA is initialised by its users once the
    // network processor's driver is up.
}

} // extern "C"
