// What every benchmark program here does the same way: start Google
// Benchmark with its own default flags in front of the command line's, keep
// each repetition's times while printing them as usual, and reduce them to
// the median (or the fastest) that the final ratio lines are made of.
//
// Header only: each benchmark is one program built from one source file.
// Thread-safety: for the benchmark program's main thread.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kf_bench {

// The median of values, 0 when there are none. One slow repetition on a
// busy machine does not move it.
inline double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// How a result line ends after its goal.
inline const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

// Initialises Google Benchmark with defaults placed before the program's own
// arguments, so that a flag given on the command line comes later and wins.
// False when an argument is not understood (the library has said which).
inline bool initialize(int argc, char** argv, std::initializer_list<const char*> defaults) {
    // The library may keep pointers into the argument list; it lives as
    // long as the program.
    static std::vector<std::string> texts;
    static std::vector<char*> args;
    texts.assign(defaults.begin(), defaults.end());
    args.assign({argv[0]});
    for (std::string& d : texts) args.push_back(d.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// Prints as usual and keeps, for every repetition that did not fail, its
// wall time and CPU time per iteration and the values of its counters, by
// the benchmark's function name. Times are in each benchmark's own unit.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    explicit TimesReporter(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const std::string& name = r.run_name.function_name;
            wall_[name].push_back(r.GetAdjustedRealTime());
            cpu_[name].push_back(r.GetAdjustedCPUTime());
            for (const auto& [counter, value] : r.counters) counters_[{name, counter}].push_back(value.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median wall time; 0 when the benchmark did not run.
    double median(const std::string& name) const { return median_of(find(wall_, name)); }
    // The fastest repetition's wall time: on a busy machine the least
    // disturbed run is the best estimate of the cost itself.
    double fastest(const std::string& name) const {
        const std::vector<double> v = find(wall_, name);
        return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
    }
    // The median CPU time of the thread that ran the benchmark.
    double cpu_median(const std::string& name) const { return median_of(find(cpu_, name)); }
    // The median of a counter the benchmark set.
    double counter_median(const std::string& name, const std::string& counter) const {
        const auto it = counters_.find({name, counter});
        return it == counters_.end() ? 0 : median_of(it->second);
    }

private:
    using Times = std::map<std::string, std::vector<double>>;
    static std::vector<double> find(const Times& times, const std::string& name) {
        const auto it = times.find(name);
        return it == times.end() ? std::vector<double>() : it->second;
    }

    Times wall_;
    Times cpu_;
    std::map<std::pair<std::string, std::string>, std::vector<double>> counters_;
};

}  // namespace kf_bench
