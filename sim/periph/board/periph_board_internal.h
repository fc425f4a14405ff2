// What the peripherals' board part holds and how it reads and writes it:
// the names of the buttons and switch positions, the levels held on the
// board (and their hand-over across a reset), and the LED colour read from
// the PWM block. Pure functions. Context: any host thread. Locks: none.
#ifndef SIM_PERIPH_BOARD_PERIPH_BOARD_INTERNAL_H
#define SIM_PERIPH_BOARD_PERIPH_BOARD_INTERNAL_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim_board {

enum class Button { Ok = 0, Back = 1, Start = 2 };
constexpr int kButtonCount = 3;

enum class SwitchPosition { Busy = 0, Status = 1, Off = 2, Apps = 3, Settings = 4 };
constexpr int kSwitchPositionCount = 5;

const char* button_name(Button button);
const char* switch_position_name(SwitchPosition position);
// False when the word names no button / position.
bool find_button(std::string_view word, Button* button);
bool find_switch_position(std::string_view word, SwitchPosition* position);

// What the outside world holds on the board. Power-on: all buttons released,
// the switch at `off`, the sync line and CTS released.
struct Levels {
    bool pressed[kButtonCount] = {false, false, false};
    SwitchPosition position = SwitchPosition::Off;
    bool sync_pulled = false;
    bool cts_held = false;

    bool operator==(const Levels&) const = default;
};

// The hand-over fields of the levels, for the next process image:
// "press=ok,start", "switch=apps", "sync=pull", "cts=hold" (press, sync and
// cts only when held).
void encode_levels(const Levels& levels, std::vector<std::string>* fields);
// Takes one hand-over field into `levels`; false (and `levels` untouched)
// for a key that is not one of these or a malformed value.
bool decode_level(std::string_view key, std::string_view value, Levels* levels);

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

} // namespace sim_board

#endif
