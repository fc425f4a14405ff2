// Inside the peripheral stand-ins: the pieces their files share.
#ifndef SIM_PERIPH_INTERNAL_H
#define SIM_PERIPH_INTERNAL_H

#include "umbo/port/nvic.h"

#include <bitset>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>

namespace periph {

// The interrupts a stand-in asks for while it holds its own lock. They are
// raised only after the lock is left: a stand-in never calls into the
// interrupt controller inside its lock, so a handler that calls back into
// the stand-in at once never finds it held by the thread that raised it.
class PendingIrqs {
public:
    using RaiseFunction = void (*)(uint32_t irq);

    // `raise` is the interrupt controller's by default; tests pass their own.
    explicit PendingIrqs(RaiseFunction raise = umbo_nvic_set_pending) : raise_(raise) {}
    PendingIrqs(const PendingIrqs&) = delete;
    PendingIrqs& operator=(const PendingIrqs&) = delete;

    // Notes `irq` (an IRQ number below UMBO_NVIC_IRQ_COUNT); noting it twice
    // raises it once.
    void add(uint32_t irq) {
        if(irq < UMBO_NVIC_IRQ_COUNT) irqs_.set(irq);
    }
    bool empty() const {
        return irqs_.none();
    }

    // Leaves `lock`, then raises the noted interrupts (lowest IRQ first) and
    // forgets them. The lock stays left.
    void raise_after_unlock(std::unique_lock<std::mutex>& lock) {
        if(lock.owns_lock()) lock.unlock();
        for(uint32_t irq = 0; irq < UMBO_NVIC_IRQ_COUNT && irqs_.any(); irq++) {
            if(!irqs_.test(irq)) continue;
            irqs_.reset(irq);
            raise_(irq);
        }
    }

private:
    RaiseFunction raise_;
    std::bitset<UMBO_NVIC_IRQ_COUNT> irqs_;
};

// Runs `body(irqs)` with `mutex` held, leaves it, then raises what the body
// noted in `irqs`; returns what the body returns. The one way the stand-ins
// combine their lock with interrupts.
template <typename Body>
auto locked_then_raise(std::mutex& mutex, Body&& body,
                       PendingIrqs::RaiseFunction raise = umbo_nvic_set_pending) {
    PendingIrqs irqs(raise);
    std::unique_lock<std::mutex> lock(mutex);
    if constexpr(std::is_void_v<decltype(std::forward<Body>(body)(irqs))>) {
        std::forward<Body>(body)(irqs);
        irqs.raise_after_unlock(lock);
    } else {
        auto result = std::forward<Body>(body)(irqs);
        irqs.raise_after_unlock(lock);
        return result;
    }
}

} // namespace periph

#endif
