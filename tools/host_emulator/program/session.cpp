/*
 * Holds the pure helpers the session runs on: turning read bytes into keys and a leave flag,
 * finding the shell's prompt at the end of its output, and cutting a command's output into lines.
 * SessionTerminal switches the terminal to raw mode and back, and serialises every write to
 * standard output under one mutex so the link thread's output and the main thread's notes never
 * interleave mid-write.
 */
#include "host_emulator/program/session.h"

#include <cerrno>

#include <unistd.h>

namespace orvex_host {

// Stops at the first leave key: "ab", Ctrl+], "cd" gives keys "ab" and leave; with lf_to_cr,
// "ls\n" gives "ls\r".
SessionKeys scan_session_keys(std::string_view typed, bool lf_to_cr) {
    SessionKeys result;
    for(char c : typed) {
        if(c == kSessionLeaveKey) {
            result.leave = true;
            break;
        }
        result.keys += (lf_to_cr && c == '\n') ? '\r' : c;
    }
    return result;
}

std::optional<size_t> find_trailing_prompt(std::string_view output) {
    constexpr std::string_view kEnd = ">: ";
    constexpr size_t kLongestName = 30;
    // The shortest match is CR LF plus ">: "; anything shorter, or not ending in ">: ", has no
    // prompt.
    if(output.size() < kEnd.size() + 2 || output.substr(output.size() - kEnd.size()) != kEnd) return std::nullopt;
    const size_t name_end = output.size() - kEnd.size();
    size_t name_start = name_end;
    // Walks back over the name to the line feed before it, refusing blanks, controls and non-ASCII
    // bytes; one byte past 30 stops the walk and is refused below. For "\r\n917>: " the walk stops
    // at offset 2 and the result is 0.
    while(name_start > 0 && name_end - name_start <= kLongestName) {
        const char c = output[name_start - 1];
        if(c == '\n') break;
        if(c <= ' ' || c > '~') return std::nullopt;
        name_start--;
    }
    if(name_end - name_start > kLongestName || name_start < 2 || output[name_start - 1] != '\n' ||
       output[name_start - 2] != '\r') {
        return std::nullopt;
    }
    return name_start - 2;
}

std::vector<std::string> command_output_lines(std::string_view output) {
    const size_t echo_end = output.find("\r\n");
    if(echo_end == std::string_view::npos) return {};
    // The prompt's CR LF ends the last line of the output.
    std::string_view rest = output.substr(echo_end + 2);
    if(std::optional<size_t> prompt = find_trailing_prompt(output)) {
        // A prompt whose CR LF is the echo's own means the command printed nothing: for
        // "ls\r\n917>: " both offsets are 2 and no line remains.
        rest = *prompt >= echo_end + 2 ? output.substr(echo_end + 2, *prompt - echo_end - 2) : std::string_view();
    }
    std::vector<std::string> lines;
    size_t at = 0;
    while(at < rest.size()) {
        const size_t end = rest.find("\r\n", at);
        if(end == std::string_view::npos) {
            lines.emplace_back(rest.substr(at));
            break;
        }
        lines.emplace_back(rest.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

SessionTerminal::SessionTerminal(bool raw) {
    // When raw mode is not asked for, or standard input gives no settings, raw_ stays false and
    // restore() leaves the terminal alone.
    if(!raw || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios settings = saved_;
    settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    settings.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK));
    settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
    settings.c_cflag |= CS8;
    // read() returns as soon as one byte is there, with no timer.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    // raw_ is set only when the change took, so restore() never applies settings that were not
    // saved.
    if(tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings) == 0) raw_ = true;
}

SessionTerminal::~SessionTerminal() {
    restore();
}

void SessionTerminal::restore() {
    std::lock_guard<std::mutex> lock(mutex_);
    if(!raw_) return;
    // Whatever the device left set: colours, insert mode, a hidden cursor.
    write_locked("\x1b[0m\x1b[4l\x1b[?25h");
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    raw_ = false;
}

void SessionTerminal::write(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_locked(bytes);
}

void SessionTerminal::note(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_locked("\r\n\x1b[0m[orvex_host] " + text + "\r\n");
}

// Loops because write() may take only part of the bytes; the caller holds mutex_.
void SessionTerminal::write_locked(std::string_view bytes) {
    size_t done = 0;
    while(done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return; // output gone: nothing more to show
        done += static_cast<size_t>(n);
    }
}

} // namespace orvex_host
