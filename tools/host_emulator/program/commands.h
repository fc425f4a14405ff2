// The commands of orvex_host, parsed from one line of text. Pure functions.
#ifndef ORVEX_HOST_COMMANDS_H
#define ORVEX_HOST_COMMANDS_H

#include "host_emulator/channels/status_lights.h"
#include "host_emulator/channels/wifi.h"
#include "host_emulator/frame_codec.h"
#include "host_emulator/program/expect.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvex_host {

enum class BackupVerb { Read, Restore, Wipe };

enum class CommandKind {
    Empty,  // blank line or comment
    Help,
    Status,
    Preset,     // status light command on channel 3
    Raw,        // one frame, well-formed or not
    Resync,
    Board,      // one or more board.sock requests
    Leds,       // show LED colour events or not
    Wait,       // a while
    WaitLinked, // until frames move
    Expect,     // a frame or input event from the device, or the run fails
    Cli,        // a line in the device's command line
    Wifi,       // a request on channel 1
    EthStats,   // the data channel's counters (and the TAP's)
    Backup,     // the key area on channel 6: read, restore or wipe
    Quit,
};

struct Command {
    CommandKind kind = CommandKind::Empty;
    StatusLightsPreset preset = StatusLightsPreset::Off;
    Color color;
    WireFrameRecipe raw;                   // Raw
    std::vector<std::string> board_lines;
    int board_pause_ms = 0;              // between the board lines
    bool board_waits_for_link = false;   // the board's controls: their input events need the link
    bool on = false;
    int wait_ms = 0;
    Expectation expectation;             // Expect
    int timeout_ms = -1;                 // WaitLinked, Expect: --timeout S; -1 for the program's
                                         // (Wifi: -1 for the request's own)
    WifiRequestKind wifi_request = WifiRequestKind::GetInfo; // Wifi
    WifiConnectParams wifi_params;                           // Wifi: Connect's
    std::string text;                    // Cli: the rest of the line as typed
    BackupVerb backup_verb = BackupVerb::Read; // Backup
    std::string backup_file;                   // Backup: read's and restore's FILE
    bool backup_confirmed = false;             // Backup: --yes (restore, wipe)
};

// Splits on blanks; nothing else is special.
std::vector<std::string> split_words(const std::string& line);

// The command on `line`; nothing, with a message for people in `error`, when
// it is not understood. A line whose first word starts with '#' is a comment.
// Words are separated by blanks; only `cli` takes the rest of its line as it
// stands.
std::optional<Command> parse_command(const std::string& line, std::string* error);

// The list of commands, for `help` and --help.
std::string commands_help();

} // namespace orvex_host

#endif
