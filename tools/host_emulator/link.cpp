/*
 * Keeps a host end of the device link in step and moves frames over it. A background thread
 * started by open connects or reconnects the transport and runs the two-phase leader hand-shake.
 * It then cuts the received bytes into 1024-byte frames for handlers or per-channel queues. Other
 * threads send frames, request re-syncs by ticket and wait on changed_. mutex_ guards state,
 * statistics, queues, handlers and tickets, while write_mutex_ keeps frame writes and hand-shakes
 * from interleaving on the transport. The receive buffer rx_ and its consumed offset rx_offset_
 * are worked by the link thread's loop.
 */
#include "host_emulator/link.h"

#include "host_emulator/socket_transport.h"

#include <algorithm>
#include <cstdio>

namespace orvex_host {

namespace {

constexpr uint8_t kPhase1Leader = kSyncLeader1;
constexpr uint8_t kPhase2Leader = kSyncLeader2;
// The interval is a read wait, not a sleep. A read that gets bytes returns and the scan runs again
// at once.
constexpr int kPhase1IntervalMs = 5; // polls; the host reads whatever arrived at each
constexpr int kPhase2IntervalMs = 1;
// While no hand-shake runs, bytes older than this are stale: the device
// pauses 500 ms between its sync attempts, so leaders of an earlier attempt
// never count for the next one.
constexpr auto kRecentBytes = std::chrono::milliseconds(250);
// Cap on received bytes kept unlooked-at while out of step. drop_stale_bytes keeps only the newest
// 64 KiB.
constexpr size_t kMaxWaitingBytes = 64 * 1024;
// send_wire's write deadline is never shorter than this, so a short caller timeout does not cut a
// frame halfway and put the link out of step.
constexpr int kFrameWriteGraceMs = 5000;     // to finish a frame once begun
// How long a requested re-sync waits for the device to read pending bytes before pulling the sync
// line.
constexpr int kDrainBeforePullMs = 2000;     // for the device to take what was written
constexpr int kReconnectIntervalMs = 100;
constexpr int kIdlePollMs = 200;
// Bad frames are counted every time but reported at most once per second.
constexpr auto kBadFrameNoticeInterval = std::chrono::seconds(1);
// Auto attach joins the device's running sync once it has seen this many leader bytes and nothing
// else.
constexpr size_t kLeadersToJoin = 2;

std::string leader_text(uint8_t leader) {
    char text[8];
    // 8 bytes hold "0xFF" and the terminating NUL.
    std::snprintf(text, sizeof(text), "0x%02X", leader);
    return text;
}

int ceil_ms(Clock::duration duration) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    if(us <= 0) return 0;
    // Rounds up so a wait never ends early. For example, 1500 us gives (1500 + 999) / 1000 = 2 ms,
    // and anything not positive gives 0.
    return static_cast<int>((us + 999) / 1000);
}

// ---- The hand-shake's steps ----

bool send_leader(const HandshakeIo& io, const HandshakeOptions& options, uint8_t leader, std::string* why) {
    std::string error;
    // The deadline is shared by both writes of phase 1, so the leader and any bytes before it
    // together take at most phase_limit_ms.
    const Clock::time_point deadline = deadline_in(options.phase_limit_ms);
    std::vector<uint8_t> bytes;
    if(leader == kPhase1Leader) {
        const auto& before = options.bytes_before_leader;
        // In phase 1, bytes_before_leader go out as their own write ahead of the leader. A short
        // count fails the step with the transport's error.
        if(!before.empty() && io.transport.write(before.data(), before.size(), deadline, &error) != before.size()) {
            *why = "cannot send the bytes before the leader: " + error;
            return false;
        }
        bytes = {leader};
    } else {
        bytes = {leader};
        // In phase 2, bytes_behind_leader follow the leader in the same write.
        bytes.insert(bytes.end(), options.bytes_behind_leader.begin(), options.bytes_behind_leader.end());
    }
    if(io.transport.write(bytes.data(), bytes.size(), deadline, &error) != bytes.size()) {
        *why = "cannot send " + leader_text(leader) + ": " + error;
        return false;
    }
    return true;
}

// Looks through the bytes not yet looked at for `leader`, skipping the
// others into `skipped` (whole frames go to `on_frame` when it is set).
bool scan_for(const HandshakeIo& io, uint8_t leader, const std::function<void(const uint8_t*)>& on_frame,
              std::vector<uint8_t>* skipped) {
    // These are references into HandshakeIo, so the consumed position carries over between calls
    // and back to the Link's own buffer.
    std::vector<uint8_t>& rx = io.rx;
    size_t& offset = io.offset;
    bool found = false;
    while(offset < rx.size()) {
        // In step with the device, a byte below 16 at a frame boundary starts
        // a frame it sent before its leaders.
        if(on_frame && rx[offset] < kChannelCount) {
            // A partial frame stops the scan with offset still at its start. The next call, after
            // more bytes arrive, delivers it whole.
            if(rx.size() - offset < kFrameSize) break;
            on_frame(&rx[offset]);
            offset += kFrameSize;
            continue;
        }
        const uint8_t byte = rx[offset++];
        // The scan stops just past the leader. Bytes behind it stay unconsumed for the next phase.
        if(byte == leader) {
            found = true;
            break;
        }
        skipped->push_back(byte);
    }
    // Only a fully consumed buffer is cleared, so an unfinished frame or bytes after a leader keep
    // their place.
    if(offset == rx.size()) {
        rx.clear();
        offset = 0;
    }
    return found;
}

bool run_phase(const HandshakeIo& io, const HandshakeOptions& options, uint8_t leader, int interval_ms,
               std::vector<uint8_t>* skipped, std::string* why) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point limit = start + std::chrono::milliseconds(options.phase_limit_ms);
    // Phase 1: the device's 0x55 first, then the host's. Phase 2: the host's
    // 0xAA at once, then the device's.
    const bool listen_first = leader == kPhase1Leader;
    // Phase 2 sends first, and phase 1 sends only after it has found the device's leader.
    bool send = !listen_first;
    // An empty callback makes scan_for treat every byte in phase 2 as leader or skipped, never as
    // the start of a frame.
    const std::function<void(const uint8_t*)> no_frames;
    for(;;) {
        if(io.stopping()) {
            *why = "the link is closing";
            return false;
        }
        if(Clock::now() >= limit) {
            *why = "no " + leader_text(leader) + " from the device within " + std::to_string(options.phase_limit_ms) +
                   " ms";
            return false;
        }
        if(send) {
            if(!send_leader(io, options, leader, why)) return false;
            send = false;
        } else if(listen_first && options.offer_leader_while_listening) {
            std::string ignored;
            io.transport.write(&leader, 1, Clock::now(), &ignored);
        }
        if(scan_for(io, leader, listen_first ? options.on_frame : no_frames, skipped)) {
            // Phase 1 answers the device's leader with the host's own. Phase 2 already sent its
            // leader, so finding the device's ends it.
            return !listen_first || send_leader(io, options, leader, why);
        }
        // Waits one poll interval, but never past the phase limit. The remainder is rounded up by
        // ceil_ms.
        const Clock::time_point wake_at = std::min(Clock::now() + std::chrono::milliseconds(interval_ms), limit);
        if(!io.read_more(ceil_ms(wake_at - Clock::now()))) {
            *why = "the device closed " + io.transport.byte_channel();
            return false;
        }
    }
}

} // namespace

HandshakeResult run_host_handshake(const HandshakeIo& io, const HandshakeOptions& options) {
    // Phase 1 listens first: the device sends its 0x55 only once it has
    // stopped its frame reception, so the host's 0x55 cannot vanish into a
    // frame buffer the device is about to drop.
    HandshakeResult result;
    // The && runs phase 2 only after phase 1 succeeds. `why` then holds the failing phase's
    // reason, and skipped bytes are kept apart as `before` and `between`.
    result.ok = run_phase(io, options, kPhase1Leader, kPhase1IntervalMs, &result.before, &result.why) &&
                run_phase(io, options, kPhase2Leader, kPhase2IntervalMs, &result.between, &result.why);
    return result;
}

const char* link_state_name(LinkState state) {
    switch(state) {
    case LinkState::Watching:
        return "watching";
    case LinkState::WaitingForDevice:
        return "waiting for the device";
    case LinkState::Synchronising:
        return "synchronising";
    case LinkState::Linked:
        return "linked";
    case LinkState::Disconnected:
        return "disconnected";
    case LinkState::Closed:
        return "closed";
    }
    return "?";
}

// ---- Life cycle -------------------------------------------------------------------

std::unique_ptr<Link> Link::open(LinkOptions options, std::string* error) {
    // The transport reports a construction failure through ok(), and then no link is made.
    auto transport = std::make_unique<SocketTransport>(options.sim_dir);
    if(!transport->ok(error)) return nullptr;
    return open(std::move(transport), std::move(options), error);
}

std::unique_ptr<Link> Link::open(std::unique_ptr<LinkTransport> transport, LinkOptions options, std::string* error) {
    std::unique_ptr<Link> link(new Link(std::move(transport), std::move(options)));
    // Connects synchronously with the caller's timeouts, so a returned link is already connected.
    // On failure no thread exists and null is returned.
    if(!link->connect(link->options_.connect_timeout_ms, link->options_.attach_retry_ms, error)) return nullptr;
    // The thread gets a raw pointer. The destructor joins it before any member goes away.
    link->thread_ = std::thread([raw = link.get()] { raw->thread_body(); });
    return link;
}

Link::Link(std::unique_ptr<LinkTransport> transport, LinkOptions options)
    : options_(std::move(options)), transport_(std::move(transport)) {}

// Teardown order: drain, mark stopping, wake and interrupt the transport so the thread and any
// blocked sender return, join the thread, and only then disconnect. The state becomes Closed by
// direct assignment, so on_state is not called.
Link::~Link() {
    // The device reads what was sent before the host lets go; the link
    // thread goes on receiving meanwhile, so a device that has to send
    // before it reads again is not held up.
    if(options_.close_drain_ms > 0) wait_taken(options_.close_drain_ms);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    transport_->wake();
    transport_->interrupt(); // a sender blocked on the device returns
    if(thread_.joinable()) thread_.join();
    {
        // connected_ is cleared under write_mutex_, so send_wire and wait_taken, which read it
        // under that lock, stop using the transport before it disconnects.
        std::lock_guard<std::mutex> writer(write_mutex_);
        connected_ = false;
    }
    transport_->disconnect();
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = LinkState::Closed;
}

bool Link::connect(int timeout_ms, int another_host_retry_ms, std::string* error) {
    LinkTransportListener listener;
    listener.on_sync_low = [this] { on_sync_low(); };
    listener.on_gone = [this](const std::string& reason) { on_gone(reason); };
    listener.on_board_event = [this](const BoardEvent& event) {
        if(options_.on_board_event) options_.on_board_event(event);
    };
    // The thread reconnects with 0 and 0, a single attempt whose failure is retried by the loop
    // every kReconnectIntervalMs.
    if(!transport_->connect(listener, timeout_ms, another_host_retry_ms, error)) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stats_.connections++;
        // A fresh connection starts with no pending loss and no sync events from the old one.
        gone_ = false;
        sync_events_.clear();
    }
    {
        std::lock_guard<std::mutex> writer(write_mutex_);
        connected_ = true;
    }
    // Bytes from a previous connection never mix with the new one's.
    rx_.clear();
    rx_offset_ = 0;
    last_rx_ = Clock::now();
    return true;
}

void Link::disconnect(const std::string& reason) {
    // Interrupting first releases a sender that holds write_mutex_ while blocked in write.
    // Otherwise the lock just below could wait on it.
    transport_->interrupt(); // frees a sender blocked on the device
    {
        std::lock_guard<std::mutex> writer(write_mutex_);
        connected_ = false;
    }
    transport_->disconnect();
    rx_.clear();
    rx_offset_ = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sync_events_.clear();
    }
    // Disconnected sends thread_body into its reconnect branch on the next pass.
    set_state(LinkState::Disconnected, reason);
}

// Each pass handles one thing, in priority order: reconnect, loss of the connection, re-sync
// requests, a device pulse, then reading and frame delivery.
void Link::thread_body() {
    attach();
    while(!stopping()) {
        if(state() == LinkState::Disconnected) {
            if(!options_.reconnect) {
                std::unique_lock<std::mutex> lock(mutex_);
                // Without reconnect the thread parks until the destructor sets stopping_.
                changed_.wait(lock, [this] { return stopping_; });
                return;
            }
            std::string ignored;
            if(connect(0, 0, &ignored)) {
                attach();
            } else {
                std::unique_lock<std::mutex> lock(mutex_);
                // Retries every 100 ms and ends early when the link starts closing.
                changed_.wait_for(lock, std::chrono::milliseconds(kReconnectIntervalMs), [this] { return stopping_; });
            }
            continue;
        }
        bool gone;
        std::string gone_reason;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            gone = gone_;
            gone_reason = gone_reason_;
        }
        if(gone) {
            disconnect(gone_reason);
            continue;
        }
        handle_requests();
        // A requested hand-shake may leave the link Disconnected, so the rest of the pass is
        // skipped.
        if(state() == LinkState::Disconnected) continue;
        if(take_device_pulse()) {
            run_handshake(Trigger::Pulse);
            continue;
        }
        bool eof = false;
        // Waits up to 200 ms for bytes. Out of step, the bytes only accumulate for attach or the
        // next hand-shake.
        read_available(kIdlePollMs, &eof);
        if(eof) {
            disconnect("the device closed " + transport_->byte_channel() + " (reset or exit)");
            continue;
        }
        // Frames are cut only while Linked. In other states the bytes wait for a hand-shake.
        if(state() == LinkState::Linked) receive_frames();
    }
}

bool Link::stopping() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

void Link::wake() {
    transport_->wake();
}

// ---- Attaching ----------------------------------------------------------------------

void Link::attach() {
    // Runs after every connect. The mode decides whether the host waits, joins or asks for a sync.
    set_state(LinkState::Watching, "attached to " + transport_->where());
    // A pull left by an earlier host would hold the line low and hide the
    // device's pulses.
    transport_->release_left_pull([this](const std::string& text) { notice(text); });
    // WaitForPulse never starts a hand-shake itself. The main loop answers the device's next
    // pulse.
    if(options_.attach == AttachMode::WaitForPulse) {
        set_state(LinkState::WaitingForDevice, "waiting for the device's sync pulse");
        return;
    }
    if(options_.attach == AttachMode::Auto) {
        const Clock::time_point deadline = deadline_in(options_.attach_watch_ms);
        size_t leaders_seen = 0;
        bool other_seen = false;
        // Bytes already buffered count as classified. Only bytes that arrive during the watch are
        // judged.
        size_t classified = rx_.size();
        while(Clock::now() < deadline) {
            if(stopping()) return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // A lost connection or a pending resync() request ends the watch so the main loop
                // can handle it.
                if(gone_ || resync_requested_ != resync_done_) break;
            }
            if(take_device_pulse()) {
                run_handshake(Trigger::Pulse);
                return;
            }
            bool eof = false;
            read_available(remaining_ms(deadline), &eof);
            if(eof) return; // the main loop sees the closed socket
            // When drop_stale_bytes has shrunk rx_ below the classified mark, classification
            // restarts from the first unconsumed byte.
            if(classified > rx_.size()) classified = rx_offset_; // stale bytes were dropped
            for(; classified < rx_.size(); classified++) {
                const uint8_t byte = rx_[classified];
                // Both leader values count, but any other byte rules out joining for the rest of
                // the watch.
                if(byte == kPhase1Leader || byte == kPhase2Leader) {
                    leaders_seen++;
                } else {
                    other_seen = true;
                }
            }
            // Fresh 0x55 leaders and nothing else: the device is in phase 1
            // of a sync attempt right now; join it.
            if(leaders_seen >= kLeadersToJoin && !other_seen) {
                run_handshake(Trigger::Pulse);
                return;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if(gone_ || resync_requested_ != resync_done_) return; // the main loop takes over
        }
        // One leader and nothing else means the device is syncing, but too little was seen to
        // join. Its next pulse is answered instead.
        if(leaders_seen > 0 && !other_seen) {
            set_state(LinkState::WaitingForDevice, "the device is in its initial sync; answering its next sync pulse");
            return;
        }
        notice("the device is past its initial sync: requesting a re-sync");
    }
    // Reached when the watch saw no leaders or saw other bytes, or for any mode other than Auto
    // and WaitForPulse.
    run_handshake(Trigger::Requested);
}

// ---- Hand-shake ---------------------------------------------------------------------

void Link::on_sync_low() {
    {
        // own_pull_ is read at the event, so a low line caused by the host's own pull_sync_line is
        // marked and not taken for a device pulse.
        std::lock_guard<std::mutex> lock(mutex_);
        sync_events_.push_back({own_pull_.load()});
    }
    wake();
}

void Link::on_gone(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a flag: the disconnect itself happens on the link thread, which reads gone_ at the
        // top of its loop.
        gone_ = true;
        gone_reason_ = reason;
    }
    wake();
}

bool Link::take_device_pulse() {
    std::lock_guard<std::mutex> lock(mutex_);
    bool pulse = false;
    // All events are consumed at once. Any one not caused by the host makes this a device pulse.
    for(const SyncEvent& event : sync_events_) pulse = pulse || !event.own;
    sync_events_.clear();
    return pulse;
}

void Link::handle_requests() {
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(resync_requested_ == resync_done_) return;
        // The newest ticket is taken, so one hand-shake answers every request made so far. For
        // example, requested 3 and done 1 gives one hand-shake, then done = 3, which releases the
        // waiters for tickets 2 and 3.
        ticket = resync_requested_;
    }
    const bool ok = run_handshake(Trigger::Requested);
    std::lock_guard<std::mutex> lock(mutex_);
    resync_done_ = ticket;
    resync_ok_ = ok;
    changed_.notify_all();
}

bool Link::wait_device_took_everything(int timeout_ms, bool in_step) {
    const Clock::time_point deadline = deadline_in(timeout_ms);
    while(transport_->unread_by_device() > 0) {
        if(Clock::now() >= deadline || stopping()) return false;
        // Receiving goes on meanwhile: the device may be waiting for room to
        // send before it reads again (its receive callbacks may be waiting
        // for the same party), and a transmission it cannot finish within
        // 1000 ms ends its link.
        bool eof = false;
        // Reads with a 2 ms wait so the unread count is checked often.
        read_available(2, &eof);
        if(eof) return false;
        // When the link was in step, whole frames are delivered as they arrive instead of piling
        // up ahead of the hand-shake.
        if(in_step) take_whole_frames();
    }
    return true;
}

void Link::take_whole_frames() {
    // Only frames: a leader at a frame boundary is left for the hand-shake.
    while(rx_.size() - rx_offset_ >= kFrameSize && rx_[rx_offset_] < kChannelCount) {
        deliver(&rx_[rx_offset_]);
        rx_offset_ += kFrameSize;
    }
    if(rx_offset_ > 0) {
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(rx_offset_));
        rx_offset_ = 0;
    }
}

bool Link::pull_sync_line(std::string* why) {
    // While set, sync events raised by this pulse are marked as the host's own.
    own_pull_ = true;
    const bool ok = transport_->pulse_sync_line(why);
    own_pull_ = false;
    return ok;
}

bool Link::run_handshake(Trigger trigger) {
    // Read before set_state changes it. It decides whether buffered bytes are frames or stale and
    // whether frames are still delivered.
    const bool was_linked = state() == LinkState::Linked;
    switch(trigger) {
    case Trigger::Pulse:
        set_state(LinkState::Synchronising, "answering the device's sync pulse");
        break;
    case Trigger::Requested:
        set_state(LinkState::Synchronising, "requesting a re-sync (pulling the sync line)");
        break;
    case Trigger::DeviceLeader:
        set_state(LinkState::Synchronising, "the device started a re-sync");
        break;
    }
    // Held through the hand-shake and the settle delay. send_wire takes it too and re-checks the
    // state, so no frame goes out mid-sync.
    std::unique_lock<std::mutex> writer(write_mutex_); // no frame is half-written from here on
    std::string why;
    bool ok = true;
    if(trigger == Trigger::Requested) {
        // Frames already sent should be read before the line is pulled. A timeout only gives a
        // notice, and the re-sync goes ahead.
        if(!wait_device_took_everything(kDrainBeforePullMs, was_linked)) {
            notice("the device has not read everything sent to it; re-synchronising anyway");
        }
        ok = pull_sync_line(&why);
    }
    // Only out of step may old bytes be thrown away. In step they may still hold whole frames to
    // deliver.
    if(!was_linked) drop_stale_bytes();
    if(ok) {
        HandshakeOptions handshake;
        handshake.phase_limit_ms = kPhaseLimitMs;
        handshake.bytes_before_leader = options_.bytes_before_leader;
        // Frames the device sent before its leaders are still delivered when
        // the link was in step until now.
        if(was_linked) handshake.on_frame = [this](const uint8_t* wire) { deliver(wire); };
        // The hand-shake works directly on rx_ and rx_offset_, so bytes it leaves, such as ones
        // after the last leader, remain for receive_frames.
        const HandshakeIo io{*transport_, rx_, rx_offset_,
                             [this](int timeout_ms) {
                                 bool eof = false;
                                 read_available(timeout_ms, &eof);
                                 return !eof;
                             },
                             [this] { return stopping(); }};
        HandshakeResult result = run_host_handshake(io, handshake);
        ok = result.ok;
        why = result.why;
        // Bytes the hand-shake skipped while looking for leaders count as discarded.
        const uint64_t discarded = result.before.size() + result.between.size();
        if(discarded > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            stats_.bytes_discarded += discarded;
        }
    }
    // The settle delay runs while write_mutex_ is still held, so senders wait it out.
    if(ok) std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    writer.unlock();
    {
        // Sync events seen meanwhile belong to this hand-shake.
        std::lock_guard<std::mutex> lock(mutex_);
        // Events raised during the hand-shake, including the device's own pulses for it, must not
        // start another one.
        sync_events_.clear();
        if(ok) {
            stats_.handshakes++;
        } else {
            stats_.handshakes_failed++;
            resync_error_ = why;
        }
    }
    // A Disconnected state is left as it is, so the loop reconnects.
    if(state() == LinkState::Disconnected) return false;
    if(ok) {
        set_state(LinkState::Linked, "synchronised");
    } else if(!stopping()) {
        // On failure the link waits for a device pulse rather than retrying at once. While
        // closing, the state is not touched.
        set_state(LinkState::WaitingForDevice, "hand-shake failed (" + why + "); waiting for the device's sync pulse");
    }
    return ok;
}

void Link::drop_stale_bytes() {
    uint64_t dropped = 0; // not looked at: counted as discarded
    // If nothing has arrived for 250 ms, everything unconsumed belongs to an earlier sync attempt
    // and is dropped.
    if(Clock::now() - last_rx_ > kRecentBytes) {
        dropped += rx_.size() - rx_offset_;
        rx_.clear();
        rx_offset_ = 0;
    }
    // Keeps the newest 64 KiB. For example, 70000 unconsumed bytes drop the oldest 70000 - 65536 =
    // 4464.
    if(rx_.size() - rx_offset_ > kMaxWaitingBytes) {
        dropped += rx_.size() - rx_offset_ - kMaxWaitingBytes;
        rx_offset_ = rx_.size() - kMaxWaitingBytes;
    }
    if(dropped > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        stats_.bytes_discarded += dropped;
    }
    // Compacts, so afterwards rx_ holds only unconsumed bytes from offset 0.
    if(rx_offset_ > 0) {
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(rx_offset_));
        rx_offset_ = 0;
    }
}

bool Link::read_available(int timeout_ms, bool* eof) {
    // Bytes that arrive into a buffer whose contents have gone stale meanwhile
    // follow only what is still recent.
    read_scratch_.clear();
    // False when no bytes came, through a timeout or end of stream. `eof` tells the two apart.
    if(transport_->read(read_scratch_, timeout_ms, eof) == 0) return false;
    const LinkState now_state = state();
    // Staleness is judged against last_rx_ before the new bytes are stamped. Otherwise fresh bytes
    // would make an old buffer look recent.
    if(now_state == LinkState::Watching || now_state == LinkState::WaitingForDevice) drop_stale_bytes();
    rx_.insert(rx_.end(), read_scratch_.begin(), read_scratch_.end());
    last_rx_ = Clock::now();
    return true;
}

// ---- Frames -------------------------------------------------------------------------

void Link::receive_frames() {
    while(rx_offset_ < rx_.size()) {
        // At a frame boundary a 0x55 is no channel: the device has started a
        // hand-shake (another client pulled the sync line).
        if(rx_[rx_offset_] == kPhase1Leader) {
            run_handshake(Trigger::DeviceLeader);
            return;
        }
        // A partial frame waits in the buffer for its remaining bytes.
        if(rx_.size() - rx_offset_ < kFrameSize) break;
        deliver(&rx_[rx_offset_]);
        rx_offset_ += kFrameSize;
    }
    if(rx_offset_ > 0) {
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(rx_offset_));
        rx_offset_ = 0;
    }
}

void Link::deliver(const uint8_t* wire) {
    DecodedFrame decoded = decode_frame(wire);
    // An invalid frame is dropped. The byte stream is probably misaligned, and only a re-sync
    // realigns it.
    if(decoded.status != FrameStatus::Valid) {
        uint64_t total;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            total = ++stats_.bad_frames;
        }
        const uint64_t unreported = ++bad_frames_unreported_;
        const Clock::time_point now = Clock::now();
        // Rate limit: each notice reports how many bad frames came since the previous one and the
        // total.
        if(now - last_bad_frame_notice_ >= kBadFrameNoticeInterval) {
            last_bad_frame_notice_ = now;
            bad_frames_unreported_ = 0;
            notice("bad frame from the device: " + describe_status(decoded) + " (channel " +
                   std::to_string(decoded.channel) + ", data_size " + std::to_string(decoded.data_size) + "; " +
                   std::to_string(unreported) + " since the last notice, " + std::to_string(total) +
                   " in all); the link is out of step until a re-sync");
        }
        return;
    }
    FrameHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stats_.frames_received++;
        // Status Valid means decode_frame accepted the channel as below 16, so these array indexes
        // are in range.
        const uint8_t channel = decoded.frame.channel;
        if(handlers_[channel]) {
            // A copy of the handler is called outside mutex_. Replacing it during the call does
            // not destroy the running one, and the handler may call Link methods.
            handler = handlers_[channel];
        } else if(default_handler_) {
            handler = default_handler_;
        } else {
            // Kept for receive().
            std::deque<Frame>& queue = queues_[channel];
            // The queue is bounded by queue_limit. When it is full the oldest frame makes room and
            // is counted as dropped.
            if(queue.size() >= options_.queue_limit) {
                queue.pop_front();
                stats_.frames_dropped++;
            }
            queue.push_back(std::move(decoded.frame));
            changed_.notify_all();
            return;
        }
        // Counted so the handler setters can wait until no call is running.
        handlers_running_++;
    }
    handler(decoded.frame);
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_running_--;
    changed_.notify_all();
}

bool Link::send(uint8_t channel, const void* data, size_t size, int timeout_ms, std::string* error) {
    // encode_frame refuses payloads over 1019 bytes. That is the only failure before sending.
    std::optional<WireFrame> wire = encode_frame(channel, static_cast<const uint8_t*>(data), size);
    if(!wire) {
        if(error != nullptr) {
            *error = "payload of " + std::to_string(size) + " bytes (a frame holds at most " +
                     std::to_string(kMaxPayload) + ")";
        }
        return false;
    }
    return send_wire(*wire, timeout_ms, error);
}

bool Link::send_wire(const WireFrame& wire, int timeout_ms, std::string* error) {
    const Clock::time_point deadline = deadline_in(timeout_ms);
    for(;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Waits until the link is Linked or closing, up to the caller's deadline.
            changed_.wait_until(lock, deadline, [this] { return state_ == LinkState::Linked || stopping_; });
            if(stopping_) {
                if(error != nullptr) *error = "the link is closed";
                return false;
            }
            if(state_ != LinkState::Linked) {
                if(error != nullptr) {
                    *error = std::string("the link is not synchronised (") + link_state_name(state_) + ")";
                }
                return false;
            }
        }
        std::lock_guard<std::mutex> writer(write_mutex_);
        // A hand-shake may take write_mutex_ between the wait above and this lock. The loop then
        // waits for Linked again.
        if(state() != LinkState::Linked || !connected_) continue; // a hand-shake got in first
        // For example, a 100 ms timeout still gets a 5 s write deadline once writing starts.
        const Clock::time_point write_deadline = std::max(deadline, deadline_in(kFrameWriteGraceMs));
        std::string why;
        const size_t written = transport_->write(wire.data(), kFrameSize, write_deadline, &why);
        if(written == kFrameSize) {
            std::lock_guard<std::mutex> lock(mutex_);
            stats_.frames_sent++;
            return true;
        }
        // A partial frame misaligns the device's reception. That is reported, and the link stays
        // out of step until a re-sync.
        if(written > 0) {
            notice("a frame to the device was cut after " + std::to_string(written) + " bytes (" + why +
                   "); the link is out of step until a re-sync");
        }
        if(error != nullptr) *error = why;
        return false;
    }
}

bool Link::wait_taken(int timeout_ms) {
    const Clock::time_point deadline = deadline_in(timeout_ms);
    for(;;) {
        size_t unread;
        {
            // The unread count is read under write_mutex_ together with connected_, and both
            // disconnect and the destructor clear connected_ under that lock.
            std::lock_guard<std::mutex> writer(write_mutex_);
            if(!connected_) return false;
            unread = transport_->unread_by_device();
        }
        if(unread == 0) return true;
        if(Clock::now() >= deadline || stopping()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Frames are queued only for channels with no handler and no default handler, so this waits only
// on such channels. Queued frames are still returned while closing.
std::optional<Frame> Link::receive(uint8_t channel, int timeout_ms) {
    if(channel >= kChannelCount) return std::nullopt;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return !queues_[channel].empty() || stopping_; });
    if(queues_[channel].empty()) return std::nullopt;
    Frame frame = std::move(queues_[channel].front());
    queues_[channel].pop_front();
    return frame;
}

void Link::set_channel_handler(uint8_t channel, FrameHandler handler) {
    if(channel >= kChannelCount) return;
    std::unique_lock<std::mutex> lock(mutex_);
    handlers_[channel] = std::move(handler);
    // Waiting for running handlers lets the caller rely on the old handler having returned. On the
    // link thread this wait would block on itself, so it is skipped there. It waits for every
    // channel's handler.
    if(std::this_thread::get_id() != thread_.get_id()) {
        changed_.wait(lock, [this] { return handlers_running_ == 0; });
    }
}

void Link::set_default_handler(FrameHandler handler) {
    std::unique_lock<std::mutex> lock(mutex_);
    default_handler_ = std::move(handler);
    if(std::this_thread::get_id() != thread_.get_id()) {
        changed_.wait(lock, [this] { return handlers_running_ == 0; });
    }
}

// ---- State and requests ----------------------------------------------------------

LinkState Link::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

LinkStats Link::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

void Link::set_state(LinkState state, const std::string& reason) {
    // Told first, then published: a person sees "synchronised" before what
    // the waiting senders report. Nothing is told while closing.
    if(options_.on_state && !stopping()) options_.on_state(state, reason);
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
    changed_.notify_all();
}

void Link::notice(const std::string& text) {
    if(options_.on_notice && !stopping()) options_.on_notice(text);
}

bool Link::wait_linked(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return state_ == LinkState::Linked || stopping_; }) &&
           state_ == LinkState::Linked;
}

bool Link::resync(int timeout_ms, std::string* error) {
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(stopping_) {
            if(error != nullptr) *error = "the link is closed";
            return false;
        }
        if(state_ == LinkState::Disconnected) {
            if(error != nullptr) *error = "the device is not connected";
            return false;
        }
        // Tickets increase by one per request. handle_requests records the newest one it served in
        // resync_done_.
        ticket = ++resync_requested_;
    }
    wake();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return resync_done_ >= ticket || stopping_; });
    if(resync_done_ < ticket) {
        if(error != nullptr) *error = "no outcome within " + std::to_string(timeout_ms) + " ms";
        return false;
    }
    // resync_ok_ is the outcome of the hand-shake that served this ticket, or of a later one if
    // another request overtook it.
    if(!resync_ok_ && error != nullptr) *error = resync_error_;
    return resync_ok_;
}

std::optional<std::string> Link::board_request(const std::string& line, int timeout_ms, std::string* error) {
    // The shared_ptr keeps the client alive for the request even if the transport drops it
    // meanwhile.
    std::shared_ptr<BoardClient> client = transport_->board();
    if(!client) {
        if(error != nullptr) *error = "not connected to board.sock (the device is resetting or gone)";
        return std::nullopt;
    }
    return client->request(line, timeout_ms, error);
}

std::optional<BoardEvent> Link::wait_board_event(const std::string& prefix, int timeout_ms) {
    std::shared_ptr<BoardClient> client = transport_->board();
    if(!client) return std::nullopt;
    return client->wait_event(prefix, timeout_ms);
}

} // namespace orvex_host
