// The command line of orvex_host: its options, their usage text and the
// program's exit statuses. Pure functions: callable from any thread.
#ifndef ORVEX_HOST_OPTIONS_H
#define ORVEX_HOST_OPTIONS_H

#include "host_emulator/link.h"

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvex_host {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kDefaultTimeoutMs = 10000;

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
    std::string tap;  // --tap NAME: a TAP bridged to the data channel
};

// The options and what the program does, for --help and after a command line
// it does not understand (the commands' help follows it under --help).
extern const char* const kUsage;

// Nothing when the command line is not understood (the reason in `error`);
// `help` is set for --help.
std::optional<Options> parse_options(int argc, char** argv, bool* help, std::string* error);

} // namespace orvex_host

#endif
