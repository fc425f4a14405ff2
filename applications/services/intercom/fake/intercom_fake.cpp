// The intercom's test double (intercom_fake.h): the intercom's calls on an
// object of the fake's own, a receive thread of its own, frames recorded.
#include "intercom/fake/intercom_fake.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo/core/record.h"
#include "umbo/core/thread.h"

#include <chrono>

// The object behind the record "intercom" while the fake stands in.
struct Intercom {
    // Back pointer that fake_of follows once it has checked that the pointer is the very object
    // the fake published.
    intercom_fake::IntercomFake* fake;
};

namespace intercom_fake {

namespace {

// Stack size given to umbo_thread_alloc_ex for the receive thread "IntercomRxSrv".
constexpr uint32_t kRxThreadStack = 2048;

// Set by the first start() and never reset, so every later start() returns the same fake; fake_of
// compares incoming pointers against its object.
IntercomFake* g_fake = nullptr;

// Both checks use umbo_check, so a null or foreign Intercom pointer ends the process; the death
// test relies on this for intercom_tx with an unrelated pointer and for intercom_set_rx_callback
// with null.
IntercomFake& fake_of(Intercom* intercom) {
    // The services pass on what they got from the record: anything else is
    // a fault of the code under test.
    umbo_check(intercom != nullptr);
    umbo_check(g_fake != nullptr && intercom == g_fake->intercom());
    return *intercom->fake;
}

} // namespace

IntercomFake& IntercomFake::start() {
    // Only the first call constructs; later calls return the same object.
    if(g_fake == nullptr) g_fake = new IntercomFake();
    return *g_fake;
}

IntercomFake::IntercomFake() {
    // The object exists before the record is created, so a service that opens the record
    // "intercom" always finds its fake pointer set.
    intercom_ = new Intercom{this};
    pubsub_ = umbo_pubsub_alloc();
    // The receive thread is started here, so payloads queued by deliver are handed on from the
    // first one.
    UmboThread* thread = umbo_thread_alloc_ex("IntercomRxSrv", kRxThreadStack, rx_thread, this);
    umbo_thread_start(thread);
    umbo_record_create(INTERCOM_RECORD, intercom_);
}

Intercom* IntercomFake::intercom() {
    return intercom_;
}

// ---- Sent frames ----------------------------------------------------------------

size_t IntercomFake::transmit(IntercomChannel channel, const uint8_t* data, size_t size, uint32_t timeout) {
    // Taken once before the loop, so the time-out bounds the whole call rather than each frame;
    // with UmboWaitForever the deadline is not used.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    std::unique_lock<std::mutex> lock(mutex_);
    size_t sent = 0;
    // Cuts the data into frames of at most INTERCOM_FRAME_DATA_SIZE_MAX bytes; 2043 bytes become
    // 1019, 1019 and 5, as the fake's test checks.
    while(sent < size) {
        // Each frame takes the slot, as in the intercom.
        if(held_) {
            waiting_++;
            // Wakes wait_tx_waiting, which tests use to know the sender is really parked.
            changed_.notify_all();
            if(timeout == UmboWaitForever) {
                changed_.wait(lock, [this] { return !held_; });
            } else {
                changed_.wait_until(lock, deadline, [this] { return !held_; });
            }
            // Decremented whether released or timed out, so tx_waiting returns to 0 either way.
            waiting_--;
            changed_.notify_all();
            // Still held means the time-out ran out: only the bytes already recorded are reported.
            // A held 1020-byte send with 50 ms returns 0.
            if(held_) return sent;
        }
        size_t chunk = size - sent;
        if(chunk > INTERCOM_FRAME_DATA_SIZE_MAX) chunk = INTERCOM_FRAME_DATA_SIZE_MAX;
        // The channel is not checked here; intercom_tx checks it before calling.
        channels_[channel].sent.push_back(SentFrame{Bytes(data + sent, data + sent + chunk), timeout});
        sent += chunk;
        // Wakes wait_sent callers waiting for this frame count.
        changed_.notify_all();
    }
    return sent;
}

size_t IntercomFake::sent_count(IntercomChannel channel) {
    umbo_check(channel < IntercomChannelMax);
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_[channel].sent.size();
}

std::vector<SentFrame> IntercomFake::sent(IntercomChannel channel, size_t from) {
    umbo_check(channel < IntercomChannelMax);
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<SentFrame>& all = channels_[channel].sent;
    // A start at or past the end gives an empty list, so a caller can keep its own count of frames
    // already taken.
    if(from >= all.size()) return {};
    return std::vector<SentFrame>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

bool IntercomFake::wait_sent(IntercomChannel channel, size_t count, uint32_t timeout_ms) {
    umbo_check(channel < IntercomChannelMax);
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested first, so a count already reached returns true even with a time-out
    // of 0.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return channels_[channel].sent.size() >= count; });
}

void IntercomFake::hold_tx(bool held) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
    // Wakes senders waiting for held_ to clear.
    changed_.notify_all();
}

size_t IntercomFake::tx_waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

bool IntercomFake::wait_tx_waiting(size_t count, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return waiting_ >= count; });
}

// ---- Frames for the device ------------------------------------------------------

uint64_t IntercomFake::deliver(IntercomChannel channel, const void* data, size_t size) {
    umbo_check(channel < IntercomChannelMax);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // For null data the payload is `size` zero bytes, so the callback still gets the original
    // size, and the flag makes it pass null instead.
    Incoming incoming{channel, data == nullptr, data == nullptr ? Bytes(size) : Bytes(bytes, bytes + size)};
    std::lock_guard<std::mutex> lock(mutex_);
    incoming_.push_back(std::move(incoming));
    changed_.notify_all();
    // Tickets start at 1 and follow queue order, matching handled_, which counts handled payloads
    // in that same order.
    return ++queued_;
}

bool IntercomFake::delivered(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mutex_);
    return handled_ >= ticket;
}

bool IntercomFake::wait_delivered(uint64_t ticket, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return handled_ >= ticket; });
}

int32_t IntercomFake::rx_thread(void* context) {
    static_cast<IntercomFake*>(context)->receive_forever();
    return 0;
}

void IntercomFake::receive_forever() {
    std::unique_lock<std::mutex> lock(mutex_);
    for(;;) {
        // The lock is held except while a callback runs; the thread sleeps until a payload is
        // queued.
        changed_.wait(lock, [this] { return !incoming_.empty(); });
        Incoming incoming = std::move(incoming_.front());
        incoming_.pop_front();
        Channel& channel = channels_[incoming.channel];
        // Callback and context are read together under the lock, so a concurrent set_rx_callback
        // cannot mix an old callback with a new context.
        IntercomRxCallback callback = channel.callback;
        void* context = channel.context;
        if(callback == nullptr) {
            // A payload without a listener still counts as handled below, so wait_delivered does
            // not stall on it.
            channel.dropped++;
        } else {
            // The callback runs without the fake's lock: it may send, wait or
            // register.
            lock.unlock();
            callback(incoming.null_data ? nullptr : incoming.payload.data(), incoming.payload.size(), context);
            lock.lock();
        }
        // Raised only after the callback returns, so delivered(ticket) means the callback has
        // finished.
        handled_++;
        changed_.notify_all();
    }
}

IntercomRxCallback IntercomFake::rx_callback(IntercomChannel channel) {
    umbo_check(channel < IntercomChannelMax);
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_[channel].callback;
}

void* IntercomFake::rx_context(IntercomChannel channel) {
    umbo_check(channel < IntercomChannelMax);
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_[channel].context;
}

void IntercomFake::set_rx_callback(IntercomChannel channel, IntercomRxCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The channel is not checked here; intercom_set_rx_callback checks it.
    channels_[channel].callback = callback;
    channels_[channel].context = context;
}

uint32_t IntercomFake::rx_dropped(IntercomChannel channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_[channel].dropped;
}

// ---- Hand-shakes and the rest ---------------------------------------------------

void IntercomFake::set_sync_pending(bool pending) {
    // Atomic, so it can be set and read without the mutex from any context.
    sync_pending_.store(pending);
}

bool IntercomFake::sync_pending() const {
    return sync_pending_.load();
}

UmboPubSub* IntercomFake::pubsub() const {
    return pubsub_;
}

void IntercomFake::set_error_handling(bool enabled) {
    error_handling_.store(enabled);
}

bool IntercomFake::error_handling_enabled() const {
    return error_handling_.load();
}

} // namespace intercom_fake

using intercom_fake::fake_of;

// The intercom's calls (intercom.h), with the intercom's checks.
extern "C" {

void intercom_set_rx_callback(Intercom* intercom, IntercomChannel channel, IntercomRxCallback callback,
                              void* context) {
    // The pointer is checked before the channel, so a foreign pointer fails first.
    intercom_fake::IntercomFake& fake = fake_of(intercom);
    umbo_check(channel < IntercomChannelMax);
    fake.set_rx_callback(channel, callback, context);
}

size_t intercom_tx(Intercom* intercom, IntercomChannel channel, const void* data, size_t data_size,
                   uint32_t timeout) {
    intercom_fake::IntercomFake& fake = fake_of(intercom);
    umbo_check(data != nullptr);
    umbo_check(data_size > 0);
    umbo_check(channel < IntercomChannelMax);
    // A call from interrupt context is fatal, as the death test shows with run_as_isr.
    umbo_check_task_context();
    return fake.transmit(channel, static_cast<const uint8_t*>(data), data_size, timeout);
}

void intercom_error_handling_enable(Intercom* intercom) {
    fake_of(intercom).set_error_handling(true);
}

void intercom_error_handling_disable(Intercom* intercom) {
    fake_of(intercom).set_error_handling(false);
}

uint32_t intercom_get_rx_dropped(Intercom* intercom, IntercomChannel channel) {
    intercom_fake::IntercomFake& fake = fake_of(intercom);
    umbo_check(channel < IntercomChannelMax);
    return fake.rx_dropped(channel);
}

UmboPubSub* intercom_get_pubsub(Intercom* intercom) {
    return fake_of(intercom).pubsub();
}

bool intercom_is_sync_pending(Intercom* intercom) {
    return fake_of(intercom).sync_pending();
}

} // extern "C"
