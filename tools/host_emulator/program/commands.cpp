/*
 * Turns one line, typed by a person or read from a script, into a Command. split_words cuts the
 * line into words, and parse_command picks a branch by the first word; each branch, or a per-verb
 * helper, fills the Command's fields, or writes a message to *error and yields nothing. Options
 * such as --timeout, --size and --check are taken out of the word list first by take_option, so
 * the words left behind are all positional. Blank lines, and lines whose first word starts with
 * '#', come back as a default Command. commands_help returns the text that lists every verb.
 */
#include "host_emulator/program/commands.h"

#include "host_emulator/frame_codec.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace orvex_host {

namespace {

// Longer than the device's debounce (about 22 ms): a shorter press is a bounce.
constexpr int kClickHoldMs = 100;

// Accepts one to three decimal digits and nothing else: no sign, no blank. "255" gives 255, while
// "256" fails the range check and "0255" fails the length check. Checking the length first caps
// value at 999 before the range test.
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

// One leading '#' is optional. What is left must be exactly six characters, and the first three
// bytes parse_hex_bytes makes of them are read as red, green and blue, in that order.
bool parse_hex_color(std::string word, Color* color) {
    if(!word.empty() && word[0] == '#') word.erase(0, 1);
    if(word.size() != 6) return false;
    std::optional<std::vector<uint8_t>> bytes = parse_hex_bytes({word});
    if(!bytes) return false;
    *color = Color{(*bytes)[0], (*bytes)[1], (*bytes)[2]};
    return true;
}

// Writes the message only when the caller passed somewhere to put it, and always returns false, so
// a parser can end with `return fail(...)`.
bool fail(std::string* error, const std::string& message) {
    if(error != nullptr) *error = message;
    return false;
}

// words[1] names the preset. With no further word, the preset must be one that needs no colour. A
// third word is tried as #RRGGBB, and a fifth as the last of three decimal levels. Any other
// count, such as four words, is a bad colour.
bool parse_preset_command(const std::vector<std::string>& words, Command* command, std::string* error) {
    const char* usage = "usage: preset off | static R G B | fade R G B | rainbow  (R G B: 0..255 each, or #RRGGBB)";
    if(words.size() < 2) return fail(error, usage);
    std::optional<StatusLightsPreset> preset = parse_preset(words[1]);
    if(!preset) return fail(error, "unknown preset '" + words[1] + "'; " + usage);
    command->kind = CommandKind::Preset;
    command->preset = *preset;
    // A preset for which preset_uses_color is true cannot stand without a colour. A colour given
    // to one that uses none is still accepted by the branches below.
    if(words.size() == 2) {
        if(preset_uses_color(*preset)) return fail(error, std::string("preset ") + preset_name(*preset) +
                                                              " needs a colour: R G B (0..255 each) or #RRGGBB");
        return true;
    }
    // The levels are written into command->color as they parse, so a failure can leave some of
    // them set. parse_command then returns nothing, so that Command is never used.
    if(words.size() == 3 && parse_hex_color(words[2], &command->color)) return true;
    if(words.size() == 5 && parse_level(words[2], &command->color.r) && parse_level(words[3], &command->color.g) &&
       parse_level(words[4], &command->color.b)) {
        return true;
    }
    return fail(error, "bad colour; " + std::string(usage));
}

// Takes "--name VALUE" or "--name=VALUE" out of `words`. False, with a
// message, when the option is given twice or without its value.
bool take_option(std::vector<std::string>* words, const std::string& name, std::optional<std::string>* value,
                 std::string* error) {
    // Every word is scanned, so the option may stand anywhere after the verb. A matched word is
    // erased without advancing i, so the word that moves into slot i is checked next.
    // "--timeout=2" takes one word and "--timeout 2" takes two. *value must start empty, because
    // finding it already set means the option was given twice, in either form.
    for(size_t i = 0; i < words->size();) {
        std::string& word = (*words)[i];
        // Compares only the first name.size()+1 characters. A word such as "--timeoutx" does not
        // match, and neither does a word shorter than the name plus '='.
        const bool inline_value = word.compare(0, name.size() + 1, name + "=") == 0;
        if(word != name && !inline_value) {
            i++;
            continue;
        }
        if(*value) return fail(error, name + " is given twice");
        if(inline_value) {
            *value = word.substr(name.size() + 1);
            words->erase(words->begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if(i + 1 >= words->size()) return fail(error, name + " needs a value");
        *value = (*words)[i + 1];
        words->erase(words->begin() + static_cast<std::ptrdiff_t>(i), words->begin() + static_cast<std::ptrdiff_t>(i) + 2);
    }
    return true;
}

// Seconds (0..3600, fractions allowed) as milliseconds.
bool parse_seconds(const std::string& word, int* ms) {
    // strtod leaves end at the start on an empty string, and end then points at '\0', so the
    // explicit empty check is what rejects "". Because end must reach the terminator, "2s" fails.
    // !(seconds >= 0) also rejects NaN, and "inf" fails the 3600 limit. lround rounds to the
    // nearest millisecond: "1.5" gives 1500 and "0.0004" gives 0.
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(word.c_str(), &end);
    if(word.empty() || errno != 0 || *end != '\0' || !(seconds >= 0) || seconds > 3600) return false;
    *ms = static_cast<int>(std::lround(seconds * 1000));
    return true;
}

// command->timeout_ms is left untouched when no --timeout is given. parse_wait_command treats a
// value of 0 or more as a sign that one was given.
bool parse_timeout_option(std::vector<std::string>* words, Command* command, std::string* error) {
    std::optional<std::string> timeout;
    if(!take_option(words, "--timeout", &timeout, error)) return false;
    if(timeout && !parse_seconds(*timeout, &command->timeout_ms)) {
        return fail(error, "--timeout takes seconds (0..3600, fractions allowed), not '" + *timeout + "'");
    }
    return true;
}

// In base 16 a leading 0x or 0X is dropped only when something follows it, so "0x" alone fails on
// 'x'. At most four hex or five decimal digits are allowed, so parsed stays at or below 99999
// before the 0xFFFF check. "65536" fails, and "0xffff" gives 65535.
bool parse_u16(const std::string& word, int base, uint16_t* value) {
    std::string_view digits = word;
    if(base == 16 && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
    }
    if(digits.empty() || digits.size() > (base == 16 ? 4u : 5u)) return false;
    unsigned long parsed = 0;
    for(char c : digits) {
        int digit = -1;
        if(c >= '0' && c <= '9') digit = c - '0';
        if(base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if(base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if(digit < 0) return false;
        parsed = parsed * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
    }
    if(parsed > 0xFFFF) return false;
    *value = static_cast<uint16_t>(parsed);
    return true;
}

// The words arrive by value, so erasing options leaves the caller's list intact. The options are
// removed before the positional words are read, so a --size or --check placed among the hex bytes
// is not taken as payload.
bool parse_raw_command(std::vector<std::string> words, Command* command, std::string* error) {
    const char* usage = "usage: raw CHANNEL [HEX...] [--size N] [--check HHHH|bad]  (CHANNEL 0..255 or a name "
                        "such as status_lights)";
    std::optional<std::string> size;
    std::optional<std::string> check;
    if(!take_option(&words, "--size", &size, error) || !take_option(&words, "--check", &check, error)) return false;
    if(words.size() < 2) return fail(error, usage);
    std::optional<uint8_t> channel = parse_channel_byte(words[1]);
    if(!channel) return fail(error, "unknown channel '" + words[1] + "'; " + usage);
    std::string hex_error;
    std::optional<std::vector<uint8_t>> payload =
        parse_hex_bytes(std::vector<std::string>(words.begin() + 2, words.end()), &hex_error);
    if(!payload) return fail(error, hex_error);
    // The limit counts only the payload bytes actually carried. --size may still put any value up
    // to 65535 in the frame's data_size, whatever the payload.
    if(payload->size() > kMaxPayload) {
        return fail(error, "a frame holds at most " + std::to_string(kMaxPayload) + " bytes (got " +
                               std::to_string(payload->size()) + ")");
    }
    WireFrameRecipe& recipe = command->raw;
    if(size) {
        uint16_t data_size;
        if(!parse_u16(*size, 10, &data_size)) return fail(error, "--size takes 0..65535, not '" + *size + "'");
        recipe.data_size = data_size;
    }
    // Only the exact word "bad" selects a failing check; anything else must parse as hex. With no
    // --check, recipe.check keeps its default.
    if(check && *check == "bad") {
        recipe.check = WireFrameRecipe::Check::Bad;
    } else if(check) {
        if(!parse_u16(*check, 16, &recipe.given_check)) {
            return fail(error, "--check takes bad or a 16-bit hex value (0x1234), not '" + *check + "'");
        }
        recipe.check = WireFrameRecipe::Check::Given;
    }
    command->kind = CommandKind::Raw;
    recipe.channel = *channel;
    recipe.payload = std::move(*payload);
    return true;
}

// With --timeout removed, every word after "expect" goes to parse_expectation, which fills in the
// error itself when it fails.
bool parse_expect_command(std::vector<std::string> words, Command* command, std::string* error) {
    if(!parse_timeout_option(&words, command, error)) return false;
    std::optional<Expectation> expectation =
        parse_expectation(std::vector<std::string>(words.begin() + 1, words.end()), error);
    if(!expectation) return false;
    command->kind = CommandKind::Expect;
    command->expectation = std::move(*expectation);
    return true;
}

// "wait linked" may carry --timeout. Plain "wait SECONDS" refuses one, because its seconds already
// are the wait: "wait 2 --timeout 1" fails with the usage text.
bool parse_wait_command(std::vector<std::string> words, Command* command, std::string* error) {
    const char* usage = "usage: wait SECONDS (0..3600, fractions allowed) | wait linked [--timeout S]";
    if(!parse_timeout_option(&words, command, error)) return false;
    if(words.size() == 2 && words[1] == "linked") {
        command->kind = CommandKind::WaitLinked;
        return true;
    }
    if(words.size() != 2 || command->timeout_ms >= 0 || !parse_seconds(words[1], &command->wait_ms)) {
        return fail(error, usage);
    }
    command->kind = CommandKind::Wait;
    return true;
}

// An SSID or passphrase: the word as it stands, or hex:HEX for any bytes.
bool parse_wifi_bytes(const std::string& word, std::string* bytes, std::string* error) {
    // Only the exact lower-case prefix "hex:" switches to hex, so "HEX:41" is taken as it stands.
    // Words never contain blanks, because split_words cuts at them, so hex: is the only way to
    // give a blank or any other byte.
    if(word.compare(0, 4, "hex:") != 0) {
        *bytes = word;
        return true;
    }
    std::string hex_error;
    std::optional<std::vector<uint8_t>> parsed = parse_hex_bytes({word.substr(4)}, &hex_error);
    if(!parsed) return fail(error, "bad " + word + ": " + hex_error);
    bytes->assign(parsed->begin(), parsed->end());
    return true;
}

// --yes may stand anywhere and sets backup_confirmed even when the rest fails to parse. read takes
// a file and refuses --yes, restore takes a file, and wipe takes no other word.
bool parse_backup_command(const std::vector<std::string>& words, Command* command, std::string* error) {
    const char* usage = "usage: backup read FILE | backup restore FILE [--yes] | backup wipe [--yes]";
    std::vector<std::string> plain;
    for(size_t i = 1; i < words.size(); i++) {
        if(words[i] == "--yes") {
            command->backup_confirmed = true;
        } else {
            plain.push_back(words[i]);
        }
    }
    if(plain.empty()) return fail(error, usage);
    // kind is set before the verb is checked. A later failure still returns false, so
    // parse_command drops the Command.
    command->kind = CommandKind::Backup;
    const std::string& verb = plain[0];
    if(verb == "wipe" && plain.size() == 1) {
        command->backup_verb = BackupVerb::Wipe;
        return true;
    }
    if((verb == "read" || verb == "restore") && plain.size() == 2) {
        if(verb == "read" && command->backup_confirmed) {
            return fail(error, "backup read takes no --yes; " + std::string(usage));
        }
        command->backup_verb = verb == "read" ? BackupVerb::Read : BackupVerb::Restore;
        command->backup_file = plain[1];
        return true;
    }
    return fail(error, usage);
}

// scan, disconnect, info and mac take no further word. connect takes an SSID, an optional
// passphrase and at most one sec=, which may stand anywhere among them.
bool parse_wifi_command(std::vector<std::string> words, Command* command, std::string* error) {
    const char* usage = "usage: wifi scan | wifi connect SSID [PASSPHRASE] [sec=MODE] | wifi disconnect | "
                        "wifi info | wifi mac  [--timeout S]  (SSID, PASSPHRASE: a word or hex:HEX; MODE: "
                        "open, wpa, wpa2, wep, wpa3, ... or 0..10)";
    if(!parse_timeout_option(&words, command, error)) return false;
    if(words.size() < 2) return fail(error, usage);
    const std::string& verb = words[1];
    command->kind = CommandKind::Wifi;
    if(verb == "scan" || verb == "disconnect" || verb == "info" || verb == "mac") {
        if(words.size() != 2) return fail(error, usage);
        command->wifi_request = verb == "scan"         ? WifiRequestKind::Scan
                                : verb == "disconnect" ? WifiRequestKind::Disconnect
                                : verb == "info"       ? WifiRequestKind::GetInfo
                                                       : WifiRequestKind::GetHwAddress;
        return true;
    }
    if(verb != "connect") return fail(error, "unknown wifi request '" + verb + "'; " + usage);
    command->wifi_request = WifiRequestKind::Connect;
    WifiConnectParams& params = command->wifi_params;
    std::optional<WifiSecurity> security;
    std::vector<std::string> plain;
    for(size_t i = 2; i < words.size(); i++) {
        if(words[i].compare(0, 4, "sec=") == 0) {
            if(security) return fail(error, "sec= is given twice");
            security = parse_wifi_security(words[i].substr(4));
            if(!security) return fail(error, "unknown security '" + words[i].substr(4) + "'; " + usage);
        } else {
            plain.push_back(words[i]);
        }
    }
    // The SSID and passphrase sizes are checked after hex decoding, so "hex:4142" counts as two
    // bytes, not eight characters.
    if(plain.empty() || plain.size() > 2) return fail(error, usage);
    if(!parse_wifi_bytes(plain[0], &params.ssid, error)) return false;
    if(plain.size() == 2 && !parse_wifi_bytes(plain[1], &params.passphrase, error)) return false;
    if(params.ssid.size() > kWifiSsidSize) return fail(error, "an SSID holds at most 34 bytes");
    if(params.passphrase.size() > kWifiPassphraseSize) return fail(error, "a passphrase holds at most 64 bytes");
    // Without sec=: open without a passphrase, WPA2 with one.
    params.security = security ? *security : plain.size() == 2 ? WifiSecurity::Wpa2 : WifiSecurity::Open;
    // No word sets the IP settings: a connect always asks for a dynamic IPv4 address.
    params.ip.mode = WifiIpMode::Dynamic;
    params.ip.family = WifiIpFamily::V4;
    return true;
}

// The rest of the line after the verb and the blanks that follow it.
std::string rest_of_line(const std::string& line, const std::string& verb) {
    // Finds the first occurrence of the verb, which is the first word because the line's leading
    // blanks precede it. The text keeps its inner spacing as typed, so "cli  echo  a" gives "echo
    // a". Only trailing CR and LF are trimmed; trailing blanks stay.
    size_t at = line.find(verb) + verb.size();
    while(at < line.size() && (line[at] == ' ' || line[at] == '\t')) at++;
    size_t end = line.size();
    while(end > at && (line[end - 1] == '\r' || line[end - 1] == '\n')) end--;
    return line.substr(at, end - at);
}

// Puts one blank between words, so runs of blanks and tabs in the original collapse. If from is
// past the last word, the result is "".
std::string join(const std::vector<std::string>& words, size_t from) {
    std::string line;
    for(size_t i = from; i < words.size(); i++) {
        if(!line.empty()) line += ' ';
        line += words[i];
    }
    return line;
}

} // namespace

// Blank, tab, CR and LF all separate words, and runs of them produce no empty word: "  a\tb\r\n"
// gives {"a", "b"}.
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
    // words[0] always has a first character because split_words never yields an empty word. "#x"
    // and "# note" are both comment lines.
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
    } else if(verb == "expect") {
        ok = parse_expect_command(words, &command, error);
    } else if(verb == "cli") {
        // cli takes the raw rest of the line rather than its words, so the device's command line
        // sees the text with its spacing intact.
        command.text = rest_of_line(line, verb);
        if(command.text.empty()) {
            fail(error, "usage: cli TEXT  (a line for the device's command line, e.g. cli uptime; for a "
                        "session at the terminal run orvex_host ... cli)");
            return std::nullopt;
        }
        command.kind = CommandKind::Cli;
    } else if(verb == "wifi") {
        ok = parse_wifi_command(words, &command, error);
    } else if(verb == "backup") {
        ok = parse_backup_command(words, &command, error);
    } else if(verb == "eth") {
        if(words.size() != 2 || words[1] != "stats") {
            fail(error, "usage: eth stats");
            return std::nullopt;
        }
        command.kind = CommandKind::EthStats;
    } else if(verb == "resync") {
        command.kind = CommandKind::Resync;
    } else if(verb == "board") {
        if(words.size() < 2) {
            fail(error, "usage: board REQUEST...  (e.g. board state; see board help)");
            return std::nullopt;
        }
        command.kind = CommandKind::Board;
        // The words after "board" are joined into one request. board_waits_for_link stays unset,
        // so the request goes out whatever the link's state.
        command.board_lines = {join(words, 1)};
    } else if(verb == "button" || verb == "switch" || verb == "encoder") {
        // The board's own requests, passed on as they stand.
        command.kind = CommandKind::Board;
        // The verb itself is part of the request, since these are board.sock requests by the same
        // name. Unlike "board", they wait for the link.
        command.board_lines = {join(words, 0)};
        command.board_waits_for_link = true;
    } else if(verb == "click") {
        if(words.size() != 2) {
            fail(error, "usage: click ok|back|start");
            return std::nullopt;
        }
        command.kind = CommandKind::Board;
        // Press and release go as two board lines, and board_pause_ms carries kClickHoldMs for
        // whoever runs them. words[1] is not checked here against ok, back or start.
        command.board_lines = {"button " + words[1] + " press", "button " + words[1] + " release"};
        command.board_pause_ms = kClickHoldMs;
        command.board_waits_for_link = true;
    } else if(verb == "leds") {
        if(words.size() != 2 || (words[1] != "on" && words[1] != "off")) {
            fail(error, "usage: leds on|off");
            return std::nullopt;
        }
        command.kind = CommandKind::Leds;
        command.on = words[1] == "on";
    } else if(verb == "wait") {
        ok = parse_wait_command(words, &command, error);
    } else if(verb == "quit" || verb == "exit") {
        command.kind = CommandKind::Quit;
    } else {
        fail(error, "unknown command '" + verb + "' (type 'help' for the list)");
        return std::nullopt;
    }
    // A helper that failed has already put its message in error.
    if(!ok) return std::nullopt;
    return command;
}

// Fixed text, not built from the parsers. A verb added to parse_command needs its line added here
// by hand, and the figures quoted are not checked by this code.
std::string commands_help() {
    return "Commands:\n"
           "  preset off                 status light off\n"
           "  preset static R G B        steady colour (R G B 0..255 each, or #RRGGBB)\n"
           "  preset fade R G B          the colour fading in and out (2.56 s)\n"
           "  preset rainbow             dim hues cycling (4.1 s a turn)\n"
           "  raw CHANNEL [HEX...] [--size N] [--check HHHH|bad]\n"
           "                             one frame on a channel (0..255 or a name: input, wifi,\n"
           "                             wifi_data, status_lights, cli, ble, crypto_backup,\n"
           "                             matter, debug), payload as hex bytes: raw 3 01 00 80 ff;\n"
           "                             for probes, --size puts N in data_size whatever the\n"
           "                             payload, --check sends that check or a failing one\n"
           "  cli TEXT                   run TEXT in the device's command line, show its output\n"
           "  wifi scan                  the access points the device sees (channel 1)\n"
           "  wifi connect SSID [PASSPHRASE] [sec=MODE]\n"
           "                             join an access point (MODE open, wpa, wpa2, wep, wpa3, ...\n"
           "                             or 0..10; without sec=: open, or wpa2 with a passphrase;\n"
           "                             SSID and PASSPHRASE a word or hex:HEX)\n"
           "  wifi disconnect | info | mac\n"
           "                             leave; the connection's state; the station's MAC\n"
           "  eth stats                  the data channel's counters (and the TAP's, with --tap)\n"
           "  backup read FILE           the key area (20,480 bytes, 40 blocks) into FILE, raw\n"
           "  backup restore FILE [--yes]\n"
           "                             saves the area to FILE.saved-TIME first, wipes it,\n"
           "                             writes FILE (exactly 20,480 bytes) and reads it back\n"
           "  backup wipe [--yes]        erases the whole key area, the factory identity in Main\n"
           "                             too; restore and wipe ask for 'yes' unless --yes\n"
           "  resync                     ask the device to re-synchronise (pulls the sync line)\n"
           "  button ok|back|start press|release, switch POSITION, encoder move N\n"
           "                             move the board's controls (once the link is up)\n"
           "  click ok|back|start        press a button for 100 ms (once the link is up)\n"
           "  board REQUEST...           any board.sock request, at once: board state, board reset\n"
           "  leds on|off                show the LED colour as the board reports it\n"
           "  status                     link state, counters and the board's levels\n"
           "  wait SECONDS               show events for a while\n"
           "  wait linked [--timeout S]  until frames move both ways, or fail\n"
           "  expect input [EVENT...] [--timeout S]\n"
           "                             an input event from the device, or fail: the words as\n"
           "                             shown (button ok press, switch apps, encoder +3); fewer\n"
           "                             words match more (expect input button ok)\n"
           "  expect frame CHANNEL [HEX...] [...] [--timeout S]\n"
           "                             a frame on CHANNEL, or fail: with exactly that payload,\n"
           "                             any payload without HEX, more bytes allowed with ...\n"
           "  help                       this list\n"
           "  quit                       leave (also Ctrl-D, or Ctrl-C on an empty line)\n"
           "Waits end after --timeout (the program's, unless given; a wifi request's own time\n"
           "otherwise: connect up to 365.75 s, scan 20 s, others 10 s); a failed command ends a\n"
           "script with status 1. expect uses up what it matched and everything of that kind\n"
           "before it.\n";
}

} // namespace orvex_host
