#include "protocol.h"

#include <charconv>
#include <vector>

namespace sim_board {

namespace {

constexpr const char* kButtonNames[kButtonCount] = {"ok", "back", "start"};
constexpr const char* kPositionNames[kSwitchPositionCount] = {"busy", "status", "off", "apps",
                                                              "settings"};

std::vector<std::string_view> split(std::string_view text, char separator_a, char separator_b) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while(i < text.size()) {
        while(i < text.size() && (text[i] == separator_a || text[i] == separator_b)) i++;
        size_t start = i;
        while(i < text.size() && text[i] != separator_a && text[i] != separator_b) i++;
        if(i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

bool find_button(std::string_view word, Button* button) {
    for(int i = 0; i < kButtonCount; i++) {
        if(word == kButtonNames[i]) {
            *button = static_cast<Button>(i);
            return true;
        }
    }
    return false;
}

bool find_position(std::string_view word, SwitchPosition* position) {
    for(int i = 0; i < kSwitchPositionCount; i++) {
        if(word == kPositionNames[i]) {
            *position = static_cast<SwitchPosition>(i);
            return true;
        }
    }
    return false;
}

// A signed decimal 32-bit integer with an optional leading '+' or '-'.
bool parse_int32(std::string_view word, int32_t* value) {
    if(!word.empty() && word[0] == '+') {
        word.remove_prefix(1);
        if(!word.empty() && word[0] == '-') return false;
    }
    if(word.empty() || word[0] == '+') return false;
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, *value, 10);
    return ec == std::errc() && ptr == end;
}

bool printable(std::string_view word) {
    for(char c : word) {
        if(static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return false;
    }
    return true;
}

} // namespace

const char* button_name(Button button) {
    return kButtonNames[static_cast<int>(button)];
}

const char* switch_position_name(SwitchPosition position) {
    return kPositionNames[static_cast<int>(position)];
}

std::string encode_levels(const Levels& levels) {
    std::string text;
    std::string pressed;
    for(int i = 0; i < kButtonCount; i++) {
        if(!levels.pressed[i]) continue;
        if(!pressed.empty()) pressed += ",";
        pressed += kButtonNames[i];
    }
    if(!pressed.empty()) text += "press=" + pressed + ";";
    text += std::string("switch=") + switch_position_name(levels.position);
    if(levels.sync_pulled) text += ";sync=pull";
    if(levels.cts_held) text += ";cts=hold";
    return text;
}

bool decode_levels(std::string_view text, Levels* levels) {
    Levels decoded;
    for(std::string_view field : split(text, ';', ';')) {
        size_t equals = field.find('=');
        if(equals == std::string_view::npos) return false;
        std::string_view key = field.substr(0, equals);
        std::string_view value = field.substr(equals + 1);
        if(key == "press") {
            for(std::string_view name : split(value, ',', ',')) {
                Button button;
                if(!find_button(name, &button)) return false;
                decoded.pressed[static_cast<int>(button)] = true;
            }
        } else if(key == "switch") {
            if(!find_position(value, &decoded.position)) return false;
        } else if(key == "sync") {
            if(value != "pull") return false;
            decoded.sync_pulled = true;
        } else if(key == "cts") {
            if(value != "hold") return false;
            decoded.cts_held = true;
        } else {
            return false;
        }
    }
    *levels = decoded;
    return true;
}

const char* help_text() {
    return "commands: sync pull|release; button ok|back|start press|release; "
           "switch busy|status|off|apps|settings; encoder move N; cts hold|release; "
           "fault check THREAD; fault hardfault|busfault|usagefault; state; reset; help";
}

ParseResult parse_request(std::string_view line, Request* request, std::string* error) {
    if(!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> words = split(line, ' ', '\t');
    if(words.empty()) return ParseResult::Empty;

    auto usage = [&](const char* text) {
        *error = std::string("usage: ") + text;
        return ParseResult::Error;
    };
    std::string_view command = words[0];
    size_t arguments = words.size() - 1;
    Request parsed;

    if(command == "sync") {
        if(arguments != 1) return usage("sync pull|release");
        if(words[1] == "pull") {
            parsed.kind = Request::Kind::SyncPull;
        } else if(words[1] == "release") {
            parsed.kind = Request::Kind::SyncRelease;
        } else {
            return usage("sync pull|release");
        }
    } else if(command == "button") {
        if(arguments != 2 || !find_button(words[1], &parsed.button)) {
            return usage("button ok|back|start press|release");
        }
        if(words[2] == "press") {
            parsed.press = true;
        } else if(words[2] == "release") {
            parsed.press = false;
        } else {
            return usage("button ok|back|start press|release");
        }
        parsed.kind = Request::Kind::Button;
    } else if(command == "switch") {
        if(arguments != 1 || !find_position(words[1], &parsed.position)) {
            return usage("switch busy|status|off|apps|settings");
        }
        parsed.kind = Request::Kind::Switch;
    } else if(command == "encoder") {
        if(arguments != 2 || words[1] != "move" || !parse_int32(words[2], &parsed.steps)) {
            return usage("encoder move N (N a signed 32-bit decimal integer)");
        }
        parsed.kind = Request::Kind::EncoderMove;
    } else if(command == "cts") {
        if(arguments != 1) return usage("cts hold|release");
        if(words[1] == "hold") {
            parsed.kind = Request::Kind::CtsHold;
        } else if(words[1] == "release") {
            parsed.kind = Request::Kind::CtsRelease;
        } else {
            return usage("cts hold|release");
        }
    } else if(command == "fault") {
        const char* fault_usage = "fault check THREAD | fault hardfault|busfault|usagefault";
        if(arguments == 2 && words[1] == "check") {
            if(!printable(words[2]) || words[2].size() > 31) return usage(fault_usage);
            parsed.kind = Request::Kind::FaultCheck;
            parsed.thread = std::string(words[2]);
        } else if(arguments == 1 && words[1] == "hardfault") {
            parsed.kind = Request::Kind::Fault;
            parsed.fault = FaultKind::HardFault;
        } else if(arguments == 1 && words[1] == "busfault") {
            parsed.kind = Request::Kind::Fault;
            parsed.fault = FaultKind::BusFault;
        } else if(arguments == 1 && words[1] == "usagefault") {
            parsed.kind = Request::Kind::Fault;
            parsed.fault = FaultKind::UsageFault;
        } else {
            return usage(fault_usage);
        }
    } else if(command == "reset" || command == "state" || command == "help") {
        if(arguments != 0) return usage(command == "reset" ? "reset" : command == "state" ? "state" : "help");
        parsed.kind = command == "reset"   ? Request::Kind::Reset
                      : command == "state" ? Request::Kind::State
                                           : Request::Kind::Help;
    } else {
        std::string shown(command.substr(0, 32));
        if(!printable(shown)) shown = "?";
        *error = "unknown command '" + shown + "'";
        return ParseResult::Error;
    }
    *request = std::move(parsed);
    return ParseResult::Request;
}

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
