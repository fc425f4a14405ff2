/*
 * Holds what both orvex_host modes share. attach() opens the Link, retrying until a deadline, and
 * routes link states, notices, LED board events and log-reported link errors into emit(). emit()
 * writes each line to the session, as JSON, or as plain text. should_stop() and pause() give the
 * main thread one place to learn that a signal arrived or the device process ended, and both latch
 * stop_ and exit_code_. DeviceWatch backs that check with a pidfd or a kill probe. wifi() and
 * start_tap() dereference link_, so they need a successful attach() first.
 */
#include "host_emulator/program/emulator.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <net/if.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvex_host {

DeviceWatch::DeviceWatch(pid_t pid) : pid_(pid) {
    // A pid of zero or less means no process was named: fd_ stays -1 and gone() keeps returning
    // false.
    if(pid_ > 0) fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    // pidfd_open failing with ESRCH means the process has already ended; any other failure leaves
    // fd_ at -1, and gone() then falls back to probing with kill().
    if(pid_ > 0 && fd_ < 0 && errno == ESRCH) gone_ = true;
}

DeviceWatch::~DeviceWatch() {
    if(fd_ >= 0) close(fd_);
}

bool DeviceWatch::gone() {
    // gone_ latches: once the process is seen to end, no further poll or probe runs.
    if(gone_ || pid_ <= 0) return gone_;
    if(fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        // A pidfd polls readable once its process has exited; the zero timeout makes this a check,
        // not a wait.
        gone_ = poll(&p, 1, 0) > 0;
    } else {
        // Signal 0 sends nothing and only tests for the process; EPERM still means it exists, so
        // only ESRCH counts as gone.
        gone_ = kill(pid_, 0) != 0 && errno == ESRCH;
    }
    return gone_;
}

Emulator::~Emulator() {
    // A mode's clients are gone by now (the derived part goes first); the
    // link's callbacks use the log watch, so the watch goes last. The
    // clients of the link's channels go before it.
    tap_.reset();
    wifi_.reset();
    link_.reset();
    log_watch_.reset();
}

void Emulator::emit(const OutputLine& line) {
    SessionTerminal* session = session_.load();
    if(session != nullptr) {
        const std::string own = "orvex_host: "; // the note says whose line it is
        const std::string& text = line.text();
        // In a session the note already marks the line as the program's, so "orvex_host: stopped
        // by signal 2" is noted as "stopped by signal 2".
        session->note(text.compare(0, own.size(), own) == 0 ? text.substr(own.size()) : text);
    } else if(options_.json) {
        // Each JSON line carries the wall-clock time at which it is emitted.
        console_.print(line.json(std::chrono::system_clock::now()));
    } else {
        console_.print(line.text());
    }
}

bool Emulator::should_stop() {
    // stop_ latches, so the reason is reported once and no further signal is read.
    if(stop_) return true;
    signalfd_siginfo info{};
    pollfd p{signal_fd_, POLLIN, 0};
    // The zero-timeout poll keeps the read from blocking; a read shorter than a whole
    // signalfd_siginfo is not taken as a signal.
    if(signal_fd_ >= 0 && poll(&p, 1, 0) > 0 && read(signal_fd_, &info, sizeof(info)) == sizeof(info)) {
        report("orvex_host: stopped by signal " + std::to_string(info.ssi_signo));
        // Follows the shell's 128 plus signal number: SIGINT (2) gives 130.
        exit_code_ = 128 + static_cast<int>(info.ssi_signo);
        stop_ = true;
    } else if(device_.gone()) {
        report("orvex_host: the device has stopped; its output is in " + log_path());
        exit_code_ = kExitFailure;
        stop_ = true;
    }
    return stop_;
}

bool Emulator::pause(int ms) {
    const Clock::time_point deadline = deadline_in(ms);
    for(;;) {
        if(should_stop()) return false;
        const int left = remaining_ms(deadline);
        if(left == 0) return true;
        pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {device_.fd(), POLLIN, 0}};
        // With a pidfd, poll sleeps the whole remaining time but wakes on a signal or the device's
        // exit. Without one it wakes at least every 200 ms, so the kill() probe in should_stop()
        // runs again. Every wake-up loops back through should_stop() before returning true.
        poll(fds, device_.fd() >= 0 ? 2 : 1, std::min(left, device_.fd() >= 0 ? left : 200));
    }
}

void Emulator::on_link_error(const LinkError& link_error) {
    {
        // The check and the store share one lock, so of concurrent reports only the first is
        // emitted; emit() runs after the lock is released.
        std::lock_guard<std::mutex> lock(dead_mutex_);
        if(!dead_reason_.empty()) return; // told once; the device repeats it every 5 s
        dead_reason_ = link_error.text;
    }
    OutputLine line("link", "link: dead: the device reports \"" + link_error.text +
                                "\"; no frame moves until it is reset: reset it (board reset, or restart it)");
    // Set only when the log line began with a tick that parsed.
    if(link_error.tick) line.tick(*link_error.tick);
    emit(line.text_field("state", "dead").text_field("reason", link_error.text));
}

std::string Emulator::dead_reason() const {
    std::lock_guard<std::mutex> lock(dead_mutex_);
    return dead_reason_;
}

bool Emulator::attach(std::function<void(const Frame& frame)> on_frame) {
    LinkOptions link_options;
    link_options.sim_dir = options_.sim_dir;
    link_options.attach = options_.attach;
    link_options.connect_timeout_ms = 200;
    link_options.on_state = [this](LinkState state, const std::string& reason) {
        if(state == LinkState::Disconnected) {
            // A new life of the device: what the old one said no longer counts.
            if(log_watch_) log_watch_->skip_to_end();
            // Clearing dead_reason_ lets on_link_error() report a dead link again in the device's
            // next life.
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
        // Only board events whose text starts with "led " are shown, and only while show_leds_ is
        // set.
        if(!show_leds_ || event.text.compare(0, 4, "led ") != 0) return;
        OutputLine line("led", "led: " + event.text.substr(4));
        line.tick(event.tick);
        int levels[3] = {-1, -1, -1};
        // The fields are added only when all three levels parse: "led 255 0 10" gives r=255, g=0,
        // b=10. A shorter text is emitted as text alone.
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
        // A refusal because another host holds the device ends the wait at once. Any other failure
        // is retried every 100 ms until timeout_ms has passed, and only then gets the hint about
        // starting a device.
        if(why.find("another host") != std::string::npos || Clock::now() >= deadline) {
            const bool no_device = why.find("another host") == std::string::npos;
            report("orvex_host: cannot attach: " + why +
                   (no_device ? "\n  is a device running there? Start one with scripts/run, or with "
                                "orvex_firmware --sim-dir " + options_.sim_dir
                              : std::string()));
            exit_code_ = kExitFailure;
            return false;
        }
        // pause()'s result is not needed here: a stop it saw is latched in stop_ and ends the loop
        // at the next should_stop().
        pause(100);
    }
    link_->set_default_handler(std::move(on_frame));
    // Without --tap, attaching is complete here; with it, the result is start_tap()'s.
    return options_.tap.empty() || start_tap();
}

WifiClient& Emulator::wifi() {
    // Binds to *link_, so it needs a successful attach(); later calls return the same client.
    if(!wifi_) wifi_ = std::make_unique<WifiClient>(*link_);
    return *wifi_;
}

bool Emulator::start_tap() {
    const std::string& name = options_.tap;
    auto refuse = [&](const std::string& why) {
        error("--tap " + name + ": " + why);
        exit_code_ = kExitFailure;
        return false;
    };
    // Without the right to create one, only a TAP made beforehand will do:
    // say so before waiting for the device.
    std::string why;
    // if_nametoindex returns 0 when no interface has that name, so this refuses only when the TAP
    // may neither be created nor already exists.
    if(!tap_creation_permitted(&why) && if_nametoindex(name.c_str()) == 0) {
        return refuse(why + "; a TAP needs CAP_NET_ADMIN (root, or root in a network namespace of its own: "
                            "unshare -n), or one an administrator made beforehand: ip tuntap add dev " +
                      name + " mode tap user USER (then: orvex_host says how to set it up)");
    }
    // The TAP carries the station's MAC. Channel 1 answers once the device's
    // Wi-Fi service runs, after its IP stack: WifiClient asks until it does.
    report("tap: asking the device for its Wi-Fi MAC address (channel 1 answers once the Wi-Fi service runs)");
    // The overall limit is WifiClient's default readiness timeout, checked between 500 ms
    // attempts, so it can overrun by up to one attempt.
    const Clock::time_point deadline = deadline_in(WifiClientOptions{}.ready_timeout_ms);
    std::string not_ready;
    while(!wifi().wait_ready(500, &not_ready)) {
        if(should_stop()) return false;
        if(Clock::now() >= deadline) return refuse("no answer on channel 1: " + not_ready);
    }
    const WifiResult mac = wifi().get_hw_address();
    if(!mac.ok()) {
        return refuse("the device did not give its MAC address: " +
                      (mac.answered ? std::string(wifi_status_name(mac.status)) : mac.error));
    }
    TapConfig config;
    config.name = name;
    config.mac = mac.response.hw_address;
    config.mtu = kTapMtu;
    config.disable_ipv6 = true;
    std::unique_ptr<TapDevice> tap = TapDevice::open(config, &why);
    if(!tap) return refuse(why);
    // The port refers to *link_, which is why ~Emulator resets tap_ before link_.
    tap_ = std::make_unique<TapBridge>(std::move(tap),
                                       std::make_unique<LinkFramePort>(*link_, static_cast<uint8_t>(Channel::WifiData)));
    emit(OutputLine("tap", "tap: " + name + " bridged to channel 2 (MAC " + format_mac(mac.response.hw_address) +
                               ", MTU " + std::to_string(kTapMtu) + ", IPv6 off)")
             .text_field("name", name)
             .text_field("mac", format_mac(mac.response.hw_address))
             .number_field("mtu", kTapMtu));
    return true;
}

} // namespace orvex_host
