// The intercom's object and the calls its parts make on each other (inside
// the intercom only).
#ifndef INTERCOM_INTERNAL_H
#define INTERCOM_INTERNAL_H

#include "intercom/intercom.h"

#include "umbo/core/event_loop.h"
#include "umbo/core/event_loop_timer.h"
#include "umbo/core/semaphore.h"
#include "umbo/core/thread.h"

#include <atomic>

#define INTERCOM_TAG "IntercomSrv"

// Custom events of the service thread's loop.
enum : uint32_t {
    IntercomCustomEventSyncRequested = 1,
    IntercomCustomEventFrameSent = 2,
    IntercomCustomEventDataAvailable = 4,
};

// Thread flags of the receive thread.
enum : uint32_t {
    IntercomThreadFlagFrameReceived = 1,
    IntercomThreadFlagSyncStarted = 2,
    IntercomThreadFlagSyncFinished = 4,
};

struct IntercomChannelData {
    IntercomRxCallback rx_callback; // may be null
    void* callback_context;
};

// Frames a channel received while nobody listened on it.
struct IntercomChannelDrops {
    std::atomic<uint32_t> count; // since start; read by any thread
    uint32_t logged_at;          // tick of the last "dropped" line
    bool logged;                 // a line was written (logged_at is valid)
};

// Who touches what:
//   - rx_thread, sync_semaphore, event_loop, tx_semaphore, tx_timer, serial,
//     pubsub: set once at creation, read by everyone afterwards.
//   - channels: written by any thread, read by the receive thread, each
//     slot inside the core critical section.
//   - drops: written by the receive thread only; count read by any thread.
//   - tx_frame: owned by whoever holds tx_semaphore (a sender fills it, the
//     service thread hands it to the DMA, FrameSent ends the ownership).
//   - rx_frame: owned by the DMA while reception is armed, by the receive
//     thread otherwise.
//   - rx_armed: set by the receive thread when it arms reception, taken back
//     by the completion interrupt (which then raises FrameReceived) or by the
//     receive thread when it stops reception, whichever comes first.
//   - sync_pending: written by the service thread around asking the receive
//     thread to stop, read by receive callbacks (intercom_is_sync_pending).
//   - tx_in_flight, sync_deferred: service thread only.
struct Intercom {
    UmboThread* rx_thread;
    UmboSemaphore* sync_semaphore;
    UmboEventLoop* event_loop;
    UmboSemaphore* tx_semaphore;
    UmboEventLoopTimer* tx_timer;
    UmboHalSerialHandle* serial;
    UmboPubSub* pubsub;
    UmboThreadId service_thread;
    std::atomic<bool> is_initial_sync_done;
    std::atomic<bool> error_handling_disabled;
    std::atomic<bool> rx_armed;
    std::atomic<bool> sync_pending; // a hand-shake waits for the receive thread to stop
    bool tx_in_flight;  // a DMA transmission was started and FrameSent not yet handled
    bool sync_deferred; // a host request waits for the frame in flight
    IntercomChannelData channels[IntercomChannelMax];
    IntercomChannelDrops drops[IntercomChannelMax];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;
};

// The hand-shake with the slot: takes the transmit slot unless `slot_held`
// says the caller already holds it, has the receive thread stop reception,
// runs both phases, and on success re-arms the sync line, clears the
// transmit FIFO, waits 100 ms and gives the slot back if it was the sync's
// to give. On a failure after an earlier success, calls the error handler.
// Reception is armed again before it returns (the receive thread drops the
// leaders the hand-shake left in the receive FIFO, and nothing else). Service
// thread only.
// Context: task. Locks: none.
bool intercom_try_sync(Intercom* intercom, bool slot_held);

// True for the hand-shake's leader bytes (0x55, 0xAA). No frame starts with
// one: a frame's first byte is its channel, below 16.
// Context: any. Locks: none.
bool intercom_sync_is_leader(uint8_t byte);

// Handles a link error (see intercom.h). With error handling enabled it
// never returns. `context` is the Intercom (null is fatal). Called by the
// receive thread (Framing) and the service thread (Sync, Transmit).
// Context: task. Locks: none.
void intercom_error_handler(IntercomError error, void* context);

// Writes the frame dump of `frame` with the log's raw output.
// Context: task. Locks: none.
void intercom_dump_frame(const IntercomFrame* frame);

#endif // INTERCOM_INTERNAL_H
