/*
 * Parses a command's argument text word by word: the first word ends at the first space, the
 * readers consume it and trim blanks from what is left, and the hex helpers decode digit pairs
 * into bytes. It also prints usage errors and polls a command's pipe end for Ctrl+C without
 * waiting.
 */
#include "cli/cli_args.h"

#include "toolbox_z64/hex.h"
#include "toolbox_z64/strint.h"

#include "umbo/core/check.h"

#include <stdio.h>

namespace {

// Drops the first `length` characters and the blanks around what is left.
void drop_and_trim(UmboString* args, size_t length) {
    umbo_string_right(args, length);
    umbo_string_trim(args, CLI_ARGS_BLANKS);
}

} // namespace

extern "C" {

size_t args_get_first_word_length(UmboString* args) {
    umbo_check(args != nullptr);
    // For "12 ab" the space is at 2, so the first word is "12"; for " ab" the length is 0.
    const size_t space = umbo_string_search_char(args, ' ', 0);
    return space == UMBO_STRING_NOT_FOUND ? umbo_string_size(args) : space;
}

bool args_read_int_and_trim(UmboString* args, int* value) {
    umbo_check(value != nullptr);
    const size_t length = args_get_first_word_length(args);
    // An empty first word, from empty text or a leading space, fails before any parsing.
    if(length == 0) return false;
    int32_t parsed = 0;
    // The whole remaining text is parsed, not just the first word, and args changes only after
    // success.
    if(strint_to_int32(umbo_string_get_cstr(args), nullptr, &parsed, 10) != StrintParseNoError) {
        return false;
    }
    *value = parsed;
    drop_and_trim(args, length);
    return true;
}

bool args_read_string_and_trim(UmboString* args, UmboString* word) {
    umbo_check(word != nullptr);
    const size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    umbo_string_set_n(word, args, 0, length);
    drop_and_trim(args, length);
    return true;
}

bool args_char_to_hex(char hi_nibble, char low_nibble, uint8_t* byte) {
    umbo_check(byte != nullptr);
    uint8_t hi = 0;
    uint8_t lo = 0;
    if(!hex_char_to_hex_nibble(hi_nibble, &hi) || !hex_char_to_hex_nibble(low_nibble, &lo)) {
        return false;
    }
    *byte = static_cast<uint8_t>(hi * 16 + lo);
    return true;
}

bool args_read_hex_bytes(UmboString* args, uint8_t* bytes, size_t bytes_count) {
    umbo_check(bytes != nullptr || bytes_count == 0);
    // For bytes_count 3 the first word must be exactly 6 characters; a count of zero needs an
    // empty first word.
    if(args_get_first_word_length(args) != bytes_count * 2) return false;
    const char* text = umbo_string_get_cstr(args);
    // Check every digit first, so a bad one leaves `bytes` alone.
    for(size_t i = 0; i < bytes_count * 2; i++) {
        uint8_t nibble;
        if(!hex_char_to_hex_nibble(text[i], &nibble)) return false;
    }
    for(size_t i = 0; i < bytes_count; i++) {
        // This cannot fail here, because every digit was checked above.
        args_char_to_hex(text[2 * i], text[2 * i + 1], &bytes[i]);
    }
    return true;
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    umbo_check(cmd != nullptr && usage != nullptr && arg != nullptr);
    printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side) {
    // A broken pipe returns true even when bytes are still waiting.
    if(pipe_state(side) == PipeStateBroken) return true;
    // One byte at a time, so that nothing after the ETX is taken. This thread
    // is the end's only reader: the bytes counted are still there.
    for(size_t waiting = pipe_bytes_available(side); waiting > 0; waiting--) {
        uint8_t byte = 0;
        // A short receive ends the scan with false.
        if(pipe_receive(side, &byte, 1) != 1) return false;
        if(byte == CLI_SYMBOL_ASCII_ETX) return true;
    }
    return false;
}

} // extern "C"
