// What both modes of orvex_host share: the device's process watched, the
// stopping signals read, the link and the board attached, the device's log
// watched for a dead link, and the program's output lines.
//
// Threads: the main thread constructs, attaches and runs a mode; emit() and
// what it calls also run on the link's thread (states, notices, frames), the
// board connection's (LED events) and the log watch's (a dead link).
#ifndef ORVEX_HOST_EMULATOR_PROGRAM_H
#define ORVEX_HOST_EMULATOR_PROGRAM_H

#include "host_emulator/channels/wifi.h"
#include "host_emulator/link.h"
#include "host_emulator/program/console.h"
#include "host_emulator/program/expect.h"
#include "host_emulator/program/log_watch.h"
#include "host_emulator/program/options.h"
#include "host_emulator/program/output_line.h"
#include "host_emulator/program/session.h"
#include "host_emulator/program/tap_bridge.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <sys/types.h>

namespace orvex_host {

// How long closing a command-line session may wait for the link.
constexpr int kDisconnectTimeoutMs = 1000;

// Watches the device's process, when one was named: through a pidfd when the
// kernel has them, else by probing. Context: the main thread.
class DeviceWatch {
public:
    explicit DeviceWatch(pid_t pid);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // The pidfd to poll (readable once the process ended), or -1.
    int fd() const {
        return fd_;
    }
    bool watching() const {
        return pid_ > 0;
    }
    bool gone();

private:
    pid_t pid_;
    int fd_ = -1;
    bool gone_ = false;
};

// The base of the console mode and the session mode.
class Emulator {
public:
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

protected:
    Emulator(const Options& options, Console& console, int signal_fd)
        : options_(options), console_(console), signal_fd_(signal_fd), device_(options.device_pid),
          show_leds_(options.leds) {}
    ~Emulator();

    // Opens the link (retrying while the device starts, watching its process
    // meanwhile) and the log watch; frames of channels without a client go
    // to `on_frame` (on the link thread). With --tap, then asks the device
    // for its Wi-Fi MAC and starts the TAP bridge. False, with the reason
    // reported and exit_code_ set, when it cannot attach, the TAP cannot be
    // had, or it was stopped.
    bool attach(std::function<void(const Frame& frame)> on_frame);
    // The Wi-Fi client on channel 1, made on first use (from then on the
    // channel's frames are its own).
    WifiClient& wifi();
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
    // The device's own report that its link is dead, or empty. Context: any thread.
    std::string dead_reason() const;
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
    std::unique_ptr<Link> link_;
    // Both go before the link (~Emulator).
    std::unique_ptr<WifiClient> wifi_;
    std::unique_ptr<TapBridge> tap_; // with --tap
    std::atomic<SessionTerminal*> session_{nullptr}; // while the session owns the terminal

private:
    void on_link_error(const LinkError& link_error);
    bool start_tap();

    mutable std::mutex dead_mutex_;
    std::string dead_reason_; // under dead_mutex_: the device's last word on its dead link
    std::unique_ptr<LogWatch> log_watch_; // its callback uses dead_reason_ and the output only
};

} // namespace orvex_host

#endif
