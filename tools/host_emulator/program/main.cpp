// orvex_host: the host emulator at a terminal. Attaches to a simulated device
// through its simulation folder, keeps the link synchronised, and either
// prints what the device reports and sends what a person (or a script) asks
// for (console mode), or (`cli`) turns the terminal into the device's
// command-line session (session mode).
#include "host_emulator/program/commands.h"
#include "host_emulator/program/console.h"
#include "host_emulator/program/console_mode.h"
#include "host_emulator/program/options.h"
#include "host_emulator/program/session_mode.h"

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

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
        // The terminal is put back while the link is still open; the link
        // closes with its mode, before the console goes.
        if(session) {
            SessionMode mode(*options, console, signal_fd);
            status = mode.run();
            console.restore();
        } else {
            ConsoleMode mode(*options, console, signal_fd);
            status = mode.run();
            console.restore();
        }
    }
    if(signal_fd >= 0) close(signal_fd);
    return status;
}
