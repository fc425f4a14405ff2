// ANSI input parser: a small state machine over the bytes of a terminal.
#include "cli/shell/cli_ansi_parser.h"

#include "umbo/core/check.h"

struct CliAnsiParser {
    CliAnsiParserState state;
    CliModKey modifiers; // collected from ESC [ 1 ; <m>
    uint8_t number;      // the parameter of ESC [ <number> ~, 0 when not one digit
};

namespace {

constexpr uint8_t kEsc = 27;

// The "<number>~" keys the line editor knows; every other one is ignored.
CliKey key_from_number(uint8_t number) {
    switch(number) {
    case 1:
    case 7:
        return CliKeyHome;
    case 4:
    case 8:
        return CliKeyEnd;
    default:
        return CliKeyUnrecognized;
    }
}

bool is_digit(uint8_t b) {
    return b >= '0' && b <= '9';
}

CliAnsiParserResult pending() {
    return CliAnsiParserResult{false, {CliModKeyNo, CliKeyUnrecognized}};
}

CliAnsiParserResult done(CliModKey modifiers, CliKey key) {
    return CliAnsiParserResult{true, {modifiers, key}};
}

// A byte as a key of its own: only the 7-bit range is a key.
CliKey plain_key(uint8_t byte) {
    return byte < CliKeySpecial ? static_cast<CliKey>(byte) : static_cast<CliKey>(CliKeyUnrecognized);
}

} // namespace

extern "C" {

CliAnsiParser* cli_ansi_parser_alloc(void) {
    // The heap hands out zero-filled memory: state Initial, no modifiers.
    return static_cast<CliAnsiParser*>(malloc(sizeof(CliAnsiParser)));
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    umbo_check(parser != nullptr);
    free(parser);
}

CliKey cli_ansi_key_from_mnemonic(char mnemonic) {
    switch(mnemonic) {
    case 'A':
        return CliKeyUp;
    case 'B':
        return CliKeyDown;
    case 'C':
        return CliKeyRight;
    case 'D':
        return CliKeyLeft;
    case 'F':
        return CliKeyEnd;
    case 'H':
        return CliKeyHome;
    default:
        return CliKeyUnrecognized;
    }
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char byte) {
    umbo_check(parser != nullptr);
    const uint8_t b = static_cast<uint8_t>(byte);

    switch(parser->state) {
    case CliAnsiParserStateInitial:
        if(b == kEsc) {
            parser->state = CliAnsiParserStateEscape;
            return pending();
        }
        return done(CliModKeyNo, plain_key(b));

    case CliAnsiParserStateEscape:
        if(b == kEsc) {
            parser->state = CliAnsiParserStateInitial;
            return done(CliModKeyNo, CliKeyEsc);
        }
        if(b == '[') {
            parser->state = CliAnsiParserStateEscapeBrace;
            return pending();
        }
        parser->state = CliAnsiParserStateInitial;
        return done(CliModKeyAlt, plain_key(b));

    case CliAnsiParserStateEscapeBrace:
        if(b == '1') {
            parser->state = CliAnsiParserStateEscapeBraceOne;
            return pending();
        }
        if(is_digit(b)) {
            parser->number = static_cast<uint8_t>(b - '0');
            parser->state = CliAnsiParserStateEscapeBraceNumber;
            return pending();
        }
        parser->state = CliAnsiParserStateInitial;
        return done(CliModKeyNo, cli_ansi_key_from_mnemonic(byte));

    case CliAnsiParserStateEscapeBraceOne:
        if(b == ';') {
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
            return pending();
        }
        if(is_digit(b)) { // ESC [ 1 <digit>...: a function key
            parser->number = 0;
            parser->state = CliAnsiParserStateEscapeBraceNumber;
            return pending();
        }
        parser->state = CliAnsiParserStateInitial;
        return done(CliModKeyNo, static_cast<CliKey>(b == '~' ? CliKeyHome : CliKeyUnrecognized));

    case CliAnsiParserStateEscapeBraceNumber:
        // Parameters go on until the final byte of the sequence.
        if(is_digit(b) || b == ';') {
            parser->number = 0;
            return pending();
        }
        parser->state = CliAnsiParserStateInitial;
        return done(CliModKeyNo, b == '~' ? key_from_number(parser->number) : static_cast<CliKey>(CliKeyUnrecognized));

    case CliAnsiParserStateEscapeBraceOneSemicolon:
        // The terminal's parameter is 1 + the modifier bits with Shift as
        // bit 0: clearing bit 0 leaves 3 -> Alt, 5 -> Ctrl, 9 -> Meta.
        parser->modifiers = static_cast<CliModKey>((b - '0') & ~1u);
        parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
        return pending();

    case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
        parser->state = CliAnsiParserStateInitial;
        return done(parser->modifiers, cli_ansi_key_from_mnemonic(byte));

    default:
        umbo_crash(UMBO_CRASH_MESSAGE_FATAL);
    }
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    umbo_check(parser != nullptr);
    const bool lone_escape = parser->state == CliAnsiParserStateEscape;
    parser->state = CliAnsiParserStateInitial;
    return lone_escape ? done(CliModKeyNo, CliKeyEsc) : pending();
}

CliAnsiParserState cli_ansi_parser_get_state(const CliAnsiParser* parser) {
    umbo_check(parser != nullptr);
    return parser->state;
}

} // extern "C"
