// The board.sock server: clients, their bounded queues, events, and the
// line grammar's framing (lines, over-long lines, end of file). What a line
// asks for is carried out by the registered verbs (protocol_internal.h).
//
// One board thread owns the set of clients, reads requests and carries them
// out; any thread may queue an answer or an event under the client lock.
// The device never waits on a client: a client that does not read loses
// events (and answers) once its 64 KiB queue is full.
#ifndef SIM_BOARD_SERVER_INTERNAL_H
#define SIM_BOARD_SERVER_INTERNAL_H

#include <string>

namespace sim_board {

// Listens on `path` (board.sock); false with `error` set when it cannot.
// The server then takes events (post_event) and, once started, clients.
// Start-up, once per process image.
bool server_listen(const std::string& path, std::string* error);

// Starts the board thread. Start-up, after server_listen.
void server_start();

} // namespace sim_board

#endif
