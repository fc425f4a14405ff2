/*
 * Detects from the device's log file that its intercom link has died. LogFollower reads only bytes
 * appended since its last look and splits them into lines, and parse_link_error() recognises the
 * fixed error texts after the error header. LogWatch runs the follower on its own thread every 200
 * ms and calls back once per matching line. skip_to_end() only sets a flag, which the watch thread
 * applies before its next read, because the follower is used by that thread alone.
 */
#include "host_emulator/program/log_watch.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex_host {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);
constexpr size_t kLongestLine = 4096;
constexpr size_t kReadChunk = 64 * 1024;

// What the intercom logs, at error level with its tag, while its link is
// dead; the log line's header ends with the colour reset.
constexpr std::string_view kErrorHeader = "[E][IntercomSrv] \x1b[0m";
constexpr std::string_view kLinkErrorTexts[] = {
    "Externally requested sync failed",
    "Corrupted frame received",
    "Other side has died",
    "Unknown error",
};

} // namespace

std::optional<LinkError> parse_link_error(std::string_view line) {
    while(!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const size_t header = line.find(kErrorHeader);
    if(header == std::string_view::npos) return std::nullopt;
    const std::string_view text = line.substr(header + kErrorHeader.size());
    for(std::string_view known : kLinkErrorTexts) {
        // Only a known text with nothing after it counts as a dead link.
        if(text != known) continue;
        LinkError error;
        error.text = std::string(known);
        // The header starts with the tick: "4123 \e[0;31m[E]...".
        uint64_t tick = 0;
        size_t digits = 0;
        // Ten digits are capped because any 32-bit value fits in ten, and so tick cannot overflow
        // its 64 bits; "4123 ..." gives 4123.
        while(digits < line.size() && line[digits] >= '0' && line[digits] <= '9' && digits < 10) {
            tick = tick * 10 + static_cast<uint64_t>(line[digits] - '0');
            digits++;
        }
        // The digits become the tick only if a space follows them and the value fits 32 bits;
        // otherwise the error has no tick.
        if(digits > 0 && digits < line.size() && line[digits] == ' ' && tick <= UINT32_MAX) {
            error.tick = static_cast<uint32_t>(tick);
        }
        return error;
    }
    return std::nullopt;
}

LogFollower::LogFollower(std::string path) : path_(std::move(path)) {
    struct stat info {};
    if(stat(path_.c_str(), &info) == 0) {
        known_ = true;
        inode_ = info.st_ino;
        // Starting at the current end passes over old errors; a missing file leaves known_ false,
        // so it is later read from offset 0.
        offset_ = info.st_size;
    }
}

void LogFollower::skip_to_end() {
    struct stat info {};
    partial_.clear();
    if(stat(path_.c_str(), &info) != 0) {
        known_ = false;
        return;
    }
    known_ = true;
    inode_ = info.st_ino;
    offset_ = info.st_size;
}

std::vector<std::string> LogFollower::new_lines() {
    std::vector<std::string> lines;
    struct stat info {};
    if(stat(path_.c_str(), &info) != 0) {
        known_ = false; // gone: when it comes back it is a new log
        partial_.clear();
        return lines;
    }
    // A new inode, or a size below the read offset, means a new log: reading restarts at 0 and any
    // half line is dropped.
    if(!known_ || info.st_ino != inode_ || info.st_size < offset_) {
        known_ = true;
        inode_ = info.st_ino;
        offset_ = 0;
        partial_.clear();
    }
    if(info.st_size == offset_) return lines;
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if(fd < 0) return lines;
    std::vector<char> buffer(kReadChunk);
    for(;;) {
        // Reads to end of file, not to the size stat gave, so bytes appended meanwhile are taken
        // too.
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), offset_);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) break;
        offset_ += n;
        for(ssize_t i = 0; i < n; i++) {
            const char c = buffer[static_cast<size_t>(i)];
            if(c == '\n') {
                lines.push_back(std::move(partial_));
                partial_.clear();
            } else if(partial_.size() < kLongestLine) {
                partial_ += c;
            }
        }
    }
    close(fd);
    return lines;
}

LogWatch::LogWatch(std::string path, Callback on_error) : follower_(std::move(path)), on_error_(std::move(on_error)) {
    thread_ = std::thread([this] { run(); });
}

LogWatch::~LogWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so the thread cannot miss it between its check and its wait.
        stopping_ = true;
        changed_.notify_all();
    }
    thread_.join();
}

void LogWatch::skip_to_end() {
    std::lock_guard<std::mutex> lock(mutex_);
    skip_ = true;
}

void LogWatch::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while(!stopping_) {
        // Released around file work so skip_to_end() and the destructor never wait on I/O.
        lock.unlock();
        poll_file();
        lock.lock();
        changed_.wait_for(lock, kPollInterval, [this] { return stopping_; });
    }
}

void LogWatch::poll_file() {
    bool skip;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        skip = skip_;
        skip_ = false;
    }
    if(skip) follower_.skip_to_end();
    for(const std::string& line : follower_.new_lines()) {
        std::optional<LinkError> error = parse_link_error(line);
        if(!error) continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // skip_ stays set, so the next poll passes over everything written so far.
            if(stopping_ || skip_) return; // the rest belongs to a life that no longer counts
        }
        on_error_(*error);
    }
}

} // namespace orvex_host
