// The command-line session in a real terminal: the emulator program
// (`orvex_host ... cli`) in a tmux pane, attached to a firmware process and
// driven with keys as a person types them. The pane's screen is read back
// with capture-pane; the terminal's settings (stty -a) must be the same
// before and after the session.
#include "linked_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvex_system {
namespace {

// Runs a program (no shell) without the caller's TMUX variable, so that the
// test's own tmux server is used even inside a tmux session. Its exit
// status, standard output in `out`.
int run_program(const std::vector<std::string>& arguments, std::string* out = nullptr) {
    std::vector<std::string> environment;
    for(char** entry = environ; *entry != nullptr; entry++) {
        if(std::strncmp(*entry, "TMUX=", 5) != 0) environment.emplace_back(*entry);
    }
    std::vector<char*> argv;
    for(const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for(std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int fds[2];
    if(pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if(pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for(ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) != 0;) {
        if(n < 0) {
            if(errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if(pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    if(out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A tmux server of the test's own (its socket in the test's folder) with one
// pane; the server and everything in it go with the object.
class Tmux {
public:
    Tmux(const std::string& dir, const std::string& command) : socket_(dir + "/tmux.sock") {
        started_ = run_program({"tmux", "-S", socket_, "-f", "/dev/null", "new-session", "-d", "-x", "100", "-y",
                                "40", "-s", "cli", command}) == 0;
    }
    ~Tmux() {
        if(started_) run_program({"tmux", "-S", socket_, "kill-server"});
    }
    bool started() const {
        return started_;
    }
    // Key names as tmux knows them (Enter, Left, Tab, C-]).
    bool keys(const std::vector<std::string>& names) {
        std::vector<std::string> arguments = {"tmux", "-S", socket_, "send-keys", "-t", "cli"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        return run_program(arguments) == 0;
    }
    // Text typed as it stands.
    bool text(const std::string& text) {
        return run_program({"tmux", "-S", socket_, "send-keys", "-t", "cli", "-l", text}) == 0;
    }
    // The pane's screen and its history, lines joined, without the blanks
    // at their ends (so a prompt waiting for input reads "917>:").
    std::string screen() {
        std::string out;
        run_program({"tmux", "-S", socket_, "capture-pane", "-p", "-J", "-S", "-", "-t", "cli"}, &out);
        std::string trimmed;
        size_t blanks = 0;
        for(char c : out) {
            if(c == ' ') {
                blanks++;
                continue;
            }
            if(c != '\n') trimmed.append(blanks, ' ');
            blanks = 0;
            trimmed += c;
        }
        return trimmed;
    }
    // Waits until the screen holds `needle` `times` times; the screen.
    std::string wait_screen(const std::string& needle, size_t times = 1, int timeout_ms = kWaitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::string shown;
        do {
            shown = screen();
            if(count(shown, needle) >= times) return shown;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while(std::chrono::steady_clock::now() < deadline);
        ADD_FAILURE() << "the terminal does not show " << testing::PrintToString(needle) << " " << times
                      << " times; it shows:\n"
                      << shown;
        return shown;
    }

private:
    std::string socket_;
    bool started_ = false;
};

bool wait_file(const std::string& path, int timeout_ms = kWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while(!file_exists(path)) {
        if(std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

TEST(CliTerminal, ASessionInARealTerminalLeavesItAsItWas) {
    ASSERT_EQ(run_program({"tmux", "-V"}), 0) << "tmux is needed (scripts/setup installs it)";
    TempDir dir;
    Device device(dir.path());
    const std::string script = dir.path() + "/session.sh";
    {
        std::ofstream out(script);
        out << "stty -a > " << dir.path() << "/stty_before.txt\n"
            << ORVEX_HOST_PATH << " --sim-dir " << dir.path() << " --device-pid " << device.pid() << " cli\n"
            << "echo \"status $?\" > " << dir.path() << "/status.txt\n"
            << "stty -a > " << dir.path() << "/stty_after.txt\n"
            << "exec sleep 600\n";
    }
    Tmux tmux(dir.path(), "sh " + script);
    ASSERT_TRUE(tmux.started());
    std::string shown = tmux.wait_screen("917>:");
    ASSERT_NE(shown.find("Welcome to Quillora 917 Command Line Interface!"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Ctrl+] leaves"), std::string::npos) << shown;
    EXPECT_NE(shown.find("device log: " + dir.path() + "/uart_log.txt"), std::string::npos) << shown;

    // help
    ASSERT_TRUE(tmux.text("help"));
    ASSERT_TRUE(tmux.keys({"Enter"}));
    shown = tmux.wait_screen("917>:", 2);
    EXPECT_NE(shown.find("Available commands:"), std::string::npos) << shown;
    EXPECT_NE(shown.find("uptime"), std::string::npos) << shown;

    // A typo put right with the arrow keys: "ech hello", six to the left, "o".
    ASSERT_TRUE(tmux.text("ech hello"));
    ASSERT_TRUE(tmux.keys({"Left", "Left", "Left", "Left", "Left", "Left"}));
    ASSERT_TRUE(tmux.text("o"));
    ASSERT_TRUE(tmux.keys({"Enter"}));
    shown = tmux.wait_screen("917>:", 3);
    EXPECT_NE(shown.find("917>: echo hello\nhello\n"), std::string::npos) << shown;

    // Tab completes the single match.
    ASSERT_TRUE(tmux.text("upt"));
    ASSERT_TRUE(tmux.keys({"Tab"}));
    tmux.wait_screen("917>: uptime");
    ASSERT_TRUE(tmux.keys({"Enter"}));
    shown = tmux.wait_screen("Uptime: 00d 00h ");

    // Ctrl+] leaves: the session closes, the terminal is restored.
    ASSERT_TRUE(tmux.keys({"C-]"}));
    ASSERT_TRUE(wait_file(dir.path() + "/stty_after.txt")) << tmux.screen();
    shown = tmux.wait_screen("left the session; device log: " + dir.path() + "/uart_log.txt");
    EXPECT_EQ(read_file(dir.path() + "/status.txt"), "status 0\n");
    const std::string before = read_file(dir.path() + "/stty_before.txt");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(read_file(dir.path() + "/stty_after.txt"), before);
    // The device saw the host close the session.
    EXPECT_TRUE(device.wait_log("[D][CliIntercom] \x1b[0mProtocolDisconnect")) << device.log();
}

} // namespace
} // namespace orvex_system
