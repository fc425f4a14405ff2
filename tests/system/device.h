// System test support: the firmware binary as a separate process in a
// temporary folder, reached only through its sockets and files.
//
// Every process a test starts is killed and reaped when its Device goes
// away, on every path (and killed by the kernel if the test process itself
// dies); every folder is removed (ORVEX_KEEP_SIM_DIR=1 keeps it).
#ifndef ORVEX_TESTS_SYSTEM_DEVICE_H
#define ORVEX_TESTS_SYSTEM_DEVICE_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace orvex_system {

// Generous bound for anything the device must do "soon".
constexpr int kWaitMs = 30000;
// The exit status after a crash report (docs/running.md).
constexpr int kCrashStatus = 70;

// The firmware binary under test.
std::string firmware_path();

// A fresh temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const {
        return path_;
    }

private:
    std::string path_;
};

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// Counts the non-overlapping occurrences of `needle` in `text`.
size_t count(const std::string& text, const std::string& needle);

// A started firmware process.
class Device {
public:
    // Starts `firmware --sim-dir dir` (or the given arguments), standard
    // output and error to dir/stdout.txt and dir/stderr.txt (or, for a run
    // without a folder, to files in `output_dir`).
    explicit Device(const std::string& dir);
    Device(const std::vector<std::string>& arguments, const std::string& output_dir);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    pid_t pid() const {
        return pid_;
    }
    const std::string& dir() const {
        return dir_;
    }
    std::string log() const;    // uart_log.txt
    std::string stdout_text() const;
    std::string stderr_text() const;

    // Waits until uart_log.txt holds `needle` at least `times` times.
    bool wait_log(const std::string& needle, size_t times = 1, int timeout_ms = kWaitMs) const;
    // Waits for the process to end; its wait status, or nothing on time-out.
    std::optional<int> wait_exit(int timeout_ms = kWaitMs);
    // Power cut: SIGKILL and reap.
    void kill_now();
    bool running();

private:
    void start(const std::vector<std::string>& arguments);

    std::string dir_;
    std::string output_dir_;
    pid_t pid_ = -1;
};

// A client of board.sock.
class BoardClient {
public:
    // Connects, retrying while the socket is not there yet (start, reset).
    explicit BoardClient(const std::string& dir, int timeout_ms = kWaitMs);
    ~BoardClient();
    BoardClient(const BoardClient&) = delete;
    BoardClient& operator=(const BoardClient&) = delete;

    bool connected() const {
        return fd_ >= 0;
    }
    int fd() const {
        return fd_;
    }
    void send_raw(const std::string& bytes);
    // Sends a request line and returns its answer ("ok ..." or "err ...");
    // events read meanwhile are kept for next_event(). Empty on time-out or
    // end-of-file.
    std::string request(const std::string& line, int timeout_ms = kWaitMs);
    // The next answer line (not an event).
    std::string next_answer(int timeout_ms = kWaitMs);
    // The next event line whose text after "evt TICK " starts with `prefix`;
    // earlier events are consumed. Empty on time-out.
    std::string next_event(const std::string& prefix, int timeout_ms = kWaitMs);
    // Events already received, without waiting.
    std::vector<std::string> events_so_far();
    // True once the device closed the connection (within the time-out).
    bool wait_eof(int timeout_ms = kWaitMs);

private:
    std::optional<std::string> read_line(int timeout_ms);

    int fd_ = -1;
    std::string buffer_;
    bool eof_ = false;
    std::vector<std::string> events_;
};

// A raw client of intercom.sock.
int connect_unix(const std::string& path, int timeout_ms = kWaitMs);
// True when the peer closed `fd` within the time-out.
bool closed_by_peer(int fd, int timeout_ms);

// "evt 1234 sync low" -> 1234; -1 when the line is no event.
long event_tick(const std::string& line);

} // namespace orvex_system

#endif
