// The command-line session at a terminal (`orvex_host ... cli`): the user's
// terminal becomes the device's session. Keys go to the device as they are
// typed, the device's output is written as it comes, and Ctrl+] leaves.
//
// Threads: write() and note() may be called from any thread (the device's
// output arrives on the link thread); the constructor, restore() and the
// destructor from the main thread.
#ifndef ORVEX_HOST_SESSION_H
#define ORVEX_HOST_SESSION_H

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <termios.h>

namespace orvex_host {

// Ctrl+]: leaves the session (as in telnet).
constexpr char kSessionLeaveKey = 0x1D;

// What a read from the keyboard means for the session.
struct SessionKeys {
    std::string keys;   // to send, in order
    bool leave = false; // the leave key came; what followed it is dropped
};

// Bytes read from standard input. With `lf_to_cr` (input that is not a
// terminal, such as a pipe) a line feed becomes the carriage return that
// Enter sends at a terminal.
SessionKeys scan_session_keys(std::string_view typed, bool lf_to_cr);

// The shell's prompt at the very end of its output: CR LF, the prompt's name
// (up to 30 printable characters, no blanks; possibly none) and ">: ", as
// every shell of the device prints it ("\r\n917>: "). The offset of that
// CR LF, or nothing.
std::optional<size_t> find_trailing_prompt(std::string_view output);

// What one command line printed, from the output that followed sending it:
// without the line's echo (everything up to the first CR LF) and without a
// trailing prompt, in lines split at CR LF (a last line without its end
// counts).
std::vector<std::string> command_output_lines(std::string_view output);

class SessionTerminal {
public:
    // With `raw` (standard input is a terminal) the terminal is put in raw
    // mode: no echo, no line editing, no signals from Ctrl+C or Ctrl+Z, no
    // flow control keys, no output processing (the device sends CR LF
    // itself). It is put back by restore() or the destructor.
    explicit SessionTerminal(bool raw);
    ~SessionTerminal();
    SessionTerminal(const SessionTerminal&) = delete;
    SessionTerminal& operator=(const SessionTerminal&) = delete;

    bool raw() const {
        return raw_;
    }
    // The device's output, as it stands.
    void write(std::string_view bytes);
    // A line of orvex_host's own, on a line of its own: "[orvex_host] text".
    void note(const std::string& text);
    // Puts the terminal back as it was; idempotent.
    void restore();

private:
    void write_locked(std::string_view bytes);

    std::mutex mutex_;
    bool raw_ = false;
    termios saved_{};
};

} // namespace orvex_host

#endif
