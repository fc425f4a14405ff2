// The command line over the host link: sessions on intercom channel 4.
//
// Three threads meet here:
//   - the intercom's receive thread runs the receive callback: it checks each
//     message, queues Spawn and Disconnect on the event queue and writes
//     keystrokes into the receive stream. It never touches the pipe or the
//     shell.
//   - the service thread "CliIntercomSrv" runs the event loop: events, the
//     stream into the session's pipe, the shell's output to the host, the
//     end of a session.
//   - the shell thread, on the far end of the pipe.
//
// Keystrokes and events travel apart (stream and queue), so the receive
// callback stamps every event with the number of keystroke bytes it had
// taken in before it (rx_accepted): the bytes before that mark belong to
// the session the event ends, and none of them may reach the next one. The
// service thread counts the bytes it took out (rx_consumed) and moves no
// byte past the mark of an event it has not served yet.
//
// The receive callback waits while the stream is full (that holds the host
// off through the link's flow control) but never through a hand-shake: the
// hand-shake holds the transmit slot and waits for the receive thread, and
// the service thread, which empties the stream, may itself be waiting for
// the transmit slot. So the callback waits in short slices and, once the
// intercom reports a pending hand-shake, parks what it could not deliver:
// keystrokes in the hold-back ring, an event in the one-place overflow
// slot. The service thread moves them on first; later keystrokes and events
// wait behind them, so nothing is lost or reordered.
#include "cli_intercom/cli_intercom.h"

#include "cli/cli_commands.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "intercom/intercom.h"

#include "umbo/core/check.h"
#include "umbo/core/event_loop.h"
#include "umbo/core/event_loop_timer.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/core/message_queue.h"
#include "umbo/core/record.h"
#include "umbo/core/stream_buffer.h"

#include <atomic>
#include <new>

namespace {

constexpr const char* kTag = "CliIntercom";
constexpr const char* kPrompt = "917";

constexpr uint32_t kEventQueueLength = 4;
constexpr size_t kRxStreamSize = 252;
constexpr size_t kPipeCapacity = 1024;
constexpr size_t kPipeTriggerLevel = 1;
constexpr size_t kRxChunk = 126;               // most keystroke bytes moved into the pipe at once
constexpr uint32_t kDisconnectTimeoutMs = 100; // the report that the shell ended
constexpr uint32_t kRxSliceMs = 10;            // the receive callback's waits between looks at the link
constexpr uint32_t kEventWaitMs = 1000;        // longest wait for room in the event queue
constexpr uint32_t kRxRetryMs = 5;             // the pipe was full: look again after this
constexpr uint32_t kHoldBackSize = 256;        // power of two; four messages' keystrokes

static_assert((kHoldBackSize & (kHoldBackSize - 1)) == 0, "the ring indices wrap at a power of two");
static_assert(kHoldBackSize >= CLI_INTERCOM_DATA_MAX, "one message's keystrokes always fit an empty ring");

typedef uint8_t CliIntercomInternalEventType;
enum : uint8_t {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
};

// One Spawn or Disconnect. Keystroke bytes before `end_mark` go to the
// session open when it is served (while its pipe has room); those from
// there to `rx_mark` are dropped. The two differ only for an event that
// replaced another in the overflow slot: the bytes in between were sent to
// a session that never started, or while none was open.
struct CliIntercomInternalEvent {
    CliIntercomInternalEventType type;
    uint32_t end_mark;
    uint32_t rx_mark;
};
static_assert(sizeof(CliIntercomInternalEvent) <= 16, "an event queue entry is 16 bytes at most");

// Custom event of the service's loop: the receive callback parked
// keystrokes or an event.
constexpr uint32_t CliIntercomCustomEventRxParked = 1u;

const char* event_name(CliIntercomInternalEventType type) {
    return type == CliIntercomInternalEventTypeProtocolSpawn ? "Spawn" : "Disconnect";
}

// Marks are free-running byte counts: compared by difference.
uint32_t bytes_until(uint32_t from, uint32_t mark) {
    return mark - from;
}

size_t min_size(size_t a, size_t b) {
    return a < b ? a : b;
}

} // namespace

// Who touches what:
//   - intercom, registry, msg_queue, intercom_rx_stream, event_loop,
//     rx_retry_timer: set at creation, then only used.
//   - cli_shell, own_pipe, rx_consumed, rx_stream_subscribed: service thread.
//   - rx_accepted: receive thread.
//   - hold_back: the receive thread writes bytes at hold_back_head, the
//     service thread takes them at hold_back_tail (a single-producer,
//     single-consumer ring; each index is written by its side only).
//   - parked_event: written by the receive thread, taken by the service
//     thread, both inside the core critical section; has_parked_event tells
//     whether it holds one (set by the receive thread, cleared by the
//     service thread).
//   - the stream has one writer at a time: the receive callback while the
//     ring is empty, the service thread while it is not.
struct CliIntercom {
    Intercom* intercom;
    CliRegistry* registry;
    UmboMessageQueue* msg_queue;
    UmboStreamBuffer* intercom_rx_stream;
    UmboEventLoop* event_loop;
    CliShell* cli_shell;
    PipeSide* own_pipe;

    uint32_t rx_accepted;
    uint32_t rx_consumed;
    uint8_t hold_back[kHoldBackSize];
    std::atomic<uint32_t> hold_back_head;
    std::atomic<uint32_t> hold_back_tail;
    CliIntercomInternalEvent parked_event;
    std::atomic<bool> has_parked_event;
    UmboEventLoopTimer* rx_retry_timer;
    bool rx_stream_subscribed;
};

namespace {

// ---- Receive thread -------------------------------------------------------------

void cli_intercom_drop_message(const char* what, uint8_t status, size_t size) {
    umbo_log_print_format(UmboLogLevelWarn, kTag, "Malformed message dropped (%s): status 0x%02X, %u bytes", what,
                          static_cast<unsigned>(status), static_cast<unsigned>(size));
}

void cli_intercom_hold_back_keys(CliIntercom* cli, const uint8_t* data, size_t length) {
    uint32_t head = cli->hold_back_head.load(std::memory_order_relaxed);
    for(size_t i = 0; i < length; i++) cli->hold_back[(head + i) & (kHoldBackSize - 1)] = data[i];
    cli->hold_back_head.store(head + static_cast<uint32_t>(length), std::memory_order_release);
    cli->rx_accepted += static_cast<uint32_t>(length);
    umbo_log_print_format(UmboLogLevelDebug, kTag, "Hand-shake pending: %u keystroke bytes held back",
                          static_cast<unsigned>(length));
    umbo_event_loop_set_custom_event(cli->event_loop, CliIntercomCustomEventRxParked);
}

// Takes in all `length` keystroke bytes, in order: into the stream, waiting
// for room, or into the hold-back ring while a hand-shake is pending.
void cli_intercom_accept_keys(CliIntercom* cli, const uint8_t* data, size_t length) {
    while(length > 0) {
        uint32_t held = cli->hold_back_head.load(std::memory_order_relaxed) -
                        cli->hold_back_tail.load(std::memory_order_acquire);
        if(held != 0) {
            // Held-back bytes go into the stream first; these wait behind them.
            if(intercom_is_sync_pending(cli->intercom) && kHoldBackSize - held >= length) {
                cli_intercom_hold_back_keys(cli, data, length);
                return;
            }
            umbo_delay_ms(kRxSliceMs);
            continue;
        }
        size_t sent = umbo_stream_buffer_send(cli->intercom_rx_stream, data, length, kRxSliceMs);
        data += sent;
        length -= sent;
        cli->rx_accepted += static_cast<uint32_t>(sent);
        if(length > 0 && intercom_is_sync_pending(cli->intercom)) {
            cli_intercom_hold_back_keys(cli, data, length);
            return;
        }
    }
}

// Queues a Spawn or Disconnect behind everything received before it. A full
// queue is waited for up to kEventWaitMs (the host is held off meanwhile),
// or less when a hand-shake is pending; then the event goes into the
// overflow slot. An event that finds the slot taken replaces the event
// there: the last request decides whether a session is open. A Spawn ends
// an open session as a Disconnect would, so a Disconnect replaced by a
// Spawn is not lost; a Spawn replaced by a Disconnect is reported.
void cli_intercom_post_event(CliIntercom* cli, CliIntercomInternalEventType type) {
    CliIntercomInternalEvent event = {type, cli->rx_accepted, cli->rx_accepted};
    uint32_t waited = 0;
    for(;;) {
        bool pending = intercom_is_sync_pending(cli->intercom);
        if(!cli->has_parked_event.load(std::memory_order_acquire)) {
            // Only this thread fills the slot: it stays empty meanwhile.
            if(!pending && waited < kEventWaitMs) {
                if(umbo_message_queue_put(cli->msg_queue, &event, kRxSliceMs) == UmboStatusOk) return;
                waited += kRxSliceMs;
                continue;
            }
            if(umbo_message_queue_put(cli->msg_queue, &event, 0) == UmboStatusOk) return;
            {
                UMBO_CRITICAL_ENTER();
                cli->parked_event = event;
                cli->has_parked_event.store(true, std::memory_order_release);
                UMBO_CRITICAL_EXIT();
            }
            umbo_log_print_format(UmboLogLevelWarn, kTag, "Event queue full: %s kept aside", event_name(type));
            umbo_event_loop_set_custom_event(cli->event_loop, CliIntercomCustomEventRxParked);
            return;
        }
        if(pending || waited >= kEventWaitMs) {
            bool replaced = false;
            CliIntercomInternalEventType old_type = type;
            {
                UMBO_CRITICAL_ENTER();
                if(cli->has_parked_event.load(std::memory_order_relaxed)) {
                    old_type = cli->parked_event.type;
                    cli->parked_event.type = type;
                    cli->parked_event.rx_mark = event.rx_mark; // end_mark stays the first one's
                    replaced = true;
                }
                UMBO_CRITICAL_EXIT();
            }
            if(replaced) {
                bool lost_session = old_type == CliIntercomInternalEventTypeProtocolSpawn &&
                                    type == CliIntercomInternalEventTypeProtocolDisconnect;
                umbo_log_print_format(lost_session ? UmboLogLevelWarn : UmboLogLevelDebug, kTag,
                                      "Event queue full: %s replaces the %s kept aside", event_name(type),
                                      event_name(old_type));
                umbo_event_loop_set_custom_event(cli->event_loop, CliIntercomCustomEventRxParked);
                return;
            }
            continue; // the service thread took the slot's event just now
        }
        umbo_delay_ms(kRxSliceMs);
        waited += kRxSliceMs;
    }
}

// One message on channel 4. Receive thread "IntercomRxSrv"; `data` is valid
// during the call only.
void cli_intercom_rx_callback(const void* data, size_t size, void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if(size == 0) {
        cli_intercom_drop_message("empty", 0, size);
        return;
    }
    uint8_t status = bytes[0];
    uint8_t type = static_cast<uint8_t>(status >> 6);
    size_t length = status & 0x3Fu;
    if(type == CliIntercomMessageTypeMAX) {
        cli_intercom_drop_message("type 3", status, size);
        return;
    }
    if(size != 1 + length) {
        cli_intercom_drop_message("size is not 1 + length", status, size);
        return;
    }
    switch(type) {
    case CliIntercomMessageTypeSpawn:
    case CliIntercomMessageTypeDisconnect:
        if(length != 0) {
            cli_intercom_drop_message(type == CliIntercomMessageTypeSpawn ? "Spawn with data" : "Disconnect with data",
                                      status, size);
            return;
        }
        cli_intercom_post_event(cli, type == CliIntercomMessageTypeSpawn ? CliIntercomInternalEventTypeProtocolSpawn
                                                                         : CliIntercomInternalEventTypeProtocolDisconnect);
        return;
    default: // Data; no data changes nothing
        cli_intercom_accept_keys(cli, bytes + 1, length);
        return;
    }
}

// ---- Service thread --------------------------------------------------------------

bool cli_intercom_send_protocol(CliIntercom* cli, const uint8_t* data, size_t size, uint32_t timeout) {
    return intercom_tx(cli->intercom, IntercomChannelCli, data, size, timeout == 0 ? UmboWaitForever : timeout) ==
           size;
}

// Moves held-back keystrokes into the stream, as far as it has room.
void cli_intercom_hold_back_to_stream(CliIntercom* cli) {
    uint32_t tail = cli->hold_back_tail.load(std::memory_order_relaxed);
    uint32_t head = cli->hold_back_head.load(std::memory_order_acquire);
    while(tail != head) {
        uint32_t offset = tail & (kHoldBackSize - 1);
        size_t run = min_size(head - tail, kHoldBackSize - offset);
        size_t sent = umbo_stream_buffer_send(cli->intercom_rx_stream, &cli->hold_back[offset], run, 0);
        tail += static_cast<uint32_t>(sent);
        // Published after the stream write: the receive callback writes the
        // stream again only once it sees the ring empty.
        cli->hold_back_tail.store(tail, std::memory_order_release);
        if(sent < run) return;
    }
}

// Takes `n` bytes out of the stream (they are there).
void cli_intercom_take(CliIntercom* cli, uint8_t* buffer, size_t n) {
    umbo_check(umbo_stream_buffer_receive(cli->intercom_rx_stream, buffer, n, 0) == n);
    cli->rx_consumed += static_cast<uint32_t>(n);
}

// The keystrokes up to `mark`: into the session's pipe while it has room, the
// rest (and all of them with no session) dropped. All of them are in the
// stream or held back, because the event carrying the mark was queued after
// they were taken in.
void cli_intercom_finish_input(CliIntercom* cli, uint32_t mark) {
    bool to_pipe = cli->own_pipe != nullptr;
    size_t dropped = 0;
    while(bytes_until(cli->rx_consumed, mark) != 0) {
        size_t available = umbo_stream_buffer_bytes_available(cli->intercom_rx_stream);
        if(available == 0) {
            cli_intercom_hold_back_to_stream(cli);
            available = umbo_stream_buffer_bytes_available(cli->intercom_rx_stream);
            umbo_check(available > 0);
        }
        uint8_t buffer[kRxChunk];
        size_t n = min_size(min_size(available, bytes_until(cli->rx_consumed, mark)), sizeof(buffer));
        cli_intercom_take(cli, buffer, n);
        size_t sent = 0;
        if(to_pipe) {
            // Once one byte is dropped, later ones are too: the shell never
            // sees a line with a hole in it.
            sent = min_size(n, pipe_spaces_available(cli->own_pipe));
            if(sent > 0) pipe_send(cli->own_pipe, buffer, sent);
            to_pipe = sent == n;
        }
        dropped += n - sent;
    }
    // The stream may have been emptied: held-back bytes follow at once (the
    // receive callback waits for them to be in).
    cli_intercom_hold_back_to_stream(cli);
    if(dropped == 0) return;
    if(cli->own_pipe == nullptr) {
        umbo_log_print_format(UmboLogLevelDebug, kTag, "Data while no session is open: %u bytes dropped",
                              static_cast<unsigned>(dropped));
    } else {
        umbo_log_print_format(UmboLogLevelDebug, kTag, "Session's pipe full: %u keystroke bytes dropped with it",
                              static_cast<unsigned>(dropped));
    }
}

void cli_intercom_shell_output(PipeSide* pipe, void* context);
void cli_intercom_shell_ended(PipeSide* pipe, void* context);

void cli_intercom_session_start(CliIntercom* cli) {
    PipeSideBundle bundle = pipe_alloc(kPipeCapacity, kPipeTriggerLevel);
    cli->own_pipe = bundle.alices_side;
    pipe_attach_to_event_loop(cli->own_pipe, cli->event_loop);
    pipe_set_callback_context(cli->own_pipe, cli);
    pipe_set_data_arrived_callback(cli->own_pipe, cli_intercom_shell_output, 0);
    pipe_set_broken_callback(cli->own_pipe, cli_intercom_shell_ended, UmboEventLoopEventFlagEdge);

    cli->cli_shell = cli_shell_alloc(cli_main_motd, nullptr, bundle.bobs_side, cli->registry, nullptr);
    cli_shell_free_pipe_on_exit(cli->cli_shell);
    cli_shell_set_prompt(cli->cli_shell, kPrompt);
    cli_shell_start(cli->cli_shell);
}

// Frees the service's pipe end (the shell sees the pipe broken, handles what
// it already received and ends), then joins and frees the shell.
void cli_intercom_session_end(CliIntercom* cli) {
    pipe_detach_from_event_loop(cli->own_pipe);
    pipe_free(cli->own_pipe);
    cli->own_pipe = nullptr;
    cli_shell_join(cli->cli_shell);
    cli_shell_free(cli->cli_shell);
    cli->cli_shell = nullptr;
}

void cli_intercom_handle_event(CliIntercom* cli, const CliIntercomInternalEvent& event) {
    bool spawn = event.type == CliIntercomInternalEventTypeProtocolSpawn;
    if(!spawn && event.type != CliIntercomInternalEventTypeProtocolDisconnect) return;
    umbo_log_print_format(UmboLogLevelDebug, kTag, "%s", spawn ? "ProtocolSpawn" : "ProtocolDisconnect");
    if(cli->own_pipe != nullptr) {
        if(spawn) umbo_log_print_format(UmboLogLevelDebug, kTag, "Spawn while a session is open: ending it first");
        cli_intercom_finish_input(cli, event.end_mark);
        cli_intercom_session_end(cli);
    } else if(!spawn) {
        umbo_log_print_format(UmboLogLevelDebug, kTag, "Disconnect while no session is open: ignored");
    }
    cli_intercom_finish_input(cli, event.rx_mark);
    if(spawn) cli_intercom_session_start(cli);
}

// Serves the event in the overflow slot, if any. Called only while the
// queue is empty: the slot's event came after every queued one.
void cli_intercom_serve_parked_event(CliIntercom* cli) {
    if(!cli->has_parked_event.load(std::memory_order_acquire)) return;
    CliIntercomInternalEvent event;
    {
        UMBO_CRITICAL_ENTER();
        event = cli->parked_event;
        cli->has_parked_event.store(false, std::memory_order_release);
        UMBO_CRITICAL_EXIT();
    }
    cli_intercom_handle_event(cli, event);
}

void cli_intercom_queue_callback(UmboEventLoopObject* object, void* context) {
    (void)object;
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    CliIntercomInternalEvent event;
    umbo_check(umbo_message_queue_get(cli->msg_queue, &event, 0) == UmboStatusOk);
    cli_intercom_handle_event(cli, event);
    if(umbo_message_queue_get_count(cli->msg_queue) == 0) cli_intercom_serve_parked_event(cli);
}

void cli_intercom_custom_event_callback(uint32_t events, void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    if(events & CliIntercomCustomEventRxParked) {
        cli_intercom_hold_back_to_stream(cli);
        if(umbo_message_queue_get_count(cli->msg_queue) == 0) cli_intercom_serve_parked_event(cli);
    }
}

void cli_intercom_rx_stream_callback(UmboEventLoopObject* object, void* context);

void cli_intercom_rx_subscribe(CliIntercom* cli) {
    umbo_event_loop_subscribe_stream_buffer(cli->event_loop, cli->intercom_rx_stream, UmboEventLoopEventIn,
                                            cli_intercom_rx_stream_callback, cli);
    cli->rx_stream_subscribed = true;
}

void cli_intercom_rx_retry(void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    if(!cli->rx_stream_subscribed) cli_intercom_rx_subscribe(cli);
}

// Keystrokes waiting in the stream (level-triggered). Bytes counted before a
// look at the queue are safe to move when the queue and the slot are empty
// then: an event is queued before the keystrokes that follow it.
void cli_intercom_rx_stream_callback(UmboEventLoopObject* object, void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    size_t available = umbo_stream_buffer_bytes_available(cli->intercom_rx_stream);
    if(umbo_message_queue_get_count(cli->msg_queue) != 0) return; // the events go first
    if(cli->has_parked_event.load(std::memory_order_acquire)) {
        cli_intercom_serve_parked_event(cli);
        return;
    }
    uint8_t buffer[kRxChunk];
    if(cli->own_pipe == nullptr) {
        size_t dropped = available;
        while(available > 0) {
            size_t n = min_size(available, sizeof(buffer));
            cli_intercom_take(cli, buffer, n);
            available -= n;
        }
        umbo_log_print_format(UmboLogLevelDebug, kTag, "Data while no session is open: %u bytes dropped",
                              static_cast<unsigned>(dropped));
    } else {
        size_t n = min_size(min_size(available, pipe_spaces_available(cli->own_pipe)), sizeof(buffer));
        if(n == 0) {
            // The pipe is full until the shell reads: look again shortly
            // instead of spinning on the stream's level.
            umbo_event_loop_unsubscribe(cli->event_loop, object);
            cli->rx_stream_subscribed = false;
            umbo_event_loop_timer_start(cli->rx_retry_timer, kRxRetryMs);
            return;
        }
        cli_intercom_take(cli, buffer, n);
        pipe_send(cli->own_pipe, buffer, n); // fits: this thread is the pipe end's one writer
    }
    cli_intercom_hold_back_to_stream(cli);
}

// The shell's output (level-triggered on the service's pipe end): one Data
// message of at most 63 bytes per call, waiting for the link as long as it
// takes.
void cli_intercom_shell_output(PipeSide* pipe, void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    size_t n = min_size(pipe_bytes_available(pipe), CLI_INTERCOM_DATA_MAX);
    if(n == 0) return;
    uint8_t message[1 + CLI_INTERCOM_DATA_MAX];
    message[0] = CLI_INTERCOM_STATUS(CliIntercomMessageTypeData, n);
    umbo_check(pipe_receive(pipe, message + 1, n) == n);
    cli_intercom_send_protocol(cli, message, 1 + n, 0);
}

// The shell ended on its own (exit, Ctrl+D) and freed its end: the host is
// told, output still waiting is dropped with the pipe.
void cli_intercom_shell_ended(PipeSide* pipe, void* context) {
    (void)pipe;
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    const uint8_t status = CLI_INTERCOM_STATUS(CliIntercomMessageTypeDisconnect, 0);
    cli_intercom_send_protocol(cli, &status, 1, kDisconnectTimeoutMs);
    cli_intercom_session_end(cli);
}

CliIntercom* cli_intercom_alloc(void) {
    CliIntercom* cli = new(malloc(sizeof(CliIntercom))) CliIntercom();
    cli->registry = static_cast<CliRegistry*>(umbo_record_open(CLI_RECORD));
    cli->intercom = static_cast<Intercom*>(umbo_record_open(INTERCOM_RECORD));

    // Everything the receive callback uses exists before it is registered.
    cli->event_loop = umbo_event_loop_alloc();
    cli->msg_queue = umbo_message_queue_alloc(kEventQueueLength, sizeof(CliIntercomInternalEvent));
    umbo_event_loop_subscribe_message_queue(cli->event_loop, cli->msg_queue, UmboEventLoopEventIn,
                                            cli_intercom_queue_callback, cli);
    cli->intercom_rx_stream = umbo_stream_buffer_alloc(kRxStreamSize, 1);
    cli_intercom_rx_subscribe(cli);
    cli->rx_retry_timer =
        umbo_event_loop_timer_alloc(cli->event_loop, cli_intercom_rx_retry, UmboEventLoopTimerTypeOnce, cli);
    umbo_event_loop_set_custom_event_callback(cli->event_loop, cli_intercom_custom_event_callback, cli);

    intercom_set_rx_callback(cli->intercom, IntercomChannelCli, cli_intercom_rx_callback, cli);
    umbo_record_create(CLI_INTERCOM_RECORD, cli);
    return cli;
}

} // namespace

extern "C" int32_t cli_intercom_srv(void* context) {
    (void)context;
    CliIntercom* cli = cli_intercom_alloc();
    umbo_event_loop_run(cli->event_loop);
    umbo_crash("CliIntercomSrv event loop ended");
}
