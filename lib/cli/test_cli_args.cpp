// The argument helpers: word splitting, integer and word reading with the
// trim of what is left, hex bytes, the usage line and the Ctrl+C test.
#include "cli/cli_args.h"

#include "containers/pipe.h"

#include "umbo_test.h"

#include "print/print.h"
#include "umbo/core/umbo_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An UmboString for the length of a test.
struct Text {
    // Allocates the string from the C text and frees it in the destructor, so each case's Text
    // lasts only one loop iteration.
    explicit Text(const char* text)
        : string(umbo_string_alloc_set_str(text)) {
    }
    ~Text() {
        umbo_string_free(string);
    }
    // Copies the current contents, so a check sees what the helper under test left after trimming
    // or filling the string.
    std::string str() const {
        return umbo_string_get_cstr(string);
    }
    UmboString* string;
};

// The length counts up to the first space: a leading space gives 0, and "a  b" gives 1.
TEST(CliArgs, FirstWordLength) {
    const struct {
        const char* args;
        size_t length;
    } cases[] = {{"", 0}, {"abc", 3}, {"ab cd", 2}, {" x", 0}, {"a  b", 1}};
    for(const auto& c : cases) {
        Text args(c.args);
        EXPECT_EQ(args_get_first_word_length(args.string), c.length) << '"' << c.args << '"';
    }
}

TEST(CliArgs, ReadIntAndTrim) {
    const struct {
        const char* args;
        bool ok;
        int value;
        const char* rest; // args afterwards (unchanged when not ok)
    } cases[] = {
        {"42 rest", true, 42, "rest"},
        {"-7", true, -7, ""},
        {"5 \t x \r\n", true, 5, "x"},
        {"12abc next", true, 12, "next"}, // digits then anything: the word goes
        {"0", true, 0, ""},
        {"  500", false, 0, "  500"}, // empty first word
        {"", false, 0, ""},
        {"abc 1", false, 0, "abc 1"},
        {"2147483648 x", false, 0, "2147483648 x"},
        {"--1", false, 0, "--1"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.args + "\"");
        Text args(c.args);
        // The sentinel shows that a failed read leaves the output untouched; a successful read
        // must overwrite it.
        int value = -12345;
        EXPECT_EQ(args_read_int_and_trim(args.string, &value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : -12345);
        // On success, the first word and the whitespace around the rest are gone, e.g. "5 \t x
        // \r\n" leaves "x"; on failure the args are unchanged.
        EXPECT_EQ(args.str(), c.rest);
    }
}

TEST(CliArgs, ReadStringAndTrim) {
    const struct {
        const char* args;
        bool ok;
        const char* word;
        const char* rest;
    } cases[] = {
        {"word  next \r\n", true, "word", "next"},
        {"only", true, "only", ""},
        {"a long first word", true, "a", "long first word"},
        {" lead", false, "", " lead"},
        {"", false, "", ""},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.args + "\"");
        Text args(c.args);
        // Starts empty, so a failed read must leave the word empty.
        Text word("");
        EXPECT_EQ(args_read_string_and_trim(args.string, word.string), c.ok);
        EXPECT_EQ(word.str(), c.word);
        EXPECT_EQ(args.str(), c.rest);
    }
}

TEST(CliArgs, CharToHex) {
    const struct {
        char hi, lo;
        bool ok;
        uint8_t byte;
    } cases[] = {
        {'a', 'F', true, 0xAF}, {'0', '9', true, 0x09}, {'F', '0', true, 0xF0},
        {'g', '0', false, 0},   {'1', '-', false, 0},   {' ', '1', false, 0},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.hi) + c.lo);
        // Preset to 0x5A so a rejected pair is seen to leave the byte alone.
        uint8_t byte = 0x5A;
        // The first character is the high nibble and either case is accepted: 'a','F' gives 0xAF.
        EXPECT_EQ(args_char_to_hex(c.hi, c.lo, &byte), c.ok);
        EXPECT_EQ(byte, c.ok ? c.byte : 0x5A);
    }
}

TEST(CliArgs, ReadHexBytes) {
    const struct {
        const char* args;
        size_t count;
        bool ok;
        std::vector<uint8_t> bytes; // when ok
    } cases[] = {
        {"deadBEEF rest", 4, true, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"00ff", 2, true, {0x00, 0xFF}},
        {"dead", 4, false, {}},
        {"deadbeef00", 4, false, {}},
        {"deadbeeg", 4, false, {}},
        {" deadbeef", 4, false, {}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.args + "\"");
        Text args(c.args);
        // Every byte starts at 0x5A, so a failure must write none of them. The cases show that the
        // first word must hold exactly count*2 hex digits: "dead" is too short and "deadbeef00"
        // too long for 4 bytes.
        std::vector<uint8_t> bytes(c.count, 0x5A);
        EXPECT_EQ(args_read_hex_bytes(args.string, bytes.data(), c.count), c.ok);
        EXPECT_EQ(bytes, c.ok ? c.bytes : std::vector<uint8_t>(c.count, 0x5A));
        // Unlike the read-and-trim helpers, this one never consumes its input.
        EXPECT_EQ(args.str(), c.args) << "args changed";
    }
}

TEST(CliArgs, PrintUsage) {
    umbo_test::StdoutCapture capture;
    cli_print_usage("crypto", "<list|wipe>", "x");
    // Flushed before the capture is read, so the usage text has reached it.
    umbo_fflush(stdout);
    EXPECT_EQ(capture.text(), "crypto: illegal option -- x\r\nusage: crypto <list|wipe>");
}

// Nothing waiting; other keys (all read and discarded); a Ctrl+C behind
// other keys (read up to it, what follows left waiting); the pipe broken by
// the other end, with keys still waiting.
TEST(CliArgs, PipeBrokenOrEtx) {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));

    ASSERT_EQ(pipe_send(pipe.alices_side, "abc", 3), 3u);
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
    // No Ctrl+C among the keys, yet all three are read and discarded.
    EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 0u) << "every waiting key is taken";

    ASSERT_EQ(pipe_send(pipe.alices_side, "ab\x03" "cd", 5), 5u);
    // Reading stops just after the 0x03, so the two keys behind it stay waiting.
    EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
    char left[2] = {};
    ASSERT_EQ(pipe_bytes_available(pipe.bobs_side), 2u) << "the keys after Ctrl+C stay";
    ASSERT_EQ(pipe_receive(pipe.bobs_side, left, 2), 2u);
    EXPECT_EQ(std::string(left, 2), "cd");
    // With the pipe empty again there is nothing to report.
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));

    ASSERT_EQ(pipe_send(pipe.alices_side, "x", 1), 1u);
    // Freeing Alice's end breaks the pipe; the check then returns true even with "x" still
    // waiting.
    pipe_free(pipe.alices_side);
    EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
    pipe_free(pipe.bobs_side);
}

} // namespace
