/*
 * The intercom: the one link between the host and the co-processor.
 *
 * Fixed 1024-byte frames (intercom_frame.h) travel over USART0 at
 * 11 250 000 baud with RTS/CTS flow control. Each frame names a channel;
 * every service owns one channel, registers a receive callback for it and
 * sends on it with intercom_tx. Both sides agree where frames start through
 * a byte hand-shake that the open-drain sync line (gpio_u5_irq) starts; the
 * host may ask for a new hand-shake at any time by pulling that line low.
 *
 * The service `intercom_srv` ("IntercomSrv") creates the one Intercom object
 * and publishes it as the record "intercom" (INTERCOM_RECORD): other
 * services open the record and keep the object for their lifetime.
 *
 * Threads that meet here:
 *   - senders: any service thread calling intercom_tx (never the intercom
 *     service thread itself, never an interrupt);
 *   - the service thread: hand-shakes, starting and completing
 *     transmissions, the transmit watchdog;
 *   - the receive thread "IntercomRxSrv": checks each received frame and
 *     calls the channel's callback;
 *   - interrupt handlers (serial completions, the sync line): they only set
 *     flags and events.
 *
 * A corrupted frame, a transmission stuck for 1000 ms or a failed
 * re-synchronisation stops the link for good: the error text is logged (tag
 * "IntercomSrv") and published as an IntercomEvent every 5 s until the host
 * resets the co-processor.
 */
#ifndef INTERCOM_H
#define INTERCOM_H

#include "intercom/intercom_frame.h"

#include "umbo/core/base.h"
#include "umbo/core/pubsub.h"
#include "umbo_hal/umbo_hal_gpio.h"
#include "umbo_hal/umbo_hal_serial.h"

UMBO_EXTERN_C_BEGIN

/* Name of the record holding the Intercom*. */
#define INTERCOM_RECORD "intercom"

/* The service object (one instance, never freed). */
typedef struct Intercom Intercom;

/* Receives one frame's payload. Runs in the receive thread "IntercomRxSrv";
 * `data` points into the receive buffer and is valid only during the call,
 * so keep a copy of what is needed. A callback that blocks stalls every
 * channel (the host is then held off by flow control).
 * Context: task. Locks: none. */
typedef void (*IntercomRxCallback)(const void* data, size_t data_size, void* context);

/* Link errors. */
typedef uint8_t IntercomError;
enum {
    IntercomErrorSync = 0,     /* a hand-shake requested by the host failed */
    IntercomErrorFraming = 1,  /* a received frame failed its checks */
    IntercomErrorTransmit = 2, /* a transmission did not complete within 1000 ms */
};

typedef uint8_t IntercomEventType;
enum {
    IntercomEventTypeError = 0,
};

/* Published on the intercom's hub (intercom_get_pubsub). */
typedef struct {
    IntercomEventType type;
    union {
        const char* message; /* IntercomEventTypeError: the error text, as logged */
    };
} IntercomEvent;

/* Registers `callback` with `context` for `channel`, replacing any earlier
 * one; a null callback unregisters. Takes effect for the next frame checked
 * by the receive thread. A frame for a channel without a callback is
 * dropped, counted (intercom_get_rx_dropped) and logged at warning level at
 * most once a second per channel ("Frame for channel N dropped: no
 * receiver"). Null `intercom` or `channel` >= 16 is fatal. Any thread (the
 * slot is updated inside the core critical section, so the receive thread
 * never sees half of it).
 * Context: task. Locks: critical section. */
void intercom_set_rx_callback(Intercom* intercom, IntercomChannel channel, IntercomRxCallback callback,
                              void* context);

/* Sends `data_size` bytes on `channel`, cut into frames of at most 1019
 * bytes, one frame at a time through the single transmit slot. `timeout` is
 * in milliseconds for the whole call (UmboWaitForever allowed, 0 only takes
 * a free slot). Returns the bytes handed to the link: `data_size`, a
 * multiple of 1019 when it gave up between frames, or 0 when the first wait
 * failed. Handed over is not delivered: the last frame may still end in the
 * transmit watchdog. Null `intercom` or `data`, `data_size` 0 and `channel`
 * >= 16 are fatal. Task context, any thread except the intercom service
 * thread (fatal there: its loop frees the slot), never an interrupt. Before
 * the first hand-shake with the host it waits.
 * Context: task. Locks: none. */
size_t intercom_tx(Intercom* intercom, IntercomChannel channel, const void* data, size_t data_size,
                   uint32_t timeout);

/* Link errors stop the link (the default, set at creation). Null is fatal.
 * Context: any. Locks: none. */
void intercom_error_handling_enable(Intercom* intercom);
/* Link errors are only logged ("Intercom error in disabled state: %d") and
 * the link goes on as far as it can. Null is fatal.
 * Context: any. Locks: none. */
void intercom_error_handling_disable(Intercom* intercom);

/* The number of valid frames received for `channel` while it had no
 * receive callback, since start. Null `intercom` or `channel` >= 16 is
 * fatal. An atomic load.
 * Context: any. Locks: none. */
uint32_t intercom_get_rx_dropped(Intercom* intercom, IntercomChannel channel);

/* The hub on which IntercomEvents are published (publishers: the receive
 * thread and the service thread; subscribers' callbacks run there). Null is
 * fatal.
 * Context: any. Locks: none. */
UmboPubSub* intercom_get_pubsub(Intercom* intercom);

/* True from the moment the service thread asks the receive thread to stop
 * for a hand-shake until the receive thread has stopped (then the hand-shake
 * runs without it). A receive callback that waits (for room in a buffer of
 * its own, say) must not wait through this: the hand-shake holds the
 * transmit slot and waits for the receive thread, so a callback waiting on a
 * party that sends with intercom_tx would never be released. Such a callback
 * waits in short slices, checks this between them and, when it is true,
 * keeps what it has not delivered yet and returns. Null is fatal. An atomic
 * load; meant for receive callbacks.
 * Context: any. Locks: none. */
bool intercom_is_sync_pending(Intercom* intercom);

/* Emits the sync request pulse on `gpio`: open-drain output, low for 10 us,
 * released, back to input without pull.
 * Context: task. Locks: none. */
void intercom_sync_request(const GpioPin* gpio);

/* Runs both hand-shake phases on `serial` (reception by DMA must be
 * stopped): 0x55 every 5 ms until the peer's 0x55 arrives, then one 0xAA and
 * a poll every 1 ms for the peer's 0xAA; each phase fails after 1000 ms.
 * True when both succeed. Busy on the port for up to 2 s; the port's owner
 * thread only.
 * Context: task. Locks: none. */
bool intercom_sync_serial(UmboHalSerialHandle* serial);

/* The service entry (service table: rank 1, "IntercomSrv", app id
 * "intercom", stack 2048). Creates the object, publishes the record, runs
 * the initial hand-shake until the host answers, then runs the service's
 * event loop forever.
 * Context: task. Locks: none. */
int32_t intercom_srv(void* context);

UMBO_EXTERN_C_END

#endif /* INTERCOM_H */
