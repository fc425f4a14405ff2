// What the benchmark programs share: their default flags, and a Google
// Benchmark reporter that shows the
// console report (only the aggregates of a benchmark that has repetitions;
// --benchmark_out=<file> records every repetition) and keeps the real time
// per iteration of every repetition, so that a program can compare its best
// and median repetitions against its goals after the run.
#ifndef ORVEX_BENCH_REPETITION_REPORTER_H
#define ORVEX_BENCH_REPETITION_REPORTER_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace orvex_bench {

class RepetitionReporter : public benchmark::BenchmarkReporter {
public:
    // Seconds per iteration of a benchmark's best and median repetition;
    // both negative when it did not run (or failed).
    struct Figures {
        double best = -1.0;
        double median = -1.0;
        bool valid() const {
            return best > 0.0 && median > 0.0;
        }
    };

    RepetitionReporter()
        : console_(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                         : benchmark::ConsoleReporter::OO_Tabular) {}

    bool ReportContext(const Context& context) override {
        return console_.ReportContext(context);
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for(const Run& run : runs) {
            if(run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
            if(run.error_occurred) continue;
            Sample& sample = samples_[run.run_name.function_name];
            // Seconds per iteration, whatever unit the benchmark shows.
            double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if(run.run_type == Run::RT_Iteration) {
                sample.repetitions.push_back(seconds);
            } else if(run.aggregate_name == "median") {
                sample.median_aggregate = seconds;
            }
        }
        if(!shown.empty()) console_.ReportRuns(shown);
    }

    void Finalize() override {
        console_.Finalize();
    }

    Figures figures(const std::string& name) const {
        Figures result;
        auto found = samples_.find(name);
        if(found == samples_.end()) return result;
        const Sample& sample = found->second;
        if(sample.repetitions.empty()) {
            result.best = result.median = sample.median_aggregate;
            return result;
        }
        std::vector<double> sorted = sample.repetitions;
        std::sort(sorted.begin(), sorted.end());
        size_t middle = sorted.size() / 2;
        result.best = sorted.front();
        result.median = sorted.size() % 2 != 0 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
        return result;
    }

private:
    struct Sample {
        std::vector<double> repetitions; // real time per iteration of each, seconds
        double median_aggregate = -1.0;  // when only aggregates were reported
    };

    benchmark::ConsoleReporter console_;
    std::map<std::string, Sample> samples_;
};

// Initialises Google Benchmark with the defaults for a noisy machine (10
// repetitions of at least 0.2 s, randomly interleaved) ahead of `args`, so
// that flags given on the command line come later and win. `args` is argv;
// false when it holds a flag nobody knows (already reported).
inline bool initialize(std::vector<char*> args) {
    static char repetitions[] = "--benchmark_repetitions=10";
    static char min_time[] = "--benchmark_min_time=0.2";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions, min_time, interleaving});
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

} // namespace orvex_bench

#endif // ORVEX_BENCH_REPETITION_REPORTER_H
