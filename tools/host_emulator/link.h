// The host's end of the intercom: the host side of the sync hand-shake and
// frames both ways, over a transport (link_transport.h) that carries the raw
// UART bytes and the sync line: a simulated device's intercom.sock and
// board.sock (socket_transport.h), or the simulated UART and sync line of a
// device in the same process. The hand-shake itself (run_host_handshake) is
// also usable on its own, by a host that handles the bytes around it itself.
//
// The hand-shake, as the host plays it:
// - The device pulses the sync line (seen as "evt ... sync low") when it
//   wants to synchronise; the host then runs the two phases. Phase 1 waits
//   for the device's 0x55 and answers it with one 0x55: the device sends its
//   leader only after it has stopped its frame reception, so a 0x55 sent any
//   earlier could vanish into a frame the device is about to drop (it keeps
//   repeating its own every 5 ms until it sees the host's). Phase 2 sends one
//   0xAA and waits for the device's 0xAA. Each phase gives up after 1000 ms;
//   bytes other than the awaited leader are discarded.
// - A re-sync is requested by pulling the sync line low and releasing it
//   ("sync pull", "sync release"), then running the same two phases. Before
//   pulling, the host lets the device take every byte already written, and
//   frames the device sent before its leaders are still delivered. While it
//   waits, it goes on receiving (and delivering) the device's frames: a
//   device that cannot send would stop taking bytes itself, and one whose
//   frame does not go out within 1000 ms ends the link.
// - On attaching, the host watches the link briefly: a device in its initial
//   sync loop shows itself by its pulse (answered) or by the 0x55 leaders of
//   an attempt under way (joined); a quiet device, or one sending frames, is
//   already past its initial sync, and the host requests a re-sync first.
// - No frame is sent before a hand-shake has succeeded, nor while one runs.
// - After a hand-shake the host waits kSettleMs (100 ms) before its first
//   frame: the device holds reception for 100 ms after the hand-shake and
//   then drops only the leaders still waiting in its receive FIFO.
// - Only one host at a time: the device closes a second intercom connection
//   at once. A host that has just let go may still count as attached for a
//   moment, so open() tries again for attach_retry_ms before it gives up.
// - Closing lets the device read every byte written so far first (at most
//   close_drain_ms), so a frame sent just before closing is not cut short.
// - When the device resets or goes away (end-of-file on either socket), the
//   host reconnects and attaches again.
//
// Threads: one link thread of its own runs the hand-shakes and receives
// frames; the transport has a thread of its own (the board connection's
// reader). All public functions may be called from any thread except from
// the callbacks and channel handlers, which run on those threads (they may
// call state() and stats() only).
#ifndef ORVEX_HOST_LINK_H
#define ORVEX_HOST_LINK_H

#include "host_emulator/board_client.h"
#include "host_emulator/frame_codec.h"
#include "host_emulator/link_transport.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvex_host {

enum class LinkState {
    Watching,         // attached: finding out whether the device is in its initial sync loop
    WaitingForDevice, // waiting for the device's sync pulse
    Synchronising,    // a hand-shake runs
    Linked,           // synchronised: frames flow
    Disconnected,     // the device closed the connection (reset or exit); reconnecting
    Closed,           // the link was closed by its owner
};

// "watching", "waiting for the device", "synchronising", "linked", ...
const char* link_state_name(LinkState state);

enum class AttachMode {
    Auto,         // answer a device in its initial sync; request a re-sync from one past it
    WaitForPulse, // only answer the device's pulse
    Resync,       // request a re-sync at once
};

struct LinkStats {
    uint64_t frames_sent = 0;
    uint64_t frames_received = 0;     // valid frames from the device
    uint64_t bad_frames = 0;          // frames from the device that failed the check
    uint64_t frames_dropped = 0;      // received frames dropped because their channel queue was full
    uint64_t handshakes = 0;          // successful hand-shakes
    uint64_t handshakes_failed = 0;
    uint64_t bytes_discarded = 0;     // bytes skipped while looking for a leader, or stale before a hand-shake
    uint64_t connections = 0;         // times both sockets were connected
};

struct LinkOptions {
    std::string sim_dir;                       // holds board.sock and intercom.sock (open() with sockets)
    int connect_timeout_ms = 10000;            // for open(): the device may still be starting
    bool reconnect = true;                     // connect again after the device resets
    AttachMode attach = AttachMode::Auto;
    int attach_watch_ms = 800;                 // longer than the device's 500 ms pause between sync attempts
    std::vector<uint8_t> bytes_before_leader;  // written just before the host's 0x55 in each hand-shake (tests)
    size_t queue_limit = 4096;                 // received frames kept per channel without a handler
    int attach_retry_ms = 2000;                // open(): how long to retry while another host is attached
    int close_drain_ms = 2000;                 // closing: how long to wait for the device to read what was sent

    // Called on the link thread (state changes, with a reason for people,
    // just before state() reports the new state)
    // and on the link or board thread (notices: problems worth telling a
    // person). Board events are passed on from the board's reader thread.
    std::function<void(LinkState state, const std::string& reason)> on_state;
    std::function<void(const std::string& notice)> on_notice;
    std::function<void(const BoardEvent& event)> on_board_event;
};

// ---- The host side of the hand-shake ------------------------------------------------

constexpr uint8_t kSyncLeader1 = 0x55;
constexpr uint8_t kSyncLeader2 = 0xAA;

struct HandshakeOptions {
    int phase_limit_ms = 1000;                // each phase, and each write in it
    std::vector<uint8_t> bytes_before_leader; // written just before the host's 0x55 (tests)
    std::vector<uint8_t> bytes_behind_leader; // written right behind the host's 0xAA (a first frame sent at once)
    // Phase 1 also offers a 0x55 at each poll before the device's is seen
    // (without waiting for room: a full receive FIFO skips it), as the device
    // sends its own.
    bool offer_leader_while_listening = false;
    // When set, a byte below 16 at a frame boundary ahead of the device's
    // 0x55 starts a whole frame it sent before its leaders (the link was in
    // step): the frame's 1024 bytes go here instead of being skipped.
    std::function<void(const uint8_t* wire)> on_frame;
};

struct HandshakeResult {
    bool ok = false;
    std::string why;              // what failed
    std::vector<uint8_t> before;  // skipped ahead of the device's 0x55 (frames given to on_frame aside)
    std::vector<uint8_t> between; // skipped in phase 2 ahead of the device's 0xAA
};

// The bytes the hand-shake reads: `rx` from `offset` on are received and not
// yet looked at; read_more appends to `rx` what arrives within its time-out
// and is false once the device has closed its side. `stopping` ends the
// hand-shake early ("the link is closing").
struct HandshakeIo {
    LinkTransport& transport;
    std::vector<uint8_t>& rx;
    size_t& offset;
    std::function<bool(int timeout_ms)> read_more;
    std::function<bool()> stopping;
};

// Both phases as the host plays them (see above): phase 1 looks for the
// device's 0x55 and answers it with one 0x55 (after bytes_before_leader);
// phase 2 sends one 0xAA (and bytes_behind_leader) and looks for the
// device's 0xAA. Bytes other than the awaited leader are skipped. On
// success the bytes after the device's 0xAA are left in `rx` from `offset`
// on. The caller's thread; one hand-shake at a time per transport.
HandshakeResult run_host_handshake(const HandshakeIo& io, const HandshakeOptions& options);

// ---- The link ------------------------------------------------------------------------

class Link {
public:
    using FrameHandler = std::function<void(const Frame& frame)>;

    static constexpr int kDefaultTimeoutMs = 10000;
    static constexpr int kPhaseLimitMs = 1000;
    static constexpr int kSettleMs = 100; // after a hand-shake, before the first frame

    // Connects to both sockets of `options.sim_dir` (retrying while they are
    // missing or refuse, for connect_timeout_ms) and starts attaching. Nothing,
    // with the reason in `error`, when the device is not there or another host
    // still holds its intercom after attach_retry_ms.
    static std::unique_ptr<Link> open(LinkOptions options, std::string* error);
    // The same over `transport` (options.sim_dir is not used).
    static std::unique_ptr<Link> open(std::unique_ptr<LinkTransport> transport, LinkOptions options,
                                      std::string* error);
    // Closes: waits until the device has read every byte written to it (at
    // most close_drain_ms, receiving meanwhile), then stops the link thread
    // and lets go of the transport.
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    LinkState state() const;
    LinkStats stats() const;
    const std::string& sim_dir() const {
        return options_.sim_dir;
    }

    // Waits until the link is synchronised.
    bool wait_linked(int timeout_ms = kDefaultTimeoutMs);

    // Requests a re-sync (pulls the sync line, runs the hand-shake) and waits
    // for its outcome: true when linked again.
    bool resync(int timeout_ms = kDefaultTimeoutMs, std::string* error = nullptr);

    // Waits until the device has read every byte written to it so far (with
    // flow control holding it off, frames wait in the socket): true once
    // nothing is left unread, false on time-out or while not connected.
    bool wait_taken(int timeout_ms);

    // Sends one frame: waits until the link is synchronised (at most
    // `timeout_ms`), then writes its 1024 bytes. `size` is at most 1019. A
    // frame once begun is always written whole (waiting up to 5 s more for
    // the device to take it).
    bool send(uint8_t channel, const void* data, size_t size, int timeout_ms = kDefaultTimeoutMs,
              std::string* error = nullptr);
    // Sends a 1024-byte image as it stands (any channel byte, any check), on
    // the same terms as send().
    bool send_wire(const WireFrame& wire, int timeout_ms = kDefaultTimeoutMs, std::string* error = nullptr);

    // The oldest received frame of `channel` not yet taken (channels without
    // a handler keep up to queue_limit frames, dropping the oldest).
    std::optional<Frame> receive(uint8_t channel, int timeout_ms);
    // Frames of `channel` go to `handler` (on the link thread) instead of the
    // queue; an empty handler returns the channel to the queue. Frames already
    // queued stay there. Returns once no earlier handler runs any more, so
    // the old handler's owner may go away.
    void set_channel_handler(uint8_t channel, FrameHandler handler);
    // Frames of channels with no handler go to `handler` instead of the
    // queues (for a person watching the link).
    void set_default_handler(FrameHandler handler);

    // A request on board.sock through the current board connection.
    std::optional<std::string> board_request(const std::string& line, int timeout_ms = kDefaultTimeoutMs,
                                             std::string* error = nullptr);
    // The next board event whose text starts with `prefix` (see
    // BoardClient::wait_event); events of an earlier connection are gone.
    std::optional<BoardEvent> wait_board_event(const std::string& prefix, int timeout_ms);

private:
    enum class Trigger { Pulse, Requested, DeviceLeader };
    struct SyncEvent {
        bool own; // caused by this host's own pull
    };

    Link(std::unique_ptr<LinkTransport> transport, LinkOptions options);
    bool connect(int timeout_ms, int another_host_retry_ms, std::string* error);
    void disconnect(const std::string& reason);
    void thread_body();
    void attach();
    bool run_handshake(Trigger trigger);
    bool read_available(int timeout_ms, bool* eof);
    void drop_stale_bytes();
    void receive_frames();
    void deliver(const uint8_t* wire);
    bool wait_device_took_everything(int timeout_ms, bool in_step);
    void take_whole_frames();
    bool pull_sync_line(std::string* why);
    void handle_requests();
    bool take_device_pulse();
    bool stopping() const;
    void set_state(LinkState state, const std::string& reason);
    void notice(const std::string& text);
    void wake();
    void on_sync_low();
    void on_gone(const std::string& reason);

    const LinkOptions options_;
    const std::unique_ptr<LinkTransport> transport_;
    std::thread thread_;

    // Writers (senders, hand-shakes) hold write_mutex_: a frame is written
    // whole, and nothing while a hand-shake runs.
    std::mutex write_mutex_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> own_pull_{false};

    // Receive buffer: link thread only.
    std::vector<uint8_t> rx_;
    std::vector<uint8_t> read_scratch_; // what one read brought
    size_t rx_offset_ = 0;
    Clock::time_point last_rx_ = {};
    Clock::time_point last_bad_frame_notice_ = {};
    uint64_t bad_frames_unreported_ = 0;

    // Everything below: under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool gone_ = false;       // the transport reported the device gone (reset or exit)
    std::string gone_reason_; // how
    LinkState state_ = LinkState::Watching;
    LinkStats stats_;
    std::deque<SyncEvent> sync_events_;
    uint64_t resync_requested_ = 0;
    uint64_t resync_done_ = 0;
    bool resync_ok_ = false;
    std::string resync_error_;
    std::array<std::deque<Frame>, kChannelCount> queues_;
    std::array<FrameHandler, kChannelCount> handlers_;
    FrameHandler default_handler_;
    int handlers_running_ = 0; // handler calls in progress on the link thread
};

} // namespace orvex_host

#endif
