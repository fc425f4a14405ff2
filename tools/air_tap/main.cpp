// orvex_air_tap: a TAP interface on the air of a simulated device (its
// DIR/air.sock), so that Linux (best in a network namespace of its own) is
// one more station on the LAN behind the device's access points.
//
//   orvex_air_tap --sim-dir DIR [--name NAME] [--timeout MS]
//
// Runs until a stopping signal, then prints its counters.
#include "air_tap/air_bridge.h"
#include "tap/tap_device.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Printed for -h/--help, and after each command-line error, which exits with 2.
const char* const kUsage =
    "Usage: orvex_air_tap --sim-dir DIR [--name NAME] [--timeout MS]\n"
    "\n"
    "Bridges a TAP interface NAME (default orvexair0) to DIR/air.sock, the LAN behind every\n"
    "access point of the simulated device: Linux becomes one more station there (with its\n"
    "own MAC, MTU 1500, IPv6 on). Best run in a network namespace of its own (unshare -n),\n"
    "so that nothing leaves it. Runs until stopped (Ctrl-C), then prints its counters; after\n"
    "a reset of the device it connects to the new air.sock by itself.\n"
    "\n"
    "Options:\n"
    "  --sim-dir DIR   the device's simulation folder (required)\n"
    "  --name NAME     the TAP's name (1 to 15 characters; default orvexair0)\n"
    "  --timeout MS    how long to wait for DIR/air.sock at the start (default 10000)\n"
    "  -h, --help      this text\n"
    "\n"
    "A TAP needs CAP_NET_ADMIN (root, or root in a namespace: unshare -n), or one an\n"
    "administrator made beforehand: ip tuntap add dev NAME mode tap user USER && ip link set\n"
    "dev NAME up. Exit status: 0 stopped by a signal, 1 no TAP or no air.sock, 2 bad command line.\n";

// Flushed on every line, so notices appear at once even when stdout is a pipe or file; the
// bridge's threads call this as its notice.
void say(const std::string& text) {
    std::printf("air_tap: %s\n", text.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    using namespace orvex_host;
    std::string sim_dir;
    std::string name = "orvexair0";
    long timeout_ms = 10000;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        const size_t equals = arg.find('=');
        bool has_value = false;
        // Splits "--opt=value" at the first '='. Only arguments starting with "--" are split, so
        // "-h" is never split, while "--help=x" still shows the help.
        if(arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            has_value = true;
        }
        if(arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if(arg != "--sim-dir" && arg != "--name" && arg != "--timeout") {
            std::fprintf(stderr, "orvex_air_tap: unknown option '%s'\n\n%s", arg.c_str(), kUsage);
            return 2;
        }
        // A value not given with '=' comes from the next argument, which `++i` consumes. `--name
        // --sim-dir` therefore takes "--sim-dir" as the name.
        if(!has_value) {
            if(i + 1 >= argc) {
                std::fprintf(stderr, "orvex_air_tap: %s needs a value\n\n%s", arg.c_str(), kUsage);
                return 2;
            }
            value = argv[++i];
        }
        if(arg == "--sim-dir") {
            sim_dir = value;
        } else if(arg == "--name") {
            name = value;
        } else {
            char* end = nullptr;
            timeout_ms = std::strtol(value.c_str(), &end, 10);
            // The whole text must be digits in range: "" and "12s" are refused, and so are -1 and
            // 3600001.
            if(value.empty() || *end != '\0' || timeout_ms < 0 || timeout_ms > 3600000) {
                std::fprintf(stderr, "orvex_air_tap: --timeout takes milliseconds (0..3600000), not '%s'\n",
                             value.c_str());
                return 2;
            }
        }
    }
    if(sim_dir.empty()) {
        std::fprintf(stderr, "orvex_air_tap: --sim-dir DIR is required\n\n%s", kUsage);
        return 2;
    }
    // The 15-character limit leaves room for the NUL in Linux's 16-byte interface name; '/' is
    // refused as well.
    if(name.empty() || name.size() > 15 || name.find('/') != std::string::npos) {
        std::fprintf(stderr, "orvex_air_tap: --name takes 1 to 15 characters, not '%s'\n", name.c_str());
        return 2;
    }

    // Stopping signals are read from a signalfd (blocked before any thread starts).
    sigset_t stopping;
    sigemptyset(&stopping);
    for(int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stopping, signal_number);
    sigset_t blocked = stopping;
    sigaddset(&blocked, SIGPIPE);
    // Blocked before the bridge starts its threads, which inherit this mask. The stopping signals
    // then arrive only through the signalfd. SIGPIPE stays blocked for the whole process.
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    const int signal_fd = signalfd(-1, &stopping, SFD_CLOEXEC);

    const std::string air_path = sim_dir + "/air.sock";
    std::string why;
    int air_fd = -1;
    // With `--timeout 0` the deadline has already passed after one failed try, so there is exactly
    // one attempt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;) {
        air_fd = connect_air(air_path, &why);
        if(air_fd >= 0) break;
        if(std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "orvex_air_tap: %s\n  is a device running in %s?\n", why.c_str(), sim_dir.c_str());
            return 1;
        }
        pollfd p{signal_fd, POLLIN, 0};
        // A stopping signal while waiting for air.sock ends the program with 1, because no bridge
        // was started yet.
        if(poll(&p, 1, 100) > 0) return 1;
    }

    TapConfig config;
    config.name = name;
    std::unique_ptr<TapDevice> tap = TapDevice::open(config, &why);
    if(!tap) {
        // The air descriptor is not owned by anything yet, so it is closed here by hand.
        close(air_fd);
        std::fprintf(stderr, "orvex_air_tap: %s\n", why.c_str());
        return 1;
    }
    // "xx:" five times plus "xx" is 17 characters, and the NUL makes 18.
    char mac[18];
    const TapMac own = tap->mac();
    std::snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", own[0], own[1], own[2], own[3], own[4], own[5]);
    int status = 0;
    {
        AirBridge bridge(std::move(tap), air_path, air_fd, say);
        say("TAP " + name + " (MAC " + mac + ") bridged to " + air_path + "; Ctrl-C stops");
        signalfd_siginfo info{};
        // A read cut by EINTR is retried; any other failure ends the wait with `info` still
        // zeroed.
        while(read(signal_fd, &info, sizeof(info)) != sizeof(info)) {
            if(errno != EINTR) break;
        }
        // The counters are read while the bridge still exists, just before its destructor runs.
        say("stopped by signal " + std::to_string(info.ssi_signo) + "; " + describe(bridge.stats()));
        status = 0;
    }
    close(signal_fd);
    return status;
}
