/*
 * Opens /dev/net/tun, attaches it to the named TAP with TUNSETIFF, and then brings the interface
 * to the asked state. The Configurer's ioctls on a datagram socket set the MAC, MTU and up flag,
 * and the procfs switch turns IPv6 off. Settings go in a fixed order: MAC, IPv6 off, MTU, then up.
 * Each step reads the current value first and writes only when it differs, so a TAP set up
 * beforehand by an administrator needs no privileges. read_frame() and wake() meet at an eventfd
 * made last in open(): wake() bumps its counter, and the poll in read_frame() sees it and returns
 * 0.
 */
#include "tap/tap_device.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <net/if_arp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex_host {

namespace {

// Bit number of CAP_NET_ADMIN in the kernel's capability masks, tested in the CapEff line of
// /proc/self/status.
constexpr int kCapNetAdmin = 12;

std::string format_tap_mac(const TapMac& mac) {
    // 18 bytes hold 6 two-digit hex pairs, 5 colons and the terminating NUL.
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

std::string current_user() {
    // Falls back to the numeric effective uid, e.g. "1000", when the passwd database has no entry
    // for it.
    if(const passwd* entry = getpwuid(geteuid()); entry != nullptr) return entry->pw_name;
    return std::to_string(geteuid());
}

std::string ipv6_switch_path(const std::string& name) {
    return "/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6";
}

// Sets what differs from `config` on the attached interface `name`; the
// setting that could not be made, with errno, on failure.
class Configurer {
public:
    // The socket only carries the interface ioctls; ifr_name is set once here, and each method
    // then reuses request_ with its union fields overwritten.
    explicit Configurer(const std::string& name) : socket_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        std::memset(&request_, 0, sizeof(request_));
        std::strncpy(request_.ifr_name, name.c_str(), IFNAMSIZ - 1);
    }
    ~Configurer() {
        if(socket_ >= 0) close(socket_);
    }
    bool ok() const {
        return socket_ >= 0;
    }
    // Reads the MAC first and writes only on a difference; on success `*now` holds the address the
    // interface ends up with.
    bool mac(const TapMac& wanted, TapMac* now) {
        if(ioctl(socket_, SIOCGIFHWADDR, &request_) != 0) return false;
        std::memcpy(now->data(), request_.ifr_hwaddr.sa_data, 6);
        if(*now == wanted) return true;
        request_.ifr_hwaddr.sa_family = ARPHRD_ETHER;
        std::memcpy(request_.ifr_hwaddr.sa_data, wanted.data(), 6);
        if(ioctl(socket_, SIOCSIFHWADDR, &request_) != 0) return false;
        *now = wanted;
        return true;
    }
    bool current_mac(TapMac* now) {
        if(ioctl(socket_, SIOCGIFHWADDR, &request_) != 0) return false;
        std::memcpy(now->data(), request_.ifr_hwaddr.sa_data, 6);
        return true;
    }
    // Same read-then-write pattern, so an unchanged MTU needs no privilege.
    bool mtu(int wanted) {
        if(ioctl(socket_, SIOCGIFMTU, &request_) != 0) return false;
        if(request_.ifr_mtu == wanted) return true;
        request_.ifr_mtu = wanted;
        return ioctl(socket_, SIOCSIFMTU, &request_) == 0;
    }
    // ORs IFF_UP into the flags just read, so the interface's other flags stay as they are.
    bool up() {
        if(ioctl(socket_, SIOCGIFFLAGS, &request_) != 0) return false;
        if((request_.ifr_flags & IFF_UP) != 0) return true;
        request_.ifr_flags = static_cast<short>(request_.ifr_flags | IFF_UP);
        return ioctl(socket_, SIOCSIFFLAGS, &request_) == 0;
    }

private:
    int socket_;
    ifreq request_;
};

// Turns IPv6 off on `name`; true when it is off. An interface without its
// IPv6 settings has no IPv6 at all: the kernel drops them when the MTU goes
// below 1280, and a kernel without IPv6 has none.
bool disable_ipv6(const std::string& name) {
    const std::string path = ipv6_switch_path(name);
    std::ifstream in(path);
    // A file that cannot be opened for lack of existence means the interface has no IPv6 settings,
    // which counts as off; any other open failure is a refusal.
    if(!in) return errno == ENOENT;
    std::string value;
    in >> value;
    // Already off: nothing is written, so this works without privileges.
    if(value == "1") return true;
    std::ofstream out(path);
    if(!out) return false;
    out << "1\n";
    // Flushing forces the write now, so a refused write shows up as a failed stream in the result.
    out.flush();
    return static_cast<bool>(out);
}

// Always returns false so callers can write `return fail(...)`.
bool fail(std::string* error, const std::string& text) {
    if(error != nullptr) *error = text;
    return false;
}

} // namespace

// Example: name "tap0", no MAC, mtu 1500, IPv6 left on, user "dev" gives "ip tuntap add dev tap0
// mode tap user dev && ip link set dev tap0 mtu 1500 up".
std::string tap_setup_commands(const TapConfig& config, const std::string& user) {
    std::string commands = "ip tuntap add dev " + config.name + " mode tap user " + user;
    if(config.disable_ipv6) commands += " && sysctl -qw net.ipv6.conf." + config.name + ".disable_ipv6=1";
    commands += " && ip link set dev " + config.name;
    if(config.mac) commands += " address " + format_tap_mac(*config.mac);
    if(config.mtu > 0) commands += " mtu " + std::to_string(config.mtu);
    commands += " up";
    return commands;
}

bool tap_creation_permitted(std::string* why) {
    // Only checks that the device can be opened; the descriptor is closed at once.
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if(fd < 0) return fail(why, std::string("cannot open /dev/net/tun: ") + std::strerror(errno));
    close(fd);
    std::ifstream status("/proc/self/status");
    std::string line;
    while(std::getline(status, line)) {
        if(line.compare(0, 7, "CapEff:") != 0) continue;
        // The mask after "CapEff:" is hex; strtoull skips the tab before it.
        const unsigned long long capabilities = std::strtoull(line.c_str() + 7, nullptr, 16);
        if((capabilities >> kCapNetAdmin) & 1) return true;
        return fail(why, "no CAP_NET_ADMIN (not root)");
    }
    return fail(why, "cannot read the capabilities from /proc/self/status");
}

std::unique_ptr<TapDevice> TapDevice::open(const TapConfig& config, std::string* error) {
    // Built up front and appended to errors that look like missing privileges, so the user sees
    // the commands for this exact config.
    const std::string advice = "; a TAP needs CAP_NET_ADMIN (root, or root in a network namespace of its own: "
                               "unshare -n), or one an administrator made beforehand: " +
                               tap_setup_commands(config, current_user());
    // IFNAMSIZ is 16, and the name needs room for its NUL.
    if(config.name.empty() || config.name.size() >= IFNAMSIZ) {
        fail(error, "a TAP name has 1 to 15 characters, not '" + config.name + "'");
        return nullptr;
    }
    // Non-blocking, so read_frame() can try a read first and fall back to poll.
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if(fd < 0) {
        fail(error, std::string("cannot open /dev/net/tun: ") + std::strerror(errno) + advice);
        return nullptr;
    }
    ifreq request{};
    // IFF_NO_PI drops the packet-info prefix, so reads and writes carry bare Ethernet frames.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(request.ifr_name, config.name.c_str(), IFNAMSIZ - 1);
    if(ioctl(fd, TUNSETIFF, &request) != 0) {
        const int cause = errno;
        close(fd);
        // EBUSY means another descriptor holds the TAP or the name belongs to a different kind of
        // interface; advice about privileges would not help.
        if(cause == EBUSY) {
            fail(error, "TAP " + config.name + " is in use by another program (or is not a TAP)");
        } else {
            fail(error, "cannot create or attach TAP " + config.name + ": " + std::strerror(cause) + advice);
        }
        return nullptr;
    }

    // Saves errno before close() can change it, and adds the advice only for permission errors.
    auto refuse = [&](const std::string& what) {
        const int cause = errno;
        close(fd);
        fail(error, "TAP " + config.name + ": cannot " + what + ": " + std::strerror(cause) +
                        (cause == EPERM || cause == EACCES ? advice : std::string()));
        return nullptr;
    };
    Configurer configurer(config.name);
    if(!configurer.ok()) return refuse("open a socket to configure it");
    TapMac mac{};
    // Without a configured MAC the kernel's current one is read, so mac() always reports the real
    // address.
    if(config.mac ? !configurer.mac(*config.mac, &mac) : !configurer.current_mac(&mac)) {
        return refuse("set its MAC address to " + (config.mac ? format_tap_mac(*config.mac) : std::string("?")));
    }
    // IPv6 off before the MTU: below 1280 the kernel drops the interface's
    // IPv6 settings, and the switch with them.
    if(config.disable_ipv6 && !disable_ipv6(config.name)) {
        return refuse("turn IPv6 off (" + ipv6_switch_path(config.name) + ")");
    }
    if(config.mtu > 0 && !configurer.mtu(config.mtu)) return refuse("set its MTU to " + std::to_string(config.mtu));
    if(!configurer.up()) return refuse("bring it up");

    // A non-blocking counter: wake() adds to it, and read_frame() drains it when it wakes.
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if(wake_fd < 0) return refuse("make an eventfd");
    return std::unique_ptr<TapDevice>(new TapDevice(fd, wake_fd, config.name, mac));
}

TapDevice::~TapDevice() {
    close(fd_);
    close(wake_fd_);
}

long TapDevice::read_frame(uint8_t* buffer, size_t capacity, int timeout_ms, size_t* full_size) {
    // The kernel never hands over more than this in one read.
    uint8_t frame[65536];
    for(;;) {
        // Frames already queued are returned without polling; EAGAIN or EINTR falls through to the
        // wait.
        const ssize_t n = read(fd_, frame, sizeof(frame));
        if(n > 0) {
            const size_t size = static_cast<size_t>(n);
            if(full_size != nullptr) *full_size = size;
            // Example: a 1514-byte frame with capacity 1000 copies 1000 bytes, returns 1000 and
            // sets `*full_size` to 1514.
            const size_t taken = size < capacity ? size : capacity;
            std::memcpy(buffer, frame, taken);
            return static_cast<long>(taken);
        }
        if(n < 0 && errno != EAGAIN && errno != EINTR) return -1;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int ready = poll(fds, 2, timeout_ms);
        if(ready < 0 && errno != EINTR) return -1;
        if(ready == 0) return 0;
        // A wake takes precedence over pending data; draining the counter lets the next call wait
        // again.
        if(fds[1].revents != 0) {
            uint64_t count;
            if(::read(wake_fd_, &count, sizeof(count)) < 0) {
                // Already drained by another wake: nothing to do.
            }
            return 0;
        }
        // Error or hang-up with no data to read is reported as EIO, not as a time-out.
        if((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
            errno = EIO;
            return -1;
        }
    }
}

bool TapDevice::write_frame(const uint8_t* frame, size_t size) {
    for(;;) {
        const ssize_t n = write(fd_, frame, size);
        // A TAP takes a frame whole or not at all, so a short write counts as failure with EIO;
        // EAGAIN on the non-blocking descriptor also returns false.
        if(n == static_cast<ssize_t>(size)) return true;
        if(n < 0 && errno == EINTR) continue;
        if(n >= 0) errno = EIO;
        return false;
    }
}

void TapDevice::wake() {
    // Adds 1 to the eventfd counter, which keeps it readable until read_frame() drains it.
    const uint64_t one = 1;
    if(write(wake_fd_, &one, sizeof(one)) < 0) {
        // The counter is full: a wake is pending already.
    }
}

} // namespace orvex_host
