/*
 * Turns the firmware binary's argument vector into an Options value and supplies the help text
 * shown for it. parse_options reads the arguments once, left to right, and stops at the first one
 * it cannot accept, leaving the message in `error` and the fields filled so far as they were;
 * `help`, `sim_dir` and `error` are left for the caller to act on.
 */
#include "options_internal.h"

#include <cstring>

namespace sim_board {

const char* usage_text() {
    return "Usage: orvex_firmware [--sim-dir DIR] [--help]\n"
           "\n"
           "Runs the Orvex co-processor firmware on the virtual board.\n"
           "\n"
           "  --sim-dir DIR  create the board in DIR (created if missing):\n"
           "                   DIR/intercom.sock  the intercom UART's bytes (one peer)\n"
           "                   DIR/board.sock     board lines: buttons, switch, encoder, sync,\n"
           "                                      LED events, faults, reset (docs/board-protocol.md)\n"
           "                   DIR/uart_log.txt   the log UART (also on standard output)\n"
           "                   DIR/state/         what survives a restart\n"
           "                 Without it the device runs with no sockets and logs to\n"
           "                 standard output only.\n"
           "  --help         show this text and exit\n"
           "\n"
           "Exit status: 70 after a crash report; 2 for a bad command line; 1 when DIR\n"
           "cannot be set up.\n";
}

Options parse_options(int argc, char** argv) {
    Options options;
    // Starts at 1 to skip the program name. `--help` does not end the loop, so "--help --bogus"
    // still returns with `error` set, and a later `--sim-dir` replaces an earlier one.
    for(int i = 1; i < argc; i++) {
        const std::string argument = argv[i];
        if(argument == "--help" || argument == "-h") {
            options.help = true;
        } else if(argument == "--sim-dir") {
            // Only a missing or empty next argument is refused; anything else becomes the folder,
            // so "--sim-dir --help" sets sim_dir to "--help".
            if(i + 1 >= argc || argv[i + 1][0] == '\0') {
                options.error = "--sim-dir needs a folder";
                return options;
            }
            options.sim_dir = argv[++i];
        } else if(argument.rfind("--sim-dir=", 0) == 0) {
            options.sim_dir = argument.substr(std::strlen("--sim-dir="));
            if(options.sim_dir.empty()) {
                options.error = "--sim-dir needs a folder";
                return options;
            }
        } else {
            options.error = "unknown option '" + argument + "'";
            return options;
        }
    }
    return options;
}

} // namespace sim_board
