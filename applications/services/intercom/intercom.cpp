// The intercom service: creation, the receive thread and its channel
// callbacks, the transmit slot and the service thread's events.
#include "intercom_internal.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/core/record.h"
#include "umbo_hal/umbo_hal_board.h"
#include "umbo_hal/umbo_hal_serial_control.h"

#include <new>
#include <string.h>

namespace {

constexpr uint32_t kBaudRate = 11250000;
constexpr uint32_t kRxThreadStack = 2048;
constexpr uint32_t kTxWatchdogMs = 1000;
constexpr uint32_t kInitialSyncRetryMs = 500;
constexpr uint32_t kDropLogIntervalMs = 1000;

// ---- Interrupt side ------------------------------------------------------------

// USART0 DMA completion of a transmission.
void intercom_serial_tx_callback(UmboHalSerialHandle* handle, UmboHalSerialTxEvent event, void* context) {
    (void)handle;
    Intercom* intercom = static_cast<Intercom*>(context);
    if(event & UmboHalSerialTxEventComplete) {
        umbo_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventFrameSent);
    }
}

// USART0 DMA completion of a reception. Only a reception the receive thread
// armed and has not stopped counts: one that completed as the thread stopped
// it is the thread's to finish (see the SyncStarted step).
void intercom_serial_rx_callback(UmboHalSerialHandle* handle, UmboHalSerialRxEvent event, void* context) {
    (void)handle;
    Intercom* intercom = static_cast<Intercom*>(context);
    if((event & UmboHalSerialRxEventData) && intercom->rx_armed.exchange(false)) {
        umbo_thread_flags_set(umbo_thread_get_id(intercom->rx_thread), IntercomThreadFlagFrameReceived);
    }
}

// ---- Receive thread ------------------------------------------------------------

// Arms reception of the rest of a frame into rx_frame from byte `offset` on.
void intercom_rx_arm_from(Intercom* intercom, size_t offset) {
    // Published before the DMA starts: its completion may come at once.
    intercom->rx_armed.store(true);
    uint8_t* frame = reinterpret_cast<uint8_t*>(&intercom->rx_frame);
    umbo_hal_serial_dma_rx_start(intercom->serial, frame + offset, sizeof(IntercomFrame) - offset);
}

void intercom_rx_arm(Intercom* intercom) {
    intercom_rx_arm_from(intercom, 0);
}

// Arms reception after a hand-shake. The host's surplus leaders may still
// wait in the receive FIFO, and behind them the start of its first frame
// (a host may send that right behind its 0xAA). Leaders are dropped; the
// first other byte is the frame's first byte (a frame never starts with a
// leader), so it is kept and the rest of the frame is received behind it.
void intercom_rx_arm_after_sync(Intercom* intercom) {
    while(umbo_hal_serial_rx_available(intercom->serial)) {
        uint8_t byte = umbo_hal_serial_rx(intercom->serial);
        if(intercom_sync_is_leader(byte)) continue;
        reinterpret_cast<uint8_t*>(&intercom->rx_frame)[0] = byte;
        intercom_rx_arm_from(intercom, 1);
        return;
    }
    intercom_rx_arm(intercom);
}

// A valid frame for a channel nobody listens on (yet: its owner may not have
// registered). Dropped, but counted, and logged at most once a second per
// channel, so that a host developer sees why a request got no answer.
void intercom_rx_drop_unheard(Intercom* intercom, uint8_t channel) {
    IntercomChannelDrops& drops = intercom->drops[channel];
    drops.count.fetch_add(1, std::memory_order_relaxed);
    uint32_t now = umbo_get_tick();
    if(drops.logged && now - drops.logged_at < kDropLogIntervalMs) return;
    drops.logged = true;
    drops.logged_at = now;
    umbo_log_print_format(UmboLogLevelWarn, INTERCOM_TAG, "Frame for channel %u dropped: no receiver",
                          static_cast<unsigned>(channel));
}

// Checks the frame in rx_frame and hands it to its channel's callback.
void intercom_rx_dispatch(Intercom* intercom) {
    const IntercomFrame* frame = &intercom->rx_frame;
    if(!intercom_frame_is_valid(frame)) {
        intercom_error_handler(IntercomErrorFraming, intercom);
        return; // error handling disabled: the link goes on
    }
    uint8_t channel = frame->channel;
    if(channel >= IntercomChannelMax) {
        // A well-formed frame for a channel this side does not have: the link
        // itself is fine, so only this frame is dropped.
        umbo_log_print_format(UmboLogLevelWarn, INTERCOM_TAG, "Frame for unknown channel %hhu dropped",
                              channel);
        return;
    }
    IntercomChannelData slot;
    {
        UMBO_CRITICAL_ENTER();
        slot = intercom->channels[channel];
        UMBO_CRITICAL_EXIT();
    }
    if(slot.rx_callback == nullptr) {
        intercom_rx_drop_unheard(intercom, channel);
        return;
    }
    slot.rx_callback(frame->data, frame->data_size, slot.callback_context);
}

int32_t intercom_rx_thread(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    // Reception was armed and its frame not yet handled.
    bool receiving = false;
    for(;;) {
        uint32_t flags = umbo_thread_flags_wait(
            IntercomThreadFlagFrameReceived | IntercomThreadFlagSyncStarted | IntercomThreadFlagSyncFinished,
            UmboFlagWaitAny, UmboWaitForever);
        umbo_check(!(flags & UmboFlagError));

        if(flags & IntercomThreadFlagFrameReceived) {
            intercom_rx_dispatch(intercom);
            intercom_rx_arm(intercom);
            receiving = true;
        }
        if(flags & IntercomThreadFlagSyncStarted) {
            if(receiving && !intercom->rx_armed.exchange(false)) {
                // The reception completed just now and its interrupt claimed
                // it: the frame is whole and arrived before the request, so
                // it is handled before the link is re-aligned (not re-armed).
                uint32_t received = umbo_thread_flags_wait(IntercomThreadFlagFrameReceived, UmboFlagWaitAny,
                                                           UmboWaitForever);
                umbo_check(!(received & UmboFlagError));
                intercom_rx_dispatch(intercom);
            }
            receiving = false;
            umbo_hal_serial_dma_rx_stop(intercom->serial);
            umbo_check(umbo_semaphore_release(intercom->sync_semaphore) == UmboStatusOk);
        }
        if(flags & IntercomThreadFlagSyncFinished) {
            intercom_rx_arm_after_sync(intercom);
            receiving = true;
            umbo_check(umbo_semaphore_release(intercom->sync_semaphore) == UmboStatusOk);
        }
    }
}

// ---- Service thread ------------------------------------------------------------

void intercom_tx_watchdog(void* context) {
    intercom_error_handler(IntercomErrorTransmit, context);
}

void intercom_custom_event_callback(uint32_t events, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);

    if(events & IntercomCustomEventSyncRequested) {
        if(intercom->tx_in_flight) {
            // The UART is busy with a frame: the hand-shake follows its
            // completion (FrameSent below), with the slot the frame held.
            intercom->sync_deferred = true;
        } else {
            intercom_try_sync(intercom, false);
        }
    }
    if(events & IntercomCustomEventFrameSent) {
        umbo_event_loop_timer_stop(intercom->tx_timer);
        intercom->tx_in_flight = false;
        if(intercom->sync_deferred) {
            intercom->sync_deferred = false;
            intercom_try_sync(intercom, true);
        } else {
            umbo_check(umbo_semaphore_release(intercom->tx_semaphore) == UmboStatusOk);
        }
    }
    if(events & IntercomCustomEventDataAvailable) {
        umbo_event_loop_timer_start(intercom->tx_timer, kTxWatchdogMs);
        intercom->tx_in_flight = true;
        umbo_hal_serial_dma_tx(intercom->serial, &intercom->tx_frame, sizeof(IntercomFrame));
    }
}

Intercom* intercom_alloc(void) {
    Intercom* intercom = new(malloc(sizeof(Intercom))) Intercom();
    intercom->service_thread = umbo_thread_get_current_id();
    intercom->rx_thread = umbo_thread_alloc_service("IntercomRxSrv", kRxThreadStack, intercom_rx_thread, intercom);
    intercom->sync_semaphore = umbo_semaphore_alloc(1, 0);
    intercom->event_loop = umbo_event_loop_alloc();
    intercom->tx_semaphore = umbo_semaphore_alloc(1, 0);
    intercom->tx_timer =
        umbo_event_loop_timer_alloc(intercom->event_loop, intercom_tx_watchdog, UmboEventLoopTimerTypeOnce, intercom);

    intercom->serial = umbo_hal_serial_control_acquire(UmboHalSerialIdUsart0);
    umbo_check(intercom->serial != nullptr);
    intercom->pubsub = umbo_pubsub_alloc();
    intercom_error_handling_enable(intercom);
    umbo_event_loop_set_custom_event_callback(intercom->event_loop, intercom_custom_event_callback, intercom);

    umbo_hal_serial_init(intercom->serial, kBaudRate);
    umbo_hal_serial_set_hw_flow_control(intercom->serial, UmboHalSerialHwFlowControlRtsCts);
    umbo_hal_serial_set_callback(intercom->serial, intercom_serial_tx_callback, intercom_serial_rx_callback,
                                 intercom);

    umbo_thread_start(intercom->rx_thread);
    umbo_record_create(INTERCOM_RECORD, intercom);

    // Senders may register and call intercom_tx from here on; they wait for
    // the slot, which the first successful hand-shake gives.
    for(;;) {
        intercom_sync_request(&gpio_u5_irq);
        if(intercom_try_sync(intercom, false)) break;
        umbo_log_print_format(UmboLogLevelError, INTERCOM_TAG, "Initial sync failed, retrying in %ld ms",
                              static_cast<long>(kInitialSyncRetryMs));
        umbo_delay_ms(kInitialSyncRetryMs);
    }
    return intercom;
}

} // namespace

extern "C" {

void intercom_set_rx_callback(Intercom* intercom, IntercomChannel channel, IntercomRxCallback callback,
                              void* context) {
    umbo_check(intercom != nullptr);
    umbo_check(channel < IntercomChannelMax);
    UMBO_CRITICAL_ENTER();
    intercom->channels[channel].rx_callback = callback;
    intercom->channels[channel].callback_context = context;
    UMBO_CRITICAL_EXIT();
}

size_t intercom_tx(Intercom* intercom, IntercomChannel channel, const void* data, size_t data_size,
                   uint32_t timeout) {
    umbo_check(intercom != nullptr);
    umbo_check(data != nullptr);
    umbo_check(data_size > 0);
    umbo_check(channel < IntercomChannelMax);
    umbo_check_task_context();
    umbo_check(umbo_thread_get_current_id() != intercom->service_thread);

    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t start = umbo_get_tick();
    uint32_t budget = timeout;
    size_t sent = 0;
    for(;;) {
        if(umbo_semaphore_acquire(intercom->tx_semaphore, budget) != UmboStatusOk) return sent;
        size_t chunk = data_size - sent;
        if(chunk > INTERCOM_FRAME_DATA_SIZE_MAX) chunk = INTERCOM_FRAME_DATA_SIZE_MAX;
        // The slot is ours: tx_frame is free until the service thread sends it.
        intercom_frame_encode(&intercom->tx_frame, channel, bytes + sent, chunk);
        umbo_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventDataAvailable);
        sent += chunk;
        if(sent == data_size) return sent;
        if(timeout != UmboWaitForever) {
            uint32_t elapsed = umbo_get_tick() - start;
            if(elapsed >= timeout) return sent;
            budget = timeout - elapsed;
        }
    }
}

void intercom_error_handling_enable(Intercom* intercom) {
    umbo_check(intercom != nullptr);
    intercom->error_handling_disabled.store(false);
}

void intercom_error_handling_disable(Intercom* intercom) {
    umbo_check(intercom != nullptr);
    intercom->error_handling_disabled.store(true);
}

uint32_t intercom_get_rx_dropped(Intercom* intercom, IntercomChannel channel) {
    umbo_check(intercom != nullptr);
    umbo_check(channel < IntercomChannelMax);
    return intercom->drops[channel].count.load(std::memory_order_relaxed);
}

UmboPubSub* intercom_get_pubsub(Intercom* intercom) {
    umbo_check(intercom != nullptr);
    return intercom->pubsub;
}

int32_t intercom_srv(void* context) {
    (void)context;
    Intercom* intercom = intercom_alloc();
    umbo_event_loop_run(intercom->event_loop);
    umbo_crash("IntercomSrv event loop ended");
}

} // extern "C"
