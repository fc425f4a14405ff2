// The host emulator as scripts use it: short runs one after the other on
// the same device, each attaching, sending and letting go. Every run's
// frame must reach the device, and no run may be refused because the one
// before it has only just let go.
#include "device.h"

#include "host_emulator/host_emulator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex_system {
namespace {

using orvex_host::Link;
using orvex_host::LinkOptions;
using orvex_host::StatusLightsClient;
using orvex_host::StatusLightsPreset;

const std::string kBooted = " startup hooks\r\n";

// Runs `orvex_host` with `arguments`, its output (both streams) into
// `output_path`; its exit status, or -1 when it did not end within the
// bound (it is then killed).
int run_host(const std::vector<std::string>& arguments, const std::string& output_path) {
    std::vector<std::string> args = {ORVEX_HOST_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for(std::string& argument : args) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if(pid < 0) return -1;
    if(pid == 0) {
        const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if(out < 0 || in < 0) _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for(;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if(done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if(done < 0 && errno != EINTR) return -1;
        if(std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A started device and a board client watching its LED.
class EmulatorRunsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device_.wait_log(kBooted)) << device_.log() << device_.stderr_text();
        ASSERT_TRUE(board_.connected());
        ASSERT_EQ(board_.request("state").rfind("ok ", 0), 0u); // registered for the events
    }

    // The next LED event as "led R G B"; empty on time-out.
    std::string next_led() {
        const std::string event = board_.next_event("led ");
        const size_t at = event.find(" led ");
        return at == std::string::npos ? "" : event.substr(at + 1);
    }

    TempDir dir_;
    Device device_{dir_.path()};
    BoardClient board_{dir_.path()};
};

TEST_F(EmulatorRunsTest, TwentyBackToBackRunsEachShowTheirColour) {
    // Each run attaches, sends its colour and exits; the next one starts as
    // soon as it has. Every colour differs from the one before in blue
    // only, so each frame shows as exactly one LED event.
    const std::string output = dir_.path() + "/orvex_host.txt";
    for(int n = 1; n <= 20; n++) {
        const std::string command = "preset static 0 0 " + std::to_string(n);
        const int status = run_host({"--sim-dir", dir_.path(), "-c", command}, output);
        ASSERT_EQ(status, 0) << "run " << n << ":\n" << read_file(output) << device_.log();
        EXPECT_EQ(next_led(), "led 0 0 " + std::to_string(n))
            << "run " << n << ":\n" << read_file(output) << device_.log();
    }
}

TEST_F(EmulatorRunsTest, AFrameWrittenJustBeforeTheHostLetsGoStillArrives) {
    // The host closes at once after writing, without waiting for the device
    // to read the frame: the board still hands every byte to the device.
    LinkOptions options;
    options.sim_dir = dir_.path();
    options.connect_timeout_ms = kWaitMs;
    options.close_drain_ms = 0;
    for(int n = 1; n <= 5; n++) {
        std::string error;
        std::unique_ptr<Link> link = Link::open(options, &error);
        ASSERT_TRUE(link) << error;
        ASSERT_TRUE(link->wait_linked(kWaitMs)) << device_.log();
        ASSERT_TRUE(StatusLightsClient(*link).set(StatusLightsPreset::StaticColor,
                                                  {0, static_cast<uint8_t>(n), 0}, kWaitMs, &error))
            << error;
        link.reset();
        EXPECT_EQ(next_led(), "led 0 " + std::to_string(n) + " 0") << "round " << n << ":\n" << device_.log();
    }
}

TEST_F(EmulatorRunsTest, AttachingRetriesWhileAnotherHostHoldsTheIntercom) {
    const int other = connect_unix(dir_.path() + "/intercom.sock");
    ASSERT_GE(other, 0);
    ASSERT_FALSE(closed_by_peer(other, 300)) << "the first peer is kept";
    LinkOptions options;
    options.sim_dir = dir_.path();
    options.attach_retry_ms = 500;

    // A host that stays attached: refused, with the reason, after the retries.
    std::string error;
    EXPECT_FALSE(Link::open(options, &error));
    EXPECT_NE(error.find("another host is attached to " + dir_.path() + "/intercom.sock"), std::string::npos)
        << error;
    EXPECT_NE(error.find("still refused after 500 ms"), std::string::npos) << error;

    // A host that lets go while the next one retries: the next one attaches.
    options.attach_retry_ms = kWaitMs;
    std::thread let_go([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close(other);
    });
    std::unique_ptr<Link> link = Link::open(options, &error);
    let_go.join();
    ASSERT_TRUE(link) << error;
    EXPECT_TRUE(link->wait_linked(kWaitMs)) << device_.log();
}

} // namespace
} // namespace orvex_system
