/*
 * Runs the commands of orvex_host against the device link and reports each result as an
 * OutputLine. run() attaches, then takes lines from options_.commands or from standard input
 * through the Console, parses each with parse_command (or, with -c, sends it to the device's
 * shell) and dispatches it through execute(); a false result ends a scripted or piped run with
 * failure. The frame callback given to attach() records frames in journal_, where expect() waits
 * for them, and in normal mode also shows them. The shell session is opened on first use and
 * reused while the link's connection count and the shell's end count match what was recorded.
 * Backup restore and wipe park the command in awaiting_confirmation_ until the next line answers
 * "yes".
 */
#include "host_emulator/program/console_mode.h"

#include "host_emulator/channels/input.h"
#include "host_emulator/channels/status_lights.h"
#include "host_emulator/program/session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace orvex_host {

void ConsoleMode::show_frame(const Frame& frame) {
    // Recorded before any decoding, so expect() and its "came instead" list also see records that
    // fail to decode.
    journal_.record(frame);
    if(frame.channel == static_cast<uint8_t>(Channel::Input)) {
        std::string reason;
        std::optional<InputEvent> event = decode_input_event(frame.payload.data(), frame.payload.size(), &reason);
        if(!event) {
            emit(OutputLine("input", "input: undecodable record (" + reason +
                                         "): " + hex_bytes(frame.payload.data(), frame.payload.size()))
                     .text_field("error", reason)
                     .text_field("payload", hex_bytes(frame.payload.data(), frame.payload.size(), kMaxPayload)));
            return;
        }
        OutputLine line("input", "input: " + describe(*event));
        // Each input device kind adds its own fields after the common description.
        switch(event->device) {
        case InputDevice::Button:
            line.text_field("device", "button")
                .text_field("button", button_name(event->button))
                .text_field("action", event->action == InputAction::Press ? "press" : "release");
            break;
        case InputDevice::Switch:
            line.text_field("device", "switch").text_field("position", switch_name(event->position));
            break;
        case InputDevice::Encoder:
            line.text_field("device", "encoder").number_field("delta", event->encoder_delta);
            break;
        }
        emit(line);
        return;
    }
    // Any other channel gets a summary; an empty payload omits the colon and hex.
    emit(OutputLine("frame", "frame: channel " + std::to_string(frame.channel) + " (" + channel_name(frame.channel) +
                                 "), " + std::to_string(frame.payload.size()) + " bytes" +
                                 (frame.payload.empty()
                                      ? ""
                                      : ": " + hex_bytes(frame.payload.data(), frame.payload.size())))
             .number_field("channel", frame.channel)
             .text_field("name", channel_name(frame.channel))
             .number_field("size", static_cast<int64_t>(frame.payload.size()))
             .text_field("payload", hex_bytes(frame.payload.data(), frame.payload.size(), kMaxPayload)));
}

void ConsoleMode::note_waiting_for_link() {
    // Only a notice: the wait itself happens in the call that follows, bounded by its own timeout.
    if(link_->state() != LinkState::Linked) {
        emit(OutputLine("orvex_host", "(the link is not synchronised yet: waiting for it)"));
    }
}

bool ConsoleMode::send_preset(const Command& command) {
    StatusLightsClient lights(*link_);
    std::string why;
    note_waiting_for_link();
    if(!lights.set(command.preset, command.color, options_.timeout_ms, &why)) {
        error("status light command not sent: " + why);
        return false;
    }
    std::string text = std::string("status lights: ") + preset_name(command.preset);
    // The colour appears in the text only for presets that use one, though the r, g and b fields
    // are always filled.
    if(preset_uses_color(command.preset)) {
        text += " " + std::to_string(command.color.r) + " " + std::to_string(command.color.g) + " " +
                std::to_string(command.color.b);
    }
    emit(OutputLine("status_lights", text + " (sent)")
             .text_field("preset", preset_name(command.preset))
             .number_field("r", command.color.r)
             .number_field("g", command.color.g)
             .number_field("b", command.color.b));
    return true;
}

bool ConsoleMode::send_raw(const Command& command) {
    std::optional<WireFrame> wire = build_wire_frame(command.raw);
    // No frame could be built from the recipe; the message blames the payload size.
    if(!wire) {
        error("a frame holds at most " + std::to_string(kMaxPayload) + " bytes");
        return false;
    }
    std::string why;
    note_waiting_for_link();
    if(!link_->send_wire(*wire, options_.timeout_ms, &why)) {
        error("frame not sent: " + why);
        return false;
    }
    // The header values are read back from the built bytes rather than the recipe, because a raw
    // frame may be deliberately malformed. Example: a 4-byte payload with data_size 10 adds ",
    // data_size 10", and a wrong check shows both values in hex.
    const uint8_t channel = wire_channel(wire->data());
    const uint16_t data_size = wire_data_size(wire->data());
    const uint16_t check = wire_check(wire->data());
    const uint16_t right_check = frame_check(wire->data());
    const size_t payload_size = command.raw.payload.size();
    std::string text = "frame sent on channel " + std::to_string(channel) + " (" + channel_name(channel) + "), " +
                       std::to_string(payload_size) + " bytes";
    if(data_size != payload_size) text += ", data_size " + std::to_string(data_size);
    if(check != right_check) {
        char checks[64];
        std::snprintf(checks, sizeof(checks), ", check 0x%04X (the right one: 0x%04X)", check, right_check);
        text += checks;
    }
    emit(OutputLine("sent", text)
             .number_field("channel", channel)
             .number_field("data_size", data_size)
             .text_field("payload", hex_bytes(command.raw.payload.data(), payload_size, kMaxPayload))
             .number_field("check", check)
             .flag_field("check_ok", check == right_check));
    return true;
}

bool ConsoleMode::send_board(const Command& command) {
    if(command.board_waits_for_link) {
        // The device sends the input events of the board's controls as
        // frames: they are lost before the link is up.
        note_waiting_for_link();
        const Clock::time_point deadline = deadline_in(options_.timeout_ms);
        // Polls in 100 ms steps so a stop request is noticed within about 100 ms instead of after
        // the whole timeout.
        while(!link_->wait_linked(100)) {
            if(should_stop()) return false;
            if(Clock::now() >= deadline) {
                error("board: the link did not synchronise within " + std::to_string(options_.timeout_ms) +
                      " ms (" + link_state_name(link_->state()) + "); nothing sent");
                return false;
            }
        }
    }
    for(size_t i = 0; i < command.board_lines.size(); i++) {
        const std::string& line = command.board_lines[i];
        // The pause comes before every line but the first; a false pause means the run is
        // stopping.
        if(i > 0 && !pause(command.board_pause_ms)) return false;
        std::string why;
        std::optional<std::string> answer = link_->board_request(line, options_.timeout_ms, &why);
        if(!answer) {
            error("board: " + why);
            return false;
        }
        emit(OutputLine("board", "board: " + *answer).text_field("request", line).text_field("answer", *answer));
        // An answer starting with "err" is shown, then fails the command, so later board lines are
        // not sent.
        if(answer->compare(0, 3, "err") == 0) return false;
    }
    return true;
}

bool ConsoleMode::show_status() {
    const LinkStats stats = link_->stats();
    const LinkState state = link_->state();
    const std::string dead = dead_reason();
    std::string why;
    // The board query has its own 2 s limit; on failure its reason is shown where the answer would
    // be.
    std::optional<std::string> board = link_->board_request("state", 2000, &why);
    std::string link_line = std::string("link: ") + link_state_name(state);
    if(!dead.empty()) link_line += "; the device reports it dead (\"" + dead + "\"): reset it";
    // One line: event lines do not land inside the block.
    emit(OutputLine("status", link_line + "\n" + "  frames sent " + std::to_string(stats.frames_sent) +
                                  ", received " + std::to_string(stats.frames_received) + ", bad " +
                                  std::to_string(stats.bad_frames) + ", dropped " +
                                  std::to_string(stats.frames_dropped) + "; bytes discarded " +
                                  std::to_string(stats.bytes_discarded) + "; hand-shakes " +
                                  std::to_string(stats.handshakes) + " done, " +
                                  std::to_string(stats.handshakes_failed) + " failed\n" +
                                  "  device folder: " + options_.sim_dir + "\n" + "  device log: " + log_path() +
                                  "\n" + "  board: " + (board ? *board : why))
             .text_field("state", link_state_name(state))
             .text_field("dead", dead)
             .number_field("frames_sent", static_cast<int64_t>(stats.frames_sent))
             .number_field("frames_received", static_cast<int64_t>(stats.frames_received))
             .number_field("bad_frames", static_cast<int64_t>(stats.bad_frames))
             .number_field("frames_dropped", static_cast<int64_t>(stats.frames_dropped))
             .number_field("bytes_discarded", static_cast<int64_t>(stats.bytes_discarded))
             .number_field("handshakes", static_cast<int64_t>(stats.handshakes))
             .number_field("handshakes_failed", static_cast<int64_t>(stats.handshakes_failed))
             .text_field("board", board ? *board : why));
    return true;
}

bool ConsoleMode::wait_linked(const Command& command) {
    const int timeout_ms = timeout_of(command);
    const Clock::time_point deadline = deadline_in(timeout_ms);
    std::string dead;
    for(;;) {
        // A link the device has given up does not come back before a reset.
        dead = dead_reason();
        if(!dead.empty()) break;
        // A link that comes up but is reported dead at the same moment does not count; the next
        // round sees dead_reason() and breaks.
        if(link_->wait_linked(100) && dead_reason().empty()) return true;
        if(should_stop()) return false;
        if(Clock::now() >= deadline) break;
    }
    if(!dead.empty()) {
        error("wait linked: the device reports the link dead (\"" + dead + "\"); reset it");
        return false;
    }
    char seconds[32];
    // %g keeps the text short: 30000 ms gives "30 s", 1500 ms gives "1.5 s".
    std::snprintf(seconds, sizeof(seconds), "%g s", timeout_ms / 1000.0);
    error(std::string("wait linked: the link is not up after ") + seconds + " (" + link_state_name(link_->state()) +
          ")");
    return false;
}

bool ConsoleMode::expect(const Command& command) {
    const Expectation& expectation = command.expectation;
    const int timeout_ms = timeout_of(command);
    // The predicate lets a stop end the wait early; nothing comes back on timeout or stop.
    std::optional<Frame> frame =
        journal_.wait(expectation, deadline_in(timeout_ms), [this] { return should_stop(); });
    if(frame) {
        emit(OutputLine("expect", "expect: seen " + describe(expectation))
                 .flag_field("ok", true)
                 .text_field("expected", describe(expectation))
                 .number_field("channel", frame->channel)
                 .text_field("payload", hex_bytes(frame->payload.data(), frame->payload.size(), kMaxPayload)));
        return true;
    }
    // A stopped run ends without a failure line.
    if(stop_) return false;
    // What came instead, for the reader of the failed run.
    const uint8_t channel = expectation.kind == Expectation::Kind::Input ? 0 : expectation.channel;
    const std::vector<Frame> others = journal_.unused(channel);
    std::string seen;
    // At most five unused frames, newest first; those that do not decode as input events are shown
    // as hex with a limit of 16 passed to hex_bytes.
    for(size_t i = 0; i < others.size() && i < 5; i++) {
        const Frame& other = others[others.size() - 1 - i]; // the latest first
        std::optional<InputEvent> event =
            channel == 0 ? decode_input_event(other.payload.data(), other.payload.size()) : std::nullopt;
        seen += (i > 0 ? ", " : "") + (event ? describe(*event) : "[" + hex_bytes(other.payload.data(),
                                                                                 other.payload.size(), 16) + "]");
    }
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%g s", timeout_ms / 1000.0);
    std::string text = "expect " + describe(expectation) + ": not seen within " + seconds;
    text += others.empty() ? std::string("; nothing else came on channel ") + std::to_string(channel)
                           : "; came instead (latest first): " + seen;
    const std::string dead = dead_reason();
    if(!dead.empty()) text += "; the device reports the link dead (\"" + dead + "\")";
    emit(OutputLine("expect", "error: " + text).flag_field("ok", false).text_field("expected", describe(expectation)));
    return false;
}

bool ConsoleMode::run_wifi(const Command& command) {
    WifiClient& client = wifi();
    const WifiRequestKind kind = command.wifi_request;
    // Label used in messages; any kind not named falls to "mac", as it does in the switch's
    // default branch below.
    const std::string what = kind == WifiRequestKind::Scan         ? "scan"
                             : kind == WifiRequestKind::Connect    ? "connect " + command.wifi_params.ssid
                             : kind == WifiRequestKind::Disconnect ? "disconnect"
                             : kind == WifiRequestKind::GetInfo    ? "info"
                                                                   : "mac";
    // Only a notice; the request itself waits with command.timeout_ms, where -1 means the
    // request's own timeout.
    if(!client.ready()) {
        note_waiting_for_link();
        emit(OutputLine("wifi", "wifi: waiting for channel 1 (the Wi-Fi service answers once the device's IP "
                                "stack runs)"));
    }
    WifiResult result;
    switch(kind) {
    case WifiRequestKind::Scan:
        result = client.scan(command.timeout_ms);
        break;
    case WifiRequestKind::Connect:
        result = client.connect(command.wifi_params, command.timeout_ms);
        break;
    case WifiRequestKind::Disconnect:
        result = client.disconnect(command.timeout_ms);
        break;
    case WifiRequestKind::GetInfo:
        result = client.get_info(command.timeout_ms);
        break;
    default:
        result = client.get_hw_address(command.timeout_ms);
        break;
    }
    // No answer at all, with the transport's reason; an answer with a refusing status is still
    // reported in full and then returns false.
    if(!result.answered) {
        error("wifi " + what + ": " + result.error);
        return false;
    }
    const WifiResponse& response = result.response;
    const bool ok = result.ok();
    std::string status = wifi_status_name(result.status);
    // A status without a name is shown by number, e.g. "status 7".
    if(status == "?") status = "status " + std::to_string(static_cast<int>(result.status));
    std::string text = what + ": " + status; // after "wifi: ", or "error: wifi "
    std::vector<std::pair<std::string, std::string>> fields; // the request's own, after the common ones
    int64_t count = -1;
    // count stays -1 except on a successful scan, so only then does the line carry a "count"
    // field.
    if(ok && kind == WifiRequestKind::Scan) {
        std::string results;
        count = static_cast<int64_t>(response.scan.size());
        text += ", " + std::to_string(count) + " access point" + (count == 1 ? "" : "s");
        for(const WifiScanEntry& entry : response.scan) {
            const std::string one = entry.ssid + "  " + wifi_security_name(entry.security) + "  -" +
                                    std::to_string(entry.rssi) + " dBm";
            text += "\n  " + one;
            results += (results.empty() ? "" : "\n") + one;
        }
        fields.emplace_back("results", results);
    } else if(ok && kind == WifiRequestKind::GetInfo) {
        const WifiInfo& info = response.info;
        const bool up = info.state == WifiLinkState::Up;
        fields.emplace_back("state", up ? "up" : "down");
        if(up) {
            const std::string mode = info.ip.mode == WifiIpMode::Static ? "static" : "dynamic";
            const std::string type = info.ip.family == WifiIpFamily::V4 ? "IPv4" : "IPv6";
            text += "; up, " + info.ssid + ", " + wifi_security_name(info.security) + ", " + mode + " " + type;
            fields.emplace_back("ssid", info.ssid);
            fields.emplace_back("security", wifi_security_name(info.security));
            fields.emplace_back("ip_mode", mode);
            fields.emplace_back("ip_type", type);
        } else {
            text += "; down";
        }
    } else if(ok && kind == WifiRequestKind::GetHwAddress) {
        text += "; " + format_mac(response.hw_address);
        fields.emplace_back("mac", format_mac(response.hw_address));
    }
    // A request the device refused fails the command (and a script).
    OutputLine line("wifi", (ok ? "wifi: " : "error: wifi ") + text);
    line.text_field("request", wifi_request_name(kind))
        .text_field("status", status)
        .number_field("code", static_cast<int>(result.status))
        .flag_field("ok", ok);
    if(count >= 0) line.number_field("count", count);
    for(const auto& field : fields) line.text_field(field.first, field.second);
    emit(line);
    return ok;
}

bool ConsoleMode::show_eth_stats() {
    // A TAP bridge's counters are used when there is one, else the Ethernet client's, else all
    // zero.
    const EthernetStats stats = tap_ ? tap_->ethernet() : ethernet_ ? ethernet_->stats() : EthernetStats{};
    std::string text = "eth: sent " + std::to_string(stats.frames_sent) + " frames (" +
                       std::to_string(stats.bytes_sent) + " bytes), refused " + std::to_string(stats.frames_refused) +
                       ", not sent " + std::to_string(stats.send_failures) + "; received " +
                       std::to_string(stats.frames_received) + " frames (" + std::to_string(stats.bytes_received) +
                       " bytes) in " + std::to_string(stats.chunks_received) + " intercom frames, joined " +
                       std::to_string(stats.frames_joined) + ", unfinished " + std::to_string(stats.frames_broken);
    TapBridgeStats bridge;
    if(tap_) {
        bridge = tap_->stats();
        text += "\n  tap " + tap_->tap().name() + ": " + describe(bridge);
    }
    OutputLine line("eth", text);
    if(tap_) {
        line.text_field("tap", tap_->tap().name())
            .number_field("tap_to_device", static_cast<int64_t>(bridge.to_device))
            .number_field("tap_from_device", static_cast<int64_t>(bridge.from_device))
            .number_field("dropped_ipv6", static_cast<int64_t>(bridge.dropped_ipv6))
            .number_field("dropped_too_long", static_cast<int64_t>(bridge.dropped_too_long))
            .number_field("dropped_echo", static_cast<int64_t>(bridge.dropped_echo))
            .number_field("tap_send_failures", static_cast<int64_t>(bridge.send_failures))
            .number_field("tap_write_failures", static_cast<int64_t>(bridge.tap_write_failures));
    }
    line.number_field("frames_sent", static_cast<int64_t>(stats.frames_sent))
        .number_field("bytes_sent", static_cast<int64_t>(stats.bytes_sent))
        .number_field("frames_refused", static_cast<int64_t>(stats.frames_refused))
        .number_field("send_failures", static_cast<int64_t>(stats.send_failures))
        .number_field("frames_received", static_cast<int64_t>(stats.frames_received))
        .number_field("bytes_received", static_cast<int64_t>(stats.bytes_received))
        .number_field("chunks_received", static_cast<int64_t>(stats.chunks_received))
        .number_field("frames_joined", static_cast<int64_t>(stats.frames_joined))
        .number_field("frames_broken", static_cast<int64_t>(stats.frames_broken));
    emit(line);
    return true;
}

// Loops until the output since mark ends in a prompt. A shell that ended counts as success; a
// changed connection count (device restarted), a stop or the deadline fail with the reason in why.
bool ConsoleMode::wait_prompt(size_t mark, Clock::time_point deadline, std::string* why) {
    for(;;) {
        if(find_trailing_prompt(cli_->output_from(mark))) return true;
        if(cli_->ends() != cli_ends_) return true; // the shell ended (exit): no prompt follows
        if(link_->stats().connections != cli_connection_) {
            *why = "the device restarted";
            return false;
        }
        if(should_stop()) {
            *why = "stopped";
            return false;
        }
        if(Clock::now() >= deadline) {
            *why = "no prompt within " + std::to_string(options_.timeout_ms) + " ms";
            return false;
        }
        // Waits briefly for more output before looking again, so the loop does not spin.
        cli_->wait_for("\n", cli_->output_size(), 50);
    }
}

bool ConsoleMode::open_cli_session(std::string* why) {
    // The session is reused only while the shell has not ended and the link has not reconnected
    // since it was opened; otherwise a new shell is spawned on the same client.
    const bool open = cli_ && cli_->ends() == cli_ends_ && link_->stats().connections == cli_connection_;
    if(open) return true;
    if(!cli_) cli_ = std::make_unique<CliClient>(*link_);
    note_waiting_for_link();
    const Clock::time_point deadline = deadline_in(options_.timeout_ms);
    if(!link_->wait_linked(options_.timeout_ms)) {
        *why = std::string("the link is not synchronised (") + link_state_name(link_->state()) + ")";
        return false;
    }
    // These two counts identify the session for the reuse test above and for wait_prompt().
    cli_connection_ = link_->stats().connections;
    cli_ends_ = cli_->ends();
    const size_t mark = cli_->output_size();
    // spawn() gets only what is left of the one timeout shared with the link wait and the
    // greeting.
    if(!cli_->spawn(remaining_ms(deadline), why)) return false;
    // The greeting ends with the prompt.
    if(!wait_prompt(mark, deadline, why)) {
        *why = "the session did not open: " + *why;
        return false;
    }
    return true;
}

void ConsoleMode::close_cli_session() {
    if(!cli_) return;
    std::string ignored;
    // The shell is asked to end only if it is still the same live session; otherwise the client is
    // just dropped.
    if(cli_->ends() == cli_ends_ && link_->state() == LinkState::Linked &&
       link_->stats().connections == cli_connection_) {
        cli_->disconnect(kDisconnectTimeoutMs, &ignored);
    }
    cli_.reset();
}

bool ConsoleMode::run_cli_line(const std::string& text) {
    std::string why;
    if(!open_cli_session(&why)) {
        error("cli: " + why);
        return false;
    }
    const Clock::time_point deadline = deadline_in(options_.timeout_ms);
    const size_t mark = cli_->output_size();
    // "\r" acts as the Enter key for the device's shell.
    if(!cli_->send_keys(text + "\r", options_.timeout_ms, &why)) {
        error("cli: not sent: " + why);
        return false;
    }
    const bool done = wait_prompt(mark, deadline, &why);
    // A timeout is recognised by the text wait_prompt() put in why; its result after Ctrl-C is
    // ignored.
    if(!done && why.compare(0, 9, "no prompt") == 0) {
        // A command that goes on (top, log): Ctrl+C stops it.
        std::string ignored;
        cli_->send_keys("\x03", kDisconnectTimeoutMs, &ignored);
        wait_prompt(mark, deadline_in(kDisconnectTimeoutMs), &ignored);
    }
    // All output since the keys were sent, including any after Ctrl-C, is shown before the
    // verdict.
    for(const std::string& line : command_output_lines(cli_->output_from(mark))) {
        emit(OutputLine("cli", line).text_field("command", text));
    }
    if(!done) {
        error("cli " + text + ": " + why + (why.compare(0, 9, "no prompt") == 0 ? " (sent Ctrl+C)" : ""));
        return false;
    }
    return true;
}

bool ConsoleMode::execute(const Command& command, bool* quit) {
    switch(command.kind) {
    case CommandKind::Empty:
        return true;
    case CommandKind::Help: {
        std::string help = commands_help();
        // The trailing newline is dropped so the help text ends without a blank line.
        if(!help.empty() && help.back() == '\n') help.pop_back();
        emit(OutputLine("help", help));
        return true;
    }
    case CommandKind::Status:
        return show_status();
    case CommandKind::Preset:
        return send_preset(command);
    case CommandKind::Raw:
        return send_raw(command);
    case CommandKind::Resync: {
        std::string why;
        if(!link_->resync(options_.timeout_ms, &why)) {
            error("re-sync failed: " + why);
            return false;
        }
        return true;
    }
    case CommandKind::Board:
        return send_board(command);
    case CommandKind::Leds:
        show_leds_ = command.on;
        return true;
    case CommandKind::Wait:
        return pause(command.wait_ms);
    case CommandKind::WaitLinked:
        return wait_linked(command);
    case CommandKind::Expect:
        return expect(command);
    case CommandKind::Cli:
        return run_cli_line(command.text);
    case CommandKind::Wifi:
        return run_wifi(command);
    case CommandKind::EthStats:
        return show_eth_stats();
    case CommandKind::Backup:
        return run_backup(command);
    case CommandKind::Quit:
        *quit = true;
        return true;
    }
    // Reached only for a kind value outside the enum.
    return true;
}

namespace {

// The stream state is checked once, after close, so a failure at open, write or flush all end up
// here.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if(!out) *why = std::string("cannot write ") + path + ": " + std::strerror(errno);
    return static_cast<bool>(out);
}

std::optional<std::vector<uint8_t>> read_file(const std::string& path, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if(!in) {
        *why = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // The whole file is read with no size limit; the caller checks the size.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes;
}

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // Form YYYYMMDD-HHMMSS in local time, used to name the copy kept before a restore.
    std::strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &local);
    return text;
}

} // namespace

bool ConsoleMode::backup_read_into(BackupClient& client, const std::string& file) {
    std::vector<uint8_t> image;
    BackupResult result = client.read(&image, [this](size_t blocks, size_t bytes) {
        // Progress every 8 blocks and once at the last block, so a full read reports a bounded
        // number of lines.
        if(blocks % 8 == 0 || blocks == kBackupBlocks) {
            emit(OutputLine("backup", "backup: read " + std::to_string(blocks) + " of " + std::to_string(kBackupBlocks) +
                                          " blocks, " + std::to_string(bytes) + " of " +
                                          std::to_string(kBackupAreaSize) + " bytes")
                     .number_field("blocks", static_cast<int64_t>(blocks))
                     .number_field("bytes", static_cast<int64_t>(bytes)));
        }
    });
    if(!result.ok) {
        error("backup read: " + result.error);
        return false;
    }
    std::string why;
    if(!write_file(file, image, &why)) {
        error("backup read: " + why);
        return false;
    }
    emit(OutputLine("backup", "backup: " + std::to_string(image.size()) + " bytes (" + std::to_string(kBackupBlocks) +
                                  " blocks) saved in " + file)
             .text_field("file", file)
             .flag_field("ok", true));
    return true;
}

bool ConsoleMode::take_confirmation(const std::string& line) {
    // The pending command is taken and cleared first, so any answer ends the question. Only the
    // single word "yes" confirms; blanks around it are allowed by split_words, but "yes please"
    // cancels.
    Command command = *awaiting_confirmation_;
    awaiting_confirmation_.reset();
    const std::vector<std::string> words = split_words(line);
    const std::string what = command.backup_verb == BackupVerb::Wipe ? "wipe" : "restore";
    if(words.size() != 1 || words[0] != "yes") {
        error("backup " + what + ": cancelled, nothing changed");
        return false;
    }
    command.backup_confirmed = true;
    // Re-runs the stored command with confirmation set, so a restore reads and checks its file
    // again before changing anything.
    return run_backup(command);
}

bool ConsoleMode::run_backup(const Command& command) {
    const BackupVerb verb = command.backup_verb;
    std::optional<std::vector<uint8_t>> image;
    if(verb == BackupVerb::Restore) {
        // The file is checked before anything is asked or changed.
        std::string why;
        image = read_file(command.backup_file, &why);
        if(!image) {
            error("backup restore: " + why);
            return false;
        }
        // The image must be exactly the area's size; larger and smaller files are both refused.
        if(image->size() != kBackupAreaSize) {
            error("backup restore: " + command.backup_file + " holds " + std::to_string(image->size()) +
                  " bytes; an image is exactly " + std::to_string(kBackupAreaSize));
            return false;
        }
    }
    // Read never asks. Wipe and restore without --yes store the command and return true: the
    // question is not a failure, and run() sends the next line to take_confirmation().
    if(verb != BackupVerb::Read && !command.backup_confirmed) {
        awaiting_confirmation_ = command;
        const std::string text =
            verb == BackupVerb::Wipe
                ? "backup wipe erases the whole key area (Main and User partitions): the factory identity in Main "
                  "goes too.\nType yes to erase it, anything else to keep it:"
                : "backup restore saves the key area, erases it (the factory identity in Main included) and writes " +
                      command.backup_file + " in its place.\nType yes to go on, anything else to keep the area:";
        emit(OutputLine("backup", text).flag_field("question", true));
        return true;
    }
    // Created on first use and kept for later backup commands.
    if(!backup_) backup_ = std::make_unique<BackupClient>(*link_);
    note_waiting_for_link();
    BackupClient& client = *backup_;
    if(verb == BackupVerb::Read) return backup_read_into(client, command.backup_file);

    if(verb == BackupVerb::Restore) {
        // Example: restoring keys.bin first saves the current area as keys.bin.saved- followed by
        // the timestamp, next to the file.
        const std::string saved = command.backup_file + ".saved-" + timestamp();
        emit(OutputLine("backup", "backup: saving the current area in " + saved + " first"));
        // If the current area cannot be saved, nothing is erased.
        if(!backup_read_into(client, saved)) {
            error("backup restore: the current area could not be saved; nothing changed");
            return false;
        }
    }
    // Restore also erases first, so the image is written over an erased area.
    BackupResult result = client.wipe();
    if(!result.ok) {
        error("backup " + std::string(verb == BackupVerb::Wipe ? "wipe" : "restore") + ": " + result.error);
        return false;
    }
    emit(OutputLine("backup", "backup: key area wiped (all 0xFF)"));
    // A wipe ends here; only restore goes on to write.
    if(verb == BackupVerb::Wipe) return true;

    result = client.write_image(*image, [this](size_t blocks, size_t bytes) {
        if(blocks % 8 == 0 || blocks == kBackupBlocks) {
            emit(OutputLine("backup", "backup: wrote " + std::to_string(blocks) + " of " +
                                          std::to_string(kBackupBlocks) + " blocks, " + std::to_string(bytes) +
                                          " of " + std::to_string(kBackupAreaSize) + " bytes")
                     .number_field("blocks", static_cast<int64_t>(blocks))
                     .number_field("bytes", static_cast<int64_t>(bytes)));
        }
    });
    if(!result.ok) {
        error("backup restore: " + result.error);
        return false;
    }
    std::vector<uint8_t> back;
    // Read back without progress lines and compared byte for byte with the file's image.
    result = client.read(&back);
    if(!result.ok) {
        error("backup restore: reading back: " + result.error);
        return false;
    }
    if(back != *image) {
        size_t at = 0;
        while(at < back.size() && back[at] == (*image)[at]) at++;
        error("backup restore: the area read back differs from " + command.backup_file + " at offset " +
              std::to_string(at));
        return false;
    }
    emit(OutputLine("backup", "backup: restored " + std::to_string(kBackupAreaSize) + " bytes from " +
                                  command.backup_file + "; read back equal.\nWrapped keys restored onto another "
                                  "device read back but do not sign there (the wrapping secret is the device's own).")
             .text_field("file", command.backup_file)
             .flag_field("ok", true));
    return true;
}

int ConsoleMode::run() {
    const bool cli_lines = options_.cli; // with -c: every command is a line for the device's shell
    report("orvex_host: attaching to the device in " + options_.sim_dir + "\n  device log: " + log_path() +
           (console_.interactive() ? "\n  type 'help' for the commands; Ctrl-D or 'quit' leaves" : ""));
    // With -c frames are only recorded, for the shell client; otherwise they are also shown.
    const bool attached = cli_lines ? attach([this](const Frame& frame) { journal_.record(frame); })
                                    : attach([this](const Frame& frame) { show_frame(frame); });
    // attach() failed; exit_code_ is returned as attach() left it.
    if(!attached) return exit_code_;
    if(!cli_lines && !tap_) {
        // Channel 2's frames are shown whole: a long one the device sent in
        // two intercom frames is joined first.
        ethernet_ = std::make_unique<EthernetClient>(*link_, [this](const std::vector<uint8_t>& frame) {
            show_frame(Frame{static_cast<uint8_t>(Channel::WifiData), frame});
        });
    }

    bool quit = false;
    auto run_line = [&](const std::string& line) {
        // A pending question takes the next line in either mode; a stop makes any line count as
        // failed.
        if(awaiting_confirmation_) return take_confirmation(line) && !stop_;
        if(cli_lines) return run_cli_line(line) && !stop_;
        std::string why;
        std::optional<Command> command = parse_command(line, &why);
        if(!command) {
            error(why);
            return false;
        }
        return execute(*command, &quit) && !stop_;
    };
    auto finish = [&](int status) {
        close_cli_session();
        return status;
    };

    if(!options_.commands.empty()) {
        for(const std::string& line : options_.commands) {
            // In a script the first failure ends the run: exit_code_ if a stop caused it, else
            // kExitFailure. quit skips the remaining lines.
            if(!run_line(line)) return finish(stop_ ? exit_code_ : kExitFailure);
            if(quit) break;
        }
        return finish(exit_code_);
    }

    for(;;) {
        if(should_stop()) return finish(exit_code_);
        // Standard input, the signal descriptor and, when device_ has one, the device descriptor
        // are polled; the last two only wake the loop so should_stop() is checked again.
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd_, POLLIN, 0}, {device_.fd(), POLLIN, 0}};
        const nfds_t count = device_.fd() >= 0 ? 3 : 2;
        // A 500 ms timeout only while device_ is watching without a descriptor, so the stop check
        // runs periodically; otherwise poll waits without limit.
        const int timeout = device_.watching() && device_.fd() < 0 ? 500 : -1;
        if(poll(fds, count, timeout) < 0 && errno != EINTR) return finish(kExitFailure);
        // Woken by something other than standard input: back to the stop check.
        if(fds[0].revents == 0) continue;
        char buffer[1024];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
        if(n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // n of 0 is end-of-file, and so is n below 0 with any other errno: finish() then delivers
        // a last line without newline and ends the loop.
        Console::Input input = n > 0 ? console_.feed(buffer, static_cast<size_t>(n)) : console_.finish();
        for(const std::string& line : input.lines) {
            const bool ok = run_line(line);
            if(stop_) return finish(exit_code_);
            // In interactive use a failed command only prints its error; with piped input it ends
            // the run with failure.
            if(!ok && !console_.interactive()) return finish(kExitFailure);
            if(quit) return finish(exit_code_);
        }
        if(input.end) return finish(exit_code_);
    }
}

} // namespace orvex_host
