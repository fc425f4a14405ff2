// The terminal of orvex_host. Interactive (standard input and output are a
// terminal): the terminal is put in raw mode and a small line editor keeps the
// prompt and the line being typed at the bottom while event lines are printed
// above it. Otherwise: lines in, lines out, no prompt.
//
// Threads: print() may be called from any thread; feed() and restore() from
// the main thread only.
#ifndef ORVEX_HOST_CONSOLE_H
#define ORVEX_HOST_CONSOLE_H

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <termios.h>

namespace orvex_host {

class Console {
public:
    Console(bool interactive, std::string prompt);
    ~Console(); // restores the terminal
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    bool interactive() const {
        return interactive_;
    }

    // Prints a line, or several separated by '\n' (no final newline needed),
    // above the prompt, in one piece.
    void print(const std::string& line);

    struct Input {
        std::vector<std::string> lines; // complete lines typed or read
        bool end = false;               // end of input (Ctrl-D or Ctrl-C on an empty line, or end-of-file)
    };
    // Takes bytes read from standard input.
    Input feed(const char* data, size_t size);
    // End-of-file on standard input: a last line without newline counts.
    Input finish();

    // Puts the terminal back as it was; idempotent.
    void restore();

private:
    void key(char c, Input* input);
    void escape_sequence(const std::string& sequence);
    void redraw_locked();
    void write_locked(const std::string& text);

    const bool interactive_;
    const std::string prompt_;
    std::mutex mutex_;
    bool raw_ = false;
    termios saved_{};
    std::string line_;
    size_t cursor_ = 0;
    std::string pending_escape_;
    std::vector<std::string> history_;
    size_t history_index_ = 0;
};

} // namespace orvex_host

#endif
