// Intercom synchronisation: the sync request pulse, the two-phase byte
// hand-shake and the hand-shake run by the service thread, with the host's
// requests on the sync line.
#include "intercom_internal.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo_hal/umbo_hal_board.h"

namespace {

struct IntercomSyncSequence {
    uint8_t leader;      // the byte both sides exchange
    uint32_t interval;   // ms between polls
    bool repeat_leader;  // send the leader on every poll, or once
};

const IntercomSyncSequence intercom_sync_sequences[] = {
    {0x55, 5, true},
    {0xAA, 1, false},
};

constexpr uint32_t kPhaseLimitMs = 1000;
constexpr uint32_t kSerialTimeoutMs = 1000;
constexpr uint32_t kPulseUs = 10;
constexpr uint32_t kSettleMs = 100;

// One phase, polling the UART directly (DMA reception is stopped).
bool intercom_sync_sequence(UmboHalSerialHandle* serial, const IntercomSyncSequence& sequence) {
    uint32_t start = umbo_get_tick();
    bool send = true;
    for(;;) {
        if(umbo_get_tick() - start >= kPhaseLimitMs) return false;
        if(send) {
            if(umbo_hal_serial_tx(serial, &sequence.leader, 1, kSerialTimeoutMs) != 1) return false;
            if(!umbo_hal_serial_tx_wait_complete(serial, kSerialTimeoutMs)) return false;
            if(!sequence.repeat_leader) send = false;
        }
        // One byte per poll: stray bytes ahead of the leader drain one by one.
        if(umbo_hal_serial_rx_available(serial) && umbo_hal_serial_rx(serial) == sequence.leader) return true;
        umbo_delay_ms(sequence.interval);
    }
}

// Falling edge on the sync line: the host asks for a hand-shake. Interrupt
// context. The request is one-shot: a successful hand-shake re-arms it.
void intercom_sync_line_callback(void* context) {
    umbo_check(context != nullptr);
    Intercom* intercom = static_cast<Intercom*>(context);
    umbo_hal_gpio_remove_int_callback(&gpio_u5_irq);
    umbo_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventSyncRequested);
}

// Sets `flag` on the receive thread and waits until it has done its part.
void intercom_sync_step(Intercom* intercom, uint32_t flag) {
    umbo_thread_flags_set(umbo_thread_get_id(intercom->rx_thread), flag);
    umbo_check(umbo_semaphore_acquire(intercom->sync_semaphore, UmboWaitForever) == UmboStatusOk);
}

} // namespace

bool intercom_sync_is_leader(uint8_t byte) {
    for(const IntercomSyncSequence& sequence : intercom_sync_sequences) {
        if(byte == sequence.leader) return true;
    }
    return false;
}

bool intercom_try_sync(Intercom* intercom, bool slot_held) {
    // The slot keeps every sender out while the link is re-aligned. Whether
    // this hand-shake gives it back afterwards depends on who holds it:
    //   - taken here, or handed over by a completed frame (slot_held): ours;
    //   - not free before the first success: held since creation, ours too;
    //   - not free afterwards: a sender holds it for a frame it is filling or
    //     has queued (one in flight defers the hand-shake instead). That
    //     frame goes out after the hand-shake, and its completion frees the
    //     slot, so giving it here too would be a second give.
    bool give_slot = slot_held;
    if(!slot_held) {
        UmboStatus status = umbo_semaphore_acquire(intercom->tx_semaphore, 0);
        if(status == UmboStatusOk) {
            give_slot = true;
        } else {
            umbo_check(status == UmboStatusErrorResource);
            give_slot = !intercom->is_initial_sync_done.load();
        }
    }

    // Announced before the receive thread is asked to stop, withdrawn once it
    // has: a receive callback that is waiting for room (and with it the
    // receive thread) sees the request and steps aside.
    intercom->sync_pending.store(true);
    intercom_sync_step(intercom, IntercomThreadFlagSyncStarted);
    intercom->sync_pending.store(false);

    bool synced = intercom_sync_serial(intercom->serial);
    if(synced) {
        umbo_hal_gpio_add_int_callback(&gpio_u5_irq, GpioConditionFall, intercom_sync_line_callback, intercom);
        // The receive FIFO is left alone: the host may send its first frame
        // right behind its 0xAA, and that frame's first bytes wait there now.
        // The receive thread drops only the leaders in front of them when it
        // arms reception again.
        umbo_hal_serial_clear(intercom->serial, UmboHalSerialDirectionTx);
        intercom->is_initial_sync_done.store(true);
        // Nothing moves meanwhile: reception is still stopped (once the
        // receive FIFO is full, flow control holds the host off) and the slot
        // is still held.
        umbo_delay_ms(kSettleMs);
        if(give_slot) umbo_check(umbo_semaphore_release(intercom->tx_semaphore) == UmboStatusOk);
    } else if(intercom->is_initial_sync_done.load()) {
        intercom_error_handler(IntercomErrorSync, intercom);
    }

    intercom_sync_step(intercom, IntercomThreadFlagSyncFinished);
    return synced;
}

extern "C" {

void intercom_sync_request(const GpioPin* gpio) {
    umbo_check(gpio != nullptr);
    umbo_hal_gpio_init(gpio, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow);
    umbo_hal_gpio_write_open_drain(gpio, false);
    umbo_delay_us(kPulseUs);
    umbo_hal_gpio_write_open_drain(gpio, true);
    umbo_hal_gpio_init(gpio, GpioModeInput, GpioPullNo, GpioSpeedLow);
}

bool intercom_is_sync_pending(Intercom* intercom) {
    umbo_check(intercom != nullptr);
    return intercom->sync_pending.load();
}

bool intercom_sync_serial(UmboHalSerialHandle* serial) {
    umbo_check(serial != nullptr);
    for(const IntercomSyncSequence& sequence : intercom_sync_sequences) {
        if(!intercom_sync_sequence(serial, sequence)) return false;
    }
    return true;
}

} // extern "C"
