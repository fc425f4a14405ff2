// The session mode of orvex_host (the word `cli` without -c): the terminal
// becomes the device's command-line session until Ctrl+], the shell's own
// end, a stopping signal or the device's end.
//
// Threads: run() on the main thread; the device's output and the shell's end
// arrive on the link's thread.
#ifndef ORVEX_HOST_SESSION_MODE_H
#define ORVEX_HOST_SESSION_MODE_H

#include "host_emulator/program/emulator.h"

namespace orvex_host {

class SessionMode : private Emulator {
public:
    SessionMode(const Options& options, Console& console, int signal_fd) : Emulator(options, console, signal_fd) {}

    // Attaches, waits for the link and runs the session; the program's exit status.
    int run();
};

} // namespace orvex_host

#endif
