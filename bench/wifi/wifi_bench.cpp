// wifi_bench: the Wi-Fi data path measured through the firmware process.
//
// The program starts the benchmark firmware (orvex_firmware_bench: the
// product firmware, the Wi-Fi service among its services, plus the link
// benchmark's helper on the reserved channel 15) in a temporary folder,
// attaches the host emulator's Link, adds an access point on board.sock,
// associates the station through the emulator's WifiClient (channel 1) and
// plays a machine on the air through the device's air.sock. Then, each
// unpaced and paced (`uart pace on`: USART0 at its baud rate, 10 bits a
// byte):
//
//   Wifi/AirToHost    frames/s from the air client (1019-byte IPv4 frames to
//                     the station's MAC) to the host's EthernetClient on
//                     channel 2
//   Wifi/HostToAir    frames/s from the EthernetClient (1019-byte frames) to
//                     the air client
//   Link/DeviceToHost the link's own rate (channel 15, as link_bench measures
//   Link/HostToDevice it): the baseline of the same run
//
// Each batch keeps at most --window frames in flight (bench_frames.h). The
// table after the run compares the best repetition with the link's rate
// (unpaced) and with the goal (paced: at least 90 % of the 1,098.6 frames/s
// that 11.25 Mbaud carries, i.e. 989 frames/s).
//
// Then, as root, TCP both ways between two network namespaces (tcp_netns.h),
// unpaced and paced, against 90 % of 1,098.6 x 965 bytes/s. The figures are a
// measurement: the process ends with 0 once the benchmarks ran (1 when the
// device cannot be started, linked or associated). See docs/benchmarks.md.

#include "air_client.h"
#include "bench_frames.h"
#include "tcp_netns.h"

#include "host_emulator/host_emulator.h"
#include "support/bench_device.h"
#include "support/link_helper.h"
#include "support/repetition_reporter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using BenchClock = std::chrono::steady_clock;

// 11.25 Mbaud, 10 bits a byte, 1024 bytes a frame.
constexpr double kLinkFramesPerSecond = 11250000.0 / 10.0 / 1024.0; // 1,098.6
// The share is used only by kTcpGoal; kPacedFrameGoal is the same share already worked out as a
// literal, so changing one leaves the other as it is.
constexpr double kPacedGoalShare = 0.90;
constexpr double kPacedFrameGoal = 989.0; // 90 % of 1,098.6, rounded up
// A 1019-byte frame's TCP payload without options: Ethernet 14, IPv4 20, TCP 20.
constexpr double kTcpPayloadPerFrame = 1019.0 - 14.0 - 20.0 - 20.0;
// With 965 bytes of payload a frame: 0.90 × 1,098.63 × 965 ≈ 954,163 bytes/s, the bar for the
// paced TCP rows.
constexpr double kTcpGoal = kPacedGoalShare * kLinkFramesPerSecond * kTcpPayloadPerFrame;

// Every frame benchmark moves this many frames per iteration, and frame_rates divides it by the
// reported figure. At the paced limit of 1,098.6 frames/s, 1000 frames take 0.91 s.
constexpr uint32_t kBatch = 1000; // frames; about 0.9 s paced
// The timeout passed to wait_room and wait_all. When either returns false, the benchmark is
// skipped as "the far end stopped receiving".
constexpr int kStallMs = 2000;
// Passed only to EthernetClient::send in host_to_air.
constexpr int kSendTimeoutMs = 30000;
// Added on board.sock with "ap add" and joined as an open network with an empty passphrase.
constexpr const char* kSsid = "OrvexBench";

// ---- The run's state ------------------------------------------------------------------------

struct Bench {
    // None of these four pointers owns its object. main points them at objects in its own block
    // and sets them back to null before that block ends.
    orvex_host::Link* link = nullptr;
    orvex_host::EthernetClient* ethernet = nullptr;
    orvex_bench::AirClient* air = nullptr;
    orvex_bench::LinkHelper* helper = nullptr;
    // Filled by associate from GetHwAddress. It is one of the two addresses in every bench frame.
    orvex_bench::Mac station{};
    // From --window, which main checks to be 1..64.
    uint32_t window = 16;
    // Counts batches across all benchmarks, so every batch gets its own number for flow.start and
    // for the frames.
    uint32_t batch_number = 0;
    // Empty at start, so the first set_pacing always sends a request.
    std::optional<bool> paced; // the device's pacing as last set
    orvex_bench::FrameFlow at_host; // frames arriving on channel 2
    orvex_bench::FrameFlow at_air;  // frames arriving at the air client
    // Keyed by the registered name with its /paced or /unpaced suffix, the key that lost_note
    // looks up. Losses add up over all repetitions.
    std::map<std::string, uint64_t> lost; // by benchmark
};

// The registered functions receive only the state and the pacing flag, so they reach the run's
// state through this pointer. main sets it before registering anything.
Bench* g_bench = nullptr;

// A request goes out only when the wanted state differs from the last one set. Only an answer that
// starts with "ok" succeeds. A refusal replaces *error with the answer; no answer leaves what
// board_request wrote. paced is stored only on success, so a failed switch is tried again on the
// next call.
bool set_pacing(bool paced, std::string* error) {
    if(g_bench->paced == paced) return true;
    const std::string line = paced ? "uart pace on" : "uart pace off";
    std::optional<std::string> answer = g_bench->link->board_request(line, 10000, error);
    if(!answer || answer->rfind("ok", 0) != 0) {
        if(answer) *error = "'" + line + "' answered: " + *answer;
        return false;
    }
    g_bench->paced = paced;
    return true;
}

// One batch through the data path: `send` puts frame `i` on its way, `flow`
// counts what reaches the far end.
template <typename Send>
bool run_batch(benchmark::State& state, orvex_bench::FrameFlow& flow, uint32_t count, Send send,
               uint64_t* lost) {
    std::string error;
    // The number is taken before flow.start and passed to every send, so the far end's flow and
    // the frames carry the same batch.
    const uint32_t batch = ++g_bench->batch_number;
    flow.start(batch);
    // The clock starts after flow.start, so resetting the flow is not timed.
    const auto start = BenchClock::now();
    for(uint32_t i = 0; i < count; i++) {
        // Before frame i is sent, this waits until fewer than window frames are in flight. This
        // keeps the --window bound that the header describes.
        if(!flow.wait_room(i, g_bench->window, kStallMs)) {
            state.SkipWithError("the far end stopped receiving");
            return false;
        }
        if(!send(batch, i, &error)) {
            state.SkipWithError(error.c_str());
            return false;
        }
    }
    // The timed span ends only once all count frames have arrived, so the time includes the drain
    // after the last send.
    if(!flow.wait_all(count, kStallMs)) {
        state.SkipWithError("the far end stopped receiving");
        return false;
    }
    // Manual time: benchmarks are registered with UseManualTime, so this is the figure the
    // reporter sees.
    state.SetIterationTime(std::chrono::duration<double>(BenchClock::now() - start).count());
    *lost += flow.lost();
    return true;
}

void air_to_host(benchmark::State& state, bool paced) {
    std::string error;
    if(!set_pacing(paced, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The same 1000 frames per iteration as every other frame benchmark.
    const uint32_t count = kBatch;
    std::vector<uint8_t> frame;
    uint64_t lost = 0;
    for(auto _ : state) {
        auto send = [&](uint32_t batch, uint32_t i, std::string* why) {
            // The frame is rebuilt once per batch, at i == 0, to carry the new batch number. After
            // that, only the frame number is rewritten for each send.
            if(i == 0) frame = orvex_bench::make_bench_frame(g_bench->station, orvex_bench::kAirMac, false, batch, 0);
            orvex_bench::set_bench_frame_number(frame, i);
            // Arrivals are counted by at_host through the EthernetClient callback that main
            // installs.
            return g_bench->air->send(frame.data(), frame.size(), why);
        };
        // A failed batch ends the loop, but the counters below are still set.
        if(!run_batch(state, g_bench->at_host, count, send, &lost)) break;
    }
    // Gives the frames/s column: completed iterations times 1000.
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["lost"] = static_cast<double>(lost);
    // The key matches the registered name, e.g. "Wifi/AirToHost/unpaced".
    g_bench->lost[std::string("Wifi/AirToHost") + (paced ? "/paced" : "/unpaced")] += lost;
}

void host_to_air(benchmark::State& state, bool paced) {
    std::string error;
    if(!set_pacing(paced, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const uint32_t count = kBatch;
    std::vector<uint8_t> frame;
    uint64_t lost = 0;
    for(auto _ : state) {
        auto send = [&](uint32_t batch, uint32_t i, std::string* why) {
            // This mirrors air_to_host with the two addresses swapped and the flag set. Frames go
            // through the EthernetClient and are counted by at_air.
            if(i == 0) frame = orvex_bench::make_bench_frame(orvex_bench::kAirMac, g_bench->station, true, batch, 0);
            orvex_bench::set_bench_frame_number(frame, i);
            // May block for up to kSendTimeoutMs before failing the batch.
            return g_bench->ethernet->send(frame, kSendTimeoutMs, why);
        };
        if(!run_batch(state, g_bench->at_air, count, send, &lost)) break;
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["lost"] = static_cast<double>(lost);
    g_bench->lost[std::string("Wifi/HostToAir") + (paced ? "/paced" : "/unpaced")] += lost;
}

void link_host_to_device(benchmark::State& state, bool paced) {
    std::string error;
    if(!set_pacing(paced, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const uint32_t count = kBatch;
    for(auto _ : state) {
        const auto start = BenchClock::now();
        uint32_t counted = 0;
        // The helper reports in counted how many of the frames it received. The timed span is the
        // whole send_batch call.
        if(!g_bench->helper->send_batch(count, &counted, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(BenchClock::now() - start).count());
        // This benchmark keeps no loss counter; any shortfall skips it.
        if(counted != count) {
            std::string lost = "the helper counted " + std::to_string(counted) + " of " + std::to_string(count);
            state.SkipWithError(lost.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void link_device_to_host(benchmark::State& state, bool paced) {
    std::string error;
    if(!set_pacing(paced, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const uint32_t count = kBatch;
    for(auto _ : state) {
        const auto start = BenchClock::now();
        // Each frame carries a payload of BENCH_LINK_PAYLOAD_MAX, and the timer stops when the
        // stream of count frames has been received.
        if(!g_bench->helper->receive_stream(count, BENCH_LINK_PAYLOAD_MAX, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(BenchClock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// ---- Report -----------------------------------------------------------------------------------

struct Rates {
    // Frames per second; both stay 0 when the reporter has no valid figures.
    double best = 0.0;
    double median = 0.0;
    bool valid() const {
        // A benchmark that did not run or was skipped yields 0 and is printed as "did not run".
        return best > 0.0;
    }
};

Rates frame_rates(const orvex_bench::RepetitionReporter& reporter, const std::string& name) {
    auto figures = reporter.figures(name);
    if(!figures.valid()) return {};
    // Per-batch time becomes a rate, so the shortest batch gives the best rate. For example, a
    // best batch of 0.95 s gives 1000 / 0.95 ≈ 1053 frames/s.
    return {kBatch / figures.best, kBatch / figures.median};
}

std::string lost_note(const std::string& name) {
    auto found = g_bench->lost.find(name);
    // A note appears only when at least one frame was lost.
    if(found == g_bench->lost.end() || found->second == 0) return "";
    return "  (" + std::to_string(found->second) + " frames lost)";
}

// The link's own rate in this run (channel 15, best and median
// repetition), the baseline of the TCP rows too.
struct LinkBaseline {
    // Indexed by pacing: 0 unpaced, 1 paced, as filled by print_frame_goals.
    Rates host_to_device[2]; // [paced]
    Rates device_to_host[2];
};

// The link rates are gathered for both pacings first, so they are returned even when the Wi-Fi
// rows did not run.
LinkBaseline print_frame_goals(const orvex_bench::RepetitionReporter& reporter) {
    LinkBaseline baseline;
    for(int paced = 0; paced < 2; paced++) {
        const char* suffix = paced != 0 ? "/paced" : "/unpaced";
        baseline.host_to_device[paced] = frame_rates(reporter, std::string("Link/HostToDevice") + suffix);
        baseline.device_to_host[paced] = frame_rates(reporter, std::string("Link/DeviceToHost") + suffix);
    }
    struct Row {
        const char* wifi;
        const char* link;
    };
    // Each Wi-Fi direction is paired with the link direction it is compared against.
    const Row rows[] = {{"Wifi/AirToHost", "Link/DeviceToHost"}, {"Wifi/HostToAir", "Link/HostToDevice"}};
    std::printf("\nWi-Fi data path, frames of 1019 bytes (best repetition; median in brackets)\n");
    std::printf("Unpaced, beside the link's own rate in the same run (channel 15); ratio Wi-Fi / link:\n");
    for(const Row& row : rows) {
        const std::string wifi = std::string(row.wifi) + "/unpaced";
        const std::string link = std::string(row.link) + "/unpaced";
        const Rates w = frame_rates(reporter, wifi);
        const Rates l = frame_rates(reporter, link);
        if(!w.valid()) {
            std::printf("  %-24s did not run (or failed)\n", wifi.c_str());
            continue;
        }
        std::printf("  %-24s %9.0f frames/s (%.0f)", wifi.c_str(), w.best, w.median);
        if(l.valid()) {
            // Best is divided by best and median by median. For example, 850 Wi-Fi against 1000
            // link frames/s prints ratio 0.85.
            std::printf("   %s %.0f (%.0f)   ratio %.2f (%.2f)", link.c_str(), l.best, l.median, w.best / l.best,
                        w.median / l.median);
        }
        std::printf("%s\n", lost_note(wifi).c_str());
    }
    std::printf("Paced (uart pace on), against the link's limit of %.1f frames/s; goal >= %.0f (90 %%):\n",
                kLinkFramesPerSecond, kPacedFrameGoal);
    for(const Row& row : rows) {
        const std::string wifi = std::string(row.wifi) + "/paced";
        const std::string link = std::string(row.link) + "/paced";
        const Rates w = frame_rates(reporter, wifi);
        const Rates l = frame_rates(reporter, link);
        if(!w.valid()) {
            std::printf("  %-24s did not run (or failed)\n", wifi.c_str());
            continue;
        }
        std::printf("  %-24s %9.0f frames/s (%.0f)   %5.1f %% of the limit", wifi.c_str(), w.best, w.median,
                    100.0 * w.best / kLinkFramesPerSecond);
        if(l.valid()) std::printf("   %s %.0f (%.0f)", link.c_str(), l.best, l.median);
        // Only the best repetition decides PASS.
        std::printf("   %s%s\n", w.best >= kPacedFrameGoal ? "PASS" : "below goal", lost_note(wifi).c_str());
    }
    return baseline;
}

// One TCP transfer. host_sends picks the link direction used for comparison in print_tcp_goals.
struct TcpRow {
    std::string name;
    bool paced = false;
    bool host_sends = false;
    bool skipped = false;
    orvex_bench::TcpResult result;
};

void print_tcp_goals(const std::vector<TcpRow>& rows, const std::string& skipped_because, const LinkBaseline& link) {
    std::printf("\nTCP through the Wi-Fi data path (goodput at the receiver, whole transfer; after the first second "
                "in brackets)\n");
    // When TCP was skipped, only the reason is printed, even if some rows already ran.
    if(!skipped_because.empty()) {
        std::printf("  skipped: %s\n", skipped_because.c_str());
        return;
    }
    std::printf("Goal when paced: >= %.0f bytes/s (90 %% of %.1f frames/s x %.0f bytes of TCP payload)\n", kTcpGoal,
                kLinkFramesPerSecond, kTcpPayloadPerFrame);
    for(const TcpRow& row : rows) {
        if(!row.result.ok) {
            std::printf("  %-24s failed: %s\n", row.name.c_str(), row.result.error.c_str());
            continue;
        }
        const double rate = row.result.rate();
        std::printf("  %-24s %9.0f bytes/s (%.0f)   %llu bytes in %.2f s, segments of %u bytes%s", row.name.c_str(),
                    rate, row.result.steady_rate, static_cast<unsigned long long>(row.result.bytes),
                    row.result.seconds, row.result.mss, row.result.timestamps ? " (timestamps)" : "");
        // One transfer is a typical run, not a best one: beside the link's median.
        const Rates& link_rate = row.host_sends ? link.host_to_device[row.paced] : link.device_to_host[row.paced];
        // Unpaced rows count segments of mss bytes per second against the link's median in the
        // same direction. For example, 900,000 bytes/s at mss 965 is 933 segments/s; against a
        // median of 1000 frames/s the ratio is 0.93.
        if(!row.paced && row.result.mss > 0 && link_rate.valid()) {
            const double segments = rate / row.result.mss;
            std::printf("   %.0f segments/s, link median %.0f frames/s, ratio %.2f", segments, link_rate.median,
                        segments / link_rate.median);
        }
        if(row.paced) {
            // The limit here is 1,098.6 × 965 ≈ 1,060,181 bytes/s.
            std::printf("   %5.1f %% of the limit   %s", 100.0 * rate / (kLinkFramesPerSecond * kTcpPayloadPerFrame),
                        rate >= kTcpGoal ? "PASS" : "below goal");
        }
        std::printf("\n");
    }
}

// ---- Command line ------------------------------------------------------------------------------

std::string take_option(std::vector<char*>& args, const std::string& name, const std::string& fallback) {
    // Starts at 1 to pass over the program name. The first match wins, and the option is removed
    // so the remaining arguments can go to orvex_bench::initialize. "--x=value" yields the value
    // and a bare "--x" yields "1"; "--xy" matches neither.
    for(size_t i = 1; i < args.size(); i++) {
        std::string arg = args[i];
        if(arg.rfind(name + "=", 0) == 0) {
            args.erase(args.begin() + static_cast<long>(i));
            return arg.substr(name.size() + 1);
        }
        if(arg == name) {
            args.erase(args.begin() + static_cast<long>(i));
            return "1";
        }
    }
    return fallback;
}

std::string self_path(const char* argv0) {
    char buffer[4096];
    // readlink does not add a terminator, so one byte is kept free for it. When the call fails,
    // argv[0] is used instead.
    const ssize_t size = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if(size <= 0) return argv0;
    buffer[size] = '\0';
    return buffer;
}

// The station associated with the benchmark's access point; its MAC.
bool associate(orvex_host::Link& link, orvex_host::WifiClient& wifi, orvex_bench::Mac* mac, std::string* error) {
    // Order: wait for the Wi-Fi service on channel 1, add the access point on board, connect, then
    // read the station's address.
    if(!wifi.wait_ready(60000, error)) {
        *error = "the Wi-Fi service does not answer on channel 1: " + *error;
        return false;
    }
    std::optional<std::string> answer = link.board_request(std::string("ap add ") + kSsid, 10000, error);
    if(!answer || answer->rfind("ok", 0) != 0) {
        *error = "board.sock 'ap add': " + (answer ? *answer : *error);
        return false;
    }
    orvex_host::WifiResult joined = wifi.connect(kSsid, "", orvex_host::WifiSecurity::Open, {}, 60000);
    // An answered request reports the service's status name; otherwise it reports the transport
    // error.
    if(!joined.ok()) {
        *error = "Connect: " +
                 (joined.answered ? std::string(orvex_host::wifi_status_name(joined.status)) : joined.error);
        return false;
    }
    orvex_host::WifiResult address = wifi.get_hw_address();
    if(!address.ok()) {
        *error = "GetHwAddress: " + (address.answered ? std::string(orvex_host::wifi_status_name(address.status))
                                                     : address.error);
        return false;
    }
    *mac = address.response.hw_address;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The same binary also serves the roles used by the TCP runs. They are recognised before any
    // option is parsed.
    if(orvex_bench::is_netns_role(argc, argv)) return orvex_bench::netns_role_main(argc, argv);

    // A copy of argv, so take_option can remove the options it consumes.
    std::vector<char*> args(argv, argv + argc);
    const std::string firmware = take_option(args, "--firmware", ORVEX_FIRMWARE_BENCH_PATH);
    orvex_bench::TcpPrograms programs;
    programs.self = self_path(argv[0]);
    programs.air_tap = take_option(args, "--air-tap", ORVEX_AIR_TAP_PATH);
    programs.host = take_option(args, "--host-program", ORVEX_HOST_PATH);
    // atoi yields 0 for text that is not a number, and the range check below rejects that.
    const int window = std::atoi(take_option(args, "--window", "16").c_str());
    const int tcp_seconds = std::atoi(take_option(args, "--tcp-seconds", "10").c_str());
    // Only a bare flag or "=1" turns it on.
    const bool no_tcp = take_option(args, "--no-tcp", "") == "1";
    const bool no_frames = take_option(args, "--no-frames", "") == "1";
    if(window < 1 || window > 64 || tcp_seconds < 2 || tcp_seconds > 120) {
        std::fprintf(stderr, "wifi_bench: --window takes 1..64, --tcp-seconds 2..120\n");
        return 1;
    }
    if(!orvex_bench::initialize(args)) return 1;

    std::string error;
    orvex_bench::BenchDevice device;
    if(!device.start(firmware, &error)) {
        std::fprintf(stderr, "wifi_bench: cannot start %s: %s\n", firmware.c_str(), error.c_str());
        return 1;
    }
    Bench bench;
    LinkBaseline baseline;
    bench.window = static_cast<uint32_t>(window);
    // Set before any benchmark is registered or run, because every benchmark function reads it.
    g_bench = &bench;
    {
        orvex_host::LinkOptions options;
        options.sim_dir = device.dir();
        options.attach = orvex_host::AttachMode::WaitForPulse;
        std::unique_ptr<orvex_host::Link> link = orvex_host::Link::open(options, &error);
        // The message tells a failed open (error) apart from a link that opened but never shook
        // hands.
        if(!link || !link->wait_linked(30000)) {
            std::fprintf(stderr, "wifi_bench: no link to the device in %s: %s\n", device.dir().c_str(),
                         link ? "no hand-shake within 30 s" : error.c_str());
            return 1;
        }
        bench.link = link.get();
        orvex_host::WifiClient wifi(*link);
        if(!associate(*link, wifi, &bench.station, &error)) {
            std::fprintf(stderr, "wifi_bench: cannot associate the station: %s\n", error.c_str());
            return 1;
        }
        std::unique_ptr<orvex_bench::AirClient> air =
            orvex_bench::AirClient::connect(device.dir() + "/air.sock", 10000, &error);
        if(!air) {
            std::fprintf(stderr, "wifi_bench: no air: %s\n", error.c_str());
            return 1;
        }
        std::printf("Device in %s; station %s associated with \"%s\"; window %u frames\n", device.dir().c_str(),
                    orvex_host::format_mac(bench.station).c_str(), kSsid, bench.window);
        // The handler is installed before any benchmark sends, so every frame reaching the air
        // client is counted by at_air.
        air->set_handler([&bench](const uint8_t* frame, size_t size) { bench.at_air.on_frame(frame, size); });
        bench.air = air.get();
        orvex_host::EthernetClient ethernet(
            *link, [&bench](const std::vector<uint8_t>& frame) { bench.at_host.on_frame(frame.data(), frame.size()); });
        bench.ethernet = &ethernet;
        orvex_bench::LinkHelper helper(*link);
        bench.helper = &helper;

        // With --no-frames, baseline keeps its zero rates, so the TCP rows print without a link
        // comparison.
        if(!no_frames) {
            // Unpaced is registered first, so set_pacing changes the device's state once per
            // switch rather than per benchmark.
            for(bool paced : {false, true}) {
                const std::string suffix = paced ? "/paced" : "/unpaced";
                benchmark::RegisterBenchmark(("Wifi/AirToHost" + suffix).c_str(), air_to_host, paced)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("Wifi/HostToAir" + suffix).c_str(), host_to_air, paced)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("Link/DeviceToHost" + suffix).c_str(), link_device_to_host, paced)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("Link/HostToDevice" + suffix).c_str(), link_host_to_device, paced)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
            orvex_bench::RepetitionReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            baseline = print_frame_goals(reporter);
        }
        // The device is left unpaced after the frame runs. A failure here is only reported.
        if(!set_pacing(false, &error)) std::fprintf(stderr, "wifi_bench: %s\n", error.c_str());
        // The link is handed over to orvex_host for the TCP runs.
        bench.helper = nullptr;
        bench.ethernet = nullptr;
        bench.air = nullptr;
        bench.link = nullptr;
    }
    // Called after the block, once the benchmarks no longer use the link.
    benchmark::Shutdown();

    std::vector<TcpRow> rows;
    // An empty reason means the TCP runs go ahead.
    std::string skipped = no_tcp ? "--no-tcp" : orvex_bench::tcp_unavailable_reason(programs);
    if(skipped.empty()) {
        // The Link is closed by now, so pacing goes through board.sock directly.
        std::unique_ptr<orvex_host::BoardClient> board =
            orvex_host::BoardClient::connect(device.dir() + "/board.sock", 10000, &error);
        // Setting skipped makes the loop below break on its first pass.
        if(!board) skipped = "no board.sock: " + error;
        for(bool paced : {false, true}) {
            if(!skipped.empty()) break;
            // Any answer other than "ok" ends all TCP runs, and print_tcp_goals then shows only
            // this reason.
            std::optional<std::string> answer = board->request(paced ? "uart pace on" : "uart pace off");
            if(!answer || answer->rfind("ok", 0) != 0) {
                skipped = "uart pace: " + (answer ? *answer : std::string("no answer"));
                break;
            }
            for(bool host_sends : {true, false}) {
                TcpRow row;
                row.name = std::string("Tcp/") + (host_sends ? "HostToAir" : "AirToHost") +
                           (paced ? "/paced" : "/unpaced");
                row.paced = paced;
                row.host_sends = host_sends;
                std::printf("%s: %d s ...\n", row.name.c_str(), tcp_seconds);
                // Flushed so the progress line shows before the transfer, which lasts tcp_seconds.
                std::fflush(stdout);
                row.result = orvex_bench::run_tcp(programs, device.dir(), host_sends, tcp_seconds);
                rows.push_back(row);
            }
        }
    }
    print_tcp_goals(rows, skipped, baseline);
    g_bench = nullptr;
    std::fflush(stdout);
    // Returns 0 whatever the figures were or whichever benchmarks were skipped.
    return 0;
}
