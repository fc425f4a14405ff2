/*
 * Translates buttons and switch positions to and from their lowercase names. It also turns the
 * board's input levels into key=value fields and reads such fields back, one at a time, into a
 * Levels. led_colour scales three PWM duty values against the period into 0 to 255 channel levels.
 */
#include "periph_board_internal.h"

namespace sim_board {

namespace {

// Both tables are indexed by enum value, so their order must match the enums' order.
constexpr const char* kButtonNames[kButtonCount] = {"ok", "back", "start"};
constexpr const char* kPositionNames[kSwitchPositionCount] = {"busy", "status", "off", "apps", "settings"};

} // namespace

const char* button_name(Button button) {
    return kButtonNames[static_cast<int>(button)];
}

const char* switch_position_name(SwitchPosition position) {
    return kPositionNames[static_cast<int>(position)];
}

// Exact, case-sensitive match; on no match *button is not written.
bool find_button(std::string_view word, Button* button) {
    for(int i = 0; i < kButtonCount; i++) {
        if(word == kButtonNames[i]) {
            *button = static_cast<Button>(i);
            return true;
        }
    }
    return false;
}

bool find_switch_position(std::string_view word, SwitchPosition* position) {
    for(int i = 0; i < kSwitchPositionCount; i++) {
        if(word == kPositionNames[i]) {
            *position = static_cast<SwitchPosition>(i);
            return true;
        }
    }
    return false;
}

// Buttons are joined with commas in table order, so ok and start give "press=ok,start". press is
// omitted when none is pressed, switch is always written, and sync and cts appear only when set.
void encode_levels(const Levels& levels, std::vector<std::string>* fields) {
    std::string pressed;
    for(int i = 0; i < kButtonCount; i++) {
        if(!levels.pressed[i]) continue;
        if(!pressed.empty()) pressed += ",";
        pressed += kButtonNames[i];
    }
    if(!pressed.empty()) fields->push_back("press=" + pressed);
    fields->push_back(std::string("switch=") + switch_position_name(levels.position));
    if(levels.sync_pulled) fields->push_back("sync=pull");
    if(levels.cts_held) fields->push_back("cts=hold");
}

// press decodes into a copy, so one unknown name leaves *levels unchanged. Empty names, as in
// "ok,,start", are skipped, and press only ever sets buttons. An unknown switch name returns false
// with the position untouched.
bool decode_level(std::string_view key, std::string_view value, Levels* levels) {
    if(key == "press") {
        Levels decoded = *levels;
        while(!value.empty()) {
            const size_t comma = value.find(',');
            const std::string_view name = value.substr(0, comma);
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
            if(name.empty()) continue;
            Button button;
            if(!find_button(name, &button)) return false;
            decoded.pressed[static_cast<int>(button)] = true;
        }
        *levels = decoded;
        return true;
    }
    if(key == "switch") return find_switch_position(value, &levels->position);
    if(key == "sync" && value == "pull") {
        levels->sync_pulled = true;
        return true;
    }
    if(key == "cts" && value == "hold") {
        levels->cts_held = true;
        return true;
    }
    return false;
}

// Each level is value*256/period rounded to nearest, capped at 255. With period 1000, duty 500
// gives 128 and duty 1000 gives 256, capped to 255. duty[1] is not used.
LedColour led_colour(const uint32_t duty[4], uint32_t period, bool running) {
    LedColour colour;
    if(!running || period == 0) return colour;
    auto level = [period](uint32_t value) {
        uint64_t scaled = (static_cast<uint64_t>(value) * 256u + period / 2) / period;
        return static_cast<uint32_t>(scaled < 255 ? scaled : 255);
    };
    colour.red = level(duty[0]);
    colour.green = level(duty[2]);
    colour.blue = level(duty[3]);
    return colour;
}

} // namespace sim_board
