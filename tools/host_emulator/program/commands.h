// The commands of orvex_host, parsed from one line of text. Pure functions.
#ifndef ORVEX_HOST_COMMANDS_H
#define ORVEX_HOST_COMMANDS_H

#include "records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvex_host {

enum class CommandKind {
    Empty,  // blank line or comment
    Help,
    Status,
    Preset, // status light command on channel 3
    Raw,    // one frame on any channel
    Resync,
    Board,  // one or more board.sock requests
    Leds,   // show LED colour events or not
    Wait,
    Quit,
};

struct Command {
    CommandKind kind = CommandKind::Empty;
    StatusLightsPreset preset = StatusLightsPreset::Off;
    Color color;
    uint8_t channel = 0;
    std::vector<uint8_t> payload;
    std::vector<std::string> board_lines;
    int board_pause_ms = 0; // between the board lines
    bool on = false;
    int wait_ms = 0;
};

// Splits on blanks; nothing else is special.
std::vector<std::string> split_words(const std::string& line);

// The command on `line`; nothing, with a message for people in `error`, when
// it is not understood. A line whose first word starts with '#' is a comment.
std::optional<Command> parse_command(const std::string& line, std::string* error);

// The list of commands, for `help` and --help.
std::string commands_help();

} // namespace orvex_host

#endif
