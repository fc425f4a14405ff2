// The host's network through the device, with Linux on both sides (as root):
// an air-side network namespace with a TAP on air.sock (orvex_air_tap) and a
// host-side namespace with the emulator's TAP on channel 2 (orvex_host
// --tap). Each namespace is a child process made with `unshare -n`; commands
// run in it through nsenter. Nothing is named, nothing outlives the test, and
// the addresses come from the documentation range 198.51.100.0/24 and the
// IPv6 link-local range, so no traffic leaves the namespaces.
#include "air.h"
#include "device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex_system {
namespace {

using Clock = std::chrono::steady_clock;

// Why the namespaces cannot be made here, or empty.
std::string missing_privileges() {
    if(geteuid() != 0) return "needs root (CAP_NET_ADMIN for TAPs and namespaces)";
    if(access("/dev/net/tun", R_OK | W_OK) != 0) return "/dev/net/tun is not available";
    if(std::system("unshare -n true > /dev/null 2>&1") != 0) return "unshare -n is not permitted here";
    if(std::system("command -v nsenter ping ip > /dev/null 2>&1") != 0) return "nsenter, ping or ip is missing";
    return {};
}

// A shell script in a network namespace of its own, in its own process
// group; killed with the group when it goes away.
class Namespace {
public:
    Namespace(const std::string& script, const std::string& log_path) {
        pid_ = fork();
        if(pid_ == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            FILE* log = std::freopen(log_path.c_str(), "w", stdout);
            if(log != nullptr) dup2(fileno(stdout), STDERR_FILENO);
            execlp("unshare", "unshare", "-n", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if(pid_ > 0) setpgid(pid_, pid_);
    }
    ~Namespace() {
        if(pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;

    // Runs `command` in the namespace; true when it exits with 0.
    bool run(const std::string& command) const {
        const std::string line = "nsenter --net=/proc/" + std::to_string(pid_) + "/ns/net sh -c '" + command +
                                 "' > /dev/null 2>&1";
        return std::system(line.c_str()) == 0;
    }
    // Runs `command` until it succeeds, for at most `timeout_ms`.
    bool eventually(const std::string& command, int timeout_ms = kWaitMs) const {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while(Clock::now() < deadline) {
            if(run(command)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
};

TEST(WifiNetnsTest, PingsCrossTheDeviceFromBothSides) {
    const std::string missing = missing_privileges();
    if(!missing.empty()) GTEST_SKIP() << missing;

    TempDir dir;
    Device device(dir.path());
    BoardClient board(dir.path());
    ASSERT_EQ(board.request("ap add Lan"), "ok");

    Namespace air("exec " ORVEX_AIR_TAP_PATH " --sim-dir " + dir.path() + " --name air0", dir.path() + "/air_tap.txt");
    ASSERT_TRUE(air.eventually("ip link show air0")) << read_file(dir.path() + "/air_tap.txt");
    ASSERT_TRUE(air.run("ip link set lo up && ip addr add 198.51.100.2/24 dev air0"));

    Namespace host("exec " ORVEX_HOST_PATH " --sim-dir " + dir.path() +
                       " --tap host0 -c \"wifi connect Lan\" -c \"wait 3600\"",
                   dir.path() + "/host.txt");
    ASSERT_TRUE(host.eventually("ip link show host0")) << read_file(dir.path() + "/host.txt");
    ASSERT_TRUE(host.run("ip link set lo up && ip addr add 198.51.100.1/24 dev host0"));
    ASSERT_TRUE(device.wait_log("IPv6 link-local addr: ")) << read_file(dir.path() + "/host.txt") << device.log();

    // IPv6 from the air side: the device answers itself.
    const std::optional<Mac> mac = device_wifi_mac(dir.path());
    ASSERT_TRUE(mac.has_value());
    const std::string address = ip6_text(link_local_of(*mac));
    EXPECT_TRUE(air.eventually("ping -6 -c 1 -W 2 " + address + "%air0")) << device.log();

    // IPv4 from the host side, through channel 2 and the radio, to the air side.
    EXPECT_TRUE(host.eventually("ping -c 1 -W 2 198.51.100.2"))
        << read_file(dir.path() + "/host.txt") << read_file(dir.path() + "/air_tap.txt");
}

} // namespace
} // namespace orvex_system
