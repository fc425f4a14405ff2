// The intercom's test double: service tests link it in place of the intercom
// and play the host link through it. It answers the calls services make
// (intercom.h: intercom_set_rx_callback, intercom_tx, intercom_is_sync_pending,
// intercom_get_rx_dropped, intercom_get_pubsub, the error handling switches)
// on an object of its own, published as the record "intercom" as the
// intercom service publishes its own.
//
// - Sent frames: intercom_tx cuts its data into frames as the intercom does
//   (at most 1019 bytes each) and records each one for its channel, with the
//   call's time-out. The test can hold transmissions back, as a hand-shake
//   holding the transmit slot does: senders then wait (and are counted) until
//   released or until their time-out ends.
// - Received frames: the test queues payloads for a channel; the fake's own
//   receive thread "IntercomRxSrv" hands them one after the other to the
//   channel's registered callback, as the intercom's receive thread does. A
//   frame for a channel without a callback is dropped and counted
//   (intercom_get_rx_dropped).
// - Hand-shakes: the test says when one is pending (intercom_is_sync_pending).
//
// Host test support (it waits on the host's primitives); one fake per
// process, as there is one intercom per device. Every member may be called
// from any thread except the receive thread's callbacks, which may call
// intercom_* only.
#ifndef INTERCOM_FAKE_H
#define INTERCOM_FAKE_H

#include "intercom/intercom.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace intercom_fake {

using Bytes = std::vector<uint8_t>;

// One frame handed to the link by intercom_tx.
struct SentFrame {
    Bytes payload;
    uint32_t timeout; // the time-out of the intercom_tx call that sent it
};

class IntercomFake {
public:
    // The process's fake: created, its receive thread started and the record
    // "intercom" published on the first call. Context: task. Locks: none.
    static IntercomFake& start();

    // The object services get from the record "intercom". Context: any.
    // Locks: none.
    Intercom* intercom();

    // ---- frames sent by the device ----

    // Frames sent on `channel` so far. Context: task. Locks: the fake's mutex.
    size_t sent_count(IntercomChannel channel);
    // The frames of `channel` from number `from` (0 = the first) on.
    // Context: task. Locks: the fake's mutex.
    std::vector<SentFrame> sent(IntercomChannel channel, size_t from = 0);
    // Waits until `channel` has had `count` frames; false after `timeout_ms`.
    // Context: task. Locks: the fake's mutex.
    bool wait_sent(IntercomChannel channel, size_t count, uint32_t timeout_ms);

    // Holds every transmission back (senders wait in intercom_tx) until
    // called with false. Context: task. Locks: the fake's mutex.
    void hold_tx(bool held);
    // Senders waiting in intercom_tx because transmissions are held.
    // Context: task. Locks: the fake's mutex.
    size_t tx_waiting();
    // Waits until at least `count` senders wait; false after `timeout_ms`.
    // Context: task. Locks: the fake's mutex.
    bool wait_tx_waiting(size_t count, uint32_t timeout_ms);

    // ---- frames for the device ----

    // Queues one payload for `channel` (below 16) and returns its ticket;
    // the receive thread delivers in ticket order. `data` may be null (the
    // callback then gets null with `size`: a fault the link never makes,
    // for a callback's own checks). Context: task. Locks: the fake's mutex.
    uint64_t deliver(IntercomChannel channel, const void* data, size_t size);
    uint64_t deliver(IntercomChannel channel, const Bytes& payload) {
        return deliver(channel, payload.data(), payload.size());
    }
    // True once the payload with `ticket`, and every one before it, was
    // handled (its callback returned, or it was dropped). Context: task.
    // Locks: the fake's mutex.
    bool delivered(uint64_t ticket);
    // Waits for delivered(`ticket`); false after `timeout_ms`. Context: task.
    // Locks: the fake's mutex.
    bool wait_delivered(uint64_t ticket, uint32_t timeout_ms);

    // The callback and context registered for `channel` (null when none).
    // Context: task. Locks: the fake's mutex.
    IntercomRxCallback rx_callback(IntercomChannel channel);
    void* rx_context(IntercomChannel channel);

    // ---- hand-shakes ----

    // What intercom_is_sync_pending answers from now on. Context: any.
    // Locks: none.
    void set_sync_pending(bool pending);

    // ---- error handling ----

    // False after intercom_error_handling_disable, true again after
    // intercom_error_handling_enable (the start). Context: any. Locks: none.
    bool error_handling_enabled() const;

    // ---- the calls of intercom.h, answered for the fake's object ----
    // As intercom.h states for each (transmit may wait while transmissions
    // are held). Context: task, but sync_pending, pubsub and
    // set_error_handling: any. Locks: the fake's mutex, but sync_pending,
    // pubsub and set_error_handling: none.
    void set_rx_callback(IntercomChannel channel, IntercomRxCallback callback, void* context);
    size_t transmit(IntercomChannel channel, const uint8_t* data, size_t size, uint32_t timeout);
    bool sync_pending() const;
    uint32_t rx_dropped(IntercomChannel channel);
    UmboPubSub* pubsub() const;
    void set_error_handling(bool enabled);

private:
    struct Incoming {
        IntercomChannel channel;
        bool null_data;
        Bytes payload;
    };
    struct Channel {
        IntercomRxCallback callback = nullptr;
        void* context = nullptr;
        uint32_t dropped = 0;
        std::vector<SentFrame> sent;
    };

    IntercomFake();
    static int32_t rx_thread(void* context);
    void receive_forever();

    std::mutex mutex_;
    std::condition_variable changed_;
    Channel channels_[IntercomChannelMax];
    bool held_ = false;
    size_t waiting_ = 0;
    std::deque<Incoming> incoming_;
    uint64_t queued_ = 0;
    uint64_t handled_ = 0;
    std::atomic<bool> sync_pending_{false};
    std::atomic<bool> error_handling_{true};
    UmboPubSub* pubsub_ = nullptr;
    Intercom* intercom_ = nullptr;
};

} // namespace intercom_fake

#endif // INTERCOM_FAKE_H
