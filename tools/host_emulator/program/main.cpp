// orvex_host: the host emulator at a terminal. Attaches to a simulated device
// through its simulation folder, keeps the link synchronised, and either
// prints what the device reports and sends what a person (or a script) asks
// for, or (`cli`) turns the terminal into the device's command-line session.
#include "host_emulator/channels/cli.h"
#include "host_emulator/channels/input.h"
#include "host_emulator/channels/status_lights.h"
#include "host_emulator/link.h"
#include "host_emulator/program/commands.h"
#include "host_emulator/program/console.h"
#include "host_emulator/program/expect.h"
#include "host_emulator/program/log_watch.h"
#include "host_emulator/program/output_line.h"
#include "host_emulator/program/session.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvex_host {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kDefaultTimeoutMs = 10000;

const char* const kUsage =
    "Usage: orvex_host --sim-dir DIR [options] [cli]\n"
    "\n"
    "Plays the host microcontroller of a simulated Orvex device: connects to DIR/intercom.sock\n"
    "and DIR/board.sock, runs the host side of the sync hand-shake (re-synchronising first\n"
    "when the device is already past its initial sync), prints the link state, the input\n"
    "events and other frames from the device, and sends status-light commands and raw frames.\n"
    "It watches DIR/uart_log.txt and says when the device reports its link dead.\n"
    "\n"
    "With the word cli it opens the device's command line instead: the terminal becomes the\n"
    "session (keys go to the device as typed, its output is shown as it comes). Ctrl+] leaves;\n"
    "so do the shell's own exit, a stopping signal and the device's end. The session is\n"
    "closed, the terminal restored, and the device log named. Input that is not a terminal\n"
    "is sent as keys (a line feed as Enter); at its end the session closes once the device\n"
    "has been quiet for half a second. With cli and -c, each CMD is a line for the device's\n"
    "command line: run one after the other in one session, their output printed.\n"
    "\n"
    "Options:\n"
    "  --sim-dir DIR       the device's simulation folder (as given to orvex_firmware)\n"
    "  -c, --command CMD   run CMD and exit instead of reading commands (may repeat)\n"
    "  --timeout MS        how long to wait for the device, the link, a cli line and an\n"
    "                      expect (default 10000)\n"
    "  --json              print every line as one JSON object: time (host, seconds since\n"
    "                      1970), kind, tick (the device's, where it gave one), fields, text\n"
    "  --device-pid PID    leave when this process (the device) ends\n"
    "  --log PATH          where the device's output goes, to show it in the banner\n"
    "  --attach MODE       auto (default), pulse (only answer the device's sync pulse),\n"
    "                      resync (request a re-sync at once)\n"
    "  --leds              show the LED colour events from the start (same as 'leds on')\n"
    "  -h, --help          this text\n"
    "\n"
    "Without cli, at a terminal it offers a prompt; otherwise it reads one command per line\n"
    "from standard input and stops at the first failing one (exit status 1). Exit status:\n"
    "0 done (or the session was left or ended by the shell), 1 failure (no device, a failed\n"
    "command or expect, the device stopped), 2 bad command line, 128+N after signal N.\n"
    "\n";

constexpr int kSessionQuietMs = 500;       // input that is not a terminal ended: wait for the output to settle
constexpr int kSessionQuietLimitMs = 5000; // ... at most this long
constexpr int kDisconnectTimeoutMs = 1000;

struct Options {
    std::string sim_dir;
    std::string log_path;
    std::vector<std::string> commands;
    int timeout_ms = kDefaultTimeoutMs;
    pid_t device_pid = -1;
    AttachMode attach = AttachMode::Auto;
    bool leds = false;
    bool json = false;
    bool cli = false; // the command-line session instead of the prompt (with -c: lines for it)
};

bool parse_int(const std::string& text, long min, long max, long* value) {
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if(text.empty() || errno != 0 || *end != '\0' || parsed < min || parsed > max) return false;
    *value = parsed;
    return true;
}

// Nothing when the command line is not understood (the reason in `error`);
// `help` is set for --help.
std::optional<Options> parse_options(int argc, char** argv, bool* help, std::string* error) {
    Options options;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        const size_t equals = arg.find('=');
        const bool long_option = arg.compare(0, 2, "--") == 0;
        bool has_inline = false;
        if(long_option && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            has_inline = true;
        }
        auto take_value = [&](std::string* out) {
            if(has_inline) {
                *out = value;
                return true;
            }
            if(i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        if(arg == "-h" || arg == "--help") {
            *help = true;
            return options;
        } else if(arg == "--sim-dir") {
            if(!take_value(&options.sim_dir)) return std::nullopt;
        } else if(arg == "-c" || arg == "--command") {
            std::string command;
            if(!take_value(&command)) return std::nullopt;
            options.commands.push_back(command);
        } else if(arg == "--log") {
            if(!take_value(&options.log_path)) return std::nullopt;
        } else if(arg == "--timeout") {
            long ms;
            if(!take_value(&value)) return std::nullopt;
            if(!parse_int(value, 0, 3600000, &ms)) {
                *error = "--timeout takes milliseconds (0..3600000), not '" + value + "'";
                return std::nullopt;
            }
            options.timeout_ms = static_cast<int>(ms);
        } else if(arg == "--device-pid") {
            long pid;
            if(!take_value(&value)) return std::nullopt;
            if(!parse_int(value, 1, 0x7FFFFFFF, &pid)) {
                *error = "--device-pid takes a process id, not '" + value + "'";
                return std::nullopt;
            }
            options.device_pid = static_cast<pid_t>(pid);
        } else if(arg == "--attach") {
            if(!take_value(&value)) return std::nullopt;
            if(value == "auto") {
                options.attach = AttachMode::Auto;
            } else if(value == "pulse") {
                options.attach = AttachMode::WaitForPulse;
            } else if(value == "resync") {
                options.attach = AttachMode::Resync;
            } else {
                *error = "--attach takes auto, pulse or resync, not '" + value + "'";
                return std::nullopt;
            }
        } else if(arg == "--leds") {
            options.leds = true;
        } else if(arg == "--json") {
            options.json = true;
        } else if(arg == "cli") {
            options.cli = true;
        } else {
            *error = "unknown option '" + arg + "'";
            return std::nullopt;
        }
    }
    if(options.cli && options.commands.empty() && options.json) {
        *error = "--json does not apply to a session at the terminal (with cli, give the lines with -c)";
        return std::nullopt;
    }
    if(options.sim_dir.empty()) {
        *error = "--sim-dir DIR is required (the folder the device was started with)";
        return std::nullopt;
    }
    while(options.sim_dir.size() > 1 && options.sim_dir.back() == '/') options.sim_dir.pop_back();
    return options;
}

// Watches the device's process, when one was named: through a pidfd when the
// kernel has them, else by probing.
class DeviceWatch {
public:
    explicit DeviceWatch(pid_t pid) : pid_(pid) {
        if(pid_ > 0) fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if(pid_ > 0 && fd_ < 0 && errno == ESRCH) gone_ = true;
    }
    ~DeviceWatch() {
        if(fd_ >= 0) close(fd_);
    }
    int fd() const {
        return fd_;
    }
    bool watching() const {
        return pid_ > 0;
    }
    bool gone() {
        if(gone_ || pid_ <= 0) return gone_;
        if(fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            gone_ = poll(&p, 1, 0) > 0;
        } else {
            gone_ = kill(pid_, 0) != 0 && errno == ESRCH;
        }
        return gone_;
    }

private:
    pid_t pid_;
    int fd_ = -1;
    bool gone_ = false;
};

// The program. The main thread runs the commands; emit() and what it calls
// also run on the link's thread (states, notices, frames), the board
// connection's (LED events) and the log watch's (a dead link).
class App {
public:
    App(const Options& options, Console& console, int signal_fd)
        : options_(options), console_(console), signal_fd_(signal_fd), device_(options.device_pid),
          show_leds_(options.leds) {}
    ~App();

    // The prompt, or the commands of -c or standard input; with cli and -c,
    // the -c commands as lines for the device's command line.
    int run();
    // The command-line session at the terminal (the word cli).
    int run_cli();

private:
    bool attach(bool session);
    // A line for people (or, with --json, a JSON object): above the prompt,
    // or in the session on a line of its own. Context: any thread.
    void emit(const OutputLine& line);
    void report(const std::string& text) {
        const size_t colon = text.find(": ");
        emit(OutputLine(colon == std::string::npos ? "orvex_host" : text.substr(0, colon), text));
    }
    void error(const std::string& text) {
        emit(OutputLine("error", "error: " + text));
    }
    void show_frame(const Frame& frame);
    void on_link_error(const LinkError& link_error);
    // The device's own report that its link is dead, or empty.
    std::string dead_reason() const;
    bool execute(const Command& command, bool* quit);
    bool send_preset(const Command& command);
    bool send_raw(const Command& command);
    bool send_board(const Command& command);
    bool show_status();
    bool wait_linked(const Command& command);
    bool expect(const Command& command);
    // One line in the device's command line, through a session of the
    // emulator's own (opened on first use, again after the device restarted
    // or the shell ended).
    bool run_cli_line(const std::string& text);
    bool open_cli_session(std::string* why);
    void close_cli_session();
    // Until the shell's output since `mark` ends with its prompt, or the
    // shell ended: true; false on time-out, a restart or a stop.
    bool wait_prompt(size_t mark, Clock::time_point deadline, std::string* why);
    int timeout_of(const Command& command) const {
        return command.timeout_ms >= 0 ? command.timeout_ms : options_.timeout_ms;
    }
    // Tells the user when a command has to wait for the link.
    void note_waiting_for_link();
    // Sleeps, but returns false early when a signal or the device's end says stop.
    bool pause(int ms);
    // A signal or the device's end; prints why.
    bool should_stop();
    std::string log_path() const {
        return options_.log_path.empty() ? options_.sim_dir + "/uart_log.txt" : options_.log_path;
    }

    const Options& options_;
    Console& console_;
    const int signal_fd_;
    DeviceWatch device_;
    std::atomic<bool> show_leds_;
    int exit_code_ = kExitOk;
    bool stop_ = false;
    FrameJournal journal_;
    mutable std::mutex dead_mutex_;
    std::string dead_reason_; // under dead_mutex_: the device's last word on its dead link
    std::unique_ptr<LogWatch> log_watch_; // its callback uses dead_reason_ and the output only
    std::unique_ptr<Link> link_;
    std::unique_ptr<CliClient> cli_;      // the session of `cli TEXT`
    uint64_t cli_connection_ = 0;         // the connection it was opened on
    uint64_t cli_ends_ = 0;               // the shell's ends seen when it opened
    std::atomic<SessionTerminal*> session_{nullptr}; // while the session owns the terminal
};

App::~App() {
    // The session gives channel 4 back to the link; the link's callbacks use
    // the log watch, so the watch goes last.
    cli_.reset();
    link_.reset();
    log_watch_.reset();
}

void App::emit(const OutputLine& line) {
    SessionTerminal* session = session_.load();
    if(session != nullptr) {
        const std::string own = "orvex_host: "; // the note says whose line it is
        const std::string& text = line.text();
        session->note(text.compare(0, own.size(), own) == 0 ? text.substr(own.size()) : text);
    } else if(options_.json) {
        console_.print(line.json(std::chrono::system_clock::now()));
    } else {
        console_.print(line.text());
    }
}

bool App::should_stop() {
    if(stop_) return true;
    signalfd_siginfo info{};
    pollfd p{signal_fd_, POLLIN, 0};
    if(signal_fd_ >= 0 && poll(&p, 1, 0) > 0 && read(signal_fd_, &info, sizeof(info)) == sizeof(info)) {
        report("orvex_host: stopped by signal " + std::to_string(info.ssi_signo));
        exit_code_ = 128 + static_cast<int>(info.ssi_signo);
        stop_ = true;
    } else if(device_.gone()) {
        report("orvex_host: the device has stopped; its output is in " + log_path());
        exit_code_ = kExitFailure;
        stop_ = true;
    }
    return stop_;
}

bool App::pause(int ms) {
    const Clock::time_point deadline = deadline_in(ms);
    for(;;) {
        if(should_stop()) return false;
        const int left = remaining_ms(deadline);
        if(left == 0) return true;
        pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {device_.fd(), POLLIN, 0}};
        poll(fds, device_.fd() >= 0 ? 2 : 1, std::min(left, device_.fd() >= 0 ? left : 200));
    }
}

void App::show_frame(const Frame& frame) {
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

void App::on_link_error(const LinkError& link_error) {
    {
        std::lock_guard<std::mutex> lock(dead_mutex_);
        if(!dead_reason_.empty()) return; // told once; the device repeats it every 5 s
        dead_reason_ = link_error.text;
    }
    OutputLine line("link", "link: dead: the device reports \"" + link_error.text +
                                "\"; no frame moves until it is reset: reset it (board reset, or restart it)");
    if(link_error.tick) line.tick(*link_error.tick);
    emit(line.text_field("state", "dead").text_field("reason", link_error.text));
}

std::string App::dead_reason() const {
    std::lock_guard<std::mutex> lock(dead_mutex_);
    return dead_reason_;
}

bool App::attach(bool session) {
    LinkOptions link_options;
    link_options.sim_dir = options_.sim_dir;
    link_options.attach = options_.attach;
    link_options.connect_timeout_ms = 200;
    link_options.on_state = [this](LinkState state, const std::string& reason) {
        if(state == LinkState::Disconnected) {
            // A new life of the device: what the old one said no longer counts.
            if(log_watch_) log_watch_->skip_to_end();
            std::lock_guard<std::mutex> lock(dead_mutex_);
            dead_reason_.clear();
        }
        emit(OutputLine("link", "link: " + reason)
                 .text_field("state", link_state_name(state))
                 .text_field("reason", reason));
    };
    link_options.on_notice = [this](const std::string& notice) {
        emit(OutputLine("link", "link: " + notice).text_field("notice", notice));
    };
    link_options.on_board_event = [this](const BoardEvent& event) {
        if(!show_leds_ || event.text.compare(0, 4, "led ") != 0) return;
        OutputLine line("led", "led: " + event.text.substr(4));
        line.tick(event.tick);
        int levels[3] = {-1, -1, -1};
        if(std::sscanf(event.text.c_str(), "led %d %d %d", &levels[0], &levels[1], &levels[2]) == 3) {
            line.number_field("r", levels[0]).number_field("g", levels[1]).number_field("b", levels[2]);
        }
        emit(line);
    };
    // The device's log tells what the link cannot: that the device gave it up.
    log_watch_ = std::make_unique<LogWatch>(options_.sim_dir + "/uart_log.txt",
                                            [this](const LinkError& link_error) { on_link_error(link_error); });
    // The device may still be starting: retry, watching its process meanwhile.
    const Clock::time_point deadline = deadline_in(options_.timeout_ms);
    std::string why;
    for(;;) {
        if(should_stop()) return false;
        link_ = Link::open(link_options, &why);
        if(link_) break;
        if(why.find("another host") != std::string::npos || Clock::now() >= deadline) {
            const bool no_device = why.find("another host") == std::string::npos;
            report("orvex_host: cannot attach: " + why +
                   (no_device ? "\n  is a device running there? Start one with scripts/run, or with "
                                "orvex_firmware --sim-dir " + options_.sim_dir
                              : std::string()));
            exit_code_ = kExitFailure;
            return false;
        }
        pause(100);
    }
    if(session) {
        // The terminal (or the output of the lines) is the session's: frames
        // of the other channels are not shown, only kept.
        link_->set_default_handler([this](const Frame& frame) { journal_.record(frame); });
        return true;
    }
    link_->set_default_handler([this](const Frame& frame) { show_frame(frame); });
    return true;
}

void App::note_waiting_for_link() {
    if(link_->state() != LinkState::Linked) {
        emit(OutputLine("orvex_host", "(the link is not synchronised yet: waiting for it)"));
    }
}

bool App::send_preset(const Command& command) {
    StatusLightsClient lights(*link_);
    std::string why;
    note_waiting_for_link();
    if(!lights.set(command.preset, command.color, options_.timeout_ms, &why)) {
        error("status light command not sent: " + why);
        return false;
    }
    std::string text = std::string("status lights: ") + preset_name(command.preset);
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

bool App::send_raw(const Command& command) {
    std::optional<WireFrame> wire = build_wire_frame(command.raw);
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

bool App::send_board(const Command& command) {
    if(command.board_waits_for_link) {
        // The device sends the input events of the board's controls as
        // frames: they are lost before the link is up.
        note_waiting_for_link();
        const Clock::time_point deadline = deadline_in(options_.timeout_ms);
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
        if(i > 0 && !pause(command.board_pause_ms)) return false;
        std::string why;
        std::optional<std::string> answer = link_->board_request(line, options_.timeout_ms, &why);
        if(!answer) {
            error("board: " + why);
            return false;
        }
        emit(OutputLine("board", "board: " + *answer).text_field("request", line).text_field("answer", *answer));
        if(answer->compare(0, 3, "err") == 0) return false;
    }
    return true;
}

bool App::show_status() {
    const LinkStats stats = link_->stats();
    const LinkState state = link_->state();
    const std::string dead = dead_reason();
    std::string why;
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

bool App::wait_linked(const Command& command) {
    const int timeout_ms = timeout_of(command);
    const Clock::time_point deadline = deadline_in(timeout_ms);
    std::string dead;
    for(;;) {
        // A link the device has given up does not come back before a reset.
        dead = dead_reason();
        if(!dead.empty()) break;
        if(link_->wait_linked(100) && dead_reason().empty()) return true;
        if(should_stop()) return false;
        if(Clock::now() >= deadline) break;
    }
    if(!dead.empty()) {
        error("wait linked: the device reports the link dead (\"" + dead + "\"); reset it");
        return false;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%g s", timeout_ms / 1000.0);
    error(std::string("wait linked: the link is not up after ") + seconds + " (" + link_state_name(link_->state()) +
          ")");
    return false;
}

bool App::expect(const Command& command) {
    const Expectation& expectation = command.expectation;
    const int timeout_ms = timeout_of(command);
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
    if(stop_) return false;
    // What came instead, for the reader of the failed run.
    const uint8_t channel = expectation.kind == Expectation::Kind::Input ? 0 : expectation.channel;
    const std::vector<Frame> others = journal_.unused(channel);
    std::string seen;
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

bool App::wait_prompt(size_t mark, Clock::time_point deadline, std::string* why) {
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
        cli_->wait_for("\n", cli_->output_size(), 50);
    }
}

bool App::open_cli_session(std::string* why) {
    const bool open = cli_ && cli_->ends() == cli_ends_ && link_->stats().connections == cli_connection_;
    if(open) return true;
    if(!cli_) cli_ = std::make_unique<CliClient>(*link_);
    note_waiting_for_link();
    const Clock::time_point deadline = deadline_in(options_.timeout_ms);
    if(!link_->wait_linked(options_.timeout_ms)) {
        *why = std::string("the link is not synchronised (") + link_state_name(link_->state()) + ")";
        return false;
    }
    cli_connection_ = link_->stats().connections;
    cli_ends_ = cli_->ends();
    const size_t mark = cli_->output_size();
    if(!cli_->spawn(remaining_ms(deadline), why)) return false;
    // The greeting ends with the prompt.
    if(!wait_prompt(mark, deadline, why)) {
        *why = "the session did not open: " + *why;
        return false;
    }
    return true;
}

void App::close_cli_session() {
    if(!cli_) return;
    std::string ignored;
    if(cli_->ends() == cli_ends_ && link_->state() == LinkState::Linked &&
       link_->stats().connections == cli_connection_) {
        cli_->disconnect(kDisconnectTimeoutMs, &ignored);
    }
    cli_.reset();
}

bool App::run_cli_line(const std::string& text) {
    std::string why;
    if(!open_cli_session(&why)) {
        error("cli: " + why);
        return false;
    }
    const Clock::time_point deadline = deadline_in(options_.timeout_ms);
    const size_t mark = cli_->output_size();
    if(!cli_->send_keys(text + "\r", options_.timeout_ms, &why)) {
        error("cli: not sent: " + why);
        return false;
    }
    const bool done = wait_prompt(mark, deadline, &why);
    if(!done && why.compare(0, 9, "no prompt") == 0) {
        // A command that goes on (top, log): Ctrl+C stops it.
        std::string ignored;
        cli_->send_keys("\x03", kDisconnectTimeoutMs, &ignored);
        wait_prompt(mark, deadline_in(kDisconnectTimeoutMs), &ignored);
    }
    for(const std::string& line : command_output_lines(cli_->output_from(mark))) {
        emit(OutputLine("cli", line).text_field("command", text));
    }
    if(!done) {
        error("cli " + text + ": " + why + (why.compare(0, 9, "no prompt") == 0 ? " (sent Ctrl+C)" : ""));
        return false;
    }
    return true;
}

bool App::execute(const Command& command, bool* quit) {
    switch(command.kind) {
    case CommandKind::Empty:
        return true;
    case CommandKind::Help: {
        std::string help = commands_help();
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
    case CommandKind::Quit:
        *quit = true;
        return true;
    }
    return true;
}

int App::run() {
    const bool cli_lines = options_.cli; // with -c: every command is a line for the device's shell
    report("orvex_host: attaching to the device in " + options_.sim_dir + "\n  device log: " + log_path() +
           (console_.interactive() ? "\n  type 'help' for the commands; Ctrl-D or 'quit' leaves" : ""));
    if(!attach(cli_lines)) return exit_code_;

    bool quit = false;
    auto run_line = [&](const std::string& line) {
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
            if(!run_line(line)) return finish(stop_ ? exit_code_ : kExitFailure);
            if(quit) break;
        }
        return finish(exit_code_);
    }

    for(;;) {
        if(should_stop()) return finish(exit_code_);
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd_, POLLIN, 0}, {device_.fd(), POLLIN, 0}};
        const nfds_t count = device_.fd() >= 0 ? 3 : 2;
        const int timeout = device_.watching() && device_.fd() < 0 ? 500 : -1;
        if(poll(fds, count, timeout) < 0 && errno != EINTR) return finish(kExitFailure);
        if(fds[0].revents == 0) continue;
        char buffer[1024];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
        if(n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        Console::Input input = n > 0 ? console_.feed(buffer, static_cast<size_t>(n)) : console_.finish();
        for(const std::string& line : input.lines) {
            const bool ok = run_line(line);
            if(stop_) return finish(exit_code_);
            if(!ok && !console_.interactive()) return finish(kExitFailure);
            if(quit) return finish(exit_code_);
        }
        if(input.end) return finish(exit_code_);
    }
}

int App::run_cli() {
    const bool tty = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    console_.print("orvex_host: attaching to the device in " + options_.sim_dir + "\n  device log: " + log_path());
    if(!attach(true)) return exit_code_;
    const Clock::time_point deadline = deadline_in(options_.timeout_ms);
    while(!link_->wait_linked(100)) {
        if(should_stop()) return exit_code_;
        if(Clock::now() >= deadline) {
            console_.print("orvex_host: the link did not synchronise within " + std::to_string(options_.timeout_ms) +
                           " ms (state: " + link_state_name(link_->state()) + ")");
            return kExitFailure;
        }
    }

    // The link thread wakes the loop below when the shell ends.
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> shell_ended{false};
    auto wake = [wake_fd] {
        const uint64_t one = 1;
        if(wake_fd >= 0 && ::write(wake_fd, &one, sizeof(one)) < 0) return;
    };

    console_.print(std::string("orvex_host: command-line session; ") +
                   (tty ? "Ctrl+] leaves" : "the session closes at the end of the input"));
    std::string ending = "left the session";
    {
        SessionTerminal terminal(tty);
        session_ = &terminal;
        CliClient cli(
            *link_, [&terminal](const std::string& bytes) { terminal.write(bytes); },
            [&] {
                shell_ended = true;
                wake();
            });
        std::string why;
        bool open = cli.spawn(options_.timeout_ms, &why);
        if(!open) {
            ending = "could not open the session (" + why + ")";
            exit_code_ = kExitFailure;
        }
        bool input_open = true;
        // A new connection means a restarted device: its session went with the old one.
        uint64_t connection = link_->stats().connections;
        while(open) {
            if(should_stop()) {
                const bool device_gone = exit_code_ == kExitFailure;
                ending = device_gone ? "the device has stopped" : "stopped by a signal";
                open = !device_gone; // a device that is gone has no session to close
                break;
            }
            if(shell_ended) {
                ending = "the device's shell ended the session";
                open = false;
                break;
            }
            if(link_->stats().connections != connection && link_->state() == LinkState::Linked) {
                connection = link_->stats().connections;
                terminal.note("the device restarted; opening a new session");
                if(!cli.spawn(options_.timeout_ms, &why)) terminal.note("could not open the session: " + why);
            }
            pollfd fds[4] = {{input_open ? STDIN_FILENO : -1, POLLIN, 0},
                             {signal_fd_, POLLIN, 0},
                             {device_.fd(), POLLIN, 0},
                             {wake_fd, POLLIN, 0}};
            if(poll(fds, 4, 200) < 0 && errno != EINTR) break;
            if(fds[3].revents != 0) {
                uint64_t count;
                if(read(wake_fd, &count, sizeof(count)) < 0) count = 0;
            }
            if(!input_open || fds[0].revents == 0) continue;
            char buffer[1024];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
            if(n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if(n <= 0) {
                // The end of the input: let the device answer the last keys.
                input_open = false;
                cli.wait_quiet(kSessionQuietMs, kSessionQuietLimitMs);
                break;
            }
            const SessionKeys keys = scan_session_keys(std::string_view(buffer, static_cast<size_t>(n)), !tty);
            if(!keys.keys.empty() && !cli.send_keys(keys.keys, options_.timeout_ms, &why)) {
                terminal.note("keys not sent: " + why);
            }
            if(keys.leave) break;
        }
        if(open && link_->state() == LinkState::Linked && !cli.disconnect(kDisconnectTimeoutMs, &why) &&
           link_->state() == LinkState::Linked) {
            terminal.note("could not close the session: " + why);
        }
        session_ = nullptr;
        terminal.restore();
    }
    if(wake_fd >= 0) close(wake_fd);
    console_.print("\norvex_host: " + ending + "; device log: " + log_path());
    return exit_code_;
}

} // namespace
} // namespace orvex_host

int main(int argc, char** argv) {
    using namespace orvex_host;
    bool help = false;
    std::string why;
    std::optional<Options> options = parse_options(argc, argv, &help, &why);
    if(help) {
        std::fputs(kUsage, stdout);
        std::fputs(commands_help().c_str(), stdout);
        return kExitOk;
    }
    if(!options) {
        std::fprintf(stderr, "orvex_host: %s\n\n%s", why.c_str(), kUsage);
        return kExitUsage;
    }

    // No signal handlers: the stopping signals are blocked here (before any
    // thread starts, so every thread inherits the mask) and read from a
    // signalfd, so the terminal is restored on that path too. SIGPIPE stays
    // blocked: a closed output shows as a failed write.
    sigset_t stopping;
    sigemptyset(&stopping);
    for(int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stopping, signal_number);
    sigset_t blocked = stopping;
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    const int signal_fd = signalfd(-1, &stopping, SFD_CLOEXEC | SFD_NONBLOCK);

    const bool session = options->cli && options->commands.empty();
    const bool interactive = !options->cli && options->commands.empty() && isatty(STDIN_FILENO) &&
                             isatty(STDOUT_FILENO);
    int status;
    {
        Console console(interactive, "orvex> ");
        App app(*options, console, signal_fd);
        status = session ? app.run_cli() : app.run();
        console.restore();
    } // the link closes here, before the console goes
    if(signal_fd >= 0) close(signal_fd);
    return status;
}
