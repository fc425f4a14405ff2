// The console mode of orvex_host: the prompt at a terminal, or the commands
// of -c or of standard input, one per line; with `cli` and -c, each command
// is a line for the device's command line instead.
//
// Threads: run() on the main thread; the frames and events it shows come on
// the link's and the board connection's threads (see Emulator).
#ifndef ORVEX_HOST_CONSOLE_MODE_H
#define ORVEX_HOST_CONSOLE_MODE_H

#include "host_emulator/channels/backup.h"
#include "host_emulator/channels/cli.h"
#include "host_emulator/channels/ethernet.h"
#include "host_emulator/program/commands.h"
#include "host_emulator/program/emulator.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvex_host {

class ConsoleMode : private Emulator {
public:
    ConsoleMode(const Options& options, Console& console, int signal_fd) : Emulator(options, console, signal_fd) {}

    // Attaches and runs the commands; the program's exit status.
    int run();

private:
    void show_frame(const Frame& frame);
    bool execute(const Command& command, bool* quit);
    bool send_preset(const Command& command);
    bool send_raw(const Command& command);
    bool send_board(const Command& command);
    bool show_status();
    bool wait_linked(const Command& command);
    bool expect(const Command& command);
    bool run_wifi(const Command& command);
    bool show_eth_stats();
    // backup read|restore|wipe. Restore and wipe without --yes ask first:
    // the next line entered answers (take_confirmation).
    bool run_backup(const Command& command);
    bool backup_read_into(BackupClient& client, const std::string& file);
    // The answer to a pending question: "yes" runs the command, anything
    // else cancels it (a failure, so a script stops).
    bool take_confirmation(const std::string& line);
    // One line in the device's command line, through a session of the
    // emulator's own (opened on first use, again after the device restarted
    // or the shell ended).
    bool run_cli_line(const std::string& text);
    bool open_cli_session(std::string* why);
    void close_cli_session();
    // Until the shell's output since `mark` ends with its prompt, or the
    // shell ended: true; false on time-out, a restart or a stop.
    bool wait_prompt(size_t mark, Clock::time_point deadline, std::string* why);
    int timeout_of(const Command& command) const {
        return command.timeout_ms >= 0 ? command.timeout_ms : options_.timeout_ms;
    }
    // Tells the user when a command has to wait for the link.
    void note_waiting_for_link();

    // The session of `cli TEXT`; it goes before the base's link, to which it
    // gives channel 4 back.
    std::unique_ptr<CliClient> cli_;
    // Channel 2 without --tap: whole frames (long ones joined) are shown.
    std::unique_ptr<EthernetClient> ethernet_;
    // Channel 6, opened on first use.
    std::unique_ptr<BackupClient> backup_;
    std::optional<Command> awaiting_confirmation_;
    uint64_t cli_connection_ = 0; // the connection it was opened on
    uint64_t cli_ends_ = 0;       // the shell's ends seen when it opened
};

} // namespace orvex_host

#endif
