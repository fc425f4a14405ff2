/*
 * ANSI input parser: folds the byte stream of a terminal into key
 * combinations (modifiers + key).
 *
 * Plain bytes come through as keys of their own value, ESC x as Alt+x,
 * ESC [ <mnemonic> as the named cursor keys and ESC [ 1 ; <m> <mnemonic> as
 * cursor keys with modifiers (parameter 3 is Alt, 5 Ctrl, 9 Meta). A lone
 * ESC is only known to be the Escape key when no further byte follows: the
 * owner calls cli_ansi_parser_feed_timeout once the line has been quiet for
 * a while (the shell waits 10 ms).
 *
 * Concurrency: a parser has no lock; it is used by one thread (the shell
 * thread). Task context only.
 */
#ifndef CLI_SHELL_CLI_ANSI_PARSER_H
#define CLI_SHELL_CLI_ANSI_PARSER_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* A key. Plain bytes are their own value; the values from 128 up are made
 * from escape sequences. */
typedef uint8_t CliKey;
enum {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1,
    CliKeyETX = 3, /* Ctrl+C */
    CliKeyEOT = 4, /* Ctrl+D */
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12, /* Ctrl+L */
    CliKeyCR = 13,
    CliKeyETB = 23, /* Ctrl+W */
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    CliKeyDEL = 127,
    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
};

/* Modifier keys (bit set). */
typedef uint8_t CliModKey;
enum {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
};

typedef struct {
    CliModKey modifiers;
    CliKey key;
} CliKeyCombo;

/* `result` is meaningful only when `is_done` is set. A done result with
 * CliKeyUnrecognized is a sequence that was read in full but means nothing. */
typedef struct {
    bool is_done;
    CliKeyCombo result;
} CliAnsiParserResult;

typedef uint8_t CliAnsiParserState;
enum {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
    /* ESC [ followed by a digit other than 1: a "<number>~" key (Home, End,
     * Delete... as terminals like tmux send them), read to its final byte so
     * that no part of it lands in the line. */
    CliAnsiParserStateEscapeBraceNumber = 6,
};

typedef struct CliAnsiParser CliAnsiParser;

/* A parser in the Initial state.
 * Context: task. Locks: scheduler lock (heap). */
CliAnsiParser* cli_ansi_parser_alloc(void);
/* Context: task. Locks: scheduler lock (heap). */
void cli_ansi_parser_free(CliAnsiParser* parser);

/* Feeds one byte. Bytes 0x80 and above that do not belong to a sequence are
 * not keys: they give a done result with CliKeyUnrecognized (so a stray
 * byte can never pose as a cursor key).
 * Context: task (the parser's one thread). Locks: none. */
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char byte);

/* No byte came for a while: a pending lone ESC becomes the Escape key, any
 * other partial sequence is dropped. The parser is back in Initial.
 * Context: task (the parser's one thread). Locks: none. */
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);

/* The key of the final byte of a cursor sequence: 'A' Up, 'B' Down,
 * 'C' Right, 'D' Left, 'F' End, 'H' Home, anything else CliKeyUnrecognized.
 * Context: any. Locks: none. */
CliKey cli_ansi_key_from_mnemonic(char mnemonic);

/* The parser's state, for diagnostics and tests.
 * Context: task (the parser's one thread). Locks: none. */
CliAnsiParserState cli_ansi_parser_get_state(const CliAnsiParser* parser);

UMBO_EXTERN_C_END

#endif /* CLI_SHELL_CLI_ANSI_PARSER_H */
