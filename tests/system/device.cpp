/*
 * Process and socket plumbing for system tests: TempDir makes a scratch directory, Device forks
 * and execs the firmware with its stdout and stderr appended to files and reads its uart_log.txt,
 * and BoardClient speaks a line protocol over dir/board.sock. Lines beginning "evt " are events,
 * queued in events_, while any other line is an answer, so request, next_event and events_so_far
 * share one receive buffer and one queue. Every wait is a deadline on a steady clock, rechecked
 * after each poll or short sleep.
 */
#include "device.h"

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex_system {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps at zero because poll treats a negative time-out as waiting forever.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

std::string firmware_path() {
    if(const char* path = std::getenv("ORVEX_FIRMWARE")) return path;
    return ORVEX_FIRMWARE_PATH;
}

// mkdtemp rewrites the XXXXXX in place, so pattern then holds the created directory's path.
TempDir::TempDir() {
    // Short, so socket paths stay well inside the 108-byte limit.
    char pattern[] = "/tmp/orvex-sys-XXXXXX";
    if(mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Only the exact value 1 keeps the directory; removal errors go to `ignored` so the destructor
// never throws.
TempDir::~TempDir() {
    const char* keep = std::getenv("ORVEX_KEEP_SIM_DIR");
    if(keep != nullptr && std::strcmp(keep, "1") == 0) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string, so callers such as wait_log see zero
// matches rather than an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Counts non-overlapping matches by resuming past each one: count("aaaa", "aa") is 2.
size_t count(const std::string& text, const std::string& needle) {
    size_t found = 0;
    for(size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        found++;
    }
    return found;
}

// ---- Device ------------------------------------------------------------------------

Device::Device(const std::string& dir) : dir_(dir), output_dir_(dir) {
    start({firmware_path(), "--sim-dir", dir});
}

Device::Device(const std::vector<std::string>& arguments, const std::string& output_dir)
    : output_dir_(output_dir) {
    start(arguments);
}

// The paths and argv are built before fork so the child only makes system calls; argv points into
// `args`, which lives until exec replaces the image.
void Device::start(const std::vector<std::string>& arguments) {
    // Everything the child needs is prepared before fork().
    const std::string out = output_dir_ + "/stdout.txt";
    const std::string err = output_dir_ + "/stderr.txt";
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for(std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();

    pid_ = fork();
    if(pid_ < 0) throw std::runtime_error("fork failed");
    if(pid_ == 0) {
        // The device dies with the test process, whatever ends it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if(getppid() != parent) _exit(127);
        // Appending lets several runs over one directory keep all their output.
        int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if(out_fd < 0 || err_fd < 0) _exit(127);
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        // _exit rather than exit, so a failed exec does not run the test process's atexit handlers
        // or flush its copied buffers.
        execv(argv[0], argv.data());
        _exit(127);
    }
}

Device::~Device() {
    kill_now();
}

// Reaps the child after SIGKILL, retrying waitpid when a signal interrupts it; pid_ -1 makes later
// calls and the destructor do nothing.
void Device::kill_now() {
    if(pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    while(waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

// A child found exited is reaped and forgotten, so its status is lost; wait_exit is the way to
// read it.
bool Device::running() {
    if(pid_ <= 0) return false;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if(done == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Returns the raw wait status (decoded with WIFEXITED and WEXITSTATUS), polling every 10 ms.
std::optional<int> Device::wait_exit(int timeout_ms) {
    if(pid_ <= 0) return std::nullopt;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if(done == pid_) {
            pid_ = -1;
            return status;
        }
        if(Clock::now() >= deadline) return std::nullopt;
        sleep_ms(10);
    }
}

std::string Device::log() const {
    return read_file(dir_ + "/uart_log.txt");
}

std::string Device::stdout_text() const {
    return read_file(output_dir_ + "/stdout.txt");
}

std::string Device::stderr_text() const {
    return read_file(output_dir_ + "/stderr.txt");
}

// Re-reads the whole log every 20 ms and counts from its start, so times = 2 waits for the second
// occurrence since boot.
bool Device::wait_log(const std::string& needle, size_t times, int timeout_ms) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;) {
        if(count(log(), needle) >= times) return true;
        if(Clock::now() >= deadline) return false;
        sleep_ms(20);
    }
}

// ---- Sockets ------------------------------------------------------------------------

int connect_unix(const std::string& path, int timeout_ms) {
    // Returns -1 when the path with its terminator does not fit sun_path, socket() fails, or no
    // connect succeeds before the deadline; retries every 20 ms meanwhile.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if(path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if(fd < 0) return -1;
        if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
        close(fd);
        if(Clock::now() >= deadline) return -1;
        sleep_ms(20);
    }
}

// Received data is thrown away and the wait continues; a read of 0 is an orderly close and any
// error but EAGAIN or EINTR counts as a reset, while a time-out gives false.
bool closed_by_peer(int fd, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[4096];
    for(;;) {
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, remaining_ms(deadline));
        if(ready <= 0) return false;
        ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if(n == 0) return true;
        if(n < 0 && errno != EAGAIN && errno != EINTR) return true; // reset by the peer
    }
}

// Example: "evt 1234 led on" gives 1234, while "evt x", or "evt 12" with no space after the
// number, gives -1.
long event_tick(const std::string& line) {
    if(line.rfind("evt ", 0) != 0) return -1;
    char* end = nullptr;
    long tick = std::strtol(line.c_str() + 4, &end, 10);
    if(end == line.c_str() + 4 || *end != ' ') return -1;
    return tick;
}

BoardClient::BoardClient(const std::string& dir, int timeout_ms) {
    fd_ = connect_unix(dir + "/board.sock", timeout_ms);
}

BoardClient::~BoardClient() {
    if(fd_ >= 0) close(fd_);
}

// Loops over short writes; on an error other than EINTR the rest is dropped without a report.
void BoardClient::send_raw(const std::string& bytes) {
    size_t sent = 0;
    while(sent < bytes.size()) {
        ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if(n < 0) {
            if(errno == EINTR) continue;
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

// buffer_ carries bytes past the last newline between calls; complete lines still come out after
// eof_, but a trailing partial line never does, and lines are returned without their newline.
std::optional<std::string> BoardClient::read_line(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;) {
        size_t newline = buffer_.find('\n');
        if(newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        if(eof_ || fd_ < 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        int ready = poll(&p, 1, remaining_ms(deadline));
        if(ready <= 0) return std::nullopt;
        char chunk[4096];
        ssize_t n = recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
        if(n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            eof_ = true;
            continue;
        }
        if(n > 0) buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// Events that arrive before the answer are queued for next_event rather than dropped; an empty
// string means time-out or end of stream.
std::string BoardClient::next_answer(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;) {
        std::optional<std::string> line = read_line(remaining_ms(deadline));
        if(!line) return "";
        if(line->rfind("evt ", 0) == 0) {
            events_.push_back(*line);
            continue;
        }
        return *line;
    }
}

std::string BoardClient::request(const std::string& line, int timeout_ms) {
    send_raw(line + "\n");
    return next_answer(timeout_ms);
}

// Takes queued events oldest first and discards those whose text after the tick does not start
// with `prefix`; non-event lines read while waiting are dropped. Example: prefix "led" matches
// "evt 12 led on".
std::string BoardClient::next_event(const std::string& prefix, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;) {
        while(!events_.empty()) {
            std::string event = events_.front();
            events_.erase(events_.begin());
            size_t text = event.find(' ', 4);
            if(text != std::string::npos && event.compare(text + 1, prefix.size(), prefix) == 0) return event;
        }
        std::optional<std::string> line = read_line(remaining_ms(deadline));
        if(!line) return "";
        if(line->rfind("evt ", 0) == 0) events_.push_back(*line);
    }
}

// Reads without waiting and returns a copy of the queue without consuming it, so a later
// next_event still sees these events.
std::vector<std::string> BoardClient::events_so_far() {
    for(;;) {
        std::optional<std::string> line = read_line(0);
        if(!line) break;
        if(line->rfind("evt ", 0) == 0) events_.push_back(*line);
    }
    return events_;
}

// Reads and discards lines until the peer closes; false if the deadline passes first.
bool BoardClient::wait_eof(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while(!eof_) {
        if(!read_line(remaining_ms(deadline)) && !eof_) return false;
    }
    return true;
}

} // namespace orvex_system
