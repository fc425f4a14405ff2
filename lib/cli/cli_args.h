/*
 * Argument helpers of the commands.
 *
 * A command's argument text is everything after the command name and one
 * space; it may be empty or begin with further spaces. Words are separated
 * by single spaces: the first word ends at the first space, so an argument
 * text that begins with a space has an empty first word.
 *
 * Concurrency: the text helpers work on a string the calling command owns
 * (task context, they may allocate). cli_print_usage writes to the calling
 * thread's standard output. cli_is_pipe_broken_or_is_etx_next_char reads the
 * pipe end, so only the end's one reader (the command thread) calls it.
 */
#ifndef CLI_CLI_ARGS_H
#define CLI_CLI_ARGS_H

#include "containers/pipe.h"

#include "umbo/core/base.h"
#include "umbo/core/umbo_string.h"

UMBO_EXTERN_C_BEGIN

/* The blanks trimmed from what is left after a word is read. */
#define CLI_ARGS_BLANKS " \n\r\t"

/* ETX, the byte Ctrl+C sends. */
#define CLI_SYMBOL_ASCII_ETX 0x03

/* Length of the first word: the position of the first space, or the whole
 * size when there is none.
 * Context: task. Locks: none. */
size_t args_get_first_word_length(UmboString* args);

/* Reads a decimal int32 from the start of `args` (characters after the
 * digits are allowed: "12abc" reads 12). False, with `args` unchanged, when
 * the first word is empty or the text does not parse; otherwise stores the
 * value, drops the first word, trims CLI_ARGS_BLANKS from both ends of the
 * rest and returns true.
 * Context: task. Locks: scheduler lock (heap). */
bool args_read_int_and_trim(UmboString* args, int* value);

/* False when the first word is empty; otherwise copies it into `word`, drops
 * it from `args`, trims the rest as above and returns true.
 * Context: task. Locks: scheduler lock (heap). */
bool args_read_string_and_trim(UmboString* args, UmboString* word);

/* Both characters must be hex digits: `byte` = hi_nibble * 16 + low_nibble.
 * `byte` is left alone on false.
 * Context: any. Locks: none. */
bool args_char_to_hex(char hi_nibble, char low_nibble, uint8_t* byte);

/* True when the first word is exactly 2 * `bytes_count` hex digits, read in
 * pairs, high digit first, into `bytes`. `args` is not changed, and neither
 * is `bytes` on false.
 * Context: task. Locks: none. */
bool args_read_hex_bytes(UmboString* args, uint8_t* bytes, size_t bytes_count);

/* Prints "<cmd>: illegal option -- <arg>\r\nusage: <cmd> <usage>" (no line
 * end). All three are required (fatal check).
 * Context: task. Locks: none. */
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

/* The test a streaming command makes each time it is about to wait: true
 * when the pipe is broken or Ctrl+C has been typed. Reads the bytes that are
 * waiting when it is called, in order, up to and including the first ETX
 * (Ctrl+C), and returns whether it found one; the bytes before the ETX are
 * keys typed into the command and are discarded, the bytes after it are left
 * for the next reader (the shell, once the command has returned). With
 * nothing waiting: false, at once. Never waits, and reads at most what was
 * waiting when it was called, so a host typing without pause cannot keep it
 * busy.
 *
 * A command that ends by itself must not call it (not even once before its
 * only pass): what was typed after the command line belongs to the shell.
 * Context: task (the pipe end's one reader, the command thread). Locks: none. */
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side);

UMBO_EXTERN_C_END

#endif /* CLI_CLI_ARGS_H */
