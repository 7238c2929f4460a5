// The benchmarks' ratios: a console reporter that keeps, for each benchmark (its name and
// arguments, without the iteration and repetition fields), every repetition's real time per
// iteration and counters, and after the table hands their medians to a function that prints
// ratios between benchmarks. Aggregates (mean, median, stddev, cv) are left out of what is kept:
// the median is computed here from the repetitions themselves.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace drav::bench {

class MedianReporter : public benchmark::ConsoleReporter {
public:
    using Summary = std::function<void(const MedianReporter &)>;
    explicit MedianReporter(Summary summary) : summary_(std::move(summary)) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string name = key(run);
            seconds_[name].push_back(run.GetAdjustedRealTime() /
                                     benchmark::GetTimeUnitMultiplier(run.time_unit));
            for (const auto &[counter, value] : run.counters)
                counters_[name][counter].push_back(value.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        summary_(*this);
    }

    // The median real time per iteration of a benchmark, in seconds.
    std::optional<double> seconds(const std::string &name) const {
        const auto found = seconds_.find(name);
        if (found == seconds_.end()) return std::nullopt;
        return median(found->second);
    }

    // The median of one of its counters, as reported (rates already divided by the time).
    std::optional<double> counter(const std::string &name, const std::string &counter) const {
        const auto found = counters_.find(name);
        if (found == counters_.end()) return std::nullopt;
        const auto value = found->second.find(counter);
        if (value == found->second.end()) return std::nullopt;
        return median(value->second);
    }

    // The names measured, in name order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto &entry : seconds_) out.push_back(entry.first);
        return out;
    }

private:
    // "BM_Plan/zone:1/targets:1000/threads:8": the function, the arguments and the threads.
    static std::string key(const Run &run) {
        benchmark::BenchmarkName name = run.run_name;
        name.min_time.clear();
        name.min_warmup_time.clear();
        name.iterations.clear();
        name.repetitions.clear();
        name.time_type.clear();
        return name.str();
    }

    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    Summary summary_;
    std::map<std::string, std::vector<double>> seconds_;
    std::map<std::string, std::map<std::string, std::vector<double>>> counters_;
};

}  // namespace drav::bench
