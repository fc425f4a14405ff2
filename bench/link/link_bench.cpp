// link_bench: the host link measured through the firmware process.
//
// The program starts the benchmark firmware (orvex_firmware_bench: the
// product firmware plus a helper service on the reserved channel 15, see
// bench_link_protocol.h) in a temporary folder, attaches the host emulator's
// Link to it and measures, unpaced:
//
//   Link/HostToDevice   frames/s from Link::send into the helper's receive
//                       callback: a batch of full frames, then a report;
//                       the batch ends when the helper's count comes back
//                       (and it must equal the batch)
//   Link/DeviceToHost   frames/s from the helper's intercom_tx calls to the
//                       host: one stream request for a batch of full frames;
//                       the batch ends when the last one has arrived (in
//                       order, every check valid)
//   Crc16/table         a 256-entry-table CRC-16 (the baseline)
//   Crc16/intercom      the firmware's intercom_crc16 (the shift form)
//   Crc16/host_emulator the host emulator's own crc16, for reference
//
// Each batch is 1000 frames of 1019 payload bytes (1024 on the wire); the
// CRCs run over the 1022 bytes a full frame's check covers. After the run a
// table shows the best repetition of each against its goal: at least ten
// times the 1,098 frames/s that 11.25 Mbaud allows, both ways, and the
// intercom CRC at least as fast as the table. The figures are a
// measurement: the process ends with 0 once the benchmarks ran. See
// docs/benchmarks.md.

#include "bench_link_protocol.h"
#include "host_emulator/host_emulator.h"
#include "intercom/intercom_frame.h"

#include "support/bench_device.h"
#include "support/link_helper.h"
#include "support/repetition_reporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using BenchClock = std::chrono::steady_clock;

constexpr double kWireFramesPerSecond = 1098.0; // 11.25 Mbaud, 10 bits a byte, 1024 bytes a frame
constexpr double kFrameGoal = 10.0 * kWireFramesPerSecond;
constexpr uint32_t kBatch = 1000;
constexpr size_t kCoveredBytes = 1022; // channel, data_size, 1019 payload bytes

orvex_bench::LinkHelper* g_helper = nullptr;

void host_to_device(benchmark::State& state) {
    for(auto _ : state) {
        const auto start = BenchClock::now();
        uint32_t counted = 0;
        std::string error;
        if(!g_helper->send_batch(kBatch, &counted, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(BenchClock::now() - start).count());
        if(counted != kBatch) {
            std::string lost = "the helper counted " + std::to_string(counted) + " of " + std::to_string(kBatch);
            state.SkipWithError(lost.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void device_to_host(benchmark::State& state) {
    for(auto _ : state) {
        const auto start = BenchClock::now();
        std::string error;
        if(!g_helper->receive_stream(kBatch, BENCH_LINK_PAYLOAD_MAX, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(BenchClock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- CRC-16 ---------------------------------------------------------------------------

// The usual table-driven form (MSB first, polynomial 0x0007), the baseline.
struct CrcTable {
    uint16_t entry[256];
    CrcTable() {
        for(int byte = 0; byte < 256; byte++) {
            uint16_t crc = static_cast<uint16_t>(byte << 8);
            for(int bit = 0; bit < 8; bit++) {
                crc = static_cast<uint16_t>((crc & 0x8000u) != 0 ? (crc << 1) ^ 0x0007u : crc << 1);
            }
            entry[byte] = crc;
        }
    }
};

const CrcTable kCrcTable;

uint16_t crc16_table(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for(size_t i = 0; i < size; i++) {
        crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable.entry[(crc >> 8) ^ data[i]]);
    }
    return crc;
}

std::vector<uint8_t> crc_input() {
    std::vector<uint8_t> bytes(kCoveredBytes);
    uint32_t x = 12345;
    for(uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

template <typename Crc>
void crc_benchmark(benchmark::State& state, Crc crc) {
    const std::vector<uint8_t> bytes = crc_input();
    for(auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        uint16_t value = crc(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void crc_table(benchmark::State& state) {
    crc_benchmark(state, crc16_table);
}
void crc_intercom(benchmark::State& state) {
    crc_benchmark(state, [](const uint8_t* data, size_t size) { return intercom_crc16(data, size); });
}
void crc_host_emulator(benchmark::State& state) {
    crc_benchmark(state, [](const uint8_t* data, size_t size) { return orvex_host::crc16(data, size); });
}

// The three forms agree before anything is timed.
bool crcs_agree(std::string* error) {
    const std::vector<uint8_t> bytes = crc_input();
    const uint8_t* check = reinterpret_cast<const uint8_t*>("123456789");
    const uint16_t vector[3] = {crc16_table(check, 9), intercom_crc16(check, 9), orvex_host::crc16(check, 9)};
    const uint16_t long_input[3] = {crc16_table(bytes.data(), bytes.size()), intercom_crc16(bytes.data(), bytes.size()),
                                    orvex_host::crc16(bytes.data(), bytes.size())};
    for(int i = 0; i < 3; i++) {
        if(vector[i] != 0xEF6F || long_input[i] != long_input[0]) {
            char text[160];
            std::snprintf(text, sizeof(text), "CRC forms disagree: \"123456789\" %04X %04X %04X, frame %04X %04X %04X",
                          vector[0], vector[1], vector[2], long_input[0], long_input[1], long_input[2]);
            *error = text;
            return false;
        }
    }
    return true;
}

// ---- Report ---------------------------------------------------------------------------

// Units per second of a benchmark's best and median repetition.
struct Rates {
    double best = 0.0;
    double median = 0.0;
};

Rates rates(const orvex_bench::RepetitionReporter& reporter, const char* name, double units_per_iteration) {
    auto figures = reporter.figures(name);
    if(!figures.valid()) return {};
    return {units_per_iteration / figures.best, units_per_iteration / figures.median};
}

void print_frame_row(const orvex_bench::RepetitionReporter& reporter, const char* name) {
    Rates frames = rates(reporter, name, kBatch);
    if(frames.best <= 0.0) {
        std::printf("%-20s did not run (or failed)\n", name);
        return;
    }
    std::printf("%-20s %10.0f frames/s (%.0f)   goal >= %.0f (10 x %.0f)   %.1f x wire speed  %s\n", name,
                frames.best, frames.median, kFrameGoal, kWireFramesPerSecond, frames.best / kWireFramesPerSecond,
                frames.best >= kFrameGoal ? "PASS" : "below goal");
}

// The table against the goals: best repetition, median in brackets.
void print_goals(const orvex_bench::RepetitionReporter& reporter) {
    std::printf("\nHost link against its goals (best repetition; median in brackets)\n");
    print_frame_row(reporter, "Link/HostToDevice");
    print_frame_row(reporter, "Link/DeviceToHost");
    const Rates table = rates(reporter, "Crc16/table", kCoveredBytes);
    const Rates intercom = rates(reporter, "Crc16/intercom", kCoveredBytes);
    const Rates host = rates(reporter, "Crc16/host_emulator", kCoveredBytes);
    if(table.best > 0.0 && intercom.best > 0.0) {
        std::printf("%-20s %10.1f MB/s (%.1f)   table %.1f MB/s (%.1f)   ratio %.2f   goal >= 1.00  %s\n",
                    "Crc16/intercom", intercom.best / 1e6, intercom.median / 1e6, table.best / 1e6,
                    table.median / 1e6, intercom.best / table.best,
                    intercom.best >= table.best ? "PASS" : "below goal");
    }
    if(host.best > 0.0) std::printf("%-20s %10.1f MB/s (for reference)\n", "Crc16/host_emulator", host.best / 1e6);
}

std::string option_value(std::vector<char*>& args, const std::string& name, const std::string& fallback) {
    for(size_t i = 1; i < args.size(); i++) {
        std::string arg = args[i];
        if(arg.rfind(name + "=", 0) == 0) {
            args.erase(args.begin() + static_cast<long>(i));
            return arg.substr(name.size() + 1);
        }
    }
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    const std::string firmware = option_value(args, "--firmware", ORVEX_FIRMWARE_BENCH_PATH);
    if(!orvex_bench::initialize(args)) return 1;

    std::string error;
    if(!crcs_agree(&error)) {
        std::fprintf(stderr, "link_bench: %s\n", error.c_str());
        return 1;
    }

    orvex_bench::BenchDevice device;
    if(!device.start(firmware, &error)) {
        std::fprintf(stderr, "link_bench: cannot start %s: %s\n", firmware.c_str(), error.c_str());
        return 1;
    }
    orvex_host::LinkOptions options;
    options.sim_dir = device.dir();
    options.attach = orvex_host::AttachMode::WaitForPulse;
    std::unique_ptr<orvex_host::Link> link = orvex_host::Link::open(options, &error);
    if(!link || !link->wait_linked(30000)) {
        std::fprintf(stderr, "link_bench: no link to the device in %s: %s\n", device.dir().c_str(),
                     link ? "no hand-shake within 30 s" : error.c_str());
        return 1;
    }
    orvex_bench::LinkHelper helper(*link);
    g_helper = &helper;

    benchmark::RegisterBenchmark("Link/HostToDevice", host_to_device)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Link/DeviceToHost", device_to_host)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Crc16/table", crc_table)->UseRealTime();
    benchmark::RegisterBenchmark("Crc16/intercom", crc_intercom)->UseRealTime();
    benchmark::RegisterBenchmark("Crc16/host_emulator", crc_host_emulator)->UseRealTime();

    orvex_bench::RepetitionReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_goals(reporter);
    benchmark::Shutdown();
    g_helper = nullptr;
    std::fflush(stdout);
    return 0;
}
