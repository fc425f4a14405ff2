// The virtual board: the device as the outside world sees it.
//
// Started once per process image, before the firmware's main(), by the
// start-up code in startup.cpp. With a simulation folder it creates there:
//   intercom.sock  USART0's raw bytes, one peer at a time
//   board.sock     the line protocol of docs/board-protocol.md, several clients
//   uart_log.txt   the log UART's bytes (also copied to standard output)
//   state/         what survives a restart (handed to the network processor)
// Without one it only copies the log UART to standard output.
//
// The board never makes the device wait on a client: events go to bounded
// per-client queues and are dropped for a client that does not read; the
// intercom transmitter blocks only while a connected peer does not read (as
// a host holding CTS would), and drops its bytes while no peer is connected.
#ifndef SIM_BOARD_BOARD_H
#define SIM_BOARD_BOARD_H

#include "options.h"
#include "protocol.h"

#include <string>
#include <vector>

namespace sim_board {

// The environment variable that carries the board levels into the process
// image that a `reset` executes.
constexpr const char* kLevelsEnvironment = "ORVEX_BOARD_LEVELS";

// Builds the board for this process image and starts its threads. `argv` is
// kept for `reset`; `levels` are applied before the device starts;
// `after_reset` (this image was started by `reset`) keeps the log file going
// instead of starting a new one. Returns false with `error` set when the
// folder or a socket cannot be set up. Reset context only, once per process
// image.
bool board_start(const Options& options, const std::vector<std::string>& argv,
                 const Levels& levels, bool after_reset, std::string* error);

} // namespace sim_board

#endif
