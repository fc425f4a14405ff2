// The firmware binary's command line on the host (the board's options).
// Pure functions. Context: any host thread. Locks: none.
#ifndef SIM_BOARD_OPTIONS_INTERNAL_H
#define SIM_BOARD_OPTIONS_INTERNAL_H

#include <string>

namespace sim_board {

struct Options {
    bool help = false;
    std::string sim_dir; // empty: no sockets, log to standard output only
    std::string error;   // non-empty: the command line was not understood
};

Options parse_options(int argc, char** argv);
const char* usage_text();

} // namespace sim_board

#endif
