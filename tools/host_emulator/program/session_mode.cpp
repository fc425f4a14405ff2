/*
 * Runs the terminal session: attaches through the Emulator base, waits for the link, opens a
 * command-line session with CliClient, then loops on poll over standard input, the signal
 * descriptor, the device's descriptor and an eventfd. Keys that are read go to the device, and its
 * output is written to the SessionTerminal from the link thread. The loop ends on the leave key,
 * the end of input, a stop, the shell's end or a poll failure. A session that is still open is
 * then disconnected before the terminal is restored and the ending printed. A new link connection
 * is taken as a restarted device and gets a fresh session.
 */
#include "host_emulator/program/session_mode.h"

#include "host_emulator/channels/cli.h"
#include "host_emulator/program/session.h"

#include <atomic>
#include <cerrno>
#include <string>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orvex_host {

namespace {
constexpr int kSessionQuietMs = 500;       // input that is not a terminal ended: wait for the output to settle
constexpr int kSessionQuietLimitMs = 5000; // ... at most this long
} // namespace

int SessionMode::run() {
    // Raw mode, and line feeds sent unchanged, need both ends to be a terminal; otherwise line
    // feeds are turned into CR.
    const bool tty = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    console_.print("orvex_host: attaching to the device in " + options_.sim_dir + "\n  device log: " + log_path());
    // The terminal is the session's: frames of the other channels are not
    // shown, only kept.
    if(!attach([this](const Frame& frame) { journal_.record(frame); })) return exit_code_;
    const Clock::time_point deadline = deadline_in(options_.timeout_ms);
    // Waits in 100 ms slices so a stop is seen between them; with the default 10000 ms that is
    // about 100 tries.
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
    // Atomic because the link thread sets it and the loop reads it.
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
        // Declared after terminal, so it is destroyed first, while the terminal its output
        // callback writes to still exists.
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
                // A stop with exit_code_ already at failure is read as the device's end, so no
                // disconnect is tried.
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
            // Slot 0 becomes -1 once the input has ended, so poll skips it; the signal and device
            // descriptors only wake the loop, whose top checks what happened.
            pollfd fds[4] = {{input_open ? STDIN_FILENO : -1, POLLIN, 0},
                             {signal_fd_, POLLIN, 0},
                             {device_.fd(), POLLIN, 0},
                             {wake_fd, POLLIN, 0}};
            if(poll(fds, 4, 200) < 0 && errno != EINTR) break;
            if(fds[3].revents != 0) {
                uint64_t count;
                // Draining the counter keeps the eventfd from staying readable; its value is not
                // used.
                if(read(wake_fd, &count, sizeof(count)) < 0) count = 0;
            }
            if(!input_open || fds[0].revents == 0) continue;
            char buffer[1024];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
            if(n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // 0 is the end of the input, and a read error ends it the same way. The loop waits
            // until the device has been quiet for 500 ms, at most 5 s, and the session is then
            // disconnected.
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
            // Keys before the leave key were sent above; those after it were dropped.
            if(keys.leave) break;
        }
        // A failed disconnect is only noted when the link is still up afterwards, since a dropped
        // link already explains it.
        if(open && link_->state() == LinkState::Linked && !cli.disconnect(kDisconnectTimeoutMs, &why) &&
           link_->state() == LinkState::Linked) {
            terminal.note("could not close the session: " + why);
        }
        // Cleared before the terminal is restored and destroyed, so session_ never points at a
        // terminal that is gone.
        session_ = nullptr;
        terminal.restore();
    }
    // Closed after the block, so it stays open for as long as cli and its shell-end callback
    // exist.
    if(wake_fd >= 0) close(wake_fd);
    console_.print("\norvex_host: " + ending + "; device log: " + log_path());
    return exit_code_;
}

} // namespace orvex_host
