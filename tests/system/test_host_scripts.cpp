// The host emulator program (orvex_host) run by scripts, as a host developer
// runs it: commands from standard input or -c, its output read back, its exit
// status checked; the device is a real firmware process.
#include "device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex_system {
namespace {

struct HostRun {
    int status = -1;    // the exit status; -1 when it did not exit by itself
    std::string output; // standard output and error
};

// Runs orvex_host on the device's folder with `arguments`, `input` on its
// standard input; killed when it has not ended within kWaitMs.
HostRun run_host(const Device& device, const std::vector<std::string>& arguments, const std::string& input = {}) {
    std::vector<std::string> words = {ORVEX_HOST_PATH, "--sim-dir", device.dir(), "--device-pid",
                                      std::to_string(device.pid())};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for(std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int in[2];
    int out[2];
    HostRun run;
    if(pipe2(in, O_CLOEXEC) != 0) return run;
    if(pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return run;
    }
    const pid_t pid = fork();
    if(pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if(pid > 0 && !input.empty() && write(in[1], input.data(), input.size()) < 0) ADD_FAILURE() << "stdin";
    close(in[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    bool killed = false;
    for(;;) {
        pollfd p{out[0], POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if(left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) {
            if(pid > 0) kill(pid, SIGKILL);
            killed = true;
            ADD_FAILURE() << "orvex_host did not end within " << kWaitMs << " ms; its output:\n" << run.output;
            break;
        }
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof(buffer));
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) break;
        run.output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    if(pid > 0 && waitpid(pid, &status, 0) == pid && !killed && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

// -c CMD for each command.
std::vector<std::string> commands(const std::vector<std::string>& lines) {
    std::vector<std::string> arguments;
    for(const std::string& line : lines) {
        arguments.push_back("-c");
        arguments.push_back(line);
    }
    return arguments;
}

bool has(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}

// A device in a fresh folder, and a first host that linked with it and left:
// the device is past its initial sync, as it is for every host but its first.
class HostScripts : public ::testing::Test {
protected:
    void SetUp() override {
        const HostRun first = run_host(device_, commands({"wait linked"}));
        ASSERT_EQ(first.status, 0) << first.output;
    }

    TempDir dir_;
    Device device_{dir_.path()};
};

TEST_F(HostScripts, AnExpectScriptPasses) {
    // A script as docs/running.md shows it, read from standard input.
    const HostRun run = run_host(device_, {},
                             "# press ok and watch the device report it\n"
                             "wait linked\n"
                             "click ok\n"
                             "expect input button ok press\n"
                             "expect input button ok release --timeout 2\n"
                             "switch apps\n"
                             "expect input switch apps\n"
                             "encoder move -2\n"
                             "expect input encoder\n"
                             "status\n");
    EXPECT_EQ(run.status, 0) << run.output;
    for(const char* seen : {"expect: seen input button ok press", "expect: seen input button ok release",
                            "expect: seen input switch apps", "expect: seen input encoder"}) {
        EXPECT_TRUE(has(run.output, seen)) << seen << " in\n" << run.output;
    }
}

TEST_F(HostScripts, StatusCountsTheBytesDiscardedBeforeTheLinkIsUp) {
    // Waiting for a sync pulse that a device past its initial sync never
    // sends, the host throws away what the device sends meanwhile: here the
    // input event frame of a press, once the release's frame comes a second
    // later. `board` requests go at once, linked or not.
    const HostRun run = run_host(device_, {"--attach", "pulse", "-c", "board button ok press", "-c", "wait 1", "-c",
                                           "board button ok release", "-c", "wait 0.5", "-c", "status"});
    EXPECT_EQ(run.status, 0) << run.output;
    const size_t at = run.output.find("bytes discarded ");
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_GE(std::stoul(run.output.substr(at + 16)), 1024u) << run.output; // one whole frame at least
}

TEST_F(HostScripts, TheBoardsControlsWaitForTheLink) {
    // No `wait linked`: a control moved while the host is still attaching
    // would send its input events into a link that is not up.
    const HostRun run = run_host(device_, commands({"click start", "expect input button start press",
                                                "expect input button start release"}));
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST_F(HostScripts, AFailedExpectEndsTheRunWithStatus1) {
    struct Case {
        std::vector<std::string> script;
        const char* error;
    };
    const Case cases[] = {
        {{"wait linked", "expect input button back press --timeout 1"},
         "error: expect input button back press: not seen within 1 s"},
        // expect uses up what it saw: one release does not meet two.
        {{"click ok", "expect input button ok release", "expect input button ok release --timeout 1"},
         "error: expect input button ok release: not seen within 1 s"},
        {{"preset off", "expect frame status_lights --timeout 0.5"},
         "error: expect frame 3 (status_lights): not seen within 0.5 s"},
    };
    for(const Case& c : cases) {
        std::vector<std::string> script = c.script;
        script.push_back("preset static 0 0 5"); // never runs: the run stops at the failure
        const HostRun run = run_host(device_, commands(script));
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(has(run.output, c.error)) << c.error << " in\n" << run.output;
        EXPECT_FALSE(has(run.output, "status lights: static 0 0 5")) << run.output;
    }
}

TEST_F(HostScripts, MalformedFramesAreSentAsAsked) {
    // A frame for channel byte 200 with a right check: the device drops it
    // and the link goes on.
    const HostRun run =
        run_host(device_, commands({"raw 200 01 02", "leds on", "preset static 0 0 7", "wait 2"}));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(has(run.output, "frame sent on channel 200 (invalid), 2 bytes")) << run.output;
    EXPECT_TRUE(has(run.output, "led: 0 0 7")) << run.output;
    EXPECT_TRUE(device_.wait_log("unknown channel 200")) << device_.log();
    EXPECT_FALSE(has(run.output, "link: dead")) << run.output;
}

TEST_F(HostScripts, ADeadLinkIsReportedWithItsReasonAndTheAdviceToReset) {
    struct Case {
        const char* probe;
        const char* sent;
    };
    // A bad check, and a data_size past the frame's room: the device cannot
    // trust the stream any more and gives the link up.
    const Case cases[] = {
        {"raw status_lights 01 00 00 07 --check bad", "check 0x"},
        {"raw 3 01 00 00 07 --size 1020", "data_size 1020"},
    };
    for(const Case& c : cases) {
        // The device logs the reason at once, then every 5 s.
        const HostRun probe = run_host(device_, commands({"wait linked", c.probe, "wait 3"}));
        EXPECT_EQ(probe.status, 0) << probe.output;
        EXPECT_TRUE(has(probe.output, c.sent)) << probe.output;
        EXPECT_TRUE(has(probe.output, "link: dead: the device reports \"Corrupted frame received\"; no frame "
                                      "moves until it is reset: reset it (board reset, or restart it)"))
            << probe.output;
        // A host that comes later hears it too (the device repeats it every
        // 5 s): waiting for the link fails with the reason.
        const HostRun later = run_host(device_, commands({"wait linked --timeout 20"}));
        EXPECT_EQ(later.status, 1) << later.output;
        EXPECT_TRUE(has(later.output, "error: wait linked: the device reports the link dead (\"Corrupted frame "
                                      "received\"); reset it"))
            << later.output;
        // A reset brings the link back.
        const HostRun reset = run_host(device_, commands({"board reset", "wait linked", "status"}));
        EXPECT_EQ(reset.status, 0) << reset.output;
        EXPECT_FALSE(has(reset.output, "dead")) << reset.output;
    }
}

TEST_F(HostScripts, JsonLinesCarryTheHostsTimeAndTheDevicesTick) {
    const HostRun run = run_host(device_, {"--json", "-c", "leds on", "-c", "preset static 0 0 9", "-c", "wait 2",
                                           "-c", "status", "-c", "raw 3 01 --check bad", "-c", "wait 3"});
    EXPECT_EQ(run.status, 0) << run.output;
    size_t lines = 0;
    bool led = false;
    bool dead = false;
    for(size_t at = 0; at < run.output.size();) {
        size_t end = run.output.find('\n', at);
        if(end == std::string::npos) end = run.output.size();
        const std::string line = run.output.substr(at, end - at);
        at = end + 1;
        lines++;
        EXPECT_EQ(line.compare(0, 9, "{\"time\":1"), 0) << line; // seconds since 1970
        EXPECT_EQ(line.back(), '}') << line;
        led = led || (has(line, "\"kind\":\"led\",\"tick\":") && has(line, "\"b\":9"));
        dead = dead || (has(line, "\"kind\":\"link\",\"tick\":") && has(line, "\"state\":\"dead\"") &&
                        has(line, "\"reason\":\"Corrupted frame received\""));
    }
    EXPECT_GT(lines, 5u);
    EXPECT_TRUE(led) << run.output;
    EXPECT_TRUE(dead) << run.output;
    EXPECT_TRUE(has(run.output, "\"kind\":\"status\"")) << run.output;
    EXPECT_TRUE(has(run.output, "\"bytes_discarded\":")) << run.output;
}

TEST_F(HostScripts, CommandLinesFromAScriptAndFromCliWithC) {
    const HostRun from_script = run_host(device_, commands({"cli echo one  two", "cli uptime"}));
    EXPECT_EQ(from_script.status, 0) << from_script.output;
    EXPECT_TRUE(has(from_script.output, "\none  two\n")) << from_script.output;
    EXPECT_TRUE(has(from_script.output, "\nUptime: 00d")) << from_script.output;

    const HostRun with_c = run_host(device_, {"cli", "-c", "echo three", "-c", "nosuch"});
    EXPECT_EQ(with_c.status, 0) << with_c.output;
    EXPECT_TRUE(has(with_c.output, "\nthree\n")) << with_c.output;
    EXPECT_TRUE(has(with_c.output, "could not find command `nosuch`")) << with_c.output;
}

} // namespace
} // namespace orvex_system
