// The line grammar of board.sock: a line is split into words and carried
// out by the registered verb its first word names (verb.h). Pure code
// except for what the verbs do; board thread.
#ifndef SIM_BOARD_PROTOCOL_INTERNAL_H
#define SIM_BOARD_PROTOCOL_INTERNAL_H

#include "board/verb.h"

#include <string>
#include <string_view>
#include <vector>

namespace sim_board {

// Longest request line accepted, without its terminator.
constexpr size_t kMaxLineLength = 256;

// The words of a line, separated by blanks (spaces or tabs, any number); a
// trailing "\r" is dropped.
std::vector<std::string_view> split_words(std::string_view line);

// "unknown command 'WORD'": the first 32 bytes of the word, or '?' when
// they are not all printable.
std::string unknown_command(std::string_view word);

// The usage of every verb in rank order, joined by " | " (the answer to
// `help` after "ok ").
std::string all_usages();

// Checks the registrations: unique verb and part ranks, unique part names,
// no two registrations of one name taking the same form or both taking
// every form. False with `error` set otherwise.
bool check_registrations(std::string* error);

} // namespace sim_board

#endif
