// Watches the device's log (DIR/uart_log.txt) for the texts the intercom
// repeats, every 5 s, once its link is dead for good: "Externally requested
// sync failed", "Corrupted frame received", "Other side has died" (and
// "Unknown error"). Frames no longer move both ways until the device is
// reset, which the host cannot see on the link itself.
#ifndef ORVEX_HOST_LOG_WATCH_H
#define ORVEX_HOST_LOG_WATCH_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace orvex_host {

struct LinkError {
    std::string text;             // "Corrupted frame received", ...
    std::optional<uint32_t> tick; // the log line's tick
};

// The link error one log line announces ("4123 \e[0;31m[E][IntercomSrv] \e[0m
// Corrupted frame received", with or without its CR LF); nothing for any
// other line. Pure: any thread.
std::optional<LinkError> parse_link_error(std::string_view line);

// Follows a growing file line by line. One thread uses it at a time.
class LogFollower {
public:
    // From the file's end as it is now; a file that does not exist yet is
    // read from its start once it appears.
    explicit LogFollower(std::string path);

    // The lines completed since the last call, without their line feed. A
    // file that was replaced or shrank (a new power-on) is read from its
    // start; a line longer than 4096 bytes is cut (no error line is that long).
    std::vector<std::string> new_lines();
    // What the file holds now is passed over.
    void skip_to_end();

private:
    const std::string path_;
    bool known_ = false; // the file was seen: offset_ and inode_ are valid
    ino_t inode_ = 0;
    off_t offset_ = 0;
    std::string partial_; // the start of a line not yet ended
};

class LogWatch {
public:
    // Runs on the watch's own thread, once per link error line.
    using Callback = std::function<void(const LinkError& error)>;

    // Follows `path` from its end as it is now (the device repeats the text,
    // so a link already dead shows within 5 s); a file that appears later, is
    // replaced or shrinks (a new power-on) is read from its start.
    // Context: any thread. Starts a thread of its own.
    LogWatch(std::string path, Callback on_error);
    // Stops the thread; no callback runs once it returns.
    ~LogWatch();
    LogWatch(const LogWatch&) = delete;
    LogWatch& operator=(const LogWatch&) = delete;

    // Lines written so far are not looked at (the device has restarted; what
    // its earlier life logged no longer counts). Context: any thread,
    // including the callback's.
    void skip_to_end();

private:
    void run();
    void poll_file();

    LogFollower follower_; // the watch's thread only
    const Callback on_error_;
    std::mutex mutex_; // the two flags
    std::condition_variable changed_;
    bool stopping_ = false;
    bool skip_ = false;  // skip_to_end() asked for it
    std::thread thread_; // last: starts once the rest is set up
};

} // namespace orvex_host

#endif
