#include "session.h"

#include <cerrno>

#include <unistd.h>

namespace orvex_host {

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

SessionTerminal::SessionTerminal(bool raw) {
    if(!raw || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios settings = saved_;
    settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    settings.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK));
    settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
    settings.c_cflag |= CS8;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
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
