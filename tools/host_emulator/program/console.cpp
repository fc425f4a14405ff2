/*
 * Turns standard input into command lines and keeps printed output from breaking the line being
 * typed. In interactive mode the constructor saves the terminal settings and switches to raw keys.
 * feed() then passes each byte to key(), which edits line_ at cursor_, keeps a history and
 * collects escape sequences in pending_escape_ until escape_sequence() handles them; each edit
 * redraws the prompt line. Otherwise feed() just splits bytes on '\n'. One mutex guards the line
 * state and every write, so print() from another thread lands above the prompt and redraws the
 * half-typed line under it.
 */
#include "host_emulator/program/console.h"

#include <cerrno>

#include <unistd.h>

namespace orvex_host {

namespace {
// Caps the history; past it the oldest entry is dropped.
constexpr size_t kMaxHistory = 200;
// A line stops growing at this many bytes in both modes; further bytes of that line are dropped
// without notice.
constexpr size_t kMaxLine = 4096;
} // namespace

Console::Console(bool interactive, std::string prompt) : interactive_(interactive), prompt_(std::move(prompt)) {
    if(!interactive_) return;
    // If standard input is no terminal, raw_ stays false: feed() then splits on newlines and
    // print() writes plain lines, as in the non-interactive case.
    if(tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    // Keys come one by one, unechoed; Ctrl-C and Ctrl-D are keys like the
    // others. Output processing stays on.
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
    // With ICRNL off, Enter arrives as '\r', which key() treats like '\n'; with IXON off, Ctrl-S
    // and Ctrl-Q reach key() instead of pausing output.
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR));
    // read() returns as soon as one byte is there, with no inter-byte timer.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSAFLUSH drops input not yet read. raw_ is set only on success, so restore() has nothing to
    // undo otherwise.
    if(tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) raw_ = true;
    // redraw_locked() and write_locked() expect the caller to hold mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    redraw_locked();
}

Console::~Console() {
    restore();
}

void Console::restore() {
    std::lock_guard<std::mutex> lock(mutex_);
    if(!raw_) return;
    // Erases the prompt line before the terminal is handed back, so no stale prompt stays on
    // screen.
    write_locked("\r\x1b[K");
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    raw_ = false;
}

void Console::write_locked(const std::string& text) {
    size_t done = 0;
    while(done < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if(n < 0 && errno == EINTR) continue;
        // A failed or zero-byte write drops the rest of the text without reporting it.
        if(n <= 0) return; // output gone: nothing more to say
        done += static_cast<size_t>(n);
    }
}

void Console::redraw_locked() {
    if(!raw_) return;
    // '\r' goes to column 0 and ESC [ K erases to the end of the line, so each redraw replaces the
    // prompt line whole.
    std::string text = "\r\x1b[K" + prompt_ + line_;
    // Example: line "status" (6 bytes) with cursor_ at 2 appends ESC [ 4 D, moving the terminal
    // cursor back 4 columns to where the next key is inserted.
    if(cursor_ < line_.size()) text += "\x1b[" + std::to_string(line_.size() - cursor_) + "D";
    write_locked(text);
}

void Console::print(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(raw_) {
        std::string text;
        for(char c : line) {
            // Each embedded newline gets a carriage return in front, so every printed line starts
            // at column 0.
            if(c == '\n') text += '\r';
            text += c;
        }
        // The prompt line is erased, the text written, then the prompt and half-typed line redrawn
        // below it, all under one lock so no other print interleaves.
        write_locked("\r\x1b[K" + text + "\r\n");
        redraw_locked();
    } else {
        write_locked(line + "\n");
    }
}

Console::Input Console::feed(const char* data, size_t size) {
    Input input;
    std::lock_guard<std::mutex> lock(mutex_);
    // Bytes after an end key in the same read are not looked at.
    for(size_t i = 0; i < size && !input.end; i++) {
        if(!raw_) {
            if(data[i] == '\n') {
                // A trailing '\r' is stripped, so CRLF input gives the same lines as LF.
                if(!line_.empty() && line_.back() == '\r') line_.pop_back();
                input.lines.push_back(std::move(line_));
                line_.clear();
            } else if(line_.size() < kMaxLine) {
                line_ += data[i];
            }
            continue;
        }
        key(data[i], &input);
    }
    return input;
}

Console::Input Console::finish() {
    Input input;
    std::lock_guard<std::mutex> lock(mutex_);
    // Only outside raw mode does a last line without newline count; in raw mode the half-typed
    // line is discarded.
    if(!raw_ && !line_.empty()) input.lines.push_back(std::move(line_));
    line_.clear();
    input.end = true;
    return input;
}

void Console::key(char c, Input* input) {
    // While a sequence is open each byte joins it and none edits the line.
    if(!pending_escape_.empty()) {
        pending_escape_ += c;
        // ESC [ ... final byte, or ESC O x.
        const bool csi = pending_escape_.size() >= 2 && pending_escape_[1] == '[';
        // ESC plus a byte other than '[' or 'O' is complete at two bytes; ESC O x at three; ESC [
        // at its first byte in 0x40..0x7E. Example: ESC [ 3 ~ completes at '~' (0x7E), four bytes
        // long.
        const bool complete = (pending_escape_.size() == 2 && !csi && pending_escape_[1] != 'O') ||
                              (pending_escape_.size() >= 3 && (csi ? (c >= 0x40 && c <= 0x7E) : true));
        // Past 8 bytes the sequence is handed over anyway, so a malformed one cannot swallow keys
        // indefinitely; unknown bodies only cause a redraw.
        if(complete || pending_escape_.size() > 8) {
            escape_sequence(pending_escape_);
            pending_escape_.clear();
        }
        return;
    }
    switch(c) {
    case '\r':
    case '\n': {
        // The whole line is rewritten before the newline, so it stays complete in the scrollback
        // even if the cursor was mid-line.
        write_locked("\r\x1b[K" + prompt_ + line_ + "\r\n");
        // Empty lines and repeats of the newest entry are not stored.
        if(!line_.empty() && (history_.empty() || history_.back() != line_)) {
            history_.push_back(line_);
            if(history_.size() > kMaxHistory) history_.erase(history_.begin());
        }
        // Browsing restarts past the newest entry, where "down" gives an empty line.
        history_index_ = history_.size();
        input->lines.push_back(std::move(line_));
        line_.clear();
        cursor_ = 0;
        redraw_locked();
        return;
    }
    case 0x03: // Ctrl-C: clears the line; on an empty line, leaves
        if(line_.empty()) {
            write_locked("^C\r\n");
            input->end = true;
        } else {
            line_.clear();
            cursor_ = 0;
            write_locked("^C\r\n");
            redraw_locked();
        }
        return;
    case 0x04: // Ctrl-D: leaves on an empty line, else deletes under the cursor
        if(line_.empty()) {
            write_locked("\r\n");
            input->end = true;
        } else if(cursor_ < line_.size()) {
            line_.erase(cursor_, 1);
            redraw_locked();
        }
        return;
    case 0x7F:
    case 0x08: // Backspace
        if(cursor_ > 0) {
            line_.erase(cursor_ - 1, 1);
            cursor_--;
            redraw_locked();
        }
        return;
    case 0x15: // Ctrl-U: clears the line
        line_.clear();
        cursor_ = 0;
        redraw_locked();
        return;
    case 0x01: // Ctrl-A
        cursor_ = 0;
        redraw_locked();
        return;
    case 0x05: // Ctrl-E
        cursor_ = line_.size();
        redraw_locked();
        return;
    case 0x0C: // Ctrl-L: clear the screen
        write_locked("\x1b[H\x1b[2J");
        redraw_locked();
        return;
    case 0x1B:
        pending_escape_ = "\x1b";
        return;
    default:
        break;
    }
    // Tab becomes a space; other control bytes and every byte from 0x7F up, UTF-8 included, are
    // dropped.
    if(c == '\t') c = ' ';
    if(static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return; // commands are ASCII
    if(line_.size() >= kMaxLine) return;
    line_.insert(cursor_, 1, c);
    cursor_++;
    redraw_locked();
}

void Console::escape_sequence(const std::string& sequence) {
    const std::string body = sequence.substr(1);
    if(body == "[A" || body == "OA") { // up: older history
        if(history_index_ > 0) {
            history_index_--;
            line_ = history_[history_index_];
            cursor_ = line_.size();
        }
    } else if(body == "[B" || body == "OB") { // down: newer history
        // history_index_ equal to the history size means the fresh line; the text typed before
        // browsing is not kept, so going down past the newest entry gives an empty line.
        if(history_index_ < history_.size()) history_index_++;
        line_ = history_index_ < history_.size() ? history_[history_index_] : std::string();
        cursor_ = line_.size();
    } else if(body == "[C" || body == "OC") {
        if(cursor_ < line_.size()) cursor_++;
    } else if(body == "[D" || body == "OD") {
        if(cursor_ > 0) cursor_--;
    } else if(body == "[H" || body == "OH" || body == "[1~") {
        cursor_ = 0;
    } else if(body == "[F" || body == "OF" || body == "[4~") {
        cursor_ = line_.size();
    } else if(body == "[3~") { // Delete
        if(cursor_ < line_.size()) line_.erase(cursor_, 1);
    }
    // Redraws after every sequence, unknown ones included.
    redraw_locked();
}

} // namespace orvex_host
