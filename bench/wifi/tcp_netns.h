// TCP through the Wi-Fi data path, between two network namespaces: the air's
// (a TAP on the device's air.sock, made by orvex_air_tap) and the host's (a
// TAP bridged to intercom channel 2 by orvex_host --tap, with the station's
// MAC). Linux in each namespace is the IP stack; this program is the TCP
// sender and receiver.
//
// Each namespace is a child process started as `unshare -n -- wifi_bench
// --netns-role=...`: nothing is named, nothing stays behind when it ends,
// and no traffic can leave it. Inside, the role brings the loopback up,
// starts its TAP program, gives the TAP its address from 198.51.100.0/24
// (.1 the host, .2 the air), runs its side of the transfer for a bounded
// time, reports on its standard output and stops the TAP program.
//
// Needs root (CAP_NET_ADMIN for the TAPs, CAP_SYS_ADMIN for unshare -n),
// /dev/net/tun, the unshare and ip programs, and both TAP programs.
//
// Threads: run_tcp() and tcp_unavailable_reason() on the program's main
// thread (the children are killed when the thread that started them ends).
#ifndef ORVEX_BENCH_WIFI_TCP_NETNS_H
#define ORVEX_BENCH_WIFI_TCP_NETNS_H

#include <cstdint>
#include <string>

namespace orvex_bench {

struct TcpPrograms {
    std::string self;    // this program (re-run as each namespace's role)
    std::string air_tap; // orvex_air_tap
    std::string host;    // orvex_host
};

// Why TCP cannot be measured here (empty when it can).
std::string tcp_unavailable_reason(const TcpPrograms& programs);

struct TcpResult {
    bool ok = false;
    std::string error;        // why not, when !ok
    uint64_t bytes = 0;       // received
    double seconds = 0.0;     // from the first byte received to the last
    double steady_rate = 0.0; // bytes/s after the first second (slow start left out); 0 when too short
    unsigned mss = 0;         // the receiver's view of the segment size (TCP_INFO rcv_mss)
    bool timestamps = false;  // the timestamp option in use (12 of the segment's bytes)
    double rate() const {
        return seconds > 0.0 ? static_cast<double>(bytes) / seconds : 0.0;
    }
};

// One transfer of `seconds` seconds from the host's namespace to the air's
// (`host_sends`) or back, through the device whose folder is `sim_dir`; the
// device's station must be associated and no other host attached to its
// link. Bounded: everything is killed `seconds` + 60 s after the start at
// the latest. The roles' and TAP programs' output goes to sim_dir/tcp-N-*.log
// (N counts the runs).
TcpResult run_tcp(const TcpPrograms& programs, const std::string& sim_dir, bool host_sends, int seconds);

// The argument that marks a run as a namespace's role, and the role's entry
// point (called by main before anything else, with main's arguments; returns
// the exit status).
constexpr const char* kNetnsRoleFlag = "--netns-role";
bool is_netns_role(int argc, char** argv);
int netns_role_main(int argc, char** argv);

} // namespace orvex_bench

#endif // ORVEX_BENCH_WIFI_TCP_NETNS_H
