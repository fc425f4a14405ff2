// Start-up and reset of the virtual board: the folder, board.sock and the
// registered parts, in rank order.
#include "board_internal.h"

#include "board/host_socket.h"
#include "board/part.h"
#include "protocol_internal.h"
#include "server_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace sim_board {

namespace {

constexpr const char* kBoardSocket = "board.sock";

// The arguments of this image, for the next one (set once at start-up).
std::vector<std::string> g_arguments;

bool make_folder(const std::string& path, std::string* error) {
    if(mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

bool board_start(const Options& options, const std::vector<std::string>& argv, const char* handed_over,
                 std::string* error) {
    g_arguments = argv;
    if(!check_registrations(error)) return false;
    if(handed_over != nullptr && !take_over_levels(handed_over)) {
        std::fprintf(stderr, "orvex_firmware: ignoring malformed %s\n", kLevelsEnvironment);
    }

    Setup setup;
    setup.folder = options.sim_dir;
    setup.after_reset = handed_over != nullptr;
    const bool with_folder = !setup.folder.empty();
    if(with_folder) {
        if(!make_folder(setup.folder, error)) return false;
        // A device still running in the folder keeps it.
        std::vector<std::string> sockets = {kBoardSocket};
        for(const Part* part : Part::all()) {
            for(const std::string& socket : part->sockets()) sockets.push_back(socket);
        }
        for(const std::string& socket : sockets) {
            const std::string path = setup.folder + "/" + socket;
            if(socket_in_use(path)) {
                *error = "a device is already running with " + path;
                return false;
            }
        }
        setup.state_folder = setup.folder + "/state";
        if(!make_folder(setup.state_folder, error)) return false;
    }
    for(Part* part : Part::all()) {
        if(!part->open(setup, error)) return false;
    }
    // Last: once a client can connect, every part is in place.
    if(with_folder && !server_listen(setup.folder + "/" + kBoardSocket, error)) return false;
    for(Part* part : Part::all()) part->start();
    if(with_folder) server_start();
    return true;
}

void reset_image() {
    for(Part* part : Part::all()) part->before_reset();
    // The next process image gets the same arguments and the board levels;
    // every descriptor of this one closes (close-on-exec), so clients see
    // end-of-file.
    std::vector<std::string> environment;
    const std::string prefix = std::string(kLevelsEnvironment) + "=";
    for(char** entry = environ; *entry != nullptr; entry++) {
        if(std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) environment.emplace_back(*entry);
    }
    environment.push_back(prefix + hand_over_levels());
    std::vector<char*> envp;
    for(std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = g_arguments;
    std::vector<char*> args;
    for(std::string& argument : arguments) args.push_back(argument.data());
    args.push_back(nullptr);
    // The board's threads block every signal and exec keeps the caller's
    // mask: the next image starts with none blocked, as a fresh process does
    // (otherwise SIGTERM would no longer stop a device that was reset).
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    execve("/proc/self/exe", args.data(), envp.data());
    std::fprintf(stderr, "orvex_firmware: reset failed: %s\n", std::strerror(errno));
    _exit(1);
}

} // namespace sim_board
