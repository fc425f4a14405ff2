#include "umbo_hal/umbo_hal_qei.h"

#include "periph_qei.h"
#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo_hal/umbo_hal_board.h"
#include "umbo_hal/umbo_hal_gpio.h"
#include "umbo_hal/umbo_hal_interrupt.h"

namespace {

/* Driver state. Written inside the critical section or by the handler. */
struct UmboHalQei {
    UmboHalQeiState state;
    int pos; /* position counter at the last report */
    UmboHalQeiDeltaPosCallback delta_pos_callback;
    void* context;
};

UmboHalQei umbo_hal_qei;
/* The decoder's handler is in the interrupt table (first init). */
bool isr_installed;

/* The high-power pads that carry the encoder phases to the decoder. */
const GpioPin gpio_qei_pha = {GpioTypeHp, 73};
const GpioPin gpio_qei_phb = {GpioTypeHp, 74};

constexpr uint32_t kStopPeriodEvents = PERIPH_QEI_EVENT_STOP | PERIPH_QEI_EVENT_PERIOD;

void qei_isr(void* context);

} // namespace

extern "C" {

void umbo_hal_qei_init(void) {
    umbo_hal_gpio_init_ex(&gpio_encoder_a, GpioModeInput, GpioPullUp, GpioSpeedLow, GpioAltFn6ULP_QEI);
    umbo_hal_gpio_init_ex(&gpio_encoder_b, GpioModeInput, GpioPullUp, GpioSpeedLow, GpioAltFn6ULP_QEI);
    umbo_hal_gpio_init_ex(&gpio_qei_pha, GpioModeInput, GpioPullNo, GpioSpeedLow, GpioAltFn3QEI_PHA);
    umbo_hal_gpio_init_ex(&gpio_qei_phb, GpioModeInput, GpioPullNo, GpioSpeedLow, GpioAltFn3QEI_PHB);

    periph_qei_clock_enable();
    PeriphQeiConfig config = {};
    config.encoding_mode = PeriphQeiEncodingModeX4;
    config.clock_prescaler = 511;
    config.velocity_period = 10000;
    config.velocity_compare = 1;
    config.position_match = 1;
    periph_qei_configure(&config);

    UMBO_CRITICAL_ENTER();
    umbo_hal_qei.state = HalQeiStateIDLE;
    umbo_hal_qei.pos = 0;
    periph_qei_mask(kStopPeriodEvents);
    periph_qei_unmask(PERIPH_QEI_EVENT_START);
    bool install = !isr_installed;
    isr_installed = true;
    UMBO_CRITICAL_EXIT();

    if(install) umbo_hal_interrupt_set_isr(UmboHalInterruptIdQEI, qei_isr, nullptr);
}

void umbo_hal_qei_set_delta_pos_callback(UmboHalQeiDeltaPosCallback callback, void* context) {
    if(callback == nullptr) umbo_crash("UmboHalQei callback pointer NULL");
    UMBO_CRITICAL_ENTER();
    umbo_hal_qei.delta_pos_callback = callback;
    umbo_hal_qei.context = context;
    UMBO_CRITICAL_EXIT();
}

void umbo_hal_qei_process(uint16_t pos) {
    if(umbo_hal_qei.state == HalQeiStateIDLE) {
        umbo_hal_qei.pos = 0;
        return;
    }
    int16_t delta = static_cast<int16_t>(static_cast<uint16_t>(pos - static_cast<uint16_t>(umbo_hal_qei.pos)));
    if(delta != 0 && umbo_hal_qei.delta_pos_callback != nullptr) {
        umbo_hal_qei.delta_pos_callback(delta, umbo_hal_qei.context);
    }
    umbo_hal_qei.pos = pos;
}

} // extern "C"

namespace {

/* Start, period and stop events, examined in this order. */
void qei_isr(void*) {
    uint32_t status = periph_qei_get_status();

    if((status & PERIPH_QEI_EVENT_START) != 0) {
        if(umbo_hal_qei.state == HalQeiStateIDLE) {
            umbo_hal_qei.state = HalQeiStateStart;
            umbo_hal_qei_process(periph_qei_get_position());
            periph_qei_mask(PERIPH_QEI_EVENT_START);
            periph_qei_unmask(kStopPeriodEvents);
            periph_qei_velocity_start();
        }
        periph_qei_ack(status & PERIPH_QEI_EVENT_START);
    }

    if((status & PERIPH_QEI_EVENT_PERIOD) != 0) {
        umbo_hal_qei.state = HalQeiStateRotation;
        umbo_hal_qei_process(periph_qei_get_position());
        periph_qei_ack(PERIPH_QEI_EVENT_PERIOD);
    }

    if((status & PERIPH_QEI_EVENT_STOP) != 0) {
        // The movement since the last period report belongs to this turn:
        // deliver it before the turn ends (IDLE only zeroes the position).
        umbo_hal_qei_process(periph_qei_get_position());
        umbo_hal_qei.state = HalQeiStateIDLE;
        umbo_hal_qei_process(0);
        periph_qei_velocity_stop();
        periph_qei_ack(kStopPeriodEvents);
        periph_qei_mask(kStopPeriodEvents);
        periph_qei_reset_position();
        periph_qei_unmask(PERIPH_QEI_EVENT_START);
    }
}

} // namespace
