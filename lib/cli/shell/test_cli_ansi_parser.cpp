// The ANSI parser on its own: byte sequences (and quiet periods) in, keys out.
#include "cli/shell/cli_ansi_parser.h"

#include "umbo_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Minus one is outside the byte values 0 to 255 held in the input vectors, so it cannot be
// mistaken for a real byte. It makes the test call cli_ansi_parser_feed_timeout instead of feeding
// a character.
constexpr int kQuiet = -1; // the shell's 10 ms timeout instead of a byte

// Pairs the two fields of a parsed result so that a whole vector of keys compares with one
// EXPECT_EQ.
struct Key {
    CliModKey modifiers;
    CliKey key;
    bool operator==(const Key& other) const {
        return modifiers == other.modifiers && key == other.key;
    }
};

// GoogleTest finds this overload by argument-dependent lookup. It prints both enums as integers so
// that a failed comparison shows readable values.
void PrintTo(const Key& key, std::ostream* os) {
    *os << "{mod " << int(key.modifiers) << ", key " << int(key.key) << "}";
}

// One scenario: a sequence of bytes and quiet periods, with the keys expected from it.
struct Case {
    const char* name;
    std::vector<int> input;
    std::vector<Key> keys; // every done result, in order
};

// Each case ends on a finished key or a quiet period, which the state check below relies on. In
// "quiet drops ESC [", the quiet period discards the unfinished sequence, so the later 'A' comes
// out as a plain letter rather than Up.
const Case kCases[] = {
    {"plain byte", {'a'}, {{CliModKeyNo, 'a'}}},
    {"control byte", {13}, {{CliModKeyNo, CliKeyCR}}},
    {"DEL", {127}, {{CliModKeyNo, CliKeyDEL}}},
    {"ESC ESC is Escape at once", {27, 27}, {{CliModKeyNo, CliKeyEsc}}},
    {"lone ESC then quiet is Escape", {27, kQuiet}, {{CliModKeyNo, CliKeyEsc}}},
    {"ESC x is Alt+x", {27, 'x'}, {{CliModKeyAlt, 'x'}}},
    {"cursor up", {27, '[', 'A'}, {{CliModKeyNo, CliKeyUp}}},
    {"cursor down", {27, '[', 'B'}, {{CliModKeyNo, CliKeyDown}}},
    {"cursor right", {27, '[', 'C'}, {{CliModKeyNo, CliKeyRight}}},
    {"cursor left", {27, '[', 'D'}, {{CliModKeyNo, CliKeyLeft}}},
    {"end", {27, '[', 'F'}, {{CliModKeyNo, CliKeyEnd}}},
    {"home", {27, '[', 'H'}, {{CliModKeyNo, CliKeyHome}}},
    {"unknown final byte", {27, '[', 'Z'}, {{CliModKeyNo, CliKeyUnrecognized}}},
    {"ESC [ 1 ~ is Home", {27, '[', '1', '~'}, {{CliModKeyNo, CliKeyHome}}},
    {"ESC [ 1 then another final byte", {27, '[', '1', 'x'}, {{CliModKeyNo, CliKeyUnrecognized}}},
    {"ESC [ 4 ~ is End", {27, '[', '4', '~'}, {{CliModKeyNo, CliKeyEnd}}},
    {"ESC [ 7 ~ and 8 ~", {27, '[', '7', '~', 27, '[', '8', '~'}, {{CliModKeyNo, CliKeyHome}, {CliModKeyNo, CliKeyEnd}}},
    {"Delete is read whole and ignored", {27, '[', '3', '~', 'a'}, {{CliModKeyNo, CliKeyUnrecognized}, {CliModKeyNo, 'a'}}},
    {"F5 with modifiers is read whole", {27, '[', '1', '5', ';', '5', '~', 'b'},
     {{CliModKeyNo, CliKeyUnrecognized}, {CliModKeyNo, 'b'}}},
    {"Ctrl+Delete is read whole", {27, '[', '3', ';', '5', '~'}, {{CliModKeyNo, CliKeyUnrecognized}}},
    {"Ctrl+Right", {27, '[', '1', ';', '5', 'C'}, {{CliModKeyCtrl, CliKeyRight}}},
    {"Ctrl+Left", {27, '[', '1', ';', '5', 'D'}, {{CliModKeyCtrl, CliKeyLeft}}},
    {"Alt+Up", {27, '[', '1', ';', '3', 'A'}, {{CliModKeyAlt, CliKeyUp}}},
    {"Meta+Home", {27, '[', '1', ';', '9', 'H'}, {{CliModKeyMeta, CliKeyHome}}},
    {"modifiers with unknown final", {27, '[', '1', ';', '5', 'Z'}, {{CliModKeyCtrl, CliKeyUnrecognized}}},
    {"quiet alone gives nothing", {kQuiet}, {}},
    {"quiet drops ESC [", {27, '[', kQuiet, 'A'}, {{CliModKeyNo, 'A'}}},
    {"quiet drops a half modifier sequence", {27, '[', '1', ';', '5', kQuiet, 'D'}, {{CliModKeyNo, 'D'}}},
    {"sequence then plain bytes", {27, '[', 'A', 'q', 27, 27, 'w'},
     {{CliModKeyNo, CliKeyUp}, {CliModKeyNo, 'q'}, {CliModKeyNo, CliKeyEsc}, {CliModKeyNo, 'w'}}},
    {"a stray high byte is no key", {0x81}, {{CliModKeyNo, CliKeyUnrecognized}}},
    {"ESC high byte is no key", {27, 0x83}, {{CliModKeyAlt, CliKeyUnrecognized}}},
};

TEST(CliAnsiParser, TurnsByteSequencesIntoKeys) {
    for(const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh parser for each case keeps a half-read sequence from leaking into the next case.
        CliAnsiParser* parser = cli_ansi_parser_alloc();
        std::vector<Key> keys;
        for(int input : c.input) {
            // The cast turns high values such as 0x81 into the char the parser receives.
            CliAnsiParserResult result = input == kQuiet ? cli_ansi_parser_feed_timeout(parser)
                                                         : cli_ansi_parser_feed(parser, static_cast<char>(input));
            // Bytes that only extend a sequence give results that are not done, so they add
            // nothing to the list.
            if(result.is_done) keys.push_back({result.result.modifiers, result.result.key});
        }
        EXPECT_EQ(keys, c.keys);
        // Every case ends on a complete key or a quiet period.
        EXPECT_EQ(cli_ansi_parser_get_state(parser), CliAnsiParserStateInitial);
        // The parser is freed inside the loop, so each case releases what it allocated.
        cli_ansi_parser_free(parser);
    }
}

} // namespace
