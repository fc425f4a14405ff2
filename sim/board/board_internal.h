// The virtual board: the device as the outside world sees it.
//
// Started once per process image, before the firmware's main(), by the
// start-up code in startup.cpp. With a simulation folder it creates there
// board.sock (the line protocol of docs/board-protocol.md, several clients)
// and the state/ folder, and every registered part (part.h) adds its own:
// the peripherals' intercom.sock and uart_log.txt, the network processor's
// identity in state/. Without a folder only the log UART reaches standard
// output.
//
// The board never makes the device wait on a client: events go to bounded
// per-client queues and are dropped for a client that does not read.
#ifndef SIM_BOARD_BOARD_INTERNAL_H
#define SIM_BOARD_BOARD_INTERNAL_H

#include "options_internal.h"

#include <string>
#include <vector>

namespace sim_board {

// The environment variable that carries the levels held on the board into
// the process image that a `reset` executes: the parts' hand-over fields
// "key=value", separated by ';'.
constexpr const char* kLevelsEnvironment = "ORVEX_BOARD_LEVELS";

// Builds the board for this process image and starts its threads. `argv` is
// kept for `reset`; `handed_over` (null after a power-on) is the text of
// kLevelsEnvironment left by the previous image: its levels are applied
// before the device starts (malformed: a warning and the power-on levels),
// and the log goes on instead of starting anew. Returns false with `error`
// set when the folder, a socket or a part cannot be set up.
// Context: start-up, once per process image. Locks: none.
bool board_start(const Options& options, const std::vector<std::string>& argv, const char* handed_over,
                 std::string* error);

// Replaces this process image by a fresh one of the same binary, with the
// same arguments and the levels held on the board. Context: board thread.
// Locks: none.
[[noreturn]] void reset_image();

} // namespace sim_board

#endif
