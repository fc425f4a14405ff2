/*
 * Measures TCP throughput between two child processes, each of which re-runs this program in a
 * fresh network namespace through unshare. run_tcp spawns the receiving role first with its
 * standard output on a pipe, then the sending role. It then polls the pipe and the sender's exit
 * until the receiver's "tcp-result" line arrives, a side fails or the deadline passes, and it
 * reaps each child or kills it with its process group. netns_role_main is each child's side: it
 * brings the loopback up, starts the TAP program with a held-open pipe as its input, waits for the
 * interface, addresses it, runs tcp_send or tcp_receive, then stops the TAP program.
 */
#include "tcp_netns.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex_bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHostAddress = "198.51.100.1";
constexpr const char* kAirAddress = "198.51.100.2";
constexpr const char* kHostInterface = "orvexhost0";
constexpr const char* kAirInterface = "orvexair0";
constexpr uint16_t kPort = 5201;
constexpr int kSetupLimitS = 30;   // a role's TAP up, address set, peer reached
constexpr int kDrainLimitS = 20;   // after the sender stops: the rest delivered
// run_tcp kills everything at seconds + this margin, which covers both roles' setup and drain
// limits.
constexpr int kOverallMarginS = 60; // the parent's bound beyond the transfer

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The last lines of a log on one line (joined by " / "), for an error message.
std::string tail(const std::string& text, size_t lines) {
    // Walks back from the end past trailing newlines until it has seen `lines` newlines. E.g.
    // "a\nb\nc\n" with 2 stops just after the first newline, giving "b\nc", which becomes "b / c".
    // With fewer lines than asked, the whole text is kept.
    size_t at = text.size();
    while(at > 0 && text[at - 1] == '\n') at--;
    for(size_t found = 0; at > 0; at--) {
        if(text[at - 1] == '\n' && ++found == lines) break;
    }
    std::string result = text.substr(at);
    while(!result.empty() && result.back() == '\n') result.pop_back();
    for(size_t newline; (newline = result.find('\n')) != std::string::npos;) result.replace(newline, 1, " / ");
    return result;
}

bool executable(const std::string& path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

// The path of `program` on PATH, or empty.
std::string on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    // When PATH is unset, a fixed list of system directories is searched.
    std::stringstream dirs(path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
    std::string dir;
    while(std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/" + program;
        if(executable(candidate)) return candidate;
    }
    return {};
}

// Starts `args` with standard input from `stdin_fd` (or /dev/null), output
// and errors to `log_path` (or to `stdout_fd` and the log), in a process
// group of its own, killed when this process dies.
pid_t spawn(const std::vector<std::string>& args, int stdin_fd, int stdout_fd, const std::string& log_path) {
    // execv takes non-const char*, so the const arguments are copied and their buffers collected
    // before the fork.
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for(std::string& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // The parent returns here with the child's pid, or with -1 when fork failed.
    if(pid != 0) return pid;
    // The child's own process group lets wait_until kill it together with everything it started.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent already died before prctl took effect, no death signal will come, so the child
    // exits at once.
    if(getppid() != parent) _exit(127);
    // O_APPEND lets several processes share one log. The O_CLOEXEC originals close at exec, while
    // the dup2 copies on 0, 1 and 2 stay open.
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if(log < 0 || null < 0) _exit(127);
    if(dup2(stdin_fd >= 0 ? stdin_fd : null, STDIN_FILENO) < 0) _exit(127);
    if(dup2(stdout_fd >= 0 ? stdout_fd : log, STDOUT_FILENO) < 0) _exit(127);
    if(dup2(log, STDERR_FILENO) < 0) _exit(127);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

// Waits for `pid` until `deadline`; its status, or -1 (then it was killed with its group).
int wait_until(pid_t pid, Clock::time_point deadline) {
    for(;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if(done == pid) return status;
        // Any waitpid error other than an interrupt also yields -1.
        if(done < 0 && errno != EINTR) return -1;
        if(Clock::now() >= deadline) {
            // The pid itself is killed as well, in case the child had not yet moved into its own
            // group.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            // Reaps the killed child so it does not stay a zombie.
            while(waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Gives a helper command 10 seconds and returns its raw wait status, so 0 means it exited with
// status 0.
int run_status(const std::vector<std::string>& args, const std::string& log_path) {
    const pid_t pid = spawn(args, -1, -1, log_path);
    if(pid < 0) return -1;
    return wait_until(pid, Clock::now() + std::chrono::seconds(10));
}

std::string option(int argc, char** argv, const std::string& name) {
    const std::string prefix = name + "=";
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // The first argument that begins with "name=" wins. When none does, the result is empty.
        if(arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
    }
    return {};
}

// ---- The roles' transfer ------------------------------------------------------------------

sockaddr_in address_of(const std::string& ip, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return address;
}

// Receives one connection until the sender closes it; prints the result line.
int tcp_receive(const std::string& own_ip, int seconds) {
    // One deadline covers the sender's setup, the transfer and the drain. Both the wait for the
    // connection and each read use it.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kSetupLimitS + seconds + kDrainLimitS);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address = address_of(own_ip, kPort);
    if(listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
       listen(listener, 1) != 0) {
        std::fprintf(stderr, "receiver: cannot listen on %s:%u: %s\n", own_ip.c_str(), kPort, std::strerror(errno));
        return 1;
    }
    pollfd waiting{listener, POLLIN, 0};
    const int left_ms =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    // A deadline already past becomes a zero timeout, so poll only checks once.
    if(poll(&waiting, 1, std::max(left_ms, 0)) != 1) {
        std::fprintf(stderr, "receiver: no connection in time\n");
        return 1;
    }
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // Only one connection is taken, so the listener is closed straight away.
    close(listener);
    if(connection < 0) {
        std::fprintf(stderr, "receiver: accept: %s\n", std::strerror(errno));
        return 1;
    }
    std::vector<uint8_t> buffer(1 << 16);
    uint64_t bytes = 0;
    uint64_t bytes_in_first_second = 0;
    Clock::time_point first{};
    Clock::time_point last{};
    for(;;) {
        pollfd readable{connection, POLLIN, 0};
        const int wait_ms =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if(wait_ms <= 0 || poll(&readable, 1, wait_ms) != 1) {
            std::fprintf(stderr, "receiver: the transfer did not end in time (%llu bytes)\n",
                         static_cast<unsigned long long>(bytes));
            return 1;
        }
        const ssize_t got = read(connection, buffer.data(), buffer.size());
        if(got < 0 && errno == EINTR) continue;
        if(got < 0) {
            std::fprintf(stderr, "receiver: read: %s\n", std::strerror(errno));
            return 1;
        }
        if(got == 0) break;
        const Clock::time_point now = Clock::now();
        if(bytes == 0) first = now;
        last = now;
        bytes += static_cast<uint64_t>(got);
        // Keeps the byte count as of the last read that came within one second of the first byte.
        // That slow-start share is left out of the steady rate.
        if(now - first < std::chrono::seconds(1)) bytes_in_first_second = bytes;
    }
    // The segment size in use, and whether the timestamp option takes 12 of its bytes.
    tcp_info info{};
    socklen_t info_size = sizeof(info);
    const bool have_info = getsockopt(connection, IPPROTO_TCP, TCP_INFO, &info, &info_size) == 0;
    const unsigned mss = have_info ? info.tcpi_rcv_mss : 0;
    const int timestamps = have_info && (info.tcpi_options & TCPI_OPT_TIMESTAMPS) != 0 ? 1 : 0;
    close(connection);
    const double total = std::chrono::duration<double>(last - first).count();
    // E.g. 10.5 s in total with 2 MB in the first second and 52 MB overall gives 50 MB / 9.5 s.
    // Transfers shorter than 2 s report 0.
    const double steady_seconds = total - 1.0;
    const double steady =
        steady_seconds >= 1.0 ? static_cast<double>(bytes - bytes_in_first_second) / steady_seconds : 0.0;
    // run_tcp reads this line with a matching sscanf format, so the two must change together.
    std::printf("tcp-result bytes=%llu seconds=%.6f steady=%.1f mss=%u timestamps=%d\n",
                static_cast<unsigned long long>(bytes), total, steady, mss, timestamps);
    std::fflush(stdout);
    return 0;
}

// Connects to the peer (retrying while the path comes up), sends for
// `seconds`, then closes its side and waits for the receiver to close.
int tcp_send(const std::string& peer_ip, int seconds) {
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(kSetupLimitS);
    int connection = -1;
    for(;;) {
        connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // On Linux the send timeout also bounds connect, so each attempt lasts at most 2 s. Failed
        // attempts are retried every 200 ms until the setup limit.
        timeval limit{2, 0};
        setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        sockaddr_in address = address_of(peer_ip, kPort);
        if(connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
        const int failure = errno;
        close(connection);
        if(Clock::now() >= give_up) {
            std::fprintf(stderr, "sender: cannot connect to %s:%u: %s\n", peer_ip.c_str(), kPort,
                         std::strerror(failure));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    timeval limit{5, 0}; // one write may wait this long for room
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    std::vector<uint8_t> chunk(1 << 16, 0x5A);
    uint64_t sent = 0;
    const Clock::time_point start = Clock::now();
    // Time-bounded. A last write may still block for up to the 5 s timeout after the time is up,
    // and a timed-out write ends the run as a failure.
    while(Clock::now() - start < std::chrono::seconds(seconds)) {
        const ssize_t put = write(connection, chunk.data(), chunk.size());
        if(put < 0 && errno == EINTR) continue;
        if(put < 0) {
            std::fprintf(stderr, "sender: write after %llu bytes: %s\n", static_cast<unsigned long long>(sent),
                         std::strerror(errno));
            close(connection);
            return 1;
        }
        sent += static_cast<uint64_t>(put);
    }
    // Sends FIN. The receiver then reads 0, prints its result and closes, which ends this side's
    // wait with end of file.
    shutdown(connection, SHUT_WR);
    // The receiver closes once it has everything.
    const Clock::time_point drained = Clock::now() + std::chrono::seconds(kDrainLimitS);
    uint8_t byte = 0;
    for(;;) {
        pollfd readable{connection, POLLIN, 0};
        const int wait_ms =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(drained - Clock::now()).count());
        if(wait_ms <= 0 || poll(&readable, 1, wait_ms) != 1) {
            std::fprintf(stderr, "sender: the receiver did not close in time\n");
            close(connection);
            return 1;
        }
        const ssize_t got = read(connection, &byte, 1);
        if(got < 0 && errno == EINTR) continue;
        // Any read result other than an interrupt means the receiver closed or the connection
        // ended.
        break;
    }
    close(connection);
    std::fprintf(stderr, "sender: %llu bytes in %.1f s\n", static_cast<unsigned long long>(sent), seconds_since(start));
    return 0;
}

// Waits for the interface `name` to exist, while `program` (the TAP's) runs;
// `*ended` is set when the program ended (and was reaped) meanwhile.
bool wait_interface(const std::string& name, pid_t program, int limit_s, bool* ended, std::string* why) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limit_s);
    for(;;) {
        // The interface exists once its name maps to a nonzero index.
        if(if_nametoindex(name.c_str()) != 0) return true;
        int status = 0;
        // Reaping here is why *ended is reported: the caller must not signal or wait for this pid
        // again.
        if(waitpid(program, &status, WNOHANG) == program) {
            *ended = true;
            *why = "the TAP program ended (status " + std::to_string(status) + ") before " + name + " appeared";
            return false;
        }
        if(Clock::now() >= deadline) {
            *why = name + " did not appear within " + std::to_string(limit_s) + " s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

// ---- The parent's side ---------------------------------------------------------------------

std::string tcp_unavailable_reason(const TcpPrograms& programs) {
    // The cheap checks come first. Trying unshare -n for real comes last, because it spawns a
    // process.
    if(geteuid() != 0) return "not root (the namespaces and TAPs need CAP_SYS_ADMIN and CAP_NET_ADMIN)";
    if(access("/dev/net/tun", R_OK | W_OK) != 0) return std::string("/dev/net/tun: ") + std::strerror(errno);
    if(on_path("unshare").empty()) return "no unshare program (util-linux)";
    if(on_path("ip").empty()) return "no ip program (iproute2)";
    if(!executable(programs.air_tap)) return "no orvex_air_tap program at '" + programs.air_tap + "' (not built?)";
    if(!executable(programs.host)) return "no orvex_host program at '" + programs.host + "' (not built?)";
    const int status = run_status({on_path("unshare"), "-n", "--", "/bin/true"}, "/dev/null");
    if(status != 0) return "unshare -n is not permitted here";
    return {};
}

TcpResult run_tcp(const TcpPrograms& programs, const std::string& sim_dir, bool host_sends, int seconds) {
    TcpResult result;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds + kOverallMarginS);
    const std::string unshare = on_path("unshare");
    // The counter is static, so log names from earlier runs are never reused. This is why only the
    // main thread may call run_tcp.
    static int runs = 0; // the main thread's
    const std::string tag = std::to_string(++runs) + (host_sends ? "-host-to-air" : "-air-to-host");
    auto role = [&](bool host_side) {
        // The role sends when its side is the one asked to send.
        const bool sends = host_side == host_sends;
        const std::string log = sim_dir + "/tcp-" + tag + (host_side ? "-host" : "-air") + "-tap.log";
        return std::vector<std::string>{unshare,
                                        "-n",
                                        "--",
                                        programs.self,
                                        kNetnsRoleFlag,
                                        std::string("--side=") + (host_side ? "host" : "air"),
                                        "--sim-dir=" + sim_dir,
                                        "--tap-program=" + (host_side ? programs.host : programs.air_tap),
                                        std::string("--transfer=") + (sends ? "send" : "receive"),
                                        "--seconds=" + std::to_string(seconds),
                                        "--log=" + log};
    };
    const std::string receiver_log = sim_dir + "/tcp-" + tag + "-receiver.log";
    const std::string sender_log = sim_dir + "/tcp-" + tag + "-sender.log";
    int pipe_fds[2];
    if(pipe2(pipe_fds, O_CLOEXEC) != 0) {
        result.error = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    // The receiver first, so that it listens by the time the sender's path is up.
    const pid_t receiver = spawn(role(!host_sends), -1, pipe_fds[1], receiver_log);
    // The parent drops its copy of the write end, so reading the pipe sees end of file once the
    // receiver and its descendants have closed their standard output.
    close(pipe_fds[1]);
    // The sender is started only if the receiver could be forked.
    const pid_t sender = receiver > 0 ? spawn(role(host_sends), -1, -1, sender_log) : -1;
    if(receiver < 0 || sender < 0) {
        result.error = std::string("fork: ") + std::strerror(errno);
        // A deadline of now kills the receiver at once.
        if(receiver > 0) wait_until(receiver, Clock::now());
        close(pipe_fds[0]);
        return result;
    }
    // The receiver's report comes on the pipe; a sender that fails ends the
    // wait (the receiver would wait for its connection in vain).
    std::string output;
    char chunk[256];
    // Wait statuses are never negative, so -2 can mark a sender that has not been reaped.
    int sender_status = -2; // still running
    for(;;) {
        if(Clock::now() >= deadline) break;
        pollfd readable{pipe_fds[0], POLLIN, 0};
        // The 200 ms timeout lets the loop check the sender's exit even while the pipe stays
        // quiet.
        const int ready = poll(&readable, 1, 200);
        if(ready > 0) {
            const ssize_t got = read(pipe_fds[0], chunk, sizeof(chunk));
            if(got < 0 && errno == EINTR) continue;
            // End of file: every writer of the receiver's output has closed it.
            if(got <= 0) break;
            output.append(chunk, static_cast<size_t>(got));
        }
        int status = 0;
        if(sender_status == -2 && waitpid(sender, &status, WNOHANG) == sender) {
            sender_status = status;
            // A failed sender ends the wait early. A sender that succeeded lets the loop go on
            // until the receiver's output ends.
            if(status != 0) break;
        }
    }
    close(pipe_fds[0]);
    const bool sender_failed = sender_status != -2 && sender_status != 0;
    // A receiver whose sender failed is killed at once; otherwise it may run until the overall
    // deadline.
    const int receiver_status = wait_until(receiver, sender_failed ? Clock::now() : deadline);
    // Without a receiver the sender need not try any longer.
    const bool received = output.find("tcp-result ") != std::string::npos;
    if(sender_status == -2) {
        // After a reported result the sender gets up to 2 s past the deadline to finish. Without
        // one it is killed at once.
        sender_status = wait_until(sender, received ? deadline + std::chrono::seconds(2) : Clock::now());
    }
    unsigned long long bytes = 0;
    double total = 0.0;
    double steady = 0.0;
    unsigned mss = 0;
    int timestamps = 0;
    const size_t at = output.find("tcp-result ");
    // The result needs all five fields parsed, plus positive bytes and seconds. Anything else
    // falls through to an error.
    if(at != std::string::npos &&
       std::sscanf(output.c_str() + at, "tcp-result bytes=%llu seconds=%lf steady=%lf mss=%u timestamps=%d", &bytes,
                   &total, &steady, &mss, &timestamps) == 5 &&
       bytes > 0 && total > 0.0) {
        result.ok = true;
        result.bytes = bytes;
        result.seconds = total;
        result.steady_rate = steady;
        result.mss = mss;
        result.timestamps = timestamps != 0;
        // A measurement with a failed sender still carries its numbers, but ok is false and the
        // error quotes the sender's log.
        if(sender_status != 0) {
            result.ok = false;
            result.error = "the sender failed: " + tail(read_text(sender_log), 3);
        }
        return result;
    }
    std::string why;
    // A failed sender is reported first, then a receiver stopped at the time limit, then the
    // receiver's own status.
    if(sender_failed) {
        why = "the sender failed";
    } else if(receiver_status == -1) {
        why = "the receiver was stopped at the time limit";
    } else {
        why = "the receiver failed (status " + std::to_string(receiver_status) + ")";
    }
    result.error = why + "; receiver: " + tail(read_text(receiver_log), 2) + " | sender: " + tail(read_text(sender_log), 2);
    return result;
}

// ---- The role, inside its namespace -----------------------------------------------------------

bool is_netns_role(int argc, char** argv) {
    // The flag must be the very first argument, which is where run_tcp places it, right after the
    // program's path.
    return argc > 1 && std::strcmp(argv[1], kNetnsRoleFlag) == 0;
}

int netns_role_main(int argc, char** argv) {
    const bool host_side = option(argc, argv, "--side") == "host";
    const std::string sim_dir = option(argc, argv, "--sim-dir");
    const std::string tap_program = option(argc, argv, "--tap-program");
    const bool sends = option(argc, argv, "--transfer") == "send";
    // A missing or non-numeric value gives 0, which the check below rejects.
    const int seconds = std::atoi(option(argc, argv, "--seconds").c_str());
    const std::string log = option(argc, argv, "--log");
    const std::string interface = host_side ? kHostInterface : kAirInterface;
    const std::string own_ip = host_side ? kHostAddress : kAirAddress;
    const std::string peer_ip = host_side ? kAirAddress : kHostAddress;
    const std::string ip = on_path("ip");
    if(sim_dir.empty() || tap_program.empty() || seconds <= 0 || ip.empty()) {
        std::fprintf(stderr, "role: bad arguments or no ip program\n");
        return 2;
    }
    if(run_status({ip, "link", "set", "lo", "up"}, log) != 0) {
        std::fprintf(stderr, "role: cannot bring the loopback up\n");
        return 1;
    }
    // The TAP program. orvex_host reads commands from its standard input and
    // ends at its end: it gets a pipe that stays open until the role is done.
    int keep_open[2];
    // The TAP program gets the read end as its input. The role keeps the write end until it is
    // done, and closing it ends that input.
    if(pipe2(keep_open, O_CLOEXEC) != 0) return 1;
    // The host side's program is given --tap and the air side's --name, each followed by the
    // interface name.
    const std::vector<std::string> tap_args = {tap_program, "--sim-dir", sim_dir, host_side ? "--tap" : "--name",
                                               interface};
    const pid_t tap = spawn(tap_args, keep_open[0], -1, log);
    // The role closes its own read end, so only the TAP program holds it.
    close(keep_open[0]);
    int status = 1;
    std::string why;
    bool tap_ended = false;
    if(tap < 0) {
        std::fprintf(stderr, "role: fork: %s\n", std::strerror(errno));
    } else if(!wait_interface(interface, tap, kSetupLimitS, &tap_ended, &why)) {
        std::fprintf(stderr, "role: %s; its output: %s\n", why.c_str(), tail(read_text(log), 3).c_str());
    } else if(run_status({ip, "addr", "add", own_ip + "/24", "dev", interface}, log) != 0 ||
              run_status({ip, "link", "set", interface, "up"}, log) != 0) {
        std::fprintf(stderr, "role: cannot set up %s: %s\n", interface.c_str(), tail(read_text(log), 2).c_str());
    } else {
        status = sends ? tcp_send(peer_ip, seconds) : tcp_receive(own_ip, seconds);
    }
    // Closing the write end ends the TAP program's input before it is also sent SIGTERM.
    close(keep_open[1]);
    // A TAP program that was already reaped while waiting for the interface is not signalled
    // again. Otherwise it gets 3 s after SIGTERM before wait_until kills its group.
    if(tap > 0 && !tap_ended) {
        kill(tap, SIGTERM);
        if(wait_until(tap, Clock::now() + std::chrono::seconds(3)) == -1) {
            std::fprintf(stderr, "role: the TAP program had to be killed\n");
        }
    }
    return status;
}

} // namespace orvex_bench
