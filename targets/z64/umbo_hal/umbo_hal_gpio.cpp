/*
 * Configures pads and reads or drives their levels through the peripheral layer, and runs edge
 * interrupts through a registry of callback slots. A registration fills a slot. It then installs
 * the slot's interrupt line on the controller the first time that line is needed, and binds and
 * arms the pin. The handlers read the same slots and call the callback of each pending one. HP and
 * ULP pins take the first free of eight slots in their group, while a UULP pin uses the fixed slot
 * of its pin number. The registry and the installed-line flags are written only inside the
 * critical section.
 */
#include "umbo_hal/umbo_hal_gpio.h"

#include "periph_gpio.h"
#include "periph_irq.h"
#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo/port/nvic.h"

namespace {

// Slots per HP and ULP group. A slot is free while its callback is null, which works because
// registration rejects a null callback.
constexpr uint8_t kHpUlpSlots = 8;
// UULP pins have fixed slots, one per pin number 0..3, so no search is needed.
constexpr uint8_t kUulpPins = 4;

struct GpioHpUlpInterrupt {
    // Removal finds a slot by comparing this pin's type and number, not the pointer.
    const GpioPin* gpio;
    GpioExtiCallback callback;
    void* context;
};

struct GpioUulpInterrupt {
    GpioExtiCallback callback;
    void* context;
};

/* The slot registry. Written only inside the critical section, read by the
 * handlers (which run inside it too). */
struct GpioInterrupt {
    // Indexed directly by gpio->type. This is valid only because the UULP type (2) takes its own
    // path before this array is touched.
    GpioHpUlpInterrupt hp_ulp[2][kHpUlpSlots]; /* [GpioTypeHp | GpioTypeUlp][slot] */
    GpioUulpInterrupt uulp[kUulpPins];
};

// Zero-initialised as a global, so every slot starts free.
GpioInterrupt gpio_interrupt;

/* Interrupt lines installed on the controller so far (inside the critical
 * section): HP slots 0..7, the ULP line, the UULP line. */
bool line_installed[kHpUlpSlots + 2];

// Controller names for the eight HP lines, indexed by slot.
const char* const kHpSlotNames[kHpUlpSlots] = {
    "EGPIO_PIN_0", "EGPIO_PIN_1", "EGPIO_PIN_2", "EGPIO_PIN_3",
    "EGPIO_PIN_4", "EGPIO_PIN_5", "EGPIO_PIN_6", "EGPIO_PIN_7",
};

// Fatal for a null pin or a type outside the three groups; the pin number is not checked here.
void check_pin(const GpioPin* gpio) {
    umbo_check(gpio != nullptr);
    umbo_check(gpio->type == GpioTypeHp || gpio->type == GpioTypeUlp || gpio->type == GpioTypeUulp);
}

// Any value outside the three modes crashes instead of reaching the peripheral layer.
PeriphGpioMode periph_mode(GpioMode mode) {
    switch(mode) {
    case GpioModeInput:
        return PeriphGpioModeInput;
    case GpioModeOutputPushPull:
        return PeriphGpioModeOutputPushPull;
    case GpioModeOutputOpenDrain:
        return PeriphGpioModeOutputOpenDrain;
    default:
        umbo_crash(UMBO_CRASH_MESSAGE_CHECK);
    }
}

PeriphGpioPull periph_pull(GpioPull pull) {
    switch(pull) {
    case GpioPullNo:
        return PeriphGpioPullNone;
    case GpioPullUp:
        return PeriphGpioPullUp;
    case GpioPullDown:
        return PeriphGpioPullDown;
    default:
        umbo_crash(UMBO_CRASH_MESSAGE_CHECK);
    }
}

// The controller calls handlers without arguments, so each HP line gets its own instantiation with
// the slot fixed at compile time; hp_slot_handler<3> serves slot 3.
template <uint8_t slot>
void hp_slot_handler() {
    umbo_hal_gpio_hp_slot_isr(slot);
}

const UmboNvicHandler kHpSlotHandlers[kHpUlpSlots] = {
    hp_slot_handler<0>, hp_slot_handler<1>, hp_slot_handler<2>, hp_slot_handler<3>,
    hp_slot_handler<4>, hp_slot_handler<5>, hp_slot_handler<6>, hp_slot_handler<7>,
};

/* Installs the handler of a line on its first use. Inside the critical
 * section. */
void install_line(uint8_t index, uint32_t irq, UmboNvicHandler handler, const char* name) {
    // Index 0..7 are the HP lines, 8 the ULP line and 9 the UULP line. A later registration on an
    // installed line returns here without touching the controller.
    if(line_installed[index]) return;
    line_installed[index] = true;
    umbo_nvic_set_handler(irq, handler);
    umbo_nvic_set_name(irq, name);
    // Enabled only after the handler is set, so the line's first interrupt already reaches it.
    umbo_nvic_enable(irq);
}

void install_group_line(GpioType type, uint8_t slot) {
    if(type == GpioTypeHp) {
        // Each HP slot has its own line: slot 5 uses PERIPH_IRQ_EGPIO_PIN_0 + 5 with
        // kHpSlotHandlers[5].
        install_line(slot, PERIPH_IRQ_EGPIO_PIN_0 + slot, kHpSlotHandlers[slot], kHpSlotNames[slot]);
    } else if(type == GpioTypeUlp) {
        // All ULP slots share one line, so `slot` is ignored here and in the UULP branch.
        install_line(kHpUlpSlots, PERIPH_IRQ_ULP_GPIO, umbo_hal_gpio_ulp_isr, "ULP_EGPIO");
    } else {
        install_line(kHpUlpSlots + 1, PERIPH_IRQ_UULP_GPIO, umbo_hal_gpio_uulp_isr, "UULP_EGPIO");
    }
}

/* One slot's share of a handler: call the callback of a pending slot, then
 * clear its pending status. */
void serve_slot(PeriphGpioGroup group, uint8_t slot, GpioExtiCallback callback, void* context) {
    // Shared-line handlers call this for every slot, so slots that did not fire return here.
    if(!periph_gpio_int_is_pending(group, slot)) return;
    if(callback != nullptr) callback(context);
    // Cleared even when the slot has no callback, so the slot does not stay pending.
    periph_gpio_int_clear_pending(group, slot);
}

} // namespace

extern "C" {

void umbo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
    GpioAltFn alt_fn) {
    check_pin(gpio);
    UMBO_CRITICAL_ENTER();
    // Any speed other than GpioSpeedHigh configures the low speed.
    periph_gpio_configure(gpio->type, gpio->pin, periph_mode(mode), periph_pull(pull),
        speed == GpioSpeedHigh, alt_fn);
    UMBO_CRITICAL_EXIT();
}

void umbo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    umbo_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void umbo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    umbo_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

void umbo_hal_gpio_write_open_drain(const GpioPin* gpio, bool state) {
    check_pin(gpio);
    periph_gpio_write(gpio->type, gpio->pin, state);
}

bool umbo_hal_gpio_read(const GpioPin* gpio) {
    check_pin(gpio);
    return periph_gpio_read(gpio->type, gpio->pin);
}

void umbo_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn) {
    umbo_check(ulp_gpio != nullptr);
    umbo_check(ulp_gpio->type == GpioTypeUlp);
    // Only the pin number is passed; the checks above establish that the group is ULP.
    periph_gpio_route_ulp_to_hp(ulp_gpio->pin, alt_fn);
}

void umbo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond,
    GpioExtiCallback callback, void* context) {
    check_pin(gpio);
    umbo_check(callback != nullptr);
    // GpioConditionRiseFall sets both flags. A value outside the three sets neither, so both edges
    // are programmed off.
    bool rise = cond == GpioConditionRise || cond == GpioConditionRiseFall;
    bool fall = cond == GpioConditionFall || cond == GpioConditionRiseFall;

    UMBO_CRITICAL_ENTER();
    if(gpio->type == GpioTypeUulp) {
        umbo_assert(gpio->pin < kUulpPins);
        GpioUulpInterrupt& entry = gpio_interrupt.uulp[gpio->pin];
        entry.callback = callback;
        entry.context = context;
        // The pin number is passed as the slot, but install_group_line uses the single UULP line
        // for any value.
        install_group_line(GpioTypeUulp, gpio->pin);
        periph_gpio_int_set_edges(PeriphGpioGroupUulp, gpio->pin, rise, fall);
    } else {
        GpioHpUlpInterrupt* slots = gpio_interrupt.hp_ulp[gpio->type];
        uint8_t slot = 0;
        while(slot < kHpUlpSlots && slots[slot].callback != nullptr) slot++;
        if(slot == kHpUlpSlots) umbo_crash("Maximum HP/ULP interrupt count exceeded");
        // The entry is complete before the line is installed and long before the slot is unmasked,
        // so a handler never finds a half-written slot.
        slots[slot].gpio = gpio;
        slots[slot].callback = callback;
        slots[slot].context = context;
        install_group_line(gpio->type, slot);
        periph_gpio_int_bind(gpio->type, slot, gpio->pin);
        periph_gpio_int_set_edges(gpio->type, slot, rise, fall);
        // Unmasked last, after the pin is bound and its edges are set.
        periph_gpio_int_set_mask(gpio->type, slot, false);
    }
    UMBO_CRITICAL_EXIT();
}

void umbo_hal_gpio_remove_int_callback(const GpioPin* gpio) {
    check_pin(gpio);

    UMBO_CRITICAL_ENTER();
    if(gpio->type == GpioTypeUulp) {
        umbo_assert(gpio->pin < kUulpPins);
        // Edges are switched off before the pending status is cleared, so no edge can be latched
        // after the clear.
        periph_gpio_int_set_edges(PeriphGpioGroupUulp, gpio->pin, false, false);
        periph_gpio_int_clear_pending(PeriphGpioGroupUulp, gpio->pin);
        gpio_interrupt.uulp[gpio->pin] = GpioUulpInterrupt{nullptr, nullptr};
    } else {
        GpioHpUlpInterrupt* slots = gpio_interrupt.hp_ulp[gpio->type];
        uint8_t slot = 0;
        // Matches by group and pin number, so a different GpioPin naming the same pin removes the
        // registration. With two registrations of one pin, the lower slot is freed first.
        while(slot < kHpUlpSlots &&
              !(slots[slot].gpio != nullptr && slots[slot].gpio->type == gpio->type &&
                  slots[slot].gpio->pin == gpio->pin)) {
            slot++;
        }
        if(slot == kHpUlpSlots) umbo_crash("HP/ULP Gpio not configured as interrupt");
        // Masked first, then edges off and pending cleared, so the slot cannot fire while it is
        // torn down.
        periph_gpio_int_set_mask(gpio->type, slot, true);
        periph_gpio_int_set_edges(gpio->type, slot, false, false);
        periph_gpio_int_clear_pending(gpio->type, slot);
        // A null callback returns the slot to the free search in umbo_hal_gpio_add_int_callback.
        slots[slot] = GpioHpUlpInterrupt{nullptr, nullptr, nullptr};
    }
    UMBO_CRITICAL_EXIT();
}

void umbo_hal_gpio_hp_slot_isr(uint8_t slot) {
    // The slot comes from the handler's instantiation; the check guards direct callers.
    umbo_check(slot < kHpUlpSlots);
    const GpioHpUlpInterrupt& entry = gpio_interrupt.hp_ulp[GpioTypeHp][slot];
    serve_slot(PeriphGpioGroupHp, slot, entry.callback, entry.context);
}

void umbo_hal_gpio_ulp_isr(void) {
    // One line serves all eight ULP slots, so every slot is checked on each entry.
    for(uint8_t slot = 0; slot < kHpUlpSlots; slot++) {
        const GpioHpUlpInterrupt& entry = gpio_interrupt.hp_ulp[GpioTypeUlp][slot];
        serve_slot(PeriphGpioGroupUlp, slot, entry.callback, entry.context);
    }
}

void umbo_hal_gpio_uulp_isr(void) {
    // The four UULP pins share one line in the same way, indexed by pin number.
    for(uint8_t pin = 0; pin < kUulpPins; pin++) {
        const GpioUulpInterrupt& entry = gpio_interrupt.uulp[pin];
        serve_slot(PeriphGpioGroupUulp, pin, entry.callback, entry.context);
    }
}

void umbo_hal_gpio_group_isr(void) {
    umbo_crash("Not implemented");
}

} // extern "C"
