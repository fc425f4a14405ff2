// Word movement of the line editor and the pure parts of the completion
// menu (segment under the cursor, selection movement). The terminal output
// of both is tested through a real shell in test_cli_shell_session.cpp.
#include "cli/shell/cli_shell_completions.h"
#include "cli/shell/cli_shell_line.h"

#include "umbo_test.h"

#include <gtest/gtest.h>

namespace {

struct Text {
    explicit Text(const char* text) : string(umbo_string_alloc_set_str(text)) {}
    ~Text() { umbo_string_free(string); }
    UmboString* string;
};

TEST(CliShellLine, CharacterClasses) {
    for(char c : std::string("09AZaz_")) EXPECT_EQ(cli_shell_line_char_class(c), CliCharClassWord) << c;
    EXPECT_EQ(cli_shell_line_char_class(' '), CliCharClassSpace);
    for(char c : std::string("\t-./@[`{~")) EXPECT_EQ(cli_shell_line_char_class(c), CliCharClassOther) << c;
}

TEST(CliShellLine, SkipsOneRunOfACharacterClass) {
    struct Case {
        const char* text;
        size_t from;
        CliSkipDirection direction;
        size_t to;
    };
    const Case cases[] = {
        {"", 0, CliSkipDirectionLeft, 0},
        {"", 0, CliSkipDirectionRight, 0},
        {"word", 4, CliSkipDirectionLeft, 0},
        {"word", 0, CliSkipDirectionLeft, 0},
        {"word", 4, CliSkipDirectionRight, 4},
        {"word", 0, CliSkipDirectionRight, 4},
        {"word", 2, CliSkipDirectionLeft, 0},
        {"word", 2, CliSkipDirectionRight, 4},
        // Two words, one space: start of the second word, after the first,
        // then the start of the line.
        {"ab cd", 5, CliSkipDirectionLeft, 3},
        {"ab cd", 3, CliSkipDirectionLeft, 2},
        {"ab cd", 2, CliSkipDirectionLeft, 0},
        {"ab cd", 0, CliSkipDirectionRight, 2},
        {"ab cd", 2, CliSkipDirectionRight, 3},
        {"ab cd", 3, CliSkipDirectionRight, 5},
        {"log --level=debug", 17, CliSkipDirectionLeft, 12},
        {"log --level=debug", 12, CliSkipDirectionLeft, 11},
        {"log --level=debug", 4, CliSkipDirectionRight, 6},
        {"a  b", 3, CliSkipDirectionLeft, 1},
    };
    for(const Case& c : cases) {
        Text text(c.text);
        EXPECT_EQ(cli_shell_line_skip_run(text.string, c.from, c.direction), c.to)
            << '"' << c.text << "\" from " << c.from << (c.direction == CliSkipDirectionLeft ? " left" : " right");
    }
}

TEST(CliShellCompletions, SegmentUnderTheCursor) {
    struct Case {
        const char* text;
        size_t position;
        CliShellCompletionSegmentType type;
        size_t start;
        size_t length;
    };
    const Case cases[] = {
        {"", 0, CliShellCompletionSegmentTypeCommand, 0, 0},
        {"fr", 2, CliShellCompletionSegmentTypeCommand, 0, 2},
        {"free", 2, CliShellCompletionSegmentTypeCommand, 0, 2}, // only up to the cursor
        {"  up", 4, CliShellCompletionSegmentTypeCommand, 2, 2}, // leading blanks skipped
        {"   ", 3, CliShellCompletionSegmentTypeCommand, 3, 0},
        {"log ", 4, CliShellCompletionSegmentTypeArguments, 0, 0},
        {"log de", 6, CliShellCompletionSegmentTypeArguments, 0, 0},
        {"log de", 2, CliShellCompletionSegmentTypeCommand, 0, 2}, // cursor inside the word
        {" log x", 6, CliShellCompletionSegmentTypeArguments, 0, 0},
    };
    for(const Case& c : cases) {
        Text text(c.text);
        CliShellCompletionSegment segment = cli_shell_completions_segment(text.string, c.position);
        SCOPED_TRACE(std::string("\"") + c.text + "\" at " + std::to_string(c.position));
        EXPECT_EQ(segment.type, c.type);
        EXPECT_EQ(segment.start, c.start);
        EXPECT_EQ(segment.length, c.length);
    }
}

TEST(CliShellCompletions, SelectionMovesInColumnsAndWraps) {
    struct Case {
        size_t count;
        size_t from;
        CliShellCompletionsAction action;
        size_t to;
    };
    // With 5: row 0 holds 0 1 2, row 1 holds 3 4; column 2 has one entry.
    const Case cases[] = {
        {5, 0, CliShellCompletionsActionUp, 2},   // top of column 0: last of the last column
        {5, 2, CliShellCompletionsActionDown, 0}, // past the last column: top of column 0
        {5, 0, CliShellCompletionsActionDown, 3},
        {5, 3, CliShellCompletionsActionDown, 1}, // past column 0: top of column 1
        {5, 4, CliShellCompletionsActionDown, 2},
        {5, 1, CliShellCompletionsActionUp, 3},   // last of column 0
        {5, 2, CliShellCompletionsActionUp, 4},   // last of column 1
        {5, 4, CliShellCompletionsActionUp, 1},
        {5, 0, CliShellCompletionsActionLeft, 4}, // below 0: the last
        {5, 4, CliShellCompletionsActionRight, 0},
        {5, 1, CliShellCompletionsActionRight, 2},
        {2, 0, CliShellCompletionsActionUp, 1},   // two columns of one
        {2, 1, CliShellCompletionsActionDown, 0},
        {1, 0, CliShellCompletionsActionDown, 0},
        {1, 0, CliShellCompletionsActionRight, 0},
        {20, 0, CliShellCompletionsActionUp, 17},  // columns 0 and 1 have 7 rows, column 2 has 6
        {20, 19, CliShellCompletionsActionDown, 2},
        {20, 18, CliShellCompletionsActionDown, 1},
        {20, 1, CliShellCompletionsActionUp, 18},
        {20, 2, CliShellCompletionsActionUp, 19},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(cli_shell_completions_move(c.count, c.from, c.action), c.to)
            << c.count << " candidates, from " << c.from << ", action " << c.action;
    }
}

} // namespace
