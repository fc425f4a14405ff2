// The line protocol of board.sock (docs/board-protocol.md): parsing requests,
// formatting answers and events, and the board levels kept across a reset.
// Pure functions, no I/O; any thread.
#ifndef SIM_BOARD_PROTOCOL_H
#define SIM_BOARD_PROTOCOL_H

#include <cstdint>
#include <string>
#include <string_view>

namespace sim_board {

// Longest request line accepted, without its terminator.
constexpr size_t kMaxLineLength = 256;

enum class Button { Ok = 0, Back = 1, Start = 2 };
constexpr int kButtonCount = 3;

enum class SwitchPosition { Busy = 0, Status = 1, Off = 2, Apps = 3, Settings = 4 };
constexpr int kSwitchPositionCount = 5;

enum class FaultKind { HardFault, BusFault, UsageFault };

// The status LED's colour from the PWM block: red, green and blue are
// channels 0, 2 and 3; each level = duty x 256 / period, rounded to the
// nearest level (the PWM's duty = period x level / 256 is cut to whole
// counts, so rounding gives back the level that was set), at most 255; a
// stopped block is dark.
struct LedColour {
    uint32_t red = 0;
    uint32_t green = 0;
    uint32_t blue = 0;
    bool operator==(const LedColour&) const = default;
};
LedColour led_colour(const uint32_t duty[4], uint32_t period, bool running);

const char* button_name(Button button);
const char* switch_position_name(SwitchPosition position);

// What the outside world holds on the board. Power-on: all buttons released,
// the switch at `off`, the sync line and CTS released.
struct Levels {
    bool pressed[kButtonCount] = {false, false, false};
    SwitchPosition position = SwitchPosition::Off;
    bool sync_pulled = false;
    bool cts_held = false;

    bool operator==(const Levels&) const = default;
};

// Text form of the levels, handed to the next process image on `reset`:
// "press=ok,start;switch=apps;sync=pull;cts=hold" (fields may be absent).
std::string encode_levels(const Levels& levels);
// False (and `levels` untouched) when the text is malformed.
bool decode_levels(std::string_view text, Levels* levels);

struct Request {
    enum class Kind {
        SyncPull,
        SyncRelease,
        Button,
        Switch,
        EncoderMove,
        CtsHold,
        CtsRelease,
        FaultCheck,
        Fault,
        Reset,
        State,
        Help,
    };
    Kind kind = Kind::Help;
    Button button = Button::Ok;
    bool press = false;
    SwitchPosition position = SwitchPosition::Off;
    int32_t steps = 0;
    std::string thread;
    FaultKind fault = FaultKind::HardFault;
};

enum class ParseResult {
    Request, // `request` is filled
    Empty,   // a blank line: ignored, not answered
    Error,   // `error` holds the text to send after "err "
};

// Parses one request line (without "\n"; a trailing "\r" is ignored).
ParseResult parse_request(std::string_view line, Request* request, std::string* error);

// The one-line summary of the grammar answered to `help`.
const char* help_text();

} // namespace sim_board

#endif
