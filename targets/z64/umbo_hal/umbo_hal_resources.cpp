/*
 * Sets up board resources in two phases. The early phase makes the button and mode switch lines
 * inputs. The later phase gives every pin interrupt line one common priority, then installs the
 * shared group handler on both high-power pin-group interrupts and enables them.
 */
#include "umbo_hal/umbo_hal_resources.h"

#include "periph_irq.h"
#include "umbo/core/log.h"
#include "umbo_hal/umbo_hal_board.h"
#include "umbo_hal/umbo_hal_gpio.h"
#include "umbo/port/nvic.h"

namespace {

const char* const kTag = "UmboHalResources";

/* The buttons and the mode switch positions. */
const GpioPin* const kInputLines[] = {
    &gpio_sw_ok,
    &gpio_sw_back,
    &gpio_sw_start_pause,
    &gpio_sw_busy,
    &gpio_sw_status,
    &gpio_sw_off,
    &gpio_sw_apps,
    &gpio_sw_settings,
};

/* The high-power pin-group interrupts, just before the pin slots' lines. */
constexpr uint32_t kHpGroupIrq0 = PERIPH_IRQ_EGPIO_PIN_0 - 2;
constexpr uint32_t kHpGroupIrq1 = PERIPH_IRQ_EGPIO_PIN_0 - 1;

} // namespace

extern "C" {

void umbo_hal_resources_init_early(void) {
    for(const GpioPin* line : kInputLines) {
        // Ultra-ultra-low-power pads get no internal pull; every other pad type gets a pull-up.
        GpioPull pull = line->type == GpioTypeUulp ? GpioPullNo : GpioPullUp;
        umbo_hal_gpio_init(line, GpioModeInput, pull, GpioSpeedLow);
    }
}

void umbo_hal_resources_init(void) {
    // Eight consecutive pin-slot lines starting at PERIPH_IRQ_EGPIO_PIN_0, all at one priority, so
    // none of the pin interrupts pre-empts another.
    for(uint32_t slot = 0; slot < 8; slot++) {
        umbo_nvic_set_priority(PERIPH_IRQ_EGPIO_PIN_0 + slot, UMBO_HAL_RESOURCES_PIN_IRQ_PRIORITY);
    }
    umbo_nvic_set_priority(PERIPH_IRQ_ULP_GPIO, UMBO_HAL_RESOURCES_PIN_IRQ_PRIORITY);
    umbo_nvic_set_priority(PERIPH_IRQ_UULP_GPIO, UMBO_HAL_RESOURCES_PIN_IRQ_PRIORITY);

    const uint32_t group_irqs[] = {kHpGroupIrq0, kHpGroupIrq1};
    const char* const group_names[] = {"EGPIO_GROUP_0", "EGPIO_GROUP_1"};
    for(uint32_t i = 0; i < 2; i++) {
        // Both group lines share umbo_hal_gpio_group_isr. Each line's name and priority are set
        // before it is enabled, so it never fires half set up.
        umbo_nvic_set_handler(group_irqs[i], umbo_hal_gpio_group_isr);
        umbo_nvic_set_name(group_irqs[i], group_names[i]);
        umbo_nvic_set_priority(group_irqs[i], UMBO_HAL_RESOURCES_PIN_IRQ_PRIORITY);
        umbo_nvic_enable(group_irqs[i]);
    }

    umbo_log_print_format(UmboLogLevelInfo, kTag, "Init OK");
}

} // extern "C"
