// The board's start-up code: runs before the firmware's main(), as a reset
// handler does on the device. It reads the command line, sets up the board
// (sockets, log, state folder, the levels held on the board), then calls the
// firmware's main().
//
// It takes the place of main() at link time (-Wl,--wrap=main, set by the
// sim_board library), so the C runtime has finished every static
// initialisation before it runs: the board's threads and listeners call
// into the stand-ins and the kernel port (the tick of each event), whose
// static objects must be constructed by then. An .init_array entry would
// run before the static constructors of libraries later on the link line.
#include "board_internal.h"
#include "options_internal.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int __real_main(void);

extern "C" int __wrap_main(int argc, char** argv, char** /*envp*/) {
    sim_board::Options options = sim_board::parse_options(argc, argv);
    if(options.help) {
        std::fputs(sim_board::usage_text(), stdout);
        std::fflush(stdout);
        _exit(0);
    }
    if(!options.error.empty()) {
        std::fprintf(stderr, "orvex_firmware: %s\n\n%s", options.error.c_str(), sim_board::usage_text());
        _exit(2);
    }

    // Levels held on the board across a reset (none after a power-on).
    std::string handed_over;
    const char* text = std::getenv(sim_board::kLevelsEnvironment);
    const bool after_reset = text != nullptr;
    if(after_reset) {
        handed_over = text;
        unsetenv(sim_board::kLevelsEnvironment);
    }

    std::vector<std::string> arguments(argv, argv + argc);
    std::string error;
    if(!sim_board::board_start(options, arguments, after_reset ? handed_over.c_str() : nullptr, &error)) {
        std::fprintf(stderr, "orvex_firmware: %s\n", error.c_str());
        _exit(1);
    }
    return __real_main();
}
