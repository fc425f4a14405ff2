// A Linux TAP interface for the host tools: Ethernet frames between a program
// and the kernel's network stack. orvex_host --tap bridges one to the
// device's data channel, orvex_air_tap one to the device's air.sock.
//
// Privileges: creating a TAP, and setting its address, MTU, state or its
// IPv6 switch, needs CAP_NET_ADMIN (root, or root in a network namespace of
// its own made with `unshare -n`). Without it, a TAP made beforehand with
// `ip tuntap add dev NAME mode tap user USER` and already set up as asked
// can be used; open() checks each setting and only changes what differs, and
// its error then says what an administrator should run.
//
// Threads: open() on any thread; read_frame() on one reader thread at a
// time, write_frame() on one writer thread at a time (they may differ);
// wake() from any thread.
#ifndef ORVEX_TAP_DEVICE_H
#define ORVEX_TAP_DEVICE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvex_host {

using TapMac = std::array<uint8_t, 6>;

struct TapConfig {
    std::string name;            // at most 15 characters
    std::optional<TapMac> mac;   // keep the kernel's when not given
    int mtu = 0;                 // keep the kernel's when 0
    bool disable_ipv6 = false;   // net.ipv6.conf.NAME.disable_ipv6 = 1 (before the link goes up)
};

class TapDevice {
public:
    // Attaches to the TAP `config.name` (creating it when it does not exist),
    // applies the settings and brings it up. Nothing, with the reason and
    // what to do in `error`, when that is not permitted or fails.
    static std::unique_ptr<TapDevice> open(const TapConfig& config, std::string* error);
    ~TapDevice(); // a TAP this created goes away with it
    TapDevice(const TapDevice&) = delete;
    TapDevice& operator=(const TapDevice&) = delete;

    const std::string& name() const {
        return name_;
    }
    TapMac mac() const {
        return mac_;
    }

    // Waits up to `timeout_ms` (-1: no limit) for one frame from the kernel
    // and copies it into `buffer`: its size, 0 on time-out or wake(), -1
    // when the TAP failed (errno set). A frame longer than `capacity` is
    // cut; `*full_size` (when given) says how long it was.
    long read_frame(uint8_t* buffer, size_t capacity, int timeout_ms, size_t* full_size = nullptr);
    // Gives one frame to the kernel; false (errno set) when it was not taken.
    bool write_frame(const uint8_t* frame, size_t size);
    // Makes a waiting read_frame() return 0 at once.
    void wake();

private:
    TapDevice(int fd, int wake_fd, std::string name, TapMac mac) : fd_(fd), wake_fd_(wake_fd), name_(std::move(name)), mac_(mac) {}

    const int fd_;
    const int wake_fd_;
    const std::string name_;
    const TapMac mac_;
};

// What an administrator runs so that `user` may use the TAP `name` with the
// settings of `config` without privileges.
std::string tap_setup_commands(const TapConfig& config, const std::string& user);

// Whether this process may create a TAP (has /dev/net/tun and
// CAP_NET_ADMIN); false with the reason otherwise. For tests that skip.
bool tap_creation_permitted(std::string* why);

} // namespace orvex_host

#endif
