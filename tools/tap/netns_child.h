// For the tests of the TAP tools: runs a test body in a child process inside
// a network namespace of its own (nothing named, nothing left behind: the
// namespace and its interfaces go with the child). The body returns what
// went wrong, or nothing.
//
// The child is skipped, with the reason, when the namespace cannot be made
// (no root, no user namespaces) or a TAP cannot be created in it (no
// /dev/net/tun). Context: a test's thread, before it starts threads of its own.
#ifndef ORVEX_TAP_NETNS_CHILD_H
#define ORVEX_TAP_NETNS_CHILD_H

#include "tap/tap_device.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>

namespace orvex_host {

struct NetnsOutcome {
    bool skipped = false;
    std::string text; // the reason for a skip, or the failure; empty on success
};

inline NetnsOutcome run_in_own_netns(const std::function<std::string()>& body) {
    int fds[2];
    if(pipe(fds) != 0) return {false, std::string("pipe: ") + std::strerror(errno)};
    const pid_t pid = fork();
    if(pid < 0) return {false, std::string("fork: ") + std::strerror(errno)};
    if(pid == 0) {
        close(fds[0]);
        std::string result;
        std::string why;
        if(unshare(CLONE_NEWNET) != 0) {
            result = std::string("S") + "cannot make a network namespace (unshare -n): " + std::strerror(errno);
        } else if(!tap_creation_permitted(&why)) {
            result = "S" + why;
        } else {
            result = "R" + body();
        }
        const char* data = result.data();
        size_t left = result.size();
        while(left > 0) {
            const ssize_t n = write(fds[1], data, left);
            if(n <= 0) break;
            data += n;
            left -= static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string result;
    char chunk[512];
    for(ssize_t n; (n = read(fds[0], chunk, sizeof(chunk))) != 0;) {
        if(n < 0 && errno == EINTR) continue;
        if(n < 0) break;
        result.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if(!WIFEXITED(status) || WEXITSTATUS(status) != 0 || result.empty()) {
        return {false, "the child in its namespace ended badly (status " + std::to_string(status) + ")"};
    }
    return {result[0] == 'S', result.substr(1)};
}

// Gives the interface `name` the IPv4 address `address`/24 (in the child's
// namespace). False with errno set on failure.
inline bool set_ipv4_address(const std::string& name, const char* address) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, address, &in->sin_addr);
    bool ok = ioctl(fd, SIOCSIFADDR, &request) == 0;
    inet_pton(AF_INET, "255.255.255.0", &in->sin_addr);
    ok = ok && ioctl(fd, SIOCSIFNETMASK, &request) == 0;
    close(fd);
    return ok;
}

} // namespace orvex_host

#endif
