// A benchmark's device: a firmware binary started as a process of its own in a
// temporary folder (`firmware --sim-dir DIR`, standard output and error to
// DIR/stdout.txt), killed and reaped with its folder removed when the object
// goes away, and killed by the kernel if the benchmark itself dies.
//
// Threads: one owner thread.
#ifndef ORVEX_BENCH_BENCH_DEVICE_H
#define ORVEX_BENCH_BENCH_DEVICE_H

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex_bench {

class BenchDevice {
public:
    BenchDevice() = default;
    BenchDevice(const BenchDevice&) = delete;
    BenchDevice& operator=(const BenchDevice&) = delete;

    bool start(const std::string& firmware, std::string* error) {
        char pattern[] = "/tmp/orvex-bench-XXXXXX";
        if(mkdtemp(pattern) == nullptr) {
            *error = std::string("mkdtemp: ") + std::strerror(errno);
            return false;
        }
        dir_ = pattern;
        const std::string out = dir_ + "/stdout.txt";
        std::vector<std::string> args = {firmware, "--sim-dir", dir_};
        std::vector<char*> argv;
        for(std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if(pid_ < 0) {
            *error = std::string("fork: ") + std::strerror(errno);
            return false;
        }
        if(pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // the device dies with the benchmark
            if(getppid() != parent) _exit(127);
            FILE* sink = std::freopen(out.c_str(), "w", stdout);
            if(sink == nullptr || dup2(STDOUT_FILENO, STDERR_FILENO) < 0) _exit(127);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return true;
    }

    ~BenchDevice() {
        if(pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            while(waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if(!dir_.empty() && std::getenv("ORVEX_KEEP_SIM_DIR") == nullptr) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    const std::string& dir() const {
        return dir_;
    }
    pid_t pid() const {
        return pid_;
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
};

} // namespace orvex_bench

#endif // ORVEX_BENCH_BENCH_DEVICE_H
