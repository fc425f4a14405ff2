#include "commands.h"

#include "frame_codec.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace orvex_host {

namespace {

// Longer than the device's debounce (about 22 ms): a shorter press is a bounce.
constexpr int kClickHoldMs = 100;

bool parse_level(const std::string& word, uint8_t* level) {
    if(word.empty() || word.size() > 3) return false;
    int value = 0;
    for(char c : word) {
        if(c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if(value > 255) return false;
    *level = static_cast<uint8_t>(value);
    return true;
}

bool parse_hex_color(std::string word, Color* color) {
    if(!word.empty() && word[0] == '#') word.erase(0, 1);
    if(word.size() != 6) return false;
    std::optional<std::vector<uint8_t>> bytes = parse_hex_bytes({word});
    if(!bytes) return false;
    *color = Color{(*bytes)[0], (*bytes)[1], (*bytes)[2]};
    return true;
}

bool fail(std::string* error, const std::string& message) {
    if(error != nullptr) *error = message;
    return false;
}

bool parse_preset_command(const std::vector<std::string>& words, Command* command, std::string* error) {
    const char* usage = "usage: preset off | static R G B | fade R G B | rainbow  (R G B: 0..255 each, or #RRGGBB)";
    if(words.size() < 2) return fail(error, usage);
    std::optional<StatusLightsPreset> preset = parse_preset(words[1]);
    if(!preset) return fail(error, "unknown preset '" + words[1] + "'; " + usage);
    command->kind = CommandKind::Preset;
    command->preset = *preset;
    if(words.size() == 2) {
        if(preset_uses_color(*preset)) return fail(error, std::string("preset ") + preset_name(*preset) +
                                                              " needs a colour: R G B (0..255 each) or #RRGGBB");
        return true;
    }
    if(words.size() == 3 && parse_hex_color(words[2], &command->color)) return true;
    if(words.size() == 5 && parse_level(words[2], &command->color.r) && parse_level(words[3], &command->color.g) &&
       parse_level(words[4], &command->color.b)) {
        return true;
    }
    return fail(error, "bad colour; " + std::string(usage));
}

bool parse_raw_command(const std::vector<std::string>& words, Command* command, std::string* error) {
    const char* usage = "usage: raw CHANNEL [HEX BYTES...]  (CHANNEL 0..15 or a name such as status_lights)";
    if(words.size() < 2) return fail(error, usage);
    std::optional<uint8_t> channel = parse_channel(words[1]);
    if(!channel) return fail(error, "unknown channel '" + words[1] + "'; " + usage);
    std::string hex_error;
    std::optional<std::vector<uint8_t>> payload =
        parse_hex_bytes(std::vector<std::string>(words.begin() + 2, words.end()), &hex_error);
    if(!payload) return fail(error, hex_error);
    if(payload->size() > kMaxPayload) {
        return fail(error, "a frame holds at most " + std::to_string(kMaxPayload) + " bytes (got " +
                               std::to_string(payload->size()) + ")");
    }
    command->kind = CommandKind::Raw;
    command->channel = *channel;
    command->payload = std::move(*payload);
    return true;
}

std::string join(const std::vector<std::string>& words, size_t from) {
    std::string line;
    for(size_t i = from; i < words.size(); i++) {
        if(!line.empty()) line += ' ';
        line += words[i];
    }
    return line;
}

} // namespace

std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for(char c : line) {
        if(c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if(!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if(!word.empty()) words.push_back(std::move(word));
    return words;
}

std::optional<Command> parse_command(const std::string& line, std::string* error) {
    std::vector<std::string> words = split_words(line);
    Command command;
    if(words.empty() || words[0][0] == '#') return command; // blank or a comment line
    const std::string& verb = words[0];
    bool ok = true;
    if(verb == "help" || verb == "?") {
        command.kind = CommandKind::Help;
    } else if(verb == "status") {
        command.kind = CommandKind::Status;
    } else if(verb == "preset") {
        ok = parse_preset_command(words, &command, error);
    } else if(verb == "raw") {
        ok = parse_raw_command(words, &command, error);
    } else if(verb == "resync") {
        command.kind = CommandKind::Resync;
    } else if(verb == "board") {
        if(words.size() < 2) {
            fail(error, "usage: board REQUEST...  (e.g. board state; see board help)");
            return std::nullopt;
        }
        command.kind = CommandKind::Board;
        command.board_lines = {join(words, 1)};
    } else if(verb == "button" || verb == "switch" || verb == "encoder") {
        // The board's own requests, passed on as they stand.
        command.kind = CommandKind::Board;
        command.board_lines = {join(words, 0)};
    } else if(verb == "click") {
        if(words.size() != 2) {
            fail(error, "usage: click ok|back|start");
            return std::nullopt;
        }
        command.kind = CommandKind::Board;
        command.board_lines = {"button " + words[1] + " press", "button " + words[1] + " release"};
        command.board_pause_ms = kClickHoldMs;
    } else if(verb == "leds") {
        if(words.size() != 2 || (words[1] != "on" && words[1] != "off")) {
            fail(error, "usage: leds on|off");
            return std::nullopt;
        }
        command.kind = CommandKind::Leds;
        command.on = words[1] == "on";
    } else if(verb == "wait") {
        char* end = nullptr;
        errno = 0;
        const double seconds = words.size() == 2 ? std::strtod(words[1].c_str(), &end) : -1;
        if(words.size() != 2 || errno != 0 || end == nullptr || *end != '\0' || !(seconds >= 0) || seconds > 3600) {
            fail(error, "usage: wait SECONDS  (0..3600, fractions allowed)");
            return std::nullopt;
        }
        command.kind = CommandKind::Wait;
        command.wait_ms = static_cast<int>(std::lround(seconds * 1000));
    } else if(verb == "quit" || verb == "exit") {
        command.kind = CommandKind::Quit;
    } else {
        fail(error, "unknown command '" + verb + "' (type 'help' for the list)");
        return std::nullopt;
    }
    if(!ok) return std::nullopt;
    return command;
}

std::string commands_help() {
    return "Commands:\n"
           "  preset off                 status light off\n"
           "  preset static R G B        steady colour (R G B 0..255 each, or #RRGGBB)\n"
           "  preset fade R G B          the colour fading in and out (2.56 s)\n"
           "  preset rainbow             dim hues cycling (4.1 s a turn)\n"
           "  raw CHANNEL [HEX...]       one frame on a channel (0..15 or a name: input, wifi,\n"
           "                             wifi_data, status_lights, cli, ble, crypto_backup,\n"
           "                             matter, debug), payload as hex bytes: raw 3 01 00 80 ff\n"
           "  resync                     ask the device to re-synchronise (pulls the sync line)\n"
           "  button ok|back|start press|release, switch POSITION, encoder move N\n"
           "                             move the board's controls (sent to board.sock)\n"
           "  click ok|back|start        press a button for 100 ms\n"
           "  board REQUEST...           any board.sock request: board state, board reset, ...\n"
           "  leds on|off                show the LED colour as the board reports it\n"
           "  status                     link state, counters and the board's levels\n"
           "  wait SECONDS               show events for a while (for scripts)\n"
           "  help                       this list\n"
           "  quit                       leave (also Ctrl-D, or Ctrl-C on an empty line)\n";
}

} // namespace orvex_host
